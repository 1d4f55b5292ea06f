// A folder of the bench's own under /tmp, removed with what it holds
// however the bench ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kv::bench {

class ScratchFolder {
public:
    // name: the start of the folder's name ("kv_bench_flood").
    explicit ScratchFolder(const std::string& name)
    {
        std::string pattern = "/tmp/" + name + ".XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace kv::bench
