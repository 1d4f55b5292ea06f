/*
 * Checks the two bonus pages against a database of demo actions laid out around a fixed moment.
 * Page one goes from a counterparty to its departments and actions, then to the description of the
 * selected action; page two goes from an owner to its unpaid bonuses. Selecting a row in the upper
 * grid reloads the lower one, and the department, search and check-box filters then narrow it. The
 * page's clock has to be set before Create(), which already selects the first row. The text
 * functions behind the description are tested on their own, without a database.
 */
#include "Dialogs/grid/BonusPages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"
#include "client/Dialogs/grid/GridTestSupport.h"
#include "support/GridDemoData.h"

using W = std::vector<std::wstring>;

TEST(ActionTemplate, OnlyAnIntegerAndTwoTextsAreTaken)
{
    // The template is data used as a format string, so one integer and two texts, in that order,
    // are the whole contract. A doubled percent sign is plain text and does not count as a
    // conversion.
    const struct {
        std::wstring format;
        bool ok;
        std::wstring out;
    } cases[] = {
        {L"<span style=\"font-size:%dpx; color:%s;\">%s</span>", true,
         L"<span style=\"font-size:13px; color:blue;\">msg</span>"},
        {L"%i|%s|%s|100%%", true, L"13|blue|msg|100%"},
        {L"%s %d %s", false, L""},   // wrong order
        {L"%d %s", false, L""},      // too few
        {L"%d %s %s %s", false, L""},  // too many
        {L"%d %s %n", false, L""},   // no other conversion
        {L"%d %s %s %", false, L""}, // a lone percent sign at the end
        {L"%5d %s %s", false, L""},  // no widths
        {L"", false, L""},
    };
    for (const auto& c : cases) {
        // The old text shows that a refused template empties the output and does not leave the
        // previous message standing.
        std::wstring out = L"stale";
        EXPECT_EQ(FormatActionTemplate(c.format, 13, L"blue", L"msg", out), c.ok) << WideToUtf8(c.format);
        EXPECT_EQ(out, c.out) << WideToUtf8(c.format);
    }
}

TEST(ActionTemplate, MessageAndEscaping)
{
    EXPECT_EQ(ActionMessage(L"01.02.2027", L"03.04.2027", L"Витамины", L"10", L"2,50 \u20BD"),
              L"  С 01.02.2027 по 03.04.2027 производится сбор данных о закупках препарата Витамины в количестве "
              L"не менее 10 единиц данных. Стоимость единицы данных составляет 2,50 \u20BD.");
    // The ampersand is escaped once: "<b>" becomes "&lt;b&gt;" and not "&amp;lt;b&amp;gt;", which
    // would show the entities as text.
    EXPECT_EQ(EscapeHtml(L"<b>\"A\" & 'B'</b>"), L"&lt;b&gt;&quot;A&quot; &amp; &#39;B&#39;&lt;/b&gt;");
}

namespace {

// 15 January 2027, 08:00 UTC. With a fixed moment, the dates in the descriptions and the ten-day
// limit come out the same on each run.
constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;

class BonusPagesTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_TRUE(kv::test::FillGridDemoData(*g_pDataBase, *resources, kNow));
        // Gives a moment relative to kNow as text, ready to be joined into the SQL below.
        const auto at = [](int64_t offset) { return std::to_string(kNow + offset); };
        // Adds the edge cases to the demo data: an action that ended 30 days ago, with angle
        // brackets in its name, and one that ends in 3 days. Department 3 belongs to another
        // counterparty and department 4 is deleted, so neither may appear for counterparty 7.
        g_pDataBase->exec(R"(
insert into BonusDetailEx (IdCompany, CompanyName, IdDepartment, DepartmentName, Name, ActionType, Producer, DateFrom,
       DateTo, Criterion, Price, isBudget, Quantity, Amount, Paid, Unpaid) values
       (7, 'ООО Ромашка', 2, 'Аптека на Мира', 'Зимний <запас>', 'Закупка', 'Биокад', )" + at(-90 * kDay) + ", " + at(-30 * kDay) + R"(, 5, 3, 1, 5, 15, 0, 15),
       (7, 'ООО Ромашка', 1, 'Аптека на Ленина', 'Быстрый старт', 'Продажа', 'Фармстандарт', )" + at(-10 * kDay) + ", " + at(3 * kDay) + R"(, 20, 1.25, 1, 1, 1.25, 0, 1.25);
insert into DepartmentList (ID, IdDepartment, IdCompany, Name, DepartmentAddress, RowVer) values
       (1, 1, 7, 'Аптека на Ленина', 'ул. Ленина, 1', 3), (2, 2, 7, 'Аптека на Мира', 'пр. Мира, 5', 4),
       (3, 3, 8, 'Аптека у вокзала', 'Привокзальная пл., 2', 5), (4, 4, 7, 'Закрытая', '', 6);
update DepartmentList set IsDeleted = 1 where ID = 4;
)");
    }

    void Create(CKVBonusTab1Model& page)
    {
        // Must be set before Create(): in start mode one the expiry filter is applied there at
        // once and needs this clock.
        page.now = [] { return kNow; };
        page.Create(&upper, &lower, resources.get(), g_pDataBase);
    }

    static W Names(const CKVGridModel& grid, const wchar_t* column = L"Name")
    {
        // Reads the rows in view order after the filters, so a comparison checks both which rows
        // are shown and their sequence.
        W texts;
        const int32_t c = grid.data.GetColumnIndex(column);
        for (int32_t r = 0; r < grid.data.viewRowCount; ++r)
            texts.push_back(grid.data.GetCellText(r, c));
        return texts;
    }

    kv::test::RecordingGridControl upper;
    kv::test::RecordingGridControl lower;
};

// The five actions of counterparty 7 in the order the grid shows them; the tests come back to this
// list whenever the filters are cleared.
const W kRomashka = {L"Зимний <запас>", L"Быстрый старт", L"Весенние витамины", L"Летний запас", L"Осенний иммунитет"};

}  // namespace

TEST_F(BonusPagesTest, PageOneStartsWithTheFirstCounterpartyAndItsDepartments)
{
    CKVBonusTab1Model page;
    Create(page);
    EXPECT_EQ(Names(*page.companies, L"CompanyName"), (W{L"ИП Петров", L"ООО Ромашка"}));
    // The rows are ordered by name and not by id, so the first one is counterparty 8.
    EXPECT_EQ(page.selectedCompany, 8);
    EXPECT_EQ(Names(*page.details), (W{L"Весенние витамины"}));
    EXPECT_EQ(page.comboItems, (W{L"Все подразделения", L"Аптека у вокзала"}));
    EXPECT_EQ(page.comboIndex, 0);
    EXPECT_FALSE(page.budgetChecked);
    EXPECT_FALSE(page.expiringEnabled);
    // The first action is described.
    EXPECT_TRUE(page.description.rich);
    EXPECT_NE(page.description.text.find(L"Весенние витамины"), std::wstring::npos);
    EXPECT_NE(page.description.text.find(L"color:blue"), std::wstring::npos);
    EXPECT_FALSE(lower.rowCounts.empty());

    // The argument is a view row and not an id: row 1 holds counterparty 7.
    ASSERT_TRUE(page.OnCompanySelected(1));
    EXPECT_EQ(page.selectedCompany, 7);
    EXPECT_EQ(Names(*page.details), kRomashka);
    // The deleted department is left out, and so is the one of counterparty 8.
    EXPECT_EQ(page.comboItems, (W{L"Все подразделения", L"Аптека на Ленина", L"Аптека на Мира"}));
    EXPECT_EQ(lower.rowCounts.back(), 5);

    // Outside the rows: nothing changes.
    EXPECT_FALSE(page.OnCompanySelected(2));
    EXPECT_FALSE(page.OnCompanySelected(-1));
    EXPECT_EQ(page.selectedCompany, 7);
}

TEST_F(BonusPagesTest, DepartmentSearchAndFiltersNarrowTheActions)
{
    CKVBonusTab1Model page;
    Create(page);
    ASSERT_TRUE(page.OnCompanySelected(1));

    // The argument is the position in the combo box, where 0 stands for all departments. Position
    // 2 is the second department.
    page.OnDepartmentChanged(2);
    EXPECT_EQ(Names(*page.details), (W{L"Зимний <запас>", L"Осенний иммунитет"}));
    page.OnDepartmentChanged(1);  // replaces the department filter
    EXPECT_EQ(Names(*page.details), (W{L"Быстрый старт", L"Весенние витамины", L"Летний запас"}));
    page.OnDepartmentChanged(0);
    EXPECT_EQ(Names(*page.details), kRomashka);

    page.OnSearchChanged(L"в");  // one character: no change
    EXPECT_EQ(Names(*page.details), kRomashka);
    page.OnSearchChanged(L"витамины");
    EXPECT_EQ(Names(*page.details), (W{L"Весенние витамины"}));
    page.OnSearchChanged(L"");
    EXPECT_EQ(Names(*page.details), kRomashka);

    // The expiry box cannot be set while the budget box is clear.
    page.OnExpiringFilter(true);
    EXPECT_FALSE(page.expiringChecked);
    // -1 means that no filter is set; a filter in force has an id of 0 or more.
    EXPECT_EQ(page.expireFilterId, -1);
    EXPECT_EQ(Names(*page.details), kRomashka);

    page.OnBudgetFilter(true);
    EXPECT_TRUE(page.expiringEnabled);
    EXPECT_EQ(Names(*page.details), (W{L"Зимний <запас>", L"Быстрый старт", L"Весенние витамины", L"Осенний иммунитет"}));
    // Ending within ten days and not ended: not the action that ended a month
    // ago, nor the one ending an hour after the ten days.
    page.OnExpiringFilter(true);
    EXPECT_TRUE(page.expiringChecked);
    // Both filters hold together. This action ends 3 days after kNow, inside the ten days.
    EXPECT_EQ(Names(*page.details), (W{L"Быстрый старт"}));

    // Clearing the budget box clears and disables the expiry box.
    page.OnBudgetFilter(false);
    EXPECT_FALSE(page.expiringChecked);
    EXPECT_FALSE(page.expiringEnabled);
    EXPECT_EQ(page.budgetFilterId, -1);
    EXPECT_EQ(page.expireFilterId, -1);
    EXPECT_EQ(Names(*page.details), kRomashka);

    // Another counterparty resets the department, the search and the boxes.
    page.OnDepartmentChanged(2);
    page.OnSearchChanged(L"зимний");
    page.OnBudgetFilter(true);
    ASSERT_TRUE(page.OnCompanySelected(0));
    EXPECT_EQ(page.comboIndex, 0);
    EXPECT_EQ(page.searchText, L"");
    EXPECT_FALSE(page.budgetChecked);
    EXPECT_EQ(Names(*page.details), (W{L"Весенние витамины"}));
}

TEST_F(BonusPagesTest, StartModeOneAppliesBothFiltersToTheFirstCounterparty)
{
    // The start mode works during Create() and for the first selection only; choosing another
    // counterparty drops both filters, as the end of this test shows.
    CKVBonusTab1Model page(1);
    Create(page);
    EXPECT_TRUE(page.budgetChecked);
    EXPECT_TRUE(page.expiringChecked);
    EXPECT_GE(page.budgetFilterId, 0);
    EXPECT_GE(page.expireFilterId, 0);
    EXPECT_EQ(Names(*page.details), (W{L"Весенние витамины"}));  // ends in five days
    ASSERT_TRUE(page.OnCompanySelected(1));
    EXPECT_FALSE(page.budgetChecked);
    EXPECT_EQ(Names(*page.details), kRomashka);
}

TEST_F(BonusPagesTest, TheDescriptionEscapesPortalTextAndFallsBackToPlainText)
{
    CKVBonusTab1Model page;
    Create(page);
    ASSERT_TRUE(page.OnCompanySelected(1));
    ASSERT_TRUE(page.OnActionSelected(0));
    EXPECT_TRUE(page.description.rich);
    EXPECT_NE(page.description.text.find(L"Зимний &lt;запас&gt;"), std::wstring::npos);
    // The raw name must not appear anywhere in the rich text, where its brackets would be read as
    // a tag.
    EXPECT_EQ(page.description.text.find(L"<запас>"), std::wstring::npos);
    EXPECT_NE(page.description.text.find(L"не менее 5 единиц"), std::wstring::npos);
    EXPECT_NE(page.description.text.find(L"3,00 \u20BD"), std::wstring::npos);
    EXPECT_NE(page.description.text.find(L"по 16.12.2026"), std::wstring::npos);  // kNow - 30 days, UTC

    page.actionTemplate = L"%s %s %d";  // a wrong template: plain text
    ASSERT_TRUE(page.OnActionSelected(1));
    EXPECT_FALSE(page.description.rich);
    // The start of the plain message, with its two leading spaces, shows that the fallback is the
    // bare sentence without any markup.
    EXPECT_EQ(page.description.text.substr(0, 4), L"  С ");
    EXPECT_NE(page.description.text.find(L"Быстрый старт"), std::wstring::npos);

    page.actionTemplate.clear();  // no template: nothing shown
    ASSERT_TRUE(page.OnActionSelected(1));
    EXPECT_EQ(page.description.text, L"");
    // Only five rows are shown, so row 7 is refused.
    EXPECT_FALSE(page.OnActionSelected(7));
}

TEST_F(BonusPagesTest, AReloadSelectsTheFirstCounterpartyAgain)
{
    CKVBonusTab1Model page;
    Create(page);
    ASSERT_TRUE(page.OnCompanySelected(1));
    page.OnSearchChanged(L"витамины");
    // The new name sorts before the others, so the first row after the reload is a different
    // counterparty from both the first and the selected one before it.
    g_pDataBase->exec("insert into BonusDetailEx (IdCompany, CompanyName, Name, DateTo) values (5, 'АО Аптеки', 'Новая', 0);");
    page.ReloadCompanies();
    EXPECT_EQ(Names(*page.companies, L"CompanyName"), (W{L"АО Аптеки", L"ИП Петров", L"ООО Ромашка"}));
    EXPECT_EQ(page.selectedCompany, 5);
    EXPECT_EQ(page.searchText, L"");
    EXPECT_EQ(Names(*page.details), (W{L"Новая"}));
    // Counterparty 5 has no departments, so only the item for all of them is left.
    EXPECT_EQ(page.comboItems, (W{L"Все подразделения"}));
}

TEST_F(BonusPagesTest, PageTwoShowsTheSelectedOwnersUnpaidBonuses)
{
    CKVBonusTab2Model page;
    page.Create(&upper, &lower, resources.get(), g_pDataBase);
    EXPECT_EQ(Names(*page.owners, L"Bonus_OwnerName"), (W{L"Биокад", L"Фармстандарт"}));
    EXPECT_EQ(Names(*page.details), (W{L"Зимний <запас>", L"Осенний иммунитет"}));
    ASSERT_TRUE(page.OnOwnerSelected(1));
    // The owner's bonuses are gathered across counterparties. That is why one name appears twice:
    // counterparties 7 and 8 each have such an action.
    EXPECT_EQ(Names(*page.details), (W{L"Весенние витамины", L"Быстрый старт", L"Весенние витамины"}));
    page.OnSearchChanged(L"б");
    // As on page one, a single character does not filter yet.
    EXPECT_EQ(page.details->data.viewRowCount, 3);
    page.OnSearchChanged(L"быстрый");
    EXPECT_EQ(Names(*page.details), (W{L"Быстрый старт"}));
    page.OnSearchChanged(L"");
    EXPECT_EQ(page.details->data.viewRowCount, 3);
    EXPECT_FALSE(page.OnOwnerSelected(5));

    // After a refresh the first owner is selected again and the search cleared.
    page.OnSearchChanged(L"быстрый");
    // With nothing unpaid, the producer drops out of the owners. The other one moves up to the
    // first row and is selected by the reload.
    g_pDataBase->exec("update BonusDetailEx set Unpaid = 0 where Producer = 'Биокад';");
    page.ReloadOwners();
    EXPECT_EQ(Names(*page.owners, L"Bonus_OwnerName"), (W{L"Фармстандарт"}));
    EXPECT_EQ(page.searchText, L"");
    EXPECT_EQ(page.details->data.viewRowCount, 3);
}

TEST_F(BonusPagesTest, DepartmentListReadsOneCounterpartysLiveDepartments)
{
    CKVDepartmentList list(7);
    ASSERT_TRUE(list.Load(g_pDataBase, resources.get()));
    // Counterparty 7 has three departments stored, and the deleted one is not loaded.
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0]->Name, L"Аптека на Ленина");
    EXPECT_EQ(list.items[1]->DepartmentAddress, L"пр. Мира, 5");
    EXPECT_EQ(list.items[1]->RowVer, 4);
    // Positions in the combo box are one ahead of the items, because position 0 is the entry for
    // all departments. Position 2 is therefore items[1]; position 0 and positions past the end
    // give null.
    EXPECT_EQ(list.ItemOfCombo(2)->IdDepartment, 2);
    EXPECT_EQ(list.ItemOfCombo(0), nullptr);
    EXPECT_EQ(list.ItemOfCombo(3), nullptr);
    list.IdCompany = 99;
    // Loading again replaces the earlier items. Finding no departments is a success with an empty
    // list, not a failure.
    ASSERT_TRUE(list.Load(g_pDataBase, resources.get()));
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.ComboItems(), (W{L"Все подразделения"}));
}
