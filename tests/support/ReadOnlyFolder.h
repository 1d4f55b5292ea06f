// A folder made read-only for the calling thread: its write bits off, or as
// root (whom the bits do not stop) a read-only bind mount in a mount
// namespace of the thread's own. ok() says whether it could be done.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

namespace kv::test {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : m_folder(folder)
    {
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
            m_chmod = m_ok = true;
            return;
        }
        m_namespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (m_namespace < 0 || ::unshare(CLONE_NEWNS) != 0)
            return;
        m_unshared = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        m_mounted = true;
        m_ok = ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_chmod)
            std::filesystem::permissions(m_folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        if (m_unshared)
            ::setns(m_namespace, CLONE_NEWNS);
        if (m_namespace >= 0)
            ::close(m_namespace);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return m_ok; }

private:
    std::filesystem::path m_folder;
    int m_namespace = -1;
    bool m_chmod = false, m_unshared = false, m_mounted = false, m_ok = false;
};

}  // namespace kv::test
