/*
 * Keeps upload portions in a nameless temporary file as records, each a fixed head (body size, row
 * count) followed by the body's bytes. Open makes the file, Append adds records, Rewind goes back
 * to the first one, and Next reads them until the bytes read equal the bytes written. Appending
 * and reading share one descriptor and so one file position: writing has to be finished before
 * Rewind and the reading after it.
 */
#include "rest/UploadSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "rest/UploadFolder.h"
#include "shared/ExactIo.h"
#include "shared/FileUtils.h"

namespace {

// A portion's head in the file: the body's size and the count of rows.
struct Head {
    // Written and read back as raw memory, which works because the same process does both.
    uint64_t size;
    int64_t rows;
};

}  // namespace

uint64_t CUploadSpool::PortionBytes(size_t bodyBytes)
{
    // With a 16-byte head, a body of 1000 bytes takes 1016.
    return sizeof(Head) + bodyBytes;
}

CUploadSpool::~CUploadSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CUploadSpool::Fail(int code, std::wstring& error)
{
    m_error = code;
    error = L"Ошибка временного файла выгрузки в " + PathFromNative(m_folder) + L": " +
            GetErrorMessage(static_cast<uint32_t>(code));
    return false;
}

bool CUploadSpool::Open(const std::wstring& folder, std::wstring& error)
{
    error.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = m_readAt = 0;
    m_folder = PathToNative(folder);
    std::wstring why;
    m_error = 0;
    if (!PrepareUploadFolder(folder, why)) {
        error = L"Ошибка временного файла выгрузки в " + folder + L": " + why;
        return false;
    }
    std::string pattern = m_folder;
    if (pattern.back() != '/')
        pattern += '/';
    pattern += std::string(kUploadSpoolPrefix) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return Fail(errno, error);
    // The open descriptor keeps the nameless file alive; its space is freed at close, even when
    // the process is killed.
    if (::unlink(name.data()) != 0) {
        // Saved first, since close and the second unlink may change errno.
        const int code = errno;
        ::close(fd);
        ::unlink(name.data());
        return Fail(code, error);
    }
    m_fd = fd;
    return true;
}

bool CUploadSpool::Append(const std::string& body, int64_t rows, std::wstring& error)
{
    error.clear();
    if (m_fd < 0)
        return Fail(EBADF, error);
    const Head head{body.size(), rows};
    if (!WriteExact(m_fd, &head, sizeof head) || !WriteExact(m_fd, body.data(), body.size()))
        return Fail(errno, error);
    m_size += sizeof head + body.size();
    return true;
}

bool CUploadSpool::Rewind(std::wstring& error)
{
    error.clear();
    if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
        return Fail(m_fd < 0 ? EBADF : errno, error);
    m_readAt = 0;
    return true;
}

bool CUploadSpool::Next(std::string& body, int64_t& rows, std::wstring& error)
{
    error.clear();
    body.clear();
    rows = 0;
    if (m_fd < 0)
        return Fail(EBADF, error);
    if (m_readAt == m_size)
        return false;
    Head head{};
    if (m_size - m_readAt < sizeof head)
        return Fail(EIO, error);
    if (!ReadExact(m_fd, &head, sizeof head))
        return Fail(errno, error);
    // The size is checked against what was written before anything is
    // allocated for it.
    if (head.size > m_size - m_readAt - sizeof head)
        return Fail(EIO, error);
    body.resize(static_cast<size_t>(head.size));
    if (!ReadExact(m_fd, body.data(), body.size()))
        return Fail(errno, error);
    m_readAt += sizeof head + head.size;
    rows = head.rows;
    return true;
}
