#include "shared/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shared/TextConv.h"

namespace {

std::atomic<eMountIds> g_mountIds{eMountIds::Statx};

// The mount id in /proc/self/fdinfo/<fd> ("mnt_id:\t23"); false when the
// file cannot be read or has no such line.
bool FdInfoMountIdOf(int fd, uint64_t& id)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
    const int info = ::open(name, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    // A folder's lines ("pos:", "flags:", "mnt_id:", "ino:") are short;
    // whatever lies past this is not looked at.
    char text[512];
    size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(info, text + size, sizeof text - 1 - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
        if (size == sizeof text - 1)
            break;
    }
    ::close(info);
    text[size] = '\0';
    static constexpr char kKey[] = "mnt_id:";
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end)
            break;  // a line the buffer cut is no answer
        if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
            const char* digit = line + sizeof kKey - 1;
            while (*digit == ' ' || *digit == '\t')
                ++digit;
            if (digit == end)
                return false;
            uint64_t value = 0;
            for (; digit < end; ++digit) {
                if (*digit < '0' || *digit > '9' || value > (UINT64_MAX - 9) / 10)
                    return false;
                value = value * 10 + static_cast<uint64_t>(*digit - '0');
            }
            id = value;
            return true;
        }
        line = end + 1;
    }
    return false;
}

// The mount the open folder is on; false when the system does not say.
// statx gives it from kernel 5.8 on; kernels from 3.15 on give it in the
// descriptor's fdinfo.
bool MountIdOf(int fd, uint64_t& id)
{
    const eMountIds from = g_mountIds.load();
    if (from == eMountIds::None)
        return false;
    if (from == eMountIds::Statx) {
        struct statx stx {};
        if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) == 0 &&
            (stx.stx_mask & STATX_MNT_ID)) {
            id = stx.stx_mnt_id;
            return true;
        }
    }
    return FdInfoMountIdOf(fd, id);
}

// The folder 'name' of the open folder 'dir' ('dir' AT_FDCWD: a path), as
// OpenOwnFolder describes.
int OpenOwnFolderAt(int dir, const std::string& name)
{
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat st;
            errno = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        }
        return -1;
    }
    struct stat st {};
    const bool read = ::fstat(fd, &st) == 0;
    if (!read || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        const int error = !read ? errno : S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trailing '/' would make the system follow a link in the last place.
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

int OpenOwnFolder(const std::string& native)
{
    const std::string path = WithoutTrailingSlashes(native);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return OpenOwnFolderAt(AT_FDCWD, path);
}

int OpenOwnSubfolder(const std::string& native)
{
    const std::string path = WithoutTrailingSlashes(native);
    const size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) {
        errno = ENOENT;
        return -1;
    }
    const std::string above = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int parent = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return -1;
    const int fd = OpenOwnFolderAt(parent, path.substr(slash + 1));
    const int error = errno;
    const bool same = fd >= 0 && SameMount(parent, fd);
    ::close(parent);
    if (fd < 0 || !same) {
        if (fd >= 0)
            ::close(fd);
        errno = fd < 0 ? error : EXDEV;
        return -1;
    }
    return fd;
}

bool SameMount(int first, int second)
{
    uint64_t a = 0, b = 0;
    if (MountIdOf(first, a) && MountIdOf(second, b))
        return a == b;
    struct stat sa {}, sb {};
    return ::fstat(first, &sa) == 0 && ::fstat(second, &sb) == 0 && sa.st_dev == sb.st_dev;
}

void UseMountIds(eMountIds from)
{
    g_mountIds = from;
}

std::string PrivatePlaceRefusal(int error)
{
    switch (error) {
    case ELOOP:
        return "символическая ссылка";
    case ENOTDIR:
        return "не папка";
    case EPERM:
        return "принадлежит другому пользователю";
    case EINVAL:
        return "не файл и не папка";
    case ENOENT:
        return "нет такой папки";
    case EXDEV:
        return "в её месте смонтирована другая папка";
    case EACCES:
        return "нет прав на доступ";
    case ENOSPC:
    case EDQUOT:
        return "на диске не осталось места";
    case EROFS:
        return "диск открыт только для чтения";
    case EIO:
        return "ошибка чтения или записи на диске";
    case ENAMETOOLONG:
        return "слишком длинный путь";
    default:
        // The system's own text is English: its code goes to the user, the
        // text to the log of whoever logs it.
        return "ошибка системы " + std::to_string(error);
    }
}

void SetPrivateCreationMask()
{
    ::umask(077);
}

bool CreatePrivateFolder(const std::wstring& path)
{
    const std::string native = WideToUtf8(path);
    if (native.empty())
        return false;
    // Every prefix that ends before a '/' names a folder above the target.
    for (size_t at = native.find('/', 1);; at = native.find('/', at + 1)) {
        const std::string folder = at == std::string::npos ? native : native.substr(0, at);
        if (!folder.empty() && folder.back() != '/') {
            if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
                // The mask may have taken bits away from the owner.
                ::chmod(folder.c_str(), kPrivateFolderMode);
            } else if (errno != EEXIST || (at != std::string::npos && !IsFolder(folder))) {
                // (What is in the place of the folder itself is looked at
                // below.)
                return false;
            }
        }
        if (at == std::string::npos)
            break;
    }
    const int fd = OpenOwnFolder(native);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CreatePrivateFile(const std::wstring& path)
{
    const std::string native = WideToUtf8(path);
    if (native.empty())
        return false;
    int fd;
    do {
        fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::fchmod(fd, kPrivateFileMode);
        ::close(fd);
        return true;
    }
    struct stat st;
    return errno == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PrivateModeResult MakePrivate(const std::wstring& path)
{
    PrivateModeResult result;
    const std::string native = WithoutTrailingSlashes(WideToUtf8(path));
    // The item itself, never what a link in its place leads to: its mode is
    // changed through the handle of what was looked at.
    const int fd = native.empty() ? -1 : ::open(native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        result.error = native.empty() ? ENOENT : errno;
        if (fd >= 0)
            ::close(fd);
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    result.before = st.st_mode & 07777;
    result.after = result.before;
    if (S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) || st.st_uid != ::geteuid()) {
        result.kind = PrivateModeResult::Refused;
        result.error = S_ISLNK(st.st_mode) ? ELOOP : st.st_uid != ::geteuid() ? EPERM : EINVAL;
        return result;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        result.kind = PrivateModeResult::AlreadyPrivate;
        return result;
    }
    const mode_t wanted = st.st_mode & S_IRWXU;
    if (::fchmodat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), wanted, 0) != 0) {
        result.kind = PrivateModeResult::Failed;
        result.error = errno;
        return result;
    }
    result.kind = PrivateModeResult::Tightened;
    result.after = wanted;
    return result;
}
