/*
 * Checks ControlQueryBinder over a small SQLite file, with fake controls that write into variables
 * of the test. A test registers query texts for ids, binds controls to a group name, a column and
 * a query id, then refreshes the group and compares the returned count and the controls' state.
 * Bindings of one query share its first row, which stays cached until the statements are released,
 * and several tests turn on that.
 */
#include "Dialogs/model/ControlQueryBinder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "SQLiteCpp/SQLiteCpp.h"
#include "fakes/FakeDesktop.h"
#include "support/TempDir.h"

namespace {

// Kept apart from the fake control because the binder takes ownership of the control; the test
// still reads the result here. A selected index of -1 means no selection.
struct ComboState {
    std::vector<std::wstring> items;
    int selected = -1;
};

class FakeCombo : public IBoundComboBox {
public:
    explicit FakeCombo(ComboState& state) : m_state(state) {}
    // Gives the address of the state and not of the fake, so two FakeCombo objects over one
    // ComboState count as the same control. The list and select bindings of the tax combo rely on
    // this.
    const void* Control() const override { return &m_state; }
    void ClearItems() override
    {
        m_state.items.clear();
        // The selection goes with the items, so a fill that came after a selection would leave -1
        // and show up in the test.
        m_state.selected = -1;
    }
    void AddItem(const std::wstring& text) override { m_state.items.push_back(text); }
    int ItemCount() const override { return static_cast<int>(m_state.items.size()); }
    void SelectItem(int index) override { m_state.selected = index; }

private:
    ComboState& m_state;
};

class FakeText : public IBoundTextControl {
public:
    explicit FakeText(std::wstring& text) : m_text(text) {}
    void SetText(const std::wstring& text) override { m_text = text; }

private:
    std::wstring& m_text;
};

class BinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<SQLite::Database>((dir / "binder.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The tax ids run from 0 without gaps, so an id equals its index in a list ordered by ID:
        // the company's tax system 2 is item 2. That row's Name is NULL on purpose, to cover an
        // empty item.
        db->exec("CREATE TABLE TaxSystem (ID INTEGER, Name TEXT);"
                 "INSERT INTO TaxSystem VALUES (0, 'ОСН'), (1, 'УСН'), (2, NULL);"
                 "CREATE TABLE Company (Id INTEGER, Name TEXT, Tin TEXT, IdTaxSystem INTEGER);"
                 "INSERT INTO Company VALUES (7, 'Аптека «Здоровье»', '7701234567', 2);");
    }

    // Declared before the database, so it is destroyed after it and the file is closed by then.
    kv::test::TempDir dir;
    std::unique_ptr<SQLite::Database> db;
    kv::test::FakeDesktop desktop;
};

TEST_F(BinderTest, QueryIdsRunFromOneInOrderOfRegistration)
{
    ControlQueryBinder binder(db.get());
    EXPECT_EQ(binder.AddQuery(L"select 1"), 1);
    EXPECT_EQ(binder.AddQuery(L"select 1"), 2);  // the same text gets a new id
    EXPECT_EQ(binder.AddQuery(L"select 2"), 3);
}

TEST_F(BinderTest, ListModeAddsOneItemPerRowOrOnlyTheFirst)
{
    ControlQueryBinder binder(db.get());
    const int list = binder.AddQuery(L"SELECT Name FROM TaxSystem ORDER BY ID");
    ComboState all, first;
    // The last argument tells the two bindings apart: true takes a row for each item, false stops
    // after the first. They sit in separate groups so that each count can be checked alone.
    binder.AddComboBinding(L"All", L"Name", std::make_unique<FakeCombo>(all), list, ControlQueryBinder::ListMode, true);
    binder.AddComboBinding(L"First", L"Name", std::make_unique<FakeCombo>(first), list, ControlQueryBinder::ListMode,
                           false);
    EXPECT_EQ(binder.Refresh(true, L"All"), 3);
    EXPECT_EQ(all.items, (std::vector<std::wstring>{L"ОСН", L"УСН", L""}));  // NULL gives an empty item
    EXPECT_EQ(binder.Refresh(true, L"First"), 1);
    EXPECT_EQ(first.items, std::vector<std::wstring>{L"ОСН"});
}

TEST_F(BinderTest, RefreshingAListGroupTwiceShowsEachItemOnce)
{
    ControlQueryBinder binder(db.get());
    const int list = binder.AddQuery(L"SELECT Name FROM TaxSystem ORDER BY ID");
    ComboState combo;
    binder.AddComboBinding(L"Tax", L"Name", std::make_unique<FakeCombo>(combo), list, ControlQueryBinder::ListMode,
                           true);
    EXPECT_EQ(binder.Refresh(true, L"Tax"), 3);
    db->exec("INSERT INTO TaxSystem VALUES (3, 'ЕСХН')");
    // The result is 4 and not 3 + 4 = 7, since the combo is emptied before it is filled again. The
    // new row shows because the first refresh, called with true, did not leave its result cached.
    EXPECT_EQ(binder.Refresh(true, L"Tax"), 4);
    EXPECT_EQ(combo.items, (std::vector<std::wstring>{L"ОСН", L"УСН", L"", L"ЕСХН"}));
}

TEST_F(BinderTest, OneGroupFillsEditsAndSelectionFromOneRunOfEachQuery)
{
    // countrun() counts the runs of the card's query (one row a run).
    int runs = 0;
    // The counter is passed as user data, as a C callback cannot capture it. The function is not
    // declared deterministic, so SQLite may not treat its result as constant.
    ASSERT_EQ(sqlite3_create_function_v2(
                  db->getHandle(), "countrun", 0, SQLITE_UTF8, &runs,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                      ++*static_cast<int*>(sqlite3_user_data(context));
                      sqlite3_result_int(context, 1);
                  },
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    ControlQueryBinder binder(db.get());
    const int list = binder.AddQuery(L"SELECT Name FROM TaxSystem ORDER BY ID");
    const int card =
        binder.AddQuery(L"SELECT Name, Tin, IdTaxSystem, 'x' AS RowVer, countrun() AS Runs FROM Company WHERE Id = 7");
    ComboState tax;
    std::wstring name, tin, untouched = L"старый";
    binder.AddComboBinding(L"CompanyDlgFillData", L"Name", std::make_unique<FakeCombo>(tax), list,
                           ControlQueryBinder::ListMode, true);
    // The same state is bound a second time, now to the card query, whose IdTaxSystem picks the
    // item. The selection must follow the fill, which would reset it.
    binder.AddComboBinding(L"CompanyDlgFillData", L"IdTaxSystem", std::make_unique<FakeCombo>(tax), card,
                           ControlQueryBinder::SelectMode, false);
    binder.AddEditBinding(L"CompanyDlgFillData", L"Name", std::make_unique<FakeText>(name), card);
    binder.AddMaskEditBinding(L"CompanyDlgFillData", L"Tin", std::make_unique<FakeText>(tin), card);
    binder.AddEditBinding(L"Other", L"Name", std::make_unique<FakeText>(untouched), card);

    // Group names match ignoring letter case; the select fill adds nothing.
    EXPECT_EQ(binder.Refresh(false, L"companydlgfilldata"), 3 + 0 + 1 + 1);
    EXPECT_EQ(name, L"Аптека «Здоровье»");
    EXPECT_EQ(tin, L"7701234567");
    EXPECT_EQ(tax.selected, 2);
    EXPECT_EQ(untouched, L"старый");
    // Three bindings read the card query in this refresh, yet it ran once.
    EXPECT_EQ(runs, 1);

    // Without releasing, the cached first row serves later readers (the card
    // reads RowVer this way when it saves).
    bool hasRow = false;
    SQLite::Statement* statement = binder.GetStatement(card, hasRow);
    ASSERT_NE(statement, nullptr);
    EXPECT_TRUE(hasRow);
    EXPECT_EQ(statement->getColumn("RowVer").getString(), "x");
    EXPECT_EQ(runs, 1);

    // Dropping the cached row forces the next refresh to run the card query again, which takes the
    // counter from 1 to 2.
    binder.ReleaseStatements();
    binder.Refresh(true, L"CompanyDlgFillData");
    EXPECT_EQ(runs, 2);
}

TEST_F(BinderTest, AListBindingLeavesTheSharedRowForTheOthers)
{
    ControlQueryBinder binder(db.get());
    const int list = binder.AddQuery(L"SELECT Name FROM TaxSystem ORDER BY ID");
    ComboState combo;
    std::wstring first;
    binder.AddComboBinding(L"G", L"Name", std::make_unique<FakeCombo>(combo), list, ControlQueryBinder::ListMode, true);
    binder.AddEditBinding(L"G", L"Name", std::make_unique<FakeText>(first), list);
    // The list walks through all three rows while the edit needs the first row of the same query:
    // 3 items + 1 edit = 4. Were the row shared without care, the edit would show a later name or
    // nothing.
    EXPECT_EQ(binder.Refresh(true, L"G"), 4);
    EXPECT_EQ(first, L"ОСН");
}

TEST_F(BinderTest, EmptyResultsAndMissingQueriesChangeNothing)
{
    ControlQueryBinder binder(db.get());
    const int none = binder.AddQuery(L"SELECT Name, IdTaxSystem FROM Company WHERE Id = -1");
    ComboState combo;
    combo.items = {L"a", L"b", L"c"};
    combo.selected = 1;
    std::wstring edit = L"как было";
    binder.AddComboBinding(L"G", L"IdTaxSystem", std::make_unique<FakeCombo>(combo), none,
                           ControlQueryBinder::SelectMode, false);
    binder.AddEditBinding(L"G", L"Name", std::make_unique<FakeText>(edit), none);
    // Ids start at 1, so -1 names no query.
    binder.AddEditBinding(L"G", L"Name", std::make_unique<FakeText>(edit), -1);
    binder.AddEditBinding(L"G", L"Name", std::make_unique<FakeText>(edit), 99);  // never registered
    // A query without rows and an unknown id both count as 0. Only a database error gives -1 and a
    // message.
    EXPECT_EQ(binder.Refresh(true, L"G"), 0);
    EXPECT_EQ(combo.selected, 1);
    EXPECT_EQ(edit, L"как было");
    EXPECT_TRUE(desktop.messages.Texts().empty());
}

TEST_F(BinderTest, ReleasingMakesTheNextRefreshSeeCurrentData)
{
    ControlQueryBinder binder(db.get());
    const int card = binder.AddQuery(L"SELECT Name FROM Company WHERE Id = 7");
    std::wstring name;
    binder.AddEditBinding(L"G", L"Name", std::make_unique<FakeText>(name), card);
    binder.Refresh(false, L"G");
    db->exec("UPDATE Company SET Name = 'Новое имя' WHERE Id = 7");
    // Called with false both times, so the changed name is not read although the update went
    // through the same connection.
    binder.Refresh(false, L"G");
    EXPECT_EQ(name, L"Аптека «Здоровье»");  // the cached row
    binder.ReleaseStatements();
    binder.Refresh(true, L"G");
    EXPECT_EQ(name, L"Новое имя");
}

TEST_F(BinderTest, DatabaseErrorsAreReportedNotThrown)
{
    ControlQueryBinder binder(db.get());
    const int bad = binder.AddQuery(L"SELECT Name FROM NoSuchTable");
    // This query is valid by itself; the error comes from the binding below, which asks for a
    // column the result lacks.
    const int missingColumn = binder.AddQuery(L"SELECT Name FROM Company");
    std::wstring edit = L"как было";
    binder.AddEditBinding(L"Bad", L"Name", std::make_unique<FakeText>(edit), bad);
    binder.AddEditBinding(L"Column", L"NoSuchColumn", std::make_unique<FakeText>(edit), missingColumn);

    EXPECT_EQ(binder.Refresh(true, L"Bad"), -1);
    EXPECT_NE(binder.GetLastError().find(L"NoSuchTable"), std::wstring::npos);
    EXPECT_EQ(binder.Refresh(true, L"Column"), -1);
    EXPECT_EQ(edit, L"как было");
    const auto shown = desktop.messages.Shown();
    // Each of the two failed refreshes shows one message.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].icon, kv::platform::eMessageIcon::Error);
    // In Russian; SQLite's text stays with the binder and in the log.
    EXPECT_EQ(shown[0].text, L"Не удалось загрузить данные. Подробности записаны в журнал программы.");

    // Outside Refresh the wrapper's error passes as it always does.
    bool hasRow = false;
    EXPECT_THROW(binder.GetStatement(bad, hasRow), SQLite::ExceptionThrow);
}

TEST_F(BinderTest, ClearDropsTheBindingsButKeepsTheQueryIds)
{
    ControlQueryBinder binder(db.get());
    binder.AddQuery(L"select 1");
    std::wstring edit;
    // The literal 1 is the id that the AddQuery call above returned, being the first.
    binder.AddEditBinding(L"G", L"1", std::make_unique<FakeText>(edit), 1);
    EXPECT_EQ(binder.BindingCount(), 1u);
    binder.Clear();
    EXPECT_EQ(binder.BindingCount(), 0u);
    // The numbering goes on at 2, so an id handed out before Clear is not given to another query.
    EXPECT_EQ(binder.AddQuery(L"select 2"), 2);
}

}  // namespace
