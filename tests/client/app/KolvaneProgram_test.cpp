// The built client as a user starts it: a copy of the program with its
// archive and an INI file in a folder of the test's own, the runtime folder
// of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/SingleInstance.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

using namespace kv::test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

class KolvaneProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path bin = fs::path(KV_BINARY_DIR) / "bin";
        fs::create_directories(program);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(bin / "kolvane", program / "kolvane");
        fs::copy_file(bin / "Resources.dat", program / "Resources.dat");
        WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
    }

    // 'environment': further assignments for the program's environment;
    // 'folder': the current folder it starts in (the test's folder when empty).
    int Run(const std::string& arguments, const std::string& environment = "", const fs::path& folder = fs::path())
    {
        const fs::path start = folder.empty() ? dir.path() : folder;
        const std::string command = "cd '" + start.string() + "' && HOME='" + (dir / "home").string() +
                                    "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' XDG_RUNTIME_DIR='" +
                                    runtime.string() + "' " + environment + " '" + (program / "kolvane").string() +
                                    "' " + arguments +
                                    " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
        const int raw = std::system(command.c_str());
        out = ReadFileBytes(dir / "out.txt");
        err = ReadFileBytes(dir / "err.txt");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    std::string Log() const
    {
        std::string text;
        const fs::path folder = data / "Log" / "KolvaneNew";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".log")
                    text += ReadFileBytes(entry.path());
        return text;
    }

    TempDir dir;
    fs::path program = fs::canonical(dir.path()) / "prog";
    fs::path data = dir / "data";
    fs::path runtime = dir / "run";
    std::string out, err;
};

TEST_F(KolvaneProgram, AMissingArchiveOrAnUnopenableDatabaseEndsWithCodeTwo)
{
    fs::rename(program / "Resources.dat", program / "Other.dat");
    EXPECT_EQ(Run(""), 2);
    EXPECT_THAT(err, HasSubstr("Kolvane: "));
    fs::rename(program / "Other.dat", program / "Resources.dat");

    fs::create_directories(data / "Kolvane.db3");  // a folder where the database belongs
    EXPECT_EQ(Run(""), 2);
    EXPECT_THAT(err, HasSubstr("Kolvane: "));
}

// An interrupted update of the program files that the start cannot settle
// (here its journal cannot be read): the client stops before it opens or
// creates the database, and says which folder holds the update.
TEST_F(KolvaneProgram, AnUpdateTheStartCannotSettleStopsTheClientBeforeTheDatabase)
{
    const std::string journal = "kolvane-update-journal 1\nstate prepared\n";  // cut short
    WriteFileBytes(program / "kolvane-update.journal", journal);
    EXPECT_EQ(Run(""), 2);
    const std::string text = "Обновление программы в папке " + program.string();
    EXPECT_THAT(err, HasSubstr("Kolvane: " + text));
    EXPECT_THAT(err, HasSubstr((program / "kolvane-update.journal").string()));
    EXPECT_THAT(Log(), HasSubstr(text));
    EXPECT_FALSE(fs::exists(data / "Kolvane.db3"));
    EXPECT_EQ(ReadFileBytes(program / "kolvane-update.journal"), journal);
}

// Another process holds the program folder (a replacement under way) past
// the start's wait: the client says so and ends before it opens or creates
// the database; once the folder is free, the next start settles the journal
// and goes on.
TEST_F(KolvaneProgram, AnUpdateAnotherProcessHoldsPastTheWaitStopsTheClientBeforeTheDatabase)
{
    const std::string journal = "kolvane-update-journal 1\nstate prepared\nend\n";
    WriteFileBytes(program / "kolvane-update.journal", journal);
    const int folder = ::open(program.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    EXPECT_EQ(Run("", "KOLVANE_UPDATE_LOCK_WAIT_MS=300"), 2);
    ::close(folder);
    const std::string text = "не завершено, а папку программы дольше 1 с занимает другой процесс";
    EXPECT_THAT(err, HasSubstr("Kolvane: Обновление программы в папке " + program.string()));
    EXPECT_THAT(err, HasSubstr(text));
    EXPECT_THAT(Log(), HasSubstr(text));
    EXPECT_FALSE(fs::exists(data / "Kolvane.db3"));
    EXPECT_EQ(ReadFileBytes(program / "kolvane-update.journal"), journal);

    EXPECT_EQ(Run(""), 0) << out << err;
    EXPECT_FALSE(fs::exists(program / "kolvane-update.journal"));
    EXPECT_TRUE(fs::exists(data / "Kolvane.db3"));
}

// A committed replacement whose clean-up cannot delete an old copy (its
// folder is a link now): the new set is whole, so the client starts, and
// Ravolt32 agrees.
TEST_F(KolvaneProgram, ACommittedUpdateWhoseCleanUpFailsDoesNotStopTheStart)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    WriteFileBytes(outside / "a.so.old", "not the program's");
    fs::create_directory_symlink(outside, program / "lib");
    struct stat st {};
    ASSERT_EQ(::stat((outside / "a.so.old").c_str(), &st), 0);
    const std::string name = "lib/a.so";
    const std::string journal = "kolvane-update-journal 1\nstate committed\nfile 1 " + std::to_string(st.st_ino) +
                                " " + BytesToHex(reinterpret_cast<const uint8_t*>(name.data()), name.size()) +
                                "\nend\n";
    WriteFileBytes(program / "kolvane-update.journal", journal);
    EXPECT_EQ(Run(""), 0) << out << err;
    EXPECT_TRUE(fs::exists(data / "Kolvane.db3"));
    EXPECT_FALSE(fs::exists(program / "kolvane-update.journal"));
    EXPECT_THAT(Log(), HasSubstr("Обновление установлено, но не удалось удалить старую копию файла программы: " +
                                 (program / "lib" / "a.so.old").string()));
    EXPECT_EQ(ReadFileBytes(outside / "a.so.old"), "not the program's");

    // Ravolt32 of the same folder: the same journal is done for it too; one
    // it cannot read stops it.
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", program / "ravolt32");
    const std::string ravolt = "'" + (program / "ravolt32").string() + "' -idle >/dev/null 2>&1";
    WriteFileBytes(program / "kolvane-update.journal", journal);
    EXPECT_EQ(WEXITSTATUS(std::system(ravolt.c_str())), 0);
    EXPECT_FALSE(fs::exists(program / "kolvane-update.journal"));
    WriteFileBytes(program / "kolvane-update.journal", "kolvane-update-journal 1\nstate prepared\n");
    EXPECT_EQ(WEXITSTATUS(std::system(ravolt.c_str())), 1);
    EXPECT_EQ(Run(""), 2);
}

TEST_F(KolvaneProgram, ASecondStartHandsItsArgumentOverAndEnds)
{
    const std::wstring name = GetInstanceName(Utf8ToWide((program / "kolvane").string()));
    CSingleInstance running(runtime.string(), name);
    ASSERT_TRUE(running.Acquire());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::wstring> texts;
    ASSERT_TRUE(running.Listen([&](const std::wstring& text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        arrived.notify_all();
    }));

    EXPECT_EQ(Run("-autorun -code 5 'отчёт за март.csv'"), 0) << out << err;
    EXPECT_THAT(out, HasSubstr("Kolvane is running already"));
    EXPECT_THAT(out, Not(HasSubstr("Data folder:")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(60), [&] { return !texts.empty(); });
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], L"отчёт за март.csv");
    }

    // The windowless run neither asks nor hands over: it runs beside the
    // interactive client.
    Run("-imp");
    EXPECT_THAT(out, Not(HasSubstr("Kolvane is running already")));
    EXPECT_THAT(Log(), HasSubstr("Refresh: "));
    running.StopListening();
}

TEST_F(KolvaneProgram, TheFirstStartHoldsTheInstanceAndPublishesItsPath)
{
    EXPECT_EQ(Run(""), 0) << out << err;
    EXPECT_THAT(out, HasSubstr("Data folder:"));
    const std::string config = ReadFileBytes(dir / "config" / "environment.d" / "kolvane.conf");
    EXPECT_THAT(config, HasSubstr("KOLVANE_CLIENT_EXE_PATH=" + (program / "kolvane").string()));
    EXPECT_EQ(Run(""), 0);
    EXPECT_THAT(Log(), HasSubstr("Переменная окружения установлена успешно."));
}

TEST_F(KolvaneProgram, CodeFromTheCommandLineIsStored)
{
    EXPECT_EQ(Run("-code 12345"), 0) << out << err;
    EXPECT_THAT(out, HasSubstr("Client code:      12345\n"));
    EXPECT_THAT(Log(), HasSubstr("imp=0"));
    EXPECT_EQ(Run(""), 0);
    EXPECT_THAT(out, HasSubstr("Client code:      12345\n"));
}

TEST_F(KolvaneProgram, AWindowlessRunThatCannotLogInEndsWithCodeOne)
{
    // No exchange server is configured: the refresh fails, the run goes on to
    // the uploads and reports the failure in its exit code.
    EXPECT_EQ(Run("-imp"), 1) << out << err;
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("imp=1"));
    EXPECT_THAT(log, HasSubstr("Refresh: the log-in failed"));
    EXPECT_THAT(log, HasSubstr("END."));
    EXPECT_THAT(out, Not(HasSubstr("Data folder:")));
}

}  // namespace

TEST_F(KolvaneProgram, HelpPrintsTheSwitchesAndEndsWithoutStarting)
{
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        EXPECT_EQ(Run(help), 0);
        for (const char* expected : {"Usage: kolvane", "imp ", "autorun ", "server ", "client ", "code N", "--version"})
            EXPECT_THAT(out, HasSubstr(expected));
        // Nothing was started: no data folder, no log, no instance.
        EXPECT_FALSE(fs::exists(data));
    }
}

// A relative DataFolder is read from the folder of Kolvane.ini: started from
// any current folder, the program opens the one database there.
TEST_F(KolvaneProgram, ARelativeDataFolderIsTheSameFromAnyCurrentFolder)
{
    WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=pharmacy/data\n");
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string expected = "Database:         " + (program / "pharmacy" / "data" / "Kolvane.db3").string();
    for (const fs::path& folder : {dir.path(), elsewhere, program}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(Run("", "", folder), 0) << out << err;
        EXPECT_THAT(out, HasSubstr(expected));
        if (folder != program) {
            EXPECT_FALSE(fs::exists(folder / "pharmacy"));
        }
    }
    EXPECT_TRUE(fs::exists(program / "pharmacy" / "data" / "Kolvane.db3"));
}

// A data folder moved to a bigger disk with a link left in its place, named
// in Kolvane.ini or the default one: the start takes the real folder (its
// database, no new one) and logs where the link leads; no other (empty)
// folder is taken in its place.
TEST_F(KolvaneProgram, ADataFolderThatIsALinkIsItsRealFolderAndNoOtherFolderIsTaken)
{
    EXPECT_EQ(Run(""), 0) << out << err;
    const fs::path disk = fs::canonical(dir.path()) / "bigger-disk";
    fs::rename(data, disk);
    const fs::path defaultFolder = dir / "home" / ".local" / "share" / "Brantex" / "Kolvane";
    struct Case {
        const char* name;
        fs::path link;
        std::string ini;
        fs::path untouched;  // the folder that must not be made instead
    };
    const Case cases[] = {
        {"named in Kolvane.ini", data, "[Settings]\nDataFolder=" + data.string() + "\n", defaultFolder},
        {"the default folder", defaultFolder, "[Settings]\n", data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(disk, c.link);
        WriteFileBytes(program / "Kolvane.ini", c.ini);
        EXPECT_EQ(Run("", "XDG_DATA_HOME="), 0) << out << err;
        EXPECT_THAT(out, HasSubstr("Database:         " + (disk / "Kolvane.db3").string()));
        std::string log;
        for (const auto& entry : fs::directory_iterator(disk / "Log" / "KolvaneNew"))
            log += ReadFileBytes(entry.path());
        EXPECT_THAT(log, HasSubstr("Папка данных " + c.link.string() + "/ ведёт в " + disk.string() +
                                   "/; используется эта папка"));
        EXPECT_TRUE(fs::is_symlink(c.link));
        fs::remove(c.link);
        EXPECT_FALSE(fs::exists(c.untouched));
    }
}

// A start without a window and with a switch the program does not know
// ends with code 64 and names the switch; plain arguments are no switches.
TEST_F(KolvaneProgram, AnUnknownSwitchWithoutADisplayEndsWithCode64)
{
    EXPECT_EQ(Run("-IMP"), 64) << out << err;
    EXPECT_THAT(err, HasSubstr("неизвестный ключ командной строки: -IMP"));
    EXPECT_THAT(Log(), HasSubstr("Unknown command-line switch: -IMP"));
    EXPECT_FALSE(fs::exists(data / "Kolvane.db3"));
    EXPECT_EQ(Run("report.txt"), 0) << out << err;
    EXPECT_THAT(err, Not(HasSubstr("неизвестный ключ")));
}
