// Helpers of the database tests: a keyed database in a temporary folder and
// a log file that the test can read back.
#pragma once

#include <easylogging++.h>

#include <filesystem>
#include <string>

#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "support/TempDir.h"

namespace kv::test {

inline const std::string kRawKey = "x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff'";

inline std::unique_ptr<SQLite::Database> OpenKeyed(const std::filesystem::path& file)
{
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->key(kRawKey);
    return db;
}

// Sends the logger "default" to a file of the folder while it lives.
class CapturedLog {
public:
    explicit CapturedLog(const std::filesystem::path& folder) : m_file(kv::SetupLogging(folder)) {}
    ~CapturedLog() { kv::SilenceLogging(); }
    std::string Text() const
    {
        kv::FlushLog();
        return ReadFileBytes(m_file);
    }
    size_t Count(const std::string& needle) const
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++count;
        return count;
    }
    size_t ErrorLines() const { return Count(" ERROR [default] "); }

private:
    std::filesystem::path m_file;
};

}  // namespace kv::test
