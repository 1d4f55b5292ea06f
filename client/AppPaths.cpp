#include "AppPaths.h"

#include <SimpleIni.h>
#include <pwd.h>
#include <sys/stat.h>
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
    m_place = DataFolderPlace();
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
    m_place = PlaceDataFolder(folder);
}

namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The real path of an existing folder, ending in '/'; empty with errno when
// it cannot be resolved.
std::wstring RealFolder(const std::string& native)
{
    char* real = ::realpath(native.c_str(), nullptr);
    if (!real)
        return {};
    std::wstring folder = AddTrailingBackslash(Utf8ToWide(real));
    std::free(real);
    return folder;
}

// The nearest existing folder above a missing 'native' is a symbolic link
// that leads nowhere. errno is kept.
bool DeadLinkOnTheWay(std::string native)
{
    const int saved = errno;
    bool dead = false;
    for (size_t slash = native.find_last_of('/'); slash != std::string::npos && slash > 0;
         slash = native.find_last_of('/')) {
        native.resize(slash);
        struct stat st {};
        if (::lstat(native.c_str(), &st) != 0)
            continue;
        dead = S_ISLNK(st.st_mode) && ::stat(native.c_str(), &st) != 0;
        break;
    }
    errno = saved;
    return dead;
}

// The refusal a failure of the system names (errno), for the folder or a
// place on the way to it.
eDataFolderRefusal RefusalOf(int error)
{
    switch (error) {
    case EPERM:
        return eDataFolderRefusal::OtherUser;
    case ELOOP:
        return eDataFolderRefusal::LinkLoop;
    case ENOTDIR:
        return eDataFolderRefusal::NotFolder;
    case EACCES:
        return eDataFolderRefusal::NoAccess;
    case ENOENT:
        return eDataFolderRefusal::Missing;
    default:
        return eDataFolderRefusal::Unusable;
    }
}

// The folder on the way to 'native' that the user may not enter (no search
// right: what lies in it cannot be looked at), ending in '/'; empty when
// every folder on the way can be entered. errno is kept.
std::wstring ClosedFolderOnTheWay(const std::string& native)
{
    const int saved = errno;
    std::wstring closed;
    for (size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1)) {
        struct stat st {};
        const std::string below = native.substr(0, native.find('/', slash + 1));
        if (::lstat(below.c_str(), &st) != 0 && errno == EACCES) {
            closed = AddTrailingBackslash(Utf8ToWide(native.substr(0, slash)));
            break;
        }
    }
    errno = saved;
    return closed;
}

}  // namespace

DataFolderPlace PlaceDataFolder(const std::wstring& named)
{
    DataFolderPlace place;
    std::wstring path = named;
    for (auto& c : path)
        if (c == L'\\')
            c = L'/';
    place.named = AddTrailingBackslash(path);
    place.folder = place.named;
    if (place.named.empty())
        return place;
    const std::string native = WithoutTrailingSlashes(WideToUtf8(place.named));
    const auto fail = [&place, &native](int error, eDataFolderRefusal refusal) {
        // A folder on the way that cannot be entered hides what lies in it:
        // that folder is told, not the data folder's owner or modes.
        if (error == EACCES && refusal == eDataFolderRefusal::NoAccess) {
            place.onTheWay = ClosedFolderOnTheWay(native);
            if (!place.onTheWay.empty())
                refusal = eDataFolderRefusal::ClosedOnTheWay;
        }
        place.refusal = refusal;
        place.problem = WideToUtf8(place.folder) + ": " + PrivatePlaceRefusal(error);
        return place;
    };
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        // Nothing there yet: the folder is made, never through a link that
        // leads nowhere in its own place or on the way to it ("link/.",
        // "link/sub" with the link's disk not mounted).
        if (errno != ENOENT)
            return fail(errno, RefusalOf(errno));
        if (DeadLinkOnTheWay(native))
            return fail(ENOENT, eDataFolderRefusal::DeadLink);
        errno = 0;
        if (!CreatePrivateFolder(place.named)) {
            // The way to it is missing or closed (a disk not mounted under
            // a folder the user may not write, or read-only): no other
            // folder is taken.
            const int code = errno != 0 && errno != EEXIST ? errno : ENOTDIR;
            return fail(code, code == EACCES || code == EROFS ? eDataFolderRefusal::Missing : RefusalOf(code));
        }
    } else if (S_ISLNK(st.st_mode) && ::stat(native.c_str(), &st) != 0) {
        // A link the user made (to a disk not mounted now) holds the user's
        // data: another folder in its place would look like a lost database.
        return fail(errno, errno == ENOENT ? eDataFolderRefusal::DeadLink : RefusalOf(errno));
    }
    // Every link on the way, the folder's own too ("link/." as well), is
    // resolved once: what the programs open, clear and make private from
    // here on is the real folder, each with no link in its place.
    const std::wstring real = RealFolder(native);
    if (real.empty())
        return fail(errno, RefusalOf(errno));
    place.folder = real;
    errno = 0;
    if (CreatePrivateFolder(place.folder)) {
        place.usable = true;
        return place;
    }
    // A folder of another user is not made private by MakePrivate (its
    // modes are not the program's to change), so nothing is kept in it; a
    // link there now was put in its place after it was resolved.
    const int error = errno != 0 && errno != EEXIST ? errno : ENOTDIR;
    return fail(error, error == ELOOP ? eDataFolderRefusal::Link : RefusalOf(error));
}

DataFolderPlace ChooseDataFolder(const CIniSettings* iniSettings)
{
    if (iniSettings && !iniSettings->GetDataFolderPlace().named.empty())
        return iniSettings->GetDataFolderPlace();
    return PlaceDataFolder(GetDefaultDataFolder());
}

std::wstring DataFolderRefusalText(const DataFolderPlace& place)
{
    std::wstring text = L"Папка данных " + place.folder;
    if (place.Linked())
        text += L" (ссылка " + place.named + L")";
    switch (place.refusal) {
    case eDataFolderRefusal::None:
        return {};
    case eDataFolderRefusal::OtherUser:
        return text + L" не используется (принадлежит другому пользователю): программа не закрывает чужую папку "
                      L"от других пользователей и не хранит в ней свои файлы. Укажите в Kolvane.ini (DataFolder) "
                      L"свою папку или запускайте программу от имени владельца папки.";
    case eDataFolderRefusal::DeadLink:
        return text + L" не используется (символическая ссылка на папку, которой нет): программа не создаёт "
                      L"вместо неё новую. Подключите диск или папку, на которую ведёт ссылка, или укажите в "
                      L"Kolvane.ini (DataFolder) другую папку.";
    case eDataFolderRefusal::Link:
        return text + L" не используется (символическая ссылка): программа не открывает и не меняет то, что в ней. "
                      L"Укажите в Kolvane.ini (DataFolder) саму папку (ту, на которую ведёт ссылка).";
    case eDataFolderRefusal::LinkLoop:
        return text + L" не используется (символические ссылки на пути к ней ведут по кругу): программа не создаёт "
                      L"вместо неё новую. Исправьте ссылку так, чтобы она вела в папку данных, или укажите в "
                      L"Kolvane.ini (DataFolder) другую папку.";
    case eDataFolderRefusal::NotFolder:
        return text + L" не используется (это не папка, а файл, или на пути к ней файл): программа не создаёт "
                      L"вместо неё новую. Укажите в Kolvane.ini (DataFolder) папку с базой данных.";
    case eDataFolderRefusal::NoAccess:
        return text + L" недоступна (нет прав на её открытие): программа не создаёт вместо неё новую. Дайте своему "
                      L"пользователю права на папку или запускайте программу от имени владельца папки.";
    case eDataFolderRefusal::ClosedOnTheWay:
        return text + L" недоступна: в папку " + place.onTheWay +
               L" на пути к ней пользователю программы нет доступа. Программа не создаёт вместо неё новую. Дайте "
               L"своему пользователю право входа в папку " +
               place.onTheWay + L" или укажите в Kolvane.ini (DataFolder) другую папку.";
    case eDataFolderRefusal::Missing:
        return text + L" не найдена: программа не создаёт вместо неё новую. Если папка лежит на диске, который "
                      L"сейчас не подключён, подключите его и запустите программу снова; иначе укажите в "
                      L"Kolvane.ini (DataFolder) папку, которую можно создать.";
    case eDataFolderRefusal::Unusable:
        return text + L" не используется (" + Utf8ToWide(place.problem.substr(place.problem.rfind(": ") + 2)) +
               L"): программа не создаёт вместо неё новую. Укажите в Kolvane.ini (DataFolder) другую папку.";
    }
    return {};
}

void LogDataFolderPlace(const DataFolderPlace& place)
{
    if (place.Linked())
        CLogger::Info(Utf8ToAnsi("Папка данных " + WideToUtf8(place.named) + " ведёт в " + WideToUtf8(place.folder) +
                                 "; используется эта папка"));
}

CAppPaths::CAppPaths(const CIniSettings* iniSettings) : m_pIniSettings(iniSettings)
{
    m_programFolder = iniSettings ? iniSettings->GetProgramFolder() : ::GetProgramFolder();
    m_place = ChooseDataFolder(iniSettings);
    m_dataFolder = m_place.folder;
    m_dbFileName = L"Kolvane.db3";
    m_dbPath = m_dataFolder + m_dbFileName;
    m_updateFolder = m_dataFolder + L"Kolvane-Update/";
    // A failure shows when the files are made; nothing is made beneath a
    // refused data folder.
    if (m_place.refusal == eDataFolderRefusal::None)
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
    LogDataFolderPlace(paths.GetDataFolderPlace());
    switch (paths.GetDataFolderRefusal()) {
    case eDataFolderRefusal::None:
        break;
    case eDataFolderRefusal::OtherUser:
    case eDataFolderRefusal::DeadLink:
    case eDataFolderRefusal::Link:
        // Only the folder itself is named: what lies beneath it is not
        // looked at, and its mode stays (MakePrivate refuses it).
        TightenAndReport(paths.GetDataFolderRefusal() == eDataFolderRefusal::DeadLink ? paths.GetDataFolderPlace().named
                                                                                       : data);
        return;
    default:
        // A link loop, a file in its place, a closed or missing folder:
        // nothing is changed.
        return;
    }
    const std::wstring logRoot = data + L"Log/";
    const std::wstring db = paths.GetDbPath();
    for (const std::wstring& path : {data, logRoot, paths.GetLogFolder(), paths.GetUpdateFolder(), db,
                                     db + L"-journal", db + L"-wal", db + L"-shm"}) {
        if (path == paths.GetUpdateFolder() || path == logRoot || path == paths.GetLogFolder()) {
            // A folder mounted in the place of one of the program's folders
            // is not the program's: its mode stays as it is.
            const int fd = ::OpenOwnSubfolder(WideToUtf8(path));
            if (fd < 0 && errno == EXDEV) {
                CLogger::Error(Utf8ToAnsi(std::string("Права не изменены (").append(PrivatePlaceRefusal(EXDEV))) +
                               Utf8ToAnsi("): ") + WideToAnsi(path, CP_ACP));
                continue;
            }
            if (fd >= 0)
                ::close(fd);
        }
        TightenAndReport(path);
    }
}
