// The edits sent to the portal: their bodies, their requests against the
// fake portal over TLS, and the company's contract read from the database.
#include <gtest/gtest.h>

#include <functional>

#include "KVConnection.h"
#include "client/StoreTestSupport.h"
#include "client/rest/PortalTestSupport.h"
#include "rest/KVWebServiceEdits.h"

namespace {

using kv::test::PortalTest;

// Model setters and service calls in these tests take ANSI text while this source is UTF-8, so
// Cyrillic input goes through here. The expected bodies stay plain UTF-8 literals because the JSON
// builders convert back.
std::string A(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

// --- bodies ----------------------------------------------------------------------

TEST(EditBodies, CompanyBodyHoldsThePresentMembersInOrderAndAlwaysTheTaxSystem)
{
    // The model's members are pointers, and a null one is left out of the body. With three set,
    // the body holds just those three, and the number 2 goes out as the name "Simple".
    Osprin::models::Company company;
    company.IdCompany = std::make_unique<int32_t>(5);
    company.TaxSystem = std::make_unique<int32_t>(2);
    // Nine billion does not fit in 32 bits, so a RowVer narrowed anywhere on its way to the JSON
    // would come out with other digits.
    company.RowVer = std::make_unique<int64_t>(9000000000LL);
    EXPECT_EQ(MakeCompanyJson(company), R"({"IdCompany":5,"TaxSystem":"Simple","RowVer":9000000000})");

    // A present empty comment is sent; Cyrillic reaches the wire as UTF-8.
    company.SetComment("");
    // The comment was set before the address and the email, yet the body puts it after both: the
    // builder fixes the order, not the order of the setter calls.
    company.SetAddressJur(A("г. Пермь, ул. Ленина, 1"));
    company.SetEmail("apteka@example.ru");
    EXPECT_EQ(MakeCompanyJson(company), "{\"IdCompany\":5,\"AddressJur\":\"г. Пермь, ул. Ленина, 1\",\"TaxSystem\":"
                                        "\"Simple\",\"Email\":\"apteka@example.ru\",\"Comment\":\"\",\"RowVer\":9000000000}");

    // Every member, in the portal's order.
    company.SetIndividualSurname("S");
    // The short values differ from one another, so two members swapped in the body would show in
    // the comparison.
    company.SetIndividualName("N");
    company.SetIndividualPatronymic("P");
    company.SetAddressReal("R");
    company.SetPsrn("1027700132195");
    company.SetPhone("1");
    company.SetFax("2");
    company.SetManagerName("M");
    EXPECT_EQ(MakeCompanyJson(company),
              "{\"IdCompany\":5,\"IndividualSurname\":\"S\",\"IndividualName\":\"N\",\"IndividualPatronymic\":\"P\","
              "\"AddressJur\":\"г. Пермь, ул. Ленина, 1\",\"AddressReal\":\"R\",\"Psrn\":\"1027700132195\","
              "\"TaxSystem\":\"Simple\",\"Phone\":\"1\",\"Fax\":\"2\",\"Email\":\"apteka@example.ru\","
              "\"ManagerName\":\"M\",\"Comment\":\"\",\"RowVer\":9000000000}");

    // Clearing sets the members back to null, which drops them from the next body. TaxSystem is
    // the exception: it is written even when null, with an empty name.
    ClearCompanyModel(company);
    EXPECT_FALSE(company.IdCompany || company.Comment || company.TaxSystem || company.RowVer);
    EXPECT_EQ(MakeCompanyJson(company), R"({"TaxSystem":""})");
}

TEST(EditBodies, TaxSystemNamesBothWays)
{
    // The named values run from 0 to 4. 5 and -1 lie just outside on either side and give an empty
    // name instead of an error.
    const std::pair<int32_t, const char*> names[] = {{0, "Unknown"}, {1, "Common"}, {2, "Simple"},
                                                     {3, "Imputed"}, {4, "Patent"},  {5, ""},
                                                     {-1, ""}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(TaxSystemName(&value), name) << value;
    // The value is passed by pointer so that an unset tax system can be told from 0, which has the
    // name "Unknown".
    EXPECT_EQ(TaxSystemName(nullptr), "");
    // Parsing ignores case but not blanks, so "Simple " is not recognised. Unrecognised and empty
    // texts give 0, the same as "Unknown", so the two directions are not exact inverses: 5 becomes
    // "" and "" becomes 0.
    const std::pair<const char*, int32_t> parsed[] = {
        {"patent", 4}, {"SIMPLE", 2}, {"Imputed", 3}, {"Individual", 0}, {"", 0}, {"Simple ", 0}};
    for (const auto& [text, value] : parsed)
        EXPECT_EQ(ParseTaxSystemName(text), value) << text;
}

TEST(EditBodies, ContractBankAndClientErrorBodies)
{
    EXPECT_EQ(MakeContractSignJson("{AB}", 77, 12, false),
              R"({"GuidProdContract":"{AB}","ProdContractRowVer":77,"IdCompany":12,"IsSigned":false})");
    EXPECT_EQ(MakeBankDetailsPostJson(12, "40702810900000000001", "044525225", true),
              R"({"IdCompany":12,"OperatingAccount":"40702810900000000001","Bic":"044525225","IsCurrent":true})");

    const int32_t company = 12;
    const std::string account = "40702810900000000001";
    const std::string bic = "044525225";
    const bool current = true;
    // The id comes first and the row version second in the call, but the body has them the other
    // way round: 3, 8 gives "RowVer":8,"IdBankDetails":3. The test uses different numbers so that
    // a swap would show.
    EXPECT_EQ(MakeBankDetailsPutJson(3, 8, &company, &account, &bic, &current),
              R"({"IdCompany":12,"RowVer":8,"IdBankDetails":3,"OperatingAccount":"40702810900000000001",)"
              R"("Bic":"044525225","IsCurrent":true})");
    // A null pointer means "leave unchanged out of the request": the member is absent, not sent
    // empty. The two keys are plain values and stay in the body even when all four pointers are
    // null.
    EXPECT_EQ(MakeBankDetailsPutJson(3, 8, &company, nullptr, nullptr, &current),
              R"({"IdCompany":12,"RowVer":8,"IdBankDetails":3,"IsCurrent":true})");
    EXPECT_EQ(MakeBankDetailsPutJson(3, 8, nullptr, nullptr, nullptr, nullptr), R"({"RowVer":8,"IdBankDetails":3})");

    EXPECT_EQ(MakeClientErrorJson("ParserCSV open error", A("Файл не найден"), Osprin::models::GoodsSale),
              R"({"Message":"ParserCSV open error","Details":"Файл не найден","DataType":"GoodsSale"})");
    // The cast makes a data type without a name. The DataType member is still written, but empty,
    // so the error report itself is not lost.
    EXPECT_EQ(MakeClientErrorJson("m", "d", static_cast<Osprin::models::eImportDataType>(9)),
              R"({"Message":"m","Details":"d","DataType":""})");
}

// --- requests -----------------------------------------------------------------------

class EditTest : public PortalTest {
protected:
    using Edit = kv::fakes::FakePortalUploads::Edit;

    Edit LastEdit()
    {
        // The list is held in a local before its last element is read. With no edits an empty Edit
        // is returned, since back() on an empty list is undefined; the caller's comparisons then
        // fail in the normal way.
        const auto edits = portal->Uploads().Edits();
        return edits.empty() ? Edit{} : edits.back();
    }
};

TEST_F(EditTest, NothingIsSentWithoutALogIn)
{
    Osprin::models::Company company;
    const bool current = true;
    EXPECT_FALSE(service->CompanyPost(&company));
    EXPECT_FALSE(service->ProdContractSignPost("{A}", 1, 2, true));
    EXPECT_FALSE(service->ProdContractSignPut("{A}", 1, 2, true));
    EXPECT_FALSE(service->BankDetailsPost(1, "4070", "044525225", false));
    EXPECT_FALSE(service->BankDetailsPut(1, 2, nullptr, nullptr, nullptr, &current));
    EXPECT_FALSE(service->BankDetailsDelete(1, 2));
    EXPECT_FALSE(service->ImportClientErrorPost("m", "d", Osprin::models::Goods));
    // The record would hold a /Login request too, so an empty one shows that the edits do not log
    // in by themselves. The caller has to do that first.
    EXPECT_TRUE(portal->Requests().empty());
    // Refusing for want of a log-in leaves the failure text empty, so false alone does not mean
    // that a request failed.
    EXPECT_TRUE(service->f_LastError.empty());
}

TEST_F(EditTest, EachEditSendsItsMethodPathAndBody)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    // Edits go to the exchange server even while the update service is the
    // base of other requests.
    service->SetBaseSelector(1);
    Osprin::models::Company company;
    company.IdCompany = std::make_unique<int32_t>(7);
    company.TaxSystem = std::make_unique<int32_t>(4);
    company.SetManagerName(A("Иванов И. И."));
    const int32_t idCompany = 7;
    const bool current = true;

    // Each case keeps its call as a closure, so one loop can send it and compare the outcome. The
    // closures capture the locals above by reference, which therefore have to outlive the loop.
    struct Case {
        std::function<bool()> send;
        const char* method;
        const char* target;
        std::string body;
    };
    // The two contract calls share a target and differ by method. The bank details DELETE carries
    // its id and row version in the query string and has an empty body, unlike the others.
    const Case cases[] = {
        {[&] { return service->CompanyPost(&company); }, "POST", "/Company",
         R"({"IdCompany":7,"TaxSystem":"Patent","ManagerName":"Иванов И. И."})"},
        {[&] { return service->ProdContractSignPost("{C1}", 4, 7, true); }, "POST", "/ProdContract",
         R"({"GuidProdContract":"{C1}","ProdContractRowVer":4,"IdCompany":7,"IsSigned":true})"},
        {[&] { return service->ProdContractSignPut("{C1}", 5, 7, false); }, "PUT", "/ProdContract",
         R"({"GuidProdContract":"{C1}","ProdContractRowVer":5,"IdCompany":7,"IsSigned":false})"},
        {[&] { return service->BankDetailsPost(7, "40702810900000000001", "044525225", false); }, "POST",
         "/BankDetails", R"({"IdCompany":7,"OperatingAccount":"40702810900000000001","Bic":"044525225","IsCurrent":false})"},
        {[&] { return service->BankDetailsPut(3, 11, &idCompany, nullptr, nullptr, &current); }, "PUT", "/BankDetails",
         R"({"IdCompany":7,"RowVer":11,"IdBankDetails":3,"IsCurrent":true})"},
        {[&] { return service->BankDetailsDelete(17, 5); }, "DELETE", "/BankDetails?idBankDetails=17&RowVer=5", ""},
        {[&] { return service->ImportClientErrorPost("ParserODBC open error", A("нет связи"), Osprin::models::StockBalance); },
         "POST", "/ClientError", R"({"Message":"ParserODBC open error","Details":"нет связи","DataType":"StockBalance"})"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.send()) << c.target;
        // Taken straight after the call, because only the newest edit is looked at.
        const Edit edit = LastEdit();
        EXPECT_EQ(edit.method, c.method);
        EXPECT_EQ(edit.target, c.target);
        EXPECT_EQ(edit.body, c.body) << c.target;
    }
    // LastEdit would not notice a request sent twice; the total does, as each call must have added
    // exactly one edit.
    EXPECT_EQ(portal->Uploads().Edits().size(), std::size(cases));
    for (const auto& r : portal->Requests()) {
        // The session is issued in answer to the log-in, so that request is not held to the checks
        // below.
        if (r.path == "/Login")
            continue;
        // Comparing with the first issued session shows that the edits share one log-in. The
        // content type is expected on the DELETE as well, although its body is empty.
        EXPECT_EQ(r.Header("Kolvane-Session"), portal->IssuedSessions().at(0));
        EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    }
}

TEST_F(EditTest, OnlyTheAnswerTrueInAnyCaseIsSuccess)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    // Case is ignored but the rest must match exactly: "true " with a trailing blank counts as
    // false, and so does an empty answer.
    const std::pair<const char*, bool> answers[] = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"true ", false}, {"false", false}, {"{}", false}, {"", false}};
    for (const auto& [answer, ok] : answers) {
        portal->Uploads().SetEditAnswer("ProdContract", answer);
        // Cleared for each answer, so the check below sees only this call's signals. The list is
        // also empty when the loop ends, which makes the later count of one belong to the failed
        // request alone.
        errors.clear();
        EXPECT_EQ(service->ProdContractSignPost("{C1}", 1, 2, true), ok) << '"' << answer << '"';
        // An answer other than "true" after HTTP 200 is no failure of the
        // request: no failure text, no error signal.
        EXPECT_TRUE(service->f_LastError.empty());
        EXPECT_TRUE(errors.empty());
    }
    // A portal failure: false with the failure fields.
    portal->SetFault("BankDetails", kv::fakes::FakePortal::Fault::Http(500, "<html>down</html>"));
    EXPECT_FALSE(service->BankDetailsDelete(1, 1));
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(EditTest, CompanyWithoutModelSendsNothing)
{
    // Logged in first, so that the null model is the only reason left for sending nothing.
    ASSERT_TRUE(service->LogInIfNeeded());
    // Drops the log-in's own request from the record; otherwise the list could not be empty at the
    // end.
    portal->ClearRequests();
    EXPECT_FALSE(service->CompanyPost(nullptr));
    EXPECT_TRUE(portal->Requests().empty());
}

// --- the company's contract ----------------------------------------------------------

class CompanyContractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The contract is read through this global, so it has to point at the test's store before
        // any call.
        g_pResourceData = store.resources();
        store.Create("CompanyList");
        store.Create("ProdContractList");
        store.Create("BankDetails");  // the details script reads the current account too
        // Company 2 is listed without a contract, the opposite of company 4. The contract of
        // company 4 is inserted without IsDeleted and is still expected to be found.
        store.db().exec(
            "insert into CompanyList (IdCompany, Name) values (1, 'one'), (2, 'two'), (3, 'three');"
            // Company 1: an old contract, a newer one and a deleted newest one.
            "insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, OperationDate, ProdContractRowVer, "
            "IsDeleted) values ('{OLD}', 1, 0, 100, 3, 0), ('{NEW}', 1, 1, 200, 9, 0), ('{GONE}', 1, 0, 300, 12, 1);"
            // Company 4 has a contract but is not in the company list.
            "insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, OperationDate, ProdContractRowVer) "
            "values ('{LOOSE}', 4, 0, 50, 2);");
    }
    // The store is destroyed after this runs, so the global must not keep pointing into it for
    // later tests.
    void TearDown() override { g_pResourceData = nullptr; }

    kv::test::StoreDatabase store;
};

TEST_F(CompanyContractTest, ReadsTheCompanysCurrentContract)
{
    struct Case {
        int32_t company;
        const char* guid;
        int64_t rowVer;
        bool isSigned;
    };
    // For company 1 the deleted {GONE} is passed over despite its date 300, and {NEW} with 200
    // wins over {OLD} with 100. Companies 2 and 99 have no contract and expect blank results.
    const Case cases[] = {{1, "{NEW}", 9, true}, {2, "", 0, false}, {4, "{LOOSE}", 2, false}, {99, "", 0, false}};
    for (const auto& c : cases) {
        // The starting values differ from the blank results, so a company without a contract
        // passes only if all three outputs are really overwritten.
        std::string guid = "stale";
        int64_t rowVer = -1;
        bool isSigned = true;
        // True means that the database could be read, not that a contract was found. A caller
        // tells the two apart by the empty guid.
        EXPECT_TRUE(GetCompanyContractFromDB(c.company, guid, rowVer, isSigned));
        EXPECT_EQ(guid, c.guid) << c.company;
        EXPECT_EQ(rowVer, c.rowVer) << c.company;
        EXPECT_EQ(isSigned, c.isSigned) << c.company;
    }
}

TEST_F(CompanyContractTest, WithoutDatabaseOrArchiveNothingIsRead)
{
    std::string guid = "stale";
    int64_t rowVer = 5;
    bool isSigned = true;
    // Company 1 has a contract in the store, so the missing global is the only cause of the
    // failure. The outputs are blanked here too, and a caller that ignores the result does not
    // keep stale values.
    g_pResourceData = nullptr;
    EXPECT_FALSE(GetCompanyContractFromDB(1, guid, rowVer, isSigned));
    EXPECT_EQ(guid, "");
    EXPECT_EQ(rowVer, 0);
    EXPECT_FALSE(isSigned);
}

}  // namespace
