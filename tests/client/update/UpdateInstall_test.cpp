// The update job handing over to the built Ravolt32, which installs what the
// client fetched: a list that would make a folder where a later list's file
// goes, what an earlier list left in the update folder, and a file in a
// subfolder with a Cyrillic name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/update/UpdateTestSupport.h"

namespace {

namespace fs = std::filesystem;
using kv::fakes::FakePortal;
using kv::test::ReadFileBytes;
using kv::test::WriteFileBytes;

constexpr const char* kTime = "2024-03-01T10:00:00";

class UpdateInstallTest : public kv::test::UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        portal->SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(3, 63, 0, 0));
        portal->SetUpdatePieceSize(64);
        // The built Ravolt32 in place of the stand-in. The wrapper leaves out
        // the client's process id (this test does not end) and records the
        // exit code.
        fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", programFolder / "ravolt32.real");
        WriteFileBytes(programFolder / "ravolt32",
                       "#!/bin/sh\n"
                       "folder=\"$(dirname \"$0\")\"\n"
                       "\"$folder/ravolt32.real\" \"$1\" \"$2\"\n"
                       "echo $? > \"$folder/ravolt32.rc.tmp\"\n"
                       "mv \"$folder/ravolt32.rc.tmp\" \"$folder/ravolt32.rc\"\n");
        fs::permissions(programFolder / "ravolt32", fs::perms::owner_all, fs::perm_options::replace);
    }

    CKVUpdateProgram::eUpdateResult RunJob()
    {
        CKVUpdateProgram job(host);
        const auto result = job.Update();
        errorText = job.m_ErrorText;
        return result;
    }

    // Ravolt32's exit code; -1 when it did not end within the wait.
    int WaitForRavolt() const
    {
        const fs::path rc = programFolder / "ravolt32.rc";
        for (int i = 0; i < 3000 && !fs::exists(rc); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(rc))
            return -1;
        const int code = std::stoi(ReadFileBytes(rc));
        fs::remove(rc);
        return code;
    }

    std::string UpdaterLog() const
    {
        std::string text;
        const fs::path folder = dataFolder / "Log" / "KolvaneNew";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind("updater-", 0) == 0)
                    text += ReadFileBytes(entry.path());
        return text;
    }

    // The client of the new version: a script that ends at once when
    // Ravolt32 starts it.
    const std::string newClient = "#!/bin/sh\nexit 0\n" + kv::test::VersionStampBytes("3.63.0.0");
    std::wstring errorText;
};

// A list whose file would go into a folder named like the client fails
// before anything is downloaded and leaves nothing behind: the next list,
// which brings the client, installs.
TEST_F(UpdateInstallTest, AListThatWouldMakeAFolderWhereALaterFileGoesDoesNotBlockIt)
{
    portal->AddUpdateFile("kolvane/x", "x in a folder named like the client", kTime);
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Обновление программы невозможно: нет папки " + Utf8ToWide(programFolder.string()) +
                             L"/kolvane/");
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_FALSE(fs::exists(updateFolder / "kolvane"));

    portal->RemoveUpdateFile("kolvane/x");
    portal->AddUpdateFile("kolvane", newClient, kTime);
    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
}

// What an earlier list (of an earlier version) left in the update folder: a
// folder where the client's copy goes, a link where its temporary file goes
// and where a folder of the list goes, a stray file. It gives way before the
// download, and nothing it leads to is touched.
TEST_F(UpdateInstallTest, WhatAnEarlierListLeftInTheUpdateFolderGivesWay)
{
    const fs::path outside = m_dir.path() / "outside";
    fs::create_directories(outside);
    WriteFileBytes(outside / "file", "outside");
    fs::create_directories(updateFolder / "kolvane");
    WriteFileBytes(updateFolder / "kolvane" / "x", "left by an earlier list");
    fs::create_symlink(outside / "file", updateFolder / "kolvane.tmp");
    fs::create_directory_symlink(outside, updateFolder / "lib");
    WriteFileBytes(updateFolder / "stray.bin", "stray");
    fs::create_directories(programFolder / "lib");
    portal->AddUpdateFile("kolvane", newClient, kTime);
    portal->AddUpdateFile("lib/libkv.so", "the new library", kTime);

    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
    EXPECT_EQ(ReadFileBytes(programFolder / "lib" / "libkv.so"), "the new library");
    EXPECT_EQ(ReadFileBytes(outside / "file"), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(UpdateFolderFiles(), std::vector<std::string>{"updateinfo.dat"});
    EXPECT_FALSE(fs::is_symlink(updateFolder / "lib"));
}

// A file in a subfolder with a Cyrillic name: the client checks the folder
// where it is, and Ravolt32 installs the description the client wrote.
TEST_F(UpdateInstallTest, AFileInACyrillicSubfolderInstalls)
{
    fs::create_directories(programFolder / "Справка");
    portal->AddUpdateFile("kolvane", newClient, kTime);
    portal->AddUpdateFile("Справка/руководство.txt", "руководство", kTime);

    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_NE(ReadFileBytes(updateFolder / "updateinfo.dat").find("FileName=\"Справка/руководство.txt\""),
              std::string::npos);
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "Справка" / "руководство.txt"), "руководство");
    EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
}

}  // namespace
