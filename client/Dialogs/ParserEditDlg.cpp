/*
 * Lets a person match the columns of a data source to target fields, with one base dialog and
 * three variants for delimited text, DBF and ODBC. The base owns the model, builds a combo box per
 * target field and redraws the boxes when the model calls OnBoxesChanged; the variants add their
 * source settings on top and write them to the same model. Prepare must run once before use, which
 * DoModal and showEvent both see to. Saving goes through the model's check first. The ODBC variant
 * reads its preview on a worker, during which the window leaves the model's settings alone.
 */
#include "Dialogs/ParserEditDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cwchar>

#include "Dialogs/DatePicker.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/ModalRunner.h"
#include "Dialogs/SmallViewers.h"
#include "platform/DesktopOpen.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "shared/FileDialog.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QString Id(int id)
{
    return QString::number(id);
}

QPushButton* MakeButton(QWidget* parent, int id, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(Id(id));
    // A dialog makes its push buttons auto-default, so Enter could press one of them; both flags
    // are cleared to prevent that.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A link button: underlined text in the link colour, no frame, the pointing
// hand; it still takes the focus and the keyboard like any button.
QPushButton* MakeLinkButton(QWidget* parent, int id, const QString& text, const QString& tip)
{
    QPushButton* button = MakeButton(parent, id, text);
    button->setFlat(true);
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setUnderline(true);
    button->setFont(font);
    QPalette palette = button->palette();
    // The Disabled group keeps its own colour, so a link still looks disabled when SetBusy
    // switches its parent off.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::Link));
    button->setPalette(palette);
    // A fixed size keeps the clickable area to the text when the row grows.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QLabel* MakeLabel(QWidget* parent, int id, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(Id(id));
    // A "<" in a field's label is shown as it is instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The text of an edit read as a decimal integer, as the page reads it: an
// empty box or a lone minus sign gives 0.
int LeadingInt(const QString& text)
{
    const std::wstring w = text.toStdWString();
    // Conversion stops at the first character that does not fit: "12" gives 12, "-1" gives -1, and
    // "-" alone gives 0.
    return static_cast<int>(std::wcstol(w.c_str(), nullptr, 10));
}

// The band of a template file: label, edit with a browse button.
QFrame* TemplateBand(QWidget* parent, int bandId, int labelId, int editId, QLineEdit*& edit, QPushButton*& browse)
{
    // The edit and the button go back to the caller through the reference parameters; the band is
    // their parent and so owns them.
    auto* band = new QFrame(parent);
    band->setObjectName(Id(bandId));
    band->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(band);
    row->addWidget(MakeLabel(band, labelId, QStringLiteral("Файл шаблона:")));
    edit = new QLineEdit(band);
    edit->setObjectName(Id(editId));
    edit->setToolTip(QStringLiteral("Имя файла шаблона\nУкажите имя файла шаблона, который будет использоваться\n"
                                    "как образец для формирования схемы разбора."));
    row->addWidget(edit, 1);
    browse = MakeButton(band, editId, QStringLiteral("..."));
    // MakeButton has just named the button with the edit's own number. The suffix keeps the two
    // apart, so a search for the number finds the edit.
    browse->setObjectName(Id(editId) + QStringLiteral("-browse"));
    row->addWidget(browse);
    return band;
}

// The template's file dialog of the browse button.
bool BrowseTemplate(QWidget* parent, QLineEdit* edit)
{
    CLoadFileDialog dialog;
    dialog.SetFlags(kv::platform::OFN_HIDEREADONLY | kv::platform::OFN_OVERWRITEPROMPT);
    // The dialog starts from the name already in the edit, which stays untouched when the person
    // cancels.
    dialog.GetInitialFileName() = edit->text().toStdWString();
    dialog.SetParent(parent);
    if (dialog.DoModal() != kv::platform::IDOK)
        return false;
    // Setting the text fires textChanged, and that is how the chosen path reaches the model's
    // TemplateFile.
    edit->setText(Q(dialog.GetPathName()));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

CKVParserEditDlg::CKVParserEditDlg(QWidget* parent, std::unique_ptr<CParserMappingModel> model, const Ids& ids,
                                   std::wstring noteEntry)
    : QDialog(parent), m_model(std::move(model)), m_ids(ids), m_noteEntry(std::move(noteEntry))
{
    // The constructor builds just the frame of the window. The combo boxes and the final title
    // depend on the model and follow in Prepare.
    setWindowTitle(QStringLiteral("Настройка соответствия полей"));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    auto* layout = new QVBoxLayout(this);
    // Left empty here; it reserves the place above the group for the variants' own controls.
    m_top = new QVBoxLayout;
    layout->addLayout(m_top);

    m_group = new QGroupBox(QStringLiteral("Сопоставление полей"), this);
    m_group->setObjectName(Id(ids.group));
    m_fieldsGrid = new QGridLayout(m_group);
    layout->addWidget(m_group, 1);

    m_note = new QLabel(this);
    m_note->setObjectName(Id(ids.note));
    m_note->setFrameShape(QFrame::Box);
    m_note->setWordWrap(true);
    m_note->setMargin(5);
    // Without this the label would not paint the background role set on the next line.
    m_note->setAutoFillBackground(true);
    m_note->setBackgroundRole(QPalette::Base);
    m_note->hide();
    layout->addWidget(m_note);

    auto* strip = new QFrame(this);
    strip->setObjectName(Id(ids.strip));
    strip->setFrameShape(QFrame::Box);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, QColor(211, 211, 211));
    strip->setPalette(palette);
    auto* buttons = new QHBoxLayout(strip);
    m_saveButton = MakeButton(strip, ids.save, QStringLiteral("Сохранить"));
    m_closeButton = MakeButton(strip, ids.close, QStringLiteral("Закрыть"));
    buttons->addWidget(m_saveButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    layout->addWidget(strip);

    connect(m_saveButton, &QPushButton::clicked, this, [this] { OnSave(); });
    // Going through reject means CanClose is asked, just as when the window itself is closed.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { reject(); });
    // The model reports changed boxes through this callback, whatever caused the change. It
    // captures this window, so the destructor has to take it out again.
    m_model->OnBoxesChanged = [this] { ShowModelBoxes(); };
}

CKVParserEditDlg::~CKVParserEditDlg()
{
    // A call arriving while the window is being taken apart would reach boxes that no longer
    // exist.
    m_model->OnBoxesChanged = nullptr;
}

void CKVParserEditDlg::SetScheme(CParserSchemesItem* scheme)
{
    // Prepare copies the model into the edits and the title just once, so a scheme set after it
    // does not refill them.
    m_model->SetScheme(scheme);
}

int CKVParserEditDlg::DoModal()
{
    // Done before RunModal because an installed runner may work with the dialog without showing
    // it, and then showEvent would come too late.
    Prepare();
    return RunModal(*this) == QDialog::Accepted ? kv::platform::IDOK : kv::platform::IDCANCEL;
}

void CKVParserEditDlg::Prepare()
{
    // DoModal and showEvent both call this. A second pass would add another set of combo boxes and
    // connect the signals twice.
    if (m_prepared)
        return;
    m_prepared = true;
    setWindowTitle(Q(MakeWindowCaption(m_model->Title())));
    // The order matters: BuildTargetFields asks the model for its fields, ShowModelBoxes and
    // UpdateInfoTips fill the boxes made there, and SizeForOpening measures the finished contents.
    m_model->Open();
    BuildTargetFields();
    PrepareOwn();
    ShowModelBoxes();
    ShowStockNote();
    UpdateInfoTips();
    SizeForOpening();
}

void CKVParserEditDlg::SizeForOpening()
{
    // The desktop draws the caption in the title bar beside the window's
    // icon and its three buttons, each about as wide as the bar is high.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // The four bar heights stand for the icon and three buttons: with a bar of 30 pixels, a title
    // of 400 needs 520.
    const int caption = QFontMetrics(QApplication::font()).horizontalAdvance(windowTitle()) + 4 * titleBar;
    const QSize hint = sizeHint();
    // The larger of contents and caption wins. With a hint of 600, an extra of 900 and a caption
    // of 520 this gives 1500.
    int width = std::max(hint.width() + ExtraOpeningWidth(), caption);
    // Cut to the screen: 1500 becomes 1366 on a screen with that much room.
    if (const QScreen* screen = this->screen())
        width = std::min(width, screen->availableGeometry().width());
    // The hint is applied again after the cut, so the width asked for is never less than the
    // contents need.
    kv::platform::ResizeWithinScreen(this, std::max(width, hint.width()), hint.height());
}

void CKVParserEditDlg::BuildTargetFields()
{
    const size_t count = m_model->KindCount();
    // Rounded up so that the left half takes the odd field. Seven fields give 4: fields 0 to 3
    // fill rows 0 to 3 on the left, and 4 to 6 fill rows 0 to 2 on the right.
    const size_t perColumn = (count + 1) / 2;
    for (size_t i = 0; i < count; ++i) {
        const CParserTargetField& field = m_model->KindField(i);
        const int row = static_cast<int>(i % std::max<size_t>(perColumn, 1));
        // A field takes three grid columns (label, box, tip), so the right half starts at column
        // 3.
        const int column = i < perColumn ? 0 : 3;
        auto* label = MakeLabel(m_group, field.LabelId, Q(field.Label));
        auto* box = new QComboBox(m_group);
        box->setObjectName(Id(field.ComboId));
        // Wide enough for its longest item (a column with its first value),
        // up to a bound a long value cannot push the window past.
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumContentsLength(12);
        box->setMaximumWidth(box->fontMetrics().averageCharWidth() * 40);
        auto* tip = new QLabel(m_group);
        tip->setObjectName(QStringLiteral("tip") + Id(field.ComboId));
        tip->setTextFormat(Qt::PlainText);
        m_fieldsGrid->addWidget(label, row, column);
        m_fieldsGrid->addWidget(box, row, column + 1);
        m_fieldsGrid->addWidget(tip, row, column + 2);
        // Boxes and tips grow together, and their index is also the model's field index.
        // UpdateInfoTips, TipOf and the connection below rely on this, so neither list may be
        // reordered or filled alone.
        m_boxes.push_back(box);
        m_tips.push_back(tip);
        // activated is emitted for a choice by the person and not for setCurrentIndex, so
        // refilling a box does not come back to the model as a choice.
        connect(box, qOverload<int>(&QComboBox::activated), this, [this, i](int item) { m_model->Choose(i, item); });
    }
    // Spare width goes to the two columns of combo boxes, and the labels and tips keep their size.
    m_fieldsGrid->setColumnStretch(1, 1);
    m_fieldsGrid->setColumnStretch(4, 1);
    // The row below the last field takes the spare height, which keeps the fields together at the
    // top.
    m_fieldsGrid->setRowStretch(static_cast<int>(perColumn), 1);
}

void CKVParserEditDlg::ShowModelBoxes()
{
    // Bounded by both lists, since the model may call back before the combo boxes are built or
    // with a different number of boxes.
    for (size_t i = 0; i < m_boxes.size() && i < m_model->Boxes.size(); ++i) {
        QComboBox* box = m_boxes[i];
        const auto& state = m_model->Boxes[i];
        // Clearing and filling change the current index several times; listeners are spared those
        // passing states.
        const QSignalBlocker quiet(box);
        box->clear();
        for (const std::wstring& item : state.items)
            box->addItem(Q(item));
        // An index of -1 would leave the box showing no item.
        box->setCurrentIndex(state.selected);
        // The layout keeps the box as wide as its items (up to its bound).
        box->setMinimumWidth(std::min(box->sizeHint().width(), box->maximumWidth()));
    }
}

void CKVParserEditDlg::UpdateInfoTips()
{
    for (size_t i = 0; i < m_tips.size(); ++i) {
        const CInfoTip tip = m_model->TipFor(i);
        QLabel* icon = m_tips[i];
        // A field without a message loses its picture and both tips, so a mark from an earlier
        // check does not linger.
        if (tip.text.empty()) {
            icon->clear();
            icon->setToolTip(QString());
            m_boxes[i]->setToolTip(QString());
            continue;
        }
        // Kind 1 is drawn as an error and kind 3 as a tick; other values get the information icon.
        const QStyle::StandardPixmap kind = tip.kind == 1   ? QStyle::SP_MessageBoxCritical
                                            : tip.kind == 3 ? QStyle::SP_DialogApplyButton
                                                            : QStyle::SP_MessageBoxInformation;
        icon->setPixmap(style()->standardIcon(kind).pixmap(16, 16));
        // The pixmap does not tell which kind it shows, so the number is kept on the label where
        // it can be read back.
        icon->setProperty("tipKind", tip.kind);
        // Escaping comes first; done the other way round, the inserted line breaks would be
        // escaped too and appear as text.
        icon->setToolTip(Q(tip.text).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        m_boxes[i]->setToolTip(icon->toolTip());
    }
}

void CKVParserEditDlg::ShowStockNote()
{
    const CStockNote note = LoadStockNote(m_Resources, m_noteEntry, m_model->DataKind);
    // The note is shown for data kind 4 alone, and just when its entry has text; otherwise the
    // label stays hidden and takes no room.
    if (note.text.empty() || m_model->DataKind != 4) {
        m_note->hide();
        return;
    }
    m_note->setTextFormat(note.rich ? Qt::RichText : Qt::PlainText);
    m_note->setText(Q(note.text));
    m_note->show();
}

QComboBox* CKVParserEditDlg::SourceBox(int comboId) const
{
    // Boxes are matched by the number in their object name. Before Prepare the list is empty, so
    // the answer is null then, as for an unknown id.
    for (QComboBox* box : m_boxes)
        if (box->objectName() == Id(comboId))
            return box;
    return nullptr;
}

QLabel* CKVParserEditDlg::TipOf(int comboId) const
{
    for (size_t i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->objectName() == Id(comboId))
            return m_tips[i];
    return nullptr;
}

void CKVParserEditDlg::OnSave()
{
    // Checking, marking and saving run in this order so that nothing is written from an incomplete
    // mapping.
    const bool ok = m_model->CheckTargetFields();
    // Refreshed before the result is tested, so that a failed check leaves its marks visible in
    // the window that stays open.
    UpdateInfoTips();
    if (!ok)
        return;
    // Each variant supplies this step and passes it to the Save of its own model.
    SaveModel();
    accept();
}

void CKVParserEditDlg::ShowMessageText(const std::wstring& text)
{
    // An empty caption yields the program's name alone as the title.
    kv::platform::ShowMessage(text, MakeWindowCaption(L""), kv::platform::eMessageIcon::None, this);
}

void CKVParserEditDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape never end the dialog.
    switch (event->key()) {
    // QDialog would press a default button on Enter and reject on Escape; accepting the event here
    // ends its handling.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void CKVParserEditDlg::showEvent(QShowEvent* event)
{
    // Covers a window shown directly; after DoModal the call returns at once.
    Prepare();
    QDialog::showEvent(event);
}

void CKVParserEditDlg::closeEvent(QCloseEvent* event)
{
    // The close button of the title bar arrives here. Ignoring the event keeps the window open
    // while CanClose refuses.
    if (!CanClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CKVParserEditDlg::reject()
{
    // This is the common gate for closing without saving: the Close button calls it, and so does
    // QDialog's own close handling.
    if (CanClose())
        QDialog::reject();
}

// ---------------------------------------------------------------------------

CKVParserCSVEditDlgPage1::CKVParserCSVEditDlgPage1(QWidget* parent)
    : QWidget(parent), m_firstDataLine(new QLineEdit(this)), m_headerLine(new QLineEdit(this)),
      m_delimiter(new QLineEdit(this))
{
    setObjectName(QStringLiteral("1730"));
    setWindowTitle(QStringLiteral("Текст с разделителями"));
    m_firstDataLine->setObjectName(QStringLiteral("1326"));
    m_headerLine->setObjectName(QStringLiteral("1366"));
    m_delimiter->setObjectName(QStringLiteral("1370"));
    // Both patterns also match an empty box, which LeadingInt reads as 0. The header line alone
    // may be negative, since -1 there means that the file has no such line.
    m_firstDataLine->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), m_firstDataLine));
    m_headerLine->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d*")), m_headerLine));
    m_delimiter->setToolTip(QStringLiteral("Символ разделитель\nТак же может быть код символа (Например: 009)\r\n"
                                           "Или имя: ESC, HT, или Escape-последовательность (Например: \\t)"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(MakeLabel(this, 1374, QStringLiteral("Начало данных:\n(Номер строки начиная с 0)")), 0, 0);
    grid->addWidget(m_firstDataLine, 0, 1);
    grid->addWidget(MakeLabel(this, 1378, QStringLiteral("Описание полей:\n(Номер строки начиная с 0\n-1 - если нет)")),
                    1, 0);
    grid->addWidget(m_headerLine, 1, 1);
    grid->addWidget(MakeLabel(this, 1382, QStringLiteral("Разделитель полей:\nсимвол (Например ;)")), 0, 2);
    grid->addWidget(m_delimiter, 0, 3);
    grid->setColumnStretch(4, 1);

    // Runs for text set by the program too, so ShowValues also triggers these signals. The field
    // is stored before the signal goes out, so a listener that reads it back sees the new number.
    connect(m_firstDataLine, &QLineEdit::textChanged, this, [this](const QString& text) {
        FirstDataLine = LeadingInt(text);
        FirstDataLineChanged(FirstDataLine);
    });
    connect(m_headerLine, &QLineEdit::textChanged, this, [this](const QString& text) {
        HeaderLine = LeadingInt(text);
        HeaderLineChanged(HeaderLine);
    });
    connect(m_delimiter, &QLineEdit::textChanged, this, [this](const QString& text) {
        Delimiter = text.toStdWString();
        // The page keeps the delimiter as wide text, while listeners receive it converted to the
        // ANSI encoding.
        DelimiterChanged(WideToAnsi(Delimiter));
    });
    // The page watches its edits to catch Enter before they handle it.
    for (QLineEdit* edit : {m_firstDataLine, m_headerLine, m_delimiter})
        edit->installEventFilter(this);
}

void CKVParserCSVEditDlgPage1::ShowValues()
{
    // Each setText runs its handler, which writes the same value back to its own field. The fields
    // still to be shown are not disturbed.
    m_firstDataLine->setText(QString::number(FirstDataLine));
    m_headerLine->setText(QString::number(HeaderLine));
    m_delimiter->setText(Q(Delimiter));
}

void CKVParserCSVEditDlgPage1::NormalizeDelimiter()
{
    const std::wstring text = m_delimiter->text().toStdWString();
    // The leading colons select the free function; without them the name would mean this method,
    // which takes no argument.
    const std::wstring normal = ::NormalizeDelimiter(text);
    if (normal != text)
        m_delimiter->setText(Q(normal));
}

bool CKVParserCSVEditDlgPage1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter finishes a typed delimiter instead of acting on the dialog. In the two number
        // edits it is simply swallowed.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == m_delimiter)
                NormalizeDelimiter();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

CKVParserCSVEditDlg::CKVParserCSVEditDlg(QWidget* parent)
    : CKVParserEditDlg(parent, std::make_unique<CParserCSVMappingModel>(), {1315, 1462, 1255, 1258, 1261},
                       L"/Str/BinderCSVdlgStocks.txt")
{
    setObjectName(QStringLiteral("271"));
    QPushButton* browse = nullptr;
    // TemplateBand sets both m_template and browse, so they can be connected only after this call.
    TopLayout()->addWidget(TemplateBand(this, 1446, 1386, 1264, m_template, browse));
    auto* row = new QHBoxLayout;
    row->addWidget(MakeLabel(this, 1390, QStringLiteral("Кодировка файла:")));
    m_codePage = new QComboBox(this);
    m_codePage->setObjectName(QStringLiteral("1342"));
    // Items are added in the order of the code page list, so a position in the box can serve as
    // the model's CodePageIndex.
    for (const CCodePageItem& page : DelimitedTextCodePages())
        m_codePage->addItem(Q(page.BoxText()));
    row->addWidget(m_codePage);
    QPushButton* refresh = MakeButton(this, 1363, QStringLiteral("Обновить"));
    row->addWidget(refresh);
    row->addStretch(1);
    TopLayout()->addLayout(row);
    m_sheet = new QTabWidget(this);
    m_sheet->setObjectName(QStringLiteral("1393"));
    m_page = new CKVParserCSVEditDlgPage1(m_sheet);
    m_sheet->addTab(m_page, m_page->windowTitle());
    TopLayout()->addWidget(m_sheet);

    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    // Typing, browsing and the first filling all pass through here, so TemplateFile follows the
    // edit without a separate step at saving.
    connect(m_template, &QLineEdit::textChanged, this,
            [this](const QString& text) { CsvModel().TemplateFile = text.toStdWString(); });
    connect(m_codePage, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { CsvModel().SetCodePageIndex(index); });
}

void CKVParserCSVEditDlg::PrepareOwn()
{
    CParserCSVMappingModel& model = CsvModel();
    m_template->setText(Q(model.TemplateFile));
    m_codePage->setCurrentIndex(model.CodePageIndex);
    const std::wstring delimiter = model.PageDelimiter();
    // An empty delimiter from the model leaves the page's present value in place.
    if (!delimiter.empty())
        m_page->Delimiter = delimiter;
    m_page->FirstDataLine = model.PageFirstDataLine();
    m_page->HeaderLine = model.PageHeaderLine();
    m_page->ShowValues();
    // Connected after ShowValues on purpose: filling the page emits the same signals, and the
    // model would take its own values for edits by the person.
    m_page->FirstDataLineChanged.connect(this, &CKVParserCSVEditDlg::OnFirstDataLineChanged);
    m_page->HeaderLineChanged.connect(this, &CKVParserCSVEditDlg::OnHeaderLineChanged);
    m_page->DelimiterChanged.connect(this, &CKVParserCSVEditDlg::OnDelimiterChanged);
}

void CKVParserCSVEditDlg::OnBrowse()
{
    // The result can be ignored, because a chosen path has already reached the model through
    // textChanged.
    BrowseTemplate(this, m_template);
}

void CKVParserCSVEditDlg::OnRefresh()
{
    // An empty message means there is nothing to report. Boxes that change during the refresh are
    // redrawn through OnBoxesChanged.
    const std::wstring message = CsvModel().Refresh();
    if (!message.empty())
        ShowMessageText(message);
}

void CKVParserCSVEditDlg::OnFirstDataLineChanged(int line)
{
    // Called at each keystroke: typing 12 into an empty box reports 1 and then 12, and clearing it
    // reports 0.
    CsvModel().OnFirstDataLineChanged(line);
}

void CKVParserCSVEditDlg::OnHeaderLineChanged(int line)
{
    CsvModel().OnHeaderLineChanged(line);
}

void CKVParserCSVEditDlg::OnDelimiterChanged(std::string delimiter)
{
    CsvModel().OnDelimiterChanged(delimiter);
}

void CKVParserCSVEditDlg::SaveModel()
{
    // Reached from OnSave after the check has passed, and the window is accepted right after it.
    CsvModel().Save();
}

// ---------------------------------------------------------------------------

CKVParserDBFEditDlg::CKVParserDBFEditDlg(QWidget* parent)
    : CKVParserEditDlg(parent, std::make_unique<CParserDBFMappingModel>(), {1323, 1463, 1256, 1259, 1262},
                       L"/Str/BinderDBFdlgStocks.txt")
{
    setObjectName(QStringLiteral("1733"));
    QPushButton* browse = nullptr;
    // Sets m_template and browse by reference, as in the delimited text dialog; this variant has
    // no page for lines and delimiters.
    TopLayout()->addWidget(TemplateBand(this, 1447, 1387, 1265, m_template, browse));
    auto* row = new QHBoxLayout;
    row->addWidget(MakeLabel(this, 1391, QStringLiteral("Кодировка файла:")));
    m_codePage = new QComboBox(this);
    m_codePage->setObjectName(QStringLiteral("1343"));
    // The box follows the order of this list, and its index goes to SetCodePageIndex unchanged.
    for (const CCodePageItem& page : DBaseCodePages())
        m_codePage->addItem(Q(page.BoxText()));
    row->addWidget(m_codePage);
    QPushButton* refresh = MakeButton(this, 1364, QStringLiteral("Обновить"));
    row->addWidget(refresh);
    row->addStretch(1);
    TopLayout()->addLayout(row);

    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(m_template, &QLineEdit::textChanged, this,
            [this](const QString& text) { DbfModel().TemplateFile = text.toStdWString(); });
    connect(m_codePage, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { DbfModel().SetCodePageIndex(index); });
}

void CKVParserDBFEditDlg::PrepareOwn()
{
    m_template->setText(Q(DbfModel().TemplateFile));
    // setCurrentIndex does not emit activated, so showing the stored page does not count as
    // choosing it again.
    m_codePage->setCurrentIndex(DbfModel().CodePageIndex);
}

void CKVParserDBFEditDlg::OnBrowse()
{
    BrowseTemplate(this, m_template);
}

void CKVParserDBFEditDlg::OnRefresh()
{
    // The text returned is shown as it is; an empty one leaves the window silent.
    const std::wstring message = DbfModel().Refresh();
    if (!message.empty())
        ShowMessageText(message);
}

void CKVParserDBFEditDlg::SaveModel()
{
    DbfModel().Save();
}

// ---------------------------------------------------------------------------

CKVParserODBCEditDlg::CKVParserODBCEditDlg(QWidget* parent)
    : CKVParserEditDlg(parent, std::make_unique<CParserODBCMappingModel>(), {1324, 1464, 1257, 1260, 1263},
                       L"/Str/BinderODBCdlgStocks.txt")
{
    setObjectName(QStringLiteral("1734"));
    // The source controls share one parent so that SetBusy can switch them all off with a single
    // call.
    m_content = new QWidget(this);
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    TopLayout()->addWidget(m_content);

    auto* frame = new QFrame(m_content);
    frame->setObjectName(QStringLiteral("1448"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* connectionRow = new QHBoxLayout(frame);
    QPushButton* link = MakeLinkButton(frame, 1389, QStringLiteral("Строка подключения"),
                                       QStringLiteral("Открыть сайт microsoft"));
    m_connection = new QLineEdit(frame);
    m_connection->setObjectName(QStringLiteral("1269"));
    m_connection->setToolTip(
        QStringLiteral("Строка поключения к источнику данных\nВключая имя пользователя и пароль, если требуются."));
    connectionRow->addWidget(link);
    connectionRow->addWidget(m_connection, 1);
    content->addWidget(frame);

    auto* scriptRow = new QHBoxLayout;
    scriptRow->addWidget(MakeLabel(m_content, 1392, QStringLiteral("Скрипт для получения данных:")));
    QPushButton* edit = MakeButton(m_content, 1713, QStringLiteral("Редактировать"));
    QPushButton* fromFile = MakeButton(m_content, 1714, QStringLiteral("Из файла"));
    QPushButton* refresh = MakeButton(m_content, 1365, QStringLiteral("Обновить"));
    scriptRow->addWidget(edit);
    scriptRow->addWidget(fromFile);
    scriptRow->addWidget(refresh);
    scriptRow->addStretch(1);
    content->addLayout(scriptRow);

    auto* dateRow = new QHBoxLayout;
    QPushButton* help =
        MakeLinkButton(m_content, 1394, QStringLiteral("Формат даты"), QStringLiteral("Справка по формату строки"));
    m_dateFormat = new QLineEdit(m_content);
    m_dateFormat->setObjectName(QStringLiteral("1344"));
    m_dateFrom = new CKVBCGPDateTimeCtrlEx(m_content);
    m_dateFrom->setObjectName(QStringLiteral("1718"));
    m_dateFrom->SetPrompt(QStringLiteral("Дата с"));
    m_dateTo = new CKVBCGPDateTimeCtrlEx(m_content);
    m_dateTo->setObjectName(QStringLiteral("1719"));
    m_dateTo->SetPrompt(QStringLiteral("Дата по"));
    // Both ends of the period start as today, so a preview without further input covers the
    // current day.
    m_dateFrom->SetDate(QDate::currentDate());
    m_dateTo->SetDate(QDate::currentDate());
    dateRow->addWidget(help);
    dateRow->addWidget(m_dateFormat, 1);
    dateRow->addWidget(MakeLabel(m_content, 1686, QStringLiteral("Период с")));
    dateRow->addWidget(m_dateFrom);
    dateRow->addWidget(MakeLabel(m_content, 1717, QStringLiteral("по")));
    dateRow->addWidget(m_dateTo);
    content->addLayout(dateRow);

    // Placed outside m_content, so the bar stays enabled while the other controls are switched
    // off.
    m_busyBar = new QProgressBar(this);
    m_busyBar->setObjectName(QStringLiteral("busy"));
    // An empty range makes the bar show endless movement, as the length of a query is not known.
    m_busyBar->setRange(0, 0);
    m_busyBar->setTextVisible(false);
    m_busyBar->hide();
    TopLayout()->addWidget(m_busyBar);

    connect(link, &QPushButton::clicked, this,
            [] { kv::platform::GetDesktopOpener().Open(kConnectionStringHelp); });
    connect(help, &QPushButton::clicked, this, [this] { OnDateFormatHelp(); });
    connect(edit, &QPushButton::clicked, this, [this] { OnEditScript(); });
    connect(fromFile, &QPushButton::clicked, this, [this] { OnScriptFromFile(); });
    connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
}

CKVParserODBCEditDlg::~CKVParserODBCEditDlg()
{
    // The preview reads the model.
    m_workers.Stop();
    // Its end, which would have ended the busy cursor, is dropped.
    if (m_busy)
        QApplication::restoreOverrideCursor();
}

void CKVParserODBCEditDlg::PrepareOwn()
{
    CParserODBCMappingModel& model = OdbcModel();
    // The texts are set before the connections below exist, so showing the stored values, with the
    // password masked, is not passed to the model as an edit.
    m_connection->setText(Q(model.ConnectionText()));
    m_dateFormat->setText(Q(model.DateFormatText()));
    // While a preview runs the worker owns the binder: the edits are
    // disabled then, and nothing here touches it.
    connect(m_connection, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_busy)
            OdbcModel().SetConnectionText(text.toStdWString());
    });
    connect(m_dateFormat, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_busy)
            OdbcModel().SetDateFormatText(text.toStdWString());
    });
    // A password typed into the string is masked as soon as the edit is left.
    connect(m_connection, &QLineEdit::editingFinished, this, [this] {
        if (m_busy)
            return;
        const QString masked = QString::fromStdWString(OdbcModel().ConnectionText());
        // Replacing the text runs the textChanged handler above, so SetConnectionText receives the
        // masked string as well.
        if (masked != m_connection->text())
            m_connection->setText(masked);
    });
}

int CKVParserODBCEditDlg::ExtraOpeningWidth() const
{
    // The connection string shows whole: its box is the row's stretching part.
    QStyleOptionFrame frame;
    // The style needs the edit's real state and frame to work out its size, so the option is
    // filled from the widget itself.
    frame.initFrom(m_connection);
    frame.rect = m_connection->rect();
    frame.lineWidth = m_connection->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, m_connection);
    const QMargins margins = m_connection->textMargins();
    // Four pixels of inner margin and one for the cursor: a text 400 wide without text margins
    // needs 405 before the frame is added.
    const int text = m_connection->fontMetrics().horizontalAdvance(m_connection->text()) + margins.left() +
                     margins.right() + 2 * 2 + 1;  // the edit's own margins and the cursor
    const int needed = m_connection->style()
                           ->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(text, m_connection->height()),
                                              m_connection)
                           .width();
    // Returns just what the normal hint lacks: 409 needed against a hint of 150 gives 259, and a
    // short string gives 0. PrepareOwn must have set the text before this is measured.
    return std::max(0, needed - m_connection->sizeHint().width());
}

void CKVParserODBCEditDlg::OnRefresh()
{
    if (m_busy)
        return;
    // Asked before anything changes state, so a refusal leaves the window ready for another try.
    const std::wstring refusal = OdbcModel().PreviewRefusal();
    if (!refusal.empty()) {
        ShowMessageText(refusal);
        return;
    }
    const QDate epoch(1970, 1, 1);
    const QDate from = m_dateFrom->GetDate();
    const QDate to = m_dateTo->GetDate();
    // The date becomes a count of days since 1970 and then the seconds at that day's start.
    // January 2, 1970 is day 1; an invalid date is passed as 0.
    const int64_t dateFrom = from.isValid() ? DayStartSeconds(epoch.daysTo(from)) : 0;
    const int64_t dateTo = to.isValid() ? DayStartSeconds(epoch.daysTo(to)) : 0;
    // Both steps come before the worker starts: once it runs, the edits must already be disabled
    // and m_busy set so that their handlers leave the model alone.
    OdbcModel().BeginPreview();
    SetBusy(true);
    // The worker fills this and PreviewDone reads it; shared ownership keeps it alive until the
    // last of them lets go.
    auto preview = std::make_shared<CParserODBCMappingModel::CPreview>();
    preview->error = L"Не удалось выполнить запрос.";  // kept when the reading throws
    // The window's end stops the query rather than wait for it.
    m_workers.Run([this, dateFrom, dateTo, preview] { *preview = OdbcModel().ReadPreview(dateFrom, dateTo); },
                  [this, preview] { PreviewDone(preview); }, [this] { OdbcModel().CancelPreview(); });
}

bool CKVParserODBCEditDlg::CanClose()
{
    if (!m_busy)
        return true;
    // Closing during a preview is postponed. The flag is remembered, the query is asked to stop,
    // and PreviewDone calls reject again once the worker has ended.
    m_closeWhenDone = true;
    OdbcModel().StopPreview();
    return false;
}

void CKVParserODBCEditDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape stops the query and keeps the window open, as it does not set m_closeWhenDone. When
    // idle, the base class swallows the key.
    if (m_busy && event->key() == Qt::Key_Escape) {
        event->accept();
        OdbcModel().StopPreview();
        return;
    }
    CKVParserEditDlg::keyPressEvent(event);
}

void CKVParserODBCEditDlg::PreviewDone(std::shared_ptr<CParserODBCMappingModel::CPreview> preview)
{
    // Must come first: reject asks CanClose, which would refuse again while m_busy is still set.
    SetBusy(false);
    if (m_closeWhenDone) {
        m_closeWhenDone = false;
        reject();
        return;
    }
    // A preview the person stopped needs no message, and the boxes keep their earlier contents.
    if (preview->stopped)
        return;
    if (!preview->ok) {
        ShowMessageText(preview->error);
        return;
    }
    // The model takes the columns here, after the worker has finished, and not while the worker is
    // still using it.
    OdbcModel().ApplyPreview(*preview);
}

void CKVParserODBCEditDlg::SetBusy(bool busy)
{
    m_busy = busy;
    m_busyBar->setVisible(busy);
    m_content->setEnabled(!busy);
    // Saving is blocked during a preview, but the Close button stays enabled because CanClose uses
    // it to stop the query.
    m_saveButton->setEnabled(!busy);
    // The field boxes lie in the group outside m_content, so they have to be switched separately.
    for (QComboBox* box : findChildren<QComboBox*>())
        box->setEnabled(!busy);
    // Override cursors form a stack, so each call with true needs exactly one with false. The
    // destructor restores the cursor if the window goes while busy.
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CKVParserODBCEditDlg::OnEditScript()
{
    CKVMemoEditDlg editor(this);
    // The script has no practical length limit, so the counter of remaining characters is switched
    // off as well.
    editor.m_Model.limit = INT_MAX;
    editor.m_Model.counterOn = false;
    editor.m_Model.text = OdbcModel().ScriptText();
    editor.EnableXmlHighlighting();
    // Cancelling leaves the model's script as it was; the editor worked on its own copy.
    if (RunModal(editor) == QDialog::Accepted)
        OdbcModel().SetScriptText(editor.GetText());
}

void CKVParserODBCEditDlg::OnScriptFromFile()
{
    CLoadFileDialog dialog;
    dialog.AddFilter(L"Sql запрос", L"*.sql");
    dialog.AddFilter(L"Текстовый файл", L"*.txt");
    dialog.AddFilter(L"Все файлы", L"*.*");
    dialog.SetDefExt(L".sql");
    dialog.GetInitialFileName() = L"*.sql";
    dialog.SetFlags(kv::platform::OFN_PATHMUSTEXIST | kv::platform::OFN_FILEMUSTEXIST);
    dialog.SetParent(this);
    // The file is read just after OK, so cancelling keeps the present script.
    if (dialog.DoModal() == kv::platform::IDOK)
        OdbcModel().LoadScriptFile(dialog.GetPathName());
}

void CKVParserODBCEditDlg::OnDateFormatHelp()
{
    CKVHtmlViewDlg help(this);
    help.m_Caption = L"Справка по формату шаблона даты";
    // The page comes from the program's own resources and must be loaded before the viewer runs.
    help.LoadFromResource(L"/htmlhelp/odbc_dateformat_help.html", m_Resources);
    RunModal(help);
}

void CKVParserODBCEditDlg::SaveModel()
{
    // OnSave gets here just while no preview runs, since SetBusy disables the Save button for that
    // time.
    OdbcModel().Save();
}
