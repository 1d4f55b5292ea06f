// Widget tests where the wiring carries a rule: keys and pastes of the
// numeric field, the memo's limit and counter, the picker's callbacks, the
// binder's Qt adaptors, the list choice's buttons, the SQL colours.
#include <gtest/gtest.h>
#include <easylogging++.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include "Dialogs/DatePicker.h"
#include "Dialogs/MainDlgToolTip.h"
#include "Dialogs/MemoEditCtrl.h"
#include "Dialogs/MemoEditDlg.h"
#include "shared/WindowHelpers.h"
#include "Dialogs/NumericEdit.h"
#include "Dialogs/QtBinderControls.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/SqlHighlighter.h"
#include "Dialogs/UiGuard.h"
#include "Dialogs/WindowForeground.h"
#include "rest/KVPortalFailure.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "fakes/FakeDesktop.h"
#include "LogSetup.h"
#include "support/TempDir.h"

namespace {

// The dialogs name their controls by decimal id, so the number becomes the object name to search
// for, through nested children too. The result is null when no child of type T has that name, so
// both the id and the type must match.
template <typename T = QWidget>
T* Find(QWidget* root, int id)
{
    return root->findChild<T*>(QString::number(id));
}

// One notch of the wheel over the middle of the widget.
void TurnWheel(QWidget* widget, int delta)
{
    // The event carries the same point twice, in the widget's own coordinates and on the screen,
    // so the two have to be derived from one another.
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt counts wheel turns in eighths of a degree, so a delta of 120 is one notch of 15 degrees;
    // a negative one turns towards the user, which scrolls down. The pixel delta stays empty, as
    // with an ordinary mouse.
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so the caller can read the value and the scroll bar
    // right after the call.
    QApplication::sendEvent(widget, &wheel);
}

// On a scrolled page: a wheel over a combo box, spin box, date field or the
// program's date picker that has no focus scrolls the page and leaves the
// value; with the focus the control takes it.
TEST(WheelGuard, OnlyAFocusedControlTakesTheWheel)
{
    QScrollArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Each control starts away from the ends of its range (index 1 of 0 to 2, 5 of 0 to 10). A
    // value that stays put therefore means the wheel was not taken, not that there was nowhere to
    // go.
    combo->setCurrentIndex(1);
    auto* spin = new QSpinBox;
    spin->setRange(0, 10);
    spin->setValue(5);
    auto* date = new QDateEdit(QDate(2026, 6, 15));
    auto* picker = new CKVBCGPDateTimeCtrlEx;
    picker->SetDate(QDate(2026, 6, 15));
    auto* other = new QLineEdit;
    for (QWidget* w : std::initializer_list<QWidget*>{other, combo, spin, date, picker})
        layout->addWidget(w);
    // 3000 pixels of blank in a window 300 high give the page room to scroll. The layout is filled
    // before setWidget, because the area sizes the page from its layout at that point.
    layout->addSpacing(3000);
    area.setWidget(page);
    area.resize(300, 300);
    area.show();
    area.activateWindow();
    // A widget reports hasFocus() only in the active window, so without this wait the second half
    // of each case would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));

    const struct {
        const char* name;
        QWidget* control;  // what gets the wheel and the focus
        std::function<QString()> value;
    } cases[] = {
        {"combo", combo, [&] { return combo->currentText(); }},
        {"spin", spin, [&] { return spin->text(); }},
        {"date", date, [&] { return date->text(); }},
        {"picker", picker->DateEdit(), [&] { return picker->GetDate().toString(Qt::ISODate); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left its own control focused and the page scrolled. Moving the focus to
        // the line edit and the bar to 0 gives each case the same start.
        other->setFocus();
        area.verticalScrollBar()->setValue(0);
        const QString before = c.value();
        TurnWheel(c.control, -120);
        TurnWheel(c.control, -120);
        EXPECT_EQ(c.value(), before);
        EXPECT_GT(area.verticalScrollBar()->value(), 0);
        // Qt::WheelFocus would let the wheel itself bring the focus, after which a further notch
        // could change the value. StrongFocus takes the focus by Tab and click only.
        EXPECT_EQ(c.control->focusPolicy(), Qt::StrongFocus);

        c.control->setFocus();
        ASSERT_TRUE(c.control->hasFocus());
        TurnWheel(c.control, -120);
        EXPECT_NE(c.value(), before);
    }
}

// Whatever a window's handler throws stays in the window: told over it in
// Russian with the window's text, the error's own text in the log (escaped),
// and the call says it failed.
TEST(WindowEdge, EveryExceptionIsToldInRussianAndItsOwnTextLogged)
{
    kv::test::FakeDesktop desktop;
    kv::test::TempDir dir;
    const auto log = kv::SetupLogging(dir / "logs");
    ASSERT_FALSE(log.empty());
    QWidget window;
    const std::wstring details = L"Подробности записаны в журнал программы.";
    // Each row gives what is thrown, the window's own text, the box and the log entry. With no
    // window text, a database error and a standard one fall back to different sentences. Only the
    // read-only database gets its reason spelled out, and a thrown int has no text, so the log
    // holds a fixed phrase.
    const struct {
        const char* name;
        std::function<void()> handler;
        std::wstring failureText;
        std::wstring shown;
        std::string logged;
    } cases[] = {
        {"database", [] { throw SQLite::ExceptionThrow("attempt to write a readonly database"); }, L"Не сохранено",
         L"Не сохранено: база данных программы открыта только для чтения (нет права записи в папку данных программы "
         L"или в её файл). " + details,
         "attempt to write a readonly database"},
        {"database, no text given", [] { throw SQLite::ExceptionThrow("disk I/O error"); }, L"",
         L"Не удалось выполнить команду. " + details, "disk I/O error"},
        {"standard", [] { throw std::runtime_error("disk full\nforged line"); }, L"Не сохранено",
         L"Не сохранено. " + details, "disk full\\x0Aforged line"},
        {"standard, no text given", [] { throw std::runtime_error("no text given"); }, L"",
         L"Неизвестная ошибка. " + details, "no text given"},
        {"other", [] { throw 42; }, L"Не сохранено", L"Не сохранено. " + details, "an exception of an unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = desktop.messages.Texts().size();
        // The exception must end inside RunGuarded: one that escaped would break off the test
        // here. Exactly one more box is expected for each failure.
        EXPECT_FALSE(RunGuarded(&window, c.handler, c.failureText));
        ASSERT_EQ(desktop.messages.Texts().size(), before + 1);
        EXPECT_EQ(desktop.messages.Texts().back(), c.shown);
    }
    // The flag shows that true means the handler really ran to its end, not merely that nothing
    // was thrown.
    bool ran = false;
    EXPECT_TRUE(RunGuarded(&window, [&] { ran = true; }));
    EXPECT_TRUE(ran);

    // The entries must be flushed before the file is read, or the last of them could be missing
    // from the text searched below.
    kv::FlushLog();
    kv::SilenceLogging();
    const std::string text = kv::test::ReadFileBytes(log);
    for (const auto& c : cases)
        EXPECT_NE(text.find("A window's handler failed: " + c.logged + "\n"), std::string::npos) << c.name << "\n" << text;
    // The line break inside the thrown text must reach the log as the characters \x0A. A raw one
    // would let the rest of an error's text pass for a log entry of its own.
    EXPECT_EQ(text.find("\nforged line"), std::string::npos);
}

// The keys build on one another, so the order matters: each step starts from the text and the
// caret the step before left.
TEST(NumericEditWidget, KeysFollowTheRules)
{
    CBCGPNumericEdit edit;
    edit.SetDecimalPlaces(2);
    edit.show();
    QTest::keyClicks(&edit, "12a b");  // letters swallowed, the blank refused
    EXPECT_EQ(edit.text(), "12");
    QTest::keyClick(&edit, Qt::Key_Period);  // the main keyboard's full stop is no separator
    EXPECT_EQ(edit.text(), "12");
    QTest::keyClick(&edit, Qt::Key_Period, Qt::KeypadModifier);  // the keypad's decimal key is
    // With two decimal places the field takes 3 and 4 after "12." and drops the 5.
    QTest::keyClicks(&edit, "345");
    EXPECT_EQ(edit.text(), "12.34");
    // The caret goes to the front first, so the minus lands before the first digit: "12.34"
    // becomes "-12.34".
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Minus);
    EXPECT_EQ(edit.text(), "-12.34");
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClicks(&edit, "9");  // nothing in front of the sign
    EXPECT_EQ(edit.text(), "-12.34");
    // The caret still stands at position 0 after the refused 9, so this Backspace has nothing to
    // delete. The one after End removes the 4, leaving "-12.3".
    QTest::keyClick(&edit, Qt::Key_Backspace);  // editing keys pass
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "-12.3");
    EXPECT_DOUBLE_EQ(edit.Value(), -12.3);
}

// A paste keeps the leading part that makes a number: from "  -12.345abc" the blanks are skipped,
// the third decimal and the letters are cut, and "-12.34" remains with the caret behind its 6
// characters.
TEST(NumericEditWidget, PasteFollowsTheRule)
{
    CBCGPNumericEdit edit;
    edit.SetDecimalPlaces(2);
    edit.show();
    QApplication::clipboard()->setText("  -12.345abc");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "-12.34");
    EXPECT_EQ(edit.cursorPosition(), 6);
    edit.clear();
    // No number at the start of the text leaves nothing to paste, so the field stays empty.
    QApplication::clipboard()->setText("abc");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "");
    // A text set from outside the rules never gets in.
    edit.insert("1.2.3");
    // Here nothing is kept at all, unlike the paste above, which saved the part that fitted.
    EXPECT_EQ(edit.text(), "");
}

TEST(MemoEditWidget, APasteOverTheLimitIsRefusedWhole)
{
    CCustomMemoDlgEditCtrl edit;
    edit.SetMaxLength(10);
    std::vector<std::wstring> seen;
    // The signal carries the whole text after a change, not the piece added, so the last entry of
    // seen can be compared with the editor's content.
    edit.SigTextChanged.connect([&seen](std::wstring text) { seen.push_back(text); });
    edit.show();
    QTest::keyClicks(&edit, "abcdefgh");
    EXPECT_EQ(seen.back(), L"abcdefgh");

    QMimeData tooLong;
    tooLong.setText("xyz");
    QApplication::clipboard()->setText("xyz");
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), "abcdefgh");  // 8 + 3 > 10: nothing of it
    // 8 + 2 = 10 just reaches the limit, so this paste is taken whole; the typed "z" that follows
    // would be the eleventh character and is refused.
    QApplication::clipboard()->setText("xy");
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), "abcdefghxy");
    QTest::keyClicks(&edit, "z");
    EXPECT_EQ(edit.toPlainText(), "abcdefghxy");
    // A paste over a selection counts what it replaces.
    edit.selectAll();
    // The selection covers all 10 characters, so the result would be 10 - 10 + 4 = 4 long and
    // fits, although the editor is full.
    QApplication::clipboard()->setText("ёжик");
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), "ёжик");
    EXPECT_EQ(seen.back(), L"ёжик");
}

TEST(MemoEditDialog, CounterCommandsAndShortcuts)
{
    kv::test::FakeDesktop desktop;
    CKVMemoEditDlg dialog;
    dialog.m_Model.caption = L"Комментарий";
    dialog.show();
    auto* counter = dialog.findChild<QStatusBar*>("1217")->findChild<QLabel*>();
    ASSERT_NE(counter, nullptr);
    // An empty text leaves the whole default limit of 510; the ten digits typed below bring the
    // counter to 500.
    EXPECT_EQ(counter->text(), "Осталось символов: 510");
    EXPECT_EQ(dialog.windowTitle(), QString::fromStdWString(MakeWindowCaption(L"Комментарий")));
    EXPECT_TRUE(dialog.windowTitle().startsWith("Комментарий - Колване ["));
    // The enabled states are brought up to date by this call, so the test makes it after each
    // change of text or selection and before it looks at an action.
    dialog.UpdateCommandStates();
    EXPECT_FALSE(dialog.Action(CKVMemoEditDlg::kCmdSelectAll)->isEnabled());

    QTest::keyClicks(dialog.Edit(), "0123456789");
    EXPECT_EQ(counter->text(), "Осталось символов: 500");
    EXPECT_EQ(dialog.GetText(), L"0123456789");
    dialog.UpdateCommandStates();
    // Select All needs some text, while Copy needs a selection, so with text typed but nothing
    // selected the two differ.
    EXPECT_TRUE(dialog.Action(CKVMemoEditDlg::kCmdSelectAll)->isEnabled());
    EXPECT_FALSE(dialog.Action(CKVMemoEditDlg::kCmdCopy)->isEnabled());
    dialog.Edit()->selectAll();
    dialog.UpdateCommandStates();
    EXPECT_TRUE(dialog.Action(CKVMemoEditDlg::kCmdCopy)->isEnabled());
    // Qt shows what follows the tab in a menu's shortcut column, so the key is part of the
    // action's text.
    EXPECT_EQ(dialog.Action(CKVMemoEditDlg::kCmdSave)->text(), "Сохранить\tCtrl+Enter");

    // Ctrl+Enter saves (a window shortcut: the window must be active).
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(dialog.Edit(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(MemoEditDialog, WithoutACaptionItBearsTheProgramsName)
{
    // The service editors (Lua, the SQL console's challenge) give no caption.
    CKVMemoEditDlg dialog;
    dialog.show();
    EXPECT_TRUE(dialog.windowTitle().startsWith("Колване [")) << dialog.windowTitle().toStdString();
}

// Switching the counter off only empties its label. The limit still holds: "abc" takes "de" up to
// 5 characters, and "fg" is dropped.
TEST(MemoEditDialog, CounterOffAndLimit)
{
    CKVMemoEditDlg dialog;
    dialog.m_Model.counterOn = false;
    dialog.m_Model.limit = 5;
    dialog.m_Model.text = L"abc";
    dialog.show();
    auto* counter = dialog.findChild<QStatusBar*>("1217")->findChild<QLabel*>();
    EXPECT_EQ(counter->text(), "");
    QTest::keyClicks(dialog.Edit(), "defg");  // the caret starts at the end
    EXPECT_EQ(dialog.GetText(), L"abcde");
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(dialog.Edit(), Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(SqlHighlighter, ColoursTheDocument)
{
    QTextDocument document;
    // Each line becomes a text block of its own, numbered from 0. The block comment runs from
    // block 1 into block 2, so the highlighter has to carry its state over the line end.
    document.setPlainText("select Name -- имя\nfrom T /* a\nb */ where x = 'Апт'");
    CSqlHighlighter highlighter(&document);
    // On its own the highlighter would colour the document later, from the event loop; this call
    // does it at once, so the formats are there to read.
    highlighter.rehighlight();
    // A highlighter keeps its colours in the block's layout, not in the document's character
    // formats, so they are looked up there. A range covers start up to, but not including, start +
    // length; a position in no range gives an invalid QColor, which stands for uncoloured text.
    auto colourAt = [&document](int blockNumber, int position) {
        const QTextBlock block = document.findBlockByNumber(blockNumber);
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (position >= range.start && position < range.start + range.length)
                return range.format.foreground().color();
        return QColor();
    };
    EXPECT_EQ(colourAt(0, 0), QColor(0, 0, 255));    // select
    EXPECT_EQ(colourAt(0, 7), QColor());             // Name
    EXPECT_EQ(colourAt(0, 13), QColor(0, 128, 0));   // the comment
    EXPECT_EQ(colourAt(1, 8), QColor(0, 128, 0));    // the block comment's start
    EXPECT_EQ(colourAt(2, 0), QColor(0, 128, 0));    // ... and its end on the next line
    // The comment closes at position 3 of this block, so the keyword at position 5 must have its
    // own colour again.
    EXPECT_EQ(colourAt(2, 5), QColor(0, 0, 255));    // where
    EXPECT_EQ(colourAt(2, 15), QColor(255, 0, 0));   // 'Апт'
}

TEST(DatePickerWidget, CheckingAnEmptyPickerFillsTodayThenReportsTheCheck)
{
    CKVBCGPDateTimeCtrlEx picker;
    picker.ShowCheckBox(true);
    picker.show();
    EXPECT_FALSE(picker.GetDate().isValid());
    EXPECT_FALSE(picker.DateEdit()->isEnabled());
    // Both callbacks write to one list, so their order is tested as well as their number.
    std::vector<std::string> calls;
    picker.m_OnDateChanged = [&] { calls.push_back("date"); };
    picker.m_OnCheckChanged = [&](bool checked) { calls.push_back(checked ? "check TRUE" : "check FALSE"); };

    QTest::mouseClick(picker.CheckBox(), Qt::LeftButton);
    // The date is reported before the check, so an owner that reads the date when told of the
    // check already finds today's.
    EXPECT_EQ(calls, (std::vector<std::string>{"date", "check TRUE"}));
    EXPECT_EQ(picker.GetDate(), QDate::currentDate());
    EXPECT_TRUE(picker.DateEdit()->isEnabled());

    calls.clear();
    // Unchecking leaves the date alone, so only the check is reported.
    QTest::mouseClick(picker.CheckBox(), Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<std::string>{"check FALSE"});

    // The owner's own settings tell nobody.
    calls.clear();
    picker.SetDate(QDate(2024, 5, 1));
    picker.SetChecked(true);
    EXPECT_TRUE(calls.empty());
    picker.DateEdit()->setFocus();
    // The change is made in the inner edit and not through the picker's SetDate, so it counts as
    // the user's and is reported once.
    picker.DateEdit()->setDate(QDate(2024, 5, 2));  // as the calendar does
    EXPECT_EQ(calls, std::vector<std::string>{"date"});
    EXPECT_EQ(picker.GetDate(), QDate(2024, 5, 2));
}

TEST(DatePickerWidget, ThePromptIsShownNotOnlyAsATip)
{
    CKVBCGPDateTimeCtrlEx picker;
    picker.ShowCheckBox(true);
    picker.SetPrompt(QStringLiteral("Дата с"));
    picker.show();
    EXPECT_EQ(picker.DateEdit()->text(), QStringLiteral("Дата с"));  // no date yet
    // A cleared picker shows its prompt; checked, its date.
    picker.SetDate(QDate(2024, 5, 1));
    // SetDate alone does not check the box, and an unchecked picker goes on showing the prompt
    // although it holds a date.
    EXPECT_EQ(picker.DateEdit()->text(), QStringLiteral("Дата с"));
    picker.SetChecked(true);
    EXPECT_EQ(picker.DateEdit()->text(), QStringLiteral("01.05.2024"));
    picker.SetChecked(false);
    EXPECT_EQ(picker.DateEdit()->text(), QStringLiteral("Дата с"));
    EXPECT_EQ(picker.GetDate(), QDate(2024, 5, 1));  // kept for the next check
}

TEST(BinderAdaptors, FillQtControlsFromADatabase)
{
    // The folder is declared before the database and so destroyed after it, when the file is
    // already closed.
    kv::test::TempDir dir;
    SQLite::Database db((dir / "b.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE T (ID INTEGER, Name TEXT); INSERT INTO T VALUES (0, 'Первый'), (1, 'Второй');"
            "CREATE TABLE C (Sel INTEGER, Inn TEXT); INSERT INTO C VALUES (1, '7701234567');");
    ControlQueryBinder binder(&db);
    const int list = binder.AddQuery(L"SELECT Name FROM T ORDER BY ID");
    const int card = binder.AddQuery(L"SELECT Sel, Inn FROM C");
    QComboBox combo;
    QLineEdit masked;
    masked.setInputMask("9999999999");
    // The same combo is bound twice: the List section fills its items and the Card section picks
    // one of them. List must therefore be refreshed first, or index 1 would have no item to
    // select.
    binder.AddComboBinding(L"List", L"Name", BindCombo(&combo), list, ControlQueryBinder::ListMode, true);
    binder.AddComboBinding(L"Card", L"Sel", BindCombo(&combo), card, ControlQueryBinder::SelectMode, false);
    binder.AddMaskEditBinding(L"Card", L"Inn", BindEdit(&masked), card);
    // The result counts the rows read, not the bindings: List gives 2 with one binding, Card gives
    // 1 with two. The second refresh must replace the items, so the combo still holds 2 and not 4.
    EXPECT_EQ(binder.Refresh(true, L"List"), 2);
    EXPECT_EQ(binder.Refresh(true, L"List"), 2);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(1), "Второй");
    // The section was added as "Card", so names are matched without regard to case. Sel = 1
    // selects the second item.
    EXPECT_EQ(binder.Refresh(true, L"card"), 1);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(masked.text(), "7701234567");
    {
        // A control destroyed before the binder is left alone.
        auto* gone = new QLineEdit;
        binder.AddEditBinding(L"Gone", L"Inn", BindEdit(gone), card);
        delete gone;
        // The query still runs and its row is counted, even though its only control is gone.
        EXPECT_EQ(binder.Refresh(true, L"Gone"), 1);
    }
}

TEST(ListViewDialog, SaveNeedsASelectionAndCloseCancels)
{
    {
        CKVListViewDlg empty;
        empty.show();
        // With nothing to select, Save must leave the dialog open; only the other button closes
        // it.
        QTest::mouseClick(Find<QPushButton>(&empty, 32773), Qt::LeftButton);
        EXPECT_TRUE(empty.isVisible());
        QTest::mouseClick(Find<QPushButton>(&empty, 32772), Qt::LeftButton);
        EXPECT_FALSE(empty.isVisible());
        EXPECT_EQ(empty.result(), QDialog::Rejected);
    }
    CKVListViewDlg dialog;
    dialog.m_Caption = L"Выбор сервера";
    dialog.AddItem(L"pharmacy-1", L"127.0.0.1:6000");
    dialog.AddItem(L"pharmacy-2", L"127.0.0.2:6000");
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Выбор сервера");
    auto* list = Find<QListWidget>(&dialog, 1239);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "pharmacy-2\n127.0.0.2:6000");
    // setCurrentRow also selects the row, so Save would accept it; the dialog is then closed by
    // the other button to show that a selection alone is no consent.
    list->setCurrentRow(1);
    QTest::mouseClick(Find<QPushButton>(&dialog, 32772), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);  // the index was recorded, but Close cancels
    dialog.show();
    list->setCurrentRow(0);
    QTest::mouseClick(Find<QPushButton>(&dialog, 32773), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_Choice.m_ChosenIndex, 0);
}

TEST(ListViewDialog, SaveTakesOnlyASelectedEntry)
{
    CKVListViewDlg dialog;
    dialog.AddItem(L"pharmacy-1", L"127.0.0.1:6000");
    dialog.AddItem(L"pharmacy-2", L"127.0.0.2:6000");
    dialog.show();
    auto* list = Find<QListWidget>(&dialog, 1239);
    auto* save = Find<QPushButton>(&dialog, 32773);
    // The clicks go to the viewport, as that is the widget which receives a list's mouse events,
    // and visualItemRect gives its coordinates relative to it.
    const auto click = [list](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualItemRect(list->item(row)).center());
    };

    // Ctrl+click unselects the entry it selected; it stays the current one.
    click(1, Qt::NoModifier);
    click(1, Qt::ControlModifier);
    ASSERT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(list->currentRow(), 1);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    // -1 stands for no choice; the refused Save must not record the current row 1.
    EXPECT_EQ(dialog.m_Choice.m_ChosenIndex, -1);

    // An entry made current without a selection is no choice either.
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());

    // Ctrl+click on an unselected entry selects it, so row 0, until now only current, becomes a
    // real choice.
    click(0, Qt::ControlModifier);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_Choice.m_ChosenIndex, 0);
}

TEST(HtmlViewDialog, LinksOpenOnlyWebAddressesWithTheDesktop)
{
    kv::test::FakeDesktop desktop;
    CKVHtmlViewDlg dialog;
    EXPECT_FALSE(dialog.LoadFromResource(L"/htmlhelp/no-such-page.html", nullptr));
    dialog.m_Html = L"<a href='https://example.org/help'>help</a>";
    dialog.show();
    // The browser's signal is raised directly, with no need to lay out the page and hit the link.
    // The web address must land in the opener's opened list and the script in its refused one.
    Q_EMIT dialog.Browser()->anchorClicked(QUrl("https://example.org/help"));
    Q_EMIT dialog.Browser()->anchorClicked(QUrl("javascript:alert(1)"));
    EXPECT_EQ(desktop.opener.Opened(), std::vector<std::wstring>{L"https://example.org/help"});
    EXPECT_EQ(desktop.opener.Refused(), std::vector<std::wstring>{L"javascript:alert(1)"});
}

TEST(ProgressDialog, CancelAsksTheWorkToStop)
{
    CBCGPProgressDlgEx dialog(L"Обмен", L"Загрузка данных");
    dialog.State()->SetHeader(L"Операция: обновление");
    dialog.show();
    // Escape closes a plain QDialog. Here it must only set the cancel flag, so the window stays
    // for as long as the work still runs.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.State()->IsCancelRequested());
    EXPECT_TRUE(dialog.isVisible());
    // The flag is cleared so that the button below has to set it again by itself.
    dialog.State()->ResetCancel();
    QTest::mouseClick(Find<QPushButton>(&dialog, 2), Qt::LeftButton);
    EXPECT_TRUE(dialog.State()->IsCancelRequested());
}

// The wait behind another exchange run names the switch "-imp": the window
// keeps it whole on its line at every width (no break after a hyphen that
// begins a word), and shows the wait's text.
TEST(ProgressDialog, TheSwitchTheWaitNamesIsNeverBrokenAcrossLines)
{
    CBCGPProgressDlgEx dialog(L"Пожалуйста, подождите...", L"");
    // The state holds the text and Refresh carries it to the label, so both calls are needed
    // before the label is read.
    dialog.State()->SetMessage(ExchangeRunWaitText());
    dialog.Refresh();
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->wordWrap());
    // U+2060 is the word joiner, a character without width that forbids a line break beside it.
    // With the joiners taken out the label must hold the wait's text unchanged.
    EXPECT_EQ(QString(label->text()).remove(QChar(0x2060)), QString::fromStdWString(ExchangeRunWaitText()));
    // The text laid out as a wrapping label lays it out: its lines.
    const auto linesOf = [&](const QString& text, int width) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setPlainText(text);
        document.setTextWidth(width);
        document.adjustSize();  // lays the whole text out now
        document.setTextWidth(width);
        (void)document.size();
        QStringList lines;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i)
                lines << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
        }
        return lines;
    };
    // The measure sees a break after a hyphen inside a word.
    bool inWord = false;
    // Without this check an empty list of broken widths could also mean that the layout never
    // breaks after a hyphen, and the test below would prove nothing.
    for (int width = 40; width <= 200 && !inWord; ++width)
        for (const QString& line : linesOf(QStringLiteral("обмен-данными обмен-данными обмен-данными"), width))
            inWord = inWord || line.startsWith(QStringLiteral("данными"));
    ASSERT_TRUE(inWord);
    std::vector<int> broken;
    // A line that begins with "imp" or with the joiner means the hyphen was left at the end of the
    // line before.
    for (int width = 40; width <= 700; ++width)
        for (const QString& line : linesOf(label->text(), width))
            if (line.startsWith(QStringLiteral("imp")) || line.startsWith(QChar(0x2060)))
                broken.push_back(width);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(broken.empty()) << "broken at " << broken.size() << " widths, first " << broken.front();
}

TEST(MainDlgToolTip, TheFlameIconsTipCarriesTheDescription)
{
    CMainDlgToolTipCtrl tips;
    EXPECT_EQ(CMainDlgToolTipCtrl::Description(1286), "Нажмите на иконку чтобы открыть форму \"Накоплений\"");
    EXPECT_TRUE(CMainDlgToolTipCtrl::Description(1006).isEmpty());
    // The tip is HTML, so the caller's text is escaped and "<b>" shows as typed. An id without a
    // description, such as 1006, gets its text back with nothing added.
    const QString flame = tips.TipHtml(1286, "Бонусы <b>");
    EXPECT_TRUE(flame.contains("Накоплений"));
    EXPECT_TRUE(flame.contains("Бонусы &lt;b&gt;"));
    EXPECT_EQ(tips.TipHtml(1006, "Реквизиты"), "Реквизиты");
}

TEST(WindowForeground, ShowsRestoresAndActivates)
{
    QWidget window;
    window.showMinimized();
    // A minimized window must be restored as well as raised; the call reports success both then
    // and when the window is already in front, and failure for null.
    EXPECT_TRUE(BringWindowToForeground(&window));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(BringWindowToForeground(&window));  // already in front
    EXPECT_FALSE(BringWindowToForeground(nullptr));
}

}  // namespace
