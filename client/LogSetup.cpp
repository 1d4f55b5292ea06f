#include "LogSetup.h"

#include <easylogging++.h>
#include <unistd.h>

#include <ctime>

#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace kv {

std::filesystem::path SetupLogging(const std::filesystem::path& dataFolder, const std::string& prefix)
{
    namespace fs = std::filesystem;
    const fs::path folder = dataFolder / "Log" / "KolvaneNew";
    if (!CreatePrivateFolder(Utf8ToWide(folder.string()))) {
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
    el::Loggers::flushAll();
    return file;
}

void SilenceLogging()
{
    el::Configurations c;
    c.setToDefault();
    c.set(el::Level::Global, el::ConfigurationType::Enabled, "false");
    c.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
    c.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger("default", c);
}

}  // namespace kv
