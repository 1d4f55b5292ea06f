#include "ServiceProgram.h"

#include <easylogging++.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>

#include "AppPaths.h"
#include "LogSetup.h"
#include "Logger.h"
#include "shared/FileReplacement.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

constexpr uint64_t kUpdateSwitchCrc = SwitchCrc64("updater");
constexpr uint64_t kInstallSwitchCrc = SwitchCrc64("install");
constexpr uint64_t kRemoveSwitchCrc = SwitchCrc64("remove");
constexpr uint64_t kStartSwitchCrc = SwitchCrc64("start");
constexpr uint64_t kIdleSwitchCrc = SwitchCrc64("idle");

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The client's parameters without its "update" switch: after a failure the
// client runs in its own mode but is not told that it was updated.
std::string WithoutUpdateSwitch(const std::string& params)
{
    std::string result;
    size_t start = 0;
    while (start < params.size()) {
        const size_t end = std::min(params.find(' ', start), params.size());
        const std::string word = params.substr(start, end - start);
        const std::string lower = ToLowerA(word);
        if (!word.empty() && lower != "-update" && lower != "/update") {
            if (!result.empty())
                result += ' ';
            result += word;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace

ServiceGlobals& GetServiceGlobals()
{
    static ServiceGlobals globals;
    return globals;
}

void ParseProcessId(ServiceGlobals& globals, const std::wstring& text)
{
    std::wistringstream stream(text.size() > 4 ? text.substr(4) : std::wstring());
    stream.imbue(std::locale::classic());
    // Process ids are positive 32-bit numbers; anything else waits for none.
    int64_t pid = 0;
    if (!(stream >> pid) || pid <= 0 || pid > INT32_MAX)
        pid = 0;
    globals.ClientProcessId = static_cast<uint32_t>(pid);
}

void ParseCommandLineArg(ServiceGlobals& globals, const std::wstring& argument)
{
    std::wstring text = argument;
    if (!text.empty() && (text[0] == L'-' || text[0] == L'/'))
        text.erase(0, 1);
    const std::string lower = ToLowerA(WideToAnsi(text));
    const uint64_t crc = SwitchCrc64(lower.c_str());
    if (lower.find('\0') == std::string::npos) {
        if (crc == kUpdateSwitchCrc) {
            globals.UpdateSwitch = 1;
            return;
        }
        if (crc == kInstallSwitchCrc) {
            globals.InstallSwitch = 1;
            return;
        }
        if (crc == kRemoveSwitchCrc) {
            globals.RemoveSwitch = 1;
            return;
        }
        if (crc == kStartSwitchCrc) {
            globals.StartSwitch = 1;
            return;
        }
        if (crc == kIdleSwitchCrc) {
            globals.IdleSwitch = 1;
            return;
        }
    }
    if (StartsWith(lower, "updfile:"))
        globals.UpdateFile = text.substr(8);
    else if (StartsWith(lower, "pid:"))
        ParseProcessId(globals, text);
}

void ChooseLogFolder(ServiceGlobals& globals)
{
    std::wstring data = globals.DataFolder;
    if (data.empty()) {
        CIniSettings ini;
        ini.Load(GetFolderOfPath(globals.ProgramPath));
        // The client's rule: a link resolved to its folder; a refused folder
        // stays the data folder, and the log is then not written, rather
        // than written to another folder.
        const DataFolderPlace place = ChooseDataFolder(&ini);
        data = place.folder;
        globals.DataFolderLink = place.Linked() ? place.named : std::wstring();
        globals.DataFolderRefusal = DataFolderRefusalText(place);
    }
    globals.LogFolder = data.empty() ? std::wstring() : AddTrailingBackslash(data) + L"Log/KolvaneNew/";
    globals.DataFolder = data;
}

void InitLogger(ServiceGlobals& globals)
{
    if (globals.DataFolder.empty() || !globals.DataFolderRefusal.empty()) {
        kv::SilenceLogging();
        return;
    }
    const auto file = kv::SetupLogging(PathToNative(globals.DataFolder), globals.UpdateSwitch ? "updater" : "service");
    globals.LogFile = PathFromNative(file.string());
    if (!globals.DataFolderLink.empty()) {
        DataFolderPlace place;
        place.named = globals.DataFolderLink;
        place.folder = AddTrailingBackslash(globals.DataFolder);
        LogDataFolderPlace(place);
    }
}

void InitServiceGlobals(ServiceGlobals& globals, const std::vector<std::wstring>& arguments)
{
    if (globals.ProgramPath.empty())
        globals.ProgramPath = GetProgramExecutablePath();
    if (globals.Installer.ProgramFolder.empty())
        globals.Installer = DefaultUpdateInstallerSettings();
    for (const std::wstring& argument : arguments)
        ParseCommandLineArg(globals, argument);
    ChooseLogFolder(globals);
    InitLogger(globals);
}

namespace {

// 'folderSettled': the start found no replacement it could not settle;
// otherwise nothing is replaced, even if the folder is free by now, and the
// client starts as before the update.
int RunUpdate(ServiceGlobals& globals, bool folderSettled)
{
    CKVUpdate update;
    CKVUpdateInstaller installer(update, globals.Installer);
    installer.SetClientProcessId(static_cast<pid_t>(globals.ClientProcessId));
    if (!folderSettled) {
        CLogger::Error(Utf8ToAnsi("Обновление отменено: файлы программы не изменялись."));
        // The description names the client's switches of this run.
        update.LoadUpdateInfoFromXmlFile(globals.UpdateFile);
        installer.WaitForProcessId();
        update.Params = WithoutUpdateSwitch(update.Params);
        installer.RunUpdatedApp(eRunType::Normal);
        kv::FlushLog();
        return 1;
    }
    const bool loaded = update.LoadUpdateInfoFromXmlFile(globals.UpdateFile) && installer.CheckTargetFolder() &&
                        installer.LoadFileContents();
    bool replaced = false;
    if (loaded) {
        const bool siblingEnded = update.RestartMarvello && TerminateMarvelloProcesses(globals.Installer);
        installer.WaitForProcessId();
        replaced = installer.UpdateAppFiles();
        // A failed replacement has put the old files back: the old client
        // starts again, without the update's parameters, so that it goes on
        // with its run instead of handing the same files over again.
        if (!replaced)
            update.Params = WithoutUpdateSwitch(update.Params);
        installer.RunUpdatedApp(replaced ? eRunType::AfterUpdate : eRunType::Normal);
        if (siblingEnded)
            installer.StartMarvello();
    } else {
        CLogger::Error(Utf8ToAnsi("Описание обновления не прочитано, файлы не заменялись: ") +
                       WideToAnsi(globals.UpdateFile));
        // The client is still ending; the new start must not meet it.
        installer.WaitForProcessId();
        update.Params = WithoutUpdateSwitch(update.Params);
        installer.RunUpdatedApp(eRunType::Normal);
    }
    kv::FlushLog();
    return loaded && replaced ? 0 : 1;
}

}  // namespace

int ServiceProgramMain(ServiceGlobals& globals)
{
    // A refused data folder ends the start as it ends the client's, before
    // anything is looked at or written.
    if (!globals.DataFolderRefusal.empty()) {
        std::fprintf(stderr, "Ravolt32: %s\n", WideToUtf8(globals.DataFolderRefusal).c_str());
        return 2;
    }
    // A replacement of the program files that a kill or a power loss
    // interrupted is finished or rolled back before anything else. One that
    // can be neither (or that another process holds) is what the client
    // stops for too: nothing else runs, apart from an update, which then
    // replaces nothing and starts the client, which reports it.
    const kv::files::eRecovery recovery = kv::files::RecoverFileReplacement(
        PathToNative(globals.Installer.ProgramFolder), kv::files::RecoveryWaitMs());
    const bool unsettled = recovery == kv::files::eRecovery::Failed || recovery == kv::files::eRecovery::Busy;
    if (unsettled)
        CLogger::Error(Utf8ToAnsi(recovery == kv::files::eRecovery::Busy
                                      ? "Незавершённую замену файлов программы держит другой процесс: "
                                      : "Незавершённая замена файлов программы не завершена и не отменена: ") +
                       WideToAnsi(AddTrailingBackslash(globals.Installer.ProgramFolder)) +
                       Utf8ToAnsi(kv::files::kJournalName));
    int code = 0;
    if (globals.UpdateSwitch && !globals.UpdateFile.empty()) {
        code = RunUpdate(globals, !unsettled);
    } else if (unsettled) {
        code = 1;
    } else if (globals.InstallSwitch) {
        bool ok = InstallService(globals.Units, globals.ProgramPath, globals.ServiceName, globals.ServiceDisplayName);
        if (ok && globals.StartSwitch)
            ok = StartInstalledService(globals.Units, globals.ServiceName);
        code = ok ? 0 : 1;
    } else if (globals.RemoveSwitch) {
        code = RemoveService(globals.Units, globals.ServiceName) ? 0 : 1;
    } else if (globals.IdleSwitch) {
        code = 0;
    } else if (globals.StartSwitch) {
        code = StartInstalledService(globals.Units, globals.ServiceName) ? 0 : 1;
    } else {
        CServiceHost host;
        host.SetQueueBaseName(globals.QueueBaseName);
        host.SetQueueGeometry(globals.SlotSize, globals.SlotCount);
        const int exitCode = host.ServiceMain();
        if (exitCode != 0)
            CLogger::Error(std::string("Kolvane update service: Main: the service ended with error = ") + std::to_string(exitCode));
        code = exitCode == 0 ? 0 : 1;
    }
    kv::FlushLog();
    return unsettled ? 1 : code;
}
