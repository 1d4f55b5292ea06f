/*
 * Builds four small windows: an HTML page, a choice from a list, a block of text and a progress
 * display. The first three work alike: the constructor makes the main control and wires the
 * buttons, the caller fills plain members, and showEvent copies those members into the control
 * before the base class sets the title. Content changed while such a window is open therefore
 * stays unseen until it is shown again. The progress window instead polls a shared state object on
 * a timer, so the code doing the work needs that object only and touches no widget.
 */
#include "Dialogs/SmallViewers.h"

#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "Dialogs/model/LanRole.h"
#include "Dialogs/model/SettingsModel.h"
#include "platform/qt/WindowSize.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

// --- HTML view -------------------------------------------------------------

CKVHtmlViewDlg::CKVHtmlViewDlg(QWidget* parent) : CKVViewerFrame(parent, 1231), m_browser(new QTextBrowser(this))
{
    m_browser->setObjectName(QStringLiteral("1239"));
    // With this off the browser does not load a clicked target as its own document; it only emits
    // anchorClicked, and the handler below decides.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // "#part" has neither scheme nor path, so the page scrolls to that anchor.
        // "page.html#part" has a path and goes to ShellOpen, even though it also carries a
        // fragment.
        if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
            m_browser->scrollToAnchor(url.fragment());
        else
            ShellOpen(url.toString().toStdWString());  // http(s) only; anything else is refused
    });
    SetMainWidget(m_browser);
    connect(AddButton(32772, QStringLiteral("Закрыть")), &QPushButton::clicked, this, &QDialog::reject);
}

bool CKVHtmlViewDlg::LoadFromResource(const std::wstring& path, CKVResourceDataWorker* resources)
{
    // A reader passed in wins over the global one. With neither, or when the read fails, m_Html is
    // emptied so that a page loaded earlier is not shown in place of the one asked for.
    CKVResourceDataWorker* reader = resources ? resources : g_pResourceData;
    std::wstring html;
    if (!reader || !reader->GetWText(html, path)) {
        m_Html.clear();
        return false;
    }
    m_Html = html;
    return true;
}

void CKVHtmlViewDlg::showEvent(QShowEvent* event)
{
    if (!m_Html.empty())
        m_browser->setHtml(QString::fromStdWString(m_Html));
    else
        m_browser->clear();
    CKVViewerFrame::showEvent(event);
}

// --- list choice -----------------------------------------------------------

CKVListViewDlg::CKVListViewDlg(QWidget* parent) : CKVViewerFrame(parent, 1231), m_list(new QListWidget(this))
{
    m_list->setObjectName(QStringLiteral("1239"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(false);
    SetMainWidget(m_list);
    // Save() decides whether the dialog may end: when it returns false the window stays open and
    // the user can still choose.
    connect(AddButton(32773, QStringLiteral("Сохранить")), &QPushButton::clicked, this, [this] {
        if (m_Choice.Save())
            accept();
    });
    connect(AddButton(32772, QStringLiteral("Закрыть")), &QPushButton::clicked, this, &QDialog::reject);
    // The choice is the selected entry, not the current one: Ctrl+click
    // unselects an entry that stays current, and the keyboard focus makes
    // an entry current without selecting it.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Single selection gives at most one index here. Its row serves as the position in
        // m_Choice.Items() because showEvent adds the rows in that order; sorting or filtering the
        // widget would break the match.
        const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
        m_Choice.Select(selected.isEmpty() ? -1 : selected.front().row());
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (m_Choice.DoubleClick(m_list->row(item)))
            accept();
    });
}

std::shared_ptr<CListItem> CKVListViewDlg::AddItem(const std::wstring& text, const std::wstring& value)
{
    return m_Choice.AddItem(text, value);
}

// Each pointer is dereferenced, so none may be null. The list is not emptied first: the chosen
// index matches a position in the servers vector only if the list had no entries before the call.
void FillServerChoice(CKVListViewDlg& list, const std::vector<const CNetServerInfo*>& servers)
{
    list.m_Caption = L"Выбор сервера";
    for (const CNetServerInfo* server : servers)
        list.AddItem(CKVServerSearch::RowText(*server), AnsiToWide(server->hostName));
}

void CKVListViewDlg::showEvent(QShowEvent* event)
{
    // The rows are rebuilt at each showing; without the clear a second showing would list the
    // entries twice.
    m_list->clear();
    m_list->setIconSize(QSize(16, 16));
    for (const auto& item : m_Choice.Items()) {
        // Two lines: the entry, and its value under it.
        auto* row = new QListWidgetItem(QString::fromStdWString(item->text + L"\n" + item->value), m_list);
        // An image index outside the vector just leaves the row without an icon: with three
        // images, 0 to 2 get one, while -1 and 3 do not.
        if (item->image >= 0 && item->image < static_cast<int>(m_Images.size()))
            row->setIcon(m_Images[static_cast<size_t>(item->image)]);
    }
    // Reset after the rows are rebuilt, so a choice made in an earlier showing cannot pass for one
    // made in this showing.
    m_Choice.m_ChosenIndex = -1;
    CKVViewerFrame::showEvent(event);
}

// --- log view --------------------------------------------------------------

CKVLogView::CKVLogView(QWidget* parent) : CKVViewerFrame(parent, 1196), m_edit(new QPlainTextEdit(this))
{
    m_edit->setObjectName(QStringLiteral("1233"));
    m_edit->setReadOnly(true);
    SetMainWidget(m_edit);
    connect(AddButton(32771, QStringLiteral("Закрыть")), &QPushButton::clicked, this, &QDialog::reject);
}

void CKVLogView::showEvent(QShowEvent* event)
{
    m_edit->setPlainText(QString::fromStdWString(m_Text));
    CKVViewerFrame::showEvent(event);
}

// --- progress --------------------------------------------------------------

namespace {

// The header band: the dialog's blue with the header text in white, one
// line, 10 pixels in from both sides, centred vertically.
class HeaderBand : public QWidget {
public:
    HeaderBand(QWidget* parent, std::shared_ptr<CProgressState> state) : QWidget(parent), m_state(std::move(state))
    {
        // The 16 extra pixels leave 8 above and 8 below the centred line.
        setMinimumHeight(fontMetrics().height() + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The constant holds red, green and blue only; fromRgb ignores the missing alpha, so the
        // band is opaque.
        painter.fillRect(rect(), QColor::fromRgb(CBCGPProgressDlgEx::kHeaderColour));
        painter.setPen(QColor(255, 255, 255));
        const QRect text = rect().adjusted(10, 0, -10, 0);
        // The header is read from the state at each paint, and a long one ends in an ellipsis: a
        // band 420 pixels wide leaves 400 for the text.
        const QString header =
            fontMetrics().elidedText(QString::fromStdWString(m_state->Header()), Qt::ElideRight, text.width());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, header);
    }

private:
    std::shared_ptr<CProgressState> m_state;
};

// The message as the window shows it: a switch the text names ("-imp")
// stays whole on its line (a word joiner after a hyphen that begins a
// word and comes before a letter). The label cannot be selected, so the
// joiner goes nowhere else.
QString ShownProgressMessage(const std::wstring& message)
{
    QString shown;
    shown.reserve(static_cast<qsizetype>(message.size()) + 4);
    const QString text = QString::fromStdWString(message);
    for (qsizetype i = 0; i < text.size(); ++i) {
        shown += text[i];
        // "(-imp" gets a joiner after its hyphen. "a-b" does not, as a letter comes before the
        // hyphen, nor does "-5", as no letter follows. The length test keeps a hyphen at the very
        // end from reading past the text.
        if (text[i] == QLatin1Char('-') && (i == 0 || text[i - 1].isSpace() || text[i - 1] == QLatin1Char('(')) &&
            i + 1 < text.size() && text[i + 1].isLetter())
            shown += QChar(0x2060);
    }
    return shown;
}

}  // namespace

CBCGPProgressDlgEx::CBCGPProgressDlgEx(const std::wstring& caption, const std::wstring& message, QWidget* parent)
    : QDialog(parent), m_state(std::make_shared<CProgressState>())
{
    setWindowTitle(QString::fromStdWString(caption));
    m_state->SetMessage(message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    // The band shares ownership of the state, which must exist by now because painting reads it
    // without a null check.
    m_header = new HeaderBand(this, m_state);
    m_header->setObjectName(QStringLiteral("header"));
    layout->addWidget(m_header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 4, 10, 0);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    // Plain text keeps a message containing "<" or "&" from being taken for markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_operation = new QLabel(this);
    m_operation->setObjectName(QStringLiteral("operation"));
    m_operation->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setTextVisible(false);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    body->addWidget(m_message);
    body->addWidget(m_operation);
    body->addWidget(m_bar);
    body->addWidget(m_cancel, 0, Qt::AlignRight);
    layout->addLayout(body);
    // Cancel asks the work to stop; the window stays until its owner closes it.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state->RequestCancel(); });
    // The timer ticks only while this thread's event loop runs; work that blocks the thread
    // freezes the display.
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &CBCGPProgressDlgEx::Refresh);
    m_timer->start();
    kv::platform::ResizeWithinScreen(this, 420, sizeHint().height());
    // Fills the controls at once, as the first tick comes 100 ms later. It must follow the
    // creation of all the controls, since Refresh uses them unchecked.
    Refresh();
}

void CBCGPProgressDlgEx::Refresh()
{
    m_message->setText(ShownProgressMessage(m_state->Message()));
    // The operation line shows only when a caller gives one; the header band
    // carries the window's title text.
    const QString operation = QString::fromStdWString(m_state->OperationLine());
    m_operation->setText(operation);
    m_operation->setVisible(!operation.isEmpty());
    // A negative value means the progress is unknown, and the empty range 0 to 0 makes Qt show a
    // moving bar. Otherwise the scale is thousandths: 250 fills a quarter.
    const int permille = m_state->Permille();
    if (permille < 0) {
        m_bar->setRange(0, 0);  // busy
    } else {
        m_bar->setRange(0, 1000);
        m_bar->setValue(permille);
    }
    // Greyed out from the request on, which shows the user that the cancel was taken although the
    // window is still open.
    m_cancel->setEnabled(!m_state->IsCancelRequested());
    // The band keeps no copy of the header, so it has to be repainted to pick up a new one.
    m_header->update();
}
