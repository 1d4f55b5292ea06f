// The company list's rules and its portal requests against the fake portal.
#include <gtest/gtest.h>

#include "KVRowVersStore.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/Dialogs/company/CompanyTestSupport.h"

namespace {

using kv::test::CompanyGridControl;

// Adds a company grid and its view model to the portal fixture. The rows come from the database on
// Reload(), and CompanyGridControl stands in for the window.
class CompanyListTest : public kv::test::CompanyPortalTest {
protected:
    void SetUp() override
    {
        // The base must go first: the grid and the model below are given the resources and the
        // database that it opens.
        CompanyPortalTest::SetUp();
        grid = std::make_unique<CKVGridModel>(eGridKind::CompanyView);
        grid->Create(&control, resources.get(), g_pDataBase);
        model = std::make_unique<CKVCompanyViewModel>(*grid, Environment());
    }
    void TearDown() override
    {
        // The model was built on a reference to the grid, so it goes first, and both go before the
        // base takes down what they were given.
        model.reset();
        grid.reset();
        CompanyPortalTest::TearDown();
    }
    // Finds the view row by company id, so the tests do not depend on the sort order. Gives -1
    // when the id is not shown.
    int32_t RowOf(int32_t id)
    {
        for (int32_t r = 0; r < grid->data.viewRowCount; ++r)
            if (model->CompanyIdOfRow(r) == id)
                return r;
        return -1;
    }

    CompanyGridControl control;
    std::unique_ptr<CKVGridModel> grid;
    std::unique_ptr<CKVCompanyViewModel> model;
};

TEST_F(CompanyListTest, AnEmptyDatabaseShowsNoRowsAndNoCommands)
{
    ASSERT_TRUE(model->Reload());
    EXPECT_EQ(grid->data.viewRowCount, 0);
    EXPECT_EQ(control.rows, 0);
    // Selecting row 0 of an empty grid is accepted but enables nothing, as there is no company
    // behind the row.
    model->OnSelection(0, true);
    EXPECT_FALSE(model->EditEnabled());
    EXPECT_FALSE(model->ConcludeEnabled());
    EXPECT_EQ(model->CompanyIdOfRow(0), -1);
}

TEST_F(CompanyListTest, TheSelectionEnablesEditingAndConcludingOnlyAnUnsignedContract)
{
    Refresh();
    ASSERT_TRUE(model->Reload());
    ASSERT_EQ(grid->data.viewRowCount, 2);
    const int32_t first = RowOf(1), second = RowOf(2);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(grid->data.GetCellText(first, grid->data.GetColumnIndex(L"IsSignedText")), L"Не подписан");

    model->OnSelection(first, true);
    EXPECT_TRUE(model->EditEnabled());
    EXPECT_TRUE(model->ConcludeEnabled());

    g_pDataBase->exec("update ProdContractList set IsSigned = 1 where IdCompany = 1");
    EXPECT_TRUE(IsContractSigned(1, nullptr, resources.get()));
    // The grid has not been reloaded since the update, yet the new state counts: concluding
    // depends on the stored contract and not on the text in the cell.
    model->OnSelection(first, true);
    EXPECT_TRUE(model->EditEnabled());
    EXPECT_FALSE(model->ConcludeEnabled());

    // A LAN client never concludes.
    g_pDataBase->exec("update ProdContractList set IsSigned = 0 where IdCompany = 1");
    // The environment reads this flag through a function that captures the fixture, so a model
    // already built sees the change at the next selection.
    netClient = true;
    model->OnSelection(first, true);
    EXPECT_TRUE(model->EditEnabled());
    EXPECT_FALSE(model->ConcludeEnabled());
    netClient = false;

    model->OnSelection(first, false);
    EXPECT_FALSE(model->EditEnabled());
    EXPECT_FALSE(model->ConcludeEnabled());
    // Two rows are shown, so row 5 is outside the view and must count as no selection.
    model->OnSelection(5, true);
    EXPECT_FALSE(model->EditEnabled());
}

TEST_F(CompanyListTest, ConcludingReadsTheRowsContractOrTellsThatThereIsNone)
{
    Refresh();
    ASSERT_TRUE(model->Reload());
    CKVContractSign sign;
    // Ask comes with the filled request. Its isSigned is the state to be sent, so it is true while
    // the stored contract is still unsigned.
    ASSERT_EQ(model->PrepareConclude(RowOf(1), sign), CKVCompanyViewModel::eConclude::Ask);
    EXPECT_EQ(sign.guidProdContract, "{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}");
    EXPECT_EQ(sign.prodContractRowVer, 55);
    EXPECT_EQ(sign.idCompany, 1);
    EXPECT_TRUE(sign.isSigned);

    EXPECT_EQ(model->PrepareConclude(RowOf(2), sign), CKVCompanyViewModel::eConclude::NoContract);
    EXPECT_EQ(NoContractText(), L"Не назначен договор для клиента. Обратитесь в службу поддержки АО «Брантекс Технологии»");
    EXPECT_EQ(model->PrepareConclude(-1, sign), CKVCompanyViewModel::eConclude::Nothing);

    g_pDataBase->exec("update ProdContractList set IsSigned = 1 where IdCompany = 1");
    // A contract that is already signed leaves nothing to conclude, again without a reload of the
    // grid.
    EXPECT_EQ(model->PrepareConclude(RowOf(1), sign), CKVCompanyViewModel::eConclude::Nothing);
}

TEST_F(CompanyListTest, TheGridRowReadersLeaveMissingColumnsAndRefuseNulls)
{
    Refresh();
    ASSERT_TRUE(model->Reload());
    const GridRow* row = grid->data.ViewRow(RowOf(1));
    // These starting values differ from the demo row, so it shows whether the reader wrote to them
    // or left them alone.
    std::string guid = "x";
    int64_t rowVer = 9;
    int32_t id = 77;
    bool isSigned = true;
    EXPECT_FALSE(GetContractFromGridRow(nullptr, row, &grid->info, &grid->data, guid, rowVer, id, isSigned));
    EXPECT_EQ(guid, "x");
    EXPECT_FALSE(GetContractFromGridRow(&control, nullptr, &grid->info, &grid->data, guid, rowVer, id, isSigned));
    ASSERT_TRUE(GetContractFromGridRow(&control, row, &grid->info, &grid->data, guid, rowVer, id, isSigned));
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(isSigned);
    EXPECT_EQ(rowVer, 55);

    // The bank-account reader over a grid without its columns: id and row
    // version 0, current untouched.
    int32_t idBank = 5;
    bool current = true;
    int64_t bankRowVer = 3;
    ASSERT_TRUE(GetBankDetailsFromGridRow(&control, row, &grid->info, &grid->data, idBank, current, bankRowVer));
    EXPECT_EQ(idBank, 0);
    EXPECT_EQ(bankRowVer, 0);
    EXPECT_TRUE(current);

    CompanyGridControl bankControl;
    CKVGridModel bank(eGridKind::CompanyBankAccountView);
    bank.Create(&bankControl, resources.get(), g_pDataBase);
    // Loads the bank grid with a query of its own, so the columns the reader looks for are present
    // and the real values come through.
    ASSERT_TRUE(bank.data.LoadFromSql(std::string("select IdBankDetails, IsCurrent, RowVer, Bic from BankDetails"),
                                      g_pDataBase, resources.get()));
    bank.data.Refresh();
    ASSERT_EQ(bank.data.viewRowCount, 1);
    ASSERT_TRUE(GetBankDetailsFromGridRow(&bankControl, bank.data.ViewRow(0), &bank.info, &bank.data, idBank, current,
                                          bankRowVer));
    EXPECT_EQ(idBank, 31);
    EXPECT_TRUE(current);
    EXPECT_EQ(bankRowVer, 401);
}

TEST_F(CompanyListTest, ASignatureIsPostedOrPutAndEmptiesTheContracts)
{
    Refresh();
    ASSERT_GT(Count("ProdContractList"), 0);
    portal->Uploads().Clear();
    // The row version picks the method: 55 goes out as PUT, and the 0 set further down goes out as
    // POST.
    CKVContractSign sign{"{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}", 55, 1, true};
    ASSERT_EQ(SendContractSign(*web, sign), ePortalOutcome::Done) << web->f_LastError;
    EXPECT_FALSE(web->IsLoggedIn());
    EXPECT_EQ(Count("ProdContractList"), 0);
    // The stored row version is reset together with the rows, so it does not claim contracts that
    // the table no longer holds.
    EXPECT_EQ(web->GetRowVersStore()->GetRowVer("prodcontractlist"), 0);
    sign.prodContractRowVer = 0;
    ASSERT_EQ(SendContractSign(*web, sign), ePortalOutcome::Done);
    const auto edits = portal->Uploads().Edits();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].method, "PUT");
    EXPECT_EQ(edits[1].method, "POST");
    EXPECT_EQ(edits[0].resource, "ProdContract");
    EXPECT_NE(edits[0].body.find("\"IsSigned\":true"), std::string::npos) << edits[0].body;

    // A refusal keeps the contracts; a refused log-in sends nothing.
    Refresh();
    portal->Uploads().SetEditAnswer("ProdContract", "false");
    EXPECT_EQ(SendContractSign(*web, sign), ePortalOutcome::Failed);
    EXPECT_GT(Count("ProdContractList"), 0);
    settings.password = L"неверный";
    EXPECT_EQ(SendContractSign(*web, sign), ePortalOutcome::NotLoggedIn);
    EXPECT_FALSE(web->GetLastErrorText().empty());
    // Two accepted edits and the refused one. The attempt with the wrong password adds none,
    // because it stops at the log-in.
    EXPECT_EQ(portal->Uploads().Edits().size(), 3u);
}

}  // namespace
