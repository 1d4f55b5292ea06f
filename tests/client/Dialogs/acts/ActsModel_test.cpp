// The acts window's rules over a database of acts in every state: the
// filters, the status line and the can-sign rule, and the resets after a
// refresh.
#include "Dialogs/acts/ActsModel.h"

#include <gtest/gtest.h>

#include "client/Dialogs/acts/ActsTestSupport.h"
#include "fakes/FakeDesktop.h"

namespace {

using kv::test::March;

// Writes through references into vectors and ints that the fixture owns. The model takes the
// status combo over as a unique_ptr and the company combo is a local of SetUp, so the tests can
// read what was filled in only from outside the object.
struct RecordingCombo : IBoundComboBox {
    explicit RecordingCombo(std::vector<std::wstring>& items, int& selected) : items(items), selected(selected) {}
    const void* Control() const override { return this; }
    void ClearItems() override { items.clear(); }
    void AddItem(const std::wstring& text) override { items.push_back(text); }
    int ItemCount() const override { return static_cast<int>(items.size()); }
    // Stores the index and raises no event, so a test that wants a filter has to call
    // OnStatusChanged or OnCompanyChanged itself.
    void SelectItem(int index) override { selected = index; }
    std::vector<std::wstring>& items;
    int& selected;
};

class ActsModelTest : public ::testing::Test {
protected:
    // Binds both grids to their recording controls and the test database, then builds the model
    // over them and fills the combos and the date range. Every test therefore starts with all six
    // acts showing and no act selected by the fixture.
    void SetUp() override
    {
        main.Create(&mainControl, &data.archive, data.db.get());
        details.Create(&detailsControl, &data.archive, data.db.get());
        model = std::make_unique<CKVActsModel>(main, details, data.Environment());
        RecordingCombo companies(companyItems, companySelected);
        model->FillCompanyCombo(companies);
        // The model becomes the owner here, unlike the company combo above, which is lent only for
        // the call.
        model->FillStatusCombo(std::make_unique<RecordingCombo>(statusItems, statusSelected));
        model->ResetDateFilter();
        model->LoadActDateRange();
    }

    // Collects the document numbers of the rows that pass the current filters. They are sorted as
    // text, so an expected list does not depend on the order the grid shows.
    std::vector<std::wstring> Numbers()
    {
        std::vector<std::wstring> numbers;
        const int column = main.data.GetColumnIndex(L"DocNum");
        for (int row = 0; row < main.data.viewRowCount; ++row)
            numbers.push_back(main.data.GetCellText(row, column));
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    // Gives the row in the current view, or -1 when a filter hides the act. A sort, filter or
    // reload can move the act, so ask again after each of them. OnActSelected refuses -1, so an
    // ASSERT_TRUE around the selection also catches an act that is missing.
    int RowOf(const std::wstring& number)
    {
        const int column = main.data.GetColumnIndex(L"DocNum");
        for (int row = 0; row < main.data.viewRowCount; ++row)
            if (main.data.GetCellText(row, column) == number)
                return row;
        return -1;
    }

    kv::test::FakeDesktop desktop;
    kv::test::ActsData data;
    kv::test::RecordingGridControl mainControl;
    kv::test::RecordingGridControl detailsControl;
    CKVGridModel main{eGridKind::ActsMain};
    CKVGridModel details{eGridKind::ActsDetails};
    // Declared after the data, the controls and the grids, so it is destroyed before them. It
    // works on both grids by reference, and its environment calls back into data.
    std::unique_ptr<CKVActsModel> model;
    std::vector<std::wstring> companyItems, statusItems;
    // Start at -1, so the 0 expected later proves that SelectItem was really called.
    int companySelected = -1, statusSelected = -1;
};

using W = std::vector<std::wstring>;

TEST_F(ActsModelTest, CombosListCounterpartiesAndStates)
{
    EXPECT_EQ(companyItems, (W{L"Все контрагенты", L"ИП Петров", L"ООО Ромашка"}));
    EXPECT_EQ(companySelected, 0);
    // The states by the texts the grid shows for them, the unpaid ones too.
    EXPECT_EQ(statusItems, (W{L"Все акты", L"Отклонен/Аннулирован", L"Оплачен", L"Новый", L"Подписан аптекой",
                              L"Подписан АО «Брантекс Технологии»", L"Не оплачен"}));
    EXPECT_EQ(statusSelected, 0);
    // The codes run parallel to the status items. Items 0 to 5 happen to equal their codes, but
    // item 6 stands for code 99, so an item index must be turned into a code through this list.
    EXPECT_EQ(model->StatusCodes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));
    // The range holds the times of the earliest and the latest act, A1 and A6, both at 10:00, and
    // not the starts of their days.
    EXPECT_EQ(model->RangeFrom(), March(1));
    EXPECT_EQ(model->RangeTo(), March(25));
    EXPECT_EQ(main.data.viewRowCount, 6);
}

TEST_F(ActsModelTest, StatusAndCounterpartyFiltersKeepTheirActs)
{
    // The argument is the item index. Item 3 is state 3, which A2 (number 18, company 8) and A6
    // (number 22, company 7) have.
    model->OnStatusChanged(3);
    EXPECT_EQ(Numbers(), (W{L"18", L"22"}));
    model->OnCompanyChanged(2);  // ООО Ромашка
    EXPECT_EQ(Numbers(), W{L"22"});
    // Item 0 takes off the status filter alone. The company filter stays, so the four acts of
    // company 7 remain.
    model->OnStatusChanged(0);
    EXPECT_EQ(Numbers(), (W{L"17", L"19", L"20", L"22"}));
    model->OnCompanyChanged(0);
    EXPECT_EQ(Numbers().size(), 6u);

    // Each item keeps exactly the acts whose state column shows its text.
    const int state = main.data.GetColumnIndex(L"STATESTR");
    // Starts at 1 because item 0 means all acts. The first inner loop shows that no wrong act gets
    // through. The second counts the matching rows with the filter off, so an act the filter
    // wrongly drops is noticed too. The data has no act in state 1, so item 1 compares 0 with 0.
    for (int item = 1; item < static_cast<int>(statusItems.size()); ++item) {
        model->OnStatusChanged(item);
        for (int row = 0; row < main.data.viewRowCount; ++row)
            EXPECT_EQ(main.data.GetCellText(row, state), statusItems[static_cast<size_t>(item)]) << item;
        model->OnStatusChanged(0);
        int showing = 0;
        for (int row = 0; row < main.data.viewRowCount; ++row)
            showing += main.data.GetCellText(row, state) == statusItems[static_cast<size_t>(item)] ? 1 : 0;
        model->OnStatusChanged(item);
        EXPECT_EQ(main.data.viewRowCount, showing) << item;
    }
    model->OnStatusChanged(6);  // "Не оплачен"
    EXPECT_EQ(Numbers(), W{L"19"});
    model->OnStatusChanged(4);
    EXPECT_EQ(Numbers(), W{L"20"});

    // A filter that leaves nothing empties the lines.
    ASSERT_TRUE(model->OnActSelected(RowOf(L"20")));
    model->OnCompanyChanged(1);  // ИП Петров has no act in state 4
    EXPECT_EQ(main.data.viewRowCount, 0);
    EXPECT_EQ(details.data.viewRowCount, 0);
    // The control starts at -1, so 0 shows that it was told about the emptied grid and not only
    // the row store.
    EXPECT_EQ(detailsControl.rows, 0);
    EXPECT_FALSE(model->CanSign());
}

TEST_F(ActsModelTest, DateBoundsIncludeTheWholeChosenDays)
{
    // From alone: up to the latest act; the chosen day itself is in.
    model->OnDateFromChecked(true, CKVActsModel::DayStart(2024, 3, 15));
    // The bound is 15 March 00:00 and act 20 is at 10:00 that day, so it stays. Acts 17, 18 and
    // 19, from 1, 5 and 10 March, go.
    EXPECT_EQ(Numbers(), (W{L"20", L"21", L"22"}));
    EXPECT_NE(model->DateFilterId(), -1);
    // To as well: the act at 10:00 on the last day is in.
    model->OnDateToChecked(true, CKVActsModel::DayStart(2024, 3, 20));
    // The date passed in is the start of 20 March, yet act 21 at 10:00 stays, so the model has to
    // stretch the upper bound over the whole day.
    EXPECT_EQ(Numbers(), (W{L"20", L"21"}));
    // From is now 21 March and To is still 20 March. A reversed range leaves no rows, and the
    // model does not swap the bounds.
    model->OnDateFromChanged(CKVActsModel::DayStart(2024, 3, 21));
    EXPECT_EQ(Numbers(), W{});
    EXPECT_EQ(details.data.viewRowCount, 0);
    // Both boxes cleared: the filter goes, every act is back.
    model->OnDateFromChecked(false, 0);
    // Only From is off at this point. To still ends at 20 March, so act 22 of 25 March stays
    // hidden until the next call.
    EXPECT_EQ(Numbers(), (W{L"17", L"18", L"19", L"20", L"21"}));
    model->OnDateToChecked(false, 0);
    EXPECT_EQ(model->DateFilterId(), -1);
    EXPECT_EQ(Numbers().size(), 6u);
    // The filter must be gone from the list by name, and not merely widened until every act
    // passes.
    EXPECT_EQ(main.data.filters.FindByName(L"DateFilter"), nullptr);
}

TEST_F(ActsModelTest, TheSelectedActShowsItsLinesStatusAndSigningRule)
{
    // edo and lan go into the environment, the rest is what the model must answer. Signing needs
    // state 3 with edo on and lan off. Without edo the text asks for printing instead. With lan on
    // the text stays and only the right to sign goes. Act 19 is red but cannot be signed, so the
    // colour does not tell whether signing is allowed.
    struct Case {
        const wchar_t* number;
        bool edo, lan;
        const wchar_t* text;
        bool red, canSign;
    } cases[] = {
        {L"18", true, false, L"Для зачисления суммы накоплений на ваш банковский счет необходимо подписать акт", true, true},
        {L"18", false, false, L"Для зачисления суммы накоплений на ваш банковский счет необходимо распечатать акт", true,
         false},
        {L"18", true, true, L"Для зачисления суммы накоплений на ваш банковский счет необходимо подписать акт", true, false},
        {L"21", true, false, L"По данному акту было произведено зачисление суммы накоплений на ваш банковский счет.", false,
         false},
        {L"20", true, false, L"Акт подписан аптекой. Дождитесь подписания со стороны АО «Брантекс Технологии»", false, false},
        {L"17", true, false, L"Акт подписан АО «Брантекс Технологии». ", false, false},
        {L"19", true, false, L"Дождитесь подписания акта со стороны АО «Брантекс Технологии»", true, false},
    };
    for (const Case& c : cases) {
        // The environment's callbacks read these flags from data when they are called, so one
        // model can serve all the cases. They are set before the selection so that everything
        // checked below sees them.
        data.edoEnabled = c.edo;
        data.netClient = c.lan;
        ASSERT_TRUE(model->OnActSelected(RowOf(c.number))) << c.number;
        EXPECT_EQ(model->StatusText(), c.text) << c.number;
        EXPECT_EQ(model->StatusIsRed(), c.red) << c.number;
        EXPECT_EQ(model->CanSign(), c.canSign) << c.number << " edo " << c.edo << " lan " << c.lan;
    }
    data.edoEnabled = true;
    data.netClient = false;
    ASSERT_TRUE(model->OnActSelected(RowOf(L"22")));
    // Act 22 has two lines, and the one with a zero sum counts as well.
    EXPECT_EQ(details.data.viewRowCount, 2);
    EXPECT_EQ(model->StatusHtml(),
              L"<font  size=\"13\" color=red> <middle>Для зачисления суммы накоплений на ваш банковский счет "
              L"необходимо подписать акт</middle> </font>");
    ASSERT_TRUE(model->OnActSelected(RowOf(L"17")));
    EXPECT_EQ(details.data.viewRowCount, 0);  // an act without lines shows none

    // An unknown state.
    data.db->exec("update ProdActList set IdDocState = 7 where GuidProdAct = 'A6'");
    // The update went straight to the table, so the grid rows must be read again before the model
    // can see state 7.
    ASSERT_TRUE(model->ReloadActs());
    ASSERT_TRUE(model->OnActSelected(RowOf(L"22")));
    EXPECT_EQ(model->StatusText(), L"Некорректный статус акта.");
    EXPECT_FALSE(model->CanSign());
    // No row.
    EXPECT_FALSE(model->OnActSelected(-1));
    // Six acts fill rows 0 to 5, so 6 is the first row past the end.
    EXPECT_FALSE(model->OnActSelected(6));
    EXPECT_FALSE(model->CanSign());
    CKVActRecord act;
    // A refused selection also drops the earlier one: act 22 was selected a moment ago and no
    // record is left.
    EXPECT_FALSE(model->GetSelectedAct(act));
}

TEST_F(ActsModelTest, TheSelectedActRecordReadsItsRow)
{
    ASSERT_TRUE(model->OnActSelected(RowOf(L"18")));
    CKVActRecord act;
    ASSERT_TRUE(model->GetSelectedAct(act));
    EXPECT_EQ(act.Gid, L"A2");
    EXPECT_EQ(act.DocNum, L"18");
    // The record keeps the full time, 10:00 on 5 March, and not just the day.
    EXPECT_EQ(act.DocDate, March(5));
    EXPECT_EQ(act.CompanyName, L"ИП Петров");
    EXPECT_EQ(act.IdCompany, 8);
    EXPECT_DOUBLE_EQ(act.TotalSum, 3150);
    // A negative VAT sum must come through with its sign.
    EXPECT_NEAR(act.TotalSumVat, -0.5, 1e-6);
    EXPECT_EQ(act.Signed, 0);
    EXPECT_EQ(act.Printed, 0);
    EXPECT_EQ(act.IdState, 3);
    EXPECT_FALSE(act.StateText.empty());
}

TEST_F(ActsModelTest, TheSelectedActIsKeptByItsIdNotItsRow)
{
    ASSERT_TRUE(model->OnActSelected(RowOf(L"18")));
    ASSERT_TRUE(model->CanSign());
    // Sorted: another act is at the old row; the selected act is still A2.
    const int before = RowOf(L"18");
    main.data.Sort(main.data.GetColumnIndex(L"DocNum"), true, false);
    // Guards the test itself: if the sort left act 18 in place, the checks below could not tell an
    // id from a row.
    ASSERT_NE(RowOf(L"18"), before);
    CKVActRecord act;
    ASSERT_TRUE(model->GetSelectedAct(act));
    EXPECT_EQ(act.Gid, L"A2");
    // GetActAt goes by row, so at the old row it finds another act, while RowOfAct looks the id up
    // in the current view.
    ASSERT_TRUE(model->GetActAt(before, act));
    EXPECT_NE(act.Gid, L"A2");
    EXPECT_EQ(model->RowOfAct(L"A2"), RowOf(L"18"));
    // A filter that hides it: no act selected, nothing to sign.
    model->OnStatusChanged(5);
    // Item 5 leaves only A1, so A2 is no longer in the view. The selection is dropped, not kept
    // for when the filter goes.
    EXPECT_FALSE(model->GetSelectedAct(act));
    EXPECT_TRUE(model->SelectedGid().empty());
    EXPECT_FALSE(model->CanSign());
    EXPECT_EQ(details.data.viewRowCount, 0);
    // Taken off by the user.
    model->OnStatusChanged(0);
    ASSERT_TRUE(model->OnActSelected(RowOf(L"22")));
    // Act 22 is in state 3 and has two lines, so the false and the 0 below come from the clearing
    // and not from the act.
    model->OnSelectionCleared();
    EXPECT_FALSE(model->GetSelectedAct(act));
    EXPECT_FALSE(model->CanSign());
    EXPECT_EQ(details.data.viewRowCount, 0);
}

TEST_F(ActsModelTest, ARefreshResetsFiltersAndUsesTheNewDateRange)
{
    model->OnStatusChanged(3);
    model->OnCompanyChanged(2);
    model->OnDateFromChecked(true, CKVActsModel::DayStart(2024, 3, 20));
    // All three filters are at work: state 3, company 7, and from 20 March on.
    ASSERT_EQ(Numbers(), W{L"22"});
    // The portal brought a later act.
    data.db->exec("insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, IdDocState) values ('A7', 8, '23', " +
                  std::to_string(March(30)) + ", 3)");
    // Comes before ReloadActs. The grid has not been read again when the next two lines already
    // see the date filter gone and the range ending on 30 March, so the new range cannot come from
    // the grid's rows.
    model->OnRefreshSucceeded();
    EXPECT_EQ(model->DateFilterId(), -1);
    EXPECT_EQ(model->RangeTo(), March(30));
    ASSERT_TRUE(model->ReloadActs());
    EXPECT_EQ(Numbers().size(), 7u);
    EXPECT_TRUE(main.data.filters.m_filters.empty());
    // A bound checked now uses the new range.
    model->OnDateFromChecked(true, CKVActsModel::DayStart(2024, 3, 26));
    // With the old range ending on 25 March, a lower bound of 26 March would have left nothing.
    EXPECT_EQ(Numbers(), W{L"23"});
}

TEST_F(ActsModelTest, AnEmptyListSelectsNothing)
{
    data.db->exec("delete from ProdActList");
    model->OnRefreshSucceeded();
    // False means there are no acts to show. Both the row store and its control must still go to 0
    // rows.
    EXPECT_FALSE(model->ReloadActs());
    EXPECT_EQ(main.data.viewRowCount, 0);
    EXPECT_EQ(mainControl.rows, 0);
    EXPECT_FALSE(model->OnActSelected(0));
    EXPECT_FALSE(model->CanSign());
    // Without acts there is no earliest date, and the range falls back to 0 instead of keeping the
    // old one.
    EXPECT_EQ(model->RangeFrom(), 0);
}

TEST_F(ActsModelTest, AnActNeverSignedShowsNoSignDate)
{
    // The table keeps 0 for "not signed"; the grid shows no date for it, and
    // the date of an act signed here.
    data.db->exec("update ProdActList set SignedDate = " + std::to_string(March(9)) + " where GuidProdAct = 'A1'");
    ASSERT_TRUE(model->ReloadActs());
    const int column = main.data.GetColumnIndex(L"SignedDate");
    // Stops here if the grid has no such column, before the index is used to read cells.
    ASSERT_GE(column, 0);
    EXPECT_EQ(main.data.GetCellText(RowOf(L"18"), column), L"");
    EXPECT_EQ(main.data.GetCellText(RowOf(L"17"), column), L"09.03.2024");
}

}  // namespace
