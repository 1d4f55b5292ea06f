// The program's folders and the INI file beside the program.
//
// "Kolvane.ini" beside the program may move the data folder (database,
// update downloads, logs) with the key "DataFolder" of the section
// "Settings"; a relative folder there is taken from the folder of the INI
// file, not the current one. A folder named there that does not exist is created, private
// to the user (0700, missing parents too). Without the key the data folder is
// $XDG_DATA_HOME/Brantex/Kolvane (~/.local/share/... when the variable is
// unset); a named folder that cannot be taken is refused with its reason,
// never exchanged for that one. Folders end with '/'; the folders made here
// are private to the user (0700).
#pragma once

#include <string>

// The name under which the database keeps its creation time.
inline constexpr const char kDBCreateDateTime[] = "DBCreateDateTime";

// The folder of the running executable (from /proc/self/exe), ending in '/'.
std::wstring GetProgramFolder();
// The full path of the running executable.
std::wstring GetProgramExecutablePath();
// The path up to and including its last '/'; empty when there is none.
std::wstring GetFolderOfPath(const std::wstring& path);
// The program folder joined with the file name and extension of the given
// name; any folder part of the name (with '/' or '\') is dropped.
std::wstring GetLanDownloadFilePath(const std::wstring& fileName);
std::wstring GetLanDownloadFilePath(const std::wstring& programFolder, const std::wstring& fileName);
// The default data folder: $XDG_DATA_HOME/Brantex/Kolvane/.
std::wstring GetDefaultDataFolder();

// Why the data folder is not taken: the start then ends with
// DataFolderRefusalText, and nothing beneath the folder is opened or made.
enum class eDataFolderRefusal {
    None,
    OtherUser,  // the folder belongs to another user: its modes are not the program's to change
    DeadLink,   // a symbolic link to nothing (a disk not mounted): no new folder is made in its place
    Link,       // a symbolic link put in its place after it was resolved
    LinkLoop,   // symbolic links that lead round in a loop
    NotFolder,  // a file or anything else that is no folder, in its place or on the way to it
    NoAccess,   // a folder the user may not open (mode 0000, another user's closed folder)
    ClosedOnTheWay,  // a folder on the way to it that the user may not enter (`onTheWay`)
    Missing,    // not there and not to be made (the way to it missing or closed: a disk not mounted)
    Unusable,   // any other reason the system gives (in `problem`)
};

// The data folder as the programs take it. A named folder that is a
// symbolic link (or lies beneath one, "link/." too) is resolved once, at
// start: the real folder is used from then on, and the log says where the
// link leads. A missing folder is made (0700, missing parents too). A named
// folder that cannot be taken is refused (`refusal`, never None then).
struct DataFolderPlace {
    std::wstring named;   // as named, ending in '/'; empty when none is named
    std::wstring folder;  // the folder used, with its links resolved, ending in '/'
    bool usable = false;
    eDataFolderRefusal refusal = eDataFolderRefusal::None;
    // When not usable: the folder and the reason, as in
    // "/srv/kolvane/: нет прав на доступ".
    std::string problem;
    // ClosedOnTheWay: the folder on the way that the user may not enter,
    // ending in '/'.
    std::wstring onTheWay;

    bool Linked() const { return refusal != eDataFolderRefusal::DeadLink && !folder.empty() && folder != named; }
};
DataFolderPlace PlaceDataFolder(const std::wstring& named);

class CIniSettings {
public:
    // Reads the INI file beside the program.
    void Load();
    // Reads "Kolvane.ini" of the given folder (the program folder).
    void Load(const std::wstring& programFolder);
    // The data folder named by the caller instead of the INI file (a tool's
    // command line), taken and created exactly as "DataFolder" is.
    void SetDataFolder(const std::wstring& folder);

    const std::wstring& GetProgramFolder() const { return m_programFolder; }
    const std::wstring& GetIniPath() const { return m_iniPath; }
    // The named data folder (its links resolved); empty when none is named.
    const std::wstring& GetDataFolder() const { return m_place.folder; }
    const DataFolderPlace& GetDataFolderPlace() const { return m_place; }
    bool IsDataFolderUsable() const { return m_place.usable; }
    // Why the named data folder is not used: empty when it is used or when
    // none is named; otherwise the folder and the reason.
    const std::string& GetDataFolderProblem() const { return m_place.problem; }
    // The named data folder is refused (eDataFolderRefusal): it is still
    // the data folder (never the default one in its place), and the start
    // refuses it.
    bool IsDataFolderRefused() const { return m_place.refusal != eDataFolderRefusal::None; }
    // "CaFile" of section "Settings": a certificate authority trusted beside
    // the system's (a demo or test portal's); empty when none is named.
    const std::string& GetCaFile() const { return m_caFile; }

private:
    std::wstring m_programFolder;
    std::wstring m_iniPath;
    DataFolderPlace m_place;
    std::string m_caFile;
};

// The data folder of a start: the one Kolvane.ini names (usable or
// refused), else the default one. The client, Ravolt32 and kolvane-lan all
// take it here.
DataFolderPlace ChooseDataFolder(const CIniSettings* iniSettings);

// Creates the folder and its missing parents, each private to the user
// (0700). True when the folder exists afterwards; otherwise the system's
// reason is in `error`.
bool CreatePrivateFolders(const std::wstring& path, std::string& error);

class CAppPaths {
public:
    // Fills every path from the INI settings (not owned, must be loaded)
    // and creates the data and update folders when missing.
    explicit CAppPaths(const CIniSettings* iniSettings);

    void Clear();

    const CIniSettings* GetIniSettings() const { return m_pIniSettings; }
    const std::wstring& GetDataFolder() const { return m_dataFolder; }
    const std::wstring& GetDbFileName() const { return m_dbFileName; }
    const std::wstring& GetDbPath() const { return m_dbPath; }
    const std::wstring& GetProgramFolder() const { return m_programFolder; }
    const std::wstring& GetUpdateFolder() const { return m_updateFolder; }
    const std::wstring& GetUpdateInfoFile() const { return m_updateInfoFile; }
    const std::wstring& GetExeName() const { return m_exeName; }
    const std::wstring& GetExePath() const { return m_exePath; }
    // The log folder under the data folder: "Log/KolvaneNew/".
    std::wstring GetLogFolder() const { return m_dataFolder + L"Log/KolvaneNew/"; }
    const DataFolderPlace& GetDataFolderPlace() const { return m_place; }
    // Why the data folder is not taken (None when it is). Nothing is made
    // beneath a refused one.
    eDataFolderRefusal GetDataFolderRefusal() const { return m_place.refusal; }

    // The connection records the executable whose key opened the database.
    void SetExeName(const std::wstring& name) { m_exeName = name; }
    void SetExePath(const std::wstring& path) { m_exePath = path; }

private:
    const CIniSettings* m_pIniSettings;
    std::wstring m_dataFolder;
    std::wstring m_dbFileName;
    std::wstring m_dbPath;
    std::wstring m_programFolder;
    std::wstring m_updateFolder;
    std::wstring m_updateInfoFile;
    std::wstring m_exeName;
    std::wstring m_exePath;
    DataFolderPlace m_place;
};

// The message of a start whose data folder is refused: the folder, the real
// reason and the way out.
std::wstring DataFolderRefusalText(const DataFolderPlace& place);
// Logs where a data folder named as a link leads (nothing when it is no
// link).
void LogDataFolderPlace(const DataFolderPlace& place);

// Takes group and other access away from the data folder, its log and update
// folders and the database with its journal files, where an older version or
// another program left them wider; a Warning line names each item changed and
// an Error line each one that could not be changed. Called at start-up once
// the log is open.
void MakeDataFolderPrivate(const CAppPaths& paths);
