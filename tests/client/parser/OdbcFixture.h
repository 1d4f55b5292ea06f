// A SQLite database reached through unixODBC and the SQLite ODBC driver,
// registered for the test process alone through ODBCSYSINI. unixODBC keeps
// the driver registry it read (and its path) for a while, so one registry
// folder serves the whole process and outlives every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace kv::test {

class OdbcFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::string database;

    void SetUp() override
    {
        static const TempDir registry;
        static const bool written = [] {
            std::ofstream(registry / "odbcinst.ini") << "[SQLite3 Kv Test]\n"
                                                        "Description=SQLite3 for the tests\n"
                                                        "Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
            return true;
        }();
        (void)written;
        setenv("ODBCSYSINI", registry.path().c_str(), 1);
        database = (dir / "source.db").string();
    }

    // Runs SQL on the database with the sqlite3 shell.
    void Sql(const std::string& sql)
    {
        std::ofstream(dir / "setup.sql") << sql;
        const std::string command =
            "sqlite3 '" + database + "' < '" + (dir / "setup.sql").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string ConnectionString(const std::string& extra = "") const
    {
        return "DRIVER={SQLite3 Kv Test};Database=" + database + ";Timeout=2000;" + extra;
    }
};

}  // namespace kv::test
