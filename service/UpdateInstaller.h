// The update program's side of an update: loading the downloaded files'
// contents, ending the sibling program, waiting for the client, putting the
// new files in place and starting the programs again.
//
// The program folder is the updater's own (the folder of /proc/self/exe); a
// description naming another target folder is refused. Every file's content
// is checked against its size and MD5 before anything is replaced, and the
// replacement is one transaction on disk (shared/FileReplacement.h): a
// failure, a kill or a power loss leaves the whole old set or the whole new
// set, never a mixture. Files are reached beneath the program folder without
// following a symbolic link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update/KVUpdate.h"

// How the updated program is started; every value starts the same run.
enum class eRunType { Normal, AfterUpdate };

struct UpdateInstallerSettings {
    std::wstring ProgramFolder;      // ends with '/'
    std::wstring SiblingExecutable;  // the sibling program's executable (full path)
    int WaitTimeoutMs = 10000;       // the longest wait for the client's end
    int SiblingStopTimeoutMs = 3000; // SIGTERM, then SIGKILL after this
    uint64_t MaxFileSize = CKVUpdate::kMaxFileSize;
};
// The program folder of the running executable and "MarvelloApp" in it.
UpdateInstallerSettings DefaultUpdateInstallerSettings();

// The executables of this program: the client's programs and the updater.
bool IsOwnExecutableName(const std::string& name);

// Ends every process of the current user whose executable is the sibling
// program's; true when at least one was found.
bool TerminateMarvelloProcesses(const UpdateInstallerSettings& settings);

// Writes one file's bytes; the seam through which tests make a write fail.
class IUpdateFileWriter {
public:
    virtual ~IUpdateFileWriter() = default;
    // Writes all bytes to the descriptor; false with errno set otherwise.
    virtual bool WriteAll(int fd, const uint8_t* data, size_t size);
};

class CKVUpdateInstaller {
public:
    CKVUpdateInstaller(CKVUpdate& update, UpdateInstallerSettings settings);

    void SetFileWriter(IUpdateFileWriter* writer) { m_Writer = writer ? writer : &m_DefaultWriter; }
    void SetClientProcessId(pid_t pid) { m_ClientPid = pid; }

    // The description's target folder must be the program folder.
    bool CheckTargetFolder() const;
    // Reads every file to update from the update folder (the file's name,
    // else its temporary name) and checks its size and MD5; false with the
    // line "Обнаружено расхождение в данных файла: " when one does not match.
    bool LoadFileContents();
    // Returns when the client process has ended, or after the time limit.
    void WaitForProcessId();
    // Replaces every file of the list; false (and the installation as it
    // was before) when one could not be put in place. After a success the
    // verified copies in the update folder are deleted.
    bool UpdateAppFiles();
    // Starts the program to run (one of the program's own executables in the
    // program folder) with the parameters; does not wait.
    bool RunUpdatedApp(eRunType type);
    bool StartMarvello();

    const std::vector<std::vector<uint8_t>>& Contents() const { return m_Contents; }

private:
    // Deletes the verified copies of the installed files from the update
    // folder.
    void RemoveDownloadedCopies();

    CKVUpdate& m_Update;
    UpdateInstallerSettings m_Settings;
    pid_t m_ClientPid = 0;
    std::vector<std::vector<uint8_t>> m_Contents;  // one per file item
    IUpdateFileWriter m_DefaultWriter;
    IUpdateFileWriter* m_Writer = &m_DefaultWriter;
};
