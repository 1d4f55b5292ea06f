/*
 * Builds the program's main window and runs the windowed start around it. The window owns the
 * controls, tray icon, timers and progress box, while CKVMainDlgModel decides: exchange and upload
 * clicks, timer ticks and close requests go to the model, and it acts back through view methods
 * such as SetTimer, ShowProgress and SetStatusText. RunMainWindow prepares Qt and hands over to
 * RunProgramWindows, which fills the services, creates the dialog, attaches banners and hot keys,
 * and only then calls Start and enters the event loop. A close either hides the window or emits
 * programEnds, which releases the instance and quits the loop.
 */
#include "Dialogs/MainDlg.h"

#include <algorithm>

#include <easylogging++.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <clocale>

#include "AppPaths.h"
#include "Dialogs/Banners.h"
#include "Dialogs/FontManager.h"
#include "Dialogs/UiGuard.h"
#include "Dialogs/MainDlgToolTip.h"
#include "Dialogs/QtRuntimeFolder.h"
#include "Dialogs/ServiceHotKeysQt.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowForeground.h"
#include "Dialogs/WindowOpeners.h"
#include "KVConnection.h"
#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "KVSettings.h"
#include "SQLiteCpp/Database.h"
#include "app/EndSignals.h"
#include "app/KVCmdLineParser.h"
#include "app/KolvaneApp.h"
#include "platform/DesktopOpen.h"
#include "platform/MessageBox.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtTranslations.h"
#include "platform/qt/ThreadPost.h"
#include "rest/KVWebService.h"
#include "shared/FileUtils.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"
#include "shared/WindowHelpers.h"

namespace {

using namespace MainDlgIds;

constexpr unsigned kResAbout = 101;
// The caption serves both the yes/no questions of the model and the error boxes of ShowError.
constexpr unsigned kResConfirmCaption = 225;
constexpr unsigned kResOperator = 267;

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// A control's object name is its id in decimal. The event filter turns the name back into a number
// to find the status text, so a control named otherwise gets none.
QString IdName(int id)
{
    return QString::number(id);
}

// The program's logo: the name on the portal's blue.
QPixmap LogoPicture()
{
    QPixmap picture(220, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x33, 0x8A, 0xC8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, 220, 64), 10, 10);
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 220, 64), Qt::AlignCenter, QStringLiteral("Kolvane"));
    return picture;
}

// The flame: a marketing budget is about to run out.
QPixmap FlamePicture()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outer;
    // Both outlines return to their starting point, (16, 1) here and (16, 12) for the inner one,
    // so the fills cover closed shapes.
    outer.moveTo(16, 1);
    outer.cubicTo(24, 10, 29, 16, 27, 23);
    outer.cubicTo(25, 30, 7, 30, 5, 23);
    outer.cubicTo(3, 16, 10, 12, 16, 1);
    painter.fillPath(outer, QColor(0xE2, 0x4A, 0x1B));
    QPainterPath inner;
    inner.moveTo(16, 12);
    inner.cubicTo(21, 18, 22, 22, 20, 26);
    inner.cubicTo(18, 29, 13, 29, 12, 26);
    inner.cubicTo(10, 22, 13, 18, 16, 12);
    painter.fillPath(inner, QColor(0xFF, 0xC1, 0x2E));
    return picture;
}

// Works on a copy of the label's palette and changes one role, so the other colours stay as they
// were.
void SetTextColour(QLabel* label, QColor colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// Cuts an exchange address down to scheme and host. With https the mark is found at 5, so the host
// starts at 5 + 3 = 8 and runs to the next slash or the end; a port stays in, a path is dropped.
// The result is empty when there is no mark, another scheme or no host, and callers must then show
// no link.
std::wstring PortalSiteAddress(const std::string& exchangeServer)
{
    const std::wstring address = AnsiToWide(exchangeServer);
    const size_t scheme = address.find(L"://");
    if (scheme == std::wstring::npos)
        return {};
    const std::wstring prefix = ToLowerW(address.substr(0, scheme));
    if (prefix != L"https" && prefix != L"http")
        return {};
    const size_t hostEnd = address.find(L'/', scheme + 3);
    const std::wstring host = address.substr(scheme + 3, hostEnd == std::wstring::npos ? std::wstring::npos : hostEnd - scheme - 3);
    if (host.empty())
        return {};
    return prefix + L"://" + host + L"/";
}

// --- The act pop-up -----------------------------------------------------------

CMyPopupWindow::CMyPopupWindow(const QString& title, const QString& text, const QString& link, CKVReminder* reminder,
                               QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_Reminder(reminder)
{
    setObjectName(QStringLiteral("ActsPopup"));
    // The pop-up deletes itself once closed, so nobody may keep a pointer to it past that moment.
    setAttribute(Qt::WA_DeleteOnClose);
    // It must not take the keyboard focus from whatever the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(kTransparency / 255.0);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    // Plain text keeps characters such as < in a title from being read as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    auto* textLabel = new QLabel(text, this);
    textLabel->setObjectName(QStringLiteral("text"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(textLabel);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    // This label has to be rich text for the link, so the caption is escaped before it goes in.
    // The target is only a mark: the handler ignores it and calls ClickLink.
    auto* linkLabel = new QLabel(QStringLiteral("<a href=\"#acts\">%1</a>").arg(link.toHtmlEscaped()), this);
    linkLabel->setObjectName(QStringLiteral("101"));
    linkLabel->setTextFormat(Qt::RichText);
    linkLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(linkLabel, &QLabel::linkActivated, this, [this] { ClickLink(); });
    layout->addWidget(linkLabel, 0, Qt::AlignRight);
    // The width is fixed before adjustSize, so that the height is worked out for the text wrapped
    // at 320 pixels.
    setFixedWidth(320);
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Places the pop-up 8 pixels from the lower right corner of the free screen area. On an
        // area 1920 wide starting at 0, right() is 1919, so x is 1919 - 320 - 8 = 1591.
        move(area.right() - width() - 8, area.bottom() - height() - 8);
    }
    // The timer is bound to this object, so it does nothing when a click has already closed and
    // deleted the pop-up.
    QTimer::singleShot(kLifetimeMs, this, &QWidget::close);
}

void CMyPopupWindow::ClickLink()
{
    // The pointer is copied first: after close() the pop-up is due for deletion, and its members
    // should not be needed any more.
    CKVReminder* reminder = m_Reminder;
    close();
    if (reminder)
        reminder->OnLinkClicked();
}

// --- The main window ----------------------------------------------------------

CKVMainDlg::CKVMainDlg(const CKVMainDlgServices& services, QWidget* parent)
    : QWidget(parent), m_Reminder(services.db)
{
    setObjectName(QStringLiteral("102"));
    m_Model = std::make_unique<CKVMainDlgModel>(services, this);
    m_Model->openSettings = [this](int page) { OpenSettings(page); };
    // The question box has this window as its parent, and the answer goes straight back to the
    // model.
    m_Model->ask = [this](const std::wstring& text) {
        return kv::platform::AskYesNo(text, LoadResString(kResConfirmCaption), this);
    };
    m_LanObjects = std::make_unique<CKVLanRoleObjects>(
        services.settings, services.db, services.resources, services.programFolder,
        g_pAppPaths ? g_pAppPaths->GetExePath() : services.programFolder + L"kolvane");
    m_LanRole = std::make_unique<CKVLanRole>(services.settings, m_LanObjects.get(), services.clientSwitch);
    // Calls of the LAN role are moved to the window's thread through Post, so what they do may
    // touch widgets.
    m_LanRole->post = [this](std::function<void()> call) { Post(std::move(call)); };
    m_LanRole->discoveryEnded = [this] { m_Model->OnDiscoveryEnded(); };
    // The null test matters during destruction, when m_LanRole is reset while the model still
    // exists.
    m_Model->discoveryRunning = [this] { return m_LanRole && m_LanRole->IsDiscovering(); };
    m_LanRole->openSettings = [this](int page) { OpenSettings(page); };
    m_LanRole->chooseServer = [this](const std::vector<CNetServerInfo>& servers) {
        CKVListViewDlg list(this);
        std::vector<const CNetServerInfo*> rows;
        for (const CNetServerInfo& server : servers)
            rows.push_back(&server);
        FillServerChoice(list, rows);
        // A cancelled list and a choice that cannot be saved both give -1; otherwise the result is
        // an index into the servers passed in.
        if (list.exec() != QDialog::Accepted || !list.m_Choice.Save())
            return -1;
        return list.m_Choice.m_ChosenIndex;
    };
    m_Reminder.showPopup = [this](const std::wstring& title, const std::wstring& text, const std::wstring& link) {
        ShowPopup(title, text, link);
    };
    m_Reminder.openActs = [this] { OnActs(); };
    m_Reminder.hasParent = true;

    // Both timers fire once for each start, so a repeated action needs a new SetTimer after every
    // tick. They are created stopped, and the id is captured by value because the loop variable is
    // gone when they fire.
    for (int id : {kExchangeTimer, kActsTimer}) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setObjectName(QStringLiteral("timer%1").arg(id));
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
        m_Timers[id] = timer;
    }
    BuildControls();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The desktop asks for this when the session ends. The model is told, but the window is
        // not closed here.
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { m_Model->OnEndSession(); });
    }
}

CKVMainDlg::~CKVMainDlg()
{
    // No tick may reach the model while the window is being taken apart.
    for (auto& [id, timer] : m_Timers)
        timer->stop();
    // The progress window is deleted at once; the guarded pointer is null if it has gone already.
    if (m_ProgressWindow)
        delete m_ProgressWindow.data();
    // The runs end before the window they report to, without waiting for
    // the portal.
    m_Model->AbortRuns();
    // Waiting comes after the abort, or the destructor could hang for as long as a run takes. The
    // LAN role goes only when the workers are done, and before m_LanObjects, because it was given
    // a bare pointer to those objects.
    m_Model->WaitForWorkers();
    m_LanRole.reset();
    m_LanObjects.reset();
    if (m_Tray)
        m_Tray->Hide();
}

// Creates a button as a child of the window, which frees it, and files it under its id for the
// later lookups in m_Buttons. Putting it into a layout is left to the caller.
QPushButton* CKVMainDlg::AddButton(int id, const QString& text)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(IdName(id));
    m_Buttons[id] = button;
    return button;
}

// Creates all child widgets and connects them. The order matters at the end: the event filter goes
// onto the children that exist at that moment, so a widget added later in this method would get no
// status text.
void CKVMainDlg::BuildControls()
{
    auto* root = new QVBoxLayout(this);

    // Logo, accumulations, trade name, version and the last exchange.
    auto* top = new QHBoxLayout;
    m_Logo = new QLabel(this);
    m_Logo->setObjectName(IdName(kLogo));
    m_Logo->setPixmap(LogoPicture());
    top->addWidget(m_Logo, 0, Qt::AlignTop);
    auto* facts = new QGridLayout;
    m_Accumulations = new QLabel(Q(DefaultAccumulationText()), this);
    m_Accumulations->setObjectName(IdName(kAccumulations));
    m_Accumulations->setTextFormat(Qt::PlainText);
    QFont bold = font();
    bold.setFamily(QStringLiteral("Roboto"));
    bold.setBold(true);
    // The size follows the window's own font: 10 points become 14.
    bold.setPointSizeF(font().pointSizeF() * 1.4);
    m_Accumulations->setFont(bold);
    SetTextColour(m_Accumulations, QColor(0x22, 0x8B, 0x22));
    facts->addWidget(m_Accumulations, 0, 0, 1, 2);
    auto* tradeName = new QLabel(Q(LoadResString(kResOperator)), this);
    tradeName->setObjectName(IdName(kTradeName));
    tradeName->setTextFormat(Qt::PlainText);
    SetTextColour(tradeName, QColor(0x69, 0x69, 0x69));
    facts->addWidget(tradeName, 1, 0, 1, 2);
    auto* versionCaption = new QLabel(QStringLiteral("Версия модуля"), this);
    versionCaption->setObjectName(IdName(kVersionCaption));
    SetTextColour(versionCaption, QColor(0x5A, 0x5A, 0x5A));
    VersionNumber version;
    version.FromProgramVersion();
    auto* versionLabel = new QLabel(Q(version.ToShortWString()), this);
    versionLabel->setObjectName(IdName(kVersion));
    SetTextColour(versionLabel, QColor(0x5A, 0x5A, 0x5A));
    facts->addWidget(versionCaption, 2, 0);
    facts->addWidget(versionLabel, 2, 1);
    auto* lastCaption = new QLabel(QStringLiteral("Последний обмен данными прошел:"), this);
    lastCaption->setObjectName(IdName(kLastExchangeCaption));
    m_LastExchange = new QLabel(QString(), this);
    m_LastExchange->setObjectName(IdName(kLastExchange));
    m_LastExchange->setTextFormat(Qt::PlainText);
    facts->addWidget(lastCaption, 3, 0);
    facts->addWidget(m_LastExchange, 3, 1);
    // The texts an exchange writes have their room from the start, so the
    // window keeps its width: a date and time, and a sum up to hundreds of
    // millions.
    m_LastExchange->setMinimumWidth(m_LastExchange->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")));
    m_Accumulations->setMinimumWidth(
        m_Accumulations->fontMetrics().horizontalAdvance(QStringLiteral("Накопления: 000 000 000,00 ₽")));
    facts->setColumnStretch(1, 1);
    top->addLayout(facts, 1);
    m_Flame = new QLabel(this);
    m_Flame->setObjectName(IdName(kFlame));
    m_Flame->setPixmap(FlamePicture());
    m_Flame->setToolTip(QStringLiteral("Имеются истекающие заявки."));
    m_Flame->setCursor(Qt::PointingHandCursor);
    // Stays hidden until RefreshLabels finds an expiring budget.
    m_Flame->hide();
    top->addWidget(m_Flame, 0, Qt::AlignTop);
    root->addLayout(top);

    // The banner area: the banners put their pictures here.
    m_Banner = new QWidget(this);
    m_Banner->setObjectName(IdName(kBanner));
    m_Banner->setMinimumHeight(90);
    // The area is as tall as its banner: it does not grow with the window.
    m_Banner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    root->addWidget(m_Banner);

    // The commands with their hints.
    auto* commands = new QGridLayout;
    // The texts are narrow literals in UTF-8, which is why the loop below converts them with
    // fromUtf8.
    const struct {
        int button;
        const char* text;
        int hint;
        const char* hintText;
    } rows[] = {
        {kActs, "Акты", kActsHint, "Нажмите на кнопку, чтобы просмотреть и распечатать акты выполненных работ по сбору данных"},
        {kBonuses, "Накопления", kBonusesHint, "Нажмите на кнопку, чтобы просмотреть заявки на сбор данных. Ваше участие в сборе данных"},
        {kRequisites, "Реквизиты", kRequisitesHint, "Нажмите на кнопку для просмотра и редактирования реквизитов"},
        {kExchange, "Обновить", kExchangeHint, "Нажмите на кнопку для обновления данных"},
        {kUpload, "Импорт", kUploadHint, "Выгрузка движений на сервер Колване. Выгрузка должна быть настроена."},
    };
    int row = 0;
    for (const auto& r : rows) {
        QPushButton* button = AddButton(r.button, QString::fromUtf8(r.text));
        auto* hint = new QLabel(QString::fromUtf8(r.hintText), this);
        hint->setObjectName(IdName(r.hint));
        hint->setWordWrap(true);
        // This hint is remembered because RefreshLabels greys it when the upload is not available.
        if (r.hint == kUploadHint)
            m_UploadHint = hint;
        commands->addWidget(button, row, 0);
        commands->addWidget(hint, row, 1);
        ++row;
    }
    commands->setColumnStretch(1, 1);
    root->addLayout(commands);

    auto* bottom = new QHBoxLayout;
    m_SupportLink = new QLabel(this);
    m_SupportLink->setObjectName(IdName(kSupportLink));
    m_SupportLink->setToolTip(QStringLiteral("Посетить сайт Kolvane"));
    m_SupportLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Following the link is left to the desktop's opener; the label itself opens nothing.
    connect(m_SupportLink, &QLabel::linkActivated, this,
            [](const QString& link) { kv::platform::GetDesktopOpener().Open(link.toStdWString()); });
    bottom->addWidget(m_SupportLink, 1);
    // The system menu's item of the about box, where it can be seen: the
    // desktop's window menu takes no items of the program's.
    QPushButton* about = AddButton(kAbout, Q(LoadResString(kResAbout)));
    bottom->addWidget(about);
    bottom->addWidget(AddButton(kHelp, QStringLiteral("Справка")));
    bottom->addWidget(AddButton(kSettings, QStringLiteral("Настройка")));
    QPushButton* minimise = AddButton(kMinimize, QStringLiteral("Свернуть"));
    // The button is hidden but must exist: EnableCommandButtons looks it up by id together with
    // the visible ones and uses the pointer untested.
    minimise->hide();
    bottom->addWidget(minimise);
    root->addLayout(bottom);

    m_StatusBar = new QStatusBar(this);
    m_StatusBar->setObjectName(QStringLiteral("59393"));  // 0xE801
    m_StatusBar->setSizeGripEnabled(false);
    m_StatusLabel = new QLabel(m_StatusBar);
    m_StatusLabel->setObjectName(QStringLiteral("status-model"));
    m_StatusLabel->setWordWrap(true);
    m_StatusLabel->setTextFormat(Qt::PlainText);
    // An explicit minimum replaces the label's own size hint, so a long status text cannot force
    // the window wider.
    m_StatusLabel->setMinimumWidth(1);
    m_StatusBar->addWidget(m_StatusLabel, 1);
    // A message shown this way lies over the status label until clearMessage, which is how a
    // control's text can cover the model's line for a while.
    m_StatusBar->showMessage(QStringLiteral("Информация/справка"));
    root->addWidget(m_StatusBar);

    connect(m_Buttons[kActs], &QPushButton::clicked, this, &CKVMainDlg::OnActs);
    connect(m_Buttons[kBonuses], &QPushButton::clicked, this, &CKVMainDlg::OnBonuses);
    connect(m_Buttons[kRequisites], &QPushButton::clicked, this, &CKVMainDlg::OnRequisites);
    connect(m_Buttons[kExchange], &QPushButton::clicked, this, [this] { m_Model->OnExchangeNow(); });
    connect(m_Buttons[kUpload], &QPushButton::clicked, this, [this] { m_Model->OnUpload(); });
    connect(m_Buttons[kHelp], &QPushButton::clicked, this, &CKVMainDlg::OnHelp);
    connect(m_Buttons[kSettings], &QPushButton::clicked, this, &CKVMainDlg::OnSettings);
    connect(minimise, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(about, &QPushButton::clicked, this, &CKVMainDlg::OnAbout);

    m_ToolTips = new CMainDlgToolTipCtrl(this);
    m_ToolTips->SetFlameIcon(FlamePicture());
    m_ToolTips->Watch(this);
    // The status line follows the pointer.
    installEventFilter(this);
    // The search goes through all levels of children, so labels inside other widgets are watched
    // as well. Clicks on the flame arrive this way too, because a plain label has no clicked
    // signal.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    setWindowTitle(Q(MakeWindowCaption(std::wstring())));
    // The aspect is kept, so the 220 x 64 logo becomes 32 x 9 (32 * 64 / 220), not a square.
    setWindowIcon(QIcon(LogoPicture().scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Prepares the tray icon. Without a usable icon picture it returns before any menu, handler or
// Show, and HasTray then stays false. Start calls it before deciding how the window appears,
// because that decision needs HasTray.
void CKVMainDlg::SetUpTray()
{
    m_Tray = kv::platform::CreateTrayIcon();
    const CKVMainDlgServices& services = m_Model->Services();
    // The unique_ptr takes over the bytes returned by the archive and frees them at the end of the
    // method.
    const std::unique_ptr<std::vector<uint8_t>> bytes(
        services.resources ? services.resources->GetDataA("/Icon/kolvane_tray_icon.ico") : nullptr);
    m_TrayIconLoaded = bytes && m_Tray->SetIcon(*bytes);
    if (!m_TrayIconLoaded)
        return;
    const std::wstring site = PortalSiteAddress(services.exchangeServer ? services.exchangeServer() : std::string());
    m_Tray->SetToolTip(L"Kolvane: обмен данными аптеки с порталом" + (site.empty() ? std::wstring() : L" " + site));
    m_Tray->SetMenu({{kTrayOpen, L"Открыть"}, {kTrayExchange, L"Обновить"}, {kTrayExit, L"Выход"}});
    m_Tray->OnCommand = [this](int id) { OnTrayCommand(id); };
    m_Tray->OnActivated = [this](kv::platform::eTrayActivation how) {
        if (how == kv::platform::eTrayActivation::DoubleClick)
            BringToFront();
    };
    // Shown last, so that the menu and the handlers are in place before the user can reach the
    // icon.
    m_Tray->Show();
}

// True only when the user can really get the window back from the tray: the icon was loaded, the
// desktop offers a tray and the icon is shown. Start, closeEvent and changeEvent rely on it before
// the window may disappear, since a hidden window without a tray icon would be out of reach.
bool CKVMainDlg::HasTray() const
{
    return m_Tray && m_TrayIconLoaded && m_Tray->IsAvailable() && m_Tray->IsVisible();
}

// Brings the window to life in a fixed order: settings, web service, LAN role, caption and link,
// tray, labels, and then the model's own start. The settings are loaded first because the steps
// after them read from them. Call it once, after the banners are attached, since show() emits
// windowShown.
void CKVMainDlg::Start(bool autorun)
{
    CLOG(TRACE, "default") << ".";
    const CKVMainDlgServices& services = m_Model->Services();
    if (services.settings)
        services.settings->Load();
    if (services.webService) {
        services.webService->ApplyProxySettings();
        services.webService->SetExchangeServerUrl(services.exchangeServer ? services.exchangeServer() : std::string());
    }
    m_LanRole->CreateServerOrClientIfNeed();
    // Applied a second time so that the service works with the proxy settings as they stand after
    // the LAN role was set up.
    if (services.webService)
        services.webService->ApplyProxySettings();
    setWindowTitle(Q(MakeWindowCaption(std::wstring())));
    const std::wstring site = PortalSiteAddress(services.exchangeServer ? services.exchangeServer() : std::string());
    // Without a site the caption is plain text and cannot be clicked. With one, the address is
    // escaped because it lands inside an attribute.
    m_SupportLink->setText(site.empty() ? QStringLiteral("Служба поддержки")
                                        : QStringLiteral("<a href=\"%1\">Служба поддержки</a>").arg(Q(site).toHtmlEscaped()));
    SetUpTray();
    RefreshLabels();
    m_Model->OnWindowOpened();
    LogVersionsInformation(services.programFolder);
    LogClientID(services.userCode ? services.userCode() : 0);
    // A normal start shows the window. An automatic start leaves it hidden when the tray icon can
    // open it, and otherwise puts it minimised where the user can find it.
    if (!autorun)
        show();
    else if (!HasTray())
        showMinimized();  // without a tray the window stays reachable
}

void CKVMainDlg::BringToFront()
{
    BringWindowToForeground(this);
}

// --- Labels -------------------------------------------------------------------

void CKVMainDlg::RefreshLabels()
{
    const MainDlgLabels labels = m_Model->ReadLabels();
    m_LastExchange->setText(Q(labels.lastExchange));
    m_Accumulations->setText(Q(labels.accumulations));
    m_Flame->setVisible(labels.budgetExpires);
    // The exchange button is disabled while EnableCommandButtons(false) holds, so a refresh in the
    // middle of a run does not switch the upload back on.
    m_Buttons[kUpload]->setEnabled(labels.uploadEnabled && m_Buttons[kExchange]->isEnabled());
    m_UploadHint->setEnabled(labels.uploadEnabled);
}

void CKVMainDlg::UpdateAccumulationLabel()
{
    m_Accumulations->setText(Q(m_Model->AccumulationText()));
}

// Gives an empty text for ids without a description, which the event filter takes as a sign to
// leave the status line alone.
QString CKVMainDlg::ControlStatusText(int id)
{
    switch (id) {
    case kActs:
        return QStringLiteral("Открыть форму просмотра и подписания актов");
    case kAccumulations:
        return QStringLiteral("Сумма накоплений, полученная при последнем обновлении данных");
    case kTradeName:
        return QStringLiteral("Зарегистрированное торговое наименование");
    case kVersionCaption:
    case kVersion:
        return QStringLiteral("Версия установленной программы");
    default:
        return {};
    }
}

QString CKVMainDlg::StatusText() const
{
    // What the line shows: a control's text over the model's own line.
    const QString message = m_StatusBar->currentMessage();
    return message.isEmpty() ? m_StatusLabel->text() : message;
}

bool CKVMainDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter) {
        if (watched == this) {
            // Entering the window's free area brings the model's line back.
            m_StatusBar->clearMessage();
            m_StatusSource = nullptr;
        } else if (auto* widget = qobject_cast<QWidget*>(watched)) {
            bool isNumber = false;
            // Names that are not numbers, such as that of the status label, fail the conversion
            // and are passed over.
            const int id = widget->objectName().toInt(&isNumber);
            QString text;
            if (isNumber)
                text = id == kBanner ? m_BannerAddress : ControlStatusText(id);
            // A banner address of three question marks counts as no address.
            if (!text.isEmpty() && text != QStringLiteral("???")) {
                m_StatusBar->showMessage(text);
                // The source is remembered so that only leaving this very control clears its text.
                // Leaving another one must not wipe what is showing.
                m_StatusSource = widget;
            }
        }
    } else if (event->type() == QEvent::Leave && watched != this && watched == m_StatusSource.data()) {
        // The pointer left the control whose text shows: the window's free
        // area beneath it gets no enter of its own, so the line comes back
        // here.
        m_StatusBar->clearMessage();
        m_StatusSource = nullptr;
    } else if (event->type() == QEvent::MouseButtonRelease && watched == m_Flame) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The click is used up here. A release of any other button goes on to the label.
            OnBonusesExpiring();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Window, tray and timers ------------------------------------------------------

void CKVMainDlg::closeEvent(QCloseEvent* event)
{
    // The model chooses between hiding and ending, and it is told whether a tray icon is there to
    // bring the window back. Ignoring the event keeps the window object, its timers and its runs
    // alive.
    if (m_Model->OnCloseRequest(HasTray()) == CKVMainDlgModel::eCloseAction::Hide) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
    // The program ends now: nothing it still asks of the portal is waited
    // for, and the tray icon goes with the window.
    m_Model->AbortRuns();
    CloseProgress();
    if (m_Tray)
        m_Tray->Hide();
    // RunProgramWindows listens to this signal to release the program instance and to quit the
    // event loop.
    Q_EMIT programEnds();
}

// Ends the program from outside the window, as for an end signal. The model is told first because
// close() runs closeEvent, which asks the model whether to hide or to end.
void CKVMainDlg::EndProgram()
{
    m_Model->OnEndSession();
    close();
}

void CKVMainDlg::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The hiding waits for the next turn of the event loop, when the state change is over. The
    // state is tested again there, because the window may have been restored in between.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_Model->MinimiseHides(HasTray()))
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void CKVMainDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_WasShown)
        m_WasShown = true;
    // Sent at each showing, not just the first, so a receiver has to cope with repeated calls.
    Q_EMIT windowShown();
}

void CKVMainDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The system menu's item of the about box.
    QMenu menu(this);
    QAction* about = menu.addAction(Q(LoadResString(kResAbout)));
    about->setObjectName(IdName(kAbout));
    // A menu closed without a choice returns null, which never equals the action.
    if (menu.exec(event->globalPos()) == about)
        OnAbout();
}

void CKVMainDlg::OnTrayCommand(int id)
{
    switch (id) {
    case kTrayOpen:
        BringToFront();
        break;
    case kTrayExchange:
        m_Model->OnTrayExchange();
        break;
    case kTrayExit:
        // The close is put off to the event loop, so that the tray's callback has returned before
        // the window and its tray icon are taken down.
        if (m_Model->OnTrayExit())
            QTimer::singleShot(0, this, &QWidget::close);
        break;
    default:
        break;
    }
}

void CKVMainDlg::OnTimer(int id)
{
    if (id == kExchangeTimer)
        m_Model->OnExchangeTimer();
    else if (id == kActsTimer)
        m_Model->OnActsTimer();
}

// Gives the interval in milliseconds of a running timer, and -1 both for an unknown id and for a
// timer that is stopped or has already fired.
int CKVMainDlg::TimerInterval(int id) const
{
    auto it = m_Timers.find(id);
    return it != m_Timers.end() && it->second->isActive() ? it->second->interval() : -1;
}

// --- IMainDlgView -----------------------------------------------------------------

void CKVMainDlg::Post(std::function<void()> call)
{
    // The call runs later, on the window's thread, so worker threads may use this to reach the
    // widgets.
    kv::platform::PostToThreadOf(this, std::move(call));
}

// An open modal window or the progress window counts as busy, so a caller can hold back work that
// would appear on top of it.
bool CKVMainDlg::IsIdle() const
{
    return QApplication::activeModalWidget() == nullptr && !ProgressDialog();
}

// Starting a timer that is already running begins its time anew. With 5000 ms set and a second
// call after 3000 ms, it fires 5000 ms after the second call. An unknown id is ignored.
void CKVMainDlg::SetTimer(int id, int milliseconds)
{
    auto it = m_Timers.find(id);
    if (it != m_Timers.end())
        it->second->start(milliseconds);
}

void CKVMainDlg::KillTimer(int id)
{
    auto it = m_Timers.find(id);
    if (it != m_Timers.end())
        it->second->stop();
}

// Switches the listed commands together for the time of a run. The loop also enables the upload,
// so its button is set once more afterwards from what the model allows. The about button is not in
// the list and stays usable.
void CKVMainDlg::EnableCommandButtons(bool enable)
{
    for (int id : {kActs, kBonuses, kRequisites, kHelp, kSettings, kMinimize, kExchange, kUpload})
        m_Buttons[id]->setEnabled(enable);
    if (enable)
        m_Buttons[kUpload]->setEnabled(m_Model->IsUploadAvailable());
}

void CKVMainDlg::ShowProgress(bool marquee)
{
    // There is one progress window at a time. If it is open it only comes to the front, and its
    // texts and position, as well as the marquee choice, stay as they were.
    if (CBCGPProgressDlgEx* open = ProgressDialog()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* progress = new CBCGPProgressDlgEx(L"Пожалуйста, подождите...",
                                            L"Пожалуйста, подождите, идет обмен данными.\r\nОперация может занять несколько минут...",
                                            this);
    // Closing must not delete the window, because CloseProgress still calls hide and deleteLater
    // on it.
    progress->setAttribute(Qt::WA_DeleteOnClose, false);
    if (QWidget* cancel = progress->findChild<QWidget*>(QStringLiteral("2")))
        cancel->hide();
    progress->State()->SetHeader(L"Операция: ");
    // A total of 0 stands for a marquee without a known end; otherwise the position runs from 0 to
    // 100.
    progress->State()->SetProgress(0, marquee ? 0 : 100);
    progress->Refresh();
    m_Progress = progress;
    m_ProgressWindow = progress;
    progress->show();
}

// Safe to call when no progress window is open, as closeEvent does. The pointers are cleared
// before the window goes, so nothing finds it through them while its deletion is pending. A new
// ShowProgress can then create a fresh window at once.
void CKVMainDlg::CloseProgress()
{
    CBCGPProgressDlgEx* progress = ProgressDialog();
    if (!progress)
        return;
    m_ProgressWindow.clear();
    m_Progress = nullptr;
    progress->hide();
    progress->deleteLater();
}

void CKVMainDlg::SetProgressMessage(const std::wstring& text)
{
    CBCGPProgressDlgEx* progress = ProgressDialog();
    if (!progress)
        return;
    progress->State()->SetMessage(text);
    progress->Refresh();
}

// An empty text leaves the previous message standing. A negative percentage becomes 0, since the
// unsigned conversion would otherwise make it huge; the upper end is not limited here.
void CKVMainDlg::SetProgress(int percent, const std::wstring& text)
{
    CBCGPProgressDlgEx* progress = ProgressDialog();
    if (!progress)
        return;
    if (!text.empty())
        progress->State()->SetMessage(text);
    progress->State()->SetProgress(static_cast<uint64_t>(percent < 0 ? 0 : percent), 100);
    progress->Refresh();
}

// Shows a text of the model and fits the line, and if need be the window, to its height. Height
// that the window gained this way is summed in m_StatusGrowth, so that a shorter text can hand
// back this share and no more. Height the user added is not counted.
void CKVMainDlg::SetStatusText(const std::wstring& text)
{
    // Kept in the label: the line wraps instead of being cut at the
    // window's edge, and a control's text shown over it goes away again.
    const int before = m_StatusLabel->minimumHeight();
    m_StatusLabel->setText(Q(text));
    m_StatusLabel->setToolTip(Q(text));
    m_StatusBar->clearMessage();
    m_StatusSource = nullptr;
    m_StatusLabel->show();
    // The line grows to the lines the text needs, and the window with it;
    // a shorter text gives back what the line took of the window.
    // (A label's height for a width is never below its minimum: that goes
    // first, or the line could never become shorter.)
    m_StatusLabel->setMinimumHeight(0);
    // The width is at least 1 because the bar may not be laid out yet, and a negative answer for
    // the height is raised to 0. An empty text needs no height.
    const int needed = text.empty() ? 0 : std::max(m_StatusLabel->heightForWidth(std::max(m_StatusBar->width(), 1)), 0);
    m_StatusLabel->setMinimumHeight(needed);
    if (!layout())
        return;
    // Laid out now, not at the next turn of the event loop: the growth it
    // makes is known here, to be given back by a shorter text.
    const int height = this->height();
    QEvent relayout(QEvent::LayoutRequest);  // the status bar's own layout
    QCoreApplication::sendEvent(m_StatusBar, &relayout);
    m_StatusBar->updateGeometry();
    layout()->activate();
    // Counts only real growth. If the window had room to spare, the longer line fits without
    // growth and there is nothing to return later.
    if (this->height() > height)
        m_StatusGrowth += this->height() - height;
    // Say the line goes from 17 to 51 pixels and the window from 400 to 434: growth is 34, and
    // before - needed is -34, so nothing is given back. When the text shrinks to 17 again, min(34,
    // 51 - 17) = 34 brings the window back to 400.
    const int giveBack = std::min(m_StatusGrowth, before - needed);
    if (giveBack > 0) {
        m_StatusGrowth -= giveBack;
        // The window is not made smaller than its contents need, even if more was noted as growth.
        resize(width(), std::max(this->height() - giveBack, minimumSizeHint().height()));
    }
}

void CKVMainDlg::ShowError(const std::wstring& text)
{
    kv::platform::ShowMessage(text, LoadResString(kResConfirmCaption), kv::platform::eMessageIcon::Error, this);
}

// exec holds the caller until the user closes the report, while events of the program go on being
// handled.
void CKVMainDlg::ShowImportResult(const std::wstring& text)
{
    CKVLogView view(this);
    view.m_Caption = L"Результат импорта";
    view.m_Text = text;
    view.exec();
}

// Uses the ordinary close, so the model's answer in closeEvent applies here as well.
void CKVMainDlg::EndForUpdate()
{
    CLOG(TRACE, "default") << "The update program runs: the window closes";
    close();
}

// The value 1 means new acts; any other value is treated as changed acts.
void CKVMainDlg::ShowActsNotification(int which)
{
    if (which == 1)
        m_Reminder.ShowNewActs();
    else
        m_Reminder.ShowChangedActs();
}

void CKVMainDlg::ShowPopup(const std::wstring& title, const std::wstring& text, const std::wstring& link)
{
    // The pop-up is a child of this window and frees itself on closing, so no pointer is kept.
    // Several may be open at once, and they share the same corner.
    auto* popup = new CMyPopupWindow(Q(title), Q(text), Q(link), &m_Reminder, this);
    popup->show();
}

// --- Commands -----------------------------------------------------------------

void CKVMainDlg::Placeholder(const QString& window)
{
    // Stands in for a window whose opener is not set, so that the command still answers the click.
    kv::platform::ShowMessage(L"Окно «" + window.toStdWString() + L"» появится в одной из следующих версий программы.",
                              L"Kolvane", kv::platform::eMessageIcon::Information, this);
}

// The commands that open program windows call this afterwards, so the caption is built again from
// its current sources.
void CKVMainDlg::Reopened()
{
    setWindowTitle(Q(MakeWindowCaption(std::wstring())));
}

void CKVMainDlg::OnActs()
{
    if (WindowOpeners().openActs)
        WindowOpeners().openActs(this);
    else
        Placeholder(QStringLiteral("Акты выполненных работ"));
    Reopened();
}

void CKVMainDlg::OnBonuses()
{
    const CKVMainDlgServices& services = m_Model->Services();
    if (services.db) {
        // Prepares the bonus details and the company list before the window reads them. A failure
        // is only logged, and the window opens all the same with what the database holds.
        try {
            CKVDataBaseService service(services.db, services.tables, nullptr, services.resources);
            service.CreateBonusDetailEx();
            service.CreateCompanyListEx();
        } catch (const std::exception& e) {
            CLOG(ERROR, "default") << "OnBonuses: " << e.what();
        } catch (const SQLite::ExceptionThrow& e) {
            CLOG(ERROR, "default") << "OnBonuses: " << e.what();
        }
    }
    if (WindowOpeners().openBonuses)
        WindowOpeners().openBonuses(this, 0);
    else
        Placeholder(QStringLiteral("Накопления"));
    Reopened();
}

// Reached by a click on the flame. It passes 1 to the same opener that OnBonuses calls with 0, and
// goes to it directly without the preparation done there.
void CKVMainDlg::OnBonusesExpiring()
{
    if (WindowOpeners().openBonuses)
        WindowOpeners().openBonuses(this, 1);
    else
        Placeholder(QStringLiteral("Накопления: истекающие заявки"));
    Reopened();
}

void CKVMainDlg::OnRequisites()
{
    if (WindowOpeners().openRequisites)
        WindowOpeners().openRequisites(this);
    else
        Placeholder(QStringLiteral("Реквизиты"));
    Reopened();
    // The sum is read again because the window that was open may have changed what it is based on.
    UpdateAccumulationLabel();
}

// Opens the settings at a page and applies the result. It runs the same steps whether the user
// saved or cancelled; after a cancel the two pairs of switches normally match. The LAN role comes
// before the proxy settings and the labels, which read the state it leaves.
void CKVMainDlg::OpenSettings(int page)
{
    CKVSettings* settings = m_Model->Services().settings;
    LanSwitches before;
    if (settings) {
        settings->Load();
        // The switches are copied now because the second Load overwrites the same settings object.
        // Turning the server on, for instance, gives {false, false} before and {true, false}
        // after.
        before = {settings->NetServer.isActiv, settings->NetClient.isActiv};
    }
    if (WindowOpeners().openSettings)
        WindowOpeners().openSettings(this, page);
    else
        Placeholder(QStringLiteral("Настройка"));
    if (settings) {
        // What the dialog saved decides the LAN role.
        settings->Load();
        m_LanRole->OnSaveSettings(before, {settings->NetServer.isActiv, settings->NetClient.isActiv});
    }
    Reopened();
    if (CKVWebService* service = m_Model->Services().webService)
        service->ApplyProxySettings();
    RefreshLabels();
}

void CKVMainDlg::OnHelp()
{
    // When the help file is missing or is a folder, the command does nothing and shows no message.
    const std::wstring path = m_Model->Services().programFolder + L"Kolvane.chm";
    if (FileExists(path) && !IsDirectory(path))
        kv::platform::GetDesktopOpener().Open(path);
}

void CKVMainDlg::OnAbout()
{
    if (WindowOpeners().openAbout)
        WindowOpeners().openAbout(this);
    else
        Placeholder(QStringLiteral("О проекте Колване"));
    Reopened();
}

// --- The windowed start -------------------------------------------------------------

namespace {

// The receiver of a second start's hand-over; the listener thread calls it.
class HandOverTarget {
public:
    void Set(QObject* target)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_target = target;
    }
    void Deliver(std::function<void()> call)
    {
        // The lock is held until the call is posted. Once Set(nullptr) has returned, no post to
        // the old window is still under way, and later calls are dropped.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_target)
            kv::platform::PostToThreadOf(m_target, std::move(call));
    }

private:
    std::mutex m_lock;
    QObject* m_target = nullptr;
};

}  // namespace

// The lambdas keep references to the dialog, so it has to outlive the banners and the hot keys. It
// must be called before Start, or the banners would miss the first windowShown.
CKVBannerAttachment* AttachProgramParts(CKVMainDlg& dialog)
{
    // The banners follow the window's showing and each successful exchange;
    // the service hot keys act on the main window.
    CKVBannerAttachment* banners =
        AttachBanners(dialog.BannerArea(), dialog.LogoLabel(), dialog.FlameLabel(),
                      [&dialog](const QString& text) { dialog.SetBannerAddressText(text); });
    QObject::connect(&dialog, &CKVMainDlg::windowShown, banners, &CKVBannerAttachment::Start);
    QObject::connect(&dialog, &CKVMainDlg::exchangeSucceeded, banners, &CKVBannerAttachment::Reload);
    InstallProgramServiceHotKeys(&dialog, [&dialog] {
        // After a hot key has done its work, the sum is read again and the LAN role is set up
        // according to the settings.
        dialog.UpdateAccumulationLabel();
        dialog.LanRole().CreateServerOrClientIfNeed();
    });
    return banners;
}

CKVStartupPrompt::CKVStartupPrompt(int& argc, char** argv, std::function<bool()> hasDisplay,
                                   kv::platform::IMessageBox* box)
    : m_argc(argc), m_argv(argv), m_hasDisplay(std::move(hasDisplay)), m_box(box)
{
    // A box passed in stays the caller's property. Only the default one is owned here, through
    // m_qtBox, and m_box points at whichever is used.
    if (!m_box) {
        m_qtBox = std::make_unique<kv::platform::CQtMessageBox>();
        m_box = m_qtBox.get();
    }
}

CKVStartupPrompt::~CKVStartupPrompt() = default;

// Reports a failed start on standard error first, and in a box only if a display is there and no
// end signal has come. It works before any application object exists as well as under the running
// main window.
void CKVStartupPrompt::ShowError(const std::wstring& text, const std::wstring& caption)
{
    // The terminal and the log of a job see it whatever the desktop does.
    kv::platform::MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = kv::platform::eMessageIcon::Error;
    kv::platform::ShowOnStandardError(request);
    // Without a display, creating a QApplication would abort the process, so the report ends with
    // the text already written. A missing test function counts as no display.
    if (!m_hasDisplay || !m_hasDisplay())
        return;
    // The start is ending: nobody waits for a box.
    if (kv::EndSignalArrived())
        return;
    std::unique_ptr<QApplication> own;
    std::unique_ptr<QSocketNotifier> endSignals;
    // Qt allows one application object, so a temporary one is made only if none exists. It is
    // declared before the notifier and is therefore destroyed after it; both are gone when the
    // method returns.
    if (!QCoreApplication::instance()) {
        own = std::make_unique<QApplication>(m_argc, m_argv);
        // An end signal closes the box (the start then ends with its code);
        // under the main window, its own watch ends the program.
        if (kv::EndSignalReadFd() >= 0) {
            endSignals = std::make_unique<QSocketNotifier>(kv::EndSignalReadFd(), QSocketNotifier::Read);
            QObject::connect(endSignals.get(), &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
        }
    }
    m_box->Show(request);
}

// Sets up the surroundings of Qt, creates the application and runs the windows; the result is the
// exit code. Both scopes must be opened before the application object, whose constructor reads the
// environment, and they are restored right after it.
int RunMainWindow(CKolvaneApp& app, int& argc, char** argv)
{
    CQtRuntimeFolderScope runtime(app.p_Paths->GetDataFolder());
    kv::platform::CRussianLocaleScope russian;
    CKVApplication qapp(argc, argv);
    runtime.Restore();
    russian.Restore();
    // On Unix the application's constructor takes the C locale from the environment. A Russian one
    // would make the C library write and read 1,5 instead of 1.5, so the number format is put
    // back.
    std::setlocale(LC_NUMERIC, "C");
    if (!kv::platform::InstallQtTranslations(qapp))
        CLOG(WARNING, "default") << "Qt's Russian texts are not installed (qt6-translations-l10n): its own buttons and "
                                    "dialogs speak English";
    // Lives until the windows are finished, because it goes out of scope only after
    // RunProgramWindows has returned.
    kv::platform::CQtDesktop desktop;
    return RunProgramWindows(app);
}

// Needs an existing QApplication. It owns the dialog for the whole event loop and returns the
// loop's exit code.
int RunProgramWindows(CKolvaneApp& app)
{
    QCoreApplication* qapp = QCoreApplication::instance();
    // Hiding the window to the tray must not end the program. The end comes from programEnds
    // instead.
    QApplication::setQuitOnLastWindowClosed(false);
    RegisterProgramWindows();

    CLOG(TRACE, "default") << ".";
    CFontManager fonts(app.p_ResWorker);
    fonts.AddArchiveFonts();
    fonts.CreateFonts();
    // Set before any window is created, so that the dialog takes its sizes from this font.
    QApplication::setFont(fonts.Regular());

    // Declared outside the block because it is returned after it. The block makes sure that the
    // dialog and its widgets are gone before the fonts are released.
    int code = 0;
    {
        CKVMainDlgServices services;
        services.webService = app.p_WebService;
        services.FromSettings(app.p_Settings);
        services.variables = app.p_Variables;
        services.status = app.p_Status;
        services.resources = app.p_ResWorker;
        // Parts that are absent are passed on as null or false, and the window tests several of
        // them before use.
        services.tables = app.p_Connection ? app.p_Connection->GetTablesList() : nullptr;
        services.db = g_pDataBase;
        services.programFolder = app.p_Paths ? app.p_Paths->GetProgramFolder() : std::wstring();
        services.autorun = app.p_CmdLine && app.p_CmdLine->autorun;
        services.clientSwitch = app.p_CmdLine && app.p_CmdLine->client;

        CLOG(TRACE, "default") << "Создание KVMainDlg";
        CKVMainDlg dialog(services);
        // Shared with the receiver below, so the object still exists if the listener thread is
        // inside a call while this block ends.
        auto target = std::make_shared<HandOverTarget>();
        target->Set(&dialog);
        app.SetInstanceReceiver([target, &dialog](const std::wstring&) {
            // The listener thread only posts; BringToFront itself runs on the window's thread.
            target->Deliver([&dialog] { dialog.BringToFront(); });
        });
        if (app.p_WindowsMenager) {
            app.p_WindowsMenager->mainDialog = &dialog;
            app.p_WindowsMenager->currentDialog = &dialog;
            app.p_WindowsMenager->importTarget = &dialog;
        }
        // A later start must not be handed over to a program that is ending.
        QObject::connect(&dialog, &CKVMainDlg::programEnds, qapp, [&app] { app.ReleaseInstance(); });
        // Queued, so that quit runs after closeEvent has returned. It also covers an end during
        // Start: a direct quit before exec() would have no effect, while the queued one is carried
        // out once the loop runs.
        QObject::connect(&dialog, &CKVMainDlg::programEnds, qapp, &QCoreApplication::quit, Qt::QueuedConnection);
        // SIGTERM, SIGINT and SIGHUP close the window for good.
        std::unique_ptr<QSocketNotifier> endSignals;
        if (kv::EndSignalReadFd() >= 0) {
            endSignals = std::make_unique<QSocketNotifier>(kv::EndSignalReadFd(), QSocketNotifier::Read);
            // This runs in the event loop and not in the signal handler, so logging and closing
            // windows are allowed here. The pipe is drained first, or the notifier would fire
            // again for the same signal.
            QObject::connect(endSignals.get(), &QSocketNotifier::activated, &dialog, [&dialog] {
                kv::DrainEndSignalPipe();
                CLOG(INFO, "default") << "Signal " << kv::EndSignalNumber() << ": the program ends";
                dialog.EndProgram();
            });
        }
        AttachProgramParts(dialog);
        // Comes after all connections, since the window may show itself, or even ask to end,
        // during this call.
        dialog.Start(services.autorun);
        CLOG(TRACE, "default") << "Выполнение dlg.RunModalLoop();";
        code = QApplication::exec();
        // The dialog is still alive at this point. Its pointer is taken out of reach before the
        // block destroys it, first for the listener thread and then in the window manager's
        // record.
        target->Set(nullptr);
        app.SetInstanceReceiver(nullptr);
        if (app.p_WindowsMenager)
            *app.p_WindowsMenager = CKVWindowsMenager();
    }
    // The fonts go first at the end.
    fonts.Release();
    return code;
}
