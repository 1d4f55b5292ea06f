// The loader editor and the field-mapping dialogs driven through their
// object names: one full edit each, the keys that must do nothing, and the
// ODBC preview on its worker.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "Dialogs/BinderEditDlg.h"
#include "Dialogs/DatePicker.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/ModalRunner.h"
#include "Dialogs/ParserEditDlg.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowOpeners.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "fakes/FakeDesktop.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"
#include "support/OdbcTestDriver.h"
#include "support/TempDir.h"

namespace {

using kv::test::FakeDesktop;
using kv::test::TempDir;

// The dialogs' widgets carry their control id as object name, in decimal digits. A wrong id or
// widget type is reported with the id and gives null. The check is an EXPECT because a gtest
// ASSERT needs a function that returns void.
template <typename T = QWidget>
T* Find(QWidget* root, int id)
{
    T* found = root->findChild<T*>(QString::number(id));
    EXPECT_NE(found, nullptr) << id;
    return found;
}

// Plays the person at every modal dialog the test reaches; restores exec()
// at the end.
struct ScriptedModals {
    explicit ScriptedModals(std::function<int(QDialog&)> play)
    {
        // The runner stands in for exec(): what play returns is what the opening code gets as the
        // dialog's result. It holds this object's address for the count, so the destructor has to
        // take it out.
        SetModalRunner([this, play](QDialog& dialog) {
            ++count;
            return play(dialog);
        });
    }
    ~ScriptedModals() { SetModalRunner(nullptr); }
    int count = 0;
};

// Picks an item as a user does. setCurrentIndex alone does not emit activated, which Qt keeps for
// the user's own choice, so code connected to that signal would not run.
void Choose(QComboBox* box, int index)
{
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

void PressEnter(QWidget* widget)
{
    QTest::keyClick(widget, Qt::Key_Return);
}

// A loader of the given name and data kind, as the editor hands it to a
// field-mapping dialog.
CParserSchemesItem NewScheme(const wchar_t* name, int type)
{
    CParserSchemesItem scheme;
    scheme.Name = name;
    scheme.Type = type;
    return scheme;
}

// The field-mapping dialog shown on the loader.
template <typename Dialog>
void ShowOn(Dialog& dialog, CParserSchemesItem& scheme)
{
    // The dialog keeps working on the caller's scheme and a save writes the mapping into it, so
    // the scheme has to outlive the dialog; the tests declare it first.
    dialog.SetScheme(&scheme);
    dialog.show();
}

// Gives each test a loaders' table in a temporary folder, a fake desktop that records messages,
// file questions and opened links, and the program's resource archive. The program's global
// resource pointer is borrowed for the length of a test.
class LoaderDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<SQLite::Database>((dir / "schemes.db3").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The spelling TeplateFileName belongs to the table: the queries of the tests use the same
        // name.
        db->exec("create table ParserSchemes (ID INTEGER PRIMARY KEY, Name TEXT, Type INTEGER DEFAULT 0, "
                 "TeplateFileName TEXT, ParserGUID TEXT, Data BLOB);");
        RegisterLoaderDialogs();
        // The previous pointer is kept and put back in TearDown, so later tests do not see the
        // address of this fixture's archive after it is gone.
        m_savedResources = g_pResourceData;
        g_pResourceData = &archive;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test reads it. One header line and one data line: the tests expect the columns
        // in this order.
        std::ofstream(dir / "stock.csv") << "DT;DEP;GOODS;QTY\n2024-03-01;7;A-1;5\n";
    }

    void TearDown() override { g_pResourceData = m_savedResources; }

    // An ODBC loader of the test driver whose query runs for minutes.
    CParserSchemesItem SlowOdbcScheme()
    {
        kv::test::RegisterTestOdbcDriver();
        const std::string database = (dir / "slow.db").string();
        // One test calls this for several cases in the same folder; the table is made the first
        // time and used again. The recursive query writes the numbers 1 to 2000.
        if (!std::filesystem::exists(database)) {
            SQLite::Database source(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            source.exec("create table n (x integer); with recursive c(x) as (select 1 union all select x + 1 "
                        "from c where x < 2000) insert into n select x from c;");
        }
        CParserODBCBinder binder;
        binder.SetConnectionString("DRIVER={SQLite3 Kv Test};Database=" + database + ";");
        // 1.6·10^13 rows to count: hours of work for the driver.
        binder.SetSqlScript("select count(*) as N from n a, n b, n c, n d");
        CParserSchemesItem scheme = NewScheme(L"Остатки через ODBC", 4);
        // The loader carries its settings as JSON, in the form the field-mapping dialog saves and
        // reads them.
        scheme.SetData(binder.SaveToJson());
        return scheme;
    }

    // Members are destroyed from the last to the first, so the database is closed before the
    // folder with its file is removed.
    TempDir dir;
    std::unique_ptr<SQLite::Database> db;
    FakeDesktop desktop;
    CKVResourceDataWorker archive{CKVResourceDataWorker::DefaultPassword(),
                                  Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/")};

private:
    CKVResourceDataWorker* m_savedResources = nullptr;
};

}  // namespace

TEST_F(LoaderDialogs, EditorCreatesAndMapsADelimitedTextLoaderAndSaves)
{
    const std::wstring csv = Utf8ToWide((dir / "stock.csv").string());
    // Two dialogs come up in this test: first the text box that asks for the new loader's name,
    // then the field mapping. The runner tells them apart by their type.
    ScriptedModals modals([&](QDialog& dialog) {
        if (auto* memo = dynamic_cast<CKVMemoEditDlg*>(&dialog)) {
            memo->m_Model.text = L"Остатки аптеки";
            return int(QDialog::Accepted);
        }
        auto* mapping = dynamic_cast<CKVParserCSVEditDlg*>(&dialog);
        EXPECT_NE(mapping, nullptr);
        // The function returns a result, so an ASSERT cannot be used here; an unexpected dialog is
        // reported and rejected instead.
        if (!mapping)
            return int(QDialog::Rejected);
        // exec() would have shown the dialog. The runner replaces it, so the dialog is shown here
        // before it is clicked and asked what is visible.
        mapping->show();
        EXPECT_EQ(mapping->windowTitle().toStdWString().rfind(L"Настройка соответствия полей (Остатки аптеки)", 0),
                  0u);
        Find<QLineEdit>(mapping, 1264)->setText(QString::fromStdWString(csv));
        Find<QLineEdit>(mapping, 1370)->setText(QStringLiteral(";"));
        Find<QLineEdit>(mapping, 1366)->setText(QStringLiteral("0"));
        Find<QLineEdit>(mapping, 1326)->setText(QStringLiteral("1"));
        QTest::mouseClick(Find<QPushButton>(mapping, 1363), Qt::LeftButton);
        // The items after the first follow the file's columns: DT is 1, DEP 2, GOODS 3 and QTY 4.
        // Each shows the column's name with its value from the first data line.
        EXPECT_EQ(Find<QComboBox>(mapping, 1577)->itemText(3), QStringLiteral("[GOODS] - A-1"));
        // The stock note shows for the stock kind.
        EXPECT_TRUE(Find<QLabel>(mapping, 1462)->isVisible());
        Choose(Find<QComboBox>(mapping, 1567), 1);  // StockBalanceDate <- DT
        Choose(Find<QComboBox>(mapping, 1557), 2);  // DepartmentCode <- DEP
        Choose(Find<QComboBox>(mapping, 1577), 3);  // GoodsCode <- GOODS
        Choose(Find<QComboBox>(mapping, 1587), 4);  // Quantity <- QTY
        QTest::mouseClick(Find<QPushButton>(mapping, 1258), Qt::LeftButton);
        // The save button has set the dialog's result; it is passed on as exec() would pass it.
        return mapping->result();
    });

    CKVBinderEditDlg editor(nullptr, *db);
    editor.show();
    // With no loader selected there is nothing to name or map, so the name edit and the mapping
    // button are disabled.
    EXPECT_FALSE(Find(&editor, 1313)->isEnabled());
    EXPECT_FALSE(Find(&editor, 1193)->isEnabled());
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("new")), Qt::LeftButton);
    ASSERT_EQ(editor.ListBox()->Count(), 1);
    EXPECT_EQ(editor.ListBox()->ItemText(0), L"Остатки аптеки");
    EXPECT_EQ(editor.ListBox()->SelectedData(), 1);
    EXPECT_TRUE(Find(&editor, 1313)->isEnabled());
    EXPECT_EQ(Find<QLineEdit>(&editor, 1313)->text(), QStringLiteral("Остатки аптеки"));
    // Item 0 is the delimited text parser, as the saved GUID shows below, and item 4 is the stock
    // kind, stored as Type 4. Both are set before the mapping opens, because the mapping dialog
    // depends on them.
    Choose(Find<QComboBox>(&editor, 1314), 0);
    Choose(Find<QComboBox>(&editor, 1523), 4);
    QTest::mouseClick(Find<QPushButton>(&editor, 1193), Qt::LeftButton);
    EXPECT_EQ(modals.count, 2);

    QTest::mouseClick(Find<QPushButton>(&editor, 1316), Qt::LeftButton);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    // Read from the table and not from the editor: the name from the text box, the kind from the
    // editor and the template path from the mapping dialog have all arrived in one row.
    SQLite::Statement row(*db, "select Name, Type, ParserGUID, TeplateFileName, length(Data) from ParserSchemes");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), WideToUtf8(L"Остатки аптеки"));
    EXPECT_EQ(row.getColumn(1).getInt(), 4);
    EXPECT_EQ(row.getColumn(2).getString(), GuidToBracedUpperString(CParserCSV::Guid));
    EXPECT_EQ(row.getColumn(3).getString(), WideToUtf8(csv));
    EXPECT_GT(row.getColumn(4).getInt(), 0);
}

// Every box of a laid-out dialog is as wide as its longest item needs.
void ExpectBoxesShowTheirLongestItems(QWidget& dialog)
{
    // Pending layout work is done first; until then the widths read below could be those from
    // before the dialog was laid out.
    QApplication::processEvents();
    for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
        // A hidden or empty box has no items that a user could see cut off.
        if (!box->isVisibleTo(&dialog) || box->count() == 0)
            continue;
        int longest = 0;
        for (int i = 0; i < box->count(); ++i)
            longest = std::max(longest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
        // Up to the box's bound, which a long value meets.
        EXPECT_GE(box->width(), std::min(box->sizeHint().width(), box->maximumWidth())) << box->objectName().toStdString();
        // The hint has to be more than the text's own width, since the frame and the arrow take
        // room as well.
        EXPECT_GT(box->sizeHint().width(), longest) << box->objectName().toStdString();
    }
}

// The loader editor's "Загрузчик:" and "Тип:" boxes, and the mapping boxes
// once a preview has put the columns with their values in.
TEST_F(LoaderDialogs, TheBoxesAreWideEnoughForTheirItems)
{
    {
        // The store is written and gone before the editor opens, so the editor reads the loader
        // from the table.
        CParserSchemesStore store(*db);
        store.AddNew(L"Продажи")->ParserGUID = GuidToBracedUpperString(CParserODBC::Guid);
        store.Save();
    }
    CKVBinderEditDlg editor(nullptr, *db);
    editor.m_PreselectedId = 1;
    editor.show();
    ASSERT_EQ(Find<QComboBox>(&editor, 1314)->currentIndex() >= 0, true);
    ExpectBoxesShowTheirLongestItems(editor);

    std::ofstream(dir / "goods.csv") << "GOODSCODE;GOODSNAME;PRODUCERNAME\n"
                                        "A-000017;Аскорбиновая кислота таблетки 50 мг;Фармстандарт-Лексредства\n";
    CParserSchemesItem scheme = NewScheme(L"Товары", 2);
    CKVParserCSVEditDlg mapping;
    ShowOn(mapping, scheme);
    Find<QLineEdit>(&mapping, 1264)->setText(QString::fromStdString((dir / "goods.csv").string()));
    Find<QLineEdit>(&mapping, 1370)->setText(QStringLiteral(";"));
    Find<QLineEdit>(&mapping, 1366)->setText(QStringLiteral("0"));
    Find<QLineEdit>(&mapping, 1326)->setText(QStringLiteral("1"));
    QTest::mouseClick(Find<QPushButton>(&mapping, 1363), Qt::LeftButton);
    int filled = 0;
    // A box the preview has filled holds four items, an entry before the columns and the three
    // columns, with GOODSNAME third. At least one such box has to exist, or the widths would be
    // measured on unfilled boxes.
    for (QComboBox* box : mapping.findChildren<QComboBox*>())
        filled += box->count() == 4 && box->itemText(2).startsWith(QStringLiteral("[GOODSNAME] - ")) ? 1 : 0;
    ASSERT_GT(filled, 0);
    ExpectBoxesShowTheirLongestItems(mapping);
}

TEST_F(LoaderDialogs, EditorShowsThePreselectedLoaderAndRefusesADuplicateName)
{
    {
        // The loaders get the ids 1 and 2 in the order they are added; the test finds them by
        // these ids later on.
        CParserSchemesStore store(*db);
        CParserSchemesItem* a = store.AddNew(L"Первый");
        a->Type = 2;
        a->ParserGUID = GuidToBracedUpperString(CParserDBF::Guid);
        store.AddNew(L"Second");
        store.Save();
    }
    // The text box answers with "Second" whenever it is asked, which is the name of the other
    // loader.
    ScriptedModals modals([](QDialog& dialog) {
        if (auto* memo = dynamic_cast<CKVMemoEditDlg*>(&dialog))
            memo->m_Model.text = L"Second";
        return int(QDialog::Accepted);
    });
    CKVBinderEditDlg editor(nullptr, *db);
    editor.m_PreselectedId = 1;
    editor.show();
    // The preselected loader's values in the three controls: its name, the dBase parser at index 1
    // and its type 2.
    EXPECT_EQ(Find<QLineEdit>(&editor, 1313)->text(), QStringLiteral("Первый"));
    EXPECT_EQ(Find<QComboBox>(&editor, 1314)->currentIndex(), 1);
    EXPECT_EQ(Find<QComboBox>(&editor, 1523)->currentIndex(), 2);

    // New with a name another loader has: refused with the reason.
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("new")), Qt::LeftButton);
    EXPECT_EQ(editor.ListBox()->Count(), 2);
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_NE(desktop.messages.Texts()[0].find(L"уже есть"), std::wstring::npos);

    // The name edit takes any text, and "Сохранить" names the loader at fault.
    QLineEdit* name = Find<QLineEdit>(&editor, 1313);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Second"));
    // The list follows the name while it is typed, before anything is saved. The duplicate is
    // caught by the save button, which leaves the editor open and the table untouched.
    EXPECT_EQ(editor.ListBox()->ItemText(0), L"Second");
    QTest::mouseClick(Find<QPushButton>(&editor, 1316), Qt::LeftButton);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(desktop.messages.Texts().size(), 2u);
    EXPECT_EQ(db->execAndGet("select Name from ParserSchemes where ID = 1").getString(), WideToUtf8(L"Первый"));

    // Delete, then "Закрыть": the table stays as it was.
    editor.ListBox()->SelectByData(1);
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("delete")), Qt::LeftButton);
    EXPECT_EQ(editor.ListBox()->Count(), 1);
    QTest::mouseClick(Find<QPushButton>(&editor, 1317), Qt::LeftButton);
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    EXPECT_EQ(db->execAndGet("select count(*) from ParserSchemes").getInt(), 2);
}

// A wheel turned over the boxes while the focus is elsewhere changes
// neither the loader nor the type, and the mapping stays.
TEST_F(LoaderDialogs, TheWheelOverUnfocusedBoxesChangesNothing)
{
    {
        CParserSchemesStore store(*db);
        CParserSchemesItem* a = store.AddNew(L"Первый");
        a->Type = 2;
        a->ParserGUID = GuidToBracedUpperString(CParserDBF::Guid);
        a->TeplateFileName = L"/data/sales.dbf";
        a->SetData(std::string("{\"Bind\":{}}"));
        store.Save();
    }
    CKVBinderEditDlg editor(nullptr, *db);
    editor.m_PreselectedId = 1;
    editor.show();
    QLineEdit* name = Find<QLineEdit>(&editor, 1313);
    // The focus is put on the name edit, so neither box has it when the wheel turns.
    name->setFocus();
    for (int id : {1314, 1523}) {
        auto* box = Find<QComboBox>(&editor, id);
        const int before = box->currentIndex();
        // One notch down, one up and one down again. The notches do not add up to zero, so a
        // change is not hidden by going there and back.
        for (int delta : {-120, 120, -120}) {
            const QPointF at(box->width() / 2.0, box->height() / 2.0);
            // The angle delta carries the turn, 120 units for one notch of a usual wheel; the
            // pixel delta stays empty.
            QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &wheel);
        }
        EXPECT_EQ(box->currentIndex(), before) << id;
        // StrongFocus takes the focus by Tab and by click. WheelFocus would also take it by the
        // wheel, and the box would then count as focused.
        EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus) << id;
    }
    // Saving after the wheel shows that the parser, type, template and mapping in the table are
    // unchanged as well, not just the boxes.
    QTest::mouseClick(Find<QPushButton>(&editor, 1316), Qt::LeftButton);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    SQLite::Statement row(*db, "select ParserGUID, Type, TeplateFileName, length(Data) from ParserSchemes where ID = 1");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), GuidToBracedUpperString(CParserDBF::Guid));
    EXPECT_EQ(row.getColumn(1).getInt(), 2);
    EXPECT_EQ(row.getColumn(2).getString(), "/data/sales.dbf");
    EXPECT_GT(row.getColumn(3).getInt(), 0);
}

// A database that refuses the write: the editor says so and stays open
// with the edits, and saves once the database takes writes again.
TEST_F(LoaderDialogs, ARefusedSaveIsShownAndTheEditorStaysUsable)
{
    {
        CParserSchemesStore store(*db);
        store.AddNew(L"Первый");
        store.Save();
    }
    CKVBinderEditDlg editor(nullptr, *db);
    editor.m_PreselectedId = 1;
    editor.show();
    QLineEdit* name = Find<QLineEdit>(&editor, 1313);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Sales"));
    // query_only makes SQLite refuse writes on this connection while reads go on working. The
    // editor uses the same connection, so its save fails, and the test can still read the old name
    // from the table.
    db->exec("PRAGMA query_only=1");
    QTest::mouseClick(Find<QPushButton>(&editor, 1316), Qt::LeftButton);
    EXPECT_TRUE(editor.isVisible());
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_NE(desktop.messages.Texts()[0].find(L"Не удалось сохранить загрузчики"), std::wstring::npos);
    // In Russian; SQLite's own text is in the log only.
    EXPECT_NE(desktop.messages.Texts()[0].find(L"только для чтения"), std::wstring::npos);
    EXPECT_EQ(desktop.messages.Texts()[0].find(L"readonly"), std::wstring::npos) << desktop.messages.Texts()[0];
    EXPECT_EQ(db->execAndGet("select Name from ParserSchemes where ID = 1").getString(), WideToUtf8(L"Первый"));

    db->exec("PRAGMA query_only=0");
    // The name is not typed again: the second save succeeds with the edit the editor kept through
    // the failure.
    QTest::mouseClick(Find<QPushButton>(&editor, 1316), Qt::LeftButton);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(db->execAndGet("select Name from ParserSchemes where ID = 1").getString(), "Sales");
}

TEST_F(LoaderDialogs, ADeselectedLoaderIsNeitherShownNorDeleted)
{
    {
        CParserSchemesStore store(*db);
        store.AddNew(L"Первый");
        store.AddNew(L"Второй");
        store.Save();
    }
    CKVBinderEditDlg editor(nullptr, *db);
    // The second loader is preselected, so a deletion that fell back to the first row would be
    // noticed.
    editor.m_PreselectedId = 2;
    editor.show();
    // The mouse clicks below need real positions in the list, which it has once the window is on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QListWidget* list = editor.ListBox()->List();
    ASSERT_EQ(editor.ListBox()->SelectedData(), 2);
    ASSERT_TRUE(Find<QLineEdit>(&editor, 1313)->isEnabled());
    // A Ctrl+click takes the selection off; the item stays current.
    const QRect item = list->visualItemRect(list->currentItem());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, item.center());
    QTest::keyRelease(list->viewport(), Qt::Key_Control);  // Ctrl let go
    ASSERT_NE(list->currentItem(), nullptr);
    ASSERT_FALSE(list->currentItem()->isSelected());
    // The list has a current item and yet no selected one. The editor has to go by the selection,
    // or the delete button would remove a loader that is no longer shown.
    EXPECT_EQ(editor.ListBox()->SelectedData(), -1);
    EXPECT_FALSE(Find<QLineEdit>(&editor, 1313)->isEnabled());  // nothing shown to edit
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("delete")), Qt::LeftButton);
    EXPECT_EQ(editor.ListBox()->Count(), 2);
    // Selected again: shown and deleted.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    EXPECT_EQ(editor.ListBox()->SelectedData(), 2);
    EXPECT_EQ(Find<QLineEdit>(&editor, 1313)->text(), QStringLiteral("Второй"));
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("delete")), Qt::LeftButton);
    EXPECT_EQ(editor.ListBox()->Count(), 1);
}

// A loader just made is shown; taken off by a Ctrl+click, it is no longer.
TEST_F(LoaderDialogs, ADeselectedNewLoaderIsNoLongerShown)
{
    ScriptedModals modals([](QDialog& dialog) {
        if (auto* memo = dynamic_cast<CKVMemoEditDlg*>(&dialog))
            memo->m_Model.text = L"Третий";
        return int(QDialog::Accepted);
    });
    CKVBinderEditDlg editor(nullptr, *db);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("new")), Qt::LeftButton);
    ASSERT_EQ(modals.count, 1);
    QListWidget* list = editor.ListBox()->List();
    ASSERT_NE(list->currentItem(), nullptr);
    // The new loader is selected in the list at once, which the Ctrl+click below relies on.
    ASSERT_GE(editor.ListBox()->SelectedData(), 0);
    EXPECT_EQ(Find<QLineEdit>(&editor, 1313)->text(), QStringLiteral("Третий"));
    EXPECT_TRUE(Find<QLineEdit>(&editor, 1313)->isEnabled());
    const QRect item = list->visualItemRect(list->currentItem());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, item.center());
    QTest::keyRelease(list->viewport(), Qt::Key_Control);
    ASSERT_FALSE(list->currentItem()->isSelected());
    EXPECT_EQ(editor.ListBox()->SelectedData(), -1);
    EXPECT_FALSE(Find<QLineEdit>(&editor, 1313)->isEnabled());
    // The edit is emptied and not just disabled, so the name of a loader that is no longer
    // selected does not stay on view.
    EXPECT_TRUE(Find<QLineEdit>(&editor, 1313)->text().isEmpty());
}

TEST_F(LoaderDialogs, ExportWithoutSelectionAsksNothing)
{
    CKVBinderEditDlg editor(nullptr, *db);
    editor.show();
    editor.Action(CKVBinderEditDlg::kCmdExport)->trigger();
    // Export stops before it asks for a file when no loader is selected. Import needs no
    // selection; its one question also shows that the fake desktop does record them.
    EXPECT_TRUE(desktop.files.asked.empty());
    editor.Action(CKVBinderEditDlg::kCmdImport)->trigger();
    EXPECT_EQ(desktop.files.asked.size(), 1u);
}

TEST_F(LoaderDialogs, DelimitedTextKeysAndTheDelimiterEscape)
{
    CParserSchemesItem scheme = NewScheme(L"Продажи", 0);
    CKVParserCSVEditDlg dialog;
    ShowOn(dialog, scheme);
    QLineEdit* delimiter = Find<QLineEdit>(&dialog, 1370);
    // A new loader starts with the tab as its delimiter, shown as the two characters backslash and
    // t.
    EXPECT_EQ(delimiter->text(), QStringLiteral("\\t"));
    delimiter->setText(QStringLiteral("0x3b"));
    delimiter->setText(QStringLiteral("13"));
    // Enter turns the character code 13 into its escape. The binder holds the escape as two
    // characters too, not the control character itself. The code 59, a semicolon, stays as it was
    // typed.
    PressEnter(delimiter);
    EXPECT_EQ(delimiter->text(), QStringLiteral("\\r"));
    EXPECT_EQ(dialog.CsvModel().Csv().GetCSVBinder()->TextDelimiter, "\\r");
    delimiter->setText(QStringLiteral("59"));
    PressEnter(delimiter);
    EXPECT_EQ(delimiter->text(), QStringLiteral("59"));

    QLineEdit* header = Find<QLineEdit>(&dialog, 1366);
    // A lone minus is a number not yet finished and counts as 0; with the digit added it becomes
    // -1. The binder follows the typing without waiting for Enter.
    header->setText(QStringLiteral("-"));
    EXPECT_EQ(dialog.CsvModel().Csv().GetCSVBinder()->HeaderLine, 0);
    header->setText(QStringLiteral("-1"));
    EXPECT_EQ(dialog.CsvModel().Csv().GetCSVBinder()->HeaderLine, -1);
    // Enter in an edit, Escape on the dialog and Enter on a box must not close it, or a stray key
    // would throw away the mapping.
    PressEnter(header);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(Find<QComboBox>(&dialog, 1306), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());

    // Missing template: the message, nothing else.
    Find<QLineEdit>(&dialog, 1264)->setText(QString::fromStdString((dir / "none.csv").string()));
    QTest::mouseClick(Find<QPushButton>(&dialog, 1363), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_EQ(desktop.messages.Texts()[0], L"Файл " + Utf8ToWide((dir / "none.csv").string()) + L" не найден");

    // Save with nothing chosen: error tips, the dialog stays.
    QTest::mouseClick(Find<QPushButton>(&dialog, 1258), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    // The tip for the missing choice has kind 1 and the one at 1375 has kind 3. A refused save
    // leaves the loader's data empty.
    EXPECT_EQ(dialog.TipOf(1306)->property("tipKind").toInt(), 1);
    EXPECT_EQ(dialog.TipOf(1375)->property("tipKind").toInt(), 3);
    EXPECT_TRUE(scheme.Data.empty());
    // The stock note belongs to kind 4. This loader is of kind 0, so the note stays hidden.
    EXPECT_FALSE(Find<QLabel>(&dialog, 1462)->isVisible());
}

TEST_F(LoaderDialogs, DBaseCodePageBoxShowsTheLoadersPage)
{
    CParserDBFBinder binder;
    // The page reaches the dialog through the loader's JSON: 866 is set in a binder, saved into
    // the scheme and has to come up as item 0 of the code page box.
    binder.SetSourceEncodeCode(866);
    CParserSchemesItem scheme = NewScheme(L"Товары", 2);
    scheme.SetData(binder.SaveToJson());
    CKVParserDBFEditDlg dialog;
    ShowOn(dialog, scheme);
    EXPECT_EQ(Find<QComboBox>(&dialog, 1343)->currentIndex(), 0);
    EXPECT_NE(dialog.SourceBox(1451), nullptr);  // Code of the goods directory
    QTest::mouseClick(Find<QPushButton>(&dialog, 1262), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// "Строка подключения" and "Формат даты" are link buttons: underlined text
// in the link colour, no button frame, the pointing hand.
TEST_F(LoaderDialogs, TheOdbcLinkButtonsLookLikeLinks)
{
    CParserSchemesItem scheme = NewScheme(L"Остатки", 4);
    CKVParserODBCEditDlg dialog;
    ShowOn(dialog, scheme);
    for (int id : {1389, 1394}) {
        SCOPED_TRACE(id);
        auto* link = Find<QPushButton>(&dialog, id);
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->isFlat());
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::Active, QPalette::ButtonText),
                  link->palette().color(QPalette::Active, QPalette::Link));
        // Compared with an ordinary button as well: if the palette gave links and button texts one
        // colour, the check above would pass without the button looking like a link.
        EXPECT_NE(link->palette().color(QPalette::Active, QPalette::ButtonText),
                  Find<QPushButton>(&dialog, 1365)->palette().color(QPalette::Active, QPalette::ButtonText));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }
}

// The ODBC dialog opens wide enough for its caption and the loader's
// connection string (as far as the screen allows).
TEST_F(LoaderDialogs, TheOdbcDialogOpensWithItsCaptionAndConnectionWhole)
{
    const std::string connection = "DRIVER={SQLite3 ODBC Driver};Database=/srv/apteka/uchet.db;Timeout=5000";
    CParserODBCBinder binder;
    binder.SetConnectionString(connection);
    CParserSchemesItem scheme = NewScheme(L"Остатки через ODBC", 4);
    scheme.SetData(binder.SaveToJson());
    CKVParserODBCEditDlg dialog;
    ShowOn(dialog, scheme);
    // The widths are final once the waiting layout and resize events are handled.
    QApplication::processEvents();

    QLineEdit* edit = Find<QLineEdit>(&dialog, 1269);
    ASSERT_EQ(edit->text().toStdString(), connection);
    // The edit needs the width of the whole text and a few pixels for its inner margin; otherwise
    // the end of the connection string would be cut off.
    EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text()) + 4);
    EXPECT_GT(dialog.width(), QFontMetrics(QApplication::font()).horizontalAdvance(dialog.windowTitle()));
    EXPECT_LE(dialog.width(), dialog.screen()->availableGeometry().width());
}

TEST_F(LoaderDialogs, OdbcFullEditWithThePreviewOnItsWorker)
{
    kv::test::RegisterTestOdbcDriver();
    const std::string database = (dir / "shop.db").string();
    {
        // The block closes the database before the ODBC driver opens the same file.
        SQLite::Database source(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        source.exec("create table s (CODE text, QTY integer); insert into s values ('17', 5);");
    }
    std::ofstream(dir / "q.sql") << "select CODE, QTY from s";
    CParserSchemesItem scheme = NewScheme(L"Поставщики", 3);
    CKVParserODBCEditDlg dialog;
    ShowOn(dialog, scheme);

    // "Обновить" with nothing set: the script's message first.
    QTest::mouseClick(Find<QPushButton>(&dialog, 1365), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_EQ(desktop.messages.Texts()[0], L"Скрипт для получения данных не задан.");

    {
        ScriptedModals modals([](QDialog& d) {
            auto* memo = dynamic_cast<CKVMemoEditDlg*>(&d);
            EXPECT_NE(memo, nullptr);
            if (memo)
                memo->m_Model.text = L"select nothing";
            // The text is changed and the dialog then rejected, so the model's script has to stay
            // empty.
            return int(QDialog::Rejected);
        });
        QTest::mouseClick(Find<QPushButton>(&dialog, 1713), Qt::LeftButton);
        EXPECT_EQ(modals.count, 1);
        EXPECT_EQ(dialog.OdbcModel().ScriptText(), L"");
    }
    // The answer is given to the fake file dialog before the click, since the click asks for the
    // path and reads the script at once.
    desktop.files.AnswerPath(Utf8ToWide((dir / "q.sql").string()));
    QTest::mouseClick(Find<QPushButton>(&dialog, 1714), Qt::LeftButton);
    ASSERT_FALSE(desktop.files.asked.empty());
    EXPECT_EQ(desktop.files.asked.back().filters.size(), 3u);
    EXPECT_EQ(dialog.OdbcModel().ScriptText(), L"select CODE, QTY from s");

    QLineEdit* connection = Find<QLineEdit>(&dialog, 1269);
    QTest::keyClicks(connection,
                     QString::fromStdString("DRIVER={SQLite3 Kv Test};Database=" + database + ";PWD=topsecret"));
    // Leaving the edit masks the password; the binder keeps it.
    QTest::keyClick(connection, Qt::Key_Tab);
    // Emitted by hand as well, so that the masking does not depend on Tab moving the focus in a
    // test window.
    Q_EMIT connection->editingFinished();
    EXPECT_EQ(connection->text().toStdString(), "DRIVER={SQLite3 Kv Test};Database=" + database + ";PWD=********");
    // The edit and the binder differ on purpose from here on: the edit shows asterisks, while the
    // binder keeps the real password, in braces, for connecting.
    EXPECT_EQ(dialog.OdbcModel().Odbc().GetODBCBinder()->GetConnectionString(),
              "DRIVER={SQLite3 Kv Test};Database=" + database + ";PWD={topsecret}");
    QTest::keyClicks(Find<QLineEdit>(&dialog, 1344), QStringLiteral("%Y-%m-%d"));
    QTest::mouseClick(Find<QPushButton>(&dialog, 1365), Qt::LeftButton);
    // The click returns while the worker still runs. Until it ends the progress bar is visible and
    // saving is disabled, so a mapping cannot be saved over half a preview.
    EXPECT_TRUE(dialog.IsBusy());
    EXPECT_TRUE(dialog.findChild<QProgressBar*>(QStringLiteral("busy"))->isVisible());
    EXPECT_FALSE(Find<QPushButton>(&dialog, 1260)->isEnabled());
    // qWaitFor keeps the event loop running, so the worker's result can reach the dialog while the
    // test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Find<QComboBox>(&dialog, 1512)->itemText(1), QStringLiteral("[CODE] - 17"));
    // The items follow the order of the select, after an entry at index 0: CODE is 1 and QTY is 2.
    // Code is mapped to QTY here, which shows in the saved binder that the choice counts and not
    // the name.
    Choose(Find<QComboBox>(&dialog, 1512), 1);  // Name <- CODE
    Choose(Find<QComboBox>(&dialog, 1522), 2);  // Code <- QTY

    // The help page and the documentation link.
    {
        // The block limits the runner to this one click; its destructor restores exec() before the
        // steps below.
        ScriptedModals modals([](QDialog& d) {
            auto* help = dynamic_cast<CKVHtmlViewDlg*>(&d);
            EXPECT_NE(help, nullptr);
            if (help) {
                EXPECT_EQ(help->m_Caption, L"Справка по формату шаблона даты");
            }
            return int(QDialog::Rejected);
        });
        QTest::mouseClick(Find<QPushButton>(&dialog, 1394), Qt::LeftButton);
        EXPECT_EQ(modals.count, 1);
    }
    QTest::mouseClick(Find<QPushButton>(&dialog, 1389), Qt::LeftButton);
    ASSERT_EQ(desktop.opener.Opened().size(), 1u);
    // The fake desktop records the link, so no browser is started.
    EXPECT_EQ(desktop.opener.Opened()[0], CKVParserODBCEditDlg::kConnectionStringHelp);

    QTest::mouseClick(Find<QPushButton>(&dialog, 1260), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    CParserODBCBinder saved;
    // The loader is read back through a fresh binder, so the check covers what was written into
    // the scheme and not what the dialog still has in memory.
    ASSERT_TRUE(saved.LoadFromJsonText(scheme.GetDataText()));
    EXPECT_EQ(saved.GetSqlScript(), "select CODE, QTY from s");
    EXPECT_EQ(saved.GetDateFormat(), "%Y-%m-%d");
    ASSERT_NE(saved.FindColumnByTargetName("Code"), nullptr);
    EXPECT_EQ(saved.FindColumnByTargetName("Code")->SourceName, "QTY");

    // Opened again: the password is not shown.
    CKVParserODBCEditDlg again;
    ShowOn(again, scheme);
    EXPECT_FALSE(Find<QLineEdit>(&again, 1269)->text().contains(QStringLiteral("topsecret")));
}

// A preview whose query runs long: the window's end (closed, or gone with
// the program) stops the query rather than waiting for it, as the other
// windows' workers stop.
TEST_F(LoaderDialogs, TheOdbcDialogsEndStopsASlowPreview)
{
    CParserSchemesItem scheme = SlowOdbcScheme();
    // Held by pointer so that the test can end the window at a moment of its choosing and measure
    // how long the destructor takes.
    auto dialog = std::make_unique<CKVParserODBCEditDlg>();
    ShowOn(*dialog, scheme);
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1365), Qt::LeftButton);
    ASSERT_TRUE(dialog->IsBusy());
    QTest::qWait(500);  // the statement runs
    // Checked again after the wait: if the query had ended by itself, the test would show nothing
    // about stopping it.
    ASSERT_TRUE(dialog->IsBusy());
    QElapsedTimer clock;
    clock.start();
    dialog.reset();
    // The query would take hours, so an end within 20 seconds means it was stopped and not waited
    // for.
    EXPECT_LT(clock.elapsed(), 20000) << "the window waited for the query";
    EXPECT_TRUE(desktop.messages.Texts().empty());
    // The override cursor belongs to the whole application, so one left behind would also show
    // over the other windows.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor outlived the window";
}

// The user stops a preview whose query runs long: "Закрыть" and the window's
// close stop the query and close the window once the worker has ended;
// Escape stops it and the window stays, ready for the next preview. None
// says anything.
TEST_F(LoaderDialogs, TheUserStopsASlowOdbcPreview)
{
    // The three ways to stop, with what has to become of the window: the first two close it,
    // Escape leaves it open.
    const struct {
        const char* how;
        std::function<void(CKVParserODBCEditDlg&)> stop;
        bool closes;
    } cases[] = {
        {"Закрыть", [](CKVParserODBCEditDlg& d) { QTest::mouseClick(Find<QPushButton>(&d, 1263), Qt::LeftButton); },
         true},
        {"the window's close", [](CKVParserODBCEditDlg& d) { d.close(); }, true},
        {"Escape", [](CKVParserODBCEditDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CParserSchemesItem scheme = SlowOdbcScheme();
        CKVParserODBCEditDlg dialog;
        ShowOn(dialog, scheme);
        QTest::mouseClick(Find<QPushButton>(&dialog, 1365), Qt::LeftButton);
        ASSERT_TRUE(dialog.IsBusy());
        // The close button has to stay enabled during a preview, because it is one of the ways to
        // stop it.
        EXPECT_TRUE(Find<QPushButton>(&dialog, 1263)->isEnabled());
        QTest::qWait(300);  // the statement runs
        ASSERT_TRUE(dialog.IsBusy());
        // This asks the worker to stop and may return before it has, so the window's state is
        // checked after the wait below.
        c.stop(dialog);
        // The worker has been joined once the window is no longer busy.
        ASSERT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.IsBusy(); }, 60000));
        EXPECT_EQ(dialog.isVisible(), !c.closes);
        if (c.closes) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
        // A stop the user asked for is not an error, so no message is shown.
        EXPECT_TRUE(desktop.messages.Texts().empty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (c.closes)
            continue;
        // The next preview runs.
        dialog.OdbcModel().SetScriptText(L"select 17 as CODE");
        QTest::mouseClick(Find<QPushButton>(&dialog, 1365), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.IsBusy(); }, 60000));
        EXPECT_TRUE(desktop.messages.Texts().empty());
        EXPECT_EQ(Find<QComboBox>(&dialog, 1580)->itemText(1), QStringLiteral("[CODE] - 17"));
    }
}

// The query limit holds although the SQLite driver ignores it: the preview
// ends with the limit's message and the window stays usable.
TEST_F(LoaderDialogs, TheOdbcPreviewEndsAtTheQueryLimit)
{
    CParserSchemesItem scheme = SlowOdbcScheme();
    CKVParserODBCEditDlg dialog;
    ShowOn(dialog, scheme);
    // The limit is one second, as the message below shows. It is set on the dialog's own parser
    // before the preview starts.
    dialog.OdbcModel().Odbc().QueryTimeout = 1;
    QTest::mouseClick(Find<QPushButton>(&dialog, 1365), Qt::LeftButton);
    ASSERT_TRUE(dialog.IsBusy());
    // The wait is far longer than the limit but far shorter than the query, so a limit that does
    // not work fails here.
    ASSERT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.IsBusy(); }, 60000));
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_EQ(desktop.messages.Texts()[0], L"Время ожидания ответа на запрос ODBC истекло (1 с)");
    EXPECT_TRUE(dialog.isVisible());
    // Both buttons are disabled or useless while a preview runs, so they have to come back after a
    // failed one for the user to try again.
    EXPECT_TRUE(Find<QPushButton>(&dialog, 1365)->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&dialog, 1260)->isEnabled());
}

TEST(DelimitedTextPage, ValuesAndSignalsOnItsOwn)
{
    CKVParserCSVEditDlgPage1 page;
    EXPECT_EQ(page.FirstDataLine, 1);
    EXPECT_EQ(page.HeaderLine, 0);
    // The tab as a three-digit decimal code, 9. It stays in this form until Enter in the edit
    // turns it into the escape.
    EXPECT_EQ(page.Delimiter, L"009");
    // Copies the page's values into its edits. The listeners are connected after it, so the lists
    // below hold what the typing causes and nothing from this first filling.
    page.ShowValues();
    EXPECT_EQ(page.DelimiterEdit()->text(), QStringLiteral("009"));
    std::vector<int> firstLines, headerLines;
    std::vector<std::string> delimiters;
    page.FirstDataLineChanged.connect([&](int v) { firstLines.push_back(v); });
    page.HeaderLineChanged.connect([&](int v) { headerLines.push_back(v); });
    page.DelimiterChanged.connect([&](std::string v) { delimiters.push_back(v); });
    page.show();

    page.FirstDataLineEdit()->clear();
    // Clearing the edit reports 0, the x is refused and reports nothing, and the 2 reports 2.
    // Enter adds no further call, which gives 0, 2.
    QTest::keyClicks(page.FirstDataLineEdit(), QStringLiteral("x2"));  // digits only
    PressEnter(page.FirstDataLineEdit());
    EXPECT_EQ(firstLines, (std::vector<int>{0, 2}));
    page.HeaderLineEdit()->clear();
    // Three reports: 0 for the cleared edit, 0 again for the lone minus, and -1 once the digit
    // follows.
    QTest::keyClicks(page.HeaderLineEdit(), QStringLiteral("-1"));
    EXPECT_EQ(headerLines, (std::vector<int>{0, 0, -1}));
    // The delimiter is reported on Enter: the list holds one entry for it, the escape, and not the
    // code 009.
    PressEnter(page.DelimiterEdit());
    EXPECT_EQ(page.DelimiterEdit()->text(), QStringLiteral("\\t"));
    EXPECT_EQ(delimiters, (std::vector<std::string>{"\\t"}));
    page.DelimiterEdit()->setText(QStringLiteral("ESC"));
    PressEnter(page.DelimiterEdit());
    // A text that is not a number is kept as it stands and reported unchanged.
    EXPECT_EQ(page.Delimiter, L"ESC");
    EXPECT_EQ(delimiters.back(), "ESC");
}
