#include "shared/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/TextConv.h"

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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
            } else if (errno != EEXIST || !IsFolder(folder)) {
                return false;
            }
        }
        if (at == std::string::npos)
            break;
    }
    return IsFolder(native);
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
    const std::string native = WideToUtf8(path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0) {
        result.error = errno;
        return result;
    }
    result.before = st.st_mode & 07777;
    result.after = result.before;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        result.kind = PrivateModeResult::AlreadyPrivate;
        return result;
    }
    const mode_t wanted = st.st_mode & S_IRWXU;
    if (::chmod(native.c_str(), wanted) != 0) {
        result.kind = PrivateModeResult::Failed;
        result.error = errno;
        return result;
    }
    result.kind = PrivateModeResult::Tightened;
    result.after = wanted;
    return result;
}
