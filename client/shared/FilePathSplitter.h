// Takes a file path apart into drive, folder, name and extension and puts it
// together again. Paths use '/'; the drive part is always empty here.
#pragma once

#include <string>

#include "platform/Guid.h"

class CFilePathSplitter {
public:
    // Limits of the parts. The full path may be as long as the system allows.
    static constexpr size_t kMaxDrive = 2;
    static constexpr size_t kMaxPart = 255;
    static constexpr size_t kMaxDir = 4095;
    static constexpr size_t kMaxPath = 4095;

    void SetPath(const std::wstring& path) { m_path = path; }
    void SetPathA(const std::string& path);

    // Splits the full path into its parts; nothing happens for an empty path.
    // A part over its limit leaves every part empty and gives false.
    bool SplitPath();
    // Builds the full path from the parts; false (path unchanged) when a part
    // or the result is over its limit.
    bool MakePath();

    const std::wstring& GetPath() const { return m_path; }
    const std::wstring& GetDrive() const { return m_drive; }
    const std::wstring& GetDir() const { return m_dir; }
    const std::wstring& GetFileName() const { return m_name; }
    const std::wstring& GetExt() const { return m_ext; }
    std::string GetFileNameA() const;
    std::string GetExtA() const;

    void SetDrive(const std::wstring& drive) { m_drive = drive; }
    void SetDir(const std::wstring& dir) { m_dir = dir; }
    void SetFileName(const std::wstring& name) { m_name = name; }
    void SetExt(const std::wstring& ext) { m_ext = ext; }

private:
    std::wstring m_drive;
    std::wstring m_dir;
    std::wstring m_name;
    std::wstring m_ext;
    std::wstring m_path;
};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::wstring GuidToString(const GUID& guid);
std::string GuidToAnsiString(const GUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring GuidToBracedUpperWString(const GUID& guid);
std::string GuidToBracedUpperString(const GUID& guid);
// Reads either form, braces optional, any letter case.
bool StringToGuid(const std::string& text, GUID& guid);
// A new GUID in the plain narrow form.
std::string NewGuidText();
