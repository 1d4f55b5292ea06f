#include "Logger.h"

#include <easylogging++.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "LogSetup.h"
#include "shared/TextConv.h"
#include "support/FileModes.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Logger, WritesTheConfiguredFileAndFormats)
{
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), dir.path() / "Log" / "KolvaneNew");
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex("Kolvane-" + std::to_string(getpid()) + "-\\d{4}-\\d{2}-\\d{2}\\.log")))
        << file;

    CLogger::Info(WideToAnsi(L"Сведения"));
    CLogger::Error(std::wstring(L"Ошибка \u4E2D"));
    CLogger::Error(std::string());
    kv::FlushLog();
    kv::SilenceLogging();

    const auto lines = Lines(kv::test::ReadFileBytes(file));
    ASSERT_EQ(lines.size(), 4u);
    const std::string stamp = "\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + " Начало логирования"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + " Сведения"))) << lines[1];
    // Error lines take the global format with the same time; the character
    // outside the ANSI code page became '?'.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + " ERROR \\[default\\] Ошибка \\?"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + " ERROR \\[default\\] "))) << lines[3];
}

TEST(Logger, EveryLevelWritesTheSameTimeFormat)
{
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path());
    ASSERT_FALSE(file.empty());
    CLOG(INFO, "default") << "info";
    CLOG(WARNING, "default") << "warning";
    CLOG(ERROR, "default") << "error";
    CLOG(TRACE, "default") << "trace";
    kv::FlushLog();
    kv::SilenceLogging();

    const auto lines = Lines(kv::test::ReadFileBytes(file));
    ASSERT_EQ(lines.size(), 5u);
    const std::regex stamp("\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} .*");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    EXPECT_NE(lines[2].find(" WARNING [default] warning"), std::string::npos) << lines[2];
    EXPECT_NE(lines[4].find(" TRACE ["), std::string::npos) << lines[4];
}

TEST(Logger, TraceLinesNameTheirSourceRelativeToTheSourceTree)
{
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path());
    ASSERT_FALSE(file.empty());
    CLOG(TRACE, "default") << "where";
    kv::FlushLog();
    kv::SilenceLogging();

    const auto lines = Lines(kv::test::ReadFileBytes(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(" \\[tests/client/Logger_test\\.cpp:\\d+\\] where$"))) << lines[1];
}

TEST(Logger, NothingIsWrittenOrReportedWithoutTheLogger)
{
    // The library does not let "default" go; take it out of its registry
    // directly and put a fresh one back afterwards.
    el::Logger* logger = ELPP->registeredLoggers()->get("default", false);
    ASSERT_NE(logger, nullptr);
    ELPP->registeredLoggers()->unregister(logger);
    ASSERT_FALSE(el::Loggers::hasLogger("default"));

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    CLogger::Error("nothing");
    CLogger::Error(std::wstring(L"ничего"));
    CLogger::Info("nothing");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(el::Loggers::hasLogger("default"));  // not registered on the way either

    el::Loggers::getLogger("default", true);
    kv::SilenceLogging();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(Logger, SilentWhenDisabled)
{
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path());
    kv::SilenceLogging();
    CLogger::Error("nothing");
    CLogger::Info("nothing");
    kv::FlushLog();
    EXPECT_EQ(Lines(kv::test::ReadFileBytes(file)).size(), 1u);
}

TEST(Logger, TheLogIsPrivateWhateverTheMask)
{
    kv::test::ScopedUmask mask(022);
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path());
    ASSERT_FALSE(file.empty());
    CLogger::Warning("line");
    kv::FlushLog();
    kv::SilenceLogging();
    EXPECT_EQ(kv::test::ModeOf(dir.path() / "Log"), 0700);
    EXPECT_EQ(kv::test::ModeOf(dir.path() / "Log" / "KolvaneNew"), 0700);
    EXPECT_EQ(kv::test::ModeOf(file), 0600);
    const auto lines = Lines(kv::test::ReadFileBytes(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(".+ WARNING \\[default\\] line"))) << lines[1];
}

// A run's log is bounded: the file moves aside at its size, the older ones
// one place on, the oldest beyond the kept number is removed; every file
// stays private and the newest lines are in the file itself.
TEST(Logger, TheLogRollsOverAtItsSizeAndKeepsItsNumberOfFiles)
{
    kv::test::ScopedUmask mask(022);
    kv::test::TempDir dir;
    constexpr size_t kSize = 4096;
    const auto file = kv::SetupLogging(dir.path(), "Kolvane", kv::LogLimits{kSize, 2});
    ASSERT_FALSE(file.empty());
    const std::string filler(100, 'x');
    for (int i = 0; i < 1000; ++i)
        CLogger::Info("line " + std::to_string(i) + " " + filler);
    CLogger::Info("the last line");
    kv::FlushLog();
    kv::SilenceLogging();
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        ++files;
        // At most one line over the size: the size is checked before each line.
        EXPECT_LE(entry.file_size(), kSize + 200) << entry.path();
        EXPECT_EQ(kv::test::ModeOf(entry.path()), 0600) << entry.path();
    }
    EXPECT_EQ(files, 3u);
    for (const char* kept : {".1", ".2"})
        EXPECT_TRUE(std::filesystem::exists(file.string() + kept)) << kept;
    EXPECT_NE(kv::test::ReadFileBytes(file).find("the last line"), std::string::npos);
    // The numbered lines run on from the oldest kept file to the newest, each
    // line whole ("line 9" is line 9, never the start of line 90).
    const std::regex numbered(".*\\bline ([0-9]+) " + filler);
    std::vector<int> numbers;
    for (const std::string suffix : {".2", ".1", ""}) {
        std::vector<int> inFile;
        for (const std::string& line : Lines(kv::test::ReadFileBytes(file.string() + suffix))) {
            std::smatch match;
            if (std::regex_match(line, match, numbered))
                inFile.push_back(std::stoi(match[1]));
        }
        EXPECT_FALSE(inFile.empty()) << suffix;
        numbers.insert(numbers.end(), inFile.begin(), inFile.end());
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 999);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
}

// A log whose disk is full: the lines that cannot be written are lost, but
// nothing rolls over and no earlier line goes; once lines fit again they are
// appended to the same file. The disk is "full" through the file size limit
// (SIGXFSZ ignored: a write past it fails with EFBIG).
TEST(Logger, AFullDiskRollsNothingOverAndKeepsEveryEarlierLine)
{
    kv::test::TempDir dir;
    constexpr size_t kSize = 4096;
    const auto file = kv::SetupLogging(dir.path(), "Kolvane", kv::LogLimits{kSize, 2});
    ASSERT_FALSE(file.empty());
    const std::string filler(100, 'x');
    for (int i = 0; i < 20; ++i)
        CLogger::Info("before " + std::to_string(i) + " " + filler);
    kv::FlushLog();
    const std::string before = kv::test::ReadFileBytes(file);
    ASSERT_LT(before.size(), kSize);

    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit full = previous;
    full.rlim_cur = before.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    // Far more than the file's size and the kept files together.
    for (int i = 0; i < 200; ++i)
        CLogger::Info("lost " + std::to_string(i) + " " + filler);
    kv::FlushLog();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    CLogger::Info("after the disk has room again");
    kv::FlushLog();
    kv::SilenceLogging();
    const std::string after = kv::test::ReadFileBytes(file);
    EXPECT_EQ(after.rfind(before, 0), 0u) << "an earlier line is gone";
    EXPECT_NE(after.find("after the disk has room again"), std::string::npos);
    EXPECT_LE(after.size(), kSize + 200);
    for (const char* rolled : {".1", ".2"})
        EXPECT_FALSE(std::filesystem::exists(file.string() + rolled)) << rolled;
}

// A line the full disk cut short is dropped: the next line is not glued to
// it, and every line of the file is whole.
TEST(Logger, ALineCutByAFullDiskIsNotGluedToTheNext)
{
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path(), "Kolvane", kv::LogLimits{1 << 20, 2});
    ASSERT_FALSE(file.empty());
    CLogger::Info("before");
    kv::FlushLog();
    const std::string before = kv::test::ReadFileBytes(file);

    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit full = previous;
    full.rlim_cur = before.size() + 40;  // room for a part of the next line
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    CLogger::Info("cut " + std::string(200, 'x'));
    kv::FlushLog();
    CLogger::Info("lost");
    kv::FlushLog();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    CLogger::Info("after the disk has room again");
    kv::FlushLog();
    kv::SilenceLogging();
    const std::string after = kv::test::ReadFileBytes(file);
    EXPECT_EQ(after.find('x'), std::string::npos) << after;
    const size_t at = after.find("after the disk has room again");
    ASSERT_NE(at, std::string::npos);
    const size_t lineStart = after.rfind('\n', at);
    ASSERT_NE(lineStart, std::string::npos);
    EXPECT_EQ(after.substr(lineStart + 1, at - lineStart - 1).find('x'), std::string::npos)
        << "the line is glued to the cut one:\n" << after;
    EXPECT_EQ(after.substr(lineStart + 1, 4), before.substr(0, 4)) << after;
}

// The library's registry of loggers takes its lock before a logger's (when it
// makes or reconfigures one), and a line is written under the logger's lock:
// the writing of a line, rolling and reopening the file included, takes no
// lock of the registry, or the two orders could deadlock. A line written
// while another thread holds the registry goes through; the file rolls over
// on the way. (The logger is given directly: looking it up by name takes the
// registry's lock before the logger's, not inside it.)
TEST(Logger, ALineIsWrittenAndRolledWhileAnotherThreadHoldsTheRegistry)
{
    kv::test::TempDir dir;
    constexpr size_t kSize = 4096;
    const auto file = kv::SetupLogging(dir.path(), "Kolvane", kv::LogLimits{kSize, 2});
    ASSERT_FALSE(file.empty());
    el::Logger* logger = el::Loggers::getLogger("default", false);
    ASSERT_NE(logger, nullptr);
    const std::string filler(kSize, 'x');
    std::unique_lock<el::base::threading::Mutex> registry(ELPP->registeredLoggers()->lock());
    auto written = std::async(std::launch::async, [&] {
        logger->info("filler " + filler);
        logger->info("after the roll");
    });
    // A deadline only for the failure: the lines are written at once unless
    // they wait for the lock held here.
    const bool done = written.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    registry.unlock();
    written.get();
    EXPECT_TRUE(done) << "a line waited for the registry's lock";
    kv::FlushLog();
    kv::SilenceLogging();
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".1"));
    EXPECT_NE(kv::test::ReadFileBytes(file).find("after the roll"), std::string::npos);
}

// A Fatal line reports an inconsistency and the program goes on, whichever
// thread writes it and whatever the others write meanwhile (under
// ThreadSanitizer: the library's flags are not changed while other threads
// read them for every line).
TEST(Logger, FatalLinesEndNothingWhileOtherThreadsWrite)
{
    kv::test::TempDir dir;
    const auto file = kv::SetupLogging(dir.path());
    ASSERT_FALSE(file.empty());
    constexpr int kLines = 50;
    std::thread other([] {
        for (int i = 0; i < kLines; ++i)
            CLogger::Info("other " + std::to_string(i));
    });
    for (int i = 0; i < kLines; ++i)
        CLogger::Fatal("fatal " + std::to_string(i));
    other.join();
    kv::FlushLog();
    kv::SilenceLogging();
    int fatal = 0, others = 0;
    for (const auto& line : Lines(kv::test::ReadFileBytes(file))) {
        fatal += line.find(" FATAL ") != std::string::npos && line.find("fatal ") != std::string::npos;
        others += line.find("other ") != std::string::npos;
    }
    EXPECT_EQ(fatal, kLines);
    EXPECT_EQ(others, kLines);
}

// The detailed trace is asked for by the environment at set-up.
TEST(Logger, TheDetailedTraceIsOnlyWhenAskedFor)
{
    kv::test::TempDir dir;
    ::unsetenv("KOLVANE_TRACE");
    kv::SetupLogging(dir.path());
    EXPECT_FALSE(kv::DetailedTrace());
    ::setenv("KOLVANE_TRACE", "1", 1);
    kv::SetupLogging(dir.path());
    EXPECT_TRUE(kv::DetailedTrace());
    ::unsetenv("KOLVANE_TRACE");
    kv::SetupLogging(dir.path());
    EXPECT_FALSE(kv::DetailedTrace());
    kv::SilenceLogging();
}
