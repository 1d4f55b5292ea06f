#include "shared/ZipOneFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Logger.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

void LogZipError(zip_error_t* error)
{
    CLogger::Error(std::string(zip_error_strerror(error)));
}

// Entry names are stored raw, so the library's name look-up (which compares
// names decoded as code page 437) cannot find them: compare the raw bytes.
zip_int64_t FindRawEntry(zip_t* archive, const std::string& rawName)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && rawName == name)
            return i;
    }
    return -1;
}

// Adds the source as an entry; false (logged) on any failure.
bool AddFile(zip_t* archive, const std::wstring& sourcePath, const std::string& entryName)
{
    const std::string native = PathToNative(sourcePath);
    if (!FileExists(sourcePath)) {
        CLogger::Error("cannot open source file " + WideToAnsi(sourcePath, CP_ACP));
        return false;
    }
    FILE* source = std::fopen(native.c_str(), "rb");
    if (!source) {
        CLogger::Error("cannot open source file " + WideToAnsi(sourcePath, CP_ACP) + ": " + std::strerror(errno));
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source owns the stream from here and closes it when the archive has
    // been written or discarded.
    zip_source_t* src = zip_source_filep_create(source, 0, -1, &error);
    if (!src) {
        std::fclose(source);
        LogZipError(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);

    const zip_int64_t existing = FindRawEntry(archive, entryName);
    if (existing >= 0 && zip_delete(archive, static_cast<zip_uint64_t>(existing)) != 0) {
        LogZipError(zip_get_error(archive));
        zip_source_free(src);
        return false;
    }
    // A name whose bytes also read as UTF-8 is refused as code page 437; it
    // goes in flagged as UTF-8, a flag cleared once the archive is written.
    zip_int64_t index = zip_file_add(archive, entryName.c_str(), src, ZIP_FL_ENC_CP437);
    if (index < 0 && zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_INVAL) {
        zip_error_clear(archive);
        index = zip_file_add(archive, entryName.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) {
        LogZipError(zip_get_error(archive));
        zip_source_free(src);
        return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
        LogZipError(zip_get_error(archive));
        return false;
    }
    return true;
}

// ---- the UTF-8 flag of an entry's name ----
//
// libzip takes a name given as code page 437 only when its bytes do not also
// read as UTF-8, and marks any name whose bytes read as UTF-8 with the UTF-8
// flag (general purpose bit 11). Code page 866 bytes of many lower-case
// Cyrillic names ("сальдо.csv") read as UTF-8, so the entry is added under
// its raw bytes and the flag cleared in the written archive afterwards: in
// the central directory record and in the local header of that entry. The
// name bytes themselves are what libzip wrote.

constexpr uint16_t kUtf8NameFlag = 0x0800;

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(Get16(p)) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

uint64_t Get64(const uint8_t* p)
{
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

bool ReadAt(int fd, uint64_t offset, void* data, size_t size)
{
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const void* data, size_t size)
{
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the central directory lies: found from the end record (and its
// ZIP64 form when the plain one holds the escape values).
bool FindCentralDirectory(int fd, uint64_t fileSize, uint64_t& offset, uint64_t& size)
{
    constexpr size_t kEndSize = 22;
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSize + 0xFFFF));
    if (tailSize < kEndSize)
        return false;
    std::vector<uint8_t> tail(tailSize);
    const uint64_t tailStart = fileSize - tailSize;
    if (!ReadAt(fd, tailStart, tail.data(), tail.size()))
        return false;
    for (size_t at = tailSize - kEndSize + 1; at-- > 0;) {
        const uint8_t* e = tail.data() + at;
        if (Get32(e) != 0x06054b50 || at + kEndSize + Get16(e + 20) != tailSize)
            continue;
        offset = Get32(e + 16);
        size = Get32(e + 12);
        if (offset == 0xFFFFFFFF || size == 0xFFFFFFFF || Get16(e + 10) == 0xFFFF) {
            // The ZIP64 locator stands right before the end record.
            uint8_t locator[20];
            uint8_t end64[56];
            const uint64_t endAt = tailStart + at;
            if (endAt < sizeof(locator) || !ReadAt(fd, endAt - sizeof(locator), locator, sizeof(locator)) ||
                Get32(locator) != 0x07064b50 || !ReadAt(fd, Get64(locator + 8), end64, sizeof(end64)) ||
                Get32(end64) != 0x06064b50)
                return false;
            size = Get64(end64 + 40);
            offset = Get64(end64 + 48);
        }
        return offset <= fileSize && size <= fileSize - offset;
    }
    return false;
}

// Clears the UTF-8 flag of the entry named `rawName`; true when the entry was
// found and its headers are without the flag.
bool ClearUtf8NameFlag(const std::string& archivePath, const std::string& rawName)
{
    const int fd = ::open(archivePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    uint64_t cdOffset = 0, cdSize = 0;
    bool ok = ::fstat(fd, &st) == 0 && FindCentralDirectory(fd, static_cast<uint64_t>(st.st_size), cdOffset, cdSize);
    std::vector<uint8_t> cd;
    if (ok) {
        cd.resize(static_cast<size_t>(cdSize));
        ok = ReadAt(fd, cdOffset, cd.data(), cd.size());
    }
    bool found = false;
    for (size_t at = 0; ok && !found && at + 46 <= cd.size();) {
        const uint8_t* r = cd.data() + at;
        if (Get32(r) != 0x02014b50) {
            ok = false;
            break;
        }
        const size_t nameLength = Get16(r + 28), extraLength = Get16(r + 30), commentLength = Get16(r + 32);
        const size_t next = at + 46 + nameLength + extraLength + commentLength;
        if (next > cd.size()) {
            ok = false;
            break;
        }
        if (std::string(reinterpret_cast<const char*>(r + 46), nameLength) != rawName) {
            at = next;
            continue;
        }
        found = true;
        uint64_t localOffset = Get32(r + 42);
        if (localOffset == 0xFFFFFFFF) {
            // Taken from the ZIP64 extra field, after the sizes it holds.
            ok = false;
            const uint8_t* extra = r + 46 + nameLength;
            for (size_t e = 0; e + 4 <= extraLength;) {
                const size_t length = Get16(extra + e + 2);
                if (Get16(extra + e) == 0x0001) {
                    size_t skip = (Get32(r + 24) == 0xFFFFFFFF ? 8 : 0) + (Get32(r + 20) == 0xFFFFFFFF ? 8 : 0);
                    if (skip + 8 <= length && e + 4 + length <= extraLength) {
                        localOffset = Get64(extra + e + 4 + skip);
                        ok = true;
                    }
                    break;
                }
                e += 4 + length;
            }
        }
        uint8_t local[30];
        ok = ok && ReadAt(fd, localOffset, local, sizeof(local)) && Get32(local) == 0x04034b50;
        if (!ok)
            break;
        const uint16_t centralFlags = Get16(r + 8), localFlags = Get16(local + 6);
        const uint8_t clearedCentral[2] = {static_cast<uint8_t>(centralFlags & 0xFF),
                                           static_cast<uint8_t>((centralFlags & ~kUtf8NameFlag) >> 8)};
        const uint8_t clearedLocal[2] = {static_cast<uint8_t>(localFlags & 0xFF),
                                         static_cast<uint8_t>((localFlags & ~kUtf8NameFlag) >> 8)};
        if (centralFlags & kUtf8NameFlag)
            ok = WriteAt(fd, cdOffset + at + 8, clearedCentral, 2);
        if (ok && (localFlags & kUtf8NameFlag))
            ok = WriteAt(fd, localOffset + 6, clearedLocal, 2);
    }
    if (::close(fd) != 0)
        ok = false;
    return ok && found;
}

// The archive is built as a draft beside it, which replaces the archive only
// when everything succeeded and is removed otherwise.
class CArchiveDraft {
public:
    ~CArchiveDraft()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    // The draft starts as a copy of the archive; `existed` false for a
    // missing archive, whose draft is created by the library.
    bool Prepare(const std::string& target, bool& existed)
    {
        static std::atomic<unsigned> counter{0};
        m_target = target;
        m_path = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        struct stat st {};
        existed = ::stat(target.c_str(), &st) == 0;
        if (!existed)
            return true;
        std::error_code error;
        std::filesystem::copy_file(target, m_path, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            CLogger::Error("cannot copy " + Utf8ToAnsi(target) + ": " + error.message());
            return false;
        }
        return true;
    }

    const std::string& Path() const { return m_path; }

    bool Commit()
    {
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
            CLogger::Error("cannot replace " + Utf8ToAnsi(m_target) + ": " + std::strerror(errno));
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    std::string m_target;
    std::string m_path;
};
}  // namespace

namespace {

// The process id of a draft name "<archive>.tmp-<pid>-<n>[.XXXXXX]" whose
// archive begins with the prefix; 0 when the name is no such draft.
pid_t DraftOwner(const std::string& name, const std::string& prefix)
{
    static const std::string kMark = ".tmp-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const size_t mark = name.rfind(kMark);
    if (mark == std::string::npos || mark < prefix.size())
        return 0;
    size_t at = mark + kMark.size();
    const auto digits = [&](size_t& end) {
        const size_t start = end;
        while (end < name.size() && end - start < 10 && name[end] >= '0' && name[end] <= '9')
            ++end;
        return end > start && end - start < 10;
    };
    const size_t pidStart = at;
    if (!digits(at) || at >= name.size() || name[at] != '-')
        return 0;
    const long pid = std::strtol(name.substr(pidStart, at - pidStart).c_str(), nullptr, 10);
    ++at;
    if (!digits(at))
        return 0;
    if (at != name.size()) {
        // The library's temporary copy: a dot and six characters.
        if (name.size() - at != 7 || name[at] != '.')
            return 0;
        for (size_t i = at + 1; i < name.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(name[i])))
                return 0;
    }
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool ProcessRuns(pid_t pid)
{
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

size_t RemoveStaleArchiveDrafts(const std::wstring& folder, const std::wstring& archiveNamePrefix)
{
    const std::string prefix = PathToNative(archiveNamePrefix);
    if (prefix.empty())
        return 0;
    size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(PathToNative(folder), error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = DraftOwner(name, prefix);
        std::error_code statusError;
        if (owner == 0 || it->symlink_status(statusError).type() != std::filesystem::file_type::regular ||
            statusError || ProcessRuns(owner))
            continue;
        if (::unlink(it->path().c_str()) == 0) {
            ++removed;
            CLogger::Info("removed the draft of an interrupted archiving: " + Utf8ToAnsi(it->path().string()));
        } else if (errno != ENOENT) {
            CLogger::Error("cannot remove the draft " + Utf8ToAnsi(it->path().string()) + ": " + std::strerror(errno));
        }
    }
    return removed;
}

bool ZipOneFile(const std::wstring& sourcePath, const std::wstring& archivePath, const std::wstring& namedAs)
{
    CFilePathSplitter splitter;
    splitter.SetPath(namedAs.empty() ? sourcePath : namedAs);
    splitter.SplitPath();
    const std::string entryName = AnsiToOem866(WideToAnsi(splitter.GetFileName() + splitter.GetExt(), CP_ACP));

    CArchiveDraft draft;
    bool existed = false;
    if (!draft.Prepare(PathToNative(archivePath), existed))
        return false;
    int errorCode = 0;
    zip_t* archive = zip_open(draft.Path().c_str(), existed ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        LogZipError(&error);
        zip_error_fini(&error);
        return false;
    }

    if (entryName.empty() || !AddFile(archive, sourcePath, entryName)) {
        if (entryName.empty())
            CLogger::Error("empty entry name for " + WideToAnsi(sourcePath, CP_ACP));
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) != 0) {
        LogZipError(zip_get_error(archive));
        zip_discard(archive);
        return false;
    }
    if (!ClearUtf8NameFlag(draft.Path(), entryName)) {
        CLogger::Error("cannot store the entry name of " + WideToAnsi(sourcePath, CP_ACP) + " in code page 866");
        return false;
    }
    return draft.Commit();
}
