/*
 * Lets the user edit a list of loaders and the settings of the selected one in a model held in
 * memory, which OnSave writes out. The list box knows only texts and numeric data; it sends
 * signals for adding, renaming, removing and selecting, and the dialog turns these into calls on
 * the model. A selection travels from the list through SelectionChanged to ShowScheme, which fills
 * the controls, and edits in the controls go back to the model under the selected ID. The value -1
 * stands for no loader throughout. The m_showing flag is raised while the controls are filled, so
 * that filling them is not taken for an edit.
 */
#include "Dialogs/BinderEditDlg.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "Dialogs/ListSelection.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/ModalRunner.h"
#include "Dialogs/UiGuard.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// Buttons in a QDialog are auto-default unless told otherwise, and Enter in the name field would
// then press one of them. Both settings are turned off to prevent that.
QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* MakeLabel(QWidget* parent, int id, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------

CBindersEditListBox::CBindersEditListBox(QWidget* parent) : QWidget(parent), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("1311"));
    m_list->setObjectName(QStringLiteral("list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Список загрузчиков"), this), 1);
    // One row of this table gives both a button and a keyboard action, and both run the same
    // function.
    struct Command {
        const char* name;
        QString text;
        QString tip;
        QKeySequence key;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"new", QStringLiteral("+"), QStringLiteral("Создать (Insert)"), QKeySequence(Qt::Key_Insert), [this] { OnNew(); }},
        {"delete", QStringLiteral("−"), QStringLiteral("Удалить (Delete)"), QKeySequence(Qt::Key_Delete),
         [this] { OnDelete(); }},
        {"up", QStringLiteral("↑"), QStringLiteral("Вверх (Alt+Up)"), QKeySequence(Qt::ALT | Qt::Key_Up),
         [this] { OnMove(-1); }},
        {"down", QStringLiteral("↓"), QStringLiteral("Вниз (Alt+Down)"), QKeySequence(Qt::ALT | Qt::Key_Down),
         [this] { OnMove(1); }},
    };
    for (const Command& c : commands) {
        QPushButton* button = MakeButton(this, QString::fromLatin1(c.name), c.text);
        button->setToolTip(c.tip);
        // Taken from the font height, so the buttons grow with the user's font.
        button->setFixedWidth(button->fontMetrics().height() * 2);
        header->addWidget(button);
        // The command is copied into the lambda because the table is local to the constructor and
        // is gone by the time a button is pressed.
        auto run = [this, command = c.run] { RunGuarded(window(), command); };
        connect(button, &QPushButton::clicked, this, [run] { run(); });
        auto* action = new QAction(this);
        action->setShortcut(c.key);
        // The keys work only while the focus is in this widget or its children. Delete pressed in
        // the dialog's name field therefore erases a character, not the loader.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [run] { run(); });
    }
    layout->addLayout(header);
    layout->addWidget(m_list, 1);

    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int) { RunGuarded(window(), [this] { NotifySelection(false); }); });
    // A deselected loader is no longer the one shown and edited; selected
    // again, it is.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { RunGuarded(window(), [this] { NotifySelection(true); }); });
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem*) { RunGuarded(window(), [this] { OnEdit(); }); });
}

// Adds the row without sending ItemAdded; that signal is left to OnNew, because its handler
// creates a new scheme. Rows for schemes that exist already, from FillList or OnImport, must not
// trigger it.
int CBindersEditListBox::AddItem(const std::wstring& text, int64_t data)
{
    auto* item = new QListWidgetItem(Q(text));
    // Stored as qlonglong and read back with toLongLong, so the full 64-bit value survives.
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    m_list->addItem(item);
    return m_list->count() - 1;
}

void CBindersEditListBox::SetItemText(int64_t data, const std::wstring& text)
{
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toLongLong() == data)
            m_list->item(i)->setText(Q(text));
}

// Selects the first row with this data. When no row has it, the selection stays as it was.
void CBindersEditListBox::SelectByData(int64_t data)
{
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->data(Qt::UserRole).toLongLong() == data) {
            m_list->setCurrentRow(i);
            return;
        }
    }
}

int CBindersEditListBox::SelectedRow() const
{
    return SelectedListRow(m_list);
}

// m_notified holds the value told last. With changedOnly a repeat is dropped: if 7 was told and 7
// is still selected, nothing is sent. Without it the value is sent again, which makes the handler
// refill its controls.
void CBindersEditListBox::NotifySelection(bool changedOnly)
{
    const int64_t data = SelectedData();
    if (changedOnly && data == m_notified)
        return;
    m_notified = data;
    SelectionChanged(data);
}

// The answer is -1 for no selection and also for a new row whose handler has not yet given it an
// ID, so -1 must not be used as a real ID.
int64_t CBindersEditListBox::SelectedData() const
{
    const int row = SelectedRow();
    return row < 0 ? -1 : m_list->item(row)->data(Qt::UserRole).toLongLong();
}

int CBindersEditListBox::Count() const
{
    return m_list->count();
}

std::wstring CBindersEditListBox::ItemText(int index) const
{
    const QListWidgetItem* item = m_list->item(index);
    // QListWidget returns null for an index outside the list, which gives an empty text here.
    return item ? item->text().toStdWString() : std::wstring();
}

// The name is both input and output, and it changes only when true is returned. exceptData names
// the loader being renamed, or is -1 for a new one, and is handed on to the check.
bool CBindersEditListBox::EditName(std::wstring& name, int64_t exceptData)
{
    CKVMemoEditDlg editor(this);
    editor.m_Model.caption = L"Редактирование имени загрузчика";
    editor.setWindowTitle(QStringLiteral("Редактирование имени загрузчика"));
    editor.m_Model.text = name;
    const bool confirmed = RunModal(editor) == QDialog::Accepted;
    // Sent after the editor closes whether it was confirmed or cancelled, and before any refusal
    // is shown.
    NameEditorClosed();
    if (!confirmed)
        return false;
    const std::wstring text = editor.GetText();
    // Without a check installed any name is accepted. A refused name ends the command: the editor
    // has closed already, and the user has to start it again.
    if (m_NameProblem) {
        const std::wstring problem = m_NameProblem(text, exceptData);
        if (!problem.empty()) {
            kv::platform::ShowMessage(problem, LoadResString(225), kv::platform::eMessageIcon::Warning, this);
            return false;
        }
    }
    name = text;
    return true;
}

// The order of the steps matters. The row is added with -1 and made current, so the selection is
// told as -1 at first. ItemAdded then lets the handler store the real ID, say 12, in the row, and
// NotifySelection finds 12 different from -1 and tells it. Without that last call the settings
// would stay on no loader.
void CBindersEditListBox::OnNew()
{
    std::wstring name;
    if (!EditName(name, -1))
        return;
    const int index = AddItem(name, -1);
    m_list->setCurrentRow(index);
    ItemAdded(index);
    // The handler has given the item its data: the new loader is the one
    // selected now.
    NotifySelection(true);
    ListChanged();
}

void CBindersEditListBox::OnEdit()
{
    // A row can be current without being selected, so the current item is used only when
    // SelectedRow confirms it.
    QListWidgetItem* item = SelectedRow() < 0 ? nullptr : m_list->currentItem();
    if (!item)
        return;
    const int64_t data = item->data(Qt::UserRole).toLongLong();
    std::wstring name = item->text().toStdWString();
    if (!EditName(name, data))
        return;
    // The row is changed first, so a handler of ItemTextChanged that reads the list finds the new
    // name there.
    item->setText(Q(name));
    ItemTextChanged(data, name);
    ListChanged();
}

void CBindersEditListBox::OnDelete()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // Sent while the row still exists, so the model drops the loader before the list moves its
    // selection to another row.
    ItemRemoving(m_list->item(row)->data(Qt::UserRole).toLongLong());
    // takeItem hands the item over to the caller, who has to delete it.
    delete m_list->takeItem(row);
    ListChanged();
    // Told without the change test, so the settings are filled again for whichever row is selected
    // now, or for none when the list is empty.
    NotifySelection(false);
}

void CBindersEditListBox::OnMove(int by)
{
    const int row = SelectedRow();
    const int to = row + by;
    // Moving up from row 0 gives -1, and moving down from row 2 of three gives 3; both are
    // refused. The test of row itself is needed as well: with nothing selected, moving down gives
    // -1 + 1 = 0, which would pass as a target.
    if (row < 0 || to < 0 || to >= m_list->count())
        return;
    // Taking the row out would make the list report a neighbour as selected for a moment. The same
    // loader is selected before and after the move, so the signals are held back and m_notified
    // stays right.
    const QSignalBlocker quiet(m_list);
    QListWidgetItem* item = m_list->takeItem(row);
    m_list->insertItem(to, item);
    m_list->setCurrentRow(to);
    ListChanged();
}

// ---------------------------------------------------------------------------

CKVBinderEditDlg::CKVBinderEditDlg(QWidget* parent) : QDialog(parent), m_model(std::make_unique<CBinderEditModel>())
{
    Build();
}

CKVBinderEditDlg::CKVBinderEditDlg(QWidget* parent, SQLite::Database& db)
    : QDialog(parent), m_model(std::make_unique<CBinderEditModel>(db))
{
    Build();
}

// The list box is a child widget and is destroyed by the base class, after the members of this
// dialog. Its signals are cut here so that none of them reaches a handler when the model is
// already gone.
CKVBinderEditDlg::~CKVBinderEditDlg()
{
    m_listBox->NameEditorClosed.disconnect_all();
    m_listBox->ItemAdded.disconnect_all();
    m_listBox->SelectionChanged.disconnect_all();
    m_listBox->ItemTextChanged.disconnect_all();
    m_listBox->ItemRemoving.disconnect_all();
}

void CKVBinderEditDlg::Build()
{
    setObjectName(QStringLiteral("273"));
    setWindowTitle(Q(MakeWindowCaption(L"Настройки загрузчиков")));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    // Narrow side margins: the window fits a screen of 800 pixels.
    const QMargins margins = layout->contentsMargins();
    layout->setContentsMargins(6, margins.top(), 6, margins.bottom());

    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("1318"));
    QMenu* menu = menuBar->addMenu(QStringLiteral("Действие"));
    auto* exportAction = menu->addAction(QStringLiteral("Экспорт..."));
    // The command number serves as the object name, and Action finds the action by it.
    exportAction->setObjectName(QString::number(kCmdExport));
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    auto* importAction = menu->addAction(QStringLiteral("Импорт..."));
    importAction->setObjectName(QString::number(kCmdImport));
    importAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    auto* closeAction = menu->addAction(QStringLiteral("Закрыть"));
    closeAction->setObjectName(QString::number(kCmdClose));
    closeAction->setShortcut(QKeySequence(Qt::Key_Escape));
    // The actions are added to the dialog as well as to the menu, and their shortcuts are active
    // anywhere in this window.
    for (QAction* action : {exportAction, importAction, closeAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    layout->setMenuBar(menuBar);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("1319"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The tool bar has actions of its own, without shortcuts. The "tool" prefix keeps their names
    // apart from the menu's, so a search for 32904 gives the menu action.
    toolBar->addAction(QStringLiteral("Экспорт"), this, [this] { RunGuarded(this, [this] { OnExport(); }); })
        ->setObjectName(QStringLiteral("tool32904"));
    toolBar->addAction(QStringLiteral("Импорт"), this, [this] { RunGuarded(this, [this] { OnImport(); }); })
        ->setObjectName(QStringLiteral("tool32905"));
    layout->addWidget(toolBar);

    connect(exportAction, &QAction::triggered, this, [this] { RunGuarded(this, [this] { OnExport(); }); });
    connect(importAction, &QAction::triggered, this, [this] { RunGuarded(this, [this] { OnImport(); }); });
    connect(closeAction, &QAction::triggered, this, [this] { reject(); });

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("SpliterV"));
    splitter->setChildrenCollapsible(false);
    auto* left = new QWidget(splitter);
    left->setObjectName(QStringLiteral("1310"));
    // The panes take no side margins of their own (the window's margins and
    // the splitter's handle set them apart): with both boxes' longest items
    // whole the window fits a screen of 800 pixels.
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_listBox = new CBindersEditListBox(left);
    leftLayout->addWidget(m_listBox);
    // The list's caption and its four buttons are never cut.
    left->setMinimumWidth(std::max(200, left->minimumSizeHint().width()));

    auto* right = new QWidget(splitter);
    right->setObjectName(QStringLiteral("1312"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Настройки"), right);
    group->setObjectName(QStringLiteral("1320"));
    auto* grid = new QGridLayout(group);
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("1313"));
    m_name->setToolTip(QStringLiteral("<b>Имя настроенного загрузчика</b><br>Укажите имя загрузчика. Данное поле не "
                                      "может быть пустым и имя должно быть уникальным."));
    m_loader = new QComboBox(group);
    m_loader->setObjectName(QStringLiteral("1314"));
    // The position in the box is the loader number that SetLoader receives and ShowScheme sets, so
    // the items must keep the model's order. They are read here before Load runs and so have to be
    // present once the model is constructed.
    for (const std::wstring& item : m_model->LoaderItems)
        m_loader->addItem(Q(item));
    m_type = new QComboBox(group);
    m_type->setObjectName(QStringLiteral("1523"));
    // As with the loader, the position in the box is the value passed to SetType, so the order of
    // the names matters.
    for (const wchar_t* kind : kBinderKindNames)
        m_type->addItem(QString::fromWCharArray(kind));
    // Both boxes show their longest item whole: the splitter keeps the
    // settings pane at least that wide.
    m_loader->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_type->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_fields = MakeButton(group, QStringLiteral("1193"), QStringLiteral("Настройка полей"));
    grid->addWidget(MakeLabel(group, 1321, QStringLiteral("Имя:")), 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(MakeLabel(group, 1322, QStringLiteral("Загрузчик:")), 1, 0);
    grid->addWidget(m_loader, 1, 1);
    grid->addWidget(MakeLabel(group, 1325, QStringLiteral("Тип:")), 2, 0);
    grid->addWidget(m_type, 2, 1);
    grid->addWidget(m_fields, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    rightLayout->addWidget(group);
    // The settings pane is never narrower than its boxes' longest items.
    right->setMinimumWidth(std::max(250, right->minimumSizeHint().width()));
    splitter->addWidget(left);
    splitter->addWidget(right);
    // Only the settings pane has a stretch factor, so extra width goes there when the window
    // grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, std::max(440, right->minimumWidth())});
    layout->addWidget(splitter, 1);

    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("1548"));
    // Without this the child would not paint its own background, and the colour set below would
    // not show.
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, QColor(211, 211, 211));
    band->setPalette(palette);
    auto* buttons = new QHBoxLayout(band);
    QPushButton* save = MakeButton(band, QStringLiteral("1316"), QStringLiteral("Сохранить"));
    QPushButton* close = MakeButton(band, QStringLiteral("1317"), QStringLiteral("Закрыть"));
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addWidget(band);

    connect(save, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { OnSave(); }); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_fields, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { OnFieldMapping(); }); });
    // textEdited comes only from typing, not from setText. Each keystroke goes to the model and to
    // the row in the list, so the two agree. The name is not checked here, as it may be incomplete
    // while being typed; CheckNames does that on saving.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int64_t id = m_listBox->SelectedData();
        if (id < 0 || m_showing || !m_model->Store.FindById(static_cast<int>(id)))
            return;
        m_model->SetName(id, text.toStdWString());
        m_listBox->SetItemText(id, text.toStdWString());
    });
    // activated is sent only for a choice made by the user, not for setCurrentIndex, so showing
    // another loader does not write back to the model.
    connect(m_loader, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!m_showing)
            m_model->SetLoader(m_listBox->SelectedData(), index);
    });
    connect(m_type, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!m_showing)
            m_model->SetType(m_listBox->SelectedData(), index);
    });

    // The check and the signal handlers are in place before the list is filled, and the handlers
    // use controls made above, so this part has to stay at the end of Build.
    m_listBox->m_NameProblem = [this](const std::wstring& name, int64_t id) { return m_model->NameProblem(name, id); };
    m_listBox->ItemAdded.connect(this, &CKVBinderEditDlg::OnItemAdded);
    m_listBox->SelectionChanged.connect(this, &CKVBinderEditDlg::ShowScheme);
    m_listBox->ItemTextChanged.connect(this, &CKVBinderEditDlg::OnItemTextChanged);
    m_listBox->ItemRemoving.connect(this, &CKVBinderEditDlg::OnItemRemoving);

    m_model->Load();
    FillList();
    kv::platform::ResizeWithinScreen(this, 760, 380);
}

// Gives null for a number that no action carries as its name.
QAction* CKVBinderEditDlg::Action(int id) const
{
    return findChild<QAction*>(QString::number(id));
}

// Adds to what is in the list without clearing it, so it is meant to run once. It ends with no
// loader shown, which sets the controls to their state for an empty selection.
void CKVBinderEditDlg::FillList()
{
    for (const CParserSchemesItem* item : m_model->Store.Items)
        m_listBox->AddItem(item->Name, item->ID);
    ShowScheme(-1);
}

void CKVBinderEditDlg::showEvent(QShowEvent* event)
{
    // The preselection waits for the first show because m_PreselectedId is set after construction.
    // The flag keeps a later show from taking the user back to that loader. An ID that is not in
    // the list selects nothing.
    if (!m_filled) {
        m_filled = true;
        if (m_PreselectedId >= 0)
            m_listBox->SelectByData(m_PreselectedId);
    }
    QDialog::showEvent(event);
}

// The model decides what the controls show and whether they are enabled, also for -1. m_showing
// must be lowered again at the end, or the edit handlers would ignore the user from then on.
void CKVBinderEditDlg::ShowScheme(int64_t id)
{
    const CBinderEditModel::CShown shown = m_model->Show(id);
    m_showing = true;
    m_name->setText(Q(shown.name));
    m_loader->setCurrentIndex(shown.loader);
    m_type->setCurrentIndex(shown.type);
    for (QWidget* control : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_loader),
                             static_cast<QWidget*>(m_type), static_cast<QWidget*>(m_fields)})
        control->setEnabled(shown.enabled);
    m_showing = false;
}

// Creates the scheme under the name in the new row and writes its ID into that row. From then on
// the row and the scheme are matched by ID and not by position.
void CKVBinderEditDlg::OnItemAdded(int index)
{
    CParserSchemesItem* scheme = m_model->AddNew(m_listBox->ItemText(index));
    if (QListWidgetItem* item = m_listBox->List()->item(index))
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(scheme->ID));
}

void CKVBinderEditDlg::OnItemTextChanged(int64_t id, std::wstring text)
{
    // The name field is refreshed only when the model accepted the new name and that loader is the
    // one shown; otherwise the field would show the name of another loader.
    if (m_model->Rename(id, text) && m_listBox->SelectedData() == id) {
        m_showing = true;
        m_name->setText(Q(text));
        m_showing = false;
    }
}

void CKVBinderEditDlg::OnItemRemoving(int64_t id)
{
    m_model->Remove(id);
}

void CKVBinderEditDlg::OnFieldMapping()
{
    m_model->MapFields(m_listBox->SelectedData(), this);
}

void CKVBinderEditDlg::OnSave()
{
    // An ID of 0 or more names a loader whose name is refused. It is selected, so that the user
    // sees which one the message is about, and nothing is written. With -1 the saving goes on.
    const CBinderEditModel::CNameCheck check = m_model->CheckNames();
    if (check.id >= 0) {
        m_listBox->SelectByData(check.id);
        kv::platform::ShowMessage(check.message, LoadResString(225), kv::platform::eMessageIcon::Warning, this);
        return;
    }
    // A refused write (a locked or read-only database, a full disk) is shown;
    // the editor stays open with every edit.
    if (RunGuarded(this, [this] { m_model->Save(); }, L"Не удалось сохранить загрузчики"))
        accept();
}

void CKVBinderEditDlg::OnExport()
{
    const int64_t id = m_listBox->SelectedData();
    if (id < 0)
        return;
    m_model->Export(id, this);
}

void CKVBinderEditDlg::OnImport()
{
    // A negative ID means that no scheme was imported, and the list stays as it is.
    const int64_t id = m_model->Import(this);
    if (id < 0)
        return;
    const CParserSchemesItem* scheme = m_model->Store.FindById(static_cast<int>(id));
    // The imported scheme is in the model already, so its row is added directly with its ID. Going
    // through ItemAdded would create a second scheme. Selecting the row then shows its settings
    // through SelectionChanged.
    m_listBox->AddItem(scheme ? scheme->Name : std::wstring(), id);
    m_listBox->SelectByData(id);
}
