// Facts about files and about the running program: a file's MD5, its basic
// information (times as file times and attributes), the program files that
// the LAN server offers, the program's own path, version and build time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileApi.h"

// Lower-case hex MD5 of the file's content; empty for a missing path, a
// folder or a file that cannot be read.
std::string GetFileMD5(std::wstring path);

// Fills the record from the file's status; 0 or errno.
int NtQueryFileInformation(const std::wstring& path, FILE_BASIC_INFORMATION& info);
// The file time moved by the machine's present offset from UTC.
bool AdjustFileTimeToLocal(int64_t fileTime, int64_t& localFileTime);
// The local wall-clock time of the file time, written as seconds since 1970
// (milliseconds dropped); -1 for a year outside 1970 to 3000.
int64_t FileTimeToUtcTime(int64_t fileTime, int64_t& utcTime);

struct CKVFileItem {
    std::string m_name;  // relative to the program folder
    std::string m_md5;
    uint32_t m_attributes = 0;
    uint64_t m_size = 0;
    int64_t m_modified = 0;
    uint8_t m_flag = 0;
};

// The program files that the LAN server offers to its clients.
extern const char* const kServedFileNames[3];

class CKVFileItemList {
public:
    void Add(uint8_t flag, const std::string& name);
    // Re-reads attributes, MD5, size and modification time of every item
    // from the file of its name (name and extension only) in the folder; an
    // item whose file cannot be read keeps its values.
    void Refresh(const std::wstring& programFolder);
    bool Find(const std::string& name) const;
    // The files the LAN server serves (kServedFileNames), each with its
    // information from the program folder; names whose file is missing are
    // left out.
    static void Build(std::vector<std::shared_ptr<CKVFileItem>>& items, const std::wstring& programFolder);
    static bool Find(const std::vector<std::shared_ptr<CKVFileItem>>& items, const std::string& name);

    std::vector<std::shared_ptr<CKVFileItem>> m_items;
};

// Kind 0: the running executable's path. Kinds 1 and 2: the program folder
// with one of two alternative executable names when that file exists, else
// the running executable's path.
std::wstring GetProgramPath(int kind);
// The first element of the program's command line.
std::wstring GetCommandLineArg0();
// The alternative executable names of GetProgramPath kinds 1 and 2.
extern const wchar_t* const kAlternativeProgramNames[2];

// The version text built into the program ("3.62.0.1").
std::wstring GetProgramVersionText();
void LoadProgramVersion(std::wstring& text);
// When the executable was linked (seconds since 1970, UTC), as the build
// wrote it into the executable's version stamp; 0 when unknown.
int64_t GetModuleLinkTimeStamp();

// The two fixed texts of the string table.
std::wstring LoadResString289();
std::wstring LoadResString290();
