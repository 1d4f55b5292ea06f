// The file-creation mask for the life of an object, and the permission bits
// of a file or folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

namespace kv::test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// The permission bits (07777) of what the path names; -1 when nothing is there.
inline int ModeOf(const std::filesystem::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace kv::test
