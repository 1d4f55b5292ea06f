// Every scheme of the archive against the fake portal's answers: each page
// is fetched over TLS, written into its scratch table by the converter and
// merged into its table by the scheme's own scripts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DataGapList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "demo/DemoFiles.h"
#include "rest/JsonToSQLiteConverter.h"
#include "rest/KVSchemes.h"
#include "rest/KVWebService.h"

namespace {

using Converter = CJsonToSQLiteConverter;

// Runs each portal resource through the chain a table refresh uses: a GET over TLS, the converter
// filling a scratch table, then the scheme's merge script. The fixture joins a fake portal, a
// logged-in CKVWebService and the open g_pDataBase, which the service, the scripts and the checks
// share. Refresh drives the chain for one resource. Lists whose entries are fetched one by one
// need their before-loop and after-loop scripts run by the test itself, since the scratch table of
// GUIDs must last until the last detail is fetched.
class PortalSchemesTest : public kv::test::DbTest {
protected:
    // The order counts: the database must be open before the service gets its pointer, and the
    // portal must be seeded with the same code and password that the log-in then sends.
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir / "pki");
        portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
        // One row per page makes even two seeded rows take several requests, so the paging loop is
        // really exercised.
        portal->SetPageSize(1);
        service = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 60;  // a guard only; the hung-portal case sets its own
        service->SetExchangeServerUrl(portal->BaseUrl());
        ASSERT_TRUE(service->LogInIfNeeded());
    }
    // Logs out while the portal still answers, and drops the service before the portal it talks
    // to.
    void TearDown() override
    {
        service->LogOut();
        service.reset();
        // The session list has to be read before the portal is reset; it and the password are
        // added to secrets before the base class tears down.
        for (const std::string& s : portal->IssuedSessions())
            secrets.push_back(s);
        secrets.push_back(WideToUtf8(settings.password));
        portal.reset();
        DbTest::TearDown();
    }

    // Parses the scheme file of the index and gives its record, or null with a test failure noted.
    // The fixture keeps ownership in m_records, so callers must not free the pointer, and it stays
    // valid until the fixture is destroyed. Two calls for one index give two separate entries
    // there.
    Converter::_SchemeDataRecord* Scheme(uint32_t index)
    {
        Converter::_SchemeDataRecord* record = nullptr;
        EXPECT_TRUE(service->GetConverter()->ProcessJsonDataToSchemeRecord(SchemeEntryName(index), record))
            << SchemeEntryName(index);
        if (record)
            m_records.emplace_back(record, &Converter::FreeSchemeRecord);
        return record;
    }
    // A scheme may leave a script's name empty; nothing is run then. The text is converted from
    // ANSI to UTF-8 before SQLite gets it. A missing entry ends only this helper, not the calling
    // test, though the test is marked failed.
    void RunScript(const std::string& entry)
    {
        if (entry.empty())
            return;
        std::string text;
        ASSERT_TRUE(resources->GetText(text, entry)) << entry;
        g_pDataBase->exec(AnsiToUtf8(text));
    }
    // An empty table gives 0, so the first page is asked for with rowVer=0.
    int64_t MaxRowVer(const std::string& table)
    {
        return g_pDataBase->execAndGet("select ifnull(max(RowVer), 0) from " + table).getInt64();
    }

    // The pages of one resource, as the table refresh asks for them: by the
    // largest row version stored when paged; per page the converter and
    // the merge script. Gives the number of requests.
    int Refresh(uint32_t index, const std::string& resource, bool paged, bool loops = true,
                const Converter::_DataRecord* indexRecord = nullptr)
    {
        Converter::_SchemeDataRecord* record = Scheme(index);
        if (!record)
            return 0;
        // With loops false the caller runs both loop scripts, or leaves them out, as Document
        // does. The after-loop script would otherwise drop scratch tables the caller still has to
        // read.
        if (loops)
            RunScript(record->m_BeforeLoopSql);
        int requests = 0;
        for (;;) {
            std::string path = resource;
            // The version is read from the merged table, not from the scratch table, so each page
            // has to be merged before the next request. Without the merge the same page would be
            // asked for again and again.
            if (paged)
                path += std::to_string(MaxRowVer(record->m_TableName));
            const std::string answer =
                service->cURLFeathcPage(service->MakeUrl(path), CurlWrapper::kGet, true, CKVWebService::kJson);
            ++requests;
            EXPECT_FALSE(service->IsFailed()) << path << ": " << service->f_LastError;
            bool empty = false;
            // The index record is null for plain pages; Document passes one to give the row its
            // GUID.
            EXPECT_TRUE(service->GetConverter()->ProcessJsonToDB(SchemeEntryName(index), answer, empty, indexRecord));
            EXPECT_FALSE(service->GetConverter()->IsFailed()) << path << ": " << service->GetConverter()->GetLastError();
            // An empty or failed page writes no rows, and the merge script is then left out.
            if (service->GetConverter()->GetRowsWritten() > 0)
                RunScript(record->m_UpdateSql);
            // An unpaged resource takes one request; a paged one goes on until an empty page
            // arrives, so that page counts too. The limit ends a loop whose row version never
            // advances: the 21st request is the last.
            if (!paged || empty || requests > 20)
                break;
        }
        if (loops)
            RunScript(record->m_AfterLoopSql);
        return requests;
    }
    // Copies the values out before returning, so the caller may run scripts that drop the table
    // while it walks the result. Rows come in the order SQLite yields them.
    std::vector<std::string> Column(const std::string& table, const std::string& column)
    {
        std::vector<std::string> values;
        SQLite::Statement q(*g_pDataBase, "select " + column + " from " + table);
        while (q.executeStep())
            values.push_back(q.getColumn(0).getString());
        return values;
    }
    int64_t Count(const std::string& table) { return g_pDataBase->execAndGet("select count(*) from " + table).getInt64(); }
    // Gives the first column of the first row as text; SQLiteCpp throws if the query yields no
    // row.
    std::string Text(const std::string& query) { return g_pDataBase->execAndGet(query).getString(); }
    // Fetches one document of an act or contract. The GUID goes out twice: percent-encoded in the
    // request, and as it stands in the key record, under the scheme's index field, for the
    // converter to use with the answer.
    void Document(uint32_t index, const std::string& resource, const std::string& guid)
    {
        Converter::_SchemeDataRecord* record = Scheme(index);
        ASSERT_NE(record, nullptr);
        Converter::_DataRecord key;
        key.m_Type = eValueType::String;
        key.m_Key = key.m_Field = record->m_IndexField;
        key.m_Value = MakeStringBuffer(guid);
        Refresh(index, resource + UrlEncodeComponent(guid), false, false, &key);
        // The key's string buffer belongs to this method, so it is released here, once Refresh has
        // finished with it.
        FreeValuePayload(key.m_Value, key.m_Type);
    }

    kv::test::TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> service;
    // Each record is paired with the converter's own release function. That is a plain function
    // pointer, so the records can be freed after TearDown has already reset the service.
    std::vector<std::unique_ptr<Converter::_SchemeDataRecord, void (*)(Converter::_SchemeDataRecord*)>> m_records;
};

// Between them the calls below use each scheme index from 0 to 20. Lists come before their
// details, because the GUIDs to fetch are read from the scratch tables the lists fill.
TEST_F(PortalSchemesTest, EverySchemeWritesItsPagesIntoItsTable)
{
    // Companies, two pages of one row, then the empty page.
    EXPECT_EQ(Refresh(9, "CompanyList?rowVer=", true), 3);
    EXPECT_EQ(Count("CompanyList"), 2);
    EXPECT_EQ(Text("select Name from CompanyList where IdCompany = 1"), "ООО \"Аптека Здоровье\"");
    // Joining columns with '/' checks several values in one comparison; the JSON flag is stored as
    // 1 and the date as an integer.
    EXPECT_EQ(Text("select IsEntity || '/' || OperationDate || '/' || RowVer from CompanyList where IdCompany = 1"),
              "1/1709285400/101");
    EXPECT_EQ(Text("select IndividualSurname from CompanyList where IdCompany = 2"), "Петров");
    EXPECT_FALSE(g_pDataBase->IsTableExist("TmpCompanyList"));  // dropped after the loop

    // Marketing actions: the list names the actions, each is fetched by GUID.
    Converter::_SchemeDataRecord* list = Scheme(12);
    // Run by hand because the refresh below passes loops as false: the GUID table has to survive
    // until the after-loop script, which follows the last action's fetch.
    RunScript(list->m_BeforeLoopSql);
    Refresh(12, "ProdActionList?rowVer=", true, false);
    EXPECT_EQ(Count("ProdActionList"), 1);
    const auto actions = Column("TmpProdActionListGUIDS", "GuidProdAction");
    ASSERT_EQ(actions.size(), 1u);
    for (const auto& guid : actions)
        Refresh(11, "prodaction?guidProdAction=" + UrlEncodeComponent(guid), false);
    RunScript(list->m_AfterLoopSql);
    EXPECT_EQ(Text("select Name from guidProdAction"), "Весенняя акция: витамины");
    EXPECT_EQ(Text("select DateFrom || '/' || isBudget || '/' || BudgetRest from guidProdAction"), "1709251200/1/31250.75");
    EXPECT_FALSE(g_pDataBase->IsTableExist("TmpProdActionListGUIDS"));

    Refresh(13, "BonusTotal", false);
    // SQLite writes a real number with its fraction when joining text, hence 1875.0 and not 1875.
    EXPECT_EQ(Text("select Amount || '/' || Unpaid from BonusTotal"), "1875.0/875.0");
    Refresh(16, "BonusDetail?rowVer=", true);
    EXPECT_EQ(Text("select IdBonusDetail || '/' || DateTo from BonusDetail"), "41/1711843200");
    Refresh(14, "DepartmentList?rowVer=", true);
    EXPECT_EQ(Count("DepartmentList"), 2);
    Refresh(15, "DepartmentMap?rowVer=", true);
    EXPECT_EQ(Text("select group_concat(ExternalCode) from DepartmentMap"), "A-001,T-012");

    // Acts: the list names the acts; each comes with its items and four documents.
    Converter::_SchemeDataRecord* acts = Scheme(17);
    // Same pattern as the actions: open the loop, page through the list, read the GUIDs, fetch the
    // details, close the loop.
    RunScript(acts->m_BeforeLoopSql);
    Refresh(17, "ProdActList?rowVer=", true, false);
    const auto actGuids = Column("TmpProdActListGUIDS", "GuidProdAct");
    ASSERT_EQ(actGuids.size(), 1u);
    for (const auto& guid : actGuids) {
        Refresh(0, "ProdAct?guidProdAct=" + UrlEncodeComponent(guid), false, false);
        Document(1, "ProdActXml?guidProdAct=", guid);
        Document(2, "ProdActPdf?guidProdAct=", guid);
        Document(3, "ProdInvoiceXml?guidProdAct=", guid);
        Document(4, "ProdInvoicePdf?guidProdAct=", guid);
    }
    RunScript(acts->m_AfterLoopSql);
    EXPECT_EQ(Text("select DocNum || '/' || IDSTATE || '/' || TotalSumVat from ProdActList"), "А-17/1/312.5");
    // One answer carries both items of the single act, and each item becomes a row of its own.
    EXPECT_EQ(Count("GuidProdAct"), 2);
    EXPECT_EQ(Text("select group_concat(Name, '|') from GuidProdAct where GuidProdAct = '" + actGuids[0] + "'"),
              "Витамин C 500 мг|Витамин D3");
    // The act's XML in windows-1251 arrives byte for byte.
    EXPECT_EQ(Text("select hex(Data) from ProdActXml where guidProdAct = '" + actGuids[0] + "'"),
              kv::test::SqlHex(kv::demo::ActXml()));
    // A PDF's bytes, zero bytes and all, arrive unchanged.
    ASSERT_NE(kv::demo::ActPdf().find('\0'), std::string_view::npos);
    // Comparing in hex keeps text conversion out of it; a value cut at its first zero byte would
    // come out shorter than expected.
    EXPECT_EQ(Text("select hex(Data) from ProdActPdf"), kv::test::SqlHex(kv::demo::ActPdf()));
    EXPECT_EQ(Count("ProdInvoiceXml"), 1);
    EXPECT_EQ(Count("ProdInvoicePdf"), 1);

    // Contracts: the list, then each contract with its RTF and PDF texts.
    Converter::_SchemeDataRecord* contracts = Scheme(18);
    RunScript(contracts->m_BeforeLoopSql);
    Refresh(18, "ProdContractList?rowVer=", true, false);
    const auto contractGuids = Column("TmpProdContractListGUIDS", "GuidProdContract");
    ASSERT_EQ(contractGuids.size(), 1u);
    for (const auto& guid : contractGuids) {
        Refresh(5, "ProdContract?GuidProdContract=" + UrlEncodeComponent(guid), false, false);
        Document(6, "ProdContractRtf?guidProdContract=", guid);
        Document(7, "ProdContractPdf?guidProdContract=", guid);
    }
    RunScript(contracts->m_AfterLoopSql);
    EXPECT_EQ(Text("select ProdContractRowVer || '/' || IsRead from ProdContractList"), "55/0");
    EXPECT_EQ(Text("select Number from guidProdContract"), "Д-2024/15");
    EXPECT_EQ(Text("select Data from ProdContractRtf"), "{\\rtf1\\ansi Договор}");
    EXPECT_EQ(Count("ProdContractPdf"), 1);

    Refresh(10, "BankDetails?rowVer=", true);
    EXPECT_EQ(Text("select Bic || '/' || IsCurrent from BankDetails"), "040025225/1");
    Refresh(20, "DataQueryList", false);
    EXPECT_EQ(Text("select Query || '/' || DataType || '/' || isExecuted from DataQuery"),
              "select count(*) from CompanyList/Goods/0");
    Refresh(19, "DataGapList", false);
    EXPECT_EQ(Text("select DataType || '/' || DateFrom || '/' || isExecuted from DataGap"), "GoodsSale/1709251200/0");
    Refresh(8, "Bank?bic=" + UrlEncodeComponent("040025225"), false);
    EXPECT_EQ(Text("select BankName from BankBic"), "АО Банк Пример");

    // GUIDs travel percent-encoded; the portal reads them back unchanged.
    bool sawEncodedGuid = false;
    // Searches the whole request log, as the act's fetch is one among many. Only the braces
    // change, to %7B and %7D; hyphens and letters stay as they are.
    for (const auto& r : portal->Requests())
        sawEncodedGuid = sawEncodedGuid || r.target == "/ProdAct?guidProdAct=%7B0D2C4E6A-1B3D-4F5A-9C7E-8A6B4C2D0E11%7D";
    EXPECT_TRUE(sawEncodedGuid);
}

// Sends newer versions of rows already stored and checks that portal values are replaced while
// values set only on this side, the row ID and the marks, survive.
TEST_F(PortalSchemesTest, AChangedRowReplacesTheStoredOneAndKeepsLocalMarks)
{
    Refresh(9, "CompanyList?rowVer=", true);
    // Remembered to show that the merge keeps the local ID: a row deleted and inserted afresh
    // could get another one.
    const int64_t id = g_pDataBase->execAndGet("select ID from CompanyList where IdCompany = 1").getInt64();
    // Same IdCompany as a stored row but a higher RowVer, so the next refresh is sent it: one
    // request for this row and one for the empty page, two in all.
    portal->AddRow("CompanyList", 103, R"({"IdCompany":1,"Name":"ООО \"Здоровье+\"","IsDeleted":false,"RowVer":103})");
    EXPECT_EQ(Refresh(9, "CompanyList?rowVer=", true), 2);
    EXPECT_EQ(Count("CompanyList"), 2);
    EXPECT_EQ(Text("select ID || '/' || Name || '/' || RowVer from CompanyList where IdCompany = 1"),
              std::to_string(id) + "/ООО \"Здоровье+\"/103");

    // The print mark made here outlives the act's next version.
    Converter::_SchemeDataRecord* acts = Scheme(17);
    // One pair of loop scripts encloses both refreshes, so the second works with the scratch
    // tables the first one left.
    RunScript(acts->m_BeforeLoopSql);
    Refresh(17, "ProdActList?rowVer=", true, false);
    g_pDataBase->exec("update ProdActList set PRINTED = 1, PrintedDate = 1712000000;");
    portal->AddRow("ProdActList", 802,
                   R"({"GuidProdAct":"{0D2C4E6A-1B3D-4F5A-9C7E-8A6B4C2D0E11}","IdCompany":1,"DocNum":"А-17/2","RowVer":802})");
    Refresh(17, "ProdActList?rowVer=", true, false);
    RunScript(acts->m_AfterLoopSql);
    EXPECT_EQ(Text("select DocNum || '/' || PRINTED || '/' || PrintedDate from ProdActList"), "А-17/2/1/1712000000");

    // A data gap done here stays done when the portal sends it again.
    Refresh(19, "DataGapList", false);
    g_pDataBase->exec("update DataGap set isExecuted = 1;");
    // This resource has no row version, so the same gap is sent in full again. The result 1/1
    // means one row, not a duplicate, with its mark kept.
    Refresh(19, "DataGapList", false);
    EXPECT_EQ(Text("select count(*) || '/' || isExecuted from DataGap"), "1/1");
}

// Each case spoils the same request in another way, then takes the usual convert-and-merge path
// and compares the table with its state before.
TEST_F(PortalSchemesTest, AFailedPageLeavesTheTablesUnchanged)
{
    using Fault = kv::fakes::FakePortal::Fault;
    Refresh(9, "CompanyList?rowVer=", true);
    const std::string before = Text("select group_concat(IdCompany || Name || RowVer) from CompanyList");
    // A new row waits at the portal, so a request that succeeded would change the table. Without
    // it the final comparison would prove nothing.
    portal->AddRow("CompanyList", 104, R"({"IdCompany":3,"Name":"Новая","RowVer":104})");
    // Shortens the fixture's 60 seconds, since the hung case has to wait out the whole limit.
    service->m_cURL.m_TimeOut = 1;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {"HTTP 500", [&] { portal->SetFault("CompanyList", Fault::Http(500, "<html>down</html>")); },
         [](const std::string& error) { EXPECT_EQ(error, "HTTP error code: 500"); }},
        {"malformed", [&] { portal->SetFault("CompanyList", Fault::Malformed()); },
         [](const std::string& error) { EXPECT_EQ(error, ""); }},  // status 200: the converter finds the fault
        {"expired session", [&] { portal->ExpireSessions(); },
         [](const std::string& error) { EXPECT_EQ(error, Utf8ToAnsi(kv::fakes::FakePortal::kSessionExpired)); }},
        {"hung portal", [&] { portal->SetFault("CompanyList", Fault::Hang()); },
         [&](const std::string& error) {
             // The curl result tells a real timeout from other transfer failures that would also
             // leave an error text.
             EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_OPERATION_TIMEDOUT);
             EXPECT_NE(error.find("timed out"), std::string::npos) << error;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps one case's fault from reaching the next.
        portal->ClearFaults();
        c.arrange();
        const std::string answer =
            service->cURLFeathcPage(service->MakeUrl("CompanyList?rowVer=102"), CurlWrapper::kGet, true, CKVWebService::kJson);
        c.check(service->f_LastError);
        bool empty = false;
        Converter::_SchemeDataRecord* record = Scheme(9);
        // Same condition as in Refresh: the merge runs only after a successful conversion that
        // wrote rows.
        if (service->GetConverter()->ProcessJsonToDB(CompanyListScheme(), answer, empty, nullptr) &&
            service->GetConverter()->GetRowsWritten() > 0)
            RunScript(record->m_UpdateSql);
        EXPECT_EQ(service->GetConverter()->GetRowsWritten(), 0);
        // An empty answer is taken as an empty page; any other must be rejected by the JSON
        // parser. The rfind from position 0 gives 0 only when the message begins with that prefix.
        if (answer.empty()) {
            EXPECT_TRUE(empty);
        } else {
            EXPECT_EQ(service->GetConverter()->GetLastError().rfind("JSON parse error: ", 0), 0u);
        }
        EXPECT_EQ(Text("select group_concat(IdCompany || Name || RowVer) from CompanyList"), before);
    }
}

// Needs no portal or database: these are plain functions, checked at their edges. Index 21, one
// past the last scheme, and the data type 8 both give an empty string instead of failing.
TEST(SchemeCatalogue, NamesKindsAndUrlComponents)
{
    EXPECT_EQ(SchemeEntryName(0), "/Json/Schemes/guidProdActScheme.json");
    EXPECT_EQ(SchemeEntryName(20), "/Json/Schemes/DataQueryScheme.json");
    EXPECT_EQ(SchemeEntryName(21), "");
    EXPECT_EQ(ProdContractPdfScheme(), SchemeEntryName(7));
    EXPECT_EQ(GuidProdActionScheme(), "/Json/Schemes/guidProdActionScheme.json");
    EXPECT_EQ(ImportDataTypeText(Osprin::models::GoodsMoveTotal), "GoodsMoveTotal");
    EXPECT_EQ(ImportDataTypeText(Osprin::models::Supplier), "Supplier");
    EXPECT_EQ(ImportDataTypeText(static_cast<Osprin::models::eImportDataType>(8)), "");
    EXPECT_EQ(UrlEncodeComponent("{0D2C-4e6a}"), "%7B0D2C-4e6a%7D");
    // Separators that would split a path or query are encoded, the backslash too, while dots stay;
    // a space becomes %20, not a plus sign.
    EXPECT_EQ(UrlEncodeComponent("a b&c=d/..\\e"), "a%20b%26c%3Dd%2F..%5Ce");
    EXPECT_EQ(UrlEncodeComponent("044525225"), "044525225");
    EXPECT_EQ(WStringToAnsiString(L"Ёж"), Utf8ToAnsi("Ёж"));
}

}  // namespace
