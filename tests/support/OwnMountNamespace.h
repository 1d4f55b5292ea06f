// The calling thread in a mount namespace of its own, whose mounts no other
// process sees; back in the process's namespace when it ends. The programs
// the thread starts (Ravolt32) run in it too. Making one needs
// CAP_SYS_ADMIN: problem says why it could not be made.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kv::test {

class OwnMountNamespace {
public:
    OwnMountNamespace()
    {
        m_Folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_Original = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (m_Original < 0 || ::unshare(CLONE_NEWNS) != 0) {
            problem = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        m_Entered = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            problem = std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    ~OwnMountNamespace()
    {
        if (m_Entered && ::setns(m_Original, CLONE_NEWNS) != 0)
            ADD_FAILURE() << "not back in the process's mount namespace: " << std::strerror(errno);
        // Entering a namespace moves the thread to its root folder.
        if (m_Entered && m_Folder >= 0 && ::fchdir(m_Folder) != 0)
            ADD_FAILURE() << "not back in the working folder: " << std::strerror(errno);
        for (const int fd : {m_Original, m_Folder})
            if (fd >= 0)
                ::close(fd);
    }
    OwnMountNamespace(const OwnMountNamespace&) = delete;
    OwnMountNamespace& operator=(const OwnMountNamespace&) = delete;

    std::string problem;

private:
    int m_Folder = -1;
    int m_Original = -1;
    bool m_Entered = false;
};

}  // namespace kv::test
