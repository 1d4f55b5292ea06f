// Files beneath a folder, and the replacement of a set of them that a kill
// or a power loss cannot leave half done.
//
// Beneath a folder: every part of a relative name is opened without
// following a symbolic link (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or part by part with O_NOFOLLOW where the kernel has
// no openat2), so a link inside the folder leads nowhere.
//
// Names: every name is read by NormalFileName (shared/UpdateFileNames.h),
// written to the journal and opened in that form only; a set in which
// CUpdateNameSet refuses a name (two names for one file, a name that is
// another's ".old" or ".kvnew", a name of the update itself) is refused
// before anything changes.
//
// Replacement (CFileSetReplacement::Apply), under an exclusive lock on the
// folder, in this order:
//  1. an unfinished journal of an earlier run is finished or rolled back;
//     only then are stale "<name>.old" copies deleted;
//  2. the journal "kolvane-update.journal" is written in the folder (each
//     name, whether it had an installed file and that file's inode): written
//     to a temporary name, fsynced, renamed, the folder fsynced;
//  3. each new file is written beside its target as "<name>.kvnew", given its
//     mode and time, and fsynced; then the folders holding them are fsynced;
//  4. each file is swapped into place: renameat2 with RENAME_EXCHANGE, so the
//     target name always holds a whole file, then the old one moves on to
//     "<name>.old" (a new file is renamed without replacing anything); the
//     folders are fsynced;
//  5. the journal is rewritten as committed (as in step 2);
//  6. the ".old" copies are deleted, the folders fsynced, the journal deleted
//     and the folder fsynced.
// Whatever is found after a kill or a power loss: a journal that is not
// committed is rolled back (each installed file is found again by its inode,
// whichever of its three names it holds), a committed one is finished. Both
// only ever rename and delete, each step checked against the disk first, so a
// recovery interrupted at any point is simply done again. A roll-back never
// deletes a file whose inode an entry recorded as its original, under whatever
// name it is found. The journal goes only when its work is done; an original
// that cannot be found keeps it and is reported, never "restored". Once the
// journal is committed the new set is in place: a folder that is gone since,
// or a copy that is missing, leaves nothing to do; a copy behind a folder
// that is a link now is logged and left, and the journal goes; a copy that
// cannot be deleted (too many open files, a folder that cannot be written)
// is logged and keeps the journal, so that a later start deletes it.
// Neither the replacement nor the recovery keeps a handle per file: at most a
// few dozen folders are open at once, whatever the number of files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::files {

inline constexpr const char* kJournalName = "kolvane-update.journal";
// The journal while it is written, before it is renamed into place.
inline constexpr const char* kJournalTempName = "kolvane-update.journal.tmp";
inline constexpr const char* kStagedSuffix = ".kvnew";
inline constexpr const char* kBackupSuffix = ".old";

// A descriptor closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_Fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_Fd; }
    int Release()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }
    void Reset(int fd = -1);
    explicit operator bool() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

// Opens a folder given by its full path (the path itself is trusted).
UniqueFd OpenFolder(const std::string& path);

// Opens the folder that holds 'name' (read by NormalFileName) beneath
// 'root', following no symbolic link; with 'create', missing folders are
// made with 'folderMode'. The last part goes to 'leaf'. An invalid
// descriptor with errno set otherwise: ELOOP for a link on the way, ENOENT
// for a missing folder, EINVAL for a name NormalFileName refuses.
UniqueFd OpenParentBeneath(int root, const std::string& name, std::string& leaf, bool create = false,
                           mode_t folderMode = 0700);
// Opens the file 'name' beneath 'root' (O_NOFOLLOW and O_CLOEXEC added).
UniqueFd OpenBeneath(int root, const std::string& name, int flags, mode_t mode = 0);
// Moves the file 'source' (a full path) to 'name' beneath the own folder
// 'folder' (OpenOwnSubfolder of shared/PrivateFiles.h: never through a
// link or a mount in its place), making missing folders (0700) on the way; false
// with errno set otherwise, and the folders it made removed again.
bool MoveFileBeneath(const std::string& folder, const std::string& name, const std::string& source);
// Deletes the file 'name' beneath the own folder 'folder' (never a file a
// link leads to); false with errno set otherwise.
bool RemoveFileBeneath(const std::string& folder, const std::string& name);

// Removes from the own folder 'folder' (OpenOwnSubfolder: a link or a
// mount in its place is refused, never followed) whatever is not kept: a regular file stays
// when 'keepFile' takes its name relative to the folder ('/' between parts),
// a folder stays (and is gone through) when 'keepFolder' takes its name;
// everything else goes, a folder with all it holds. A symbolic link is
// removed itself, never followed. The clearing stops at every mount point
// (another file system, or a bind mount of the same one): what is mounted
// there is neither gone through nor removed (EXDEV unless the folder is
// kept). At most kMaxClearDepth folders deep. False, with the first path
// that could not be removed (or the folder itself) and its errno in
// 'failed' / errno, when something stayed against the rule.
inline constexpr int kMaxClearDepth = 128;
bool ClearFolderExcept(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                       const std::function<bool(const std::string&)>& keepFolder, std::string& failed);

// For tests: false makes the opening walk part by part as without openat2.
void UseOpenat2(bool use);

// For tests: called before every call that changes a replaced folder
// (creating, writing, renaming or deleting a file, writing the journal).
void SetReplacementStepHook(std::function<void()> hook);

class CFileSetReplacement {
public:
    // Writes all bytes to the descriptor; false with errno set otherwise.
    using Writer = std::function<bool(int fd, const uint8_t* data, size_t size)>;

    // 'folder': the full native path of the folder; 'lockWaitMs': how long
    // another process's replacement is waited for.
    explicit CFileSetReplacement(std::string folder, int lockWaitMs = 30000);

    void SetWriter(Writer writer) { m_Writer = std::move(writer); }
    // A file to put in place: 'name' relative to the folder (in any form
    // NormalFileName reads); 'modeIfNew' when
    // there is no installed file (else its mode is kept); 'modified' in
    // seconds since 1970 (UTC). The bytes must live until Apply returns.
    void Add(std::string name, const uint8_t* data, size_t size, mode_t modeIfNew, int64_t modified);

    // Replaces every added file, or none: true when the new set is in place.
    // Failures are logged with the target's path and the system error code.
    bool Apply();

private:
    struct File {
        std::string name;
        const uint8_t* data = nullptr;
        size_t size = 0;
        mode_t modeIfNew = 0644;
        int64_t modified = 0;
    };
    std::string m_Folder;
    int m_LockWaitMs;
    Writer m_Writer;
    std::vector<File> m_Files;
};

enum class eRecovery { Nothing, RolledBack, Finished, Failed, Busy };

// How long a start of either program waits for another process's
// replacement, in milliseconds: 30 s, or less where the environment
// variable KOLVANE_UPDATE_LOCK_WAIT_MS says so (tests).
int RecoveryWaitMs();

// Finishes or rolls back the replacement an interrupted run left in the
// folder (see above); Nothing when there is no journal, Busy when another
// process holds the folder longer than 'lockWaitMs', Failed when the journal
// cannot be read or an installed file cannot be restored (the journal stays).
// A committed journal always gives Finished.
eRecovery RecoverFileReplacement(const std::string& folder, int lockWaitMs = 30000);

}  // namespace kv::files
