// The upload of parsed rows against the fake portal over TLS, and the reader
// of the portal's upload answers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "client/StoreTestSupport.h"
#include "client/rest/PortalTestSupport.h"
#include "client/rest/UploadTestSupport.h"
#include "parser/csv/ParserCSV.h"
#include "rest/UploadAnswerReader.h"
#include "rest/UploadBody.h"
#include "shared/FileUtils.h"
#include "shared/JsonXmlHelpers.h"

namespace {

using kv::test::PortalTest;
using kv::test::SourceRow;

// --- the answer reader ------------------------------------------------------

TEST(UploadAnswerReader, AddsCountsAndTakesOnlyCompleteRowErrors)
{
    struct Case {
        const char* answer;
        int32_t received;
        int32_t loaded;
        std::vector<std::pair<int32_t, std::string>> errors;
    };
    const Case cases[] = {
        // Row 0 and a row without a message are skipped.
        {R"({"ReceivedRowCount":10,"LoadedRowCount":8,"Errors":[{"RowNum":3,"Message":"bad"},)"
         R"({"RowNum":0,"Message":"zero"},{"RowNum":7}]})",
         10, 8, {{3, "bad"}}},
        // "Errors" that is no array: the errors come from "Data".
        {R"({"Errors":"none","Data":[{"RowNum":4,"Message":"from data"},5,{"RowNum":"6","Message":"x"}]})", 0, 0,
         {{4, "from data"}}},
        // "Errors" wins over "Data" when both are arrays.
        {R"({"Errors":[],"Data":[{"RowNum":4,"Message":"m"}]})", 0, 0, {}},
        // Cyrillic texts arrive in the ANSI code page.
        {R"({"ReceivedRowCount":1,"Errors":[{"RowNum":1,"Message":"Нет товара"}]})", 1, 0, {{1, "Нет товара"}}},
        // Counts of the wrong type count 0.
        {R"({"ReceivedRowCount":"5","LoadedRowCount":2.5})", 0, 0, {}},
        // Answers that are no object change nothing.
        {"true", 0, 0, {}},
        {"\"session\"", 0, 0, {}},
        {"[{\"ReceivedRowCount\":3}]", 0, 0, {}},
        {"{\"ReceivedRowCount\":3", 0, 0, {}},
        {"", 0, 0, {}},
    };
    for (const auto& c : cases) {
        CUploadAnswerReader reader;
        reader.ReadAnswer(c.answer);
        EXPECT_EQ(reader.ReceivedRowCount, c.received) << c.answer;
        EXPECT_EQ(reader.LoadedRowCount, c.loaded) << c.answer;
        ASSERT_EQ(reader.Errors.size(), c.errors.size()) << c.answer;
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(reader.Errors[i]->RowNum, c.errors[i].first);
            EXPECT_EQ(reader.Errors[i]->Message, Utf8ToAnsi(c.errors[i].second));
        }
    }
    // Nested past the depth limit of every outside JSON: refused whole.
    CUploadAnswerReader deep;
    deep.ReadAnswer("{\"ReceivedRowCount\":3,\"X\":" + std::string(kJsonMaxDepth + 1, '[') +
                    std::string(kJsonMaxDepth + 1, ']') + "}");
    EXPECT_EQ(deep.ReceivedRowCount, 0);
}

TEST(UploadAnswerReader, SumsAnswersUntilClearedAndSurvivesDeepNesting)
{
    CUploadAnswerReader reader;
    reader.ReadAnswer(R"({"ReceivedRowCount":1000,"LoadedRowCount":990,"Errors":[{"RowNum":5,"Message":"a"}]})");
    reader.ReadAnswer(R"({"ReceivedRowCount":-3,"LoadedRowCount":500,"Errors":[{"RowNum":9,"Message":"b"}]})");
    EXPECT_EQ(reader.GetReceivedRowCountText(), L"997");
    EXPECT_EQ(reader.GetLoadedRowCountText(), L"1490");
    ASSERT_EQ(reader.Errors.size(), 2u);
    EXPECT_EQ(reader.Errors[1]->RowNum, 9);

    // An answer nested far deeper than any stack allows is read without
    // recursion: it is an object, but holds no counts.
    std::string deep = "{\"a\":";
    for (int i = 0; i < 200000; ++i)
        deep += "[";
    reader.ReadAnswer(deep);
    deep += std::string(200000, ']') + "}";
    reader.ReadAnswer(deep);
    EXPECT_EQ(reader.ReceivedRowCount, 997);

    reader.Clear();
    EXPECT_EQ(reader.ReceivedRowCount, 0);
    EXPECT_EQ(reader.LoadedRowCount, 0);
    EXPECT_TRUE(reader.Errors.empty());
}

// --- the body of a post -----------------------------------------------------

// The one-pass body writer gives exactly what the library's writer and the
// code page conversion give.
TEST(UploadBody, EqualsTheLibraryWriterConvertedToUtf8)
{
    rapidjson::Document doc(rapidjson::kArrayType);
    auto& a = doc.GetAllocator();
    auto text = [&a](const std::string& s) {
        return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), a);
    };
    rapidjson::Value row(rapidjson::kObjectType);
    row.AddMember("Name", text(Utf8ToAnsi("Аспирин «Упса» №5 — 500 мг, €1")), a);
    std::string control;
    for (int c = 0; c < 0x20; ++c)
        control.push_back(static_cast<char>(c));
    control += "\"\\/\x7f";
    row.AddMember(text("Control \x01"), text(control), a);
    std::string high;
    for (int c = 0x80; c < 0x100; ++c)
        high.push_back(static_cast<char>(c));
    row.AddMember("High", text(high), a);
    row.AddMember("Empty", text(""), a);
    const double doubles[] = {0.0, -0.0, 0.1, 1.0, -2.5, 123456.789, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 12.34};
    rapidjson::Value numbers(rapidjson::kArrayType);
    for (double d : doubles)
        numbers.PushBack(d, a);
    numbers.PushBack(INT32_MIN, a).PushBack(INT32_MAX, a).PushBack(UINT32_MAX, a);
    numbers.PushBack(INT64_MIN, a).PushBack(INT64_MAX, a).PushBack(UINT64_MAX, a).PushBack(0, a).PushBack(-1, a);
    row.AddMember("Numbers", numbers, a);
    rapidjson::Value flags(rapidjson::kArrayType);
    flags.PushBack(true, a).PushBack(false, a).PushBack(rapidjson::Value(), a);
    row.AddMember("Flags", flags, a);
    rapidjson::Value group(rapidjson::kArrayType);
    rapidjson::Value inner(rapidjson::kObjectType);
    inner.AddMember("SupplierCode", text("П-1"), a);
    group.PushBack(inner, a).PushBack(rapidjson::Value(rapidjson::kObjectType), a);
    group.PushBack(rapidjson::Value(rapidjson::kArrayType), a);
    row.AddMember("SupplierGoodsCodes", group, a);
    doc.PushBack(row, a);
    doc.PushBack(rapidjson::Value(rapidjson::kObjectType), a);

    for (unsigned page : {1251u, 866u, 1252u}) {
        SetAnsiCodePage(page);
        EXPECT_EQ(MakeUploadBody(doc), JsonToString(doc, true)) << page;
    }
    SetAnsiCodePage(1251);
    EXPECT_EQ(MakeUploadBody(rapidjson::Value(rapidjson::kArrayType)), "[]");
}

// --- the upload over TLS ----------------------------------------------------

class UploadTest : public PortalTest {
protected:
    // The program's database, made before the portal client: its folder is
    // the data folder, where the upload keeps its spool file.
    kv::test::StoreDatabase store;

    void SetUp() override
    {
        PortalTest::SetUp();
        ASSERT_TRUE(service->LogInIfNeeded());
        portal->ClearRequests();
    }

    // A parser of the rows, read from memory like a file.
    std::unique_ptr<CParserCSV> ParserOf(const std::vector<SourceRow>& rows)
    {
        const std::string json = kv::test::WriteCsvSource(m_dir / "rows.csv", rows);
        m_source = kv::test::ReadFileBytes(m_dir / "rows.csv");
        auto parser = std::make_unique<CParserCSV>();
        EXPECT_TRUE(parser->Binder->LoadFromJson(json.data(), json.size()));
        EXPECT_TRUE(parser->OpenMemory(m_source.data(), m_source.size()));
        return parser;
    }

    std::multiset<std::string> Received(const std::string& resource)
    {
        std::multiset<std::string> rows;
        for (const auto& row : portal->Uploads().Rows(resource))
            rows.insert(kv::test::Canonical(row.json));
        return rows;
    }

    static std::multiset<std::string> Expected(const std::vector<SourceRow>& rows)
    {
        std::multiset<std::string> out;
        for (const auto& r : rows)
            out.insert(kv::test::Canonical(kv::test::ExpectedRowJson(r)));
        return out;
    }

    std::vector<size_t> PostSizes(const std::string& resource)
    {
        std::map<int32_t, size_t> sizes;
        for (const auto& row : portal->Uploads().Rows(resource))
            ++sizes[row.portion];
        std::vector<size_t> out;
        for (const auto& [portion, n] : sizes)
            out.push_back(n);
        return out;
    }

    std::string m_source;
};

TEST_F(UploadTest, RowsGoInPortionsOfAThousandAndEveryRowArrives)
{
    struct Case {
        size_t rows;
        std::vector<size_t> posts;
    };
    const Case cases[] = {{2500, {1000, 1000, 500}}, {1000, {1000}}, {999, {999}}, {1, {1}}};
    for (const auto& c : cases) {
        portal->Uploads().Clear();
        const auto rows = kv::test::MakeRows(c.rows);
        auto parser = ParserOf(rows);
        const size_t logBefore = CountInLog("выгружено ");
        EXPECT_TRUE(service->UploadSale(parser.get())) << c.rows;
        EXPECT_EQ(PostSizes("Sale"), c.posts) << c.rows;
        EXPECT_EQ(Received("Sale"), Expected(rows)) << c.rows;
        // One log entry per post, with the rows sent so far.
        EXPECT_EQ(CountInLog("выгружено ") - logBefore, c.posts.size());
        const auto& outcome = service->GetLastUpload();
        EXPECT_TRUE(outcome.Succeeded);
        EXPECT_EQ(outcome.RowsRead, static_cast<int64_t>(c.rows));
        EXPECT_EQ(outcome.RowsSent, static_cast<int64_t>(c.rows));
        EXPECT_EQ(outcome.PortionsSent, static_cast<int32_t>(c.posts.size()));
        EXPECT_EQ(service->GetUploadAnswer()->ReceivedRowCount, static_cast<int32_t>(c.rows));
    }
    EXPECT_EQ(CountInLog("выгружено 1000\n"), 2u);  // the 2500 and the 1000 rows
    EXPECT_EQ(CountInLog("выгружено 2000\n"), 1u);
    EXPECT_EQ(CountInLog("выгружено 2500\n"), 1u);

    // Every post went to its resource with the session, as JSON in UTF-8.
    const auto requests = portal->Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/Sale");
        EXPECT_EQ(r.Header("Kolvane-Session"), portal->IssuedSessions().at(0));
        EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_NE(requests[0].body.find("Аспирин"), std::string::npos);
}

TEST_F(UploadTest, EachKindPostsToItsResource)
{
    const std::pair<bool (CKVWebService::*)(IParser*), const char*> kinds[] = {
        {&CKVWebService::UploadSale, "Sale"},
        {&CKVWebService::UploadPurchase, "Purchase"},
        {&CKVWebService::UploadGoodsList, "GoodsList"},
        {&CKVWebService::UploadSupplierList, "SupplierList"},
        {&CKVWebService::UploadStockBalance, "StockBalance"},
        {&CKVWebService::UploadDepartmentList, "DepartmentList"},
    };
    const auto rows = kv::test::MakeRows(3);
    for (const auto& [upload, resource] : kinds) {
        auto parser = ParserOf(rows);
        EXPECT_TRUE((service.get()->*upload)(parser.get()));
        EXPECT_EQ(Received(resource), Expected(rows)) << resource;
    }
}

TEST_F(UploadTest, ASourceWithoutRowsPostsNothing)
{
    auto parser = ParserOf({});
    EXPECT_TRUE(service->UploadSale(parser.get()));
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_EQ(service->GetUploadAnswer()->ReceivedRowCount, 0);
    EXPECT_EQ(CountInLog("Выгрузка начало Sale"), 1u);
    EXPECT_EQ(CountInLog("выгружено"), 0u);
}

TEST_F(UploadTest, AnUnopenedParserUploadsNothing)
{
    CParserCSV parser;
    EXPECT_TRUE(service->UploadPurchase(&parser));
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_FALSE(service->UploadPurchase(nullptr));
}

// A portion whose answer is lost after the portal took it, on the
// connection the portion before it used: it went out once (the transfer
// library does not send it again) and the upload stops there, told as a
// lost answer.
TEST_F(UploadTest, APortionWhoseAnswerIsLostOnAReusedConnectionGoesOutOnce)
{
    portal->SetFault("Sale", kv::fakes::FakePortal::Fault::DropAnswer("POST").After(1).Once());
    const auto rows = kv::test::MakeRows(3500);
    auto parser = ParserOf(rows);
    EXPECT_FALSE(service->UploadSale(parser.get()));
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 2);
    EXPECT_EQ(portal->RequestCount("Sale"), 2u);
    EXPECT_EQ(service->LastFailure().kind, CKVPortalFailure::eKind::kAnswerLost);
    const auto& outcome = service->GetLastUpload();
    EXPECT_EQ(outcome.PortionsSent, 1);
    EXPECT_EQ(outcome.FailedPortion, 2);
    EXPECT_NE(outcome.FailureText.find(L"ответ на него потерян"), std::wstring::npos) << WideToUtf8(outcome.FailureText);
    portal->ClearFaults();
}

// A server's close that crossed the second portion on the connection the
// first one used: the portal read nothing of it, and it is not sent again;
// the failure says its answer never came, not that the portal took it.
TEST_F(UploadTest, APortionACloseCrossedOnAReusedConnectionGoesOutOnce)
{
    portal->SetFault("Sale", kv::fakes::FakePortal::Fault::CloseCrossed("POST").After(1).Once());
    const auto rows = kv::test::MakeRows(3500);
    auto parser = ParserOf(rows);
    EXPECT_FALSE(service->UploadSale(parser.get()));
    ASSERT_EQ(portal->ClosesCrossed(), 1u);
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 1);
    EXPECT_EQ(portal->RequestCount("Sale"), 2u);
    EXPECT_TRUE(service->LastFailure().OutcomeUnknown());
    const auto& outcome = service->GetLastUpload();
    EXPECT_EQ(outcome.PortionsSent, 1);
    EXPECT_EQ(outcome.FailedPortion, 2);
    EXPECT_TRUE(outcome.FailedOutcomeUnknown);
    EXPECT_EQ(outcome.FailureText.find(L"принял"), std::wstring::npos) << WideToUtf8(outcome.FailureText);
    EXPECT_NE(outcome.FailureText.find(L"Выполнен ли запрос, неизвестно"), std::wstring::npos)
        << WideToUtf8(outcome.FailureText);
    portal->ClearFaults();
}

TEST_F(UploadTest, TheUploadStopsAtTheFirstPortionThePortalRefuses)
{
    portal->Uploads().RefusePortion("Sale", 2);
    const auto rows = kv::test::MakeRows(3500);
    auto parser = ParserOf(rows);
    EXPECT_FALSE(service->UploadSale(parser.get()));

    // The first portion was taken; the second refused; nothing more was sent.
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 2);
    EXPECT_EQ(PostSizes("Sale"), std::vector<size_t>{1000});
    const auto& outcome = service->GetLastUpload();
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.PortionsSent, 1);
    EXPECT_EQ(outcome.RowsSent, 1000);
    EXPECT_EQ(outcome.FailedPortion, 2);
    EXPECT_EQ(outcome.FailedFirstRow, 1001);
    EXPECT_EQ(outcome.FailedLastRow, 2000);
    EXPECT_EQ(outcome.FailureText, L"Порция не принята.");
    EXPECT_EQ(service->GetUploadAnswer()->ReceivedRowCount, 1000);
    EXPECT_EQ(CountInLog("порция 2 (строки 1001-2000) не принята сервером"), 1u);

    // Sent again whole, every row reaches the portal; the first portion's
    // rows arrive twice.
    auto again = ParserOf(rows);
    EXPECT_TRUE(service->UploadSale(again.get()));
    EXPECT_EQ(portal->Uploads().RowCount("Sale"), 4500u);
    const auto repeats = portal->Uploads().Repeats("Sale");
    EXPECT_EQ(repeats.size(), 1000u);
    std::set<std::string> distinct;
    for (const auto& row : portal->Uploads().Rows("Sale"))
        distinct.insert(kv::test::Canonical(row.json));
    const auto expected = Expected(rows);
    EXPECT_EQ(distinct, std::set<std::string>(expected.begin(), expected.end()));
}

TEST_F(UploadTest, ARefusedLastPortionAndATransferFailureFailTheUpload)
{
    portal->Uploads().RefusePortion("Sale", 3, 400);
    auto parser = ParserOf(kv::test::MakeRows(2100));
    EXPECT_FALSE(service->UploadSale(parser.get()));
    EXPECT_EQ(service->GetLastUpload().FailedPortion, 3);
    EXPECT_EQ(service->GetLastUpload().FailedFirstRow, 2001);
    EXPECT_EQ(service->GetLastUpload().FailedLastRow, 2100);

    portal->SetFault("Purchase", kv::fakes::FakePortal::Fault::Http(502, "<html>bad gateway</html>"));
    auto other = ParserOf(kv::test::MakeRows(10));
    EXPECT_FALSE(service->UploadPurchase(other.get()));
    EXPECT_EQ(service->GetLastUpload().FailedPortion, 1);
    EXPECT_FALSE(service->GetLastUpload().FailureText.empty());
}

// A source whose reading breaks off after some rows.
class BrokenSource : public CParserCSV {
public:
    explicit BrokenSource(size_t goodRows) : m_left(goodRows) {}
    bool ReadRow(CParserRow** row) override
    {
        if (m_left == 0) {
            *row = nullptr;
            ReadFailed = true;
            SetLastError(L"ошибка чтения");
            return false;
        }
        --m_left;
        return CParserCSV::ReadRow(row);
    }

private:
    size_t m_left;
};

// The whole source is read before the first post: a read error after the
// first portion leaves nothing posted.
TEST_F(UploadTest, AReadErrorFailsTheUploadAndPostsNothing)
{
    const auto rows = kv::test::MakeRows(2500);
    const std::string json = kv::test::WriteCsvSource(m_dir / "rows.csv", rows);
    m_source = kv::test::ReadFileBytes(m_dir / "rows.csv");
    BrokenSource parser(1500);
    ASSERT_TRUE(parser.Binder->LoadFromJson(json.data(), json.size()));
    ASSERT_TRUE(parser.OpenMemory(m_source.data(), m_source.size()));
    EXPECT_FALSE(service->UploadSale(&parser));
    EXPECT_TRUE(PostSizes("Sale").empty());
    EXPECT_TRUE(service->GetLastUpload().ReadFailed);
    EXPECT_EQ(service->GetLastUpload().RowsRead, 1500);
    EXPECT_EQ(service->GetLastUpload().FailedPortion, 0);
}

// A spool file that cannot be written whole (the disk full, a size limit)
// fails the upload as a write error (not one of the source) with nothing
// posted. (The upload runs in
// a process of its own, where the size limit stays; it ends before any
// post.)
TEST_F(UploadTest, ASpoolThatCannotBeWrittenFailsTheUploadAndPostsNothing)
{
    auto parser = ParserOf(kv::test::MakeRows(2500));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        const bool uploaded = service->UploadSale(parser.get());
        const CUploadOutcome& outcome = service->GetLastUpload();
        if (uploaded || !outcome.WriteFailed || outcome.ReadFailed || outcome.PortionsSent != 0)
            ::_exit(11);
        if (parser->GetLastErrorText().find(L"Ошибка временного файла выгрузки") == std::wstring::npos)
            ::_exit(12);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
}

// A file whose text changes once its reading has come to the end (the edit
// set after the opening runs when the parser first finds no more rows).
class ChangingSource : public CParserCSV {
public:
    void EditAtEnd(std::function<void()> edit) { m_edit = std::move(edit); }
    bool ReadRow(CParserRow** row) override
    {
        const bool read = CParserCSV::ReadRow(row);
        if (!read && m_edit)
            std::exchange(m_edit, nullptr)();
        return read;
    }
    bool Reset() override
    {
        ++Resets;
        return CParserCSV::Reset();
    }
    int Resets = 0;

private:
    std::function<void()> m_edit;
};

// What is posted is what the one reading checked: a file whose rows change,
// grow or are cut after they were read and before the first post has every
// portion posted as read, nothing of the changed text, and the file is not
// read again.
TEST_F(UploadTest, AFileChangedAfterItsCheckPostsNoPortionThatDiffers)
{
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;  // on the file's text
    };
    auto renameRow = [](const char* from, const char* to) {
        return [=](std::string& text) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::strlen(from), to);
        };
    };
    const auto extra = kv::test::MakeRows(100, "X");
    const Case cases[] = {
        {"unchanged", [](std::string&) {}},
        {"first portion", renameRow("G000005;", "Y000005;")},
        {"last portion", renameRow("G002400;", "Y002400;")},
        {"rows added", [&](std::string& text) {
             const std::string more = kv::test::ReadFileBytes(m_dir / "extra.csv");
             text += more.substr(more.find("X000001"));
         }},
        {"rows cut", [](std::string& text) { text.erase(text.find("G002001;")); }},
    };
    kv::test::WriteCsvSource(m_dir / "extra.csv", extra);
    const auto rows = kv::test::MakeRows(2500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearRequests();
        portal->Uploads().Clear();
        const auto file = m_dir / "rows.csv";
        const std::string json = kv::test::WriteCsvSource(file, rows);
        ChangingSource parser;
        ASSERT_TRUE(parser.Binder->LoadFromJson(json.data(), json.size()));
        ASSERT_TRUE(parser.Open(PathFromNative(file.native())));
        parser.Resets = 0;  // the opening starts the parser
        parser.EditAtEnd([&] {
            std::string text = kv::test::ReadFileBytes(file);
            c.edit(text);
            kv::test::WriteFileBytes(file, text);
        });
        EXPECT_TRUE(service->UploadSale(&parser));
        EXPECT_EQ(PostSizes("Sale"), (std::vector<size_t>{1000, 1000, 500}));
        EXPECT_FALSE(service->GetLastUpload().ReadFailed);
        EXPECT_EQ(Received("Sale"), Expected(rows));
        EXPECT_EQ(parser.Resets, 0);
    }
}

TEST_F(UploadTest, RejectedRowsOfTheAnswersAreCollectedAndEditsLeaveThemAlone)
{
    portal->Uploads().SetRowErrors("Sale", R"([{"RowNum":17,"Message":"Неизвестный товар"}])");
    auto parser = ParserOf(kv::test::MakeRows(1500));
    EXPECT_TRUE(service->UploadSale(parser.get()));
    const CUploadAnswerReader& answer = *service->GetUploadAnswer();
    EXPECT_EQ(answer.ReceivedRowCount, 1500);
    EXPECT_EQ(answer.LoadedRowCount, 1498);
    ASSERT_EQ(answer.Errors.size(), 2u);
    EXPECT_EQ(answer.Errors[0]->Message, Utf8ToAnsi("Неизвестный товар"));

    // The "true" of an edit is a JSON POST answer too, and changes nothing.
    EXPECT_TRUE(service->ProdContractSignPost("{C0FFEE00-0000-0000-0000-000000000001}", 3, 12, true));
    EXPECT_EQ(answer.ReceivedRowCount, 1500);
    EXPECT_EQ(answer.Errors.size(), 2u);
}

}  // namespace
