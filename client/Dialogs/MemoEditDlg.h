// The memo editor (dialog 186): a text editor with a menu "Действия", a
// status bar counting the characters still allowed, a context menu for the
// clipboard and optional SQL colouring. The caller sets the caption, the
// text, the limit and the counter switch, runs exec() and reads GetText()
// after OK.
#pragma once

#include <QDialog>

#include <string>

#include "Dialogs/model/MemoEditModel.h"
#include "platform/sigslot.h"

class CCustomMemoDlgEditCtrl;
class CSqlHighlighter;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;

class CKVMemoEditDlg : public QDialog, public sigslot::has_slots<> {
public:
    // Command ids (also the actions' object names).
    enum {
        kCmdSave = 32818,
        kCmdCancel = 32819,
        kCmdSelectAll = 32954,
        kCmdCut = 32955,
        kCmdCopy = 32956,
        kCmdPaste = 32957,
    };

    explicit CKVMemoEditDlg(QWidget* parent = nullptr);

    // Set before exec().
    CMemoEditModel m_Model;

    std::wstring GetText() const { return m_Model.text; }
    // SQL colouring of the text (keywords, comments, quoted texts).
    void EnableXmlHighlighting();
    void UpdateRemainingChars();
    // The enabled states of the commands, as the menus show them.
    void UpdateCommandStates();

    CCustomMemoDlgEditCtrl* Edit() const { return m_edit; }
    QAction* Action(int id) const;
    QMenu* ContextMenu() const { return m_contextMenu; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnTextChanged(std::wstring text);
    QAction* MakeAction(int id, const QString& text, const QList<QKeySequence>& keys);

    CCustomMemoDlgEditCtrl* m_edit;
    QMenuBar* m_menuBar;
    QMenu* m_contextMenu;
    QStatusBar* m_statusBar;
    QLabel* m_counter;
    CSqlHighlighter* m_highlighter = nullptr;
    bool m_highlight = false;
};
