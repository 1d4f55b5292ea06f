/*
 * Runs grid models of several kinds against a real SQLite database and checks the texts their
 * cells show, after first checking the free functions that turn codes and amounts into texts and
 * prices. The fixture fills the tables, and each grid is then created with a shared recording
 * control. Creation brings in the column description and, for some kinds, the rows as well. The
 * other kinds stay empty until their script is fetched, given its parameters and loaded. Expected
 * values are read through the view, so they also reflect searches, filters and sorting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Dialogs/grid/ConcreteGrids.h"
#include "client/DbTestEnv.h"
#include "client/ResourcePack.h"
#include "client/Dialogs/grid/GridTestSupport.h"
#include "shared/TextConv.h"

using kv::test::RecordingGridControl;

// The first two arguments act as presence flags: any nonzero value counts, so 2 and 0 means sales
// only, 0 and 5 purchases only. With both at zero there is no kind to name and the undefined text
// is returned.
TEST(ConcreteGridTexts, KindsOfAction)
{
    EXPECT_EQ(ActionKindText(1, 1, false), L"Продажи и закупки апткеи");
    EXPECT_EQ(ActionKindText(1, 1, true), L"Продажи и закупки аптеки");
    EXPECT_EQ(ActionKindText(2, 0, false), L"Продажи аптеки");
    EXPECT_EQ(ActionKindText(0, 5, true), L"Закупки аптеки");
    EXPECT_EQ(ActionKindText(0, 0, false), L"Не определено");
}

TEST(ConcreteGridTexts, ActStates)
{
    EXPECT_EQ(ActStateText(1), L"Отклонен/Аннулирован");
    EXPECT_EQ(ActStateText(2), L"Оплачен");
    EXPECT_EQ(ActStateText(3), L"Новый");
    EXPECT_EQ(ActStateText(4), L"Подписан аптекой");
    EXPECT_EQ(ActStateText(5), L"Подписан АО «Брантекс Технологии»");
    // State 99 has its own text although it lies far outside the run from 1 to 5. Its neighbours
    // in the sequence, 0 and 6, fall through to the fallback text.
    EXPECT_EQ(ActStateText(99), L"Не оплачен");
    EXPECT_EQ(ActStateText(0), L"Не верный статус");
    EXPECT_EQ(ActStateText(6), L"Не верный статус");
}

TEST(ConcreteGridTexts, UnitPriceInHundredths)
{
    // The flags stand beside the values because UnitPrice takes pointers: a missing value is a
    // null pointer, which is a different case from a zero.
    struct Case {
        float total;
        bool hasTotal;
        int32_t quantity;
        bool hasQuantity;
        float price;
    };
    const Case cases[] = {
        {100.0f, true, 3, true, 33.33f},
        {100.0f, true, 0, true, 100.0f},
        {100.0f, true, 0, false, 100.0f},
        {0, false, 3, true, 0.0f},
        {200.0f, true, 3, true, 66.67f},    // 66.666… rounds up
        {-200.0f, true, 3, true, -66.67f},  // halves and more away from zero
        {0.05f, true, 2, true, 0.03f},      // 2.5 hundredths: the half goes up
        {1.0f, true, -4, true, -0.25f},
        {3e7f, true, 7, true, 4285714.29f},
        {33.33f, true, 1, true, 33.33f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " / " + std::to_string(c.quantity));
        // A null total gives 0. A null or zero quantity gives the total undivided, so 100 over 0
        // stays 100. Otherwise the quotient is rounded to hundredths: 200 / 3 is 6666.67
        // hundredths, which becomes 6667 and then 66.67.
        const float price = UnitPrice(c.hasTotal ? &c.total : nullptr, c.hasQuantity ? &c.quantity : nullptr);
        // The comparison allows a few float steps, which the large case needs: near 4285714
        // neighbouring floats are 0.5 apart, so 4285714.29 has no exact float.
        EXPECT_FLOAT_EQ(price, c.price);
    }
}

namespace {

class ConcreteGridsTest : public kv::test::DbTest {
protected:
    // A fixed clock. The bonus end dates are built from it and the same value is passed to
    // FlameImage, so results do not depend on the day the tests run.
    static constexpr int64_t kNow = 1800000000;

    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        // The rows are chosen for their edges: document states null, 0 and 99, a zero quantity, a
        // null sum, and bonuses ending 60 seconds before kNow and 10 days 1 hour, 11 days and 31
        // days after it. Tests count on these numbers and on row order, so a changed or added row
        // can shift the expectations of several tests.
        Exec(R"(
insert into CompanyList (IdCompany, Name) values (7, 'ООО Ромашка'), (8, 'ИП Петров');
insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IdDocState, Signed, PRINTED)
values ('A1', 7, 'N-1', 1700000000, 1500.5, 250.08, 5, 1, 0), ('A2', 8, 'N-2', 1700100000, 10, 0, 3, 0, 1),
       ('A3', 7, 'N-3', 1700200000, 20, 0, 99, 0, 0), ('A4', 7, 'N-4', 1700300000, 30, 0, null, 0, 0),
       ('A5', 7, 'N-5', 1700400000, 40, 0, 0, 0, 0);
insert into guidProdAction (GuidProdAction, Name, ActionType, Producer) values
       ('P1', 'Весна', 'Продажа и закупка', 'Фарма'), ('P2', 'Лето', 'Закупка', 'Фарма'), ('P3', 'Осень', null, 'Био');
insert into GuidProdAct (IdActItem, GuidProdAct, GuidProdAction, Name, Quantity, Price, Sum, SumVat) values
       (1, 'A1', 'P1', 'Весна', 3, 0, 100, 10), (2, 'A1', 'P2', 'Лето', 0, 0, 50, 5), (3, 'A1', 'P3', 'Осень', 2, 0, null, 0);
insert into BonusDetailEx (IdCompany, CompanyName, IdDepartment, DepartmentName, Name, ActionType, Producer, DateFrom,
       DateTo, Criterion, Price, isBudget, Quantity, Amount, Paid, Unpaid) values
       (7, 'ООО Ромашка', 1, 'Аптека 1', 'Весна', 'Продажа и закупка', 'Фарма', 0, )" + std::to_string(kNow + 10 * 86400 + 3600) + R"(, 10, 2.5, 1, 5, 12.5, 0, 12.5),
       (7, 'ООО Ромашка', 1, 'Аптека 1', 'Лето', 'Закупка', 'Фарма', 0, )" + std::to_string(kNow + 11 * 86400) + R"(, 10, 1, 0, 10, 10, 10, 0),
       (7, 'ООО Ромашка', 2, 'Аптека 2', 'Осень', 'Продажа', 'Био', 0, )" + std::to_string(kNow + 31 * 86400) + R"(, 0, 1, 0, 0, 0, 0, 3),
       (7, 'ООО Ромашка', 2, 'Аптека 2', 'Зима', null, 'Био', 0, )" + std::to_string(kNow - 60) + R"(, 10, 1, 0, 3, 3, 0, 3),
       (8, 'ИП Петров', 3, 'Аптека 3', 'Весна', 'Продажа и закупка', 'Фарма', 0, 0, 10, 1, 0, 1, 1, 0, 1);
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate) values
       ('C1', 7, 1, 1, 1700000000), ('C2', 7, 2, 0, 1700000001), ('C3', 7, null, 0, 1700000002), ('C4', 8, 1, 0, 0);
insert into guidProdContract (GuidProdContract, IdCompany, Number, Name, DateFrom, DateTo) values
       ('C1', 7, '1', 'Договор один', 1690000000, 1790000000), ('C2', 7, '2', 'Договор два', 1690000001, 0),
       ('C3', 7, '3', 'Договор три', 1690000002, 0), ('C4', 8, '4', 'Договор четыре', 0, 0);
insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, BankName, IsCurrent, RowVer) values
       (11, 7, '044525225', '40702810000000000001', 'ПАО Сбербанк', 1, 5), (12, 7, '044525974', '40702810000000000002', 'АО Т-Банк', 0, 6),
       (13, 8, '044525974', '40702810000000000003', 'АО Т-Банк', 1, 7);
insert into CompanyListEx (IdCompany, CompanyList_Name, Tin, IsSigned, UNPAID) values
       (7, 'ООО Ромашка', '7700000001', 1, 15.5), (8, 'ИП Петров', '770000000002', 0, 1), (9, 'ООО Третья', '7700000003', 3, 0);
)");
    }

    void Exec(const std::string& sql) { g_pDataBase->exec(sql); }

    // Select holds the name of a script resource, not SQL, and is read from the grid's
    // description, so Create must come first. The script is converted to UTF-8 because SQLite
    // expects its statement text in that encoding.
    std::string Script(const CKVGridModel& grid)
    {
        std::string text;
        EXPECT_TRUE(resources->GetText(text, WideToAnsi(grid.info.Select)));
        return AnsiToUtf8(text);
    }

    // Grids made in one test share the control and the database. A kind that loads at creation
    // already has its rows when this returns.
    void Create(CKVGridModel& grid) { grid.Create(&control, resources.get(), g_pDataBase); }

    // The texts of one column of the view.
    static std::vector<std::wstring> Column(const CKVGridModel& grid, const std::wstring& name)
    {
        std::vector<std::wstring> texts;
        const int32_t c = grid.data.GetColumnIndex(name);
        // Only rows of the view are read, in view order, so the same call before and after a
        // search or a sort gives different lists.
        for (int32_t r = 0; r < grid.data.viewRowCount; ++r)
            texts.push_back(grid.data.GetCellText(r, c));
        return texts;
    }

    static std::string Replace(std::string sql, const std::string& id)
    {
        // Puts the id in place of each question mark, for scripts that are loaded as plain text
        // and have no statement to bind to. The search resumes after the inserted id, so the loop
        // ends even if the id itself contained a question mark.
        for (size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at + id.size()))
            sql.replace(at, 1, id);
        return sql;
    }

    // Records what the grids report. The last entry of rowCounts belongs to whichever grid
    // reported last.
    RecordingGridControl control;
};

using W = std::vector<std::wstring>;

}  // namespace

TEST_F(ConcreteGridsTest, ActsMainGridShowsStateTexts)
{
    CKVGridModel grid(eGridKind::ActsMain);
    Create(grid);
    // Fatal on mismatch, because the checks below index the column lists directly, up to row 4.
    ASSERT_EQ(grid.data.viewRowCount, 5);
    EXPECT_EQ(control.rowCounts.back(), 5);
    // The order is the reverse of the inserts, so act A1 is at index 4 and A5 at index 0.
    EXPECT_EQ(Column(grid, L"DocNum"), (W{L"N-5", L"N-4", L"N-3", L"N-2", L"N-1"}));
    EXPECT_EQ(Column(grid, L"STATESTR"), (W{L"Не верный статус", L"Не верный статус", L"Не оплачен", L"Новый",
                                            L"Подписан АО «Брантекс Технологии»"}));
    EXPECT_EQ(Column(grid, L"IDSTATE"), (W{L"0", L"0", L"99", L"3", L"5"}));  // stored even for an empty state
    EXPECT_EQ(Column(grid, L"CompanyName")[4], L"ООО Ромашка");
    EXPECT_EQ(Column(grid, L"TotalSum")[4], L"1 500,50 \u20BD");
    EXPECT_EQ(Column(grid, L"Gid")[0], L"A5");
    // Searching, sorting and filtering by date as the acts dialog does.
    grid.data.BuildSearchIndex();
    // Four of the five acts belong to the matching company; N-2 drops out here. The search term is
    // lower case while the stored name is capitalised.
    grid.data.SearchAnyWord({grid.data.GetColumnIndex(L"CompanyName")}, true, L"ромаш");
    EXPECT_EQ(grid.data.viewRowCount, 4);
    // SetValueInt64 allocates the buffer when given a null pointer. The filter takes both buffers
    // over, so the test does not free them.
    void* from = nullptr;
    void* to = nullptr;
    SetValueInt64(from, 1700100000);
    SetValueInt64(to, 1700300000);
    // Both bounds are inclusive: N-4 is dated exactly 1700300000 and stays, while N-1 and N-5 lie
    // outside. N-2 also meets the lower bound but was already removed by the search.
    grid.data.SetFilter(L"DateFilter", grid.data.GetColumnIndex(L"DocDate"), from, kFilterInRange, kFilterNoConnector, to);
    grid.data.Sort(grid.data.GetColumnIndex(L"DocNum"), true, false);
    // The filter takes effect on the view only here. Search, filter and sort order then hold
    // together, leaving N-3 and N-4 in ascending order.
    grid.data.Refresh();
    EXPECT_EQ(Column(grid, L"DocNum"), (W{L"N-3", L"N-4"}));
}

TEST_F(ConcreteGridsTest, MoneyKeepsItsKopecks)
{
    // The amount needs a double: near 1234567 floats are 0.125 apart, so a float would hold
    // 1234567.875 and show 88 kopecks. The update comes before Create because the main grid reads
    // its rows at creation.
    Exec("update ProdActList set TotalSum = 1234567.89, TotalSumVat = 205761.31 where GuidProdAct = 'A2';"
         "update GuidProdAct set Sum = 1234567.89, Quantity = 1 where IdActItem = 1;");
    CKVGridModel acts(eGridKind::ActsMain);
    Create(acts);
    EXPECT_EQ(Column(acts, L"TotalSum")[3], L"1 234 567,89 \u20BD");
    EXPECT_EQ(Column(acts, L"TotalSumVat")[3], L"205 761,31 \u20BD");
    CKVGridModel lines(eGridKind::ActsDetails);
    Create(lines);
    SQLite::Statement statement(*g_pDataBase, Script(lines));
    statement.bind(":GuidProdAct", std::string("A1"));
    ASSERT_TRUE(lines.data.LoadFromStatement(statement));
    // With a quantity of 1 the unit price equals the sum, so the amount has to survive the
    // division and rounding as well as the storage.
    EXPECT_EQ(Column(lines, L"Price")[0], L"1 234 567,89 \u20BD");
    const double total = 1234567.89;
    const int32_t one = 1;
    EXPECT_DOUBLE_EQ(UnitPrice(&total, &one), 1234567.89);
}

TEST_F(ConcreteGridsTest, ActsDetailsGridComputesKindAndUnitPrice)
{
    CKVGridModel grid(eGridKind::ActsDetails);
    Create(grid);
    // Creation leaves this kind empty, since its script needs the act to be bound first.
    EXPECT_EQ(grid.data.viewRowCount, 0);
    SQLite::Statement statement(*g_pDataBase, Script(grid));
    statement.bind(":GuidProdAct", std::string("A1"));
    ASSERT_TRUE(grid.data.LoadFromStatement(statement));
    // The kind comes from the action each line refers to; the third action has a null type and so
    // is undefined.
    EXPECT_EQ(Column(grid, L"DataTypeString"), (W{L"Продажи и закупки апткеи", L"Закупки аптеки", L"Не определено"}));
    // 100 over 3 gives 33.33, 50 with a zero quantity stays 50, and a null sum gives 0 whatever
    // the quantity.
    EXPECT_EQ(Column(grid, L"Price"), (W{L"33,33 \u20BD", L"50,00 \u20BD", L"0,00 \u20BD"}));
    // An act without lines shows none (not the previous act's).
    SQLite::Statement none(*g_pDataBase, Script(grid));
    none.bind(":GuidProdAct", std::string("A2"));
    EXPECT_FALSE(grid.data.LoadFromStatement(none));
    EXPECT_EQ(grid.data.viewRowCount, 0);
    EXPECT_EQ(control.rowCounts.back(), 0);
}

TEST_F(ConcreteGridsTest, BonusGrids)
{
    CKVGridModel sum(eGridKind::CompanySummaryBonus);
    Create(sum);
    EXPECT_EQ(Column(sum, L"CompanyName"), (W{L"ИП Петров", L"ООО Ромашка"}));
    // One row per company with its unpaid amounts added up: 12.5 + 0 + 3 + 3 = 18.5 for company 7.
    EXPECT_EQ(Column(sum, L"Unpaid"), (W{L"1,00 \u20BD", L"18,50 \u20BD"}));

    CKVGridModel details(eGridKind::BonusCompanyViewDetails);
    Create(details);
    SQLite::Statement statement(*g_pDataBase, Script(details));
    statement.bind(":IdCompany", int32_t{7});
    ASSERT_TRUE(details.data.LoadFromStatement(statement));
    ASSERT_EQ(details.data.viewRowCount, 4);
    // Rows follow the end date, earliest first, starting with the bonus that has already ended.
    EXPECT_EQ(Column(details, L"Name"), (W{L"Зима", L"Весна", L"Лето", L"Осень"}));
    EXPECT_EQ(Column(details, L"ActionType"), (W{L"Не определено", L"Продажи и закупки аптеки", L"Закупки аптеки", L"Продажи аптеки"}));
    // Quantity below the criterion: orange (3 of 10 and 5 of 10), not 10 of 10 nor 0 of 0.
    std::vector<bool> orange;
    std::vector<int32_t> flames;
    for (int32_t r = 0; r < 4; ++r) {
        orange.push_back(details.IsShortOfCriterion(r));
        flames.push_back(details.FlameImage(r, kNow));
    }
    EXPECT_EQ(orange, (std::vector<bool>{true, true, false, false}));
    // The image depends on the time left at kNow: ended 60 seconds ago gives 0, 10 days and 1 hour
    // gives 2, 11 days gives 1, and 31 days gives 0 again.
    EXPECT_EQ(flames, (std::vector<int32_t>{0, 2, 1, 0}));
    // The budget filter of the page keeps the budget actions.
    const int32_t budget = details.data.GetColumnIndex(L"isBudget");
    ASSERT_GE(budget, 0);
    // A Bool cell is a single byte, so the operand is one too. It is allocated raw because the
    // filter takes ownership of it.
    void* yes = ::operator new(1);
    *static_cast<uint8_t*>(yes) = 1;
    details.data.AddFilter(L"ActionTypeBudgetFilter", budget, yes, kFilterEqual);
    // and the expiry filter those ending within ten days.
    void* limit = nullptr;
    // The limit is ten days plus two hours. The bonus ending after 10 days and 1 hour passes and
    // the one after 11 days does not. The ended bonus passes too, but the budget filter removes
    // it, as a row must satisfy both.
    SetValueInt64(limit, kNow + 864000 + 7200);
    details.data.AddFilter(L"ActionTypeBudgetExpireFilter", details.data.GetColumnIndex(L"DateTo"), limit, kFilterAtMost);
    details.data.Refresh();
    EXPECT_EQ(Column(details, L"Name"), (W{L"Весна"}));

    CKVGridModel owners(eGridKind::UnPaidBonusByProdSum);
    Create(owners);
    EXPECT_EQ(Column(owners, L"Bonus_OwnerName"), (W{L"Био", L"Фарма"}));
    CKVGridModel unpaid(eGridKind::UnPaidBonusByProdDetails);
    Create(unpaid);
    SQLite::Statement byOwner(*g_pDataBase, Script(unpaid));
    byOwner.bind(":Bonus_GuidOwner", WideToUtf8(L"Фарма"));
    byOwner.bind(":Bonus_OwnerName", WideToUtf8(L"Фарма"));
    ASSERT_TRUE(unpaid.data.LoadFromStatement(byOwner));
    // Three bonuses have this producer, but one has nothing unpaid and is left out.
    EXPECT_EQ(Column(unpaid, L"ActionType"), (W{L"Продажи и закупки апткеи", L"Продажи и закупки апткеи"}));
    EXPECT_EQ(Column(unpaid, L"CompanyName"), (W{L"ИП Петров", L"ООО Ромашка"}));
}

TEST_F(ConcreteGridsTest, ContractsAccountsAndCompanies)
{
    CKVGridModel history(eGridKind::ContractHistoryView);
    Create(history);
    ASSERT_TRUE(history.data.LoadFromSql(Replace(Script(history), "7"), g_pDataBase));
    EXPECT_EQ(Column(history, L"Number"), (W{L"3", L"2", L"1"}));
    // A null IsSigned reads as not concluded and 1 as concluded, while 2 has no text. The contract
    // of company 8 is absent because the id was put into the script.
    EXPECT_EQ(Column(history, L"ActionText"), (W{L"Не заключен", L"", L"Заключен"}));

    CKVGridModel accounts(eGridKind::CompanyBankAccountView);
    Create(accounts);
    ASSERT_TRUE(accounts.data.LoadFromSql(Replace(Script(accounts), "7"), g_pDataBase));
    EXPECT_EQ(Column(accounts, L"BankName"), (W{L"ПАО Сбербанк", L"АО Т-Банк"}));
    EXPECT_EQ(Column(accounts, L"IsCurrent"), (W{L"Да", L"Нет"}));
    EXPECT_FALSE(accounts.info.isReadOnly);

    CKVGridModel companies(eGridKind::CompanyView);
    Create(companies);
    SQLite::Statement all(*g_pDataBase, Script(companies));
    // An id of 0 selects every company instead of none.
    all.bind(":IdCompany", int32_t{0});
    ASSERT_TRUE(companies.data.LoadFromStatement(all));
    EXPECT_EQ(Column(companies, L"Name"), (W{L"ИП Петров", L"ООО Ромашка", L"ООО Третья"}));
    // IsSigned is 0, 1 and 3 in this order; the value 3 has no text, so its cell is empty.
    EXPECT_EQ(Column(companies, L"IsSignedText"), (W{L"Не подписан", L"Подписан", L""}));
    EXPECT_EQ(Column(companies, L"Id"), (W{L"8", L"7", L"9"}));
}

// An archive without the description: no columns, no derived texts, and a
// grid that loads at creation finds no script and keeps its empty rows.
TEST_F(ConcreteGridsTest, MissingDescriptionGivesAnEmptyGrid)
{
    // The archive is packed with one unrelated script, so it opens normally and only the lookup of
    // the grid's description comes up empty.
    kv::test::Put(m_dir / "src" / "Sql" / "x.sql", "select 1;");
    kv::test::Pack(m_dir / "src", m_dir / "arc" / "Resources.dat", "{00000000-0000-0000-0000-000000000001}", "Sql");
    CKVResourceDataWorker empty("{00000000-0000-0000-0000-000000000001}", Utf8ToWide((m_dir / "arc").string() + "/"));
    // One kind that waits for an explicit load and one that loads during Create, since a missing
    // description affects them at different points.
    for (eGridKind kind : {eGridKind::ContractHistoryView, eGridKind::ActsMain}) {
        CKVGridModel grid(kind);
        grid.Create(&control, &empty, g_pDataBase);
        EXPECT_TRUE(grid.info.columns.empty());
        for (const std::wstring& name : grid.spec.lookedUp)
            EXPECT_EQ(grid.Column(name), -1);
        // Without columns there is nothing for derived texts to be written to, so no row callback
        // is installed.
        EXPECT_FALSE(grid.data.rowCallback);
        EXPECT_EQ(grid.data.viewRowCount, 0);
        // Asking for a cell outside the view gives an empty text, even with no columns at all.
        EXPECT_EQ(grid.data.GetCellText(0, 0), L"");
    }
}
