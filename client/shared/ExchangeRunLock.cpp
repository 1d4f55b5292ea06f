#include "shared/ExchangeRunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "shared/PrivateFiles.h"

namespace {

// The folder this thread holds the lock of, and how often it took it.
thread_local std::string t_heldFolder;
thread_local int t_heldDepth = 0;

constexpr auto kTurn = std::chrono::milliseconds(50);

std::string SystemText(int error)
{
    return std::strerror(error);
}

}  // namespace

CExchangeRunLock::~CExchangeRunLock()
{
    Release();
}

void CExchangeRunLock::Release()
{
    if (m_nested) {
        --t_heldDepth;
        m_nested = false;
        return;
    }
    if (m_fd < 0)
        return;
    // Closing the file ends the lock; the file is not removed (another run
    // may be waiting on it).
    ::close(m_fd);
    m_fd = -1;
    if (--t_heldDepth == 0)
        t_heldFolder.clear();
}

bool CExchangeRunLock::Acquire(const std::string& folder, const std::function<bool()>& stop, int waitMs)
{
    Release();
    m_error.clear();
    m_stopped = false;
    if (folder.empty())
        return true;
    if (t_heldDepth > 0 && t_heldFolder == folder) {
        ++t_heldDepth;
        m_nested = true;
        return true;
    }
    const int dir = OpenOwnFolder(folder);
    if (dir < 0) {
        m_error = "The exchange lock: the data folder cannot be opened: " + PrivatePlaceRefusal(errno);
        return false;
    }
    const int fd = ::openat(dir, kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
        m_error = std::string("The exchange lock: ") + kFileName + " cannot be opened: " + SystemText(openError);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        m_error = std::string("The exchange lock: ") + kFileName + " is no file of the user";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            m_error = std::string("The exchange lock: ") + kFileName + " cannot be locked: " + SystemText(error);
            return false;
        }
        if (stop && stop()) {
            ::close(fd);
            m_stopped = true;
            m_error = "The run was stopped while another exchange run on the data folder went on.";
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            m_error = "Another exchange run on the data folder did not end within " + std::to_string(waitMs / 1000) +
                      " s: the data folder is locked.";
            return false;
        }
        std::this_thread::sleep_for(kTurn);
    }
    m_fd = fd;
    t_heldFolder = folder;
    t_heldDepth = 1;
    return true;
}
