/*
 * Gives data windows their common frame: the command bar, the close button, portal signals and the
 * refresh worker. Portal signals pass through CKVPortalSignalLink, whose Post queues calls to the
 * window's thread and drops them once the window is gone. A refresh takes a ticket with
 * TakeTicket, hands it to RunRefresh and gets its result in a completion callback. The flag
 * m_working spans the worker's run: it refuses a second ticket and is passed to the refresh button
 * when the portal reports an end. A derived window calls StopWork in its destructor, while the
 * members its callbacks use still exist.
 */
#include "Dialogs/DataWindow.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include "Dialogs/ViewerFrame.h"
#include "Dialogs/model/PortalFailure.h"
#include "platform/MessageBox.h"
#include "platform/qt/ThreadPost.h"
#include "rest/KVPortalFailure.h"
#include "rest/KVWebService.h"

CKVPortalSignalLink::CKVPortalSignalLink(QObject* window, std::function<void()> started, std::function<void()> finished,
                                         std::function<void(bool)> waiting)
    : m_window(window), m_started(std::move(started)), m_finished(std::move(finished)), m_waiting(std::move(waiting))
{
}

// Folds update and login into one pair of notifications: either start signal calls Started, and an
// update's end or a logout calls Finished. Error and waiting signals are optional. Nothing here
// checks for existing connections, so ListenToPortal disconnects first.
void CKVPortalSignalLink::Connect(CKVWebService* web, bool withError)
{
    if (!web)
        return;
    web->SigUpdateStarted.connect(this, &CKVPortalSignalLink::Started);
    web->SigLogInStarted.connect(this, &CKVPortalSignalLink::Started);
    web->SigUpdateFinished.connect(this, &CKVPortalSignalLink::Finished);
    web->SigLoggedOut.connect(this, &CKVPortalSignalLink::Finished);
    if (withError)
        web->SigError.connect(this, &CKVPortalSignalLink::Error);
    if (m_waiting)
        web->SigExchangeRunWait.connect(this, &CKVPortalSignalLink::Waiting);
}

void CKVPortalSignalLink::Disconnect()
{
    disconnect_all();
}

void CKVPortalSignalLink::Detach()
{
    {
        // Post reads the window under this lock. Once the block ends, a later Post finds null;
        // freeing the lock before disconnecting lets a waiting Post return.
        std::lock_guard<std::mutex> lock(m_lock);
        m_window = nullptr;
    }
    disconnect_all();
}

void CKVPortalSignalLink::Post(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(m_lock);
    QObject* window = m_window.data();
    if (!window)
        return;
    kv::platform::PostToThreadOf(window, [call = std::move(call), guard = QPointer<QObject>(window)] {
        // The window may die after the call is queued, so it is tested again on its own thread.
        // The queued call holds its own copy of the function and does not need the link.
        if (guard)
            call();
    });
}

void ShowPortalRunRefusal(const std::wstring& caption, QWidget* parent)
{
    kv::platform::ShowMessage(L"Обмен с порталом уже выполняется (" + CPortalRunGuard::Instance().Holder() +
                                  L"). Дождитесь его окончания.",
                              caption, kv::platform::eMessageIcon::Warning, parent);
}

bool TakePortalTicket(CPortalRunTicket& ticket, const std::wstring& what, const std::wstring& caption,
                      QWidget* parent)
{
    // Replaces any ticket the caller held in this variable. After a refusal Taken() is false, and
    // the message names the current holder.
    ticket = CPortalRunTicket(what);
    if (ticket.Taken())
        return true;
    ShowPortalRunRefusal(caption, parent);
    return false;
}

void ShowPortalFailure(const std::wstring& text, QWidget* parent)
{
    // An empty text means there is nothing to tell, so callers may pass a failure string
    // unchecked.
    if (!text.empty())
        kv::platform::ShowMessage(text, L"Произошла ошибка.", kv::platform::eMessageIcon::Error, parent);
}

// ---------------------------------------------------------------------------
// The menu and toolbar line

CKVCommandBar::CKVCommandBar(QWidget* window, QBoxLayout* layout, int menuId, int toolbarId, const QString& menuTitle)
    : m_window(window), m_line(new QHBoxLayout)
{
    m_menuBar = new QMenuBar(window);
    m_menuBar->setObjectName(QString::number(menuId));
    m_menuBar->setNativeMenuBar(false);
    m_menu = m_menuBar->addMenu(menuTitle);
    m_toolbar = new QToolBar(window);
    if (toolbarId != 0)
        m_toolbar->setObjectName(QString::number(toolbarId));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);
    m_line->addWidget(m_menuBar);
    m_line->addWidget(m_toolbar, 1);
    layout->addLayout(m_line);
}

QAction* CKVCommandBar::Add(int id, const QString& text, const QString& button, const QKeySequence& key)
{
    QAction* action = m_menu->addAction(text);
    action->setObjectName(QString::number(id));
    // The menu text carries a tab and the key name, such as "Обновить\tF5"; the icon text gives
    // the toolbar button its shorter label.
    if (!button.isEmpty())
        action->setIconText(button);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // Adding the action to the window as well ties its shortcut to the window and not just to the
    // menu.
    m_window->addAction(action);
    return action;
}

void CKVCommandBar::SetIcon(QAction* action, QStyle::StandardPixmap icon) const
{
    action->setIcon(m_window->style()->standardIcon(icon));
}

// A null entry in the list stands for a separator.
void CKVCommandBar::Show(std::initializer_list<QAction*> actions)
{
    for (QAction* action : actions) {
        if (action)
            m_toolbar->addAction(action);
        else
            m_toolbar->addSeparator();
    }
}

QPushButton* AddCloseButton(QDialog* window, QHBoxLayout* strip, int id)
{
    // The parent is the widget that carries the strip's layout. OnExchangeRunWait later finds the
    // layout through this parent to place its label beside the button.
    auto* close = new QPushButton(QStringLiteral("Закрыть"), strip->parentWidget());
    close->setObjectName(QString::number(id));
    // Keeps Enter in another field from pressing the close button.
    close->setAutoDefault(false);
    // In a CKVDataWindow this reaches the overridden reject, so the button obeys KeepsOpen too.
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::reject);
    strip->addWidget(close);
    return close;
}

QPushButton* AddCloseStrip(QDialog* window, QBoxLayout* layout, int stripId, int closeId)
{
    QFrame* strip = MakeGreyStrip(window, stripId);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 6, 15, 6);
    stripLayout->addStretch(1);
    QPushButton* close = AddCloseButton(window, stripLayout, closeId);
    layout->addWidget(strip);
    return close;
}

// ---------------------------------------------------------------------------
// The data window

CKVDataWindow::CKVDataWindow(QWidget* parent, std::wstring caption, std::vector<int> sequence,
                             std::function<QIcon(int)> iconOf)
    : QDialog(parent),
      m_caption(std::move(caption)),
      m_refreshButton([this](bool enable) { EnableControls(enable); }, std::move(sequence), std::move(iconOf))
{
}

CKVCommandBar CKVDataWindow::AddCommandBar(QBoxLayout* layout, int menuId, int toolbarId)
{
    CKVCommandBar bar(this, layout, menuId, toolbarId);
    m_menu = bar.Menu();
    m_toolbar = bar.Toolbar();
    return bar;
}

void CKVDataWindow::OnRefreshStarted()
{
    m_refreshButton.Started();
}

void CKVDataWindow::OnRefreshFinished()
{
    m_refreshButton.Finished(m_working);
}

void CKVDataWindow::OnExchangeRunWait(bool waiting)
{
    // A repeated signal must not pass: a second "waiting" would overwrite m_closeEnabledBeforeWait
    // with the state set during the wait.
    if (!m_close || waiting == m_waitingForRun)
        return;
    if (!m_runWait) {
        // The label is made on the first wait only. If the button's parent has no box layout, the
        // method leaves before any state changes.
        auto* strip = qobject_cast<QBoxLayout*>(m_close->parentWidget() ? m_close->parentWidget()->layout() : nullptr);
        if (!strip)
            return;
        m_runWait = new QLabel(m_close->parentWidget());
        m_runWait->setObjectName(QStringLiteral("exchange-run-wait"));
        m_runWait->setTextFormat(Qt::PlainText);
        m_runWait->setWordWrap(true);
        strip->insertWidget(strip->indexOf(m_close), m_runWait, 1);
    }
    // Recorded before KeepsOpen is asked below, so the answer is given for the new state.
    m_waitingForRun = waiting;
    m_runWait->setText(waiting ? QString::fromStdWString(ExchangeRunWaitText()) : QString());
    m_runWait->setVisible(waiting);
    if (waiting) {
        // The button's state is put back after the wait. If a running command had disabled it,
        // false is stored, the wait may enable it so the user can close, and the end of the wait
        // disables it again.
        m_closeEnabledBeforeWait = m_close->isEnabled();
        m_close->setEnabled(!KeepsOpen());
    } else {
        m_close->setEnabled(m_closeEnabledBeforeWait);
    }
}

// Closing the window from its frame arrives here, Escape and the close button in reject; both need
// the check to hold the window open.
void CKVDataWindow::closeEvent(QCloseEvent* event)
{
    if (KeepsOpen()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CKVDataWindow::reject()
{
    if (KeepsOpen())
        return;
    QDialog::reject();
}

void CKVDataWindow::ListenToPortal(CKVWebService* web, bool withError)
{
    // One link serves the window's whole life and survives MutePortal, so listening can resume.
    // Disconnecting before connecting keeps repeated calls from delivering a signal twice.
    if (!m_portalLink)
        m_portalLink = std::make_shared<CKVPortalSignalLink>(
            this, [this] { OnRefreshStarted(); }, [this] { OnRefreshFinished(); },
            [this](bool waiting) { OnExchangeRunWait(waiting); });
    m_portalLink->Disconnect();
    m_portalLink->Connect(web, withError);
}

void CKVDataWindow::MutePortal()
{
    if (m_portalLink)
        m_portalLink->Disconnect();
}

// Final, unlike MutePortal: workers are stopped first, then the link forgets the window for good.
void CKVDataWindow::StopWork()
{
    m_workers.Stop();
    if (m_portalLink)
        m_portalLink->Detach();
}

std::shared_ptr<CPortalRunTicket> CKVDataWindow::TakeTicket(const std::wstring& what)
{
    if (m_working)
        return nullptr;
    // Shared, so the completion callback can hold the run until the worker is done.
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakePortalTicket(*ticket, what, m_caption, this))
        return nullptr;
    return ticket;
}

void CKVDataWindow::RunRefresh(std::shared_ptr<CPortalRunTicket> ticket, CKVWebService& web,
                               std::function<bool(CKVWebService&)> refresh, std::function<void(bool ok)> finished,
                               std::wstring changeDone)
{
    m_working = true;
    // True for a plain refresh only. After a conclusion changeDone is "Договор принят порталом.",
    // so the flag is false.
    m_waitStopsOnClose = changeDone.empty();
    OnRefreshStarted();
    auto ok = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::wstring>();
    CKVWebService* service = &web;
    // Points into m_workers, so the workers must be stopped before that member is destroyed.
    const std::atomic<bool>* stop = &m_workers.StopFlag();
    m_workers.Run(
        [service, ok, failure, stop, refresh = std::move(refresh)] {
            // Closed while it waits for another exchange run, the window
            // stops the wait: nothing of the refresh is asked then.
            const CKVExchangeRunStop waitStop(*stop);
            RunPortalCommand(*service, *failure, [&] { *ok = refresh(*service); });
        },
        [this, ok, failure, ticket, finished = std::move(finished), changeDone = std::move(changeDone)] {
            // Released first, so an open failure box does not hold up other runs and finished may
            // start a new one. m_working is cleared before EnableControls, which may consult it.
            ticket->Release();
            m_working = false;
            m_refreshButton.Animation().Stop();
            EnableControls(true);
            // With changeDone empty the plain failure text is shown; otherwise the text says that
            // the change went through and only the refresh failed.
            if (!*ok)
                ShowPortalFailure(changeDone.empty() ? *failure : ChangeDoneRefreshFailedText(changeDone, *failure),
                                  this);
            // Called last, on success and failure alike, when the window is already usable again.
            finished(*ok);
        });
}
