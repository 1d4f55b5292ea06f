#include "shared/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/TextConv.h"

namespace {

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat st;
            errno = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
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
    default:
        return std::strerror(error);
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
