#include "rest/UploadSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/FileUtils.h"

namespace {

// A portion's head in the file: the body's size and the count of rows.
struct Head {
    uint64_t size;
    int64_t rows;
};

bool WriteAll(int fd, const char* data, size_t size, int& code)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; a file that ends first is an error (EIO).
bool ReadAll(int fd, char* data, size_t size, int& code)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CUploadSpool::~CUploadSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CUploadSpool::Fail(int code, std::wstring& error) const
{
    error = L"Ошибка временного файла выгрузки в " + PathFromNative(m_folder) + L": " +
            GetErrorMessage(static_cast<uint32_t>(code));
    return false;
}

bool CUploadSpool::Open(std::wstring& error)
{
    error.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = m_readAt = 0;
    const char* tmp = std::getenv("TMPDIR");
    m_folder = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = m_folder;
    if (pattern.back() != '/')
        pattern += '/';
    pattern += "KolvaneUploadXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return Fail(errno, error);
    if (::unlink(name.data()) != 0) {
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
    int code = 0;
    if (!WriteAll(m_fd, reinterpret_cast<const char*>(&head), sizeof head, code) ||
        !WriteAll(m_fd, body.data(), body.size(), code))
        return Fail(code, error);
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
    int code = 0;
    if (m_size - m_readAt < sizeof head || !ReadAll(m_fd, reinterpret_cast<char*>(&head), sizeof head, code))
        return Fail(code ? code : EIO, error);
    // The size is checked against what was written before anything is
    // allocated for it.
    if (head.size > m_size - m_readAt - sizeof head)
        return Fail(EIO, error);
    body.resize(static_cast<size_t>(head.size));
    if (!ReadAll(m_fd, body.data(), body.size(), code))
        return Fail(code, error);
    m_readAt += sizeof head + head.size;
    rows = head.rows;
    return true;
}
