// What the data windows (acts, bonus view, counterparties, bank accounts,
// contract history) share: the menu and toolbar line at their top, the link
// that brings the portal client's notifications to a window's thread, the
// portal-run ticket with its refusal message, and the base of the windows
// whose commands run on workers: the refresh button, the working state that
// keeps the window open, and the steps of a refresh.
#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStyle>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dialogs/RefreshButton.h"
#include "Dialogs/WindowWorkers.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "platform/sigslot.h"

class CKVWebService;
class QAction;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolBar;
class QWidget;

// The portal client's start and end notifications, queued to a window. The
// window detaches the link before it goes; a nested window's link is
// disconnected while it runs.
// `waiting` (may be empty) gets the start (true) and end (false) of a run's
// wait for another exchange run of the data folder.
class CKVPortalSignalLink : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    CKVPortalSignalLink(QObject* window, std::function<void()> started, std::function<void()> finished,
                        std::function<void(bool)> waiting = {});
    void Connect(CKVWebService* web, bool withError = false);
    void Disconnect();
    void Detach();
    void Started() { Post([this] { if (m_started) m_started(); }); }
    void Finished() { Post([this] { if (m_finished) m_finished(); }); }
    void Error(std::string, std::string, std::string, int32_t, std::string) { Finished(); }
    void Waiting(bool waiting) { Post([this, waiting] { if (m_waiting) m_waiting(waiting); }); }

private:
    void Post(std::function<void()> call);
    std::mutex m_lock;
    QPointer<QObject> m_window;
    std::function<void()> m_started;
    std::function<void()> m_finished;
    std::function<void(bool)> m_waiting;
};

// Tells the user that another portal run holds the guard.
void ShowPortalRunRefusal(const std::wstring& caption, QWidget* parent);
// Takes the portal-run guard for `what`; tells the user and returns false
// when another run holds it.
bool TakePortalTicket(CPortalRunTicket& ticket, const std::wstring& what, const std::wstring& caption,
                      QWidget* parent);
// The box of a failed portal command over `parent`: `text` as RunPortalCommand
// gave it; nothing when it is empty.
void ShowPortalFailure(const std::wstring& text, QWidget* parent);

// The menu bar (one menu) and the toolbar of a data window, side by side on
// one line of the window's layout. Commands go into the menu and the window
// (their shortcuts work anywhere in it); the toolbar shows those it is given.
class CKVCommandBar {
public:
    CKVCommandBar(QWidget* window, QBoxLayout* layout, int menuId, int toolbarId,
                  const QString& menuTitle = QStringLiteral("Действия"));

    // A command of the menu: its id, menu text, text on the toolbar (empty:
    // the menu text's) and shortcut.
    QAction* Add(int id, const QString& text, const QString& button = QString(),
                 const QKeySequence& key = QKeySequence());
    template <class Window>
    QAction* Add(int id, const QString& text, const QString& button, const QKeySequence& key, Window* window,
                 void (Window::*handler)())
    {
        QAction* action = Add(id, text, button, key);
        QObject::connect(action, &QAction::triggered, window, handler);
        return action;
    }
    // The refresh command, with the reload icon, animated by `button`.
    template <class Window>
    QAction* AddRefresh(int id, const QString& text, Window* window, void (Window::*handler)(),
                        CKVRefreshButton& button)
    {
        QAction* action = Add(id, text, QStringLiteral("Обновить"), QKeySequence(Qt::Key_F5), window, handler);
        SetIcon(action, QStyle::SP_BrowserReload);
        button.SetAction(action);
        return action;
    }
    // The command's icon from the window's style.
    void SetIcon(QAction* action, QStyle::StandardPixmap icon) const;
    // Shows commands on the toolbar, in this order; a null one is a separator.
    void Show(std::initializer_list<QAction*> actions);

    QMenuBar* Menu() const { return m_menuBar; }
    QMenu* Actions() const { return m_menu; }
    QToolBar* Toolbar() const { return m_toolbar; }
    QHBoxLayout* Line() const { return m_line; }

private:
    QWidget* m_window;
    QHBoxLayout* m_line;
    QMenuBar* m_menuBar;
    QMenu* m_menu;
    QToolBar* m_toolbar;
};

// The close button ("Закрыть", which rejects the window) at the end of a
// strip's layout.
QPushButton* AddCloseButton(QDialog* window, QHBoxLayout* strip, int id);
// The grey strip (MakeGreyStrip) with the close button at its right end,
// added to the window's layout; returns the button.
QPushButton* AddCloseStrip(QDialog* window, QBoxLayout* layout, int stripId, int closeId);

// A data window whose commands run on workers under the portal-run guard.
// While a command runs (IsWorking) the window cannot be closed; the refresh
// button turns while the portal client refreshes, for this window or for
// another run, and switches the window's controls off meanwhile. While a run
// waits for another exchange run of the data folder, the window says so
// beside its close button, which closes it then: the window's own refresh
// stops its wait and asks nothing (but one after a change the portal took,
// whose end tells that change).
class CKVDataWindow : public QDialog {
public:
    // A command of the window runs.
    bool IsWorking() const { return m_working; }
    // The window's workers (of its pages' commands too).
    CKVWindowWorkers& Workers() { return m_workers; }
    const CKVRefreshAnimation& Animation() const { return m_refreshButton.Animation(); }

    // Busy indication; also reached from the portal client's notifications.
    void OnRefreshStarted();
    void OnRefreshFinished();
    // A run's wait for another exchange run begins (true) or ends.
    void OnExchangeRunWait(bool waiting);
    // The wait is told (the text shown beside the close button).
    bool TellsExchangeRunWait() const { return m_waitingForRun; }

protected:
    // `caption` heads the messages of the window's commands.
    CKVDataWindow(QWidget* parent, std::wstring caption,
                  std::vector<int> sequence = CKVRefreshAnimation::DataWindowSequence(),
                  std::function<QIcon(int)> iconOf = {});

    // The menu and toolbar line (m_menu, m_toolbar) at the top of `layout`.
    CKVCommandBar AddCommandBar(QBoxLayout* layout, int menuId, int toolbarId);

    virtual void EnableControls(bool enable) = 0;
    // Whether the window refuses to close now: while a command runs, but
    // for its wait for another exchange run.
    virtual bool KeepsOpen() const { return m_working && !(m_waitingForRun && m_waitStopsOnClose); }
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    // Brings the portal client's start and end notifications (with
    // `withError`, its errors too) to OnRefreshStarted / OnRefreshFinished;
    // again after MutePortal.
    void ListenToPortal(CKVWebService* web, bool withError = false);
    // While a nested window runs, the notifications are its own.
    void MutePortal();
    // First thing in the window's destructor: the workers are stopped and
    // joined, the portal's notifications reach the window no more.
    void StopWork();

    // The portal-run ticket for `what`; null while a command of the window
    // runs, or when another run holds the guard (the user is told).
    std::shared_ptr<CPortalRunTicket> TakeTicket(const std::wstring& what);
    // The steps of a refresh: the window works and its button turns while
    // `refresh` runs on one of the window's workers; then, on the window's
    // thread, the ticket is released, the controls are on again, a failure
    // is told in a box over the window (PortalFailureText: a request that got
    // no answer in the exchange's Russian words, else the portal client's
    // last error), and `finished` gets the outcome. A refresh that follows a
    // change the portal took names it (`changeDone`, e.g. "Договор принят
    // порталом."): its failure is told as the change saved and the refresh
    // failed.
    void RunRefresh(std::shared_ptr<CPortalRunTicket> ticket, CKVWebService& web,
                    std::function<bool(CKVWebService&)> refresh, std::function<void(bool ok)> finished,
                    std::wstring changeDone = {});

    const std::wstring m_caption;
    QMenuBar* m_menu = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_refresh = nullptr;
    QPushButton* m_close = nullptr;
    CKVRefreshButton m_refreshButton;
    bool m_working = false;
    // Stopped first thing in the window's destructor: the stop cancels what
    // the workers wait for and joins them before the window's parts go.
    CKVWindowWorkers m_workers{this};

private:
    std::shared_ptr<CKVPortalSignalLink> m_portalLink;
    // The wait for another exchange run: its text (made at the first wait)
    // and the close button's state before it.
    QLabel* m_runWait = nullptr;
    bool m_waitingForRun = false;
    bool m_closeEnabledBeforeWait = false;
    // The window's refresh may be stopped in its wait: none follows a change
    // the portal took (whose end tells that change).
    bool m_waitStopsOnClose = true;
};
