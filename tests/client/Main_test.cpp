// The client program as a user starts it: a copy of the built program with
// its archive and an INI file in a folder of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

using namespace kv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path bin = fs::path(KV_BINARY_DIR) / "bin";
        fs::create_directories(program);
        fs::copy_file(bin / "kolvane", program / "kolvane");
        fs::copy_file(bin / "Resources.dat", program / "Resources.dat");
    }

    RunResult Run()
    {
        const std::string command = "cd '" + dir.path().string() + "' && HOME='" + (dir / "home").string() +
                                    "' XDG_DATA_HOME='" + (dir / "xdg").string() + "' '" + (program / "kolvane").string() +
                                    "' >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
        RunResult result;
        const int raw = std::system(command.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadFileBytes(dir / "out.txt");
        result.err = ReadFileBytes(dir / "err.txt");
        return result;
    }

    static std::string LogOf(const fs::path& dataFolder)
    {
        std::string text;
        const fs::path folder = dataFolder / "Log" / "KolvaneNew";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                text += ReadFileBytes(entry.path());
        return text;
    }

    TempDir dir;
    fs::path program = dir / "prog";
};

TEST_F(ProgramRun, ADataFolderThatDoesNotExistIsCreatedPrivate)
{
    const fs::path data = dir / "Данные" / "Аптека";
    WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
    const RunResult run = Run();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Data folder:      " + data.string() + "/\n"));
    EXPECT_EQ(run.err, "");
    for (const fs::path& folder : {data.parent_path(), data}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(fs::exists(data / "Kolvane.db3"));
    EXPECT_FALSE(fs::exists(dir / "xdg"));

    // The machine's description is written at the Trace level.
    const std::string log = LogOf(data);
    const size_t at = log.find("Major.Minor: ");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', at) + 1;
    EXPECT_THAT(log.substr(lineStart, at - lineStart), HasSubstr(" TRACE ["));
}

// A folder Kolvane.ini names that cannot be made (a file on the way to it)
// is refused with its reason on standard error; the default folder is not
// taken in its place.
TEST_F(ProgramRun, ADataFolderThatCannotBeCreatedIsNamedOnStandardError)
{
    WriteFileBytes(dir / "plain", "a file, not a folder");
    const fs::path data = dir / "plain" / "data";
    WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
    const RunResult run = Run();
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("Ошибка при открытии базы данных."));
    EXPECT_THAT(run.err, HasSubstr("Папка данных " + data.string() +
                                   "/ не используется (это не папка, а файл, или на пути к ней файл)"));
    EXPECT_FALSE(fs::exists(dir / "xdg"));
    EXPECT_EQ(ReadFileBytes(dir / "plain"), "a file, not a folder");
}

}  // namespace
