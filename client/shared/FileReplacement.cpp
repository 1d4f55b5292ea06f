#include "shared/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "Logger.h"
#include "shared/ExactIo.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"
#include "shared/UpdateFileNames.h"

namespace kv::files {

namespace {

std::atomic<bool> g_UseOpenat2{true};
std::function<void()>& StepHook()
{
    static std::function<void()> hook;
    return hook;
}

void Step()
{
    if (StepHook())
        StepHook()();
}

std::string Ansi(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

std::string Shown(const std::string& native)
{
    return WideToAnsi(Utf8ToWide(native));
}

constexpr size_t kMaxJournalSize = size_t{16} << 20;
// A replacement that ends before its journal is written changed nothing.
constexpr const char* kNothingChanged = "Обновление отменено: файлы программы не изменялись.";
constexpr const char* kJournalHeader = "kolvane-update-journal 1";
// The most folder handles a replacement or a recovery keeps open at once.
constexpr size_t kMaxOpenFolders = 32;

// The parts of a normal name (NormalFileName).
std::vector<std::string> PartsOf(const std::string& normal)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', start)) {
        parts.push_back(normal.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(normal.substr(start));
    return parts;
}

int Openat2(int dirfd, const std::string& path, int flags, mode_t mode, uint64_t moreResolve = 0)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | moreResolve;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how));
}

// Whether the kernel refused openat2 itself (an old kernel, a filter), not
// the path.
bool Openat2Missing(int error)
{
    return error == ENOSYS || error == EPERM || error == E2BIG;
}

// Opens the folders 'parts[0..count)' beneath root, part by part.
UniqueFd WalkFolders(int root, const std::vector<std::string>& parts, size_t count, bool create, mode_t folderMode)
{
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return {};
    if (count == 0)
        return current;
    if (!create && g_UseOpenat2.load()) {
        std::string path;
        for (size_t i = 0; i < count; ++i) {
            if (i)
                path += '/';
            path += parts[i];
        }
        const int fd = Openat2(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd >= 0)
            return UniqueFd(fd);
        // Without openat2 (an old kernel, a filter), part by part.
        if (!Openat2Missing(errno))
            return {};
    }
    for (size_t i = 0; i < count; ++i) {
        int fd = ::openat(current.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.Get(), parts[i].c_str(), folderMode) != 0 && errno != EEXIST)
                return {};
            fd = ::openat(current.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // A link where a folder should be.
            if (errno == ENOTDIR) {
                struct stat st {};
                if (::fstatat(current.Get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    errno = ELOOP;
            }
            return {};
        }
        current.Reset(fd);
    }
    return current;
}

// The inode of the regular file 'leaf' in the folder; 0 when there is none.
uint64_t InodeOf(int folder, const std::string& leaf)
{
    struct stat st {};
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_ino);
}

bool SyncFd(int fd)
{
    return ::fsync(fd) == 0;
}

class FolderLock {
public:
    FolderLock(int folder, int waitMs) : m_Folder(folder)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
                m_Locked = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~FolderLock()
    {
        if (m_Locked)
            ::flock(m_Folder, LOCK_UN);
    }
    bool Locked() const { return m_Locked; }

private:
    int m_Folder;
    bool m_Locked = false;
};

// ---------------------------------------------------------------------------
// The journal.

struct JournalEntry {
    std::string name;
    bool hadOriginal = false;
    uint64_t oldInode = 0;
};

struct Journal {
    bool committed = false;
    std::vector<JournalEntry> entries;
};

// Written whole under a temporary name, fsynced, renamed over the journal,
// and the folder fsynced: the journal is the old one or the new one.
bool WriteJournal(int root, const Journal& journal)
{
    std::string text = kJournalHeader;
    text += journal.committed ? "\nstate committed\n" : "\nstate prepared\n";
    for (const JournalEntry& e : journal.entries) {
        text += "file ";
        text += e.hadOriginal ? "1 " : "0 ";
        text += std::to_string(e.oldInode);
        text += ' ';
        text += BytesToHex(reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size());
        text += '\n';
    }
    text += "end\n";
    Step();
    ::unlinkat(root, kJournalTempName, 0);
    UniqueFd fd(::openat(root, kJournalTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    if (!WriteExact(fd.Get(), text.data(), text.size()) || !SyncFd(fd.Get())) {
        const int error = errno;
        fd.Reset();
        ::unlinkat(root, kJournalTempName, 0);
        errno = error;
        return false;
    }
    fd.Reset();
    Step();
    if (::renameat(root, kJournalTempName, root, kJournalName) != 0)
        return false;
    return SyncFd(root);
}

// 1 for a journal read, 0 for none, -1 for one that cannot be read.
int ReadJournal(int root, Journal& journal)
{
    UniqueFd fd(::openat(root, kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? 0 : -1;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxJournalSize)
        return -1;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (!ReadExact(fd.Get(), text.data(), text.size()))
        return -1;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kJournalHeader || !std::getline(lines, line))
        return -1;
    if (line == "state committed")
        journal.committed = true;
    else if (line != "state prepared")
        return -1;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        std::istringstream fields(line);
        std::string tag, hex;
        int had = -1;
        JournalEntry e;
        if (!(fields >> tag >> had >> e.oldInode >> hex) || tag != "file" || (had != 0 && had != 1) ||
            hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return -1;
        e.hadOriginal = had == 1;
        e.name.assign(hex.size() / 2, '\0');
        HexToBytes(hex, reinterpret_cast<uint8_t*>(e.name.data()));
        // Journals of earlier versions may hold a name as it was given.
        std::string normal;
        if (!NormalFileName(e.name, normal))
            return -1;
        e.name = std::move(normal);
        journal.entries.push_back(std::move(e));
    }
    return ended ? 1 : -1;
}

bool CloseJournal(int root)
{
    Step();
    if (::unlinkat(root, kJournalName, 0) != 0 && errno != ENOENT)
        return false;
    return SyncFd(root);
}

// ---------------------------------------------------------------------------
// Recovery, with the folder locked.

// Where a file of the set lives: its folder relative to the root ("" for the
// root itself) and its last part.
struct Place {
    std::string name;  // the normal name
    std::string folder;
    std::string leaf;
    std::string target;  // shown in the log
};

Place PlaceOf(const std::string& rootPath, const std::string& normal)
{
    Place place;
    place.name = normal;
    const size_t slash = normal.rfind('/');
    if (slash != std::string::npos)
        place.folder = normal.substr(0, slash);
    place.leaf = normal.substr(slash == std::string::npos ? 0 : slash + 1);
    place.target = rootPath + "/" + normal;
    return place;
}

// The folders of the files, reached from the root by their relative paths.
// At most kMaxOpenFolders stay open at once, so that a set of any size needs
// no handle per file: a folder closed meanwhile is opened again when it is
// needed. The folders changed are synced together.
class FolderHandles {
public:
    FolderHandles(int root, const std::string& rootPath) : m_Root(root), m_RootPath(rootPath) {}

    // The folder's descriptor, valid until the next call; -1 with errno set
    // when it cannot be opened (ENOENT: it is gone).
    int Get(const std::string& folder)
    {
        if (folder.empty())
            return m_Root;
        if (auto found = m_Open.find(folder); found != m_Open.end())
            return found->second.Get();
        if (m_Open.size() >= kMaxOpenFolders)
            m_Open.clear();
        const std::vector<std::string> parts = PartsOf(folder);
        UniqueFd fd = WalkFolders(m_Root, parts, parts.size(), false, 0);
        if (!fd)
            return -1;
        const int raw = fd.Get();
        m_Open.emplace(folder, std::move(fd));
        return raw;
    }

    void Changed(const std::string& folder) { m_Changed.insert(folder); }

    // fsyncs the folders changed since the last call; false with errno set
    // and the folder's path in 'failed' when one could not be synced.
    bool SyncChanged(std::string& failed)
    {
        std::set<std::string> changed;
        changed.swap(m_Changed);
        for (const std::string& folder : changed) {
            const int fd = Get(folder);
            if (fd < 0 || !SyncFd(fd)) {
                failed = folder.empty() ? m_RootPath : m_RootPath + "/" + folder;
                return false;
            }
        }
        return true;
    }

private:
    int m_Root;
    std::string m_RootPath;
    std::map<std::string, UniqueFd> m_Open;
    std::set<std::string> m_Changed;
};

// Puts the name 'from' in place of 'to': exchanged when 'to' exists, else
// renamed; 'to' is never absent on the way.
bool PutInPlace(int folder, const std::string& from, const std::string& to)
{
    Step();
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    Step();
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RemoveLeaf(int folder, const std::string& leaf)
{
    Step();
    return ::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

eRecovery RollBackLocked(int root, const std::string& rootPath, const Journal& journal)
{
    bool whole = true;
    // An installed file is never deleted, whichever name of another entry it
    // is found under.
    std::set<uint64_t> originals;
    for (const JournalEntry& e : journal.entries)
        if (e.hadOriginal)
            originals.insert(e.oldInode);
    auto removeUnlessOriginal = [&originals](int f, const std::string& leaf) {
        const uint64_t inode = InodeOf(f, leaf);
        return inode == 0 || originals.count(inode) != 0 || RemoveLeaf(f, leaf);
    };
    FolderHandles folders(root, rootPath);
    for (size_t k = journal.entries.size(); k-- > 0;) {
        const JournalEntry& e = journal.entries[k];
        const Place p = PlaceOf(rootPath, e.name);
        const int f = folders.Get(p.folder);
        if (f < 0) {
            if (e.hadOriginal) {
                whole = false;
                CLogger::Error(Ansi("Ошибка обновления: Не удалось восстановить файл. ") + Shown(p.target) +
                               Ansi(" Код ошибки ") + std::to_string(errno));
            }
            continue;
        }
        folders.Changed(p.folder);
        const std::string staged = p.leaf + kStagedSuffix;
        const std::string backup = p.leaf + kBackupSuffix;
        if (e.hadOriginal) {
            bool ok = InodeOf(f, p.leaf) == e.oldInode;
            if (!ok && InodeOf(f, staged) == e.oldInode)
                ok = PutInPlace(f, staged, p.leaf);
            else if (!ok && InodeOf(f, backup) == e.oldInode)
                ok = PutInPlace(f, backup, p.leaf);
            if (!ok || InodeOf(f, p.leaf) != e.oldInode) {
                whole = false;
                CLogger::Error(Ansi("Ошибка обновления: Не удалось восстановить файл. ") + Shown(p.target) +
                               Ansi(" Прежний файл не найден ни под своим именем, ни под именами \".kvnew\" и "
                                    "\".old\" рядом с ним: верните его из копии программы (или установите программу "
                                    "заново), затем удалите журнал ") +
                               Shown(rootPath + "/" + kJournalName) + Ansi("."));
                continue;
            }
            for (const std::string& other : {staged, backup})
                if (!removeUnlessOriginal(f, other))
                    whole = false;
        } else {
            // The folder was locked when the journal found no file there:
            // whatever is under the name now was put there by this update.
            for (const std::string& added : {p.leaf, staged})
                if (!removeUnlessOriginal(f, added))
                    whole = false;
        }
    }
    std::string failed;
    if (!folders.SyncChanged(failed))
        whole = false;
    if (whole)
        whole = CloseJournal(root);
    CLogger::Error(whole ? Ansi("Обновление отменено: файлы программы восстановлены.")
                         : Ansi("Обновление отменено: не все файлы программы удалось восстановить."));
    return whole ? eRecovery::RolledBack : eRecovery::Failed;
}

eRecovery FinishLocked(int root, const std::string& rootPath, const Journal& journal)
{
    // The new set is whole once the journal is committed: what cannot be
    // cleaned up is logged and left, and the program goes on. The journal
    // stays while a copy it names could not be deleted (too many open files,
    // a folder that cannot be written), so that a later start finishes the
    // clean-up; a folder that is gone or a link now holds no copy of ours.
    bool done = true;
    auto leftover = [&done](const std::string& path, int error) {
        CLogger::Warning(Ansi("Обновление установлено, но не удалось удалить старую копию файла программы: ") +
                         Shown(path) + Ansi(" Код ошибки ") + std::to_string(error));
        if (error != ELOOP)
            done = false;
    };
    FolderHandles folders(root, rootPath);
    for (const JournalEntry& e : journal.entries) {
        const Place p = PlaceOf(rootPath, e.name);
        const int f = folders.Get(p.folder);
        if (f < 0) {
            // A folder that is gone since holds no copy left to delete.
            if (errno != ENOENT && errno != ENOTDIR)
                leftover(p.target + kBackupSuffix, errno);
            continue;
        }
        folders.Changed(p.folder);
        for (const std::string& other : {p.leaf + kStagedSuffix, p.leaf + kBackupSuffix}) {
            const uint64_t inode = InodeOf(f, other);
            // Only the installed file that was replaced goes; one that is
            // missing already is gone.
            if (inode != 0 && (!e.hadOriginal || inode == e.oldInode) && !RemoveLeaf(f, other))
                leftover(p.folder.empty() ? rootPath + "/" + other : rootPath + "/" + p.folder + "/" + other, errno);
        }
    }
    std::string failed;
    if (!folders.SyncChanged(failed))
        leftover(failed, errno);
    if (!done)
        CLogger::Warning(Ansi("Журнал замены файлов оставлен до удаления старых копий при следующем запуске: ") +
                         Shown(rootPath + "/" + kJournalName));
    else if (!CloseJournal(root))
        CLogger::Warning(Ansi("Обновление установлено, но не удалось удалить журнал замены файлов: ") +
                         Shown(rootPath + "/" + kJournalName) + Ansi(" Код ошибки ") + std::to_string(errno));
    return eRecovery::Finished;
}

eRecovery RecoverLocked(int root, const std::string& rootPath)
{
    // A journal cut short before it was renamed into place was never valid.
    struct stat st {};
    if (::fstatat(root, kJournalTempName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        Step();
        if (::unlinkat(root, kJournalTempName, 0) != 0 || !SyncFd(root))
            return eRecovery::Failed;
    }
    Journal journal;
    const int read = ReadJournal(root, journal);
    if (read == 0)
        return eRecovery::Nothing;
    if (read < 0) {
        CLogger::Error(Ansi("Журнал замены файлов программы не прочитан: ") + Shown(rootPath + "/" + kJournalName));
        return eRecovery::Failed;
    }
    return journal.committed ? FinishLocked(root, rootPath, journal) : RollBackLocked(root, rootPath, journal);
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

void UniqueFd::Reset(int fd)
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = fd;
}

UniqueFd OpenFolder(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenParentBeneath(int root, const std::string& name, std::string& leaf, bool create, mode_t folderMode)
{
    leaf.clear();
    std::string normal;
    if (!NormalFileName(name, normal)) {
        errno = EINVAL;
        return {};
    }
    const std::vector<std::string> parts = PartsOf(normal);
    leaf = parts.back();
    return WalkFolders(root, parts, parts.size() - 1, create, folderMode);
}

UniqueFd OpenBeneath(int root, const std::string& name, int flags, mode_t mode)
{
    std::string leaf;
    UniqueFd parent = OpenParentBeneath(root, name, leaf);
    if (!parent)
        return {};
    return UniqueFd(::openat(parent.Get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool MoveFileBeneath(const std::string& folder, const std::string& name, const std::string& source)
{
    UniqueFd root(::OpenOwnSubfolder(folder));
    if (!root)
        return false;
    std::string normal;
    if (!NormalFileName(name, normal)) {
        errno = EINVAL;
        return false;
    }
    // The folders that are missing now: made on the way, removed again when
    // the move fails.
    const std::vector<std::string> parts = PartsOf(normal);
    size_t existing = 0;
    for (; existing + 1 < parts.size(); ++existing)
        if (!WalkFolders(root.Get(), parts, existing + 1, false, 0))
            break;
    const bool missing = existing + 1 < parts.size() && errno == ENOENT;
    std::string leaf;
    UniqueFd parent = OpenParentBeneath(root.Get(), name, leaf, true, 0700);
    bool moved = false;
    if (parent) {
        struct stat st {};
        // A link or a folder under the name is not replaced.
        if (::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            errno = EEXIST;
        else
            moved = ::renameat(AT_FDCWD, source.c_str(), parent.Get(), leaf.c_str()) == 0;
    }
    if (!moved && missing) {
        const int error = errno;
        parent.Reset();
        for (size_t count = parts.size() - 1; count > existing; --count) {
            UniqueFd above = WalkFolders(root.Get(), parts, count - 1, false, 0);
            if (!above || ::unlinkat(above.Get(), parts[count - 1].c_str(), AT_REMOVEDIR) != 0)
                break;
        }
        errno = error;
    }
    return moved;
}

namespace {

// Opens the folder 'name' in 'dir' when it is on the same mount as 'dir':
// at a mount point (another file system, or a bind mount of the same one)
// an invalid descriptor with errno EXDEV. With openat2 the kernel refuses to
// cross the mount (RESOLVE_NO_XDEV); without it SameMount compares the
// mount ids, or the devices where the system gives no mount ids.
UniqueFd OpenOnSameMount(int dir, const std::string& name)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (g_UseOpenat2.load()) {
        const int fd = Openat2(dir, name, kFlags, 0, RESOLVE_NO_XDEV);
        if (fd >= 0 || !Openat2Missing(errno))
            return UniqueFd(fd);
    }
    UniqueFd child(::openat(dir, name.c_str(), kFlags));
    if (!child)
        return {};
    if (!SameMount(dir, child.Get())) {
        errno = EXDEV;
        return {};
    }
    return child;
}

struct ClearRun {
    const std::function<bool(const std::string&)>& keepFile;
    const std::function<bool(const std::string&)>& keepFolder;
    std::string& failed;
    int error = 0;

    void Failed(const std::string& path, int code)
    {
        if (error == 0) {
            failed = path;
            error = code;
        }
    }

    // Clears the open folder 'dir' ('relative' beneath the root); 'keep'
    // false removes everything in it.
    void Clear(int dir, const std::string& relative, bool keep, int depth)
    {
        std::vector<std::string> names;
        {
            const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
            DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
            if (!listing) {
                if (copy >= 0)
                    ::close(copy);
                Failed(relative, errno);
                return;
            }
            errno = 0;
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
                errno = 0;
            }
            const int readError = errno;
            ::closedir(listing);
            if (readError != 0) {
                Failed(relative, readError);
                return;
            }
        }
        for (const std::string& name : names) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    Failed(path, errno);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                const bool kept = keep && keepFolder(path);
                if (depth >= kMaxClearDepth) {
                    if (!kept)
                        Failed(path, ELOOP);
                    continue;
                }
                // Whatever is mounted here is not the folder's: it is
                // neither gone through nor removed.
                UniqueFd child = OpenOnSameMount(dir, name);
                if (!child) {
                    if (errno != EXDEV || !kept)
                        Failed(path, errno);
                    continue;
                }
                Clear(child.Get(), path, kept, depth + 1);
                if (!kept && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
                    Failed(path, errno);
                continue;
            }
            if (keep && S_ISREG(st.st_mode) && keepFile(path))
                continue;
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
                Failed(path, errno);
        }
    }
};

}  // namespace

bool ClearFolderExcept(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                       const std::function<bool(const std::string&)>& keepFolder, std::string& failed)
{
    failed.clear();
    UniqueFd root(::OpenOwnSubfolder(folder));
    if (!root) {
        const int error = errno;
        failed = folder;
        errno = error;
        return false;
    }
    ClearRun run{keepFile, keepFolder, failed};
    run.Clear(root.Get(), std::string(), true, 0);
    if (run.error != 0) {
        failed = WithoutTrailingSlash(folder) + "/" + failed;
        errno = run.error;
        return false;
    }
    return true;
}

bool RemoveFileBeneath(const std::string& folder, const std::string& name)
{
    UniqueFd root(::OpenOwnSubfolder(folder));
    if (!root)
        return false;
    std::string leaf;
    UniqueFd parent = OpenParentBeneath(root.Get(), name, leaf);
    return parent && ::unlinkat(parent.Get(), leaf.c_str(), 0) == 0;
}

void UseOpenat2(bool use)
{
    g_UseOpenat2 = use;
}

void SetReplacementStepHook(std::function<void()> hook)
{
    StepHook() = std::move(hook);
}

int RecoveryWaitMs()
{
    constexpr int kWaitMs = 30000;
    const char* text = std::getenv("KOLVANE_UPDATE_LOCK_WAIT_MS");
    if (!text || !*text)
        return kWaitMs;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 0 && value < kWaitMs ? static_cast<int>(value) : kWaitMs;
}

eRecovery RecoverFileReplacement(const std::string& folder, int lockWaitMs)
{
    const std::string rootPath = WithoutTrailingSlash(folder);
    UniqueFd root = OpenFolder(rootPath);
    if (!root)
        return eRecovery::Nothing;
    // Without a journal there is nothing to wait for.
    auto absent = [&root](const char* name) {
        struct stat st {};
        return ::fstatat(root.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    if (absent(kJournalName) && absent(kJournalTempName))
        return eRecovery::Nothing;
    FolderLock lock(root.Get(), lockWaitMs);
    if (!lock.Locked())
        return eRecovery::Busy;
    CLogger::Info(Ansi("Найдена незавершённая замена файлов программы: ") + Shown(rootPath));
    return RecoverLocked(root.Get(), rootPath);
}

// ---------------------------------------------------------------------------

CFileSetReplacement::CFileSetReplacement(std::string folder, int lockWaitMs)
    : m_Folder(WithoutTrailingSlash(std::move(folder))), m_LockWaitMs(lockWaitMs)
{
    m_Writer = [](int fd, const uint8_t* data, size_t size) {
        return WriteExact(fd, data, size);
    };
}

void CFileSetReplacement::Add(std::string name, const uint8_t* data, size_t size, mode_t modeIfNew, int64_t modified)
{
    m_Files.push_back(File{std::move(name), data, size, modeIfNew, modified});
}

bool CFileSetReplacement::Apply()
{
    auto fail = [](const char* what, const std::string& target, int error) {
        CLogger::Error(Ansi(what) + Shown(target) + Ansi(" Код ошибки ") + std::to_string(error));
    };
    UniqueFd root = OpenFolder(m_Folder);
    if (!root) {
        fail("Ошибка обновления: Не удалось открыть папку программы. ", m_Folder, errno);
        return false;
    }
    FolderLock lock(root.Get(), m_LockWaitMs);
    if (!lock.Locked()) {
        fail("Ошибка обновления: Папка программы занята другой заменой файлов. ", m_Folder, errno);
        return false;
    }
    // What an interrupted run left is settled before anything else changes.
    if (RecoverLocked(root.Get(), m_Folder) == eRecovery::Failed) {
        CLogger::Error(Ansi("Ошибка обновления: незавершённая замена файлов программы не исправлена, файлы не заменялись."));
        return false;
    }

    // Every name in its normal form, none meeting another or one of the
    // names beside it, before anything changes.
    std::vector<Place> places;
    places.reserve(m_Files.size());
    CUpdateNameSet names;
    for (const File& file : m_Files) {
        std::string normal;
        if (names.Add(file.name, normal) != CUpdateNameSet::eRefusal::None) {
            CLogger::Error(Ansi("Ошибка обновления: ") + names.Refusal());
            CLogger::Error(Ansi(kNothingChanged));
            return false;
        }
        places.push_back(PlaceOf(m_Folder, normal));
    }

    // Each installed file, before anything changes.
    FolderHandles folders(root.Get(), m_Folder);
    Journal journal;
    std::vector<mode_t> modes(m_Files.size());
    bool ready = true;
    for (size_t i = 0; ready && i < m_Files.size(); ++i) {
        const Place& p = places[i];
        const int f = folders.Get(p.folder);
        if (f < 0) {
            fail("Ошибка обновления: Не удалось создать файл. ", p.target, errno);
            ready = false;
            break;
        }
        struct stat st {};
        JournalEntry e;
        e.name = p.name;
        modes[i] = m_Files[i].modeIfNew;
        if (::fstatat(f, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // A folder or a link in the way is left alone.
            if (!S_ISREG(st.st_mode)) {
                fail("Ошибка обновления: Не удалось создать файл. ", p.target, EEXIST);
                ready = false;
                break;
            }
            e.hadOriginal = true;
            e.oldInode = static_cast<uint64_t>(st.st_ino);
            modes[i] = st.st_mode & 07777;
        }
        // A stale copy from an earlier run: no journal is open, so it is no
        // file's only original.
        const std::string backup = p.leaf + kBackupSuffix;
        if (::fstatat(f, backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode) || !RemoveLeaf(f, backup)) {
                fail("Ошибка обновления: Не удалось переименовать файл. ", p.target, S_ISDIR(st.st_mode) ? EISDIR : errno);
                ready = false;
                break;
            }
        }
        journal.entries.push_back(std::move(e));
    }
    if (!ready) {
        CLogger::Error(Ansi(kNothingChanged));
        return false;
    }
    if (!WriteJournal(root.Get(), journal)) {
        fail("Ошибка обновления: Не удалось записать журнал замены файлов. ", m_Folder + "/" + kJournalName, errno);
        ::unlinkat(root.Get(), kJournalName, 0);
        CLogger::Error(Ansi(kNothingChanged));
        return false;
    }
    auto rollBack = [&] {
        RollBackLocked(root.Get(), m_Folder, journal);
        return false;
    };
    std::string failedFolder;

    // The new files beside their targets, whole and on disk.
    for (size_t i = 0; i < m_Files.size(); ++i) {
        const File& file = m_Files[i];
        const Place& p = places[i];
        const int f = folders.Get(p.folder);
        if (f < 0) {
            fail("Ошибка обновления: Не удалось создать файл. ", p.target, errno);
            return rollBack();
        }
        folders.Changed(p.folder);
        const std::string staged = p.leaf + kStagedSuffix;
        if (InodeOf(f, staged) != 0 && !RemoveLeaf(f, staged)) {
            fail("Ошибка обновления: Не удалось создать файл. ", p.target, errno);
            return rollBack();
        }
        Step();
        UniqueFd fd(::openat(f, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            fail("Ошибка обновления: Не удалось создать файл. ", p.target, errno);
            return rollBack();
        }
        errno = 0;
        bool written = m_Writer(fd.Get(), file.data, file.size);
        int error = written ? 0 : (errno ? errno : EIO);
        if (written && ::fchmod(fd.Get(), modes[i]) != 0) {
            written = false;
            error = errno;
        }
        if (written) {
            // "Modified" counts seconds since 1970 in UTC: the file gets
            // exactly that time, set before the sync so that the file is on
            // disk with it.
            const timespec times[2] = {{static_cast<time_t>(file.modified), 0},
                                       {static_cast<time_t>(file.modified), 0}};
            if (::futimens(fd.Get(), times) != 0)
                CLogger::Warning(Ansi("Ошибка обновления: Не получилось обновить дату файла и атрубуты. ") +
                                 Shown(p.target) + Ansi(" Код ошибки ") + std::to_string(errno));
            if (!SyncFd(fd.Get())) {
                written = false;
                error = errno;
            }
        }
        if (!written) {
            fail("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. ", p.target, error);
            return rollBack();
        }
        if (::close(fd.Release()) != 0) {
            fail("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. ", p.target, errno);
            return rollBack();
        }
    }
    if (!folders.SyncChanged(failedFolder)) {
        fail("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. ", failedFolder, errno);
        return rollBack();
    }

    // The swap: each target name holds a whole file at every moment.
    for (size_t i = 0; i < m_Files.size(); ++i) {
        const Place& p = places[i];
        const int f = folders.Get(p.folder);
        if (f < 0) {
            fail("Ошибка обновления: Не удалось переименовать файл. ", p.target, errno);
            return rollBack();
        }
        folders.Changed(p.folder);
        const std::string staged = p.leaf + kStagedSuffix;
        const std::string backup = p.leaf + kBackupSuffix;
        bool moved;
        Step();
        if (journal.entries[i].hadOriginal) {
            moved = ::renameat2(f, staged.c_str(), f, p.leaf.c_str(), RENAME_EXCHANGE) == 0;
            if (moved) {
                Step();
                moved = ::renameat2(f, staged.c_str(), f, backup.c_str(), RENAME_NOREPLACE) == 0;
            }
        } else {
            moved = ::renameat2(f, staged.c_str(), f, p.leaf.c_str(), RENAME_NOREPLACE) == 0;
        }
        if (!moved) {
            fail("Ошибка обновления: Не удалось переименовать файл. ", p.target, errno);
            return rollBack();
        }
    }
    if (!folders.SyncChanged(failedFolder)) {
        fail("Ошибка обновления: Не удалось переименовать файл. ", failedFolder, errno);
        return rollBack();
    }
    journal.committed = true;
    if (!WriteJournal(root.Get(), journal)) {
        fail("Ошибка обновления: Не удалось записать журнал замены файлов. ", m_Folder + "/" + kJournalName, errno);
        journal.committed = false;
        return rollBack();
    }
    // The new set is in place; a cleanup that fails is done at the next start.
    FinishLocked(root.Get(), m_Folder, journal);
    return true;
}

}  // namespace kv::files
