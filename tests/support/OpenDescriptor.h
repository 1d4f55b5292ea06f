// Read errors in the middle of a file: the descriptor under which this
// process holds a file open is found and made to refer to a folder, so the
// next read of it fails with EISDIR.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kv::test {

// The descriptor number under which this process holds the file open; -1
// when none.
inline int OpenDescriptorOf(const std::filesystem::path& file)
{
    const auto wanted = std::filesystem::canonical(file);
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(e.path(), error);
        if (!error && target == wanted)
            return std::stoi(e.path().filename().string());
    }
    return -1;
}

// Makes the open file's descriptor refer to the folder; false when the file
// is not open or the folder cannot be opened.
inline bool PointDescriptorAtFolder(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    const int fd = OpenDescriptorOf(file);
    if (fd < 0)
        return false;
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return false;
    const bool moved = ::dup2(opened, fd) == fd;
    ::close(opened);
    return moved;
}

}  // namespace kv::test
