/*
 * Exercises the reading of a resource archive: entries by name as text, wide text or bytes, with
 * and without the password, across time zones, from several threads, and when the archive cannot
 * be opened. ResourceTest writes a small source tree and packs it into bin/Resources.dat; its
 * tests then read that archive through a worker made by Open. FatalOpenTest turns the program's
 * fatal exit into an exception, so that the exit code and the message can be checked. The last
 * test reads the archive built along with the program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/MessagePrompt.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"
#include "support/TimeZoneScope.h"
#include "ResourcePack.h"

#include <easylogging++.h>

using namespace kv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Used to pack the test archive and, by default, to open it; the two must agree for the entries
// under Sql and Str to be read.
const std::string kPassword = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path src = dir / "src";
        Put(src / "Sql/Selects/GetBudgetExpire.sql", "-- Бюджет\nselect 1;\n");
        Put(src / "Sql/Updates/Fill.sql", "create table R(id int, t text);\ninsert into R values (1, 'Ёж');\ninsert into R values (2, 'b');\n");
        // The second of the three statements fails, so row 10 goes in and row 11 must not.
        Put(src / "Sql/Updates/Broken.sql", "insert into R values (10, 'a');\ninsert into Missing values (1);\ninsert into R values (11, 'b');\n");
        Put(src / "Sql/Selects/Comments.sql", "-- nothing here\n/* at all */\n");
        Put(src / "Str/Загрузка.txt", "Текст диалога");
        Put(src / "Str/empty.txt", "");
        // The length is given because the bytes hold a zero: without it the string would end after
        // seven bytes instead of nine.
        Put(src / "Pdf/doc.pdf", std::string("%PDF-\xD0\xE9\x00\x01", 9));
        Put(src / "Pdf/Файл.txt", "open");
        // The last argument names the folders to encrypt. Pdf is left out, and the password test
        // relies on its entries being readable without the password.
        Pack(src, dir / "bin" / "Resources.dat", kPassword, "Sql,Str");
    }

    std::unique_ptr<CKVResourceDataWorker> Open(const std::string& password = kPassword)
    {
        // The worker is given the folder and finds Resources.dat in it by itself.
        return std::make_unique<CKVResourceDataWorker>(password, Utf8ToWide((dir / "bin").string()));
    }

    TempDir dir;
};

TEST_F(ResourceTest, EntriesByNameWithOrWithoutLeadingSlash)
{
    auto res = Open();
    std::string a, b;
    EXPECT_TRUE(res->GetText(a, "/Sql/Selects/GetBudgetExpire.sql"));
    EXPECT_TRUE(res->GetText(b, "Sql/Selects/GetBudgetExpire.sql"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Utf8ToAnsi("-- Бюджет\nselect 1;\n"));  // stored in the ANSI code page

    std::string untouched = "keep";
    // One leading slash is dropped, not two: what is left of this name still begins with a slash
    // and matches no entry. A read that fails leaves the caller's text as it was.
    EXPECT_FALSE(res->GetText(untouched, "//Sql/Selects/GetBudgetExpire.sql"));
    EXPECT_FALSE(res->GetText(untouched, ""));
    EXPECT_FALSE(res->GetText(untouched, "/Sql/Selects/Missing.sql"));
    EXPECT_EQ(untouched, "keep");

    std::string empty = "x";
    // An entry of no bytes is found and empties the text, unlike a missing one, which returns
    // false.
    EXPECT_TRUE(res->GetText(empty, "/Str/empty.txt"));
    EXPECT_EQ(empty, "");
    uint8_t* data = nullptr;
    int32_t size = -1;
    // The buffer passes to the caller, who frees it with delete[], also when the size is 0.
    ASSERT_TRUE(res->ReadEntry(data, size, "/Str/empty.txt"));
    EXPECT_EQ(size, 0);
    delete[] data;
}

TEST_F(ResourceTest, WideTextBytesAndCyrillicNames)
{
    auto res = Open();
    std::wstring text;
    ASSERT_TRUE(res->GetWText(text, L"/Str/Загрузка.txt"));
    EXPECT_EQ(text, L"Текст диалога");
    ASSERT_TRUE(res->GetWText(text, L"Pdf/Файл.txt"));
    EXPECT_EQ(text, L"open");

    // GetData returns a vector that the caller must delete, hence the unique_ptr, or null when
    // there is no such entry.
    std::unique_ptr<std::vector<uint8_t>> bytes(res->GetData(L"/Pdf/doc.pdf"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("%PDF-\xD0\xE9\x00\x01", 9));  // not converted
    // GetDataA takes the name in the ANSI code page. The bytes come back as stored, in that code
    // page too, and need AnsiToWide before they can be compared.
    std::unique_ptr<std::vector<uint8_t>> same(res->GetDataA(WideToAnsi(L"Str/Загрузка.txt", CP_ACP)));
    ASSERT_TRUE(same);
    EXPECT_EQ(AnsiToWide(std::string(same->begin(), same->end())), L"Текст диалога");
    EXPECT_EQ(res->GetData(L"/Pdf/none.pdf"), nullptr);

    uint8_t* data = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(res->ReadEntry(data, size, "Pdf/doc.pdf"));
    EXPECT_EQ(size, 9);
    delete[] data;
}

TEST_F(ResourceTest, NamesAreStoredInCodePage866AndProtectedFoldersEncrypted)
{
    int error = 0;
    // Opened with libzip itself, so that names and encryption are seen as stored and not as the
    // worker presents them.
    zip_t* za = zip_open((dir / "bin" / "Resources.dat").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    std::map<std::string, bool> entries;  // raw name -> encrypted
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        // The raw flag gives the name's bytes untouched. Without it libzip may turn them into
        // UTF-8, and the comparison with the code page 866 name below would fail.
        ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st), 0);
        entries[zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)] = st.encryption_method != ZIP_EM_NONE;
    }
    zip_discard(za);
    const std::string cyrillic = "Str/" + AnsiToOem866(WideToAnsi(L"Загрузка.txt", CP_ACP));
    ASSERT_TRUE(entries.count(cyrillic));
    EXPECT_TRUE(entries[cyrillic]);
    EXPECT_TRUE(entries["Sql/Updates/Fill.sql"]);
    EXPECT_FALSE(entries["Pdf/doc.pdf"]);
    // One entry for each file put in SetUp, and none for folders. The look-ups above add a name
    // they do not find, so a missing Pdf/doc.pdf would pass as unencrypted but raise the count by
    // one.
    EXPECT_EQ(entries.size(), 8u);
}

TEST_F(ResourceTest, ProtectedEntryWithoutThePasswordFailsCleanly)
{
    for (const std::string& password : {std::string(), std::string("{00000000-0000-0000-0000-000000000000}")}) {
        // The worker opens in both cases; the password matters when a protected entry is read.
        auto res = Open(password);
        std::string text = "keep";
        EXPECT_FALSE(res->GetText(text, "/Sql/Selects/GetBudgetExpire.sql")) << password;
        EXPECT_EQ(text, "keep");
        // Unprotected entries still read.
        EXPECT_TRUE(res->GetText(text, WideToAnsi(L"/Pdf/Файл.txt", CP_ACP)));
    }
}

TEST_F(ResourceTest, ProtectedEntriesReadInEveryZoneTheProcessMovesTo)
{
    // Opened in one zone, read in another: the entries' times, which the
    // password check compares, are taken in the zone of the reading.
    const char* zones[][2] = {{"UTC0", "<+14>-14"}, {"<-11>11", "Europe/Moscow"}};
    // In these zone texts the offset has the opposite sign to the usual one: <+14>-14 is fourteen
    // hours ahead of UTC, <-11>11 eleven hours behind it.
    for (const auto& pair : zones) {
        std::unique_ptr<CKVResourceDataWorker> res;
        std::string first, second;
        {
            // The first zone ends with this block, while the worker, declared outside it, lives on
            // into the second.
            kv::test::TimeZoneScope zone(pair[0]);
            res = Open();
            EXPECT_TRUE(res->GetText(first, "Sql/Selects/GetBudgetExpire.sql")) << pair[0];
        }
        kv::test::TimeZoneScope zone(pair[1]);
        EXPECT_TRUE(res->GetText(second, "Sql/Selects/GetBudgetExpire.sql")) << pair[0] << " then " << pair[1];
        EXPECT_EQ(second, first);
        std::wstring text;
        // This entry was not read in the first zone, so the new zone must also work for an entry
        // met for the first time.
        EXPECT_TRUE(res->GetWText(text, L"/Str/Загрузка.txt")) << pair[1];
        EXPECT_EQ(text, L"Текст диалога");
    }
}

TEST_F(ResourceTest, AnArchiveOpenedAgainAfterAZoneChangeIsTheOneOpenedFirst)
{
    std::unique_ptr<CKVResourceDataWorker> res;
    {
        kv::test::TimeZoneScope zone("UTC0");
        res = Open();
    }
    // A new archive put in place meanwhile (other entries, other order).
    const fs::path other = dir / "other";
    Put(other / "Sql/A.sql", "select 2;\n");
    Put(other / "Sql/Selects/GetBudgetExpire.sql", "select 3;\n");
    // Written to the path the worker has already opened.
    Pack(other, dir / "bin" / "Resources.dat", kPassword, "Sql,Str");
    kv::test::TimeZoneScope zone("<+14>-14");
    std::string text;
    // The text must be that of the first archive, select 1 and not select 3, and Sql/A.sql, which
    // the new archive alone holds, must stay unknown. Entries of the two archives must not be
    // mixed.
    ASSERT_TRUE(res->GetText(text, "Sql/Selects/GetBudgetExpire.sql"));
    EXPECT_EQ(text, Utf8ToAnsi("-- Бюджет\nselect 1;\n"));
    EXPECT_FALSE(res->GetText(text, "Sql/A.sql"));
}

TEST_F(ResourceTest, ScriptEntriesRunAgainstTheDatabase)
{
    const fs::path logFile = kv::SetupLogging(dir.path());
    SQLite::Database db((dir / "r.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The global points to a local object, so it is set back to null before db goes out of scope.
    g_pDataBase = &db;
    auto res = Open();
    CKVDataBaseService runner(&db, nullptr, nullptr, res.get());
    EXPECT_TRUE(runner.ExecSqlFromRes("/Sql/Updates/Fill.sql"));
    EXPECT_EQ(db.execAndGet("select t from R where id = 1").getString(), "Ёж");  // widened, then UTF-8
    // Two ways to get false without an exception: the entry is missing, or it holds comments and
    // no statement to run.
    EXPECT_FALSE(runner.ExecSqlFromRes("/Sql/Updates/Nothing.sql"));
    EXPECT_FALSE(runner.ExecSqlFromRes("/Sql/Selects/Comments.sql"));
    // The first failing statement ends the script and its error passes on.
    EXPECT_THROW(runner.ExecSqlFromRes("Sql/Updates/Broken.sql"), SQLite::ExceptionThrow);
    // Two rows from Fill.sql and row 10 from Broken.sql: what ran before the failing statement
    // stays.
    EXPECT_EQ(db.execAndGet("select count(*) from R").getInt(), 3);
    g_pDataBase = nullptr;
    // Flushed before the file is read, so that the last messages are in it.
    kv::FlushLog();
    const std::string log = ReadFileBytes(logFile);
    kv::SilenceLogging();
    EXPECT_THAT(log, HasSubstr("/Sql/Updates/Nothing.sql not found."));
    EXPECT_THAT(log, HasSubstr("no such table: Missing"));
    EXPECT_THAT(log, HasSubstr("ResourceFullFileName=" + (dir / "bin" / "Resources.dat").string()));
}

TEST_F(ResourceTest, ConcurrentReadsOfDifferentEntries)
{
    auto res = Open();
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads share one worker, fifty reads each. Odd ones read an encrypted entry, even
        // ones a plain entry, so both kinds of reading overlap.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string text;
                const bool ok = (t % 2) ? res->GetText(text, "/Sql/Updates/Fill.sql") : res->GetText(text, "/Pdf/doc.pdf");
                // Neither entry is empty, so an empty text is a failure even when the call
                // returned true.
                if (!ok || text.empty())
                    ++bad;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad, 0);
}

// Thrown by the exit handler in place of ending the process; carries the exit code to
// OpenAndGetExitCode.
struct ExitCalled {
    int code;
};

// Keeps the error texts in the order they were shown, without their captions, instead of showing
// them.
class RecordingPrompt : public kv::platform::IMessagePrompt {
public:
    void ShowError(const std::wstring& text, const std::wstring&) override { shown.push_back(text); }
    std::vector<std::wstring> shown;
};

// Runs the worker's constructor on archives it cannot open, with the message prompt and the exit
// handler of the process replaced for the length of a test.
class FatalOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::platform::SetMessagePrompt(&prompt);
        // The exit handler throws, so control leaves the constructor at the very point where the
        // program would have ended.
        kv::platform::SetExitHandler([](int code) { throw ExitCalled{code}; });
    }
    void TearDown() override
    {
        // The prompt is a member of this fixture, so the process must stop pointing to it before
        // the fixture is destroyed.
        kv::platform::SetMessagePrompt(nullptr);
        kv::platform::SetExitHandler({});
    }
    // Gives the code passed to the exit handler, or -1 when the constructor returned normally.
    int OpenAndGetExitCode(const fs::path& folder)
    {
        try {
            CKVResourceDataWorker res(kPassword, Utf8ToWide(folder.string()));
        } catch (const ExitCalled& e) {
            return e.code;
        }
        return -1;
    }

    TempDir dir;
    RecordingPrompt prompt;
};

TEST_F(FatalOpenTest, MissingArchiveOrFolderEndsWithCode2)
{
    EXPECT_EQ(OpenAndGetExitCode(dir.path()), 2);
    // A folder bearing the archive's name counts as a missing file too.
    fs::create_directories(dir / "sub" / "Resources.dat");
    EXPECT_EQ(OpenAndGetExitCode(dir / "sub"), 2);
    ASSERT_EQ(prompt.shown.size(), 2u);
    EXPECT_EQ(prompt.shown[0], L"File not found: " + Utf8ToWide(dir.path().string()) + L"/Resources.dat");
    EXPECT_EQ(prompt.shown[1], L"File not found: " + Utf8ToWide((dir / "sub").string()) + L"/Resources.dat");
}

TEST_F(FatalOpenTest, UnreadableArchiveEndsWithCode2)
{
    WriteFileBytes(dir / "Resources.dat", "this is not a zip archive at all");
    EXPECT_EQ(OpenAndGetExitCode(dir.path()), 2);
    ASSERT_EQ(prompt.shown.size(), 1u);
    // A search from position 0 backwards tests the beginning alone. The next check asks for more
    // text after it, since the message must also tell the reason.
    EXPECT_EQ(prompt.shown[0].rfind(L"Error open resources.dat file.\n", 0), 0u);
    EXPECT_GT(prompt.shown[0].size(), std::wstring(L"Error open resources.dat file.\n").size());
}

TEST(BuiltResources, EveryEntryExtractsWithThePasswordAndReads)
{
    const fs::path archive = fs::path(KV_BINARY_DIR) / "bin" / "Resources.dat";
    ASSERT_TRUE(fs::exists(archive));
    // unzip tests each entry with the password and exits with a code other than 0 if one fails, so
    // the archive is checked by a reader other than the worker.
    const std::string test = "unzip -qq -t -P '" + CKVResourceDataWorker::DefaultPassword() + "' " + Q(archive) + " > /dev/null";
    EXPECT_EQ(std::system(test.c_str()), 0);

    const std::string password = CKVResourceDataWorker::DefaultPassword();
    // The length of a GUID in braces: 32 digits, 4 hyphens and 2 braces.
    EXPECT_EQ(password.size(), 38u);
    EXPECT_EQ(password.front(), '{');
    EXPECT_EQ(password.back(), '}');

    CKVResourceDataWorker res(password, Utf8ToWide(archive.parent_path().string()));
    for (const char* style : {"Thin", "ThinItalic", "Light", "LightItalic", "Regular", "Italic", "Medium", "MediumItalic",
                              "Bold", "BoldItalic", "Black", "BlackItalic"}) {
        std::unique_ptr<std::vector<uint8_t>> font(res.GetDataA(std::string("/Ttf/Roboto-") + style + ".ttf"));
        ASSERT_TRUE(font) << style;
        // A lower bound, so that an empty or cut-off font file does not pass as found.
        EXPECT_GT(font->size(), 1000u);
    }
    std::wstring help;
    ASSERT_TRUE(res.GetWText(help, L"/htmlhelp/odbc_dateformat_help.html"));
    EXPECT_NE(help.find(L"Формат даты"), std::wstring::npos);
}

}  // namespace
