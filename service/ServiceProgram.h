// Ravolt32's start: the process-wide settings, the command line, the log and
// the choice of mode (one-shot update, service install/remove/start, idle, or
// the service itself).
//
// Switches are recognised by the CRC-64 of their lower-cased text (ANSI code
// page) after one leading '-' or '/'; the words are "updater", "install",
// "remove", "start" and "idle". "updfile:<path>" names the update
// description, "pid:<decimal>" the client's process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ServiceHost.h"
#include "UpdateInstaller.h"

// The CRC-64 register (CCrc64) of the bytes, at compile time.
constexpr uint64_t SwitchCrc64(const char* text)
{
    uint64_t crc = ~uint64_t{0};
    for (; *text; ++text) {
        crc ^= static_cast<uint8_t>(*text);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ull : crc >> 1;
    }
    return crc;
}

struct ServiceGlobals {
    std::wstring ServiceName = L"KVClientUpdSvc";
    std::wstring ServiceDisplayName = L"Kolvane client update service.";
    std::wstring ProgramPath;  // the running executable (/proc/self/exe)
    std::wstring LogFolder;
    std::wstring LogFile;
    std::wstring UpdateFile;   // "updfile:"
    uint32_t ClientProcessId = 0;  // "pid:"
    uint32_t UpdateSwitch = 0;
    uint32_t InstallSwitch = 0;
    uint32_t RemoveSwitch = 0;
    uint32_t StartSwitch = 0;
    uint32_t IdleSwitch = 0;
    uint32_t SlotSize = 65536;
    uint32_t SlotCount = 8;

    // Settings the tests change.
    std::wstring DataFolder;  // empty: from Kolvane.ini beside the program or the default
    std::wstring DataFolderLink;  // the link named as the data folder, when it is one (logged at start)
    std::wstring DataFolderRefusal;  // why the data folder is refused (DataFolderRefusalText): the start ends with it
    ServiceUnitSettings Units = DefaultServiceUnitSettings();
    UpdateInstallerSettings Installer;
    std::string QueueBaseName = kUpdateQueueBaseName;
};

ServiceGlobals& GetServiceGlobals();

// Handles one argument (its leading '-' or '/' not yet removed).
void ParseCommandLineArg(ServiceGlobals& globals, const std::wstring& argument);
// The number after "pid:" (0 for text that is not a number).
void ParseProcessId(ServiceGlobals& globals, const std::wstring& text);
// The data folder (the log goes to its "Log/KolvaneNew/").
void ChooseLogFolder(ServiceGlobals& globals);
// The log set-up: "updater-…" in update mode, "service-…" otherwise.
void InitLogger(ServiceGlobals& globals);

// Fills the settings from the arguments (argv[0] excluded) and sets up the
// log.
void InitServiceGlobals(ServiceGlobals& globals, const std::vector<std::wstring>& arguments);

// Runs the chosen mode; the process exit code: 0 on success, 1 when the
// update or a service operation failed, the service's own code otherwise;
// 2, with the reason on standard error, when the data folder is refused.
int ServiceProgramMain(ServiceGlobals& globals);
