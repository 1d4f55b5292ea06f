#include "AppPaths.h"

#include <SimpleIni.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shared/FileInfo.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace fs = std::filesystem;

namespace {

void CreateFolder(const std::wstring& path)
{
    if (IsDirectory(path))
        return;
    std::error_code ec;
    fs::create_directories(fs::path(WideToUtf8(path)), ec);  // a failure shows when the files are made
}

}  // namespace

bool CreatePrivateFolders(const std::wstring& path, std::string& error)
{
    error.clear();
    const std::string native = WideToUtf8(path);
    if (native.empty()) {
        error = std::strerror(ENOENT);
        return false;
    }
    // Each missing part from the top down; an existing part is left as it is.
    size_t at = native.find_first_not_of('/');
    for (;;) {
        const size_t slash = at == std::string::npos ? std::string::npos : native.find('/', at);
        const std::string part = native.substr(0, slash);
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) {
            if (errno != ENOENT || (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)) {
                error = std::strerror(errno);
                return false;
            }
            ::chmod(part.c_str(), 0700);  // whatever the umask took away or left
        } else if (!S_ISDIR(st.st_mode)) {
            error = std::strerror(ENOTDIR);
            return false;
        }
        if (slash == std::string::npos)
            break;
        at = native.find_first_not_of('/', slash);
        if (at == std::string::npos)
            break;
    }
    return true;
}

std::wstring GetProgramExecutablePath()
{
    return GetProgramPath(0);
}

std::wstring GetProgramFolder()
{
    return GetFolderOfPath(GetProgramExecutablePath());
}

std::wstring GetFolderOfPath(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring GetLanDownloadFilePath(const std::wstring& fileName)
{
    return GetLanDownloadFilePath(GetProgramFolder(), fileName);
}

std::wstring GetLanDownloadFilePath(const std::wstring& programFolder, const std::wstring& fileName)
{
    std::wstring name = fileName;
    for (auto& c : name)
        if (c == L'\\')
            c = L'/';
    CFilePathSplitter given;
    given.SetPath(name);
    given.SplitPath();
    CFilePathSplitter target;
    target.SetPath(programFolder);
    target.SplitPath();
    target.SetFileName(given.GetFileName());
    target.SetExt(given.GetExt());
    target.MakePath();
    return target.GetPath();
}

std::wstring GetDefaultDataFolder()
{
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home && home[0] ? home : "";
        if (homeDir.empty()) {
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
                homeDir = pw->pw_dir;
        }
        base = homeDir + "/.local/share";
    }
    return AddTrailingBackslash(Utf8ToWide(base)) + L"Brantex/Kolvane/";
}

void CIniSettings::Load()
{
    Load(::GetProgramFolder());
}

void CIniSettings::Load(const std::wstring& programFolder)
{
    m_programFolder = AddTrailingBackslash(programFolder);
    m_iniPath = m_programFolder + L"Kolvane.ini";
    m_dataFolder.clear();
    m_dataFolderUsable = false;
    m_dataFolderProblem.clear();

    const std::string iniPath = WideToUtf8(m_iniPath);
    std::error_code ec;
    if (!fs::is_regular_file(iniPath, ec))
        return;
    try {
        CSimpleIniA ini(true, true, true);
        if (ini.LoadFile(iniPath.c_str()) < 0)
            return;
        const char* value = ini.GetValue("Settings", "DataFolder", "");
        std::wstring folder = Utf8ToWide(value ? value : "");
        for (auto& c : folder)
            if (c == L'\\')
                c = L'/';
        m_dataFolder = AddTrailingBackslash(folder);
    } catch (...) {
        m_dataFolder.clear();
        return;
    }
    if (m_dataFolder.empty())
        return;
    std::string error;
    m_dataFolderUsable = IsDirectory(m_dataFolder) || CreatePrivateFolders(m_dataFolder, error);
    if (!m_dataFolderUsable)
        m_dataFolderProblem = WideToUtf8(m_dataFolder) + ": " + (error.empty() ? std::strerror(ENOTDIR) : error);
}

CAppPaths::CAppPaths(const CIniSettings* iniSettings) : m_pIniSettings(iniSettings)
{
    m_programFolder = iniSettings ? iniSettings->GetProgramFolder() : ::GetProgramFolder();
    m_dataFolder = iniSettings && iniSettings->IsDataFolderUsable() ? iniSettings->GetDataFolder() : GetDefaultDataFolder();
    m_dbFileName = L"Kolvane.db3";
    m_dbPath = m_dataFolder + m_dbFileName;
    m_updateFolder = m_dataFolder + L"Kolvane-Update/";
    CreateFolder(m_dataFolder);
    CreateFolder(m_updateFolder);
    m_updateInfoFile = m_updateFolder + L"updateinfo.dat";
    m_exePath = GetProgramExecutablePath();
    CFilePathSplitter splitter;
    splitter.SetPath(m_exePath);
    splitter.SplitPath();
    m_exeName = splitter.GetFileName() + splitter.GetExt();
}

void CAppPaths::Clear()
{
    for (std::wstring* s : {&m_dataFolder, &m_dbFileName, &m_dbPath, &m_programFolder, &m_updateFolder, &m_updateInfoFile,
                            &m_exeName, &m_exePath}) {
        s->clear();
        s->shrink_to_fit();
    }
}
