/*
 * Checks the ODBC import parser from its settings to the rows it returns, using a small sales
 * table reached through a real ODBC driver. A binder holds the connection string, script, date
 * format and columns; OpenSource runs the resulting query, and ReadRow then hands out one row at a
 * time until it returns false. That false can mean the end of the data or a failure, and
 * ReadFailed and LastError tell the two apart. Passwords take another route: the binder passes
 * them to a process-wide secret keeper and writes a reference to its JSON, so a test that sets a
 * local keeper clears it again at its end. Further checks cover the guard that admits a single
 * SELECT, stopping slow queries, and what may appear in the log or an exported scheme.
 */
#include "parser/odbc/ParserODBC.h"

#include <gtest/gtest.h>

#include <easylogging++.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "LogSetup.h"
#include "client/parser/OdbcFixture.h"
#include "parser/ParserRow.h"
#include "parser/ParserSchemeFile.h"
#include "parser/ParsersList.h"
#include "KVSecretStore.h"
#include "parser/odbc/OdbcSecrets.h"
#include "parser/odbc/SecretStoreOdbcKeeper.h"
#include "parser/odbc/SqlGuard.h"
#include "shared/Base64.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"

namespace {

// The two ends are 30 days apart (2592000 seconds) and both fall on midnight. The queries compare
// dates as text, so a row dated 2024-03-31 still belongs to the period.
constexpr int64_t k20240301 = 1709251200;  // 2024-03-01 00:00:00 UTC
constexpr int64_t k20240331 = 1711843200;  // 2024-03-31 00:00:00 UTC

using Rows = std::vector<std::vector<std::string>>;

// Collects the remaining rows as text. It stops at the first false from ReadRow and does not say
// why, so a caller that cares about a broken read must look at ReadFailed afterwards.
Rows ReadAll(IParser& parser)
{
    Rows rows;
    CParserRow* row = nullptr;
    while (parser.ReadRow(&row)) {
        // ReadRow passes ownership of the row to the caller; the unique_ptr frees it at the end of
        // each pass.
        std::unique_ptr<CParserRow> owned(row);
        std::vector<std::string> texts;
        for (size_t i = 0; i < owned->Size(); ++i)
            texts.push_back(owned->GetText(static_cast<int>(i)));
        rows.push_back(texts);
    }
    // The last row was already freed inside the loop, so this line relies on the failing ReadRow
    // having set the pointer to nullptr, which makes the delete do nothing. The tests that start
    // from a non-null pointer check that rule.
    delete row;
    return rows;
}

// Builds a binding whose key and target name are the same. The source name and number are starting
// values: opening the source may replace either one from the columns the query really returns.
CParserODBCBinderOneColumn* Column(const std::string& key, const std::string& source, int number)
{
    auto* c = new CParserODBCBinderOneColumn;
    c->Key = key;
    c->TargetName = key;
    c->SourceName = source;
    c->Number = number;
    c->DataType = eValueType::String;
    return c;
}

// Keeps secrets in memory so that a test can look at them. Putting a name again overwrites its
// value, so the size of the map counts distinct names and shows whether a second save reused its
// entry.
class MapKeeper : public IOdbcSecretKeeper {
public:
    std::map<std::string, std::string> entries;
    void PutSecret(const std::string& name, const std::string& value) override { entries[name] = value; }
    // On an unknown name the output value is left untouched and the result is false.
    bool GetSecret(const std::string& name, std::string& value) override
    {
        auto it = entries.find(name);
        if (it == entries.end())
            return false;
        value = it->second;
        return true;
    }
};

// Supplies five sales chosen around the period: ids 2 and 4 sit exactly on its first and last day,
// id 3 lies inside with a NULL name, and ids 1 and 5 fall one day outside on either side.
class ParserODBCTest : public kv::test::OdbcFixture {
protected:
    void SetUp() override
    {
        OdbcFixture::SetUp();
        Sql("CREATE TABLE sales(id INTEGER, dt TEXT, name TEXT, qty REAL);\n"
            "INSERT INTO sales VALUES(1, '2024-02-29', 'Февраль', 1);\n"
            "INSERT INTO sales VALUES(2, '2024-03-01', 'Аспирин', 2.5);\n"
            "INSERT INTO sales VALUES(3, '2024-03-15', NULL, 3);\n"
            "INSERT INTO sales VALUES(4, '2024-03-31', 'Ёлка', 4);\n"
            "INSERT INTO sales VALUES(5, '2024-04-01', 'Апрель', 5);\n");
    }

    // Fills in what OpenSource needs, so it comes before the opening. The default format matches
    // the way the dt column is written, which text comparison depends on; scripts without
    // placeholders may pass an empty one.
    void Configure(CParserODBC& parser, const std::string& script, const std::string& format = "%Y-%m-%d")
    {
        parser.GetODBCBinder()->SetConnectionString(ConnectionString());
        parser.GetODBCBinder()->SetSqlScript(script);
        parser.GetODBCBinder()->SetDateFormat(format);
        parser.DateFrom = k20240301;
        parser.DateTo = k20240331;
    }
};

}  // namespace

TEST_F(ParserODBCTest, ReadsThePeriodThroughTheDriver)
{
    CParserODBC parser;
    // The quotes belong to the script, as the substitution inserts the bare date: the first
    // condition becomes dt >= '2024-03-01'.
    Configure(parser, "SELECT id, name, qty FROM sales WHERE dt >= '%%datefrom' AND dt <= '%%dateto' ORDER BY id");
    parser.AddUnmatchedColumns = true;
    ASSERT_TRUE(parser.OpenSource(true)) << WideToUtf8(parser.LastError);
    EXPECT_TRUE(parser.IsOpen());
    EXPECT_TRUE(parser.GetDatabase()->IsReadOnly());
    ASSERT_EQ(parser.Binder->Columns.size(), 3u);
    EXPECT_EQ(parser.Binder->Columns[1]->Key, "name");
    // A NULL name is read as empty text. Text from the parser is in the ANSI code page, hence the
    // conversion of the expected names.
    const Rows expected = {{"2", Utf8ToAnsi("Аспирин"), "2.5"}, {"3", "", "3.0"}, {"4", Utf8ToAnsi("Ёлка"), "4.0"}};
    const Rows rows = ReadAll(parser);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][0], expected[r][0]);
        EXPECT_EQ(rows[r][1], expected[r][1]);
        // Quantities are compared as numbers, because 3 and 3.0 are equally good texts for the
        // same REAL value.
        EXPECT_DOUBLE_EQ(std::stod(rows[r][2]), std::stod(expected[r][2]));
    }
    // A pointer that is not null to begin with proves that ReadRow itself writes nullptr when
    // there are no more rows.
    CParserRow* row = reinterpret_cast<CParserRow*>(1);
    EXPECT_FALSE(parser.ReadRow(&row));
    EXPECT_EQ(row, nullptr);
    // Reset goes back to the first row without a new OpenSource, so the same three rows can be
    // read again.
    ASSERT_TRUE(parser.Reset());
    EXPECT_EQ(ReadAll(parser).size(), 3u);

    // Opening again closes first; an empty result opens and reads nothing.
    parser.GetODBCBinder()->SetSqlScript("SELECT id FROM sales WHERE id > 100");
    ASSERT_TRUE(parser.OpenSource(false));
    // The argument of OpenSource decides the mode for an ordinary script: true opened the database
    // read-only above, false does not.
    EXPECT_FALSE(parser.GetDatabase()->IsReadOnly());
    EXPECT_TRUE(ReadAll(parser).empty());
    EXPECT_TRUE(parser.Reset());
}

TEST_F(ParserODBCTest, ScriptPlaceholders)
{
    // Only the exact lower-case form with two percent signs is a placeholder. The upper-case c and
    // the single-percent d must survive unchanged, while e shows that surrounding quotes are not
    // required.
    const std::string script = "a='%%datefrom' b='%%dateto' c=%%DATEFROM d=%datefrom e=%%datefrom";
    struct Case {
        std::string format;
        int64_t from, to;
        std::wstring expected;
    } cases[] = {
        {"%Y-%m-%d", k20240301, k20240331,
         L"a='2024-03-01' b='2024-03-31' c=%%DATEFROM d=%datefrom e=2024-03-01"},
        {"", k20240301, k20240331, AnsiToWide(script)},
        {"%Y-%m-%d", 0, k20240331, L"a='%%datefrom' b='2024-03-31' c=%%DATEFROM d=%datefrom e=%%datefrom"},
        {"%d.%m.%Y", k20240301, 0, L"a='01.03.2024' b='%%dateto' c=%%DATEFROM d=%datefrom e=01.03.2024"},
    };
    // BuildScript needs no connection. A zero date leaves just its own placeholder in place, so a
    // zero start still lets b become 2024-03-31, while an empty format switches off the
    // substitution of both.
    for (const auto& c : cases) {
        CParserODBC parser;
        parser.GetODBCBinder()->SetSqlScript(script);
        parser.GetODBCBinder()->SetDateFormat(c.format);
        parser.DateFrom = c.from;
        parser.DateTo = c.to;
        EXPECT_EQ(parser.BuildScript(), c.expected) << c.format;
    }
}

// Bindings are matched to the result columns by source name, ignoring case, and a binding without
// a source name is matched by its number.
TEST_F(ParserODBCTest, ColumnsMatchBindings)
{
    CParserODBC parser;
    Configure(parser, "SELECT id AS code, name AS NAME FROM sales ORDER BY id");
    auto* binder = parser.GetODBCBinder();
    // The wrong number 5 is deliberate: the name matches the result column NAME, so opening must
    // correct it to 1.
    binder->AppendColumn(Column("Name", "Name", 5));
    // No result column is called price, so this binding keeps its number 2, which lies past the
    // two columns returned, and reads as empty text.
    binder->AppendColumn(Column("Price", "price", 2));
    // With no source name the number 0 decides, and the binding takes the name of the first result
    // column, code.
    binder->AppendColumn(Column("Code", "", 0));
    ASSERT_TRUE(parser.OpenSource(true)) << WideToUtf8(parser.LastError);
    EXPECT_EQ(binder->Columns[0]->Number, 1);
    EXPECT_EQ(binder->Columns[1]->Number, 2);
    EXPECT_EQ(binder->Columns[2]->SourceName, "code");
    ASSERT_EQ(binder->Columns.size(), 3u);
    // Values follow the order of the bindings and not of the SELECT: name, then the missing price,
    // then the id.
    EXPECT_EQ(ReadAll(parser).front(), (std::vector<std::string>{Utf8ToAnsi("Февраль"), "", "1"}));

    // Without the flag an empty binder stays empty and rows carry no values.
    CParserODBC bare;
    Configure(bare, "SELECT 1 AS A, 2 AS B");
    ASSERT_TRUE(bare.OpenSource(true));
    EXPECT_TRUE(bare.Binder->Columns.empty());
    // The expected value is one row with no fields, which is different from no rows at all.
    EXPECT_EQ(ReadAll(bare), (Rows{{}}));

    // With the flag set, each result column without a binding gets one, keyed by its own name and
    // numbered from zero in SELECT order.
    CParserODBC added;
    Configure(added, "SELECT 1 AS A, 2 AS B");
    added.AddUnmatchedColumns = true;
    ASSERT_TRUE(added.OpenSource(true));
    ASSERT_EQ(added.Binder->Columns.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(added.Binder->Columns[i]->Key, i == 0 ? "A" : "B");
        EXPECT_EQ(added.Binder->Columns[i]->SourceName, i == 0 ? "A" : "B");
        EXPECT_EQ(added.Binder->Columns[i]->Number, i);
    }
}

// Covers three ways an opening can fail: an unknown driver, a bad query and a missing binder. The
// messages must help the user without giving away the connection string, both in LastError and in
// the log.
TEST_F(ParserODBCTest, FailuresGiveTheDriversTextWithoutThePassword)
{
    const auto logFile = kv::SetupLogging(dir.path() / "data");
    CParserODBC parser;
    parser.GetODBCBinder()->SetConnectionString("DRIVER={No Such Driver};UID=apteka;PWD=TopSecret77;");
    parser.GetODBCBinder()->SetSqlScript("SELECT 1");
    EXPECT_FALSE(parser.OpenSource(true));
    EXPECT_FALSE(parser.LastError.empty());
    EXPECT_NE(parser.LastError.find(L"No Such Driver"), std::wstring::npos) << WideToUtf8(parser.LastError);
    EXPECT_EQ(parser.LastError.find(L"TopSecret77"), std::wstring::npos);
    CParserRow* row = nullptr;
    // After a failed opening the parser stays closed, and reading or resetting it simply returns
    // false.
    EXPECT_FALSE(parser.ReadRow(&row));
    EXPECT_FALSE(parser.IsOpen());
    EXPECT_FALSE(parser.Reset());

    CParserODBC badSql;
    Configure(badSql, "SELECT nothing FROM nowhere");
    EXPECT_FALSE(badSql.OpenSource(true));
    EXPECT_NE(badSql.LastError.find(L"nowhere"), std::wstring::npos) << WideToUtf8(badSql.LastError);

    CParserODBC noBinder;
    noBinder.Binder = nullptr;
    // With no binder there is nothing to connect to, so the opening is refused before any driver
    // could supply an error text, and LastError stays empty.
    EXPECT_FALSE(noBinder.OpenSource(true));
    EXPECT_TRUE(noBinder.LastError.empty());

    // The log is read back from disk, so pending messages have to be written out first.
    kv::FlushLog();
    const std::string log = kv::test::ReadFileBytes(logFile);
    EXPECT_NE(log.find("No Such Driver"), std::string::npos);  // the error is logged
    EXPECT_NE(log.find("ODBC попытка подключения"), std::string::npos);
    EXPECT_EQ(log.find("TopSecret77"), std::string::npos);
    EXPECT_EQ(log.find("UID=apteka"), std::string::npos);  // the connection string is never logged
    EXPECT_EQ(log.find("nothing FROM nowhere\""), std::string::npos);
    kv::SilenceLogging();
}

TEST_F(ParserODBCTest, BinderJsonKeepsSettingsAndNoPassword)
{
    CParserODBCBinder binder;
    binder.SetConnectionString("DSN=apteka;UID=user");
    binder.SetSqlScript(Utf8ToAnsi("SELECT * FROM продажи WHERE d >= '%%datefrom'"));
    binder.SetDateFormat("%Y-%m-%d");
    binder.AppendColumn(Column("Code", "CODE", 0));
    // A binding with an empty key is not saved, which is why the loaded binder ends up with one
    // column.
    binder.AppendColumn(Column("", "X", 1));
    const std::string json = binder.SaveToJson();
    const std::string head = "{\"Bind\":{\"Parser\":\"{D7754A67-36C0-4D60-A6CF-6629095ADA36}\",\"ConnectionString\":\"" +
                             Base64EncodeString("DSN=apteka;UID=user") + "\",\"SqlScript\":\"" +
                             Base64EncodeString(binder.GetSqlScript()) + "\",\"DateFormat\":\"" +
                             Base64EncodeString("%Y-%m-%d") + "\",\"Code\":{\"Number\":0,";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It fixes the order of the fields too: parser, connection string, script, date format,
    // then the columns by key.
    EXPECT_EQ(json.rfind(head, 0), 0u) << json;
    EXPECT_EQ(json.find("\"X\""), std::string::npos);
    CParserODBCBinder loaded;
    ASSERT_TRUE(loaded.LoadFromJsonText(json));
    EXPECT_EQ(loaded.GetConnectionString(), binder.GetConnectionString());
    EXPECT_EQ(loaded.GetSqlScript(), binder.GetSqlScript());
    EXPECT_EQ(loaded.GetDateFormat(), binder.GetDateFormat());
    ASSERT_EQ(loaded.Columns.size(), 1u);
    // Saving what was just loaded must give the same JSON, character for character.
    EXPECT_EQ(loaded.SaveToJson(), json);

    // A password goes to the secret keeper; the JSON holds a reference.
    MapKeeper keeper;
    SetOdbcSecretKeeper(&keeper);
    // In a connection string, braces let a value contain a semicolon, and a doubled closing brace
    // stands for one. The password inside {p;a}}ss} is therefore p;a}ss, the plain form the keeper
    // should receive.
    const std::string withPassword = "DSN=apteka;UID=user;PWD={p;a}}ss}";
    binder.SetConnectionString(withPassword);
    const std::string stored = binder.SaveToJson();
    EXPECT_EQ(stored.find("p;a"), std::string::npos);
    // The connection string is stored as Base64, so a search for the plain password is not enough;
    // the encoded form of the whole string must be absent as well.
    EXPECT_EQ(stored.find(Base64EncodeString(withPassword)), std::string::npos);
    ASSERT_EQ(keeper.entries.size(), 1u);
    EXPECT_EQ(keeper.entries.begin()->second, "p;a}ss");
    CParserODBCBinder reloaded;
    ASSERT_TRUE(reloaded.LoadFromJsonText(stored));
    EXPECT_EQ(reloaded.GetConnectionString(), withPassword);
    EXPECT_EQ(reloaded.SaveToJson(), stored);  // saving again reuses the entry
    EXPECT_EQ(keeper.entries.size(), 1u);

    // Without a keeper the password is dropped, never written.
    SetOdbcSecretKeeper(nullptr);
    const std::string dropped = binder.SaveToJson();
    // The reference is the same with or without a keeper, so saving while none is set does not
    // break the link to an entry stored earlier.
    EXPECT_EQ(dropped, stored);
    CParserODBCBinder unresolved;
    ASSERT_TRUE(unresolved.LoadFromJsonText(dropped));
    EXPECT_FALSE(HasClearPassword(unresolved.GetConnectionString()));
}

// Takes a password through the whole route: out of the connection string into the keeper, then
// back into it when a fresh parser loads the JSON and opens the source.
TEST_F(ParserODBCTest, PasswordFromTheKeeperReachesTheDriver)
{
    MapKeeper keeper;
    SetOdbcSecretKeeper(&keeper);
    CParserODBC saved;
    Configure(saved, "SELECT id FROM sales ORDER BY id", "");
    saved.GetODBCBinder()->SetConnectionString(ConnectionString("PWD=Hidden1;"));
    saved.GetODBCBinder()->AppendColumn(Column("Id", "id", 0));
    const std::string json = saved.GetODBCBinder()->SaveToJson();
    EXPECT_EQ(Base64DecodeToString(json).find("Hidden1"), std::string::npos);

    CParserODBC parser;
    // This parser gets its connection, script and column from the JSON alone, without Configure.
    ASSERT_TRUE(parser.Binder->LoadFromJsonText(json));
    ASSERT_TRUE(parser.OpenSource(true)) << WideToUtf8(parser.LastError);
    EXPECT_EQ(ReadAll(parser).size(), 5u);
    SetOdbcSecretKeeper(nullptr);
}

// The guard must look past strings, quoted identifiers and comments: 'DELETE; DROP' inside a
// string passes, and so does one closing semicolon. A changing keyword is refused even within a
// statement that starts with SELECT or WITH, yet replace used as a function is allowed.
TEST(SqlGuard, OnlyOneSelectPasses)
{
    struct Case {
        const char* sql;
        bool ok;
    } cases[] = {
        {"SELECT * FROM sales", true},
        {"  select id, name from sales where name = 'DELETE; DROP' ;  ", true},
        {"-- comment\n/* block; */ (SELECT 1) UNION (SELECT 2);", true},
        {"SELECT \"update\", [insert], `into` FROM t", true},
        {"SELECT replace(name, 'a', 'b') FROM t", true},
        {"SELECT 'it''s' FROM t", true},
        {"DELETE FROM sales", false},
        {"SELECT 1; DROP TABLE sales", false},
        {"SELECT 1;;SELECT 2", false},
        {"SELECT * INTO copy FROM sales", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", false},
        {"EXEC xp_cmdshell 'dir'", false},
        {"SELECT 'unterminated", false},
        {"SELECT 1 /* unterminated", false},
        {"SELECT load_extension('x')", false},
        {"SELECT * FROM OPENROWSET('a','b','c')", false},
        {"INSERT INTO t SELECT * FROM s", false},
        {"", false},
        {"   ;", false},
        {"'x' SELECT 1", false},
        {"SELECT '\\' ; DROP TABLE t; --'", false},
        {"SELECT \"a\\\" ; DELETE FROM t; --\"", false},
        {"SELECT 1 /*!; DROP TABLE t */", false},
        {"SELECT 1 /* /* */ ; DROP TABLE t */", false},
        {"SELECT 1 -- ; DROP TABLE t", true},
        {"SELECT 1 --; DROP TABLE t", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSingleSelectStatement(c.sql), c.ok) << c.sql;
}

TEST_F(ParserODBCTest, DataQueriesRunOnlyAsOneReadOnlySelect)
{
    CParserODBC parser;
    Configure(parser, "SELECT id FROM sales");
    auto* binder = parser.GetODBCBinder();
    // A refused data query changes nothing: the earlier script stays in place and the binder is
    // not marked as holding a data query.
    EXPECT_FALSE(binder->SetDataQuery("DELETE FROM sales"));
    EXPECT_FALSE(binder->SetDataQuery("SELECT 1; DELETE FROM sales"));
    EXPECT_EQ(binder->GetSqlScript(), "SELECT id FROM sales");
    EXPECT_FALSE(binder->IsDataQuery());

    ASSERT_TRUE(binder->SetDataQuery("SELECT name FROM sales WHERE id = 2"));
    EXPECT_TRUE(binder->IsDataQuery());
    parser.AddUnmatchedColumns = true;
    ASSERT_TRUE(parser.OpenSource(false)) << WideToUtf8(parser.LastError);
    // The read-only mode is forced here, since OpenSource was called with false. An accepted data
    // query overrides that argument.
    EXPECT_TRUE(parser.GetDatabase()->IsReadOnly());
    EXPECT_EQ(ReadAll(parser), (Rows{{Utf8ToAnsi("Аспирин")}}));

    // The loader's own script is the user's and runs as written.
    binder->SetSqlScript("SELECT count(*) FROM sales");
    // Setting an ordinary script removes the data query mark, so the next opening follows its
    // argument again.
    EXPECT_FALSE(binder->IsDataQuery());
    ASSERT_TRUE(parser.OpenSource(false));
    EXPECT_FALSE(parser.GetDatabase()->IsReadOnly());
}

TEST_F(ParserODBCTest, IdentityAndCatalogue)
{
    CParserODBC parser;
    EXPECT_EQ(parser.GetName(), "ParserODBC");
    EXPECT_EQ(parser.GetDescription(), Utf8ToAnsi("Импорт данных из источников через ODBC интерфейс"));
    EXPECT_EQ(GuidToBracedUpperString(parser.GetGuid()), "{D7754A67-36C0-4D60-A6CF-6629095ADA36}");
    EXPECT_FALSE(parser.IsFileBased());
    EXPECT_TRUE(parser.UsesDateRange());
    EXPECT_FALSE(parser.IsSupportedExt("dbf"));
    EXPECT_FALSE(parser.IsSupportedExt(""));
    // An ODBC source is neither a file nor a block of memory, so both of these ways in are refused
    // and OpenSource remains the one to use.
    EXPECT_FALSE(parser.Open(L"/tmp/x"));
    EXPECT_FALSE(parser.OpenMemory("x", 1));
    EXPECT_FALSE(parser.IsOpen());

    CParsersList list;
    std::vector<GUID> guids;
    const auto names = list.GetParserList(&guids);
    EXPECT_EQ(names, (std::vector<std::string>{"ParserCSV", "ParserDBF", "ParserODBC"}));
    // The list creates a new parser that belongs to the caller, hence the unique_ptr.
    std::unique_ptr<IParser> made(list.CreateParser("{D7754A67-36C0-4D60-A6CF-6629095ADA36}"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "ParserODBC");
}

// An empty result must not be followed by a move to the first record, and the log is where the
// difference shows.
TEST_F(ParserODBCTest, MoveToTheFirstRecordIsLoggedOnlyForRows)
{
    const auto logFile = kv::SetupLogging(dir.path() / "data");
    CParserODBC parser;
    Configure(parser, "SELECT id FROM sales WHERE id > 100");
    ASSERT_TRUE(parser.OpenSource(true));
    kv::FlushLog();
    std::string log = kv::test::ReadFileBytes(logFile);
    EXPECT_NE(log.find("ODBC попытка выполнить запрос"), std::string::npos);
    EXPECT_NE(log.find("ODBC Open выполненно"), std::string::npos);
    EXPECT_EQ(log.find("ODBC попытка выполнить перемещение"), std::string::npos);

    parser.GetODBCBinder()->SetSqlScript("SELECT id FROM sales");
    ASSERT_TRUE(parser.OpenSource(true));
    kv::FlushLog();
    // The move message was absent when the log was first read, so finding it now shows that the
    // second opening, the one with rows, wrote it.
    log = kv::test::ReadFileBytes(logFile);
    EXPECT_NE(log.find("ODBC попытка выполнить перемещение"), std::string::npos);
    kv::SilenceLogging();
}

TEST_F(ParserODBCTest, SecretStoreKeepsThePassword)
{
    std::vector<uint8_t> key(32);
    // Gives 32 different bytes, from 1 up to 31 * 7 + 1 = 218, so no value is cut off by the cast.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    CKVSecretStore store(key.data(), key.size());
    CSecretStoreOdbcKeeper keeper(&store);
    SetOdbcSecretKeeper(&keeper);

    CParserODBC saved;
    Configure(saved, "SELECT id FROM sales", "");
    saved.GetODBCBinder()->SetConnectionString(ConnectionString("UID=apteka;PWD=Store-Kept-9;"));
    const std::string json = saved.GetODBCBinder()->SaveToJson();
    EXPECT_EQ(store.GetEntryCount(), 1u);
    EXPECT_TRUE(store.IsModified());
    const auto blob = store.GetBlob();
    const std::string blobText(blob.begin(), blob.end());
    EXPECT_EQ(blobText.find("Store-Kept-9"), std::string::npos);  // encrypted in the store
    // ConnectionString has 16 characters and the quote, colon and quote after it make 19, so the
    // offset lands on the first character of the encoded value.
    EXPECT_EQ(Base64DecodeToString(json.substr(json.find("ConnectionString") + 19)).find("Store-Kept-9"),
              std::string::npos);

    // Saving the same loader again leaves the store unmodified.
    store.ResetModified();
    EXPECT_EQ(saved.GetODBCBinder()->SaveToJson(), json);
    // Storing an unchanged password must not count as a change to the store.
    EXPECT_FALSE(store.IsModified());

    CParserODBC loaded;
    ASSERT_TRUE(loaded.Binder->LoadFromJsonText(json));
    EXPECT_EQ(loaded.GetODBCBinder()->GetConnectionString(), ConnectionString("UID=apteka;PWD=Store-Kept-9;"));
    loaded.DateFrom = loaded.DateTo = 0;
    ASSERT_TRUE(loaded.OpenSource(true)) << WideToUtf8(loaded.LastError);
    SetOdbcSecretKeeper(nullptr);
}

// The scheme export file carries the binder JSON: the reference, not the
// password; importing it on the same workstation finds the password again.
TEST_F(ParserODBCTest, ExportFileHoldsNoPassword)
{
    MapKeeper keeper;
    SetOdbcSecretKeeper(&keeper);
    CParserODBCBinder binder;
    binder.SetConnectionString("DSN=apteka;UID=user;PWD=Exported-Secret");
    binder.SetSqlScript("SELECT 1");
    const std::string json = binder.SaveToJson();
    CParserSchemesItem scheme;
    scheme.SetName(L"ODBC");
    scheme.Type = KVParserBinderType::Sale;
    scheme.SetParserGuid("{D7754A67-36C0-4D60-A6CF-6629095ADA36}");
    scheme.Data.assign(json.begin(), json.end());
    const auto file = dir / "scheme.json";
    ASSERT_TRUE(ExportParserSchemeToFile(file.wstring(), scheme));
    const std::string exported = kv::test::ReadFileBytes(file);
    EXPECT_EQ(exported.find("Exported-Secret"), std::string::npos);
    // The text "Data" with its quotes takes 6 characters, and the colon and opening quote make 8,
    // so decoding starts at the value itself.
    const std::string data = Base64DecodeToString(exported.substr(exported.find("\"Data\"") + 8));
    EXPECT_NE(data.find("ConnectionString"), std::string::npos);
    EXPECT_EQ(data.find("Exported-Secret"), std::string::npos);
    // The password could hide under two layers of Base64, the scheme data and the connection
    // string within it. Decoding the data removes one, and this comparison covers the other.
    EXPECT_EQ(data.find(Base64EncodeString("DSN=apteka;UID=user;PWD=Exported-Secret")), std::string::npos);

    CParserSchemesItem* imported = nullptr;
    std::wstring error;
    // The import hands back a newly created item that the caller must free.
    ASSERT_TRUE(ImportParserSchemeFromFile(file.wstring(), &imported, error)) << WideToUtf8(error);
    std::unique_ptr<CParserSchemesItem> owned(imported);
    CParserODBCBinder loaded;
    ASSERT_TRUE(loaded.LoadFromJson(reinterpret_cast<const char*>(owned->Data.data()), owned->Data.size()));
    // The full string returns because the keeper that took the password is still set; the file
    // itself supplied just the reference.
    EXPECT_EQ(loaded.GetConnectionString(), "DSN=apteka;UID=user;PWD=Exported-Secret");
    SetOdbcSecretKeeper(nullptr);
}

// A record that cannot be fetched ends the rows as a read error, never as
// the end of the data: here the fetch after the second record fails (the
// reading was cancelled meanwhile), and the rows stop there with ReadFailed
// and the error's text.
TEST_F(ParserODBCTest, ARecordThatCannotBeFetchedIsAReadError)
{
    CParserODBC parser;
    Configure(parser, "SELECT id, name FROM sales ORDER BY id");
    parser.AddUnmatchedColumns = true;
    ASSERT_TRUE(parser.OpenSource(true)) << WideToUtf8(parser.LastError);
    CParserRow* row = nullptr;
    ASSERT_TRUE(parser.ReadRow(&row));
    delete row;
    parser.Cancel();
    // The parser works one record ahead. Opening fetched id 1, and the first ReadRow returned it
    // while fetching id 2. This call can still return id 2, but its own fetch of id 3 fails after
    // the cancel.
    ASSERT_TRUE(parser.ReadRow(&row));  // fetched before the cancel
    EXPECT_EQ(row->GetText(0), "2");
    delete row;
    // The flag is set although the last ReadRow returned true, because the failure concerns the
    // record after it.
    EXPECT_TRUE(parser.ReadFailed);
    EXPECT_FALSE(parser.GetLastErrorText().empty());
    EXPECT_FALSE(parser.ReadRow(&row));
    EXPECT_EQ(row, nullptr);
    EXPECT_TRUE(parser.ReadFailed);
}

// A query that runs long is stopped: by the query limit, which the parser
// keeps itself (the SQLite driver ignores the one asked of it), by an
// interruption until the parser resumes, and by a cancel for good. Each case
// then opens a quick query, which only the cancel refuses.
TEST_F(ParserODBCTest, ASlowQueryStopsAtTheLimitOrWhenInterrupted)
{
    Sql("CREATE TABLE n(x INTEGER);\n"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) INSERT INTO n SELECT x FROM c;\n");
    // 1.6·10^13 rows to count: hours of work for the driver.
    const std::string slow = "SELECT count(*) AS N FROM n a, n b, n c, n d";
    // The three kinds differ in what follows: the limit ends one query, an interruption lasts
    // until Resume, and a cancel survives even that.
    enum class Stop { Limit, Interrupt, Cancel };
    const struct {
        Stop stop;
        const wchar_t* error;
        bool opensAfterResume;
    } cases[] = {
        {Stop::Limit, L"Время ожидания ответа на запрос ODBC истекло (1 с)", true},
        {Stop::Interrupt, L"Запрос ODBC отменён", true},
        {Stop::Cancel, L"Запрос ODBC отменён", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stop));
        CParserODBC parser;
        Configure(parser, slow);
        std::thread stopper;
        if (c.stop == Stop::Limit) {
            // The limit is in seconds, and the same figure appears in the expected message.
            parser.QueryTimeout = 1;
        } else {
            // Whether it comes before the statement or during it, the
            // opening fails.
            stopper = std::thread([&parser, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (c.stop == Stop::Interrupt)
                    parser.Interrupt();
                else
                    parser.Cancel();
            });
        }
        // A failed expectation here does not leave the test, so the thread below is still joined.
        EXPECT_FALSE(parser.OpenSource(true));
        // The thread uses the parser and the case by reference, and destroying an unjoined
        // std::thread would end the program, so it must finish within this pass. The limit case
        // starts no thread and skips the join.
        if (stopper.joinable())
            stopper.join();
        EXPECT_EQ(parser.LastError, c.error) << WideToUtf8(parser.LastError);
        // A cancel is not reported as an interruption, even though both give the same error text.
        EXPECT_EQ(parser.IsInterrupted(), c.stop == Stop::Interrupt);

        parser.GetODBCBinder()->SetSqlScript("SELECT id FROM sales ORDER BY id");
        if (c.stop == Stop::Interrupt) {
            EXPECT_FALSE(parser.OpenSource(true)) << "before the resume";
        }
        parser.Resume();
        EXPECT_EQ(parser.OpenSource(true), c.opensAfterResume) << WideToUtf8(parser.LastError);
        // The limit counts each call, not the time between them (an import
        // uploads while it reads).
        if (c.stop == Stop::Limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // After a cancel nothing was opened, so there are no rows; in the other two cases all five
        // sales arrive.
        EXPECT_EQ(ReadAll(parser).size(), c.opensAfterResume ? 5u : 0u);
    }
}

// A fetch that fails after the first rows (here the query limit stops a slow
// later row) ends the rows as a read error, never as the end of the data: an
// import must not send part of the source as the whole of it.
TEST_F(ParserODBCTest, AFetchThatFailsAfterTheFirstRowsIsAReadError)
{
    Sql("CREATE TABLE n(x INTEGER);\n"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) INSERT INTO n SELECT x FROM c;\n");
    CParserODBC parser;
    // The sales come at once; the count after them takes hours.
    Configure(parser, "SELECT id FROM sales UNION ALL SELECT count(*) FROM n a, n b, n c, n d");
    // The driver steps through the rows as they are fetched.
    parser.GetODBCBinder()->SetConnectionString(ConnectionString("StepAPI=1;"));
    // One second is ample for the five sales but far too short for the count over 2000^4
    // combinations.
    parser.QueryTimeout = 1;
    // The opening succeeds because the first sale is available at once; the slow row is reached
    // later, during reading.
    ASSERT_TRUE(parser.OpenSource(true)) << WideToUtf8(parser.LastError);
    EXPECT_FALSE(parser.ReadFailed);
    const Rows rows = ReadAll(parser);
    // All five sales are delivered before the failure shows. Going by the number of rows alone,
    // this would look like a complete read.
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_TRUE(parser.ReadFailed);
    EXPECT_EQ(parser.LastError, L"Время ожидания ответа на запрос ODBC истекло (1 с)") << WideToUtf8(parser.LastError);
    // It stays a failure, and the next opening starts afresh.
    CParserRow* row = reinterpret_cast<CParserRow*>(1);
    EXPECT_FALSE(parser.ReadRow(&row));
    EXPECT_EQ(row, nullptr);
    EXPECT_TRUE(parser.ReadFailed);
    parser.GetODBCBinder()->SetSqlScript("SELECT id FROM sales ORDER BY id");
    // The limit stays with the parser between openings, so the usual value is put back before the
    // next query.
    parser.QueryTimeout = CParserODBC::kQueryTimeout;
    ASSERT_TRUE(parser.OpenSource(true)) << WideToUtf8(parser.LastError);
    // A new opening clears the failure left by the previous one.
    EXPECT_FALSE(parser.ReadFailed);
    EXPECT_EQ(ReadAll(parser).size(), 5u);
    EXPECT_FALSE(parser.ReadFailed);
}
