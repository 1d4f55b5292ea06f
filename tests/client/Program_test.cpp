// The client started as a program: what it leaves under its data folder is
// private to the user whatever the file-creation mask of the session that
// started it, and what an older version left open is closed at start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FileModes.h"
#include "support/TempDir.h"

using namespace kv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class ProgramStartTest : public ::testing::Test {
protected:
    // Runs the built client under the usual mask 022 with the data folder
    // under the test's own XDG_DATA_HOME; gives its exit code.
    int Run()
    {
        const std::string command = "umask 022; XDG_DATA_HOME='" + (dir / "xdg").string() + "' '" +
                                    (fs::path(KV_BINARY_DIR) / "bin" / "kolvane").string() + "' > '" +
                                    (dir / "out.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        output = ReadFileBytes(dir / "out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every folder and file under the data folder, the folder included, whose
    // mode is not 0700 (folders) or 0600 (files).
    std::vector<std::string> NotPrivate() const
    {
        std::vector<std::string> wrong;
        auto check = [&wrong](const fs::path& path) {
            const int expected = fs::is_directory(path) ? 0700 : 0600;
            if (ModeOf(path) != expected)
                wrong.push_back(path.string() + " " + std::to_string(ModeOf(path)));
        };
        check(data);
        for (const auto& entry : fs::recursive_directory_iterator(data))
            check(entry.path());
        return wrong;
    }

    // The text of every log file of the data folder.
    std::string Logs() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(data / "Log" / "KolvaneNew"))
            text += ReadFileBytes(entry.path());
        return text;
    }

    TempDir dir;
    fs::path data = dir / "xdg" / "Brantex" / "Kolvane";
    std::string output;
};

TEST_F(ProgramStartTest, EverythingItMakesIsPrivateUnderTheUsualMask)
{
    ASSERT_EQ(Run(), 0) << output;
    ASSERT_THAT(output, HasSubstr("Data folder:      " + data.string() + "/\n"));
    EXPECT_TRUE(fs::is_regular_file(data / "Kolvane.db3"));
    EXPECT_TRUE(fs::is_directory(data / "Kolvane-Update"));
    EXPECT_FALSE(fs::is_empty(data / "Log" / "KolvaneNew"));
    EXPECT_THAT(NotPrivate(), ::testing::IsEmpty());
    EXPECT_EQ(ModeOf(dir / "xdg" / "Brantex"), 0700);
    EXPECT_THAT(Logs(), ::testing::Not(HasSubstr(" WARNING ")));
}

TEST_F(ProgramStartTest, WhatWasLeftOpenIsClosedAtStartAndSaidSo)
{
    fs::create_directories(data);
    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    ASSERT_EQ(Run(), 0) << output;
    EXPECT_THAT(NotPrivate(), ::testing::IsEmpty());
    EXPECT_THAT(Logs(), HasSubstr(" WARNING [default] Доступ других пользователей закрыт (права 0755 -> 0700): " +
                                  data.string() + "/\n"));

    // As an older version left them.
    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    ASSERT_EQ(chmod((data / "Kolvane.db3").c_str(), 0644), 0);
    ASSERT_EQ(chmod((data / "Kolvane-Update").c_str(), 0775), 0);
    ASSERT_EQ(chmod((data / "Log").c_str(), 0755), 0);
    fs::remove_all(data / "Log" / "KolvaneNew");
    ASSERT_EQ(Run(), 0) << output;
    EXPECT_THAT(NotPrivate(), ::testing::IsEmpty());
    const std::string log = Logs();
    for (const std::string& line : {"(права 0755 -> 0700): " + data.string() + "/\n",
                                    "(права 0644 -> 0600): " + (data / "Kolvane.db3").string() + "\n",
                                    "(права 0775 -> 0700): " + (data / "Kolvane-Update").string() + "/\n"})
        EXPECT_THAT(log, HasSubstr(" WARNING [default] Доступ других пользователей закрыт " + line));
}

}  // namespace
