/*
 * Creates folders and files under several umasks and reads their modes back, then tries places
 * that are already taken by a file, a link, another user's folder or a mounted file system.
 * Creation is expected to give 0700 or 0600 and to leave existing things alone, while MakePrivate
 * takes group and other access away from what is already there. Where a refusal is told by errno,
 * the test clears it before the call.
 */
#include "shared/PrivateFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "shared/TextFileStream.h"
#include "support/FileModes.h"
#include "support/OwnMountNamespace.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace kv::test;

namespace {

std::wstring W(const fs::path& p)
{
    return Utf8ToWide(p.string());
}

// Whatever mask the session has, what the program makes is private.
class PrivateCreation : public ::testing::TestWithParam<mode_t> {
protected:
    // As a member it is made before the test body sets the mask, so its own mode does not depend
    // on the parameter.
    TempDir dir;
};

TEST_P(PrivateCreation, NewFoldersAndFilesAreOwnerOnly)
{
    ScopedUmask mask(GetParam());
    fs::create_directory(dir / "existing");
    // The umask does not touch chmod. Under mask 0277 the new folder would be left at 0500, and an
    // ordinary user could create nothing in it.
    chmod((dir / "existing").c_str(), 0755);

    // Three levels are missing and the path ends in a slash; one call has to cope with both.
    ASSERT_TRUE(CreatePrivateFolder(W(dir / "existing" / "a" / "b" / "c") + L"/"));
    // Asking mkdir for 0700 is not enough, as mask 0277 would leave 0500. In the same way a file
    // asked for as 0600 would end as 0400.
    EXPECT_EQ(ModeOf(dir / "existing" / "a"), 0700);
    EXPECT_EQ(ModeOf(dir / "existing" / "a" / "b"), 0700);
    EXPECT_EQ(ModeOf(dir / "existing" / "a" / "b" / "c"), 0700);
    EXPECT_EQ(ModeOf(dir / "existing"), 0755);  // folders that were there stay as they were
    EXPECT_TRUE(CreatePrivateFolder(W(dir / "existing" / "a")));

    ASSERT_TRUE(CreatePrivateFile(W(dir / "existing" / "a" / "new.db")));
    EXPECT_EQ(ModeOf(dir / "existing" / "a" / "new.db"), 0600);
    EXPECT_EQ(fs::file_size(dir / "existing" / "a" / "new.db"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Masks, PrivateCreation, ::testing::Values(022, 0, 002, 0277),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             // Spells the mask as three octal digits, so 0277 gives umask277.
                             // googletest wants unique names made of letters, digits and
                             // underscores.
                             return "umask" + std::to_string(info.param >> 6) + std::to_string((info.param >> 3) & 7) +
                                    std::to_string(info.param & 7);
                         });

// The file layer's writers make new files private under the masks that
// sessions use.
TEST(PrivateFiles, TheFileLayersNewFilesArePrivate)
{
    // Under these masks a file asked for as 0666 would end as 0644, 0664 and 0666.
    for (const mode_t session : {022, 002, 0}) {
        SCOPED_TRACE(session);
        ScopedUmask mask(session);
        // A fresh folder for each mask makes the files new too, since opening an existing file
        // does not change its mode.
        TempDir dir;
        ASSERT_TRUE(WriteStringToFile(W(dir / "export.json"), "{}"));
        EXPECT_EQ(ModeOf(dir / "export.json"), 0600);
        CFileWorker worker;
        worker.m_fileName = W(dir / "update.bin");
        ASSERT_TRUE(worker.Open());
        worker.Close();
        EXPECT_EQ(ModeOf(dir / "update.bin"), 0600);
        CFileStream stream;
        ASSERT_TRUE(stream.OpenForWriting(W(dir / "text.txt")));
        stream.Close();
        EXPECT_EQ(ModeOf(dir / "text.txt"), 0600);
    }
}

TEST(PrivateFiles, CreationFailsWhereAFileStandsInTheWay)
{
    TempDir dir;
    WriteFileBytes(dir / "plain", "x");
    chmod((dir / "plain").c_str(), 0644);
    EXPECT_FALSE(CreatePrivateFolder(W(dir / "plain" / "sub")));
    EXPECT_FALSE(CreatePrivateFolder(W(dir / "plain")));
    // CreatePrivateFolder makes missing parents, but CreatePrivateFile does not.
    EXPECT_FALSE(CreatePrivateFile(W(dir / "missing" / "file")));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(CreatePrivateFile(W(dir / "folder")));
    // An existing file is left as it is.
    EXPECT_TRUE(CreatePrivateFile(W(dir / "plain")));
    // Success does not mean that the file is private: one that was there keeps 0644.
    EXPECT_EQ(ModeOf(dir / "plain"), 0644);
    EXPECT_EQ(ReadFileBytes(dir / "plain"), "x");
}

TEST(PrivateFiles, MakePrivateTakesGroupAndOtherAccessAway)
{
    struct Case {
        const char* name;
        bool folder;
        mode_t start;
        PrivateModeResult::Kind kind;
        mode_t after;
    };
    // The result is the starting mode without the group and other bits. Nothing is added for the
    // owner, so 0444 becomes 0400 and not 0600. A mode that has none of those bits counts as
    // AlreadyPrivate.
    const Case cases[] = {
        {"folder 0755", true, 0755, PrivateModeResult::Tightened, 0700},
        {"folder 0770", true, 0770, PrivateModeResult::Tightened, 0700},
        {"folder 0700", true, 0700, PrivateModeResult::AlreadyPrivate, 0700},
        {"file 0644", false, 0644, PrivateModeResult::Tightened, 0600},
        {"file 0666", false, 0666, PrivateModeResult::Tightened, 0600},
        {"file 0604", false, 0604, PrivateModeResult::Tightened, 0600},
        {"file 0600", false, 0600, PrivateModeResult::AlreadyPrivate, 0600},
        {"file 0400", false, 0400, PrivateModeResult::AlreadyPrivate, 0400},
        {"file 0444", false, 0444, PrivateModeResult::Tightened, 0400},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        if (c.folder)
            fs::create_directory(path);
        else
            WriteFileBytes(path, "x");
        ASSERT_EQ(chmod(path.c_str(), c.start), 0);
        const PrivateModeResult result = MakePrivate(W(path));
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.before, c.start);
        EXPECT_EQ(result.after, c.after);
        EXPECT_EQ(ModeOf(path), static_cast<int>(c.after));
    }
    EXPECT_EQ(MakePrivate(W(dir / "nothing")).kind, PrivateModeResult::Missing);
}

// A link in the place of a private folder or file, or a folder of another
// user, is refused: never followed, and what it leads to keeps its mode.
TEST(PrivateFiles, ALinkOrAForeignFolderIsRefusedAndNeverFollowed)
{
    TempDir dir;
    fs::create_directories(dir / "target" / "inner");
    WriteFileBytes(dir / "target" / "file", "x");
    // The targets get open modes, so that a chmod passed on through a link would show in the
    // checks at the end.
    chmod((dir / "target").c_str(), 0755);
    chmod((dir / "target" / "file").c_str(), 0644);
    fs::create_directory_symlink(dir / "target", dir / "linked");
    fs::create_symlink(dir / "target" / "file", dir / "linked-file");
    WriteFileBytes(dir / "plain", "x");
    chmod((dir / "plain").c_str(), 0600);
    fs::create_directory(dir / "foreign");
    const bool root = ::geteuid() == 0;
    if (root) {
        // Giving a folder to another user needs root; without it that case is skipped.
        ASSERT_EQ(chown((dir / "foreign").c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        fs::path path;
        bool skip;
        bool created;                  // CreatePrivateFolder
        int error;                     // its errno, and OpenOwnFolder's
        PrivateModeResult::Kind kind;  // MakePrivate
    };
    // With a slash at the end the system follows a link even when asked not to, so the slash must
    // not reach the check. The plain file is wrong just as a folder: MakePrivate accepts it at
    // 0600.
    const Case cases[] = {
        {"a link to a folder", dir / "linked", false, false, ELOOP, PrivateModeResult::Refused},
        {"a link to a folder, with '/'", fs::path((dir / "linked").string() + "/"), false, false, ELOOP,
         PrivateModeResult::Refused},
        {"a link to a file", dir / "linked-file", false, false, ELOOP, PrivateModeResult::Refused},
        {"a file", dir / "plain", false, false, ENOTDIR, PrivateModeResult::AlreadyPrivate},
        {"a folder of another user", dir / "foreign", !root, false, EPERM, PrivateModeResult::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skip)
            continue;
        // An ELOOP left over from the case before could otherwise pass for this one's.
        errno = 0;
        EXPECT_EQ(CreatePrivateFolder(W(c.path)), c.created);
        if (!c.created) {
            EXPECT_EQ(errno, c.error);
            errno = 0;
            EXPECT_EQ(OpenOwnFolder(c.path.string()), -1);
            EXPECT_EQ(errno, c.error);
        }
        const PrivateModeResult result = MakePrivate(W(c.path));
        EXPECT_EQ(result.kind, c.kind);
    }
    EXPECT_EQ(MakePrivate(W(dir / "linked-file")).error, ELOOP);
    EXPECT_EQ(ModeOf(dir / "target"), 0755);
    EXPECT_EQ(ModeOf(dir / "target" / "file"), 0644);
    EXPECT_TRUE(fs::is_symlink(dir / "linked"));
    EXPECT_EQ(PrivatePlaceRefusal(ELOOP), "символическая ссылка");
}

// What is mounted on a folder of the user's is told from the folder itself
// by the mount ids, from statx or, on kernels before 5.8, from
// /proc/self/fdinfo; without either the devices are compared, and a bind
// mount of the same file system passes for the folder it is in.
TEST(PrivateFiles, AFolderMountedInItsPlaceIsToldByItsMountId)
{
    OwnMountNamespace space;
    if (!space.problem.empty())
        GTEST_SKIP() << space.problem;
    // The chosen source of mount ids outlasts the test. The destructor puts it back on a skip or a
    // failed ASSERT too, since both return early.
    struct Back {
        ~Back() { UseMountIds(eMountIds::Statx); }
    } back;
    TempDir dir;
    fs::create_directories(dir / "elsewhere");
    for (const char* name : {"plain", "bound", "tmpfs"})
        fs::create_directories(dir / name);
    // A bind mount shows a folder of the same file system, so the device number stays the same and
    // the mount id alone differs. The tmpfs below has a device number of its own.
    if (::mount((dir / "elsewhere").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
    if (::mount("tmpfs", (dir / "tmpfs").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    struct Case {
        eMountIds from;
        const char* folder;
        bool same;
    };
    const Case cases[] = {
        {eMountIds::Statx, "plain", true},   {eMountIds::Statx, "bound", false},  {eMountIds::Statx, "tmpfs", false},
        {eMountIds::FdInfo, "plain", true},  {eMountIds::FdInfo, "bound", false}, {eMountIds::FdInfo, "tmpfs", false},
        {eMountIds::None, "plain", true},    {eMountIds::None, "bound", true},    {eMountIds::None, "tmpfs", false},
    };
    const int above = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(above, 0);
    for (const Case& c : cases) {
        const char* from = c.from == eMountIds::Statx ? "statx" : c.from == eMountIds::FdInfo ? "fdinfo" : "devices";
        SCOPED_TRACE(std::string(c.folder) + ", " + from);
        UseMountIds(c.from);
        // Opened after the mounts, so the descriptor stands for what is mounted there and not for
        // the folder beneath.
        const int fd = ::open((dir / c.folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(SameMount(above, fd), c.same);
        ::close(fd);
        errno = 0;
        const int own = OpenOwnSubfolder((dir / c.folder).string());
        // The folder opens exactly when it is judged to be on the same mount as the one above it;
        // otherwise the result is negative and errno is EXDEV.
        EXPECT_EQ(own >= 0, c.same);
        if (own >= 0)
            ::close(own);
        else
            EXPECT_EQ(errno, EXDEV);
    }
    ::close(above);
    // The mounts go before the folders do, because a folder that is a mount point here cannot be
    // removed. MNT_DETACH works even if something still holds the mount open.
    for (const char* name : {"bound", "tmpfs"})
        EXPECT_EQ(::umount2((dir / name).c_str(), MNT_DETACH), 0) << std::strerror(errno);
}

}  // namespace
