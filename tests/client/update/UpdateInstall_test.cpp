// The update job handing over to the built Ravolt32, which installs what the
// client fetched: a list that would make a folder where a later list's file
// goes, what an earlier list left in the update folder, a file in a
// subfolder with a Cyrillic name, and an update folder that is a link or
// holds a mount of the user's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "client/update/UpdateTestSupport.h"
#include "shared/FileReplacement.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"
#include "support/FileModes.h"
#include "support/OwnMountNamespace.h"

namespace {

namespace fs = std::filesystem;
using kv::fakes::FakePortal;
using kv::test::ModeOf;
using kv::test::OwnMountNamespace;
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

// Leftovers beside a listed folder that differ from the list's names only
// in letter case ("Sub/f.txt", "SUB/" beside "sub/") are no part of the
// list: they go with the rest, and nothing of them stays after the install.
TEST_F(UpdateInstallTest, LeftoversInOtherLetterCaseBesideAListedFolderGiveWay)
{
    fs::create_directories(programFolder / "sub");
    for (const char* left : {"Sub/f.txt", "SUB/f.txt", "sub/F.TXT", "F.txt.tmp"}) {
        fs::create_directories((updateFolder / left).parent_path());
        WriteFileBytes(updateFolder / left, "left by an earlier list");
    }
    portal->AddUpdateFile("sub/f.txt", "the new file", kTime);

    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "sub" / "f.txt"), "the new file");
    EXPECT_EQ(UpdateFolderFiles(), std::vector<std::string>{"updateinfo.dat"});
    EXPECT_FALSE(fs::exists(updateFolder / "Sub"));
    EXPECT_FALSE(fs::exists(updateFolder / "SUB"));
}

// A listed file whose place in the program folder holds a folder is refused
// before anything is downloaded; the folder stays.
TEST_F(UpdateInstallTest, AListedFileWhereAFolderIsInstalledIsRefusedBeforeItsDownload)
{
    fs::create_directories(programFolder / "readme.txt");
    portal->AddUpdateFile("readme.txt", "the new readme", kTime);
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Обновление программы невозможно: файл программы не является обычным файлом: " +
                             Utf8ToWide((programFolder / "readme.txt").string()));
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_TRUE(fs::is_directory(programFolder / "readme.txt"));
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

// A listed folder in other letter case than the installed one is that
// folder: the file installs there, and no second folder is made.
TEST_F(UpdateInstallTest, AListedFolderInOtherLetterCaseIsTheInstalledFolder)
{
    struct Case {
        const char* name;
        std::vector<std::string> installed;  // program files before
        std::vector<std::string> listed;
        std::vector<std::string> after;  // where the listed files are then
        size_t folders;                  // folders in the program folder then
    };
    const Case cases[] = {
        {"a folder in capitals", {"sub/f.txt"}, {"SUB/f.txt"}, {"sub/f.txt"}, 1},
        {"one folder in two cases", {"sub/f.txt"}, {"Sub/a.txt", "sub/b.txt"}, {"sub/a.txt", "sub/b.txt"}, 1},
        {"nested Cyrillic folders and file", {"Справка/Раздел/Файл.txt"}, {"СПРАВКА/раздел/файл.TXT"},
         {"Справка/Раздел/Файл.txt"}, 2},
        {"the file alone", {"lib/libkv.so"}, {"lib/LIBKV.SO"}, {"lib/libkv.so"}, 1},
        {"the very name before one in other case", {"sub/f.txt", "SUB/f.txt"}, {"SUB/f.txt"}, {"SUB/f.txt"}, 2},
        {"a file in the folder's very name", {"sub/f.txt", "SUB"}, {"SUB/f.txt"}, {"sub/f.txt"}, 1},
        {"two folders in other cases: the least name", {"sUB/f.txt", "Sub/f.txt"}, {"SUB/f.txt"}, {"Sub/f.txt"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : c.installed)
            InstallFile(name, "installed " + name, "2023-01-01T00:00:00");
        InstallProgram("3.62.0.1");
        fs::remove(dataFolder / "Kolvane-Update.handover");
        portal->AddUpdateFile("kolvane", newClient, kTime);
        for (const std::string& name : c.listed)
            portal->AddUpdateFile(name, "new " + name, kTime);

        ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
        EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
        for (size_t i = 0; i < c.listed.size(); ++i)
            EXPECT_EQ(ReadFileBytes(programFolder / c.after[i]), "new " + c.listed[i]) << c.after[i];
        size_t folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(programFolder))
            folders += entry.is_directory() ? 1 : 0;
        EXPECT_EQ(folders, c.folders);

        for (const std::string& name : c.listed)
            portal->RemoveUpdateFile(name);
        for (const std::string& name : c.installed)
            fs::remove_all(programFolder / fs::path(name).begin()->string());
    }
}

// The files a user keeps in a folder of their own, with its mode.
struct UserFiles {
    explicit UserFiles(const fs::path& folder) : folder(folder)
    {
        fs::create_directories(folder / "sub");
        WriteFileBytes(folder / "user1.txt", "the user's first file");
        WriteFileBytes(folder / "sub" / "user2.txt", "the user's second file");
        ::chmod(folder.c_str(), 0755);
    }
    // Every file is there with its bytes, and the folder keeps its mode.
    void ExpectWhole() const
    {
        EXPECT_EQ(ReadFileBytes(folder / "user1.txt"), "the user's first file");
        EXPECT_EQ(ReadFileBytes(folder / "sub" / "user2.txt"), "the user's second file");
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    fs::path folder;
};

// "Kolvane-Update" as a link to a folder of the user's (moved to a bigger
// disk): the update is refused with a message, and nothing the link leads to
// is emptied, written or made private. Once the link is gone, the next
// exchange installs.
TEST_F(UpdateInstallTest, ALinkedUpdateFolderIsRefusedAndKeepsEveryFileOfTheUser)
{
    const UserFiles user(m_dir.path() / "bigger-disk");
    fs::remove_all(updateFolder);
    fs::create_directory_symlink(user.folder, updateFolder);
    portal->AddUpdateFile("kolvane", newClient, kTime);

    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Обновление программы невозможно: папка обновления не используется (символическая "
                         L"ссылка): " +
                             Utf8ToWide(updateFolder.string()) + L"/");
    EXPECT_EQ(UpdateRequests("FileList"), 0u);
    // Nor does the start make it private.
    MakeDataFolderPrivate(*paths);
    user.ExpectWhole();
    EXPECT_EQ(std::distance(fs::directory_iterator(user.folder), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_symlink(updateFolder));
    EXPECT_NE(Log().find("Права не изменены (символическая ссылка): " + updateFolder.string() + "/"),
              std::string::npos);

    fs::remove(updateFolder);
    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
    user.ExpectWhole();
}

// A folder of the user's bound into the update folder (the same file system,
// so its device is the update folder's): the clean-up stops at the mount
// point, the update installs, and every file of the user stays; with
// openat2, and without it with the mount ids of statx or, as kernels before
// 5.8 give them, of /proc/self/fdinfo alike.
TEST_F(UpdateInstallTest, ABindMountInTheUpdateFolderKeepsEveryFileOfTheUser)
{
    OwnMountNamespace space;
    if (!space.problem.empty())
        GTEST_SKIP() << space.problem;
    const UserFiles user(m_dir.path() / "documents");
    portal->AddUpdateFile("kolvane", newClient, kTime);
    // The process's way of opening is back whatever a round ends with.
    struct Back {
        ~Back()
        {
            kv::files::UseOpenat2(true);
            UseMountIds(eMountIds::Statx);
        }
    } back;
    struct Case {
        const char* name;
        bool openat2;
        eMountIds mountIds;
    };
    const Case cases[] = {
        {"openat2", true, eMountIds::Statx},
        {"mount ids of statx", false, eMountIds::Statx},
        {"mount ids of fdinfo only", false, eMountIds::FdInfo},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kv::files::UseOpenat2(c.openat2);
        UseMountIds(c.mountIds);
        // The old client again, as if the last round had not been.
        InstallProgram("3.62.0.1");
        fs::remove(dataFolder / "Kolvane-Update.handover");
        const fs::path point = updateFolder / ("документы " + std::to_string(++round));
        fs::create_directories(point);
        if (::mount(user.folder.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
        const auto result = RunJob();
        const int rc = result == CKVUpdateProgram::UpdaterStarted ? WaitForRavolt() : -1;
        user.ExpectWhole();
        EXPECT_EQ(ReadFileBytes(point / "sub" / "user2.txt"), "the user's second file");
        ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        EXPECT_EQ(result, CKVUpdateProgram::UpdaterStarted) << errorText;
        EXPECT_EQ(rc, 0) << UpdaterLog();
        EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
        EXPECT_NE(Log().find("Не удалось очистить папку обновления: " + point.string()), std::string::npos);
    }
    user.ExpectWhole();
}

// A folder mounted on "Kolvane-Update" itself (a folder of the user's bound
// there, or another file system): the update is refused with its own
// message before anything is asked, nothing in it is removed, and the start
// leaves its mode alone; with the mount ids of statx, with those of
// /proc/self/fdinfo only (kernels before 5.8) and, for another file system,
// with only the devices to compare. Once it is unmounted, the next exchange
// installs.
TEST_F(UpdateInstallTest, AFolderMountedOnTheUpdateFolderIsRefusedAndKeepsEveryFileOfTheUser)
{
    OwnMountNamespace space;
    if (!space.problem.empty())
        GTEST_SKIP() << space.problem;
    portal->AddUpdateFile("kolvane", newClient, kTime);
    struct Back {
        ~Back()
        {
            kv::files::UseOpenat2(true);
            UseMountIds(eMountIds::Statx);
        }
    } back;
    struct Case {
        const char* name;
        bool bind;  // a folder of the user's bound there; else a tmpfs
        bool openat2;
        eMountIds mountIds;
    };
    const Case cases[] = {
        {"a bind mount, mount ids of statx", true, true, eMountIds::Statx},
        {"a tmpfs, mount ids of statx", false, true, eMountIds::Statx},
        {"a bind mount, no openat2, mount ids of fdinfo only", true, false, eMountIds::FdInfo},
        {"a tmpfs, no openat2, mount ids of fdinfo only", false, false, eMountIds::FdInfo},
        {"a tmpfs, no openat2, devices only", false, false, eMountIds::None},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kv::files::UseOpenat2(c.openat2);
        UseMountIds(c.mountIds);
        const fs::path source = m_dir.path() / ("documents " + std::to_string(++round));
        std::optional<UserFiles> user;
        if (c.bind) {
            user.emplace(source);
            if (::mount(source.c_str(), updateFolder.c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
        } else {
            if (::mount("tmpfs", updateFolder.c_str(), "tmpfs", 0, "size=1m") != 0)
                GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
            user.emplace(updateFolder);
        }
        const size_t lists = UpdateRequests("FileList");
        const auto result = RunJob();
        MakeDataFolderPrivate(*paths);
        user->ExpectWhole();
        EXPECT_EQ(ModeOf(updateFolder), 0755);
        EXPECT_EQ(std::distance(fs::directory_iterator(updateFolder), fs::directory_iterator()), 2);
        ASSERT_EQ(::umount2(updateFolder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        EXPECT_EQ(result, CKVUpdateProgram::Failed);
        EXPECT_EQ(errorText, L"Обновление программы невозможно: папка обновления не используется (в её месте "
                             L"смонтирована другая папка): " +
                                 Utf8ToWide(updateFolder.string()) + L"/");
        EXPECT_EQ(UpdateRequests("FileList"), lists);
        EXPECT_NE(Log().find("Права не изменены (в её месте смонтирована другая папка): " + updateFolder.string() + "/"),
                  std::string::npos);
        if (c.bind)
            user->ExpectWhole();
    }
    kv::files::UseOpenat2(true);
    UseMountIds(eMountIds::Statx);
    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
}

// Folders an older client left where the list's files and their temporary
// files go, in any letter case: without openat2 and without mount ids (an
// older kernel, a container's filter) they are on the update folder's device
// and are cleared, and the update installs.
TEST_F(UpdateInstallTest, FoldersLeftByAnOlderClientAreClearedWithoutOpenat2AndMountIds)
{
    struct Back {
        ~Back()
        {
            kv::files::UseOpenat2(true);
            UseMountIds(eMountIds::Statx);
        }
    } back;
    kv::files::UseOpenat2(false);
    UseMountIds(eMountIds::None);
    fs::create_directories(updateFolder / "kolvane" / "x");
    WriteFileBytes(updateFolder / "kolvane" / "x" / "left.txt", "left by an older client");
    fs::create_directories(updateFolder / "kolvane.tmp");
    fs::create_directories(updateFolder / "KOLVANE.kvnew");
    portal->AddUpdateFile("kolvane", newClient, kTime);

    ASSERT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted) << errorText;
    EXPECT_EQ(WaitForRavolt(), 0) << UpdaterLog();
    EXPECT_EQ(ReadFileBytes(programFolder / "kolvane"), newClient);
    EXPECT_EQ(UpdateFolderFiles(), std::vector<std::string>{"updateinfo.dat"});
    EXPECT_EQ(Log().find("Is a directory"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Invalid cross-device link"), std::string::npos) << Log();
}

}  // namespace
