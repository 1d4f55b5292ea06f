// The SQLite ODBC driver registered for the test process under the name
// "SQLite3 Kv Test", in a fresh folder of its own. unixODBC takes the folder of its odbcinst.ini from
// ODBCSYSINI once and keeps it, so the folder is one per process and stays
// until the process ends (a folder per test would be gone for the next test
// that runs in the same process).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kv::test {

inline void RegisterTestOdbcDriver()
{
    struct Folder {
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "kv_test_odbc_XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                std::abort();
            path = pattern;
            std::ofstream(path / "odbcinst.ini") << "[SQLite3 Kv Test]\n"
                                                    "Description=SQLite3 for the tests\n"
                                                    "Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
            setenv("ODBCSYSINI", path.c_str(), 1);
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static Folder folder;
}

}  // namespace kv::test
