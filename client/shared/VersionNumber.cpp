#include "shared/VersionNumber.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv_version.h"
#include "shared/TextConv.h"

namespace {

#define KV_STAMP_MAGIC "\x7fKvVersionStamp\x01"
#define KV_STAMP_KEY "\\StringFileInfo\\041904b0\\"
#define KV_LINK_TIME_KEY "\\LinkTime"

// The stamp every executable that links this file carries. Kept even though
// nothing reads it in-process.
__attribute__((used)) const char kVersionStamp[] =
    KV_STAMP_MAGIC
    "\\VarFileInfo\\Translation\0" "041904b0\0"
    KV_STAMP_KEY "ProductVersion\0" KV_VERSION_TEXT "\0"
    KV_STAMP_KEY "FileVersion\0" KV_VERSION_TEXT "\0"
    KV_LINK_TIME_KEY "\0" "00000000000000000000\0"
    "\0";

constexpr size_t kMagicSize = 16;
constexpr size_t kMaxStampSize = 4096;
constexpr size_t kMaxValueLength = 259;
constexpr size_t kLinkTimeDigits = 20;

// The magic is assembled at run time from a masked copy, so the scanner's
// own needle never appears in a file as a second stamp.
void MakeMagic(char out[kMagicSize])
{
    static const volatile unsigned char masked[kMagicSize] = {
        0x7f ^ 0x5A, 'K' ^ 0x5A, 'v' ^ 0x5A, 'V' ^ 0x5A, 'e' ^ 0x5A, 'r' ^ 0x5A, 's' ^ 0x5A, 'i' ^ 0x5A,
        'o' ^ 0x5A,  'n' ^ 0x5A, 'S' ^ 0x5A, 't' ^ 0x5A, 'a' ^ 0x5A, 'm' ^ 0x5A, 'p' ^ 0x5A, 0x01 ^ 0x5A,
    };
    for (size_t i = 0; i < kMagicSize; ++i)
        out[i] = static_cast<char>(masked[i] ^ 0x5A);
}

// Pairs of zero-terminated texts up to the empty path that ends them.
bool IsCompleteStamp(const char* p, size_t size)
{
    size_t pos = 0;
    while (pos < size) {
        const void* keyEnd = std::memchr(p + pos, '\0', size - pos);
        if (!keyEnd)
            return false;
        const size_t keyLength = static_cast<size_t>(static_cast<const char*>(keyEnd) - (p + pos));
        if (keyLength == 0)
            return true;
        pos += keyLength + 1;
        const void* valueEnd = pos < size ? std::memchr(p + pos, '\0', size - pos) : nullptr;
        if (!valueEnd)
            return false;
        pos = static_cast<size_t>(static_cast<const char*>(valueEnd) - p) + 1;
    }
    return false;
}

// Where the stamp's pairs begin in the bytes of a file, and how many bytes
// from there belong to it at most; false when there is no stamp.
bool LocateStamp(const char* base, size_t size, size_t& begin, size_t& available)
{
    char magic[kMagicSize];
    MakeMagic(magic);
    // The first place where the magic is followed by a query path ("\\..."):
    // the magic's bytes may also occur elsewhere.
    size_t offset = 0;
    while (offset < size) {
        const void* hit = ::memmem(base + offset, size - offset, magic, kMagicSize);
        if (!hit)
            return false;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base) + kMagicSize;
        const size_t left = std::min(kMaxStampSize, size - at);
        if (left > 0 && base[at] == '\\' && IsCompleteStamp(base + at, left)) {
            begin = at;
            available = left;
            return true;
        }
        offset = at;
    }
    return false;
}

// Maps the file (read-only, or for writing back) and hands its bytes and the
// stamp's place to the action; false when the file cannot be mapped or has
// no stamp.
template <class Action>
bool WithStamp(const std::string& path, bool writable, Action action)
{
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool done = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            char* base = static_cast<char*>(map);
            size_t begin = 0, available = 0;
            if (LocateStamp(base, size, begin, available))
                done = action(base + begin, available);
            if (writable && ::msync(map, size, MS_SYNC) != 0)
                done = false;
            ::munmap(map, size);
        }
    }
    if (::close(fd) != 0)
        done = false;
    return done;
}

// Reads the stamp's pairs out of the file; false when there is none.
bool ReadStamp(const std::string& path, std::string& stamp)
{
    return WithStamp(path, false, [&stamp](char* begin, size_t available) {
        stamp.assign(begin, available);
        return true;
    });
}

// The value of one query path in the stamp's pairs.
bool QueryStamp(const std::string& stamp, const std::string& query, std::string& value)
{
    size_t pos = 0;
    while (pos < stamp.size()) {
        const size_t keyEnd = stamp.find('\0', pos);
        if (keyEnd == std::string::npos || keyEnd == pos)
            return false;  // cut short, or the empty path that ends the stamp
        const size_t valueEnd = stamp.find('\0', keyEnd + 1);
        if (valueEnd == std::string::npos)
            return false;
        if (stamp.compare(pos, keyEnd - pos, query) == 0) {
            value = stamp.substr(keyEnd + 1, valueEnd - keyEnd - 1);
            return true;
        }
        pos = valueEnd + 1;
    }
    return false;
}

bool IsHexDigits(const std::string& text, size_t count)
{
    if (text.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

}  // namespace

void VersionNumber::Parse(const std::string& text)
{
    if (text.empty()) {
        Major = Minor = Build = Revision = 0;
        return;
    }
    uint32_t* parts[4] = {&Major, &Minor, &Build, &Revision};
    const std::vector<std::string> pieces = SplitString(text, ".");
    for (size_t i = 0; i < pieces.size() && i < 4; ++i)
        *parts[i] = static_cast<uint32_t>(std::strtol(pieces[i].c_str(), nullptr, 10));
}

void VersionNumber::ParseWide(const std::wstring& text)
{
    Parse(WideToAnsi(text));
}

void VersionNumber::FromFileProductVersion(const std::wstring& path)
{
    ParseWide(GetFileVersionString(L"ProductVersion", path));
}

void VersionNumber::FromProgramVersion()
{
    Parse(GetBuiltInVersionText());
}

uint64_t VersionNumber::ToUInt64() const
{
    return (uint64_t{Major & 0xFFFF} << 48) | (uint64_t{Minor & 0xFFFF} << 32) | (uint64_t{Build & 0xFFFF} << 16) |
           uint64_t{Revision & 0xFFFF};
}

std::string VersionNumber::ToString() const
{
    return FormatVersion4(Major, Minor, Build, Revision);
}

std::wstring VersionNumber::ToShortWString() const
{
    return AnsiToWide(FormatVersion3(Major, Minor, Build));
}

std::string FormatVersion4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    const int length = std::snprintf(nullptr, 0, "%u.%u.%u.%u", a, b, c, d);
    std::string out(static_cast<size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, "%u.%u.%u.%u", a, b, c, d);
    return out;
}

std::string FormatVersion3(unsigned a, unsigned b, unsigned c)
{
    const int length = std::snprintf(nullptr, 0, "%u.%u.%u", a, b, c);
    std::string out(static_cast<size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, "%u.%u.%u", a, b, c);
    return out;
}

std::wstring GetFileVersionString(const std::wstring& name, const std::wstring& path)
{
    std::string stamp;
    if (path.empty() || !ReadStamp(WideToUtf8(path), stamp))
        return {};
    std::string key = "041904b0";
    std::string translation;
    if (QueryStamp(stamp, "\\VarFileInfo\\Translation", translation) && IsHexDigits(translation, 8)) {
        const unsigned language = static_cast<unsigned>(std::strtoul(translation.substr(0, 4).c_str(), nullptr, 16));
        const unsigned codePage = static_cast<unsigned>(std::strtoul(translation.substr(4, 4).c_str(), nullptr, 16));
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%04x%04x", language, codePage);
        key = buf;
    }
    std::string value;
    if (!QueryStamp(stamp, "\\StringFileInfo\\" + key + "\\" + WideToUtf8(name), value))
        return {};
    std::wstring wide = Utf8ToWide(value);
    if (wide.size() > kMaxValueLength)
        wide.resize(kMaxValueLength);
    return wide;
}

int64_t GetFileLinkTimeStamp(const std::wstring& path)
{
    std::string stamp;
    std::string value;
    if (path.empty() || !ReadStamp(WideToUtf8(path), stamp) || !QueryStamp(stamp, KV_LINK_TIME_KEY, value))
        return 0;
    if (value.size() != kLinkTimeDigits)
        return 0;
    int64_t time = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || time > (INT64_MAX - 9) / 10)
            return 0;
        time = time * 10 + (c - '0');
    }
    return time;
}

bool StampLinkTime(const std::wstring& path, int64_t time)
{
    if (path.empty() || time < 0)
        return false;
    char digits[kLinkTimeDigits + 1];
    std::snprintf(digits, sizeof digits, "%020lld", static_cast<long long>(time));
    return WithStamp(WideToUtf8(path), true, [&digits](char* begin, size_t available) {
        // The pairs up to the link time's key; its value follows in place.
        const std::string stamp(begin, available);
        const std::string key = KV_LINK_TIME_KEY;
        size_t pos = 0;
        while (pos < stamp.size()) {
            const size_t keyEnd = stamp.find('\0', pos);
            if (keyEnd == std::string::npos || keyEnd == pos)
                return false;
            const size_t valueEnd = stamp.find('\0', keyEnd + 1);
            if (valueEnd == std::string::npos)
                return false;
            if (stamp.compare(pos, keyEnd - pos, key) == 0) {
                if (valueEnd - keyEnd - 1 != kLinkTimeDigits)
                    return false;
                std::memcpy(begin + keyEnd + 1, digits, kLinkTimeDigits);
                return true;
            }
            pos = valueEnd + 1;
        }
        return false;
    });
}

const char* GetBuiltInVersionText()
{
    // Reading through the stamp keeps it referenced as well.
    return KV_VERSION_TEXT[0] != '\0' && kVersionStamp[0] == '\x7f' ? KV_VERSION_TEXT : "0.0.0.0";
}
