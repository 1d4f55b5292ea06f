#include "AppPaths.h"

#include <SimpleIni.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Logger.h"
#include "shared/FileInfo.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace fs = std::filesystem;

namespace {

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Texts of this file are UTF-8; the logger facade takes the ANSI code page.
void TightenAndReport(const std::wstring& path)
{
    const PrivateModeResult result = MakePrivate(path);
    const std::string name = WideToAnsi(path, CP_ACP);
    if (result.kind == PrivateModeResult::Tightened)
        CLogger::Warning(Utf8ToAnsi("Доступ других пользователей закрыт (права " + ModeText(result.before) + " -> " +
                                    ModeText(result.after) + "): ") +
                         name);
    else if (result.kind == PrivateModeResult::Refused)
        CLogger::Error(Utf8ToAnsi(std::string("Права не изменены (").append(PrivatePlaceRefusal(result.error))) +
                       Utf8ToAnsi("): ") + name);
    else if (result.kind == PrivateModeResult::Failed)
        CLogger::Error(Utf8ToAnsi("Не удалось закрыть доступ других пользователей (права " + ModeText(result.before) +
                                  "): ") +
                       name + ": " + std::strerror(result.error));
}

}  // namespace

bool CreatePrivateFolders(const std::wstring& path, std::string& error)
{
    error.clear();
    errno = 0;
    if (CreatePrivateFolder(path))
        return true;
    const int code = errno != 0 && errno != EEXIST ? errno : ENOTDIR;
    // A link or a folder of another user is refused, not followed.
    error = code == ELOOP || code == EPERM ? PrivatePlaceRefusal(code) : std::strerror(code);
    return false;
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
    m_dataFolderRefused = false;
    m_dataFolderProblem.clear();
    m_caFile.clear();

    const std::string iniPath = WideToUtf8(m_iniPath);
    std::error_code ec;
    if (!fs::is_regular_file(iniPath, ec))
        return;
    std::wstring folder;
    try {
        CSimpleIniA ini(true, true, true);
        if (ini.LoadFile(iniPath.c_str()) < 0)
            return;
        const char* caFile = ini.GetValue("Settings", "CaFile", "");
        m_caFile = caFile ? caFile : "";
        const char* value = ini.GetValue("Settings", "DataFolder", "");
        folder = Utf8ToWide(value ? value : "");
    } catch (...) {
        return;
    }
    // A relative folder is taken from the folder of the INI file, whatever
    // the current folder of the start (a menu, cron, another terminal).
    if (!folder.empty() && folder[0] != L'/' && folder[0] != L'\\')
        folder = m_programFolder + folder;
    SetDataFolder(folder);
}

void CIniSettings::SetDataFolder(const std::wstring& folder)
{
    std::wstring named = folder;
    for (auto& c : named)
        if (c == L'\\')
            c = L'/';
    m_dataFolder = AddTrailingBackslash(named);
    m_dataFolderUsable = false;
    m_dataFolderRefused = false;
    m_dataFolderProblem.clear();
    if (m_dataFolder.empty())
        return;
    std::string error;
    m_dataFolderUsable = CreatePrivateFolders(m_dataFolder, error);
    // A link the user made (to a bigger disk, say) holds the user's data:
    // another folder in its place would look like a lost database.
    m_dataFolderRefused = !m_dataFolderUsable && (error == PrivatePlaceRefusal(ELOOP) || error == PrivatePlaceRefusal(EPERM));
    if (!m_dataFolderUsable)
        m_dataFolderProblem = WideToUtf8(m_dataFolder) + ": " + (error.empty() ? std::strerror(ENOTDIR) : error);
}

CAppPaths::CAppPaths(const CIniSettings* iniSettings) : m_pIniSettings(iniSettings)
{
    m_programFolder = iniSettings ? iniSettings->GetProgramFolder() : ::GetProgramFolder();
    m_dataFolder = iniSettings && (iniSettings->IsDataFolderUsable() || iniSettings->IsDataFolderRefused())
                       ? iniSettings->GetDataFolder()
                       : GetDefaultDataFolder();
    m_dbFileName = L"Kolvane.db3";
    m_dbPath = m_dataFolder + m_dbFileName;
    m_updateFolder = m_dataFolder + L"Kolvane-Update/";
    // A failure shows when the files are made; nothing is made through a
    // link in the place of the data folder.
    errno = 0;
    if (!CreatePrivateFolder(m_dataFolder) && (errno == ELOOP || errno == EPERM))
        m_dataFolderRefusal = PrivatePlaceRefusal(errno);
    else
        CreatePrivateFolder(m_updateFolder);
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

void MakeDataFolderPrivate(const CAppPaths& paths)
{
    const std::wstring& data = paths.GetDataFolder();
    if (data.empty())
        return;
    if (!paths.GetDataFolderRefusal().empty()) {
        // Only the link itself is named: what lies beneath it is not looked at.
        TightenAndReport(data);
        return;
    }
    const std::wstring logRoot = data + L"Log/";
    const std::wstring db = paths.GetDbPath();
    for (const std::wstring& path : {data, logRoot, paths.GetLogFolder(), paths.GetUpdateFolder(), db,
                                     db + L"-journal", db + L"-wal", db + L"-shm"})
        TightenAndReport(path);
}
