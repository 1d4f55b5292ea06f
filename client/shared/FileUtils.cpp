/*
 * Gives the rest of the program Windows-style helpers for starting programs, reading and writing
 * files, listing folders and asking about paths, built on POSIX calls. Paths travel as wide
 * strings and become UTF-8 just before a system call. The file worker takes its settings from
 * public fields that must be set before Open, and reports through its result, byte count and
 * last-error fields. The free functions that read and write whole files drive that worker, while a
 * folder scan splits a path into folder and mask, lists the folder and keeps the sorted entries
 * for later lookups. Failures come back as false, zero or an empty value with an errno code at
 * most, not as exceptions of their own.
 */
#include "shared/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"

extern char** environ;

std::string PathToNative(const std::wstring& path)
{
    return WideToUtf8(path);
}

std::wstring PathFromNative(const std::string& path)
{
    return Utf8ToWide(path);
}

// ---------------------------------------------------------------------------
// CProcessLauncher

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine)
{
    // Splits by the Windows quoting rules, so that command lines written for CreateProcess keep
    // their meaning: blanks separate arguments outside quotes, and backslashes are special only in
    // front of a quote. A line of blanks gives no arguments.
    std::vector<std::wstring> args;
    size_t i = 0;
    const size_t n = commandLine.size();
    while (true) {
        while (i < n && (commandLine[i] == L' ' || commandLine[i] == L'\t'))
            ++i;
        if (i >= n)
            break;
        // Reaching this point means an argument exists even if it ends up empty: a bare pair of
        // quotes yields one empty string.
        std::wstring arg;
        bool quoted = false;
        while (i < n) {
            const wchar_t c = commandLine[i];
            if (!quoted && (c == L' ' || c == L'\t'))
                break;
            if (c == L'\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                // A run of backslashes before a quote is halved. Three and a quote give one
                // backslash and a literal quote (3 / 2 = 1, remainder 1); four and a quote give
                // two backslashes, and the quote is left for the next pass, where it opens or
                // closes a quoted part. Elsewhere, as in C:\dir\file, the run is kept whole.
                if (i < n && commandLine[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                // "" inside a quoted part stands for one quote.
                if (quoted && i + 1 < n && commandLine[i + 1] == L'"') {
                    // The quoted part stays open here, so "a""b" becomes the single argument a"b.
                    arg += L'"';
                    i += 2;
                    continue;
                }
                // A quote only switches the mode and does not end the argument: a"b c"d gives ab
                // cd. A quote that is never closed takes everything up to the end of the line.
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

CProcessLauncher::~CProcessLauncher()
{
    Release();
}

void CProcessLauncher::Release()
{
    // A program that has already ended is reaped; one still running is left
    // to run on.
    if (m_processId > 0 && !m_exited) {
        // Once Wait has reaped the child its process id may belong to another process, which is
        // why m_exited rules out a second waitpid. WNOHANG keeps this from blocking, also in the
        // destructor.
        int status = 0;
        waitpid(m_processId, &status, WNOHANG);
    }
    m_processId = 0;
    m_exited = false;
    m_exitCode = 0;
}

// Lets go of any earlier child, then starts the first argument of m_commandLine, or
// m_applicationName alone when the command line is empty. True means the child was created; its
// end is learned through Wait. On failure m_lastError holds the errno code.
bool CProcessLauncher::Start()
{
    Release();
    m_lastError = 0;
    m_lastErrorText.clear();

    std::vector<std::string> args;
    if (!m_commandLine.empty()) {
        for (const auto& a : SplitCommandLine(m_commandLine))
            args.push_back(PathToNative(a));
    } else if (!m_applicationName.empty()) {
        args.push_back(PathToNative(m_applicationName));
    }
    if (args.empty() || args[0].empty()) {
        m_lastError = ENOENT;
        m_lastErrorText = GetErrorMessage(m_lastError);
        return false;
    }

    // A relative program path is taken from the caller's folder, not from the
    // child's working folder.
    std::string program = args[0];
    // The file actions change the folder in the child before the program is executed, so bin/tool
    // called from /home must become /home/bin/tool here. Only the path to execute is changed:
    // argv[0] stays as the caller wrote it. A name without a slash is left for the PATH search
    // below.
    if (program.find('/') != std::string::npos && program.front() != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd)))
            program = std::string(cwd) + "/" + program;
    }

    // These pointers lead into the strings of args, so args must not be changed or destroyed
    // before the spawn call has returned. The closing null pointer marks the end of the list for
    // the child.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string folder = PathToNative(m_workingFolder);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child inherits descriptors 0, 1 and 2 and nothing above them, so files and sockets open
    // in this process are not held open by it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the default signal handling and an empty mask.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and the default set take effect only because these flags name them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = program.find('/') != std::string::npos
                       ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                       : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The posix_spawn functions return the error code itself and do not report it through errno.
    if (rc != 0) {
        m_lastError = static_cast<uint32_t>(rc);
        m_lastErrorText = GetErrorMessage(m_lastError);
        return false;
    }
    m_processId = pid;
    return true;
}

// Polls for the end of the child: a negative timeoutMs waits without limit, 0 looks once. False
// means time-out, no child or a waitpid error, and exitCode is then left alone; only the waitpid
// error sets m_lastError. After a time-out it may be called again.
bool CProcessLauncher::Wait(int timeoutMs, int& exitCode)
{
    // The system hands out a child's status once, so later calls are answered from the stored
    // code.
    if (m_exited) {
        exitCode = m_exitCode;
        return true;
    }
    if (m_processId <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        int status = 0;
        const pid_t r = waitpid(m_processId, &status, WNOHANG);
        if (r == m_processId) {
            m_exited = true;
            // A child ended by a signal is reported as shells do it, 128 plus the signal number:
            // exit(3) gives 3, SIGKILL (9) gives 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            exitCode = m_exitCode;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            m_lastError = static_cast<uint32_t>(errno);
            return false;
        }
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        // The pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms: short programs are noticed
        // quickly, long ones cost little. A time-out can therefore be overrun by about one pause.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// ---------------------------------------------------------------------------
// CFileWorker

CFileWorker::~CFileWorker()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        ::close(m_hFile);
}

void CFileWorker::ResetSettings()
{
    m_desiredAccess = GENERIC_READ | GENERIC_WRITE;
    m_shareMode = 0;
    m_creationDisposition = CREATE_ALWAYS;
    m_flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
}

void CFileWorker::ReadPosition()
{
    // Asks the system for the offset instead of adding up lengths. Where it has none, as for a
    // pipe, m_position keeps its last value.
    const off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos >= 0)
        m_position = pos;
}

bool CFileWorker::Open()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        // The open handle is closed; the settings the caller made for this
        // opening stay (Close would put them back to the defaults, and a
        // file meant for reading would be created anew and emptied).
        ::close(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    // Translates the Windows-style settings into open flags; m_shareMode has no part in this.
    // CREATE_NEW fails with EEXIST if the file is there, OPEN_EXISTING and TRUNCATE_EXISTING fail
    // with ENOENT if it is not.
    int flags = O_CLOEXEC;
    const bool read = (m_desiredAccess & GENERIC_READ) != 0;
    const bool write = (m_desiredAccess & GENERIC_WRITE) != 0;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (m_creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: m_lastError = EINVAL; return false;
    }
    // A new file is private to the user.
    const mode_t mode = (m_flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
    const std::string native = PathToNative(m_fileName);
    if (native.empty()) {
        m_lastError = ENOENT;
        return false;
    }
    int fd;
    do {
        fd = ::open(native.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_lastError = static_cast<uint32_t>(errno);
        return false;
    }
    struct stat st;
    // Opening a folder for reading succeeds on POSIX systems, so it has to be turned away here.
    // m_hFile is set only after this check, so a failed Open leaves the worker without a handle.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        m_lastError = EISDIR;
        return false;
    }
    m_hFile = fd;
    m_lastError = 0;
    ::lseek(m_hFile, 0, SEEK_SET);
    ReadPosition();
    return true;
}

// Keeps the result of close in m_lastError, since some file systems report a failed write only
// then. The settings return to read, write and CREATE_ALWAYS, so a caller that wants to read
// another file must set them again.
void CFileWorker::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        m_lastError = ::close(m_hFile) == 0 ? 0 : static_cast<uint32_t>(errno);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    ResetSettings();
}

void CFileWorker::Seek(int origin, int64_t offset)
{
    if (m_hFile == INVALID_HANDLE_VALUE) {
        m_lastError = ERROR_INVALID_HANDLE;
        return;
    }
    // The origin follows the Windows numbering: 0 from the start, 1 from the current position,
    // anything else from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    m_lastError = pos < 0 ? static_cast<uint32_t>(errno) : 0;
    ReadPosition();
}

// Asks for kReadBlock bytes, so the buffer must have room for that many. True with m_bytesRead at
// 0 is the end of the file; fewer bytes than a full block is not.
bool CFileWorker::Read(void* buffer)
{
    if (m_hFile == INVALID_HANDLE_VALUE) {
        m_lastError = ERROR_INVALID_HANDLE;
        return false;
    }
    ssize_t n;
    do {
        n = ::read(m_hFile, buffer, kReadBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_lastError = static_cast<uint32_t>(errno);
        m_bytesRead = 0;
        return false;
    }
    m_lastError = 0;
    m_bytesRead = static_cast<uint32_t>(n);
    ReadPosition();
    return true;
}

bool CFileWorker::Write(const void* buffer, uint32_t length)
{
    if (m_hFile == INVALID_HANDLE_VALUE) {
        m_lastError = ERROR_INVALID_HANDLE;
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    bool ok = true;
    // One write call may take only part of the data, so the rest is offered again until all is out
    // or an error occurs. m_bytesWritten tells how much went out, also after a failure.
    while (done < length) {
        const ssize_t n = ::write(m_hFile, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = static_cast<uint32_t>(errno);
            ok = false;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    if (ok)
        m_lastError = 0;
    m_bytesWritten = done;
    ReadPosition();
    return ok;
}

// ---------------------------------------------------------------------------
// CFolderScanner

namespace {

bool MatchFrom(const std::wstring& name, size_t ni, const std::wstring& mask, size_t mi)
{
    // Iterative matcher with back-tracking to the last '*'.
    size_t starMask = std::wstring::npos, starName = 0;
    while (ni < name.size()) {
        if (mi < mask.size() && (mask[mi] == L'?' || ToLowerChar(mask[mi]) == ToLowerChar(name[ni]))) {
            ++ni;
            ++mi;
        } else if (mi < mask.size() && mask[mi] == L'*') {
            // The star first stands for nothing. The place is remembered so that it can take one
            // more character each time the rest fails to fit.
            starMask = mi++;
            starName = ni;
        } else if (starMask != std::wstring::npos) {
            // With *.txt and a.b.txt, the first dot fits but b does not fit t, so the star grows
            // to a. and then to a.b, after which .txt fits. Going back to the last star is enough,
            // because a longer match for an earlier one could gain nothing.
            mi = starMask + 1;
            ni = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up; stars left in the mask may stand for nothing, so abc fits abc*.
    while (mi < mask.size() && mask[mi] == L'*')
        ++mi;
    return mi == mask.size();
}

}  // namespace

bool MatchFileMask(const std::wstring& name, const std::wstring& mask)
{
    // As on Windows, *.* takes names without a dot too; the matcher alone would demand one.
    if (mask.empty() || mask == L"*" || mask == L"*.*")
        return true;
    return MatchFrom(name, 0, mask, 0);
}

bool CFolderScanner::HasWildcards(const std::wstring& path)
{
    return path.find_first_of(L"*?[") != std::wstring::npos;
}

bool CFolderScanner::Scan(const std::wstring& path)
{
    struct stat st;
    const std::string native = PathToNative(path);
    const bool exists = !native.empty() && ::stat(native.c_str(), &st) == 0;
    // A folder is listed whole; a wildcard or the path of an existing file is split into folder
    // and mask, so a single file gives a listing of itself. A path without wildcards that does not
    // exist is treated as a folder, and the listing then fails on opening it.
    if (!HasWildcards(path) && (!exists || S_ISDIR(st.st_mode))) {
        m_folder = path;
        m_mask.clear();
    } else {
        CFilePathSplitter splitter;
        splitter.SetPath(path);
        splitter.SplitPath();
        m_folder = splitter.GetDrive() + splitter.GetDir();
        m_mask = splitter.GetFileName() + splitter.GetExt();
        if (m_folder.empty())
            m_folder = L".";
    }
    // ListFolder joins folder and entry name without adding a separator, so the folder must end in
    // one.
    m_folder = AddTrailingBackslash(m_folder);
    Clear();
    return ListFolder();
}

bool CFolderScanner::ListFolder()
{
    const std::string folder = PathToNative(m_folder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::unique_ptr<Entry>> found;
    // As a listing by mask reports it: "." and ".." count as found when the
    // mask takes them, though they are never listed.
    bool anyMatched = false;
    while (dirent* d = ::readdir(dir)) {
        const bool dots = std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0;
        std::wstring name = PathFromNative(d->d_name);
        if (!m_mask.empty() && !MatchFileMask(name, m_mask))
            continue;
        // Set before the dots are skipped, so an empty folder scanned without a mask succeeds with
        // no entries. Callers that need an entry must check the list as well, as FindFileSize
        // does.
        anyMatched = true;
        if (dots)
            continue;
        auto entry = std::make_unique<Entry>();
        FILE_BASIC_INFORMATION info;
        uint64_t size = 0;
        if (kv::platform::QueryBasicInformation((folder + d->d_name).c_str(), info, &size) != 0)
            continue;  // gone since it was listed
        entry->name = std::move(name);
        entry->attributes = info.FileAttributes;
        entry->creationTime = info.CreationTime;
        entry->lastAccessTime = info.LastAccessTime;
        entry->lastWriteTime = info.LastWriteTime;
        entry->size = size;
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    // The listing order of the file system is arbitrary: list by name.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Names that differ only in case are ordered by their exact spelling, which keeps the
        // result the same from one scan to the next.
        const std::wstring la = ToLowerW(a->name), lb = ToLowerW(b->name);
        return la != lb ? la < lb : a->name < b->name;
    });
    for (auto& e : found) {
        // The map gets a plain pointer and m_entries the ownership. Moving the unique_ptr does not
        // move the entry, so the pointer stays good until Clear.
        m_byName.emplace(e->name, e.get());
        m_entries.push_back(std::move(e));
    }
    return anyMatched;
}

// Only the last part of the name counts and case is ignored; among names differing only in case
// the first listed is returned. The entry belongs to the scanner and is gone after Clear or
// another Scan.
const CFolderScanner::Entry* CFolderScanner::FindFile(const std::wstring& name) const
{
    CFilePathSplitter splitter;
    splitter.SetPath(name);
    splitter.SplitPath();
    const std::wstring wanted = ToLowerW(splitter.GetFileName() + splitter.GetExt());
    for (const auto& e : m_entries)
        if (ToLowerW(e->name) == wanted)
            return e.get();
    return nullptr;
}

void CFolderScanner::Clear()
{
    // The map goes first, because it points to entries that the next line destroys.
    m_byName.clear();
    m_entries.clear();
}

bool CFindFiles::Scan(const std::wstring& pathWithMask)
{
    m_files.clear();
    CFolderScanner scanner;
    if (!scanner.Scan(pathWithMask))
        return false;
    // The entries are copied, as the scanner ends with this call. Folders are left out, so true
    // can come with an empty m_files.
    for (const auto& e : scanner.GetEntries())
        if (!e->IsDirectory())
            m_files.emplace(e->name, *e);
    return true;
}

// ---------------------------------------------------------------------------
// Free functions

bool FileExists(const std::wstring& path)
{
    struct stat st;
    const std::string native = PathToNative(path);
    // stat follows symbolic links: a link to a file counts as existing, one that leads nowhere
    // does not. Whatever is not a folder passes, devices and sockets included.
    return !native.empty() && ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileExistsW(const std::wstring& path)
{
    return FileExists(path);
}

bool FileExistsA(const std::string& path)
{
    return FileExists(AnsiToWide(path));
}

bool IsDirectory(const std::wstring& path)
{
    struct stat st;
    const std::string native = PathToNative(path);
    return !native.empty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Zero stands for a missing file as well as an empty one. With a mask the size is that of the
// first entry in name order.
uint64_t FindFileSize(const std::wstring& path)
{
    if (!CFolderScanner::HasWildcards(path)) {
        FILE_BASIC_INFORMATION info;
        uint64_t size = 0;
        if (kv::platform::QueryBasicInformation(PathToNative(path).c_str(), info, &size) != 0)
            return 0;
        return size;
    }
    CFolderScanner scanner;
    if (!scanner.Scan(path) || scanner.GetEntries().empty())
        return 0;
    return scanner.GetEntries().front()->size;
}

bool ReadFileToBuffer(const std::wstring& path, std::vector<uint8_t>& buffer)
{
    CFileWorker file;
    file.m_fileName = path;
    file.m_desiredAccess = GENERIC_READ;
    file.m_shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
    file.m_creationDisposition = OPEN_EXISTING;
    if (!file.Open())
        return false;
    struct stat st;
    buffer.clear();
    // The size only spares reallocations. The end is found by a read of 0 bytes, so files that
    // report size 0, as many under /proc do, are still read whole.
    if (fstat(file.m_hFile, &st) == 0 && st.st_size > 0)
        buffer.reserve(static_cast<size_t>(st.st_size));
    std::vector<uint8_t> block(CFileWorker::kReadBlock);
    for (;;) {
        if (!file.Read(block.data())) {
            // A read error is no end of the file: nothing partial is handed on.
            buffer.clear();
            return false;
        }
        if (file.m_bytesRead == 0)
            return true;
        buffer.insert(buffer.end(), block.begin(), block.begin() + file.m_bytesRead);
    }
}

bool ReadFileToString(const std::wstring& path, std::string& text)
{
    std::vector<uint8_t> buffer;
    if (!ReadFileToBuffer(path, buffer))
        return false;
    text.assign(buffer.begin(), buffer.end());
    return true;
}

bool WriteBufferToFile(const std::wstring& path, const void* buffer, size_t size)
{
    CFileWorker file;
    file.m_fileName = path;
    if (!file.Open())
        return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        // Write takes a 32-bit length, so larger buffers go out in pieces of at most 1 GiB; 2.5
        // GiB makes three calls.
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30));
        if (!file.Write(bytes + done, piece) || file.m_bytesWritten != piece)
            return false;
        done += piece;
    }
    // Closed here and not by the destructor, which would drop the error that Close stores in
    // m_lastError.
    file.Close();
    return file.m_lastError == 0;
}

bool WriteStringToFile(const std::wstring& path, const std::string& text)
{
    return WriteBufferToFile(path, text.data(), text.size());
}

std::wstring AddTrailingBackslash(std::wstring path)
{
    // An empty path stays empty, since adding the slash would turn it into the root folder.
    if (!path.empty() && path.back() != L'/')
        path += L'/';
    return path;
}

std::wstring MakeValidFileName(std::wstring name)
{
    for (auto& c : name)
        if (std::wcschr(L"\\/:?\"<>|", c) && c != 0)
            c = L'_';
    return name;
}

bool IsNoRoomError(int code)
{
    // A used-up disk quota counts as a full disk.
    return code == ENOSPC || code == EDQUOT;
}

std::wstring NoRoomInFolderText(const std::wstring& folder)
{
    return L"Недостаточно места на диске в папке " + folder;
}

std::wstring GetErrorMessage(uint32_t code)
{
    char buffer[256];
    // This is the GNU form of strerror_r, which returns the text and may leave the buffer unused,
    // so only the returned pointer is read.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
    if (!text || std::strncmp(text, "Unknown error", 13) == 0)
        return std::wstring();
    return Utf8ToWide(text);
}

std::string GetErrorMessageA(uint32_t code)
{
    return WideToAnsi(GetErrorMessage(code), CP_ACP);
}

wchar_t* DuplicateWideString(const std::wstring& text)
{
    // Empty text gives a null pointer, not an empty string. Otherwise the caller owns the copy and
    // frees it with delete[].
    if (text.empty())
        return nullptr;
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}
