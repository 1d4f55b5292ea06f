// A SQLite database reached through unixODBC and the SQLite ODBC driver,
// registered for the test process alone (support/OdbcTestDriver.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/OdbcTestDriver.h"
#include "support/TempDir.h"

namespace kv::test {

class OdbcFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::string database;

    void SetUp() override
    {
        RegisterTestOdbcDriver();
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
