#include "shared/ZipOneFile.h"

#include <easylogging++.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "LogSetup.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kv::test::ReadFileBytes;
using kv::test::TempDir;
using kv::test::WriteFileBytes;

namespace {

std::wstring W(const fs::path& p)
{
    return PathFromNative(p.string());
}

std::string RunAndRead(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

struct Entry {
    std::string rawName;
    // The name as an archive reader that follows the format gives it: the
    // raw bytes when the entry is flagged as UTF-8, else the bytes read as
    // code page 437.
    std::string strictName;
    std::string content;
    uint16_t method = 0;
};

std::vector<Entry> ReadArchive(const fs::path& archivePath)
{
    std::vector<Entry> entries;
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        Entry e;
        e.rawName = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        e.strictName = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        e.method = st.comp_method;
        zip_file_t* f = zip_fopen_index(archive, i, 0);
        e.content.resize(st.size);
        if (f) {
            zip_fread(f, e.content.data(), st.size);
            zip_fclose(f);
        }
        entries.push_back(e);
    }
    zip_close(archive);
    return entries;
}

}  // namespace

TEST(ZipOneFile, CyrillicNameStoredInCodePage866)
{
    TempDir dir;
    const fs::path source = dir / WideToUtf8(L"Продажи.csv");
    const std::string content = std::string(5000, 'a') + "строка;1;2\n";
    WriteFileBytes(source, content);
    const fs::path archive = dir / WideToUtf8(L"Продажи.csv_обработан_2024-05-01.zip");
    ASSERT_TRUE(ZipOneFile(W(source), W(archive)));

    const auto entries = ReadArchive(archive);
    ASSERT_EQ(entries.size(), 1u);
    const std::string cp866 = AnsiToOem866(WideToAnsi(L"Продажи.csv"));
    EXPECT_EQ(entries[0].rawName, cp866);
    EXPECT_EQ(AnsiToWide(Oem866ToAnsi(entries[0].rawName)), L"Продажи.csv");
    EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[0].content, content);

    // Info-ZIP reads the archive: one entry whose name is the code page 866
    // bytes, and the content comes back whole.
    const std::string listing = RunAndRead("LC_ALL=C unzip -l '" + archive.string() + "' 2>&1");
    EXPECT_NE(listing.find(cp866), std::string::npos) << listing;
    EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
    EXPECT_EQ(RunAndRead("LC_ALL=C unzip -p '" + archive.string() + "'"), content);
    EXPECT_EQ(std::system(("LC_ALL=C unzip -tq '" + archive.string() + "' >/dev/null 2>&1").c_str()), 0);
}

// Code page 866 bytes of many Cyrillic names (most lower-case ones) also
// read as UTF-8. Every name packs with its 866 bytes stored raw and without
// the UTF-8 flag, so that Info-ZIP, told the archive's code page, gives the
// names back.
TEST(ZipOneFile, EveryCyrillicNamePacksInCodePage866)
{
    const std::wstring names[] = {
        L"ПРОДАЖИ.CSV", L"ОСТАТКИ_СКЛАД.DBF",             // upper case
        L"сальдо.csv",  L"сад.csv",          L"ёлка.dbf",  // lower case
        L"приход май.txt", L"щука-эхо.csv",
        L"Сальдо.csv", L"Ёлка Ёжик.DBF", L"Отчёт_аптеки №2.csv",  // mixed
        L"Остатки.csv", L"report-Май.csv",
    };
    TempDir dir;
    fs::create_directory(dir / "sources");
    const fs::path archive = dir / "all.zip";
    for (const auto& name : names) {
        const fs::path source = dir / "sources" / WideToUtf8(name);
        WriteFileBytes(source, "content of " + WideToUtf8(name));
        EXPECT_TRUE(ZipOneFile(W(source), W(archive))) << WideToUtf8(name);
        // Packed alone into an archive of its own as well.
        const fs::path single = dir / (WideToUtf8(name) + ".zip");
        EXPECT_TRUE(ZipOneFile(W(source), W(single))) << WideToUtf8(name);
        const auto entries = ReadArchive(single);
        ASSERT_EQ(entries.size(), 1u) << WideToUtf8(name);
        EXPECT_EQ(entries[0].rawName, AnsiToOem866(WideToAnsi(name))) << WideToUtf8(name);
        EXPECT_EQ(entries[0].strictName, WideToUtf8(CodePageToWide(entries[0].rawName, 437))) << WideToUtf8(name);
    }

    const auto entries = ReadArchive(archive);
    ASSERT_EQ(entries.size(), std::size(names));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].rawName, AnsiToOem866(WideToAnsi(names[i]))) << WideToUtf8(names[i]);
        EXPECT_EQ(entries[i].content, "content of " + WideToUtf8(names[i]));
        // Not flagged as UTF-8: the bytes are code page 866.
        EXPECT_EQ(entries[i].strictName, WideToUtf8(CodePageToWide(entries[i].rawName, 437))) << WideToUtf8(names[i]);
    }

    // Info-ZIP extracts every file under the name's bytes, which read
    // through code page 866 give the name back.
    const fs::path out = dir / "out";
    EXPECT_EQ(RunAndRead("LC_ALL=C unzip -qq -d '" + out.string() + "' '" + archive.string() + "' 2>&1"), "");
    std::set<std::wstring> extracted;
    for (const auto& e : fs::directory_iterator(out)) {
        extracted.insert(AnsiToWide(Oem866ToAnsi(e.path().filename().string())));
        EXPECT_EQ(ReadFileBytes(e.path()), "content of " + WideToUtf8(AnsiToWide(Oem866ToAnsi(e.path().filename().string()))));
    }
    EXPECT_EQ(extracted, std::set<std::wstring>(std::begin(names), std::end(names)));

    // Nothing but the archives was left beside them.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, std::size(names) + 1);
}

TEST(ZipOneFile, PackingTwiceKeepsOneEntryWithTheSecondCopy)
{
    TempDir dir;
    WriteFileBytes(dir / "other.txt", "other");
    WriteFileBytes(dir / "data.csv", "first");
    const fs::path archive = dir / "a.zip";
    ASSERT_TRUE(ZipOneFile(W(dir / "other.txt"), W(archive)));
    ASSERT_TRUE(ZipOneFile(W(dir / "data.csv"), W(archive)));
    WriteFileBytes(dir / "data.csv", "second copy");
    ASSERT_TRUE(ZipOneFile(W(dir / "data.csv"), W(archive)));

    const auto entries = ReadArchive(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].rawName, "other.txt");
    EXPECT_EQ(entries[0].content, "other");
    EXPECT_EQ(entries[1].rawName, "data.csv");
    EXPECT_EQ(entries[1].content, "second copy");
}

TEST(ZipOneFile, SameCyrillicNameIsReplacedToo)
{
    TempDir dir;
    const fs::path source = dir / WideToUtf8(L"Остатки.csv");
    const fs::path archive = dir / "a.zip";
    WriteFileBytes(source, "1");
    ASSERT_TRUE(ZipOneFile(W(source), W(archive)));
    WriteFileBytes(source, "22");
    ASSERT_TRUE(ZipOneFile(W(source), W(archive)));
    const auto entries = ReadArchive(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].content, "22");
}

TEST(ZipOneFile, FailuresAreLoggedAndLeaveTheArchiveAsItWas)
{
    TempDir dir;
    const auto log = kv::SetupLogging(dir / "logs");
    ASSERT_FALSE(log.empty());

    WriteFileBytes(dir / "kept.txt", "kept");
    const fs::path archive = dir / "a.zip";
    ASSERT_TRUE(ZipOneFile(W(dir / "kept.txt"), W(archive)));
    const std::string before = ReadFileBytes(archive);

    // A missing source.
    EXPECT_FALSE(ZipOneFile(W(dir / "missing.csv"), W(archive)));
    EXPECT_EQ(ReadFileBytes(archive), before);
    EXPECT_FALSE(ZipOneFile(W(dir / "missing.csv"), W(dir / "new.zip")));
    EXPECT_FALSE(fs::exists(dir / "new.zip"));

    // An archive in a folder that does not exist.
    EXPECT_FALSE(ZipOneFile(W(dir / "kept.txt"), W(dir / "no-folder" / "a.zip")));
    // A file that is no archive.
    WriteFileBytes(dir / "bad.zip", "this is no zip archive at all, not even close");
    EXPECT_FALSE(ZipOneFile(W(dir / "kept.txt"), W(dir / "bad.zip")));
    EXPECT_EQ(ReadFileBytes(dir / "bad.zip"), "this is no zip archive at all, not even close");
    // No draft of a failed packing stays behind.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

    kv::FlushLog();
    kv::SilenceLogging();
    const std::string text = ReadFileBytes(log);
    size_t errors = 0;
    for (size_t pos = text.find(" ERROR "); pos != std::string::npos; pos = text.find(" ERROR ", pos + 1))
        ++errors;
    EXPECT_EQ(errors, 4u) << text;
    EXPECT_NE(text.find("Failure to create temporary file"), std::string::npos) << text;
    EXPECT_NE(text.find("Not a zip archive"), std::string::npos) << text;
}

namespace {

// The files of the folder whose names hold ".tmp-".
std::vector<std::string> Drafts(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// A process id that no process has now: a child that ended.
pid_t EndedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(ZipOneFile, AKilledPackingLeavesTheArchiveWholeAndItsDraftsGoNextTime)
{
    TempDir dir;
    // Random bytes deflate slowly enough to be killed at many points.
    std::string bytes(2u << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    const fs::path source = dir / "sales.csv";
    WriteFileBytes(source, bytes);
    const fs::path archive = dir / "sales_обработан_2024-06-10.zip";
    WriteFileBytes(dir / "earlier.csv", "the earlier file");
    ASSERT_TRUE(ZipOneFile(W(dir / "earlier.csv"), W(archive)));
    const std::string before = ReadFileBytes(archive);

    // How long one packing takes here, to spread the kills over it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZipOneFile(W(source), W(dir / "timing.zip")));
    const auto whole = std::chrono::steady_clock::now() - start;
    fs::remove(dir / "timing.zip");

    // The kills are spread over the measured time; a child that finished
    // before its kill (the machine got faster than measured) narrows the
    // window, so that enough kills land inside the packing whatever the load.
    constexpr int kPoints = 24;
    int interrupted = 0;
    int leftDrafts = 0;
    auto window = whole;
    for (int trial = 0; (interrupted < kPoints / 2 || leftDrafts < kPoints / 2) && trial < 8 * kPoints; ++trial) {
        SCOPED_TRACE(trial);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(ZipOneFile(W(source), W(archive)) ? 0 : 1);
        std::this_thread::sleep_for(window * (trial % (kPoints + 1)) / kPoints);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status);
        interrupted += killed ? 1 : 0;
        if (!killed)
            window = window * 3 / 4;

        // The archive is the earlier one or the new one, never a part.
        const std::vector<Entry> entries = ReadArchive(archive);
        ASSERT_FALSE(entries.empty());
        const std::string now = ReadFileBytes(archive);
        if (now != before) {
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[1].content, bytes);
        }
        EXPECT_EQ(ReadFileBytes(source), bytes);

        // The next run removes whatever draft the kill left.
        leftDrafts += Drafts(dir.path()).empty() ? 0 : 1;
        RemoveStaleArchiveDrafts(W(dir.path()), W("sales_обработан_"));
        EXPECT_TRUE(Drafts(dir.path()).empty());
        WriteFileBytes(archive, before);
    }
    EXPECT_GE(interrupted, kPoints / 2);
    EXPECT_GE(leftDrafts, kPoints / 2);
}

TEST(ZipOneFile, OnlyDraftsOfEndedProcessesBesideTheSourcesArchivesAreRemoved)
{
    TempDir dir;
    const std::string ended = std::to_string(EndedProcessId());
    const std::string running = std::to_string(::getppid());
    const std::vector<std::string> stale = {
        "sales_обработан_2024-06-09.zip.tmp-" + ended + "-1",
        "sales_обработан_2024-06-10.zip.tmp-" + ended + "-12.aB3xZ9",
    };
    const std::vector<std::string> kept = {
        "sales_обработан_2024-06-10.zip.tmp-" + running + "-1",            // its packing still runs
        "sales_обработан_2024-06-10.zip.tmp-" + std::to_string(::getpid()) + "-3",  // this process's
        "goods_обработан_2024-06-10.zip.tmp-" + ended + "-1",              // another source's
        "sales_обработан_2024-06-10.zip",
        "sales.csv",
        "sales_обработан_2024-06-10.zip.tmp-" + ended + "-1.toolong",
        "sales_обработан_2024-06-10.zip.tmp-x-1",
        "sales_обработан_2024-06-10.zip.tmp-" + ended,
    };
    for (const auto& name : stale)
        WriteFileBytes(dir / name, "draft");
    for (const auto& name : kept)
        WriteFileBytes(dir / name, "kept");
    // A folder of a draft's name is no draft.
    fs::create_directories(dir / ("sales_обработан_2024-06-11.zip.tmp-" + ended + "-2"));

    EXPECT_EQ(RemoveStaleArchiveDrafts(W(dir.path()), W("sales_обработан_")), stale.size());
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ("sales_обработан_2024-06-11.zip.tmp-" + ended + "-2")));
    // A folder that does not exist has nothing to remove.
    EXPECT_EQ(RemoveStaleArchiveDrafts(W(dir / "missing"), W("sales_обработан_")), 0u);
}
