/*
 * Checks what the program reads from files: times, attributes, sizes, MD5 digests, and the version
 * and link time carried inside an executable. The tests work on files in a temporary folder with
 * times they set themselves, or on the running test program and a copy of it. Times appear on two
 * scales, Unix seconds and file times in steps of 100 ns, with UnixTimeToFileTime leading from one
 * to the other. The time zone belongs to the whole process, so tests that depend on it change it
 * through a scoped object.
 */
#include "shared/FileInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "kv_version.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kv::platform::UnixTimeToFileTime;
using kv::test::TempDir;
using kv::test::ReadFileBytes;
using kv::test::WriteFileBytes;

namespace {

std::wstring W(const fs::path& p)
{
    return PathFromNative(p.string());
}

// Sets the access time and the modification time to the same moment. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void SetMtime(const fs::path& p, time_t seconds, long nanoseconds = 0)
{
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Sets the time zone for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        // The old value is copied because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // A variable that was not set is removed again, which is not the same as setting it to an
        // empty text. Scopes can nest: an inner one gives back the zone of the outer one.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

}  // namespace

TEST(FileInformation, TimesAndAttributes)
{
    TempDir dir;
    WriteFileBytes(dir / "f.txt", "abc");
    SetMtime(dir / "f.txt", 1577836800, 1234567);  // 2020-01-01 00:00:00.001234567 UTC
    FILE_BASIC_INFORMATION info;
    ASSERT_EQ(NtQueryFileInformation(W(dir / "f.txt"), info), 0);
    // 1234567 ns are 12345 whole steps of 100 ns; the remaining 67 ns are dropped.
    EXPECT_EQ(info.LastWriteTime, 132223104000012345LL);
    EXPECT_EQ(info.LastWriteTime, UnixTimeToFileTime(1577836800) + 12345);
    EXPECT_EQ(info.LastAccessTime, info.LastWriteTime);
    // The change time cannot be set through utimensat; the system stamps it with the current time,
    // so only a lower bound is checked.
    EXPECT_GT(info.ChangeTime, UnixTimeToFileTime(1600000000));
    EXPECT_NE(info.CreationTime, 0);
    EXPECT_EQ(info.FileAttributes, FILE_ATTRIBUTE_NORMAL);

    ASSERT_EQ(NtQueryFileInformation(W(dir.path()), info), 0);
    EXPECT_EQ(info.FileAttributes, FILE_ATTRIBUTE_DIRECTORY);

    chmod((dir / "f.txt").c_str(), 0444);
    ASSERT_EQ(NtQueryFileInformation(W(dir / "f.txt"), info), 0);
    // The comparison is exact: the read-only attribute takes the place of the normal one and is
    // not added to it.
    EXPECT_EQ(info.FileAttributes, FILE_ATTRIBUTE_READONLY);

    // The result is 0 or an errno value. info still holds the times of f.txt from the call before,
    // so the zero below shows that a failed query clears them.
    EXPECT_EQ(NtQueryFileInformation(W(dir / "missing"), info), ENOENT);
    EXPECT_EQ(info.LastWriteTime, 0);
}

TEST(FileInformation, FileTimeToLocalWallClock)
{
    const int64_t newYear = UnixTimeToFileTime(1577836800);  // 2020-01-01 00:00:00 UTC
    int64_t value = 0;
    {
        // POSIX zone texts count hours west of UTC as positive, hence the minus sign.
        ScopedTimeZone tz("XXX-3");  // three hours east of UTC
        int64_t local = 0;
        EXPECT_TRUE(AdjustFileTimeToLocal(newYear, local));
        EXPECT_EQ(local, newYear + 3 * 3600 * 10000000LL);
        // The result is the local wall clock counted as if it were UTC: 1577836800 + 10800 =
        // 1577847600. The 9999999 added steps are one short of a full second, so rounding up would
        // show.
        EXPECT_EQ(FileTimeToUtcTime(newYear + 9999999, value), 1577836800 + 3 * 3600);  // milliseconds dropped
        EXPECT_EQ(value, 1577836800 + 3 * 3600);
    }
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(FileTimeToUtcTime(newYear, value), 1577836800);
        EXPECT_EQ(FileTimeToUtcTime(UnixTimeToFileTime(-10), value), -1);  // before 1970
        // The upper limit is exact: this is the first second refused, and the one before it,
        // checked next, is still converted.
        EXPECT_EQ(FileTimeToUtcTime(UnixTimeToFileTime(32535216000LL), value), -1);  // 3001
        EXPECT_EQ(FileTimeToUtcTime(UnixTimeToFileTime(32535215999LL), value), 32535215999LL);
    }
}

TEST(FileItemList, RefreshFindsFilesInTheProgramFolderOnly)
{
    TempDir dir;
    ScopedTimeZone tz("UTC0");
    WriteFileBytes(dir / "app.bin", "hello");
    SetMtime(dir / "app.bin", 1700000000);
    CKVFileItemList list;
    list.Add(1, "other/App.bin");  // the folder part is dropped, the case is kept
    list.Add(2, "missing.dll");
    // A size no file here has, so that the check further down can tell an entry left alone from
    // one reset to 0.
    list.m_items[1]->m_size = 77;
    list.Refresh(W(dir.path()));
    ASSERT_EQ(list.m_items.size(), 2u);
    // On a case-sensitive file system "App.bin" is not "app.bin".
    EXPECT_EQ(list.m_items[0]->m_size, 0u);

    list.m_items[0]->m_name = "app.bin";
    {
        // The time is UTC whatever the machine's zone: LAN clients compare
        // it with the update description's times.
        ScopedTimeZone far("<+14>-14");
        list.Refresh(W(dir.path()));
    }
    const auto& item = *list.m_items[0];
    EXPECT_EQ(item.m_flag, 1);
    EXPECT_EQ(item.m_size, 5u);
    EXPECT_EQ(item.m_md5, "5d41402abc4b2a76b9719d911017c592");
    // Had the local time of the zone 14 hours east been taken, this would be 1700050400.
    EXPECT_EQ(item.m_modified, 1700000000);
    EXPECT_EQ(item.m_attributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(list.m_items[1]->m_size, 77u);  // kept: no such file
    EXPECT_EQ(list.m_items[1]->m_md5, "");
    EXPECT_EQ(list.m_items[1]->m_flag, 2);

    // Find ignores case, unlike the file lookup of Refresh, but wants the whole name, so "app"
    // does not match.
    EXPECT_TRUE(list.Find("APP.BIN"));
    EXPECT_TRUE(CKVFileItemList::Find(list.m_items, "Missing.DLL"));
    EXPECT_FALSE(list.Find("app"));
}

TEST(FileItemList, BuildTakesTheServedFilesThatExist)
{
    TempDir dir;
    WriteFileBytes(dir / "kolvane", "program");
    WriteFileBytes(dir / "Resources.dat", "archive");
    WriteFileBytes(dir / "other.txt", "not served");
    std::vector<std::shared_ptr<CKVFileItem>> items;
    CKVFileItemList::Build(items, W(dir.path()));
    // The order is fixed too, and other.txt is left out although it lies in the folder. The ASSERT
    // keeps the indexing below within the list.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->m_name, "kolvane");
    EXPECT_EQ(items[0]->m_size, 7u);
    EXPECT_EQ(items[1]->m_name, "Resources.dat");
    EXPECT_TRUE(CKVFileItemList::Find(items, "resources.DAT"));
    EXPECT_FALSE(CKVFileItemList::Find(items, "other.txt"));
}

TEST(ProgramPath, OwnExecutable)
{
    const std::wstring exe = GetProgramPath(0);
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(WideToUtf8(exe), fs::canonical("/proc/self/exe").string());
    EXPECT_TRUE(FileExists(exe));
    // No alternative executable beside the test program: the own path.
    EXPECT_EQ(GetProgramPath(1), exe);
    EXPECT_EQ(GetProgramPath(2), exe);
    EXPECT_EQ(std::wstring(kAlternativeProgramNames[0]).size(), 14u);
    EXPECT_EQ(std::wstring(kAlternativeProgramNames[1]).size(), 14u);

    const std::wstring arg0 = GetCommandLineArg0();
    ASSERT_FALSE(arg0.empty());
    // Only the last parts are compared, since the program may have been started by a relative
    // path.
    EXPECT_EQ(fs::path(WideToUtf8(arg0)).filename(), fs::path(WideToUtf8(exe)).filename());
}

TEST(ProgramPath, VersionBuildTimeAndFixedTexts)
{
    EXPECT_EQ(GetProgramVersionText(), AnsiToWide(KV_VERSION_TEXT));
    std::wstring text;
    LoadProgramVersion(text);
    EXPECT_EQ(text, GetProgramVersionText());
    const int64_t linked = GetModuleLinkTimeStamp();
    // The lower bound also rules out 0, the answer for a file that has no stamp.
    EXPECT_GT(linked, 1600000000);
    EXPECT_LE(linked, time(nullptr));
    EXPECT_EQ(LoadResString290(), L"???");
    const std::wstring inn = LoadResString289();
    // Only the shape is checked, ten decimal digits, not the number itself.
    EXPECT_EQ(inn.size(), 10u);
    EXPECT_TRUE(std::all_of(inn.begin(), inn.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }));
}

TEST(ProgramPath, TheLinkTimeTravelsWithTheExecutable)
{
    // A copy of this executable, dated 2001: its file time says nothing of
    // when it was built, the stamp does.
    TempDir dir;
    const fs::path copy = dir / "copy";
    // The stamp is written into a copy, so the running executable stays as it is.
    fs::copy_file("/proc/self/exe", copy);
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);

    const int64_t linked = GetModuleLinkTimeStamp();
    EXPECT_GT(linked, 1600000000);
    EXPECT_EQ(GetFileLinkTimeStamp(W(copy)), linked);

    // The build's step writes the time in place and nothing else.
    auto read = [](const fs::path& file) {
        std::string bytes(fs::file_size(file), '\0');
        FILE* f = fopen(file.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
            fclose(f);
        }
        return bytes;
    };
    const std::string before = read(copy);
    ASSERT_TRUE(StampLinkTime(W(copy), 1712345678));
    EXPECT_EQ(GetFileLinkTimeStamp(W(copy)), 1712345678);
    const std::string after = read(copy);
    ASSERT_EQ(after.size(), before.size());
    // The bytes that changed lie within the value after the key. (Searched
    // from the change: the test's own expected bytes may be in the binary.)
    size_t first = 0;
    // The two loops close in from both ends, so that first is the first changed byte and end is
    // one past the last. The ASSERT_LT after them fails if nothing changed.
    while (first < before.size() && before[first] == after[first])
        ++first;
    size_t end = before.size();
    while (end > first && before[end - 1] == after[end - 1])
        --end;
    ASSERT_LT(first, end);
    // rfind goes backwards from the change to the nearest key. The zero byte is added as a
    // character because a literal converted to std::string would end before it.
    const size_t key = after.rfind(std::string("LinkTime") + '\0', first);
    ASSERT_NE(key, std::string::npos);
    // Eight letters and the closing zero byte make 9. The value is 20 characters wide: ten zeros,
    // then the ten digits of 1712345678. Digits equal in the old and new stamp do not count as
    // changed, so first may lie beyond value.
    const size_t value = key + 9;
    EXPECT_GE(first, value);
    EXPECT_LE(end, value + 20);
    EXPECT_EQ(after.substr(value, 20), "00000000001712345678");
    EXPECT_EQ(GetFileVersionString(L"ProductVersion", W(copy)), AnsiToWide(KV_VERSION_TEXT));

    // Files without a stamp.
    WriteFileBytes(dir / "plain", "no stamp here");
    EXPECT_EQ(GetFileLinkTimeStamp(W(dir / "plain")), 0);
    EXPECT_FALSE(StampLinkTime(W(dir / "plain"), 1712345678));
    // A refused stamp must leave the file's bytes as they were.
    EXPECT_EQ(ReadFileBytes(dir / "plain"), "no stamp here");
    EXPECT_EQ(GetFileLinkTimeStamp(W(dir / "missing")), 0);
    EXPECT_FALSE(StampLinkTime(W(dir / "missing"), 1712345678));
}

namespace {

std::string Md5sum(const fs::path& file)
{
    std::string out;
    FILE* pipe = popen(("md5sum '" + file.string() + "'").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[128];
    // md5sum prints the 32 digits first and the file name after them. A failure gives a shorter
    // text, which the caller catches by its length.
    if (fgets(buffer, sizeof(buffer), pipe))
        out.assign(buffer, strnlen(buffer, 32));
    pclose(pipe);
    return out;
}

}  // namespace

TEST(FileMD5, EqualsMd5sum)
{
    TempDir dir;
    std::string bytes;
    for (size_t i = 0; i < 200000; ++i)
        bytes += static_cast<char>((i * 7919) >> 3);
    // The sizes sit at block edges: 55 bytes is the most that fits one 64-byte MD5 block with its
    // padding, 64 fills a block, and three sizes lie around 65536.
    for (size_t size : {size_t(0), size_t(1), size_t(55), size_t(64), size_t(65535), size_t(65536), size_t(65537),
                        size_t(100000), size_t(200000)}) {
        const fs::path file = dir / ("f" + std::to_string(size));
        WriteFileBytes(file, bytes.substr(0, size));
        const std::string expected = Md5sum(file);
        ASSERT_EQ(expected.size(), 32u);
        EXPECT_EQ(GetFileMD5(W(file)), expected) << size;
    }
    // A fixed digest, so the empty file is also checked without md5sum. A folder, a missing file
    // and an empty path give an empty text instead.
    EXPECT_EQ(GetFileMD5(W(dir / "f0")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetFileMD5(W(dir.path())), "");
    EXPECT_EQ(GetFileMD5(W(dir / "missing")), "");
    EXPECT_EQ(GetFileMD5(L""), "");

    // A file that has a size but fails on reading (the loopback device has
    // no speed) gives no digest, not the digest of nothing.
    const int fd = ::open("/sys/class/net/lo/speed", O_RDONLY | O_CLOEXEC);
    char byte;
    // The check runs only where the device file opens and its read fails; on other machines it is
    // skipped.
    if (fd >= 0 && ::read(fd, &byte, 1) < 0) {
        EXPECT_EQ(GetFileMD5(L"/sys/class/net/lo/speed"), "");
    }
    if (fd >= 0)
        ::close(fd);
}
