/*
 * Exercises process launching, command-line splitting, file access, folder listing and the free
 * file functions against the real system, with real child processes and real files in a temporary
 * folder. Inputs are usually prepared with std::filesystem or WriteFileBytes, and written files
 * are read back with ReadFileBytes, so the library is not checked merely against itself. Failures
 * are checked as closely as successes: the return value, the kept error code, and what happens to
 * the caller's data. The process tests need a Unix-like system with /bin/sh and /proc.
 */
#include "shared/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kv::test::ReadFileBytes;
using kv::test::TempDir;
using kv::test::WriteFileBytes;

namespace {

// The functions under test take wide strings while the paths here yield narrow native ones, so
// paths go through PathFromNative before they reach the library.
std::wstring W(const fs::path& p)
{
    return PathFromNative(p.string());
}

// Files of the system that open but fail on reading: /proc/self/mem at
// offset 0 (nothing mapped there: EIO) and a network attribute the loopback
// device has no value for (EINVAL, with a size of 4096). Those that are not
// there, or read, are left out.
std::vector<std::string> FilesThatFailOnRead()
{
    std::vector<std::string> found;
    for (const char* path : {"/proc/self/mem", "/sys/class/net/lo/speed"}) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // One byte is enough to provoke the error. A read that returns 0, as at the end of an
        // empty file, counts as success and keeps the path out of the list.
        char byte;
        if (::read(fd, &byte, 1) < 0)
            found.push_back(path);
        ::close(fd);
    }
    return found;
}

}  // namespace

// --- processes --------------------------------------------------------------

TEST(ProcessLauncher, StartsInTheChosenFolderAndItsExitIsSeen)
{
    TempDir dir;
    fs::create_directory(dir / "work");
    CProcessLauncher launcher;
    // The relative name out.txt lands in whatever folder the child runs in, so finding it under
    // work proves the folder was set. Exit code 7 cannot be mistaken for plain success or for the
    // initial -1.
    launcher.m_commandLine = L"/bin/sh -c \"pwd > out.txt; exit 7\"";
    launcher.m_workingFolder = W(dir / "work");
    ASSERT_TRUE(launcher.Start()) << WideToUtf8(launcher.GetLastErrorText());
    EXPECT_GT(launcher.m_processId, 0);
    int exitCode = -1;
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 7);
    // The path is made canonical because the temporary folder may be reached through a symbolic
    // link, while the child reports the resolved path. The line break is the one pwd adds.
    EXPECT_EQ(ReadFileBytes(dir / "work" / "out.txt"), fs::canonical(dir / "work").string() + "\n");
    EXPECT_EQ(launcher.m_lastError, 0u);
    EXPECT_TRUE(launcher.GetLastErrorText().empty());
}

TEST(ProcessLauncher, ApplicationNameAloneWhenNoCommandLine)
{
    CProcessLauncher launcher;
    // With m_commandLine left empty, this name is the program to run. /bin/false exits with 1,
    // which differs from both the initial -1 and success.
    launcher.m_applicationName = L"/bin/false";
    ASSERT_TRUE(launcher.Start());
    int exitCode = -1;
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 1);
}

TEST(ProcessLauncher, MissingProgramKeepsCodeTwoAndItsText)
{
    TempDir dir;
    // Three ways to have no program: a command line with an argument, an application name alone,
    // and neither of them. Having nothing to start is reported just like a missing file.
    for (const auto& setup : {std::pair<std::wstring, std::wstring>{W(dir / "nothing.exe") + L" -x", L""},
                              std::pair<std::wstring, std::wstring>{L"", W(dir / "nothing.exe")},
                              std::pair<std::wstring, std::wstring>{L"", L""}}) {
        CProcessLauncher launcher;
        launcher.m_commandLine = setup.first;
        launcher.m_applicationName = setup.second;
        EXPECT_FALSE(launcher.Start());
        // The code is ENOENT, and it must come from Start itself, not later as the exit code of a
        // child that could not run the program.
        EXPECT_EQ(launcher.m_lastError, 2u);
        EXPECT_EQ(launcher.GetLastErrorText(), GetErrorMessage(2));
        EXPECT_FALSE(launcher.GetLastErrorText().empty());
        EXPECT_EQ(launcher.m_processId, 0);
        int exitCode = 0;
        // With no process started there is nothing to wait for, so Wait reports false even with a
        // limit of 0.
        EXPECT_FALSE(launcher.Wait(0, exitCode));
    }
}

TEST(ProcessLauncher, MissingWorkingFolderFails)
{
    TempDir dir;
    CProcessLauncher launcher;
    // This program exists, so the working folder is the sole cause of failure here.
    launcher.m_commandLine = L"/bin/true";
    launcher.m_workingFolder = W(dir / "no-such-folder");
    EXPECT_FALSE(launcher.Start());
    EXPECT_NE(launcher.m_lastError, 0u);
    EXPECT_FALSE(launcher.GetLastErrorText().empty());
}

TEST(ProcessLauncher, RelativeProgramIsTakenFromTheCallersFolder)
{
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "work");
    WriteFileBytes(dir / "bin" / "tool.sh", "#!/bin/sh\nexit 5\n");
    // The script needs its execute bit, otherwise the start would fail for a reason this test is
    // not about.
    fs::permissions(dir / "bin" / "tool.sh", fs::perms::owner_all);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    CProcessLauncher launcher;
    launcher.m_commandLine = L"bin/tool.sh";
    // The work folder has no bin/tool.sh. If the relative name were resolved after the change to
    // the working folder, the program would not be found.
    launcher.m_workingFolder = W(dir / "work");
    // The result is kept and asserted later because a failing ASSERT leaves the test at once. The
    // current folder belongs to the whole test process and must be restored first, or later tests
    // would run from a temporary folder.
    const bool started = launcher.Start();
    fs::current_path(before);
    ASSERT_TRUE(started) << WideToUtf8(launcher.GetLastErrorText());
    int exitCode = -1;
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 5);
}

TEST(ProcessLauncher, ChildInheritsNoOpenFiles)
{
    TempDir dir;
    const int fd = ::open((dir / "held").c_str(), O_CREAT | O_RDWR, 0600);  // inheritable on purpose
    ASSERT_GE(fd, 0);
    // F_DUPFD takes the lowest free number from 100 upwards and leaves close-on-exec off on the
    // copy. The child would therefore inherit it unless the launcher prevents that, and a number
    // this high is unlikely to be one the shell opens itself.
    const int high = ::fcntl(fd, F_DUPFD, 100);
    ASSERT_GE(high, 100);
    CProcessLauncher launcher;
    // In the child, test -e exits with 0 if the descriptor exists and 1 if it does not, so the
    // expected exit code of 1 means that nothing was inherited.
    launcher.m_commandLine = L"/bin/sh -c \"test -e /proc/self/fd/" + std::to_wstring(high) + L"\"";
    ASSERT_TRUE(launcher.Start());
    int exitCode = -1;
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 1);
    ::close(high);
    ::close(fd);
}

TEST(ProcessLauncher, StartAgainAndWaitWithTimeout)
{
    CProcessLauncher launcher;
    launcher.m_commandLine = L"/bin/sleep 5";
    ASSERT_TRUE(launcher.Start());
    // Saved because the second Start replaces m_processId.
    const pid_t first = launcher.m_processId;
    int exitCode = 0;
    // Running out of time does not end the child or make the launcher forget it: the next Wait
    // still collects its exit.
    EXPECT_FALSE(launcher.Wait(20, exitCode));
    ::kill(first, SIGKILL);
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    // A child ended by a signal is reported the way shells do it, as 128 plus the signal number:
    // for SIGKILL, 128 + 9 = 137.
    EXPECT_EQ(exitCode, 128 + SIGKILL);
    launcher.m_commandLine = L"/bin/true";
    ASSERT_TRUE(launcher.Start());
    EXPECT_NE(launcher.m_processId, first);
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 0);
}

TEST(SplitCommandLine, FollowsTheStartupRules)
{
    struct Case {
        std::wstring line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"\"/opt/Kolvane/Ravolt32\" -updater -updfile:\"/data/Kolvane-Update/updateinfo.dat\" -pid:4242 ",
         {L"/opt/Kolvane/Ravolt32", L"-updater", L"-updfile:/data/Kolvane-Update/updateinfo.dat", L"-pid:4242"}},
        {L"  a\tb  ", {L"a", L"b"}},
        {L"\"a b\" c", {L"a b", L"c"}},
        {L"a\\\\b \\\"x\\\"", {L"a\\\\b", L"\"x\""}},
        {L"\"a\\\\\" b", {L"a\\", L"b"}},
        {L"\"\"", {L""}},
        {L"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << WideToUtf8(c.line);
}

// --- file object ------------------------------------------------------------

TEST(FileWorker, ReadsInPiecesOf64KiB)
{
    TempDir dir;
    WriteFileBytes(dir / "f.bin", std::string(100000, 'x'));
    CFileWorker file;
    file.m_fileName = W(dir / "f.bin");
    file.m_desiredAccess = GENERIC_READ;
    file.m_creationDisposition = OPEN_EXISTING;
    ASSERT_TRUE(file.Open());
    // Read is not told the buffer's size, so the buffer must hold a full kReadBlock.
    std::vector<uint8_t> buffer(CFileWorker::kReadBlock);
    std::vector<uint32_t> counts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(file.Read(buffer.data()));
        counts.push_back(file.m_bytesRead);
    }
    // 100000 bytes arrive as 65536 and then 34464. The third Read still returns true with a count
    // of 0, so callers must detect the end of the file by m_bytesRead, not by a false result.
    EXPECT_EQ(counts, (std::vector<uint32_t>{65536, 34464, 0}));
    EXPECT_EQ(file.m_position, 100000);
    // The first argument chooses the origin: 0 counts from the start of the file, 1 from the
    // current position. That gives 10, then 10 + 5 = 15.
    file.Seek(0, 10);
    EXPECT_EQ(file.m_position, 10);
    file.Seek(1, 5);
    EXPECT_EQ(file.m_position, 15);
}

TEST(FileWorker, WritesAndCloseRestoresDefaults)
{
    TempDir dir;
    CFileWorker file;
    file.m_fileName = W(dir / "new.bin");
    ASSERT_TRUE(file.Open());  // read and write, created anew
    EXPECT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("hello", 5));
    EXPECT_EQ(file.m_bytesWritten, 5u);
    EXPECT_EQ(file.m_position, 5);
    // Changed while the file is open so that the checks below can show Close putting the defaults
    // back. The file name is kept, which lets the same worker be opened again.
    file.m_creationDisposition = OPEN_EXISTING;
    file.m_desiredAccess = GENERIC_READ;
    file.Close();
    EXPECT_EQ(file.m_hFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file.m_desiredAccess, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(file.m_creationDisposition, CREATE_ALWAYS);
    EXPECT_EQ(file.m_fileName, W(dir / "new.bin"));
    EXPECT_EQ(ReadFileBytes(dir / "new.bin"), "hello");

    // Open again with the defaults: created anew, so empty.
    ASSERT_TRUE(file.Open());
    file.Close();
    EXPECT_EQ(ReadFileBytes(dir / "new.bin"), "");
}

TEST(FileWorker, OpenOnAnOpenWorkerKeepsTheCallersSettings)
{
    TempDir dir;
    WriteFileBytes(dir / "data.bin", "keep me");
    CFileWorker file;
    file.m_fileName = W(dir / "data.bin");
    file.m_desiredAccess = GENERIC_READ;
    file.m_creationDisposition = OPEN_EXISTING;
    ASSERT_TRUE(file.Open());
    // Close resets the settings to read and write with CREATE_ALWAYS. If a second Open closed the
    // file without keeping the caller's settings, it would recreate data.bin empty; the content
    // checks below would catch that.
    ASSERT_TRUE(file.Open());  // again, while open
    EXPECT_EQ(file.m_desiredAccess, static_cast<uint32_t>(GENERIC_READ));
    EXPECT_EQ(file.m_creationDisposition, static_cast<uint32_t>(OPEN_EXISTING));
    std::vector<uint8_t> buffer(CFileWorker::kReadBlock);
    ASSERT_TRUE(file.Read(buffer.data()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + file.m_bytesRead), "keep me");
    EXPECT_FALSE(file.Write("x", 1));  // opened for reading only
    file.Close();
    EXPECT_EQ(ReadFileBytes(dir / "data.bin"), "keep me");
}

TEST(FileWorker, FailuresKeepTheErrorAndChangeNothing)
{
    TempDir dir;
    CFileWorker file;
    file.m_fileName = W(dir / "missing.bin");
    // The default disposition, CREATE_ALWAYS, would create the missing file and the open would
    // succeed.
    file.m_creationDisposition = OPEN_EXISTING;
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(file.m_lastError, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file.m_hFile, INVALID_HANDLE_VALUE);

    uint8_t buffer[CFileWorker::kReadBlock];
    EXPECT_FALSE(file.Read(buffer));
    EXPECT_EQ(file.m_lastError, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(file.Write("x", 1));
    // Without an open file Seek has no effect, so the position stays 0 instead of becoming 3.
    file.Seek(0, 3);
    EXPECT_EQ(file.m_position, 0);
    EXPECT_FALSE(fs::exists(dir / "missing.bin"));

    // On POSIX systems a folder can be opened for reading at the system level, yet Open has to
    // refuse it.
    CFileWorker folder;
    folder.m_fileName = W(dir.path());
    folder.m_desiredAccess = GENERIC_READ;
    folder.m_creationDisposition = OPEN_EXISTING;
    EXPECT_FALSE(folder.Open());
    EXPECT_NE(folder.m_lastError, 0u);

    CFileWorker exclusive;
    WriteFileBytes(dir / "there", "1");
    exclusive.m_fileName = W(dir / "there");
    exclusive.m_creationDisposition = CREATE_NEW;
    EXPECT_FALSE(exclusive.Open());
    // The kept code is the system's own errno value here, not the Windows number for an existing
    // file.
    EXPECT_EQ(exclusive.m_lastError, static_cast<uint32_t>(EEXIST));
}

// --- folders ----------------------------------------------------------------

class FolderScan : public ::testing::Test {
protected:
    // The names mix upper, lower and Cyrillic letters for the case-insensitive tests, and the
    // differing sizes help tell entries apart. The folder sub stays empty, which one test relies
    // on.
    void SetUp() override
    {
        WriteFileBytes(dir / "ReadMe.txt", "12345");
        WriteFileBytes(dir / "data.XML", "x");
        WriteFileBytes(dir / "b.xml", "yy");
        WriteFileBytes(dir / "Отчёт-1.CSV", "z");
        fs::create_directory(dir / "sub");
    }
    std::vector<std::wstring> Names(const CFolderScanner& scanner)
    {
        std::vector<std::wstring> names;
        for (const auto& e : scanner.GetEntries())
            names.push_back(e->name);
        // The system lists a folder in no fixed order. Sorting is by character code, so capitals
        // come before small letters and Cyrillic last; expected lists must be written in that
        // order.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
};

TEST_F(FolderScan, WholeFolderWithoutTrailingSeparator)
{
    CFolderScanner scanner;
    ASSERT_TRUE(scanner.Scan(W(dir.path())));
    EXPECT_EQ(Names(scanner), (std::vector<std::wstring>{L"ReadMe.txt", L"b.xml", L"data.XML", L"sub", L"Отчёт-1.CSV"}));
    // The folder is stored with a separator at its end even though the caller gave none.
    EXPECT_EQ(scanner.GetFolder(), W(dir.path()) + L"/");
    EXPECT_TRUE(scanner.GetMask().empty());
    const auto* sub = scanner.FindFile(L"SUB");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->IsDirectory());
    // The folder part of the argument is ignored and the name is compared without regard to letter
    // case, so this finds ReadMe.txt. The entry keeps the spelling found on disk.
    const auto* readme = scanner.FindFile(L"/elsewhere/readme.TXT");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->name, L"ReadMe.txt");
    EXPECT_EQ(readme->size, 5u);
    EXPECT_EQ(readme->attributes, FILE_ATTRIBUTE_NORMAL);
    // The file was just written, so a past moment serves as the lower bound. It is converted first
    // because entries hold file times, which count 100-nanosecond steps from an earlier epoch than
    // Unix seconds.
    EXPECT_GT(readme->lastWriteTime, kv::platform::UnixTimeToFileTime(1600000000));
    EXPECT_EQ(scanner.FindFile(L"nothing.txt"), nullptr);
}

TEST_F(FolderScan, MasksIgnoreLetterCase)
{
    // Note that *.* also matches sub, which has no dot, as it does on Windows. The ? stands for
    // one character, so ?.xml finds b.xml but not data.XML.
    struct Case {
        std::wstring mask;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"*.xml", {L"b.xml", L"data.XML"}},
        {L"*.XML", {L"b.xml", L"data.XML"}},
        {L"?.xml", {L"b.xml"}},
        {L"отчёт*.csv", {L"Отчёт-1.CSV"}},
        {L"*.*", {L"ReadMe.txt", L"b.xml", L"data.XML", L"sub", L"Отчёт-1.CSV"}},
        {L"*.none", {}},
    };
    for (const auto& c : cases) {
        CFolderScanner scanner;
        // A mask that finds nothing is a failed listing.
        EXPECT_EQ(scanner.Scan(W(dir.path()) + L"/" + c.mask), !c.names.empty()) << WideToUtf8(c.mask);
        EXPECT_EQ(Names(scanner), c.names) << WideToUtf8(c.mask);
        // The mask is kept even when the scan fails.
        EXPECT_EQ(scanner.GetMask(), c.mask);
    }
}

TEST_F(FolderScan, AnEmptyFolderListsWithoutAMaskButNotWithOne)
{
    const fs::path empty = dir / "sub";
    CFolderScanner scanner;
    EXPECT_TRUE(scanner.Scan(W(empty)));
    EXPECT_TRUE(scanner.GetEntries().empty());
    EXPECT_TRUE(scanner.Scan(W(empty) + L"/*"));  // "." and ".." match, though never listed
    EXPECT_TRUE(scanner.GetEntries().empty());
    // Here not even the two dot entries match, so the result is false although the folder exists.
    // The result of a masked scan tells whether something matched, not whether the folder is
    // there.
    EXPECT_FALSE(scanner.Scan(W(empty) + L"/*.xml"));
    CFindFiles finder;
    EXPECT_FALSE(finder.Scan(W(dir.path()) + L"/*.none"));
    EXPECT_TRUE(finder.GetFiles().empty());
    EXPECT_EQ(FindFileSize(W(dir.path()) + L"/*.none"), 0u);
    EXPECT_EQ(FindFileSize(W(dir.path()) + L"/b.*"), 2u);
}

TEST_F(FolderScan, ExistingFileIsListedAlone)
{
    CFolderScanner scanner;
    // A path without wildcards that names a file gives a listing of that one file, where a
    // folder's path would list its contents.
    ASSERT_TRUE(scanner.Scan(W(dir / "b.xml")));
    EXPECT_EQ(Names(scanner), (std::vector<std::wstring>{L"b.xml"}));
    EXPECT_EQ(scanner.GetEntries().front()->size, 2u);
}

TEST_F(FolderScan, MissingFolderGivesFalseAndNothing)
{
    CFolderScanner scanner;
    // Fills the scanner first, so that the failed scans below have old entries to drop.
    ASSERT_TRUE(scanner.Scan(W(dir.path())));
    EXPECT_FALSE(scanner.Scan(W(dir / "missing")));
    EXPECT_TRUE(scanner.GetEntries().empty());
    EXPECT_FALSE(scanner.Scan(W(dir / "missing" / "*.xml")));
    EXPECT_TRUE(scanner.GetEntries().empty());
}

TEST_F(FolderScan, FindFilesGivesMatchingFilesByName)
{
    CFindFiles finder;
    ASSERT_TRUE(finder.Scan(W(dir.path()) + L"/*"));
    std::vector<std::wstring> names;
    // The folder sub is left out, unlike in CFolderScanner. The names are not sorted here: the
    // container itself must yield them in this order.
    for (const auto& [name, entry] : finder.GetFiles())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"ReadMe.txt", L"b.xml", L"data.XML", L"Отчёт-1.CSV"}));
}

TEST(MatchFileMask, Cases)
{
    EXPECT_TRUE(MatchFileMask(L"abc", L"a*c"));
    // The star may stand for nothing at all.
    EXPECT_TRUE(MatchFileMask(L"ac", L"a*c"));
    EXPECT_FALSE(MatchFileMask(L"ab", L"a*c"));
    EXPECT_TRUE(MatchFileMask(L"a.b.c", L"*.c"));
    EXPECT_TRUE(MatchFileMask(L"noext", L"*.*"));
    // Each question mark takes exactly one character, so two of them cannot cover three letters.
    EXPECT_FALSE(MatchFileMask(L"abc", L"??"));
    EXPECT_TRUE(MatchFileMask(L"ABC", L"a?c"));
}

// --- free functions ---------------------------------------------------------

TEST(FileFunctions, ExistenceTests)
{
    TempDir dir;
    WriteFileBytes(dir / "f.txt", "1");
    const std::string cyrillic = WideToUtf8(L"Файл.txt");
    WriteFileBytes(dir / cyrillic, "2");
    EXPECT_TRUE(FileExists(W(dir / "f.txt")));
    EXPECT_TRUE(FileExistsW(W(dir / "f.txt")));
    // The narrow variant expects ANSI text, so the name is converted from its native form to wide
    // and then to ANSI before the call.
    EXPECT_TRUE(FileExistsA(WideToAnsi(W(dir / cyrillic))));
    EXPECT_FALSE(FileExists(W(dir.path())));
    EXPECT_FALSE(FileExists(W(dir / "missing.txt")));
    EXPECT_FALSE(FileExists(W(dir / "missing" / "f.txt")));
    EXPECT_FALSE(FileExists(L""));
    EXPECT_TRUE(IsDirectory(W(dir.path())));
    EXPECT_FALSE(IsDirectory(W(dir / "f.txt")));
    EXPECT_FALSE(IsDirectory(W(dir / "missing")));
}

TEST(FileFunctions, SizesAndWholeFiles)
{
    TempDir dir;
    // The explicit length keeps the zero byte, at which a plain literal would end. Together with
    // 0xFF it shows that the content is stored as raw bytes, without text conversion.
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(WriteStringToFile(W(dir / "s.bin"), bytes));
    EXPECT_EQ(ReadFileBytes(dir / "s.bin"), bytes);
    EXPECT_EQ(FindFileSize(W(dir / "s.bin")), 4u);
    EXPECT_EQ(FindFileSize(W(dir.path()) + L"/*.bin"), 4u);
    // A missing file gives 0, the same as an empty one, so the size alone cannot tell a caller
    // whether the file exists.
    EXPECT_EQ(FindFileSize(W(dir / "missing")), 0u);
    EXPECT_EQ(FindFileSize(W(dir.path()) + L"/*.none"), 0u);

    // A failed read must leave the caller's string as it was, so the text is built elsewhere or
    // assigned late.
    std::string text = "untouched";
    EXPECT_FALSE(ReadFileToString(W(dir / "missing"), text));
    EXPECT_EQ(text, "untouched");
    ASSERT_TRUE(ReadFileToString(W(dir / "s.bin"), text));
    EXPECT_EQ(text, bytes);

    // Larger than the 65536 bytes of one CFileWorker read, so a reader that stopped after a single
    // block would be caught.
    const std::string big(200000, 'q');
    ASSERT_TRUE(WriteBufferToFile(W(dir / "big"), big.data(), big.size()));
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(ReadFileToBuffer(W(dir / "big"), buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big);

    // Replacing: a shorter text leaves nothing of the longer one.
    ASSERT_TRUE(WriteStringToFile(W(dir / "big"), "x"));
    EXPECT_EQ(ReadFileBytes(dir / "big"), "x");
    // Missing parent folders are not created on writing.
    EXPECT_FALSE(WriteStringToFile(W(dir / "missing" / "f"), "x"));
    EXPECT_FALSE(WriteStringToFile(W(dir.path()), "x"));
}

TEST(FileFunctions, AReadErrorFailsTheWholeRead)
{
    const auto files = FilesThatFailOnRead();
    // Which files fail depends on the system, so having none skips the test instead of failing it.
    if (files.empty())
        GTEST_SKIP() << "no file of the system fails on reading here";
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        // The two readers differ on failure: the buffer is emptied, even of what it held before,
        // while the string below keeps its old text.
        std::vector<uint8_t> buffer = {1, 2, 3};
        EXPECT_FALSE(ReadFileToBuffer(PathFromNative(path), buffer));
        EXPECT_TRUE(buffer.empty());
        std::string text = "untouched";
        EXPECT_FALSE(ReadFileToString(PathFromNative(path), text));
        EXPECT_EQ(text, "untouched");
    }
}

TEST(FileFunctions, NamesAndTexts)
{
    // An empty path stays empty; adding a separator would turn it into the root folder.
    EXPECT_EQ(AddTrailingBackslash(L""), L"");
    EXPECT_EQ(AddTrailingBackslash(L"/data/"), L"/data/");
    EXPECT_EQ(AddTrailingBackslash(L"/data"), L"/data/");
    // Each forbidden character becomes one underscore, so the final >? gives two. Blanks and
    // Cyrillic letters stay.
    EXPECT_EQ(MakeValidFileName(L"Акт: 1/2 <черновик>?"), L"Акт_ 1_2 _черновик__");
    // The star is not replaced, so the result can still contain a wildcard.
    EXPECT_EQ(MakeValidFileName(L"a*b"), L"a*b");
    EXPECT_EQ(MakeValidFileName(L"a\\b\"c|d"), L"a_b_c_d");
    EXPECT_EQ(GetErrorMessage(2), L"No such file or directory");
    EXPECT_EQ(GetErrorMessageA(2), "No such file or directory");
    // An unknown code gives an empty text, so callers cannot count on having a message to show.
    EXPECT_EQ(GetErrorMessage(99999), L"");
    // An empty text gives a null pointer, not an empty copy, so callers must check before using
    // the result.
    EXPECT_EQ(DuplicateWideString(L""), nullptr);
    wchar_t* copy = DuplicateWideString(L"Текст");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::wstring(copy), L"Текст");
    // The copy belongs to the caller and is released with the array form of delete.
    delete[] copy;
}
