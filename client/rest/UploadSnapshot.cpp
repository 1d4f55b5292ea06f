#include "rest/UploadSnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Logger.h"
#include "rest/UploadFolder.h"
#include "shared/ExactIo.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

constexpr char kCopyPrefix[] = "export-";
// The end of the name an export has while it is being removed.
constexpr char kAsideSuffix[] = ".kv-removing";
// Names aside tried ("…<pid>.kv-removing", "…<pid>-2.kv-removing", …).
constexpr int kAsideNames = 100;
constexpr size_t kBlockBytes = size_t(1) << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::wstring SystemText(int code)
{
    return GetErrorMessage(static_cast<uint32_t>(code));
}

// What a file that is not a regular one is, for the user.
std::wstring KindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return L"канал";
    if (S_ISDIR(mode))
        return L"папка";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return L"устройство";
    if (S_ISSOCK(mode))
        return L"сокет";
    return L"особый файл";
}

// The program a process runs, without the mark of a program file replaced
// since it started; empty when it cannot be told.
std::string ProgramOf(const std::string& pid)
{
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string program(target, static_cast<size_t>(n));
    constexpr char kReplaced[] = " (deleted)";
    if (program.size() > sizeof kReplaced - 1 &&
        program.compare(program.size() - (sizeof kReplaced - 1), std::string::npos, kReplaced) == 0)
        program.resize(program.size() - (sizeof kReplaced - 1));
    return program;
}

// Removes the copies of processes that no longer run ("export-<pid>-...")
// or whose process id now runs another program; the log tells of a copy of
// a process of this program that still runs and of a spool file whose
// process was stopped before it could take it out of the folder.
void RemoveStaleCopies(const std::string& folder, std::set<std::string>* told)
{
    // Told once a run: the folder is looked at for every kind.
    auto tell = [told](const std::string& path, const std::wstring& text) {
        if (!told || told->insert(path).second)
            CLogger::Warning(WideToAnsi(text));
    };
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    const std::string ownProgram = ProgramOf("self");
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        if (name.compare(0, sizeof kUploadSpoolPrefix - 1, kUploadSpoolPrefix) == 0) {
            tell(path, L"В папке выгрузки остался файл очереди выгрузки (её выгрузку остановили раньше, чем он был "
                       L"удалён): " + PathFromNative(path));
            continue;
        }
        if (name.compare(0, sizeof kCopyPrefix - 1, kCopyPrefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + sizeof kCopyPrefix - 1, &end, 10);
        if (pid <= 0 || !end || *end != '-' || pid == static_cast<long>(::getpid()))
            continue;
        const std::string pidText = std::to_string(pid);
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            const std::string program = ProgramOf(pidText);
            if (program.empty() || ownProgram.empty() || program == ownProgram) {
                tell(path, L"В папке выгрузки оставлена копия выгрузки процесса " + AnsiToWide(pidText) +
                               L", который ещё работает: " + PathFromNative(path));
                continue;
            }
        }
        if (::unlink(path.c_str()) == 0)
            CLogger::Info("removed the export copy of an interrupted upload: " + Utf8ToAnsi(path));
    }
}

// Copies the rest of `from` into `to`; the bytes copied in `copied`.
bool CopyBytes(int from, int to, uint64_t& copied)
{
    copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kBlockBytes * 64, 0);
        if (n > 0) {
            copied += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;  // the kernel cannot copy between these two: by reading
        return false;
    }
    std::vector<char> block(kBlockBytes);
    for (;;) {
        const ssize_t n = ::read(from, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteExact(to, block.data(), static_cast<size_t>(n)))
            return false;
        copied += static_cast<uint64_t>(n);
    }
}

// Both descriptors hold the same bytes from their current offsets to their
// ends. -1 with errno on a read error.
int SameBytes(int a, int b)
{
    std::vector<char> left(kBlockBytes);
    std::vector<char> right(kBlockBytes);
    for (;;) {
        ssize_t n = ::read(a, left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            char extra = 0;
            ssize_t m;
            do
                m = ::read(b, &extra, 1);
            while (m < 0 && errno == EINTR);
            return m < 0 ? -1 : m == 0 ? 1 : 0;
        }
        if (!ReadExact(b, right.data(), static_cast<size_t>(n)))
            return errno == EIO ? 0 : -1;  // the copy ends first
        if (std::memcmp(left.data(), right.data(), static_cast<size_t>(n)) != 0)
            return 0;
    }
}

// Renames `from` to `to` unless something is there (errno EEXIST then).
bool MoveWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM)
        return false;
    // A file system that cannot be asked not to replace (some network
    // ones), a kernel without the call or a filter that refuses calls it
    // does not know (EPERM; a rename refused for its own sake is refused
    // again below): the place is looked at first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

CUploadSnapshot::~CUploadSnapshot()
{
    Drop();
}

void CUploadSnapshot::Drop()
{
    if (!m_path.empty())
        ::unlink(PathToNative(m_path).c_str());
    m_path.clear();
}

CUploadSnapshot::Identity CUploadSnapshot::IdentityOf(const struct stat& st)
{
    return Identity{st.st_dev, st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

bool CUploadSnapshot::Take(const std::wstring& source, const std::wstring& folder, std::wstring& error,
                           std::set<std::string>* told)
{
    Drop();
    error.clear();
    m_source = source;
    const std::wstring notCopied = L"Файл " + source + L" не скопирован для выгрузки";
    // Opened without waiting: a pipe or a device named as the export would
    // otherwise hold the run (and its exchange lock) until a writer comes.
    Fd from(::open(PathToNative(source).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat before {};
    if (!from || ::fstat(from.get(), &before) != 0) {
        error = notCopied + L": " + SystemText(errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        error = notCopied + L": это не обычный файл (" + KindOfFile(before.st_mode) + L")";
        return false;
    }
    const int flags = ::fcntl(from.get(), F_GETFL);
    if (flags < 0 || ::fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = notCopied + L": " + SystemText(errno);
        return false;
    }
    std::string native = PathToNative(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    std::wstring why;
    if (!PrepareUploadFolder(folder, why)) {
        error = notCopied + L": папка " + folder + L" недоступна: " + why;
        return false;
    }
    RemoveStaleCopies(native, told);
    // The copy is all the room the upload takes there: a disk without it
    // fails the kind before anything is written or posted.
    const auto needed = static_cast<uint64_t>(before.st_size);
    uint64_t free = 0;
    if (FreeRoomOf(folder, free) && free < needed) {
        error = notCopied + L": " + NoRoomText(folder, needed, false);
        return false;
    }
    std::string name = native + "/" + kCopyPrefix + std::to_string(::getpid()) + "-XXXXXX";
    Fd to(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
    if (!to) {
        const int code = errno;
        error = notCopied + L" в папку " + folder + L": " +
                (IsNoRoomError(code) ? NoRoomText(folder, needed, false) : SystemText(code));
        return false;
    }
    m_path = PathFromNative(name);
    uint64_t copied = 0;
    if (!CopyBytes(from.get(), to.get(), copied)) {
        const int code = errno;
        Drop();
        error = notCopied + L": " + (IsNoRoomError(code) ? NoRoomText(folder, needed, false) : SystemText(code));
        return false;
    }
    struct stat after {};
    if (::fstat(from.get(), &after) != 0) {
        const int code = errno;
        Drop();
        error = notCopied + L": " + SystemText(code);
        return false;
    }
    m_identity = m_found = IdentityOf(before);
    if (!(IdentityOf(after) == m_identity) || copied != static_cast<uint64_t>(before.st_size)) {
        Drop();
        error = L"Файл " + source + L" изменялся, пока его копировали для выгрузки: он будет выгружен при следующем запуске";
        return false;
    }
    // The copy keeps the export's time: its archive's entry is dated as the
    // export is.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(to.get(), times) != 0) {
        const int code = errno;
        Drop();
        error = notCopied + L": " + SystemText(code);
        return false;
    }
    return true;
}

bool CUploadSnapshot::SourceUnchanged(std::wstring& why)
{
    why.clear();
    if (m_path.empty()) {
        why = L"копия файла не снята";
        return false;
    }
    Fd source(::open(PathToNative(m_source).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!source || ::fstat(source.get(), &st) != 0) {
        why = SystemText(errno);
        return false;
    }
    // Whatever its time or inode, an export of other bytes is another
    // export; one only touched, or replaced by a copy of the same bytes, is
    // what was posted.
    if (!S_ISREG(st.st_mode) || st.st_size != m_identity.size) {
        why = L"файл изменился после чтения";
        return false;
    }
    Fd copy(::open(PathToNative(m_path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!copy) {
        why = SystemText(errno);
        return false;
    }
    const int same = SameBytes(source.get(), copy.get());
    if (same < 0) {
        why = SystemText(errno);
        return false;
    }
    // Written to while it was compared: not the bytes compared.
    struct stat after {};
    if (::fstat(source.get(), &after) != 0) {
        why = SystemText(errno);
        return false;
    }
    if (same == 0 || !(IdentityOf(after) == IdentityOf(st))) {
        why = L"файл изменился после чтения";
        return false;
    }
    m_found = IdentityOf(st);
    return true;
}

bool CUploadSnapshot::RemoveSource(std::wstring& why) const
{
    why.clear();
    const std::string native = PathToNative(m_source);
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
    // The export is first moved aside, under a name of this process in its
    // own folder: from then on whatever a producer writes by the export's
    // name (a new export, rows appended by name, another file renamed over
    // it) makes a file of its own there, which stays. What was moved is
    // removed only while it is still the file copied, else it goes back.
    // A name a killed run of the same process id left is passed by: what
    // it holds stays as it is.
    const std::string pid = std::to_string(::getpid());
    std::string aside;
    for (int n = 1;; ++n) {
        aside = folder + "." + leaf + "." + pid;
        if (n > 1)
            aside.append(1, '-').append(std::to_string(n));
        aside += kAsideSuffix;
        if (MoveWithoutReplacing(native, aside))
            break;
        if (errno != EEXIST || n == kAsideNames) {
            why = SystemText(errno);
            return false;
        }
    }
    struct stat st {};
    const bool read = ::stat(aside.c_str(), &st) == 0;
    const int readError = errno;
    if (read && IdentityOf(st) == m_found) {
        if (::unlink(aside.c_str()) == 0)
            return true;
        const int code = errno;
        why = SystemText(code);
    } else {
        why = read ? std::wstring(L"файл изменился после чтения") : SystemText(readError);
    }
    // Back under its name, never over a file made there meanwhile.
    if (!MoveWithoutReplacing(aside, native)) {
        const int code = errno;
        if (code == EEXIST)
            why += L"; под его именем уже новый файл, а прежний оставлен как " + PathFromNative(aside);
        else
            why += L"; файл оставлен как " + PathFromNative(aside) + L": " + SystemText(code);
    }
    return false;
}

void CUploadSnapshot::ReportLeftAside(const std::wstring& source)
{
    const std::string native = PathToNative(source);
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
    const std::string start = "." + (slash == std::string::npos ? native : native.substr(slash + 1)) + ".";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "/" : folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const size_t suffix = sizeof kAsideSuffix - 1;
        if (name.size() <= start.size() + suffix || name.compare(0, start.size(), start) != 0 ||
            name.compare(name.size() - suffix, suffix, kAsideSuffix) != 0)
            continue;
        // ".<name>.<pid>[-n].kv-removing": a removal that runs now is its
        // own process's.
        const long pid = std::strtol(name.c_str() + start.size(), nullptr, 10);
        if (pid > 0 && pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) == 0 &&
            ProgramOf(std::to_string(pid)) == ProgramOf("self"))
            continue;
        CLogger::Warning(WideToAnsi(L"Файл " + PathFromNative(folder + "/" + name) +
                                    L" оставлен прерванным удалением выгруженного файла " + source +
                                    L": его строки были отправлены и упакованы в архив, если он не менялся; "
                                    L"проверьте его и удалите или верните под прежним именем"));
    }
}
