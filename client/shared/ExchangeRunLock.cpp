/*
 * Serialises runs on a data folder with flock on one file in it. Acquire first drops whatever the
 * object held, then either counts a repeated taking in the thread's t_held or opens, checks and
 * locks the file; Release, also run by the destructor, undoes either. The count belongs to the
 * thread, so an object must be released on the thread that acquired it, and the object holding the
 * descriptor must be released after those that took the folder again inside it.
 */
#include "shared/ExchangeRunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "shared/PrivateFiles.h"

namespace {

// The folders whose lock this thread holds, and how often it took each.
thread_local std::map<std::string, int> t_held;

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
    if (m_folder.empty())
        return;
    const auto held = t_held.find(m_folder);
    if (held != t_held.end() && --held->second == 0)
        t_held.erase(held);
    m_folder.clear();
    if (m_fd < 0)
        return;  // taken again inside: the outer taking holds the file
    // Closing the file ends the lock; the file is not removed (another run
    // may be waiting on it).
    ::close(m_fd);
    m_fd = -1;
}

bool CExchangeRunLock::Acquire(const std::string& folder, const std::function<bool()>& stop, int waitMs,
                               const std::function<void()>& waiting)
{
    Release();
    m_error.clear();
    m_stopped = false;
    m_busy = false;
    if (waitMs < 0)
        waitMs = kWaitMs;
    if (folder.empty())
        return true;
    // A flock lock belongs to the open file, so a second open in the same thread would wait for
    // the first until the time ran out. Counting the taking avoids that, and m_fd stays -1 to tell
    // Release.
    if (const auto held = t_held.find(folder); held != t_held.end()) {
        ++held->second;
        m_folder = folder;
        return true;
    }
    const int dir = OpenOwnFolder(folder);
    if (dir < 0) {
        m_error = "The exchange lock: the data folder cannot be opened: " + PrivatePlaceRefusal(errno);
        return false;
    }
    int fd = ::openat(dir, kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    int openError = errno;
    if (fd < 0 && openError == EACCES) {
        // Made read-only by its owner: a lock needs no more than reading.
        fd = ::openat(dir, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        openError = errno;
    }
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
    bool told = false;
    for (;;) {
        // The call does not block, so that stop and the deadline are asked between tries, about
        // every 50 ms. With waitMs 0 the lock is still tried once.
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
        if (!told && waiting) {
            told = true;
            waiting();
        }
        if (stop && stop()) {
            ::close(fd);
            m_stopped = true;
            m_error = "The run was stopped while another exchange run on the data folder went on.";
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            m_busy = true;
            // 300000 reads as "300 s", 1500 as "1500 ms".
            m_error = "Another exchange run on the data folder did not end within " +
                      (waitMs % 1000 == 0 ? std::to_string(waitMs / 1000) + " s" : std::to_string(waitMs) + " ms") +
                      ": the data folder is locked.";
            return false;
        }
        std::this_thread::sleep_for(kTurn);
    }
    // The members are set only now: after a failure m_folder is still empty, and Release has
    // nothing to undo.
    m_fd = fd;
    m_folder = folder;
    t_held[folder] = 1;
    return true;
}
