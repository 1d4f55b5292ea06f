/*
 * Checks that parser schemes and upload dates survive a round trip through SQLite, and that a
 * scheme written to a JSON file is read back equal. The database tests share a fixture that
 * creates both tables in a new temporary database; they write through one store object and read
 * through another, so what is compared comes from the tables and not from memory. The scheme file
 * tests use no database: they compare the imported item, or the error text, with what the file's
 * content calls for. The last test lends the fixture's database to the global g_pDataBase, for
 * stores built without a connection.
 */
#include <gtest/gtest.h>

#include <memory>

#include "SQLiteCpp/SQLiteCpp.h"
#include "parser/ParserSchemeFile.h"
#include "parser/ParserSchemesStore.h"
#include "shared/TextConv.h"
#include "shared/Base64.h"
#include "support/TempDir.h"

namespace {

using kv::test::TempDir;

// The spelling TeplateFileName is shared by this column, the item's field and the JSON key of a
// scheme file, so it cannot be changed in one place alone.
const char* const kCreateSchemes =
    "create table if not exists ParserSchemes (ID INTEGER PRIMARY KEY, Name TEXT, Type INTEGER DEFAULT 0, "
    "TeplateFileName TEXT, ParserGUID TEXT, Data BLOB);";
// Used twice: SetUp runs it, and the params stores get it as their creation script, which Save
// depends on (a broken script makes Save throw).
const char* const kCreateParams =
    "create table if not exists ParserParams (ID INTEGER PRIMARY KEY, Date INTEGER DEFAULT 0, GuidParser TEXT, "
    "IdScheme INTEGER);";
const char* const kCsvGuid = "{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}";
// Contains upper-case letters, so its lower-cased form is a different string with which the lookup
// by GUID can be tried.
const char* const kOdbcGuid = "{D7754A67-36C0-4D60-A6CF-6629095ADA36}";

class ParserStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture object is new for each test, so the file does not exist yet and OPEN_CREATE
        // is needed.
        db = std::make_unique<SQLite::Database>((dir / "stores.db3").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec(kCreateSchemes);
        db->exec(kCreateParams);
    }

    // Fills the item in memory only; nothing reaches the table before the test calls Save. The
    // store keeps the item, so callers do not delete the returned pointer and use it only while
    // the store lives.
    CParserSchemesItem* AddScheme(CParserSchemesStore& store, const std::wstring& name, int type,
                                  const std::string& data)
    {
        CParserSchemesItem* item = store.AddNew(name);
        item->Type = type;
        item->ParserGUID = kCsvGuid;
        item->SetData(data);
        return item;
    }

    // Declared before db on purpose of order: members are destroyed in reverse, so the connection
    // is closed before the directory object goes.
    TempDir dir;
    std::unique_ptr<SQLite::Database> db;
};

// Has nothing but an ID, so the numbering rule can be tried without a store or a database.
struct Rec {
    int64_t ID;
};

}  // namespace

TEST(GetNextIdRule, LargestPlusOne)
{
    std::vector<Rec*> none;
    EXPECT_EQ(GetNextId(none), 1);
    Rec a{3}, b{7}, c{5};
    std::vector<Rec*> some{&a, &b, &c};
    // The largest ID, 7, stands in the middle: the last ID plus one would give 6 and the count
    // plus one 4, so only the true maximum gives 8.
    EXPECT_EQ(GetNextId(some), 8);
}

TEST_F(ParserStores, SchemesSurviveSaveAndLoad)
{
    {
        CParserSchemesStore store(*db);
        AddScheme(store, L"Продажи из 1С", 0, "{\"Bind\":{}}");
        // The length is passed because the data starts with a zero byte: built from the literal
        // alone, the string would be empty. Loading must give back all three bytes, so the data
        // has to be stored with its length and not as a terminated text.
        auto* second = AddScheme(store, L"Остатки", 4, std::string("\x00\xFF\x01", 3));
        second->TeplateFileName = L"/data/шаблон.csv";
        AddScheme(store, L"Пустой", 2, "");
        // The ID is given when the item is added, before any Save.
        EXPECT_EQ(second->ID, 2);
        store.Save();
    }
    CParserSchemesStore back(*db);
    back.Load();
    ASSERT_EQ(back.Items.size(), 3u);
    EXPECT_EQ(back.Items[0]->Name, L"Продажи из 1С");
    EXPECT_EQ(back.Items[0]->ParserGUID, kCsvGuid);
    EXPECT_EQ(back.Items[0]->GetDataText(), "{\"Bind\":{}}");
    EXPECT_EQ(back.Items[1]->ID, 2);
    EXPECT_EQ(back.Items[1]->Type, 4);
    EXPECT_EQ(back.Items[1]->TeplateFileName, L"/data/шаблон.csv");
    EXPECT_EQ(back.Items[1]->GetDataText(), std::string("\x00\xFF\x01", 3));
    EXPECT_TRUE(back.Items[2]->Data.empty());

    EXPECT_EQ(back.FindById(2), back.Items[1]);
    EXPECT_EQ(back.FindById(9), nullptr);
    EXPECT_EQ(back.GetByType(4).size(), 1u);
    EXPECT_TRUE(back.GetByType(5).empty());
    EXPECT_TRUE(back.Rename(3, L"Товары"));
    EXPECT_FALSE(back.Rename(30, L"x"));
    // Deleting an ID that is not there changes nothing; the count of 2 below comes from the next
    // call alone.
    back.Delete(30);
    back.Delete(1);
    ASSERT_EQ(back.Items.size(), 2u);
    auto* added = new CParserSchemesItem;
    // Add overrides the ID an item brings: with 2 and 3 left in the store, the item gets 4 and not
    // 100.
    added->ID = 100;
    back.Add(added);
    EXPECT_EQ(added->ID, 4);
}

TEST_F(ParserStores, FailedSchemesSaveKeepsThePreviousRows)
{
    {
        CParserSchemesStore store(*db);
        AddScheme(store, L"Первая", 0, "a");
        AddScheme(store, L"Вторая", 1, "b");
        store.Save();
    }
    CParserSchemesStore store(*db);
    store.Load();
    AddScheme(store, L"Третья", 4, "c");
    // Two items with one ID: the second insert fails.
    store.Items[2]->ID = store.Items[0]->ID;
    EXPECT_THROW(store.Save(), SQLite::ExceptionThrow);

    // A failed save must leave the table as it was. This store reads over the same connection, so
    // rows of a half-done save would show up here too.
    CParserSchemesStore back(*db);
    back.Load();
    ASSERT_EQ(back.Items.size(), 2u);
    EXPECT_EQ(back.Items[1]->Name, L"Вторая");
}

TEST_F(ParserStores, UploadDatesPersistPerLoaderAndKind)
{
    {
        CParserParamsStore params(*db, kCreateParams);
        params.Load();
        // A pair without a record reads as 0, not as an error.
        EXPECT_EQ(params.GetDateForParserAndScheme(kOdbcGuid, 1), 0);
        params.SetDateForParserAndScheme(kOdbcGuid, 1, 1717171717);
        params.SetDateForParserAndScheme(kOdbcGuid, 2, 1700000000);
        params.SetDateForParserAndScheme(kCsvGuid, 1, 1600000000);
        params.SetDateForParserAndScheme(kOdbcGuid, 1, 1717200000);  // the same pair again
        // Four calls but three records: the last call replaced the date of an existing pair.
        EXPECT_EQ(params.Items.size(), 3u);
        params.Save();
    }
    CParserParamsStore back(*db, kCreateParams);
    back.Load();
    ASSERT_EQ(back.Items.size(), 3u);
    std::string lower = ToLowerA(kOdbcGuid);
    // GUIDs are matched without regard to case.
    EXPECT_EQ(back.GetDateForParserAndScheme(lower, 1), 1717200000);
    EXPECT_EQ(back.GetDateForParserAndScheme(kOdbcGuid, 2), 1700000000);
    EXPECT_EQ(back.GetDateForParserAndScheme(kCsvGuid, 1), 1600000000);
    // The key is the pair: this GUID and scheme 2 both occur in the table, but not together, so
    // there is no date.
    EXPECT_EQ(back.GetDateForParserAndScheme(kCsvGuid, 2), 0);
}

TEST_F(ParserStores, ParamsSaveNumbersRowsAfreshAndKeepsThemOnFailure)
{
    // The IDs start at 10 so that renumbering can be seen: saved again without any change, the
    // rows become 1 and 2 in the same order.
    db->exec("insert into ParserParams (ID, Date, GuidParser, IdScheme) values (10, 5, 'g', 1), (11, 6, 'h', 2);");
    {
        CParserParamsStore params(*db, kCreateParams);
        params.Load();
        ASSERT_EQ(params.Items.size(), 2u);
        params.Save();
    }
    {
        CParserParamsStore back(*db, kCreateParams);
        back.Load();
        ASSERT_EQ(back.Items.size(), 2u);
        EXPECT_EQ(back.Items[0]->ID, 1);
        EXPECT_EQ(back.Items[1]->ID, 2);
        EXPECT_EQ(back.Items[1]->Date, 6);
    }
    // The script lacks its closing parenthesis, so SQLite rejects it when Save runs it.
    CParserParamsStore broken(*db, "create table ParserParams (broken");
    broken.Load();
    broken.SetDateForParserAndScheme("g", 1, 99);
    EXPECT_THROW(broken.Save(), SQLite::ExceptionThrow);
    CParserParamsStore back(*db, kCreateParams);
    back.Load();
    ASSERT_EQ(back.Items.size(), 2u);
    // The date 99 was set only in memory; the failed Save must leave the stored 5.
    EXPECT_EQ(back.GetDateForParserAndScheme("g", 1), 5);
}

TEST(ParserSchemeFileTest, ExportImportIsIdentical)
{
    TempDir dir;
    CParserSchemesItem scheme;
    scheme.ID = 7;
    scheme.Name = L"Продажи аптеки №5";
    scheme.TeplateFileName = L"";
    scheme.Type = 1;
    scheme.ParserGUID = kCsvGuid;
    scheme.SetData(WideToAnsi(L"{\"Bind\":{\"TextDelimiter\":\";\",\"Цена\":{}}}"));
    const std::wstring path = (dir / "scheme.json").wstring();
    ASSERT_TRUE(ExportParserSchemeToFile(path, scheme));
    const std::string text = kv::test::ReadFileBytes(dir / "scheme.json");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // file begins with these members in this order.
    EXPECT_EQ(text.rfind("{\"Parser\":\"{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}\",\"Name\":\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"TeplateFileName\":\"\",\"Type\":1,\"Data\":\""), std::string::npos) << text;
    // No control characters, line breaks included: the whole file is one line.
    for (char c : text)
        EXPECT_GT(static_cast<unsigned char>(c), 0x1F);

    CParserSchemesItem* imported = nullptr;
    std::wstring error;
    ASSERT_TRUE(ImportParserSchemeFromFile(path, &imported, error)) << error;
    // Given a null pointer, the import allocates the item and the caller must free it.
    std::unique_ptr<CParserSchemesItem> owned(imported);
    EXPECT_EQ(imported->Name, scheme.Name);
    EXPECT_EQ(imported->TeplateFileName, scheme.TeplateFileName);
    EXPECT_EQ(imported->Type, scheme.Type);
    EXPECT_EQ(imported->ParserGUID, scheme.ParserGUID);
    EXPECT_EQ(imported->Data, scheme.Data);
    // The ID, 7 in the exported scheme, is not part of the file; an imported item has -1 until it
    // gets one of its own.
    EXPECT_EQ(imported->ID, -1);
    // Exported again, the file is the same.
    const std::wstring again = (dir / "again.json").wstring();
    ASSERT_TRUE(ExportParserSchemeToFile(again, *imported));
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "again.json"), text);
}

TEST(ParserSchemeFileTest, ImportChecksInOrder)
{
    TempDir dir;
    // Some texts have several possible complaints, and the expected message shows which comes
    // first: with Parser, Name and Data all empty, Parser is named. An array is valid JSON but has
    // no members, so it is reported as lacking Parser. For a parse error the number in parentheses
    // is the offset: the last text breaks off after 10 characters.
    struct Case {
        std::string text;
        std::wstring error;
    } cases[] = {
        {"{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":\"2\",\"Data\":\"\"}",
         L"Не верный тип для: Type"},
        {"{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":2}", L"Отсутствует значение: Data"},
        {"{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":6,\"Data\":\"\"}",
         L"Не верное значение: Type"},
        {"{\"Parser\":\"\",\"Name\":\"\",\"TeplateFileName\":\"\",\"Type\":0,\"Data\":\"\"}",
         L"Данные отсутствуют: Parser"},
        {"[1,2]", L"Отсутствует значение: Parser"},
        {"", L"JSON parse error: The document is empty. (0)"},
        {"{\"Parser\":", L"JSON parse error: Invalid value. (10)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto file = dir / ("case" + std::to_string(n++) + ".json");
        kv::test::WriteFileBytes(file, c.text);
        CParserSchemesItem* item = nullptr;
        std::wstring error;
        EXPECT_FALSE(ImportParserSchemeFromFile(file.wstring(), &item, error)) << c.text;
        // A refused file must leave the caller's pointer null, so there is nothing to free.
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(error, c.error) << c.text;
    }
    CParserSchemesItem* item = nullptr;
    std::wstring error;
    EXPECT_FALSE(ImportParserSchemeFromFile((dir / "missing.json").wstring(), &item, error));
    EXPECT_FALSE(error.empty());
    // A path that names a directory is refused like a missing file.
    EXPECT_FALSE(ImportParserSchemeFromFile(dir.path().wstring(), &item, error));

    // Into an existing item; twice the same file gives two equal schemes.
    auto file = dir / "ok.json";
    // In Base64, "QQ==" is "A" and "e30=" is "{}". Type 5 is accepted, while 6 is refused above.
    kv::test::WriteFileBytes(file, "{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":5,\"Data\":\"e30=\"}");
    CParserSchemesItem into;
    // A pointer that is not null makes the import fill that item in place, so it may even be on
    // the stack; the pointer itself must stay the same.
    CParserSchemesItem* target = &into;
    ASSERT_TRUE(ImportParserSchemeFromFile(file.wstring(), &target, error));
    EXPECT_EQ(target, &into);
    EXPECT_EQ(into.Name, L"A");
    EXPECT_EQ(into.GetDataText(), "{}");
    EXPECT_EQ(into.Type, 5);
}

// A scheme file whose binder JSON holds indexes or counts beyond the limits,
// or whose type is far out of range, or which is too large to be a scheme
// file, is refused before anything is made of it.
TEST(ParserSchemeFileTest, ImportRefusesWhatIsBeyondTheLimits)
{
    TempDir dir;
    // The type is inserted without quotes, so "1e300" becomes a JSON number; the data is
    // Base64-encoded, as the file format requires.
    auto scheme = [](const std::string& type, const std::string& data) {
        return "{\"Parser\":\"{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\","
               "\"Type\":" + type + ",\"Data\":\"" + Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size()) + "\"}";
    };
    // Left open after IndexInGroup: each use appends a number and three braces, which close the
    // binding, Bind and the outer object.
    const std::string binding =
        "{\"Bind\":{\"Parser\":\"{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}\",\"B\":{\"Number\":0,\"DataType\":\"String\","
        "\"TargetName\":\"B\",\"GroupName\":\"G\",\"GroupType\":1,\"NameInGroup\":\"N\",\"IndexInGroup\":";
    // 1e300 is a valid JSON number that no int can hold, and converting it to one is undefined in
    // C++, so the range has to be checked on the number as read. The binder data in those two
    // cases is within the limits, leaving Type as the only complaint.
    struct Case {
        std::string text;
        std::wstring error;
    } cases[] = {
        {scheme("0", binding + "20000000}}}"),
         L"Не верное значение: Data (Привязка \"B\": IndexInGroup 20000000 вне допустимых пределов (от -1 до 1023))"},
        {scheme("1e300", binding + "0}}}"), L"Не верное значение: Type"},
        {scheme("-1e300", binding + "0}}}"), L"Не верное значение: Type"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto file = dir / ("limit" + std::to_string(n++) + ".json");
        kv::test::WriteFileBytes(file, c.text);
        CParserSchemesItem* item = nullptr;
        std::wstring error;
        EXPECT_FALSE(ImportParserSchemeFromFile(file.wstring(), &item, error)) << c.text;
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(error, c.error) << c.text;
    }

    // Within the limits, and a Data that is no binder JSON, are taken.
    for (const std::string& data : {binding + "1023}}}", std::string("not json"), std::string("{\"Other\":1}")}) {
        auto file = dir / "ok.json";
        kv::test::WriteFileBytes(file, scheme("2", data));
        CParserSchemesItem* item = nullptr;
        std::wstring error;
        ASSERT_TRUE(ImportParserSchemeFromFile(file.wstring(), &item, error)) << WideToUtf8(error);
        std::unique_ptr<CParserSchemesItem> owned(item);
        EXPECT_EQ(item->GetDataText(), data);
    }

    // A file larger than any scheme file.
    auto big = dir / "big.json";
    std::string text = scheme("0", binding + "0}}}");
    // Blanks after the opening brace keep the text valid JSON, so only its size can be the reason
    // for the refusal.
    text.insert(1, std::string(kMaxSchemeFileSize, ' '));
    kv::test::WriteFileBytes(big, text);
    CParserSchemesItem* item = nullptr;
    std::wstring error;
    EXPECT_FALSE(ImportParserSchemeFromFile(big.wstring(), &item, error));
    EXPECT_EQ(error, L"Файл слишком велик: " + std::to_wstring(text.size()) + L" байт, допустимо не больше 16777216");
}

TEST_F(ParserStores, StoresOnTheProgramDatabase)
{
    SQLite::Database* saved = g_pDataBase;
    // Stores built without an argument work on this pointer, so it must be set before they are
    // created.
    g_pDataBase = db.get();
    {
        CParserSchemesStore store;
        AddScheme(store, L"Закупки", 1, "{}");
        store.Save();
        CParserSchemesStore back;
        back.Load();
        ASSERT_EQ(back.Items.size(), 1u);
        EXPECT_EQ(back.Items[0]->Name, L"Закупки");

        // Without the archive there is no creation script: the save is
        // refused and the stored dates stay.
        db->exec("insert into ParserParams (Date, GuidParser, IdScheme) values (5, 'g', 1);");
        CParserParamsStore params;
        params.Load();
        params.SetDateForParserAndScheme("g", 1, 9);
        EXPECT_THROW(params.Save(), SQLite::ExceptionThrow);
        CParserParamsStore reread;
        reread.Load();
        // The date is still 5, not the 9 set in memory, and "G" finds the row stored under "g".
        EXPECT_EQ(reread.GetDateForParserAndScheme("G", 1), 5);
    }
    // Put back before the fixture destroys its database, which would leave the global pointing at
    // a deleted object.
    g_pDataBase = saved;
}
