// The file vocabulary that the program's file routines share: access and
// creation settings of a file object, file attributes, file times (100-ns
// intervals since 1601-01-01 UTC) and the error codes the callers test.
// Error codes are the system's errno values; the ones the callers name keep
// their familiar names (2 is "file not found" here as well).
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

// Desired access.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;

// Share mode. Linux has no mandatory sharing: the mode is kept for the
// callers and not enforced.
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;

// Creation disposition.
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

// Attributes.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Error codes.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = ENOENT;
constexpr uint32_t ERROR_ACCESS_DENIED = EACCES;
constexpr uint32_t ERROR_INVALID_HANDLE = EBADF;

// The file descriptor of a closed file object.
constexpr int INVALID_HANDLE_VALUE = -1;

// The basic information of a file: times (file times, UTC) and attributes.
struct FILE_BASIC_INFORMATION {
    int64_t CreationTime = 0;
    int64_t LastAccessTime = 0;
    int64_t LastWriteTime = 0;
    int64_t ChangeTime = 0;
    uint32_t FileAttributes = 0;
};

namespace kv::platform {

// statx of a native path (following links; a dangling link describes the
// link itself): the basic information and the size. Returns 0 or errno.
// The creation time is the birth time where the file system keeps one,
// else the change time. Attributes: DIRECTORY for a folder, READONLY when no
// one may write, HIDDEN for a name that begins with '.', NORMAL when none of
// these applies.
int QueryBasicInformation(const char* nativePath, FILE_BASIC_INFORMATION& info, uint64_t* size = nullptr);

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

constexpr int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds = 0)
{
    return kFileTimeUnixEpoch + seconds * kFileTimeTicksPerSecond + nanoseconds / 100;
}

inline int64_t TimespecToFileTime(const timespec& ts)
{
    return UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
}

// Whole seconds since 1970 (rounded towards the past).
constexpr int64_t FileTimeToUnixTime(int64_t fileTime)
{
    const int64_t ticks = fileTime - kFileTimeUnixEpoch;
    int64_t seconds = ticks / kFileTimeTicksPerSecond;
    if (ticks % kFileTimeTicksPerSecond < 0)
        --seconds;
    return seconds;
}

}  // namespace kv::platform
