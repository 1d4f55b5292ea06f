// Archives for the tests, made with the project's own packing tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace kv::test {

namespace fs = std::filesystem;

inline std::string Q(const fs::path& p)
{
    std::string quoted(1, '\'');
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

// Builds an archive with the project's packing tool from a folder of files.
inline void Pack(const fs::path& source, const fs::path& archive, const std::string& password, const std::string& protectedFolders)
{
    fs::create_directories(archive.parent_path());
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + Q(fs::path(KV_BINARY_DIR) / "bin" / "kv_pack_resources") + " " +
                                Q(archive) + " '" + password + "' '" + protectedFolders + "' " + Q(source);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline void Put(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    WriteFileBytes(file, bytes);
}

}  // namespace kv::test
