// The bank accounts' rules: the add dialog's checks, the duplicate check,
// the BIC look-up chain against the fake portal and the fake bank services,
// and the account requests.
#include <gtest/gtest.h>

#include "Dialogs/company/BankAccounts.h"
#include "KVRowVersStore.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/Dialogs/company/CompanyTestSupport.h"
#include "fakes/FakeBankServices.h"
#include "shared/ResString.h"

namespace {

using kv::fakes::FakeBankServices;

// Key digits that agree with the demo bank's BIC 040025225.
CKVBankAccountFields Passing()
{
    // The order is BIC, name, address, correspondent account, settlement account. The tests start
    // from this passing set and spoil one field at a time.
    return {L"040025225", L"АО Банк Пример", L"г. Москва, ул. Примерная, д. 1", L"30101810700250000225",
            L"40702810500000000002"};
}

// Adds fake bank services to the company portal fixture. One fake plays both the central bank and
// the directory, which is why both addresses in config are the same.
class BankAccountsTest : public kv::test::CompanyPortalTest {
protected:
    void SetUp() override
    {
        CompanyPortalTest::SetUp();
        // Needs m_dir from the base class, so it comes after the base SetUp.
        std::filesystem::create_directories(m_dir / "banks");
        banks = std::make_unique<FakeBankServices>(m_dir / "banks");
        config.creditOrgHost = banks->BaseUrl();
        config.directoryUrl = banks->BaseUrl();
        config.caFile = banks->CaFile().string();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the bank services first, then the portal and the
        // rest.
        banks.reset();
        CompanyPortalTest::TearDown();
    }
    // The central bank is asked in two steps: EnumBIC turns a BIC into an internal code, and
    // CreditInfoByIntCode gives the name and address for that code. The wanted BIC is second in
    // the list, so a look-up that simply took the first entry would get the wrong bank.
    void CentralBankKnows(const std::string& bic)
    {
        banks->SetSoapAnswer("http://web.cbr.ru/EnumBIC",
                             FakeBankServices::EnumBicAnswer({{"040702615", "СТАВРОПОЛЬСКОЕ", "50000001"},
                                                              {bic, "БАНК", "450000036"}}));
        banks->SetSoapAnswer("http://web.cbr.ru/CreditInfoByIntCode",
                             FakeBankServices::CreditInfoAnswer("АО \"Альфа-Банк\"", "107078, г. Москва", {}));
    }

    std::unique_ptr<FakeBankServices> banks;
    CKVBankServicesConfig config;
};

TEST(BankAccountChecks, TheFirstFailingCheckGivesItsText)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(CKVBankAccountFields&);
        unsigned text;
    };
    // The first cases clear two fields each, so they also fix the order of the checks: address,
    // name, BIC, settlement, correspondent, and the key digits last. For the settlement key, the
    // usual 7, 1, 3 weights over 225 and the account give 130 for the passing number. With key
    // digit 6 instead of 5 the sum is 133, no multiple of 10.
    const Case cases[] = {
        {"passes", [](CKVBankAccountFields&) {}, 0},
        {"address first", [](CKVBankAccountFields& f) { f.address.clear(); f.name.clear(); }, 205},
        {"name", [](CKVBankAccountFields& f) { f.name.clear(); f.bic.clear(); }, 208},
        {"bic", [](CKVBankAccountFields& f) { f.bic.clear(); f.settlement.clear(); }, 210},
        {"settlement", [](CKVBankAccountFields& f) { f.settlement.clear(); f.correspondent.clear(); }, 206},
        {"correspondent", [](CKVBankAccountFields& f) { f.correspondent.clear(); }, 214},
        {"correspondent key", [](CKVBankAccountFields& f) { f.correspondent = L"30101810500000000225"; }, 216},
        {"settlement key", [](CKVBankAccountFields& f) { f.settlement = L"40702810600000000002"; }, 218},
    };
    for (const Case& c : cases) {
        CKVBankAccountFields f = Passing();
        c.change(f);
        // Text 0 stands for no message, so an empty string is expected when all checks pass.
        EXPECT_EQ(CheckBankAccountFields(f), c.text ? LoadResString(c.text) : std::wstring()) << c.name;
    }
    // Both texts have nine characters, so it is the letter at the end that gets this one refused.
    EXPECT_EQ(CheckBicText(L"04452522A"), LoadResString(200));
    EXPECT_EQ(CheckBicText(L"044525225"), L"");
}

TEST_F(BankAccountsTest, TheLookUpTakesThePortalsBankAndTellsWhenItIsObsolete)
{
    Refresh();
    CKVBicLookup found = LookupBic(*web, L"040025225", config, nullptr, resources.get());
    EXPECT_TRUE(found.foundOnPortal);
    EXPECT_FALSE(found.obsolete);
    EXPECT_EQ(found.name, L"АО Банк Пример");
    EXPECT_EQ(found.correspondent, L"30101810700250000225");
    EXPECT_FALSE(web->IsLoggedIn());
    // No bank service was asked: the portal's answer ends the chain.
    EXPECT_TRUE(banks->Requests().empty());

    // A bank the portal marks as deleted is still returned with its data and only flagged, so the
    // caller can decide what to tell the user.
    portal->SetKeyed("Bank", "044525226",
                     R"({"Bic":"044525226","BankName":"Старый банк","BankAddress":"г. Москва",)"
                     R"("CorrespondentAccount":"30101810400000000226","IsDeleted":true})");
    found = LookupBic(*web, L"044525226", config, nullptr, resources.get());
    EXPECT_TRUE(found.obsolete);
    EXPECT_EQ(found.name, L"Старый банк");
}

TEST_F(BankAccountsTest, ThePortalUnknownTheCentralBankAndTheDirectoryFill)
{
    CentralBankKnows("044525593");
    // The directory's answer is handed over in the ANSI code page, so the Cyrillic name also tests
    // the conversion.
    banks->SetDirectoryAnswer("044525593", WideToAnsi(L"<root><bik bik=\"044525593\" ks=\"30101810200000000593\" "
                                                      L"name=\"АО АЛЬФА-БАНК\"/></root>"));
    CKVBicLookup found = LookupBic(*web, L"044525593", config, nullptr, resources.get());
    EXPECT_FALSE(found.foundOnPortal);
    EXPECT_TRUE(found.filled);
    // The result is put together from two sources: name and account from the directory, the
    // address from the central bank.
    EXPECT_EQ(found.name, L"АО АЛЬФА-БАНК");
    EXPECT_EQ(found.address, L"107078, г. Москва");
    EXPECT_EQ(found.correspondent, L"30101810200000000593");
    EXPECT_TRUE(found.failure.empty());

    // The directory does not know it: the central bank's name, no account.
    banks->SetDirectoryAnswer("044525593", "<root/>");
    found = LookupBic(*web, L"044525593", config, nullptr, resources.get());
    // The central bank's answer set above holds no account, so the field stays empty instead of
    // keeping the directory's earlier one.
    EXPECT_EQ(found.name, L"АО \"Альфа-Банк\"");
    EXPECT_EQ(found.correspondent, L"");

    // A portal that refuses the log-in: its error is to be shown, then the
    // central bank is asked all the same.
    settings.password = L"неверный";
    // The client holds a pointer to settings, so the wrong password works without building a new
    // one.
    found = LookupBic(*web, L"044525593", config, nullptr, resources.get());
    EXPECT_TRUE(found.portalLoginFailed);
    // The failed log-in is reported next to the result and does not stop the look-up: both flags
    // are set at once.
    EXPECT_TRUE(found.filled);
}

TEST_F(BankAccountsTest, AnUnknownBicOrAMissingOrganisationEndsTheLookUp)
{
    CentralBankKnows("044525593");
    // This BIC is not in the central bank's list, so the look-up stops at the first step with text
    // 201.
    CKVBicLookup found = LookupBic(*web, L"044525999", config, nullptr, resources.get());
    EXPECT_FALSE(found.filled);
    EXPECT_EQ(found.failure, LoadResString(201));

    // Here the BIC is in the list, but the second step brings no organisation, which has its own
    // text, 203.
    banks->SetSoapAnswer("http://web.cbr.ru/CreditInfoByIntCode", "<soap:Envelope><soap:Body/></soap:Envelope>");
    found = LookupBic(*web, L"044525593", config, nullptr, resources.get());
    EXPECT_EQ(found.failure, LoadResString(203));
}

TEST_F(BankAccountsTest, PostingDeletingAndMakingCurrent)
{
    Refresh();
    CKVBankAccountFields fields = Passing();
    // The passing fields carry an account that company 1 does not have yet. Only the settlement
    // number changes before the next check, and that alone makes it a duplicate.
    EXPECT_FALSE(BankAccountExists(1, fields, nullptr, resources.get()));
    fields.settlement = L"40702810200000000001";
    EXPECT_TRUE(BankAccountExists(1, fields, nullptr, resources.get()));
    // The same account under company 2 is no duplicate, because the check looks within one
    // company.
    EXPECT_FALSE(BankAccountExists(2, fields, nullptr, resources.get()));

    // Drops what was recorded so far, so that edits[0] to edits[2] below are exactly the post, the
    // change and the delete.
    portal->Uploads().Clear();
    EXPECT_EQ(PostBankAccount(*web, 1, Passing()), ePortalOutcome::Done);
    EXPECT_EQ(MakeBankAccountCurrent(*web, 31, 401, 1), ePortalOutcome::Done);
    // A successful edit empties the local table and sets its row version back to 0. The refresh
    // that follows then brings back all the accounts, not just those that are newer.
    EXPECT_EQ(Count("BankDetails"), 0);
    EXPECT_EQ(web->GetRowVersStore()->GetRowVer("bankdetails"), 0);
    ASSERT_TRUE(RefreshBankAccounts(*web));
    // The portal's account and the one posted, which the portal stored.
    EXPECT_EQ(Count("BankDetails"), 2);
    EXPECT_EQ(DeleteBankAccount(*web, 31, 401), ePortalOutcome::Done);
    EXPECT_EQ(Count("BankDetails"), 0);
    const auto edits = portal->Uploads().Edits();
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].method, "POST");
    // A new account is posted as not current; making it current is a request of its own.
    EXPECT_NE(edits[0].body.find("\"IsCurrent\":false"), std::string::npos) << edits[0].body;
    EXPECT_NE(edits[0].body.find("40702810500000000002"), std::string::npos);
    EXPECT_EQ(edits[1].method, "PUT");
    // The chosen account becomes the current one.
    EXPECT_NE(edits[1].body.find("\"IsCurrent\":true"), std::string::npos) << edits[1].body;
    // The change does not send the bank's fields again, so the body must hold no BIC.
    EXPECT_EQ(edits[1].body.find("Bic"), std::string::npos);
    EXPECT_EQ(edits[2].method, "DELETE");

    // A refusal keeps the table.
    ASSERT_TRUE(RefreshBankAccounts(*web));
    // The table was filled again just before, so a table that is kept can be told from one that
    // was emptied. The refusal is an answer of false and not an HTTP error.
    portal->Uploads().SetEditAnswer("BankDetails", "false");
    EXPECT_EQ(DeleteBankAccount(*web, 31, 401), ePortalOutcome::Failed);
    EXPECT_EQ(Count("BankDetails"), 2);
    settings.password = L"неверный";
    // A refused log-in has its own outcome, apart from a refused edit.
    EXPECT_EQ(MakeBankAccountCurrent(*web, 31, 401, 1), ePortalOutcome::NotLoggedIn);
    EXPECT_FALSE(RefreshBankAccounts(*web));
}

TEST_F(BankAccountsTest, TheViewsRulesForDeleteAndMakeCurrent)
{
    Refresh();
    kv::test::CompanyGridControl control;
    CKVGridModel grid(eGridKind::CompanyBankAccountView);
    grid.Create(&control, resources.get(), g_pDataBase);
    // -1 stands for no company: the list stays empty and the name is blank, without an error.
    CKVBankAccountsModel none(grid, -1, Environment());
    none.Reload();
    EXPECT_EQ(none.RowCount(), 0);
    EXPECT_EQ(GetCompanyFullName(-1, Environment()), L"");

    CKVBankAccountsModel model(grid, 1, Environment());
    model.Reload();
    ASSERT_EQ(model.RowCount(), 1);
    int32_t id = 0;
    int64_t rowVer = 0;
    // A single account: delete does nothing, unchecking it is refused.
    EXPECT_EQ(model.PrepareDelete(0, id, rowVer), CKVBankAccountsModel::eDelete::Nothing);
    EXPECT_EQ(model.PrepareMakeCurrent(0, id, rowVer), CKVBankAccountsModel::eMakeCurrent::OnlyRow);

    // Adds a second account that is not current, straight into the table, so Reload is needed
    // before the model sees it.
    g_pDataBase->exec(
        "insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, RowVer) "
        "values (32, 1, '044525593', '40702810000000000003', 0, 402)");
    model.Reload();
    ASSERT_EQ(model.RowCount(), 2);
    // The current account comes first.
    EXPECT_EQ(model.PrepareDelete(0, id, rowVer), CKVBankAccountsModel::eDelete::Current);
    EXPECT_EQ(model.PrepareMakeCurrent(0, id, rowVer), CKVBankAccountsModel::eMakeCurrent::KeepChecked);
    // Row 1 is the only one that may be deleted, after asking. The id and row version of that row
    // come back through the arguments, as the delete request needs both.
    EXPECT_EQ(model.PrepareDelete(1, id, rowVer), CKVBankAccountsModel::eDelete::Ask);
    EXPECT_EQ(id, 32);
    EXPECT_EQ(rowVer, 402);
    EXPECT_EQ(model.PrepareMakeCurrent(1, id, rowVer), CKVBankAccountsModel::eMakeCurrent::Send);
    // Row 5 is past the end of two rows and gives Nothing instead of an error.
    EXPECT_EQ(model.PrepareMakeCurrent(5, id, rowVer), CKVBankAccountsModel::eMakeCurrent::Nothing);
    EXPECT_EQ(GetCompanyFullName(1, Environment()), L"Общество с ограниченной ответственностью \"Аптека Здоровье\"");
}

}  // namespace
