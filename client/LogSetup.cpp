#include "LogSetup.h"

#include <easylogging++.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace kv {

namespace {

std::atomic<bool> g_detailedTrace{false};
std::atomic<int> g_keptFiles{4};
std::atomic<std::size_t> g_fileSize{0};

// Runs when the file reached its size, with the file closed: the file and
// the older ones move one place on, and an empty private file takes its
// place (the logger reopens it, keeping its mode). It writes no log line.
void RollOut(const std::string& file)
{
    namespace fs = std::filesystem;
    const int kept = g_keptFiles;
    std::error_code ignored;
    if (kept <= 0) {
        fs::remove(file, ignored);
    } else {
        fs::remove(file + "." + std::to_string(kept), ignored);
        for (int i = kept - 1; i >= 1; --i)
            fs::rename(file + "." + std::to_string(i), file + "." + std::to_string(i + 1), ignored);
        fs::rename(file, file + ".1", ignored);
    }
    CreatePrivateFile(Utf8ToWide(file));
}

// The longest part of a line looked for at the end of the file.
constexpr std::uintmax_t kMaxCutLine = 1 << 20;

// Drops the part of a line that a failed write left at the end of the file,
// so that the next line starts a line of its own; a shrink needs no room on
// the disk. Whole lines stay as they are.
void DropCutLine(const std::string& file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size == 0)
        return;
    const std::uintmax_t tail = std::min(size, kMaxCutLine);
    std::ifstream in(file, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(size - tail)))
        return;
    std::string bytes(static_cast<size_t>(tail), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(tail)) || bytes.back() == '\n')
        return;
    const size_t end = bytes.rfind('\n');
    if (end != std::string::npos)
        std::filesystem::resize_file(file, size - tail + end + 1, error);
}

// Keeps the log file within its size without ever losing what it holds.
// After each line of the logger "default" (under the logger's lock): a
// stream whose write failed (a full disk, a file size limit) is reopened for
// appending, so what the file holds stays where it is and later lines go on
// after it once they can be written; only a file whose written size reached
// the limit rolls over. The library's own check is not used: it takes a
// failed stream for one over the limit, and empties the file after rolling
// it away.
class LogFileKeeper : public el::LogDispatchCallback {
    static bool OverLimit(el::base::type::fstream_t& stream)
    {
        const std::size_t limit = g_fileSize;
        const auto written = stream.tellp();
        return limit != 0 && written >= 0 && static_cast<std::size_t>(written) >= limit;
    }

protected:
    void handle(const el::LogDispatchData* data) override
    {
        if (!data || data->dispatchAction() != el::base::DispatchAction::NormalLog || !data->logMessage())
            return;
        el::Logger* logger = data->logMessage()->logger();
        if (!logger || logger->id() != "default")
            return;
        el::base::TypedConfigurations* configurations = logger->typedConfigurations();
        const el::Level level = data->logMessage()->level();
        if (!configurations || !configurations->toFile(level))
            return;
        el::base::type::fstream_t* stream = configurations->fileStream(level);
        if (!stream)
            return;
        const std::string file = configurations->filename(level);
        // The line was written under the logger's lock, which is held here
        // still; every flush of the stream takes that lock too (FlushLog).
        // No other lock is taken: the registry of loggers takes its own
        // before a logger's, so taking it here would be the reverse order.
        if (stream->fail() || !stream->is_open()) {
            stream->close();
            stream->clear();
            DropCutLine(file);
            stream->open(file, std::fstream::out | std::fstream::app);
            return;
        }
        if (!OverLimit(*stream))
            return;
        stream->close();
        RollOut(file);
        stream->clear();
        stream->open(file, std::fstream::out | std::fstream::app);
    }
};

}  // namespace

bool DetailedTrace()
{
    return g_detailedTrace;
}

void SetDetailedTrace(bool on)
{
    g_detailedTrace = on;
}

std::filesystem::path SetupLogging(const std::filesystem::path& dataFolder, const std::string& prefix,
                                   const LogLimits& limits)
{
    const char* trace = std::getenv("KOLVANE_TRACE");
    SetDetailedTrace(trace != nullptr && std::string(trace) == "1");
    namespace fs = std::filesystem;
    const fs::path folder = dataFolder / "Log" / "KolvaneNew";
    // Each of the three is the program's own: a link in the place of any is
    // not followed.
    if (!CreatePrivateFolder(Utf8ToWide(dataFolder.string())) ||
        !CreatePrivateFolder(Utf8ToWide(folder.parent_path().string())) ||
        !CreatePrivateFolder(Utf8ToWide(folder.string()))) {
        SilenceLogging();
        return {};
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
    const fs::path file = folder / (prefix + "-" + std::to_string(getpid()) + "-" + date + ".log");
    // The logger appends to the file made here, so it keeps the private mode.
    const std::wstring wideFile = Utf8ToWide(file.string());
    CreatePrivateFile(wideFile);
    MakePrivate(wideFile);

    el::Configurations c;
    c.setToDefault();
    c.set(el::Level::Global, el::ConfigurationType::Enabled, "true");
    c.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
    c.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
    c.set(el::Level::Global, el::ConfigurationType::Filename, file.string());
    // The size is checked after every line (LogFileKeeper), not by the
    // library.
    g_keptFiles = limits.keptFiles;
    g_fileSize = limits.fileSize;
    c.set(el::Level::Global, el::ConfigurationType::MaxLogFileSize, "0");
    el::Helpers::installLogDispatchCallback<LogFileKeeper>("kv::LogFileKeeper");
    // One time format for every level: the levels without a format of their
    // own (Error, Warning, Fatal) would otherwise take the library's default.
    const std::string time = "%datetime{%d.%M.%Y %H:%m:%s.%g}";
    c.set(el::Level::Global, el::ConfigurationType::Format, time + " %level [%logger] %msg");
    c.set(el::Level::Info, el::ConfigurationType::Format, time + " %msg");
    c.set(el::Level::Debug, el::ConfigurationType::Format, time + " %level [%logger] [%user@%host] [%func] [%loc] %msg");
    c.set(el::Level::Verbose, el::ConfigurationType::Format, time + " %level-%vlevel [%logger] %msg");
    c.set(el::Level::Trace, el::ConfigurationType::Format, time + " %level [%func] [%loc] %msg");
    el::Loggers::reconfigureLogger("default", c);
    CLOG(INFO, "default") << "Начало логирования";
    FlushLog();
    return file;
}

std::string LogFolderProblem(const std::filesystem::path& dataFolder)
{
    const std::filesystem::path log = dataFolder / "Log";
    for (const std::filesystem::path& folder : {dataFolder, log, log / "KolvaneNew"}) {
        const int fd = OpenOwnFolder(folder.string());
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        std::string text = folder.string();
        if (text.empty() || text.back() != '/')
            text += '/';
        return "папка " + text + " не используется (" + PrivatePlaceRefusal(errno) + ")";
    }
    return {};
}

void FlushLog()
{
    // The lookup takes the registry's lock and lets it go before the
    // logger's is taken.
    if (el::Logger* logger = el::Loggers::getLogger("default", false))
        logger->flush();
}

void SilenceLogging()
{
    g_fileSize = 0;
    el::Configurations c;
    c.setToDefault();
    c.set(el::Level::Global, el::ConfigurationType::MaxLogFileSize, "0");
    c.set(el::Level::Global, el::ConfigurationType::Enabled, "false");
    c.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
    c.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger("default", c);
}

}  // namespace kv
