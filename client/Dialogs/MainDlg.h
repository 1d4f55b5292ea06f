// The client's main window: the accumulated bonus, the last exchange, the
// program version, the banner area, the command buttons, the status line,
// the tray icon and the act pop-ups. Its rules and runs are the model's
// (Dialogs/model/MainDlgModel.h); this widget shows them.
//
// Windows of other areas open only through WindowOpeners(); an entry that
// is still empty shows a placeholder naming the window.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Dialogs/model/LanRole.h"
#include "Dialogs/model/MainDlgModel.h"
#include "Dialogs/model/Reminder.h"
#include "platform/MessageBox.h"
#include "platform/MessagePrompt.h"
#include "platform/TrayIcon.h"

class CBCGPProgressDlgEx;
class CMainDlgToolTipCtrl;
class QPushButton;
class QStatusBar;
class QTimer;

// The act pop-up: a frameless tool window in the screen's corner, partly
// transparent, that closes by itself after 15 seconds. Its link (object
// name "101") closes it and calls the reminder.
class CMyPopupWindow : public QWidget {
public:
    static constexpr int kLifetimeMs = 15000;
    static constexpr int kTransparency = 200;  // of 255

    CMyPopupWindow(const QString& title, const QString& text, const QString& link, CKVReminder* reminder,
                   QWidget* owner);
    // The link's action.
    void ClickLink();

private:
    CKVReminder* m_Reminder;
};

class CKVMainDlg : public QWidget, public IMainDlgView {
    Q_OBJECT
public:
    explicit CKVMainDlg(const CKVMainDlgServices& services, QWidget* parent = nullptr);
    ~CKVMainDlg() override;

    // The window's start: settings to the portal client, the LAN role, the
    // tray icon, the labels, the timers and the start-up log lines; then
    // shown, or hidden in the tray for an autorun start (minimised when
    // there is no tray).
    void Start(bool autorun);

    // For the banners, animated images and hot keys built beside this.
    QWidget* BannerArea() const { return m_Banner; }
    QLabel* LogoLabel() const { return m_Logo; }
    QLabel* FlameLabel() const { return m_Flame; }
    // The text the status line shows while the pointer is over the banners.
    void SetBannerAddressText(const QString& text) { m_BannerAddress = text; }

    CKVMainDlgModel& Model() { return *m_Model; }
    CKVReminder& Reminder() { return m_Reminder; }
    CKVLanRole& LanRole() { return *m_LanRole; }
    kv::platform::ITrayIcon* Tray() const { return m_Tray.get(); }
    // A tray icon is shown: close and minimise hide the window.
    bool HasTray() const;
    QString StatusText() const;
    // The model's line as the status line holds it beneath those texts.
    QLabel* StatusLabel() const { return m_StatusLabel; }
    CBCGPProgressDlgEx* ProgressDialog() const { return m_ProgressWindow ? m_Progress : nullptr; }

    // The program is told to end (a signal, the session's end): the window
    // closes for good even with a tray icon.
    void EndProgram();

    // A second start handed over: shown, restored and brought to the front.
    void BringToFront();

    // The commands.
    void OnActs();
    void OnBonuses();
    void OnBonusesExpiring();
    void OnRequisites();
    void OnSettings() { OpenSettings(-1); }
    void OpenSettings(int page);
    void OnHelp();
    void OnAbout();
    void OnTrayCommand(int id);
    void UpdateAccumulationLabel();

    // IMainDlgView
    void Post(std::function<void()> call) override;
    bool IsIdle() const override;
    void SetTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;
    void EnableCommandButtons(bool enable) override;
    void ShowProgress(bool marquee) override;
    void CloseProgress() override;
    void SetProgressMessage(const std::wstring& text) override;
    void SetProgress(int percent, const std::wstring& text) override;
    void SetStatusText(const std::wstring& text) override;
    void ShowError(const std::wstring& text) override;
    void ShowImportResult(const std::wstring& text) override;
    void RefreshLabels() override;
    void ExchangeSucceeded() override { Q_EMIT exchangeSucceeded(); }
    void EndForUpdate() override;
    void ShowActsNotification(int which) override;

    // The timer's remaining interval, -1 when it is off (tests).
    int TimerInterval(int id) const;
    // The status-line text of a control, empty when it has none.
    static QString ControlStatusText(int id);

Q_SIGNALS:
    void windowShown();
    void exchangeSucceeded();
    // The window closed for good: the program ends.
    void programEnds();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls();
    void SetUpTray();
    QPushButton* AddButton(int id, const QString& text);
    void OnTimer(int id);
    void ShowPopup(const std::wstring& title, const std::wstring& text, const std::wstring& link);
    // A window whose opener is not there yet: a note naming it.
    void Placeholder(const QString& window);
    void Reopened();

    std::unique_ptr<CKVMainDlgModel> m_Model;
    CKVReminder m_Reminder;
    std::unique_ptr<ILanRoleObjects> m_LanObjects;
    std::unique_ptr<CKVLanRole> m_LanRole;
    std::unique_ptr<kv::platform::ITrayIcon> m_Tray;
    bool m_TrayIconLoaded = false;

    QLabel* m_Logo = nullptr;
    QWidget* m_Banner = nullptr;
    QLabel* m_Flame = nullptr;
    QLabel* m_Accumulations = nullptr;
    QLabel* m_LastExchange = nullptr;
    QLabel* m_UploadHint = nullptr;
    QLabel* m_SupportLink = nullptr;
    QStatusBar* m_StatusBar = nullptr;
    // The model's line (an exchange's failure, the documents still awaited):
    // a wrapping label of the status line, which the texts of the controls
    // under the pointer cover only while they show.
    QLabel* m_StatusLabel = nullptr;
    // The control whose text the line shows over the model's line.
    QPointer<QWidget> m_StatusSource;
    // What the model's line has added to the window's height.
    int m_StatusGrowth = 0;
    std::map<int, QPushButton*> m_Buttons;
    std::map<int, QTimer*> m_Timers;
    CMainDlgToolTipCtrl* m_ToolTips = nullptr;
    // The progress window while it lives.
    QPointer<QWidget> m_ProgressWindow;
    CBCGPProgressDlgEx* m_Progress = nullptr;
    QString m_BannerAddress;
    bool m_WasShown = false;
};

// The portal's web site: the scheme and host of the exchange server's
// address ("https://host/"); empty for an address that is not http(s).
std::wstring PortalSiteAddress(const std::string& exchangeServer);

class CKVBannerAttachment;
// What the program attaches to its main window before it starts it: the
// banners (started on the first show, reloaded after each successful
// exchange), the logo and the flame, and the service hot keys.
CKVBannerAttachment* AttachProgramParts(CKVMainDlg& dialog);

// The message prompt of the program's start, before the main window's Qt
// application exists: every message goes to standard error and, when the
// start shows windows (hasDisplay: never the windowless run, only a display
// that answers), into a box too, shown through `box` (null: Qt's message
// box) under a Qt application of its own made for that box when none
// exists; an end signal closes that box. main installs it before the
// start-up, so a database that cannot be opened, a missing archive or a
// failed update recovery is told in a window as well.
class CKVStartupPrompt : public kv::platform::IMessagePrompt {
public:
    CKVStartupPrompt(int& argc, char** argv, std::function<bool()> hasDisplay,
                     kv::platform::IMessageBox* box = nullptr);
    ~CKVStartupPrompt() override;
    CKVStartupPrompt(const CKVStartupPrompt&) = delete;
    CKVStartupPrompt& operator=(const CKVStartupPrompt&) = delete;
    void ShowError(const std::wstring& text, const std::wstring& caption) override;

private:
    int& m_argc;
    char** m_argv;
    std::function<bool()> m_hasDisplay;
    kv::platform::IMessageBox* m_box;
    std::unique_ptr<kv::platform::IMessageBox> m_qtBox;
};

class CKolvaneApp;
// The windowed start of the program: the Qt application and the desktop
// seams, then RunProgramWindows; returns the exit code.
int RunMainWindow(CKolvaneApp& app, int& argc, char** argv);
// Under a running Qt application: the program's windows, the fonts, the
// main window over the application's services and the event loop until the
// program ends; every window and its workers have gone when it returns.
// Fonts are released before it returns.
int RunProgramWindows(CKolvaneApp& app);
