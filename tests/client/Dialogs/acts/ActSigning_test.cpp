// Signing an act against the fake EDI service: every refusal of the checks
// with its text, the service's failures with its error lines, and the whole
// way to the sign date.
#include "Dialogs/acts/ActSigning.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "LogSetup.h"
#include "demo/DemoFiles.h"
#include "client/Dialogs/acts/ActsTestSupport.h"

namespace {

using kv::fakes::FakeSbis;

// The attachments of a document the fake service keeps.
size_t AttachmentCount(const std::string& json)
{
    // Parsed with its length. Text that does not parse, or has no attachment array, gives 0, so a
    // caller expecting 2 fails with a plain mismatch instead of running into a rapidjson assertion
    // on a missing member.
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("Вложение") ||
        !document["Вложение"].IsArray())
        return 0;
    return document["Вложение"].Size();
}
using kv::test::March;

// The common ending of two refusals, the missing act XML and the unknown company. Each puts its
// own sentence, a space and a line break before it.
const std::wstring kAdvice = L"Обновите данные и попробуйте еще раз или обратитесь к специалистам АО «Брантекс Технологии»";

// Sign runs the real signing code on a test database against a fake service; the tests then look
// at the outcome's text, the stamp in the database and the calls the fake kept. Whatever a test
// does, TearDown searches its log for passwords and session ids, so failure paths are covered too.
class ActSigningTest : public ::testing::Test {
protected:
    void SetUp() override { m_log = kv::SetupLogging(data.dir / "log"); }
    void TearDown() override
    {
        // The session ids are copied out first, because the next line destroys the fake that keeps
        // them.
        const std::vector<std::string> sessions = edi.fake->IssuedSessions();
        edi.fake.reset();
        // Read while logging is still set up and after the fake is gone, so its shutdown falls
        // under the check as well.
        const std::string log = kv::test::ReadFileBytes(m_log);
        kv::SilenceLogging();
        // An empty password would be found at position 0 of the log and fail every test, so both
        // passwords must have real values.
        for (const std::string& secret : {edi.adminPassword, edi.userPassword})
            EXPECT_EQ(log.find(secret), std::string::npos);
        for (const std::string& session : sessions)
            EXPECT_EQ(log.find(session), std::string::npos);
    }

    // Act A2 (ИП Петров, state 3, act and invoice XML) or A6 (ООО Ромашка).
    CKVActRecord Act(const std::wstring& gid = L"A2")
    {
        CKVActRecord act;
        act.Gid = gid;
        // Any gid other than A2 gets the number, date and company of A6. A test that needs A3
        // therefore changes the Gid of a finished A2 record.
        act.DocNum = gid == L"A2" ? L"18" : L"22";
        act.DocDate = gid == L"A2" ? March(5) : March(25);
        act.IdCompany = gid == L"A2" ? 8 : 7;
        // State 2 is refused as paid, so the tests that sign start from 3.
        act.IdState = 3;
        return act;
    }
    // The signing time is a fixed argument, not the clock, so the tests can compare the stored
    // date exactly.
    CKVActSignOutcome Sign(const CKVActRecord* act) { return SignAct(act, edi.Context(data), 1711000000); }
    int64_t SignedDate(const char* gid)
    {
        // A null date and a zero both read as 0, that is, not signed. An act missing from the
        // table does not: with no row to read, execAndGet throws.
        return data.db->execAndGet(std::string("select ifnull(SignedDate, 0) from ProdActList where GuidProdAct = '") + gid + "'")
            .getInt64();
    }
    size_t CallsOf(const char* method)
    {
        // One list is held for the whole count. Asking the fake twice, for begin and for end,
        // could pair iterators of two different lists.
        const auto calls = edi.fake->Calls();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [method](const auto& c) { return c.method == method; }));
    }

    // The document ids that the calls of a method (write, prepare, execute)
    // named.
    std::vector<std::string> IdsOf(const char* method)
    {
        std::vector<std::string> ids;
        for (const auto& call : edi.fake->Calls()) {
            if (call.method != method)
                continue;
            rapidjson::Document body;
            body.Parse(call.body.c_str(), call.body.size());
            // Indexing a missing member is an assertion in rapidjson, so this helper suits only
            // methods whose parameters hold a document. The listing's calls are counted with
            // CallsOf instead.
            const rapidjson::Value& document = body["params"]["Документ"];
            // A call that names no id adds an empty string, so the result keeps one entry per
            // call, in the order of the calls.
            ids.push_back(document.HasMember("Идентификатор") ? document["Идентификатор"].GetString() : "");
        }
        return ids;
    }

    kv::test::ActsData data;
    // Must stay below data: members are built in the order of declaration, and this one takes its
    // directory from data. It is also destroyed first.
    kv::test::EdiSide edi{data.dir / "pki"};
    std::filesystem::path m_log;
};

TEST_F(ActSigningTest, AnActIsSentSignedAndStamped)
{
    const CKVActRecord act = Act(L"A2");
    const CKVActSignOutcome outcome = Sign(&act);
    EXPECT_TRUE(outcome.success) << WideToUtf8(outcome.message);
    EXPECT_EQ(outcome.message, L"Документ успешно подписан. Дождитесь факта подтверждения подписания.");
    EXPECT_EQ(SignedDate("A2"), 1711000000);
    // The stamp goes to the signed act alone; the other act's row stays at 0.
    EXPECT_EQ(SignedDate("A6"), 0);
    EXPECT_EQ(CallsOf(FakeSbis::kWriteMethod), 1u);
    EXPECT_EQ(CallsOf(FakeSbis::kPrepareMethod), 1u);
    EXPECT_EQ(CallsOf(FakeSbis::kExecuteMethod), 1u);
    const auto calls = edi.fake->Calls();
    const auto written = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == FakeSbis::kWriteMethod; });
    // An ASSERT, because the iterator is dereferenced right below.
    ASSERT_NE(written, calls.end());
    // The individual entrepreneur as our organisation, the operator as counterparty, both attachments.
    EXPECT_NE(written->body.find("\"Фамилия\":\"Петров\""), std::string::npos);
    EXPECT_NE(written->body.find("\"ИНН\":\"7709123453\""), std::string::npos);
    EXPECT_NE(written->body.find("DP_IAKTPRM.xml"), std::string::npos);
    EXPECT_NE(written->body.find("ON_SFACT.xml"), std::string::npos);
    // The act's date, March(5), as the service gets it: day, month, year.
    EXPECT_NE(written->body.find("05.03.2024"), std::string::npos);
    EXPECT_NE(calls.back().body.find("PETROV"), std::string::npos);  // the company's certificate

    // A legal entity on another tax system signs without an invoice.
    const CKVActRecord other = Act(L"A6");
    EXPECT_TRUE(Sign(&other).success);
}

TEST_F(ActSigningTest, EachCheckRefusesWithItsText)
{
    using Db = SQLite::Database;
    // One refusal: setup spoils the database or the settings, change spoils the act's record, and
    // either may be left empty. The rest of the act is in order, so only the spoiled part can give
    // the text.
    struct Case {
        const char* name;
        std::function<void(Db&, CKVSettings&)> setup;
        std::function<void(CKVActRecord&)> change;
        std::wstring text;
    } cases[] = {
        {"EDI off", [](Db&, CKVSettings& s) { s.SetEdoEnabled(false); }, {}, L"ЭДО не активировано"},
        {"empty gid", {}, [](CKVActRecord& a) { a.Gid.clear(); }, L"Не верный номер Акта."},
        {"no act XML", {}, [](CKVActRecord& a) { a.Gid = L"A3"; },
         L"Для акта не заполнено представление в формате ФНС. \n" + kAdvice},
        {"act XML still awaited from the portal",
         [](Db& db, CKVSettings&) {
             // The same act as in the case before, now with a row that names it as still to be
             // fetched. That row alone turns the general advice into the promise that the
             // documents will load by themselves.
             db.exec("create table if not exists GUID_CACHE (ID INTEGER PRIMARY KEY, GUID TEXT, TABLENAME TEXT);"
                     "insert into GUID_CACHE (GUID, TABLENAME) values ('A3', 'ProdActList');");
         },
         [](CKVActRecord& a) { a.Gid = L"A3"; },
         L"Документы акта ещё не получены с портала. Они загрузятся сами при одном из следующих обменов данными, "
         L"после чего акт можно будет подписать."},
        {"signed", {}, [](CKVActRecord& a) { a.Signed = 1; }, L"Акт уже подписан"},
        {"paid", {}, [](CKVActRecord& a) { a.IdState = 2; }, L"Акт уже оплачен"},
        {"no company", {}, [](CKVActRecord& a) { a.IdCompany = 99; }, L"Данные о компнаии не найдены. \n" + kAdvice},
        {"no tin", [](Db& db, CKVSettings&) { db.exec("update CompanyList set Tin = '' where IdCompany = 8"); }, {},
         L"Не заполнен ИНН."},
        {"entity without name", [](Db& db, CKVSettings&) { db.exec("update CompanyList set Name = null where IdCompany = 7"); },
         [](CKVActRecord& a) {
             // The name is required of a legal entity, while company 8 is an entrepreneur and is
             // checked by the parts of a personal name. The case therefore moves to act A6 and
             // company 7.
             a.Gid = L"A6";
             a.IdCompany = 7;
         },
         L"Не заполнено название контрагента"},
        {"entrepreneur without patronymic",
         [](Db& db, CKVSettings&) { db.exec("update CompanyList set IndividualPatronymic = '' where IdCompany = 8"); }, {},
         L"Для индивидуального предпринимателя не заполнены имя, отчество или фамилия"},
        {"no contract", [](Db& db, CKVSettings&) { db.exec("update ProdContractList set IsSigned = 0 where IdCompany = 8"); },
         {}, L"Договор не заключен."},
        {"no tax system", [](Db& db, CKVSettings&) { db.exec("update CompanyList set IdTaxSystem = 0 where IdCompany = 8"); },
         {}, L"Не заполнена система налогообложения."},
        {"common tax system without invoice", [](Db& db, CKVSettings&) { db.exec("delete from ProdInvoiceXml"); }, {},
         L"Для счета - фактуры не заполнено представление в формате ФНС."},
        {"no administrator", [](Db&, CKVSettings& s) { s.SetEdoAdminName({}); }, {},
         L"Не указано имя администратора для СБИС."},
        {"no user, a password stored", [](Db&, CKVSettings& s) { s.SetEdoUserName({}); }, {},
         L"Не указано имя пользователя для СБИС."},
        {"no administrator password", [](Db&, CKVSettings& s) { s.SetEdoAdminPassword({}); }, {},
         L"Не указан пароль администратора для СБИС."},
        {"no user password", [](Db&, CKVSettings& s) { s.SetEdoUserPassword({}); }, {},
         L"Не указан пароль пользователя для СБИС."},
    };
    // The cases share one database and one set of settings, so each round has to undo its own
    // changes before the next begins.
    for (const Case& c : cases) {
        data.db->exec("savepoint kv_case");
        if (c.setup)
            c.setup(*data.db, *edi.settings);
        CKVActRecord act = Act();
        if (c.change)
            c.change(act);
        const CKVActSignOutcome outcome = Sign(&act);
        EXPECT_FALSE(outcome.success) << c.name;
        EXPECT_EQ(outcome.message, c.text) << c.name;
        // The calls are not cleared between the rounds, so zero here means that no case so far has
        // reached the service, not even for a login.
        EXPECT_EQ(edi.fake->Calls().size(), 0u) << c.name << ": the service was asked";
        // Rolling back undoes the case's SQL but leaves the savepoint open. The release closes it;
        // without that, each round would nest another savepoint inside the last.
        data.db->exec("rollback to kv_case");
        data.db->exec("release kv_case");
        // The savepoint covers only the database, so the settings a case blanked are put back
        // separately.
        edi.ApplySettings();
    }
    // A null act has its own text and must be answered before anything is read from it.
    EXPECT_EQ(Sign(nullptr).message, L"Ошибка при получении данных Акта.");
    EXPECT_EQ(SignedDate("A2"), 0);
}

TEST_F(ActSigningTest, FailuresOfTheServiceCarryItsErrorLines)
{
    const CKVActRecord act = Act();
    // A wrong administrator password.
    edi.fake->SetAdministrator(edi.adminLogin, "другой");
    CKVActSignOutcome outcome = Sign(&act);
    EXPECT_FALSE(outcome.success);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
    // step's own line comes first and the service's lines follow.
    EXPECT_EQ(outcome.message.rfind(L"Ошибка при проверке данных администратора\n", 0), 0u) << WideToUtf8(outcome.message);
    EXPECT_NE(outcome.message.find(Utf8ToWide(FakeSbis::kBadCredentialsText)), std::wstring::npos);
    // The administrator is put right before the user is spoiled. Otherwise the administrator's
    // check would fail again and the user's would not be reached.
    edi.fake->SetAdministrator(edi.adminLogin, edi.adminPassword);
    edi.fake->SetUser(edi.userLogin, "другой");
    outcome = Sign(&act);
    EXPECT_EQ(outcome.message.rfind(L"Ошибка при проверке данных пользователя\n", 0), 0u) << WideToUtf8(outcome.message);
    edi.fake->SetUser(edi.userLogin, edi.userPassword);

    // A method to break and the line that the failure of its step must open with.
    struct Step {
        const char* method;
        const wchar_t* text;
    } steps[] = {
        {FakeSbis::kListMethod, L"Ошибка при проверке существования документа.\n"},
        {FakeSbis::kWriteMethod, L"Ошибка при сохранении документа\n"},
        {FakeSbis::kPrepareMethod, L"Ошибка при подготовке документа к подписанию\n"},
        {FakeSbis::kExecuteMethod, L"Ошибка при подписании документа\n"},
    };
    for (const Step& step : steps) {
        // The fault of the round before would stop the signing too early, before the step under
        // test. The documents go as well, so that a draft left by an earlier round plays no part.
        edi.fake->ClearFaults();
        edi.fake->ClearDocuments();
        edi.fake->SetFault(step.method, FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Сбой сервиса", "подробности"));
        outcome = Sign(&act);
        EXPECT_FALSE(outcome.success) << step.method;
        EXPECT_EQ(outcome.message.rfind(step.text, 0), 0u) << WideToUtf8(outcome.message);
        // The service's message and its details each take a line of their own, in this order.
        EXPECT_NE(outcome.message.find(L"\nСбой сервиса\nподробности\n"), std::wstring::npos) << WideToUtf8(outcome.message);
    }
    EXPECT_EQ(SignedDate("A2"), 0);  // nothing is stamped before the execution succeeded
}

// A step that changes the document on the service and loses its answer (the
// service did it, the connection ended before the answer came) goes out
// once and is told as possibly done, naming the service; a listing whose
// answer is lost changed nothing and is not told so.
TEST_F(ActSigningTest, AStepWhoseAnswerIsLostGoesOutOnceAndIsToldAsPossiblyDone)
{
    const CKVActRecord act = Act();
    // Built at run time, because the text names the address of the fake that this test started.
    const std::wstring lost = L"Сервер документооборота СБИС " + Utf8ToWide(edi.fake->ServiceUrl()) +
                              L" не ответил на запрос: соединение прервалось после его отправки, и ответ на него "
                              L"потерян. Запрос мог быть выполнен: проверьте результат, прежде чем повторять его.";
    struct Step {
        const char* method;
        const wchar_t* text;
        // Whether the step changes the document on the service, and so whether the warning that
        // the request may have been carried out is expected.
        bool change;
    } steps[] = {
        {FakeSbis::kListMethod, L"Ошибка при проверке существования документа.\n", false},
        {FakeSbis::kWriteMethod, L"Ошибка при сохранении документа\n", true},
        {FakeSbis::kPrepareMethod, L"Ошибка при подготовке документа к подписанию\n", true},
        {FakeSbis::kExecuteMethod, L"Ошибка при подписании документа\n", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.method);
        edi.fake->ClearFaults();
        edi.fake->ClearDocuments();
        // Cleared so that the count below belongs to this round alone.
        edi.fake->ClearCalls();
        // Only the first answer is dropped. A request sent again would be answered, so a hidden
        // repeat would show as a count of 2.
        edi.fake->SetFault(step.method, FakeSbis::Fault::DropAnswer().Times(1));
        const CKVActSignOutcome outcome = Sign(&act);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message.rfind(step.text, 0), 0u) << WideToUtf8(outcome.message);
        EXPECT_EQ(CallsOf(step.method), 1u);
        // Comparing two booleans checks both directions: the warning must be there for the three
        // changing steps and must be absent for the listing.
        EXPECT_EQ(outcome.message.find(lost) != std::wstring::npos, step.change) << WideToUtf8(outcome.message);
    }
    // This holds even after the round in which the execution's answer was lost: without an answer
    // the act is not stamped.
    EXPECT_EQ(SignedDate("A2"), 0);
}

TEST_F(ActSigningTest, AnExecutionWithoutAResultIsNoSignature)
{
    const CKVActRecord act = Act();
    // The reply is HTTP 200 and carries no error, so neither the status nor an error member gives
    // the failure away. Only the null result does.
    edi.fake->SetFault(FakeSbis::kExecuteMethod,
                       FakeSbis::Fault::Raw(200, R"({"jsonrpc":"2.0","result":null,"id":9})"));
    const CKVActSignOutcome outcome = Sign(&act);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message.rfind(L"Ошибка при подписании документа\n", 0), 0u) << WideToUtf8(outcome.message);
    EXPECT_EQ(SignedDate("A2"), 0);
}

TEST_F(ActSigningTest, ARetryAfterAFailedPreparationSendsTheDocumentAlreadyWritten)
{
    // The service takes the act's number from its XML: a short one with
    // НомДок, and the demo act in the tax service's format (НомАкт, a
    // Cyrillic number, windows-1251).
    const struct {
        // The number stands both in the XML, where the service reads it, and in the act's record.
        // The two must agree, because the retry finds the first draft by this number.
        const char* name;
        std::string xml;
        std::wstring number;
    } cases[] = {
        {"НомДок", "<Файл ИдФайл=\"A2\"><Документ НомДок=\"18\"/></Файл>", L"18"},
        {"the demo act", std::string(kv::demo::ActXml()), L"А-17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edi.fake->ClearDocuments();
        edi.fake->ClearCalls();
        // The case before ended with a stamped act, while the check after the failed attempt
        // expects 0.
        data.db->exec("update ProdActList set SignedDate = 0 where GuidProdAct = 'A2'");
        SQLite::Statement update(*data.db, "update ProdActXml set Data = ? where guidProdAct = 'A2'");
        // Bound by address and length as a blob, so the windows-1251 bytes of the demo act are
        // stored as they are and not treated as UTF-8 text.
        update.bind(1, c.xml.data(), static_cast<int>(c.xml.size()));
        update.exec();
        CKVActRecord act = Act();
        act.DocNum = c.number;
        // The fault serves one call: the first attempt fails after its draft was written, and the
        // second finds the preparation working.
        edi.fake->SetFault(FakeSbis::kPrepareMethod,
                           FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Сбой сервиса").Times(1));
        CKVActSignOutcome outcome = Sign(&act);
        EXPECT_EQ(outcome.message.rfind(L"Ошибка при подготовке документа к подписанию\n", 0), 0u)
            << WideToUtf8(outcome.message);
        EXPECT_EQ(SignedDate("A2"), 0);

        outcome = Sign(&act);
        EXPECT_TRUE(outcome.success) << WideToUtf8(outcome.message);
        EXPECT_EQ(SignedDate("A2"), 1711000000);
        // One document with the act's number: the one written first was sent.
        EXPECT_EQ(CallsOf(FakeSbis::kWriteMethod), 1u);
        // Collects the id that the write named and, in order, the ids that the preparations and
        // the execution named.
        std::string written;
        std::vector<std::string> sent;
        for (const auto& call : edi.fake->Calls()) {
            if (call.method != FakeSbis::kWriteMethod && call.method != FakeSbis::kPrepareMethod &&
                call.method != FakeSbis::kExecuteMethod)
                continue;
            rapidjson::Document body;
            body.Parse(call.body.c_str(), call.body.size());
            const rapidjson::Value& document = body["params"]["Документ"];
            const std::string id = document.HasMember("Идентификатор") ? document["Идентификатор"].GetString() : "";
            if (call.method == FakeSbis::kWriteMethod)
                written = id;
            else if (call.method == FakeSbis::kPrepareMethod || call.method == FakeSbis::kExecuteMethod)
                sent.push_back(id);
        }
        // Without this, empty ids on all sides would pass the comparison below.
        ASSERT_FALSE(written.empty());
        // Three entries: the failed preparation, the repeated one and the execution, all for the
        // draft written first.
        EXPECT_EQ(sent, (std::vector<std::string>{written, written, written}));
        const std::string stored = edi.fake->DocumentJson(written);
        // Code 3 is the state of a document that was sent; the drafts in the tests below carry
        // code 1.
        EXPECT_NE(stored.find("\"Код\":\"3\""), std::string::npos) << stored;
        std::string number = "\"Номер\":\"";
        number += WideToUtf8(c.number);
        number += '"';
        EXPECT_NE(stored.find(number), std::string::npos) << stored;
    }
}

// The window's stop (its window goes as the program ends) cuts off the
// requests before the sending; the sending, once asked for, runs to its
// answer, so that a signing the service made is recorded.
TEST_F(ActSigningTest, AStopCutsTheSigningOffOnlyBeforeTheSending)
{
    const CKVActRecord act = Act();
    // The preparation has to come first: its round leaves the act unsigned, while the round of the
    // execution stamps it.
    for (const char* method : {FakeSbis::kPrepareMethod, FakeSbis::kExecuteMethod}) {
        SCOPED_TRACE(method);
        const bool sending = method == FakeSbis::kExecuteMethod;
        edi.fake->ClearDocuments();
        edi.fake->ClearCalls();
        // Two seconds in which the service holds the request, long enough for the helper thread to
        // raise the stop while the answer is still awaited.
        edi.fake->SetFault(method, FakeSbis::Fault::Delay(std::chrono::milliseconds(2000)));
        std::atomic<bool> stop{false};
        // Lets the helper thread end when the signing returns without ever calling the method; its
        // loop would otherwise run on and the join below would hang.
        std::atomic<bool> finished{false};
        CKVActSignContext context = edi.Context(data);
        context.stop = &stop;
        // The stop comes once the service has the request.
        std::thread end([&] {
            // Looks every 5 ms at the fake's list of calls, so the stop cannot come before the
            // request has arrived.
            while (!finished && CallsOf(method) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop = true;
        });
        // Calls SignAct directly, because the helper Sign makes its own context, which would not
        // carry the stop.
        const CKVActSignOutcome outcome = SignAct(&act, context, 1711000000);
        finished = true;
        // The thread refers to locals of this round, so it has to end before they go out of scope.
        end.join();
        EXPECT_EQ(outcome.success, sending) << WideToUtf8(outcome.message);
        // Cut off at the preparation, the act stays at 0. Stopped during the execution, it still
        // gets its date, because the answer is waited for.
        EXPECT_EQ(SignedDate("A2"), sending ? 1711000000 : 0);
        EXPECT_EQ(CallsOf(FakeSbis::kExecuteMethod), sending ? 1u : 0u);
        // Without this the delay on the preparation would also slow down the next round.
        edi.fake->ClearFaults();
    }
}

TEST_F(ActSigningTest, ARetrySignsTheActsXmlAsItIsNow)
{
    // Replaces the stored XML of act A2, as a refresh from the portal would between two attempts.
    auto setActXml = [this](const std::string& xml) {
        SQLite::Statement update(*data.db, "update ProdActXml set Data = ? where guidProdAct = 'A2'");
        update.bind(1, xml.data(), static_cast<int>(xml.size()));
        update.exec();
    };
    // The two versions differ only in the sum, 3150 against 3100. The number stays 18, so the
    // retry finds the draft by it and can notice the change only from the content.
    const std::string first = "<Файл ИдФайл=\"A2\"><Документ НомДок=\"18\" Сумма=\"3150\"/></Файл>";
    const std::string corrected = "<Файл ИдФайл=\"A2\"><Документ НомДок=\"18\" Сумма=\"3100\"/></Файл>";
    const std::string invoice = "<Файл ИдФайл=\"ON_SFACT-A2\"/>";
    const CKVActRecord act = Act();

    // The act's XML is corrected by a refresh after the preparation failed:
    // the draft is written again with it, in its own place.
    setActXml(first);
    edi.fake->SetFault(FakeSbis::kPrepareMethod,
                       FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Сбой сервиса").Times(1));
    EXPECT_FALSE(Sign(&act).success);
    const std::vector<std::string> drafts = IdsOf(FakeSbis::kWriteMethod);
    // An ASSERT, because the first element is read next.
    ASSERT_EQ(drafts.size(), 1u);
    const std::string draft = drafts[0];
    EXPECT_EQ(edi.fake->AttachmentBytes(draft, "DP_IAKTPRM.xml"), first);
    setActXml(corrected);
    const CKVActSignOutcome outcome = Sign(&act);
    EXPECT_TRUE(outcome.success) << WideToUtf8(outcome.message);
    EXPECT_EQ(SignedDate("A2"), 1711000000);
    // Two writes with one id: the second replaces the content of the draft and does not create
    // another document.
    EXPECT_EQ(IdsOf(FakeSbis::kWriteMethod), (std::vector<std::string>{draft, draft}));
    EXPECT_EQ(IdsOf(FakeSbis::kExecuteMethod), (std::vector<std::string>{draft}));
    const std::string signedJson = edi.fake->DocumentJson(draft);
    EXPECT_NE(signedJson.find("\"Код\":\"3\""), std::string::npos) << signedJson;
    EXPECT_EQ(edi.fake->AttachmentBytes(draft, "DP_IAKTPRM.xml"), corrected);
    EXPECT_EQ(edi.fake->AttachmentBytes(draft, "ON_SFACT.xml"), invoice);
    EXPECT_EQ(AttachmentCount(signedJson), 2u) << signedJson;  // each file in its namesake's place

    // Drafts that the service lists with the act's number: one whose file
    // the service does not give back is written again in its place; one
    // that holds a file the act does not have is passed over for a new
    // document, as no call takes a file away.
    const std::string base = R"("Номер":"18","Тип":"ДокОтгрИсх","Направление":"Исходящий","Состояние":{"Код":"1"},)"
                             R"("НашаОрганизация":{},"Контрагент":{},"Вложение":[)";
    struct Case {
        const char* name;
        std::string attachments;
        // True when the listed draft d1 itself must be the document that is sent, false when a new
        // one must take its place.
        bool samePlace;
    } cases[] = {
        {"bytes not given back",
         R"({"Идентификатор":"f1","Файл":{"Имя":"DP_IAKTPRM.xml"}},{"Идентификатор":"f2","Файл":{"Имя":"ON_SFACT.xml"}})",
         true},
        {"another file", R"({"Идентификатор":"f3","Файл":{"Имя":"Прочее.pdf","ДвоичныеДанные":"JVBERg=="}})", false},
    };
    for (const Case& c : cases) {
        edi.fake->ClearDocuments();
        edi.fake->ClearCalls();
        edi.fake->AddDocument(R"({"Идентификатор":"d1",)" + base + c.attachments + "]}");
        // The act was already stamped further up, but this record's Signed is still unset, and the
        // refusal goes by the record. That is why one record can be signed again in each round.
        EXPECT_TRUE(Sign(&act).success) << c.name;
        const std::vector<std::string> executed = IdsOf(FakeSbis::kExecuteMethod);
        ASSERT_EQ(executed.size(), 1u) << c.name;
        // Both sides are booleans, so the second case fails if d1 is sent although it holds the
        // foreign file.
        EXPECT_EQ(executed[0] == "d1", c.samePlace) << c.name;
        EXPECT_EQ(edi.fake->AttachmentBytes(executed[0], "DP_IAKTPRM.xml"), corrected) << c.name;
        // In the first case both files were replaced in place, not added beside the old ones,
        // which would give 4. In the second the new document holds just the act and the invoice.
        EXPECT_EQ(AttachmentCount(edi.fake->DocumentJson(executed[0])), 2u) << c.name;
    }
}

TEST_F(ActSigningTest, RetriesAfterADraftWasPassedOverReuseTheDraftTheyWrote)
{
    // A draft of the act's number that holds a file the act does not have:
    // passed over for a new document, whose sending fails three times. The
    // service takes the number from the act's XML.
    const std::string xml = "<Файл ИдФайл=\"A2\"><Документ НомДок=\"18\" Сумма=\"3150\"/></Файл>";
    // The stored XML must carry the number 18. The service takes a draft's number from there, and
    // without it the retries could not find the draft they wrote.
    SQLite::Statement update(*data.db, "update ProdActXml set Data = ? where guidProdAct = 'A2'");
    update.bind(1, xml.data(), static_cast<int>(xml.size()));
    update.exec();
    edi.fake->AddDocument(
        R"({"Идентификатор":"d1","Номер":"18","Тип":"ДокОтгрИсх","Направление":"Исходящий","Состояние":{"Код":"1"},)"
        R"("НашаОрганизация":{},"Контрагент":{},"Вложение":[)"
        R"({"Идентификатор":"f3","Файл":{"Имя":"Прочее.pdf","ДвоичныеДанные":"JVBERg=="}}]})");
    // Used up by the three attempts of the loop, so the fourth signing further down goes through.
    edi.fake->SetFault(FakeSbis::kPrepareMethod,
                       FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Сбой сервиса").Times(3));
    const CKVActRecord act = Act();
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_FALSE(Sign(&act).success) << attempt;
    // Each retry took up the one draft the first attempt wrote: one draft of
    // ours besides the one passed over.
    const std::vector<std::string> written = IdsOf(FakeSbis::kWriteMethod);
    ASSERT_FALSE(written.empty());
    // The first attempt wrote a document of its own and left d1 alone.
    EXPECT_NE(written[0], "d1");
    // How many writes there were is left open; what counts is that none of them started another
    // document.
    for (const std::string& id : written)
        EXPECT_EQ(id, written[0]);
    EXPECT_EQ(IdsOf(FakeSbis::kPrepareMethod), (std::vector<std::string>{written[0], written[0], written[0]}));

    const CKVActSignOutcome outcome = Sign(&act);
    EXPECT_TRUE(outcome.success) << WideToUtf8(outcome.message);
    EXPECT_EQ(IdsOf(FakeSbis::kExecuteMethod), (std::vector<std::string>{written[0]}));
    // Checked again after the success, because the fourth attempt could have written too.
    for (const std::string& id : IdsOf(FakeSbis::kWriteMethod))
        EXPECT_EQ(id, written[0]);
}

TEST_F(ActSigningTest, AnActOnTheServerOrWithoutCertificateStops)
{
    const CKVActRecord act = Act();
    // The same number as the act's, but with state code 3, so it is no draft to take up and the
    // signing stops before writing.
    edi.fake->AddDocument(R"({"Идентификатор":"d1","Номер":"18","Состояние":{"Код":"3","Название":"с"}})");
    CKVActSignOutcome outcome = Sign(&act);
    EXPECT_EQ(outcome.message, L"Документ № 18 уже существует на сервере СБИС.\n Дождитесь подтвержения подписания со "
                               L"стороны АО «Брантекс Технологии»");
    EXPECT_EQ(CallsOf(FakeSbis::kWriteMethod), 0u);

    // With the document gone, the next attempt gets past that check and on to the choice of a
    // certificate.
    edi.fake->ClearDocuments();
    // Not empty, so the check for a missing tax number passes, but no certificate on the test side
    // belongs to it.
    data.db->exec("update CompanyList set Tin = '500100000000' where IdCompany = 8");
    outcome = Sign(&act);
    EXPECT_EQ(outcome.message, L"Не найден сертификат удовлетворяющий условиям");
    // Nothing was cleared since the first attempt, so zero covers both: the certificate is looked
    // for before the document is written.
    EXPECT_EQ(CallsOf(FakeSbis::kWriteMethod), 0u);
    EXPECT_EQ(SignedDate("A2"), 0);
}

}  // namespace
