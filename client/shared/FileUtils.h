// Files, folders and processes: a process starter, a file object over a file
// descriptor, a folder lister and free functions for existence tests, whole
// file reads and writes, sizes, safe names, trailing separators and system
// error texts. Paths are wide strings; they reach the system as UTF-8.
// Everything reports failure by its result; the objects keep the system's
// error code (errno) for the caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileApi.h"

// Wide path <-> the bytes the file system takes.
std::string PathToNative(const std::wstring& path);
std::wstring PathFromNative(const std::string& path);

// Starts a program and, when asked, sees it end.
class CProcessLauncher {
public:
    CProcessLauncher() = default;
    ~CProcessLauncher();
    CProcessLauncher(const CProcessLauncher&) = delete;
    CProcessLauncher& operator=(const CProcessLauncher&) = delete;

    // Starts the program: the command line when set (its first element names
    // the program), else the application name alone. The child runs in the
    // working folder (the caller's when empty), with the caller's environment
    // and none of the caller's open files beyond standard input, output and
    // error. Does not wait.
    bool Start();
    std::wstring GetLastErrorText() const { return m_lastErrorText; }

    // Waits up to timeoutMs (negative: without limit) for the started program
    // to end; true with its exit code (128 + signal number when a signal ended
    // it) once it has ended.
    bool Wait(int timeoutMs, int& exitCode);

    std::wstring m_commandLine;
    std::wstring m_applicationName;
    std::wstring m_workingFolder;

    pid_t m_processId = 0;
    uint32_t m_lastError = 0;
    std::wstring m_lastErrorText;

private:
    void Release();
    bool m_exited = false;
    int m_exitCode = 0;
};

// Splits a command line the way the Windows start-up code does: blanks
// separate arguments, double quotes group (also inside an argument, as in
// -updfile:"a b"), backslashes are literal unless they precede a quote.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// One open file at a time.
class CFileWorker {
public:
    static constexpr size_t kReadBlock = 65536;

    CFileWorker() = default;
    ~CFileWorker();
    CFileWorker(const CFileWorker&) = delete;
    CFileWorker& operator=(const CFileWorker&) = delete;

    // Opens with the settings below, placed at the start; a handle still
    // open is closed first (the settings stay).
    bool Open();
    // Closes and puts the settings back to their defaults.
    void Close();
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    void Seek(int origin, int64_t offset);
    // Reads at most 65536 bytes into buffer (which must hold that many).
    bool Read(void* buffer);
    bool Write(const void* buffer, uint32_t length);
    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }

    std::wstring m_fileName;
    uint32_t m_desiredAccess = GENERIC_READ | GENERIC_WRITE;
    uint32_t m_shareMode = 0;
    uint32_t m_creationDisposition = CREATE_ALWAYS;
    uint32_t m_flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
    int m_hFile = INVALID_HANDLE_VALUE;
    uint32_t m_lastError = 0;
    int64_t m_position = 0;
    uint32_t m_bytesWritten = 0;
    uint32_t m_bytesRead = 0;

private:
    void ResetSettings();
    void ReadPosition();
};

// Lists a folder, optionally through a mask of '*' and '?' compared without
// regard to letter case.
class CFolderScanner {
public:
    struct Entry {
        std::wstring name;
        uint32_t attributes = 0;
        int64_t creationTime = 0;
        int64_t lastAccessTime = 0;
        int64_t lastWriteTime = 0;
        uint64_t size = 0;
        bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    };

    CFolderScanner() = default;
    ~CFolderScanner() { Clear(); }
    CFolderScanner(const CFolderScanner&) = delete;
    CFolderScanner& operator=(const CFolderScanner&) = delete;

    // A folder (with or without a trailing '/'), "folder/mask", or an existing
    // file (which is then listed alone). True when the folder could be read
    // and the mask found something: a mask that matches nothing gives false
    // and an empty list, as does a folder that cannot be read. A folder
    // without a mask always has "." and "..", so an empty folder gives true.
    bool Scan(const std::wstring& path);
    static bool HasWildcards(const std::wstring& path);
    // The first entry whose name equals the file name of the given path
    // without regard to letter case, or null.
    const Entry* FindFile(const std::wstring& name) const;
    void Clear();

    const std::vector<std::unique_ptr<Entry>>& GetEntries() const { return m_entries; }
    const std::wstring& GetFolder() const { return m_folder; }
    const std::wstring& GetMask() const { return m_mask; }

private:
    bool ListFolder();

    std::wstring m_folder;
    std::wstring m_mask;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::map<std::wstring, Entry*> m_byName;
};

// Files of a folder that match a mask ("folder/*.exe"), ordered by name.
class CFindFiles {
public:
    // False when the folder cannot be read or nothing matches the mask.
    bool Scan(const std::wstring& pathWithMask);
    const std::map<std::wstring, CFolderScanner::Entry>& GetFiles() const { return m_files; }

private:
    std::map<std::wstring, CFolderScanner::Entry> m_files;
};

// '*' any run of characters, '?' one character, letter case ignored; "*.*"
// matches every name.
bool MatchFileMask(const std::wstring& name, const std::wstring& mask);

bool FileExists(const std::wstring& path);
bool FileExistsW(const std::wstring& path);
bool FileExistsA(const std::string& path);  // path in the ANSI code page
bool IsDirectory(const std::wstring& path);
// Size of the first file that the path (or a mask in its last part) names;
// 0 when none.
uint64_t FindFileSize(const std::wstring& path);
// The whole file; false (buffer empty, string untouched) when the file cannot
// be opened or a read fails.
bool ReadFileToBuffer(const std::wstring& path, std::vector<uint8_t>& buffer);
bool ReadFileToString(const std::wstring& path, std::string& text);
bool WriteStringToFile(const std::wstring& path, const std::string& text);
bool WriteBufferToFile(const std::wstring& path, const void* buffer, size_t size);

std::wstring AddTrailingBackslash(std::wstring path);
std::wstring MakeValidFileName(std::wstring name);
// A write failed for want of room: the disk or the user's quota is full.
bool IsNoRoomError(int code);
// How the user is told that the disk of a folder is full (Russian), before
// what could not be done there: "Недостаточно места на диске в папке
// <folder>".
std::wstring NoRoomInFolderText(const std::wstring& folder);
// The system's text for an error code, empty when it has none.
std::wstring GetErrorMessage(uint32_t code);
std::string GetErrorMessageA(uint32_t code);
// A zero-terminated heap copy that the caller deletes with delete[]; null for
// an empty string.
wchar_t* DuplicateWideString(const std::wstring& text);
