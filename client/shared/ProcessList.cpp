/*
 * Lists running processes and finds their ids, names and image paths by reading /proc. A
 * ProcessHandle is either an open descriptor of a /proc/<pid> folder or one of two special values,
 * for no process and for the calling process. OpenProcessForQuery() produces handles, the
 * GetProcess... functions read through them, and CloseProcessHandle() must release them. A
 * descriptor stays tied to its process, so reads through it fail once that process is gone instead
 * of reaching a new one with the same id.
 */
#include "shared/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

// Accepts a name only if all of it is a positive number, which skips entries such as "self" or
// "meminfo". pid is left alone on failure.
bool ParsePid(const char* text, pid_t& pid)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end || value <= 0)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Reads a small file of /proc relative to a folder descriptor.
std::string ReadProcFile(int dirFd, const char* name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string content;
    char buffer[4096];
    ssize_t n;
    // Reads until the end because files in /proc do not report a useful size beforehand.
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return content;
}

// readlinkat() adds no terminator, so the string is built from the returned count. An unreadable
// link gives an empty string, which makes callers try another source.
std::string ReadProcLink(int dirFd, const char* name)
{
    char buffer[4096];
    const ssize_t n = ::readlinkat(dirFd, name, buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The image name of the process behind a /proc folder descriptor.
std::wstring ImageNameOf(int dirFd)
{
    // The exe link cannot be read for kernel threads, nor usually for other users' processes,
    // hence the two fallbacks.
    std::string exe = ReadProcLink(dirFd, "exe");
    if (!exe.empty())
        return PathFromNative(BaseName(exe));
    const std::string cmdline = ReadProcFile(dirFd, "cmdline");
    // Arguments are separated by NUL bytes, so the part before the first one is the program as it
    // was started. Kernel threads have an empty command line and go on to comm.
    const std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
    if (!arg0.empty())
        return PathFromNative(BaseName(arg0));
    std::string comm = ReadProcFile(dirFd, "comm");
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return PathFromNative(comm);
}

int OpenProcFolder(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fd < 3) {
        // Keep the descriptor clear of 0, which stands for "no process".
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        // If duplicating failed this is -1, which callers treat like a failed open.
        fd = high;
    }
    return fd;
}

}  // namespace

std::optional<std::vector<SystemProcessRecord>> QuerySystemProcessList(int& status)
{
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        status = errno;
        return std::nullopt;
    }
    std::vector<SystemProcessRecord> list;
    while (dirent* d = ::readdir(proc)) {
        pid_t pid = 0;
        if (!ParsePid(d->d_name, pid))
            continue;
        const int fd = ::openat(::dirfd(proc), d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;  // ended since it was listed
        SystemProcessRecord record;
        record.ProcessId = pid;
        record.ImageName = ImageNameOf(fd);
        ::close(fd);
        list.push_back(std::move(record));
    }
    ::closedir(proc);
    // readdir() promises no order. Sorting makes FindProcessByName() return the lowest matching
    // id.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.ProcessId < b.ProcessId; });
    status = 0;
    return list;
}

// Compares without regard to case, against the bare image name or, with fullPath, the whole path.
// 0 means nothing matched or the list could not be read.
pid_t FindProcessByName(const std::wstring& name, bool fullPath)
{
    int status = 0;
    const auto list = QuerySystemProcessList(status);
    if (status != 0 || !list)
        return 0;
    const std::wstring wanted = ToLowerW(name);
    for (const auto& record : *list) {
        if (!fullPath) {
            if (!record.ImageName.empty() && ToLowerW(record.ImageName) == wanted)
                return record.ProcessId;
            continue;
        }
        const ProcessHandle handle = OpenProcessForQuery(record.ProcessId);
        // Ids up to 4 open as the calling process, whose path would otherwise be compared in their
        // place. No handle means the process has ended or cannot be opened.
        if (handle == kNoProcessHandle || handle == kCurrentProcessHandle)
            continue;
        const bool equal = ToLowerW(GetProcessImagePath(handle)) == wanted;
        CloseProcessHandle(handle);
        if (equal)
            return record.ProcessId;
    }
    return 0;
}

ProcessHandle OpenProcessForQuery(pid_t processId)
{
    if (processId <= 4)
        return kCurrentProcessHandle;
    const int fd = OpenProcFolder(processId);
    return fd < 0 ? kNoProcessHandle : fd;
}

void CloseProcessHandle(ProcessHandle handle)
{
    // The special value 0 owns no descriptor and must not reach close().
    if (handle > 0)
        ::close(handle);
}

pid_t GetProcessIdOfHandle(ProcessHandle handle)
{
    if (handle == kCurrentProcessHandle)
        return ::getpid();
    if (handle == kNoProcessHandle || handle < 0)
        return 0;
    // The first field of "stat" is the id.
    const std::string stat = ReadProcFile(handle, "stat");
    // Stays 0 when "stat" cannot be read, for example after the process has ended.
    pid_t pid = 0;
    std::istringstream(stat) >> pid;
    return pid;
}

std::wstring GetProcessImagePath(ProcessHandle handle)
{
    if (handle == kNoProcessHandle)
        return std::wstring();
    std::string path;
    if (handle == kCurrentProcessHandle) {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (n > 0)
            path.assign(buffer, static_cast<size_t>(n));
    } else {
        path = ReadProcLink(handle, "exe");
    }
    if (path.empty())
        return GetProcessFirstModulePath(GetProcessIdOfHandle(handle));
    return PathFromNative(path);
}

std::wstring GetProcessFirstModulePath(pid_t processId)
{
    if (processId <= 4)
        return std::wstring();
    std::ifstream maps("/proc/" + std::to_string(processId) + "/maps");
    std::string line;
    // Anonymous mappings and entries such as "[heap]" have no slash and are passed over. The rest
    // of the line is taken whole, so paths with spaces survive.
    while (std::getline(maps, line)) {
        // address perms offset dev inode path
        const size_t slash = line.find('/');
        if (slash != std::string::npos)
            return PathFromNative(line.substr(slash));
    }
    return std::wstring();
}
