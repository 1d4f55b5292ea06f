/*
 * Wires a text editor, its commands and a counter line to the model the caller fills. Showing the
 * window copies the model's text and limit into the editor; from then on each change comes back
 * through SigTextChanged into the model, which also produces the counter's text. Commands are
 * QActions shared by the menu bar, the context menu and the keyboard, found again by their ids,
 * and their enabled states are worked out when a menu opens. The caller reads the result from the
 * model after the dialog is accepted.
 */
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/ViewerFrame.h"
#include "platform/qt/WindowSize.h"
#include "shared/WindowHelpers.h"

#include <QAction>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "Dialogs/MemoEditCtrl.h"
#include "Dialogs/SqlHighlighter.h"

CKVMemoEditDlg::CKVMemoEditDlg(QWidget* parent)
    : QDialog(parent),
      m_edit(new CCustomMemoDlgEditCtrl(this)),
      m_menuBar(new QMenuBar(this)),
      m_contextMenu(new QMenu(this)),
      m_statusBar(new QStatusBar(this)),
      m_counter(new QLabel(this))
{
    m_edit->setObjectName(QStringLiteral("1715"));
    m_menuBar->setObjectName(QStringLiteral("1209"));
    m_statusBar->setObjectName(QStringLiteral("1217"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->addWidget(m_counter, 1);
    m_counter->setTextFormat(Qt::PlainText);

    // A fixed-pitch font of the desktop, medium weight.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setWeight(QFont::Medium);
    m_edit->setFont(font);
    // This policy replaces the editor's built-in menu with a signal, which opens m_contextMenu
    // further down.
    m_edit->setContextMenuPolicy(Qt::CustomContextMenu);

    // The text after the tab is just what the menu displays; the working keys are those in the
    // list. Return and the keypad's Enter are different keys, so both are given.
    QAction* save = MakeAction(kCmdSave, QStringLiteral("Сохранить\tCtrl+Enter"),
                               {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    QAction* cancel = MakeAction(kCmdCancel, QStringLiteral("Отмена\tEsc"), {QKeySequence(Qt::Key_Escape)});
    QAction* selectAll = MakeAction(kCmdSelectAll, QStringLiteral("Выделить все...\tCtrl+A"),
                                    {QKeySequence(Qt::CTRL | Qt::Key_A)});
    QAction* cut = MakeAction(kCmdCut, QStringLiteral("Вырезать\tCtrl+X"),
                              {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
    QAction* copy = MakeAction(kCmdCopy, QStringLiteral("Копировать\tCtrl+C"),
                               {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    QAction* paste = MakeAction(kCmdPaste, QStringLiteral("Вставить\tCtrl+V"),
                                {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});

    QMenu* actions = m_menuBar->addMenu(QStringLiteral("Действия"));
    actions->addAction(save);
    actions->addAction(cancel);
    actions->addSeparator();
    actions->addAction(selectAll);
    actions->addAction(cut);
    actions->addAction(copy);
    actions->addAction(paste);
    m_contextMenu->addAction(cut);
    m_contextMenu->addAction(copy);
    m_contextMenu->addAction(paste);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(selectAll);
    // The selection and the clipboard can change without the dialog being told, so the states are
    // refreshed just before a menu appears.
    connect(actions, &QMenu::aboutToShow, this, &CKVMemoEditDlg::UpdateCommandStates);
    connect(m_contextMenu, &QMenu::aboutToShow, this, &CKVMemoEditDlg::UpdateCommandStates);

    connect(save, &QAction::triggered, this, &QDialog::accept);
    connect(cancel, &QAction::triggered, this, &QDialog::reject);
    // The clipboard commands act only while the editor has the focus.
    connect(selectAll, &QAction::triggered, this, [this] {
        if (m_edit->hasFocus())
            m_edit->selectAll();
    });
    connect(cut, &QAction::triggered, this, [this] {
        if (m_edit->hasFocus())
            m_edit->cut();
    });
    connect(copy, &QAction::triggered, this, [this] {
        if (m_edit->hasFocus())
            m_edit->copy();
    });
    connect(paste, &QAction::triggered, this, [this] {
        if (m_edit->hasFocus())
            m_edit->paste();
    });
    connect(m_edit, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (m_edit->hasFocus())
            m_contextMenu->popup(m_edit->mapToGlobal(at));
    });

    // The bottom line with "Сохранить" and "Отмена" at its right end.
    QFrame* bottomLine = MakeBottomLine(this, 1213);
    auto* buttons = new QHBoxLayout(bottomLine);
    buttons->setContentsMargins(8, 6, 8, 6);
    buttons->addStretch(1);
    auto* saveButton = new QPushButton(QStringLiteral("Сохранить"), bottomLine);
    saveButton->setObjectName(QStringLiteral("1211"));
    saveButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Отмена"), bottomLine);
    cancelButton->setObjectName(QStringLiteral("1212"));
    // Otherwise this button would take over as the default one when it gets the focus.
    cancelButton->setAutoDefault(false);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    connect(saveButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(m_menuBar);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_statusBar);
    layout->addWidget(bottomLine);
    kv::platform::ResizeWithinScreen(this, 520, 360);

    // Loading the text in showEvent reports through this connection as well, not just the person's
    // edits.
    m_edit->SigTextChanged.connect(this, &CKVMemoEditDlg::OnTextChanged);
}

QAction* CKVMemoEditDlg::MakeAction(int id, const QString& text, const QList<QKeySequence>& keys)
{
    // The id becomes the object name, by which Action() finds the action again.
    auto* action = new QAction(text, this);
    action->setObjectName(QString::number(id));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);  // the shortcuts work with the menu closed
    return action;
}

QAction* CKVMemoEditDlg::Action(int id) const
{
    // Gives null for an id that has no action. UpdateCommandStates uses the result unchecked, so
    // each id it asks for must be made in the constructor.
    return findChild<QAction*>(QString::number(id));
}

void CKVMemoEditDlg::showEvent(QShowEvent* event)
{
    // Like every window's: the title in front of the program's name (the
    // program's name alone when the caller gives none, as the service
    // editors do).
    setWindowTitle(QString::fromStdWString(MakeWindowCaption(m_Model.caption)));
    // The limit governs insertions by the person; setPlainText bypasses that check, so a longer
    // text from the caller is still loaded whole.
    m_edit->SetMaxLength(m_Model.limit);
    // The copy is needed because OnTextChanged overwrites m_Model.text while the editor is being
    // filled.
    const std::wstring text = m_Model.text;  // setting the editor's text reports it back
    m_edit->setPlainText(QString::fromStdWString(text));
    m_edit->moveCursor(QTextCursor::End);
    // The editor may report a slightly different text, for example with "\r\n" turned into "\n".
    // Putting the original back means a text nobody edits is returned exactly as it was given.
    m_Model.text = text;
    // The pointer check keeps a second showing from adding another highlighter to the same
    // document.
    if (m_highlight && !m_highlighter)
        m_highlighter = new CSqlHighlighter(m_edit->document());
    UpdateRemainingChars();
    UpdateCommandStates();
    QDialog::showEvent(event);
    m_edit->setFocus();
}

void CKVMemoEditDlg::EnableXmlHighlighting()
{
    // Before the window is shown this just records the wish, and showEvent creates the
    // highlighter; on a visible window it is created at once.
    m_highlight = true;
    if (isVisible() && !m_highlighter)
        m_highlighter = new CSqlHighlighter(m_edit->document());
}

void CKVMemoEditDlg::UpdateRemainingChars()
{
    m_counter->setText(QString::fromStdWString(m_Model.CounterText()));
}

void CKVMemoEditDlg::UpdateCommandStates()
{
    const bool hasSelection = m_edit->textCursor().hasSelection();
    Action(kCmdSelectAll)->setEnabled(m_Model.CanSelectAll());
    Action(kCmdCut)->setEnabled(hasSelection && !m_edit->isReadOnly());
    Action(kCmdCopy)->setEnabled(hasSelection);
    // canPaste is false for a read-only editor and for clipboard contents the editor cannot take.
    Action(kCmdPaste)->setEnabled(m_edit->canPaste());
}

void CKVMemoEditDlg::OnTextChanged(std::wstring text)
{
    m_Model.text = std::move(text);
    UpdateRemainingChars();
}
