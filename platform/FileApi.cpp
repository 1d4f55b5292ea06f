/*
 * Translates the statx result of one native path into Windows-style times, attribute bits and a
 * size. The outputs are reset before anything can fail, so a caller that gets an errno value back
 * finds them zeroed.
 */
#include "platform/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace kv::platform {

namespace {

int64_t ToFileTime(const statx_timestamp& ts)
{
    return UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
}

}  // namespace

int QueryBasicInformation(const char* nativePath, FILE_BASIC_INFORMATION& info, uint64_t* size)
{
    info = FILE_BASIC_INFORMATION();
    if (size)
        *size = 0;
    if (!nativePath || !*nativePath)
        return ENOENT;
    struct statx sx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // A dangling link fails with ENOENT when followed, so the link itself is queried next. The
    // first error is saved because the second call may overwrite errno.
    if (statx(AT_FDCWD, nativePath, AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) {
        const int err = errno;
        if (err != ENOENT || statx(AT_FDCWD, nativePath, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0)
            return err;
    }
    info.LastAccessTime = ToFileTime(sx.stx_atime);
    info.LastWriteTime = ToFileTime(sx.stx_mtime);
    info.ChangeTime = ToFileTime(sx.stx_ctime);
    info.CreationTime = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime) : info.ChangeTime;
    uint32_t attributes = 0;
    if (S_ISDIR(sx.stx_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Tests the write bits of owner, group and others together: mode 0444 is read-only, 0644 is
    // not, whoever is asking.
    if ((sx.stx_mode & 0222) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    const char* slash = std::strrchr(nativePath, '/');
    const char* name = slash ? slash + 1 : nativePath;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (size && !S_ISDIR(sx.stx_mode))
        *size = sx.stx_size;
    return 0;
}

}  // namespace kv::platform
