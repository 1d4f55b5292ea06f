// An exchange run of another program on a data folder: the folder's lock
// file opened on its own and locked, from the object's making until End()
// or its end.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "shared/ExchangeRunLock.h"

namespace kv::test {

class OtherExchangeRun {
public:
    explicit OtherExchangeRun(const std::filesystem::path& folder)
        : m_fd(::open((folder / CExchangeRunLock::kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherExchangeRun() { End(); }
    OtherExchangeRun(const OtherExchangeRun&) = delete;
    OtherExchangeRun& operator=(const OtherExchangeRun&) = delete;

    void End()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        locked = false;
    }

    bool locked = false;

private:
    int m_fd;
};

}  // namespace kv::test
