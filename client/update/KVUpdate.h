// The update description: the client's record of a program update, written
// to "updateinfo.dat" in the update folder and read by both programs (the
// client fills and checks it, Ravolt32 installs from it).
//
// The file is an XML document in UTF-8: the root "update", the element "info"
// with the description's fields and the list "files" with one element "I0",
// "I1", ... per file. Every value sits in an attribute; text fields are held
// here in the ANSI code page. The Key is written scrambled, as hex.
//
// File names come from outside (the update service, a LAN server, the file):
// each is read by kv::files::NormalFileName and kept in its normal form, and
// a list is taken only when kv::files::CUpdateNameSet takes all its names
// together (see CKVUpdateNameCheck). Inside both programs a file name is
// UTF-8, as the file system takes it; only a LAN server's list and piece
// requests carry it in the ANSI code page, converted where they are sent or
// received, which is why a name must have a place in that code page.
//
// Times ("Modified", "ForceUpdateDate") are seconds since 1970 in UTC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/UpdateFileNames.h"
#include "shared/VersionNumber.h"

class CAppPaths;
struct CKVNetUpdateSettings;

// One program file of an update.
class CKVUpdateFileItem {
public:
    std::string FileName;      // UTF-8, relative to the program folder, '/' between folders
    std::string TempFileName;  // UTF-8, the download's temporary file in the update folder
    std::string MD5;           // 32 hex digits; empty while unknown
    uint32_t Attr = 128;
    int64_t SizeByte = 0;
    int64_t Modified = 0;  // seconds since 1970, UTC
    bool isDownloadCopmplete = false;
    bool isUpdate = false;
};

// Files in the order they were added, with the text "Key" that travels with
// the list.
class CKVUpdateFilesInfo {
public:
    CKVUpdateFilesInfo() = default;
    CKVUpdateFilesInfo(const CKVUpdateFilesInfo&) = delete;
    CKVUpdateFilesInfo& operator=(const CKVUpdateFilesInfo&) = delete;

    // Appends a copy of the item; always true.
    bool AddUpdateFileItem(CKVUpdateFileItem item);
    void Clear();
    // The first item whose name equals the name regardless of letter case
    // (Cyrillic included).
    CKVUpdateFileItem* FindByName(const std::string& name) const;
    // Removes the item FindByName finds; false when there is none.
    bool RemoveByName(const std::string& name);

    size_t Size() const { return m_Items.size(); }
    bool Empty() const { return m_Items.empty(); }
    CKVUpdateFileItem* At(size_t index) const { return m_Items[index].get(); }
    const std::vector<std::unique_ptr<CKVUpdateFileItem>>& Items() const { return m_Items; }

    std::string Key;

private:
    std::vector<std::unique_ptr<CKVUpdateFileItem>> m_Items;
};

// The names of one list (UTF-8), checked together by
// kv::files::CUpdateNameSet.
class CKVUpdateNameCheck {
public:
    // Puts the name in its normal form when the list can take it; false,
    // the name untouched, otherwise.
    bool Take(std::string& name);
    // Why the last name was refused, for the log.
    const std::string& Refusal() const { return m_Names.Refusal(); }

private:
    kv::files::CUpdateNameSet m_Names;
};

// One name alone, as CKVUpdateNameCheck takes it: false for a name that is
// no file name or that the update uses itself ("updateinfo.dat" in the update
// folder, the replacement's journal in the program folder, a ".kvnew" name).
bool ConfineUpdateFileName(std::string& name);
// The download's temporary file in the update folder for a normal name
// (kv::files::DownloadTempName).
std::string UpdateDownloadTempName(const std::string& name);

// The Key's scrambling: byte i of the text is combined with the key
// character through a rotation of (i mod 7) + 1 bits. Both work on a copy;
// an empty text or key gives the text back unchanged.
std::string ScrambleUpdateKey(const std::string& text, const std::string& key);
std::string UnscrambleUpdateKey(const std::string& text, const std::string& key);

// The programs Ravolt32 may start after an update: the client's own
// executables in the program folder. Any other name (a path, another
// program) gives the client's executable "kolvane".
std::string OwnProgramToRun(const std::string& name);

class CKVUpdate {
public:
    // The description file is read only up to this size.
    static constexpr uint64_t kMaxUpdateInfoSize = uint64_t{16} << 20;
    // The largest program file an update may bring: the client downloads no
    // more and Ravolt32 installs no more.
    static constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;

    CKVUpdate();
    ~CKVUpdate();
    CKVUpdate(const CKVUpdate&) = delete;
    CKVUpdate& operator=(const CKVUpdate&) = delete;

    // The program's paths (not owned); the folders, the description file,
    // the running executable and the updater are taken from them.
    void SetAppPaths(const CAppPaths* paths) { m_AppPaths = paths; }
    const CAppPaths* GetAppPaths() const { return m_AppPaths; }

    // Reads the file into this object (the file list is appended to); false
    // for a missing, oversized or unreadable file, a document without
    // "update", "info" or "files", a refused file name, or a file in the
    // update folder whose size differs from its item's.
    bool LoadUpdateInfoFromXmlFile(const std::wstring& path);
    // Replaces the file (deleted first) with this object; the new file is
    // private to the user. False when it could not be written whole.
    bool SaveUpdateInfoToXmlFile(const std::wstring& path) const;
    // The update service's answers: "UpdateSettings" (an object) and
    // "FileList" (an array of files, which replaces the server list).
    bool ParseUpdateSettings(const std::string& json);
    bool ParseFilesList(const std::string& json);
    void SetFromNetUpdateSettings(const CKVNetUpdateSettings& settings);
    // UpdateFolder and TargetFolder from the program's paths.
    void SetFoldersFromAppPaths();
    // True when the assigned version is newer than the running program's.
    bool IsNewVersionAssigned() const;
    // Every file of the update has its MD5 in the update folder.
    bool CheckUpdate();
    // Why the files to update cannot be put in place by this user, checked
    // before Ravolt32 is started: a folder that is missing or not writable,
    // an installed file that is no regular file. Empty when nothing is in
    // the way.
    std::wstring FindInstallProblem() const;
    // The part of it checked before anything is downloaded: a file to update
    // whose folder the program folder lacks (an update makes no folders), or
    // whose place holds a folder or anything else but a regular file.
    std::wstring FindMissingFolder() const;
    // Starts Ravolt32 from the program folder with the description's path
    // and this process's id; does not wait for it.
    bool DoKolvaneUpdate();
    void ResetAfterUpdate();

    void SetAppToRun(const std::string& name);
    void SetParams(const std::string& params) { Params = params; }
    std::string GetParams() const { return Params; }
    void AddParam(const std::string& param) { Params += " " + param; }

    // The command line DoKolvaneUpdate starts; empty when the paths are
    // missing or a path holds a double quote.
    std::wstring MakeUpdaterCommandLine(int64_t processId) const;

    std::string UpdateFolder;  // ends with '/'
    std::string TargetFolder;
    std::string Key;
    uint8_t xKey = 0;
    int64_t ForceUpdateDate = 0;
    bool PerformDbBackup = false;
    bool RestartMarvello = false;
    std::string AppToRun;
    std::string Params;
    CKVUpdateFilesInfo FilesInfo;
    VersionNumber AssignedVersion;
    CKVUpdateFilesInfo ServerFilesInfo;  // never written to the file
    std::wstring UpdaterFileName = L"ravolt32";

private:
    std::wstring FindProblem(bool foldersOnly) const;

    const CAppPaths* m_AppPaths = nullptr;
};
