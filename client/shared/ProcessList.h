// Processes of the machine, read from /proc: the list of running processes,
// a process found by its image name or full path, and the executable path of
// a process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A process handle: an open descriptor of the process's /proc folder, which
// stays bound to that process even when its id is reused later.
using ProcessHandle = int;
// No process: every attempt to open it failed.
constexpr ProcessHandle kNoProcessHandle = 0;
// The program's own process; also what OpenProcessForQuery gives for the ids
// of the kernel's own tasks (0 to 4), which are never opened.
constexpr ProcessHandle kCurrentProcessHandle = -1;

struct SystemProcessRecord {
    pid_t ProcessId = 0;
    // The executable's file name ("bash"); for a process whose executable
    // cannot be read, the name the process was started under; empty for none.
    std::wstring ImageName;
};

// A snapshot of all processes in ascending id order; status 0, or errno and
// no list when /proc cannot be read.
std::optional<std::vector<SystemProcessRecord>> QuerySystemProcessList(int& status);
// The same snapshot under the name the update program uses.
inline std::optional<std::vector<SystemProcessRecord>> QueryProcessList(int& status)
{
    return QuerySystemProcessList(status);
}

// The id of the first process whose image name (fullPath false) or
// executable path (fullPath true) equals the name without regard to letter
// case; 0 when none.
pid_t FindProcessByName(const std::wstring& name, bool fullPath);
// A handle for reading a process's facts; kCurrentProcessHandle for ids up
// to 4, kNoProcessHandle when the process does not exist or cannot be seen.
ProcessHandle OpenProcessForQuery(pid_t processId);
void CloseProcessHandle(ProcessHandle handle);
// The process id behind a handle (the own id for kCurrentProcessHandle),
// 0 for none.
pid_t GetProcessIdOfHandle(ProcessHandle handle);
// The executable path of the process; when it cannot be read (another
// user's process), the path of its first mapped file; possibly empty.
std::wstring GetProcessImagePath(ProcessHandle handle);
// The path of the first file mapped into the process (its executable);
// empty for ids up to 4 or when the mappings cannot be read.
std::wstring GetProcessFirstModulePath(pid_t processId);
