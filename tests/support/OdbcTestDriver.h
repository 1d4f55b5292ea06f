// The SQLite ODBC driver registered for the test process under the name
// "SQLite3 Kv Test". unixODBC takes the place of its odbcinst.ini from
// ODBCSYSINI and ODBCINSTINI once and keeps it, so the registration is one per
// process and lasts until the process ends. The odbcinst.ini lives in memory
// (an anonymous file reached as /proc/self/fd/<n>), not in a folder: however a
// test process ends (killed, aborted, a forked child's _exit), nothing of it
// stays behind. Forked children and programs the test starts inherit the open
// file, and with it the driver.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kv::test {

inline void RegisterTestOdbcDriver()
{
    static const bool registered = [] {
        static const char kIni[] = "[SQLite3 Kv Test]\n"
                                   "Description=SQLite3 for the tests\n"
                                   "Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
        // Left open across exec on purpose: see above.
        const int fd = memfd_create("odbcinst.ini", 0);
        if (fd < 0 || write(fd, kIni, sizeof kIni - 1) != static_cast<ssize_t>(sizeof kIni - 1))
            std::abort();
        setenv("ODBCSYSINI", "/proc/self/fd", 1);
        setenv("ODBCINSTINI", std::to_string(fd).c_str(), 1);
        return true;
    }();
    (void)registered;
}

}  // namespace kv::test
