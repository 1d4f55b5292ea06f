// A keyed database in a temporary folder that the program's global
// connection points at, and the shipped resource archive of the build.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "AppPaths.h"
#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/DatabaseTestSupport.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace kv::test {

class StoreDatabase {
public:
    StoreDatabase()
        : m_resources(std::make_unique<CKVResourceDataWorker>(CKVResourceDataWorker::DefaultPassword(),
                                                              Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/")))
    {
        Open();
    }
    ~StoreDatabase()
    {
        if (g_pDataBase == m_db.get())
            g_pDataBase = nullptr;
    }

    // Closes the connection and opens a new one over the same file, as a
    // restarted program does.
    void Reopen()
    {
        g_pDataBase = nullptr;
        m_db.reset();
        Open();
    }

    // Runs the shipped create script of a table.
    void Create(const std::string& table)
    {
        CKVDataBaseService(m_db.get(), nullptr, nullptr, m_resources.get()).ExecSqlFromRes("/Sql/CreateTables/" + table + ".sql");
    }

    SQLite::Database& db() { return *m_db; }
    CKVResourceDataWorker* resources() { return m_resources.get(); }
    const std::filesystem::path& file() const { return m_file; }
    const TempDir& dir() const { return m_dir; }

    int64_t Count(const std::string& table) { return db().execAndGet("select count(*) from " + table + ";").getInt64(); }

private:
    void Open()
    {
        m_db = OpenKeyed(m_file);
        g_pDataBase = m_db.get();
    }

    TempDir m_dir;
    std::filesystem::path m_file = m_dir / "Kolvane.db";
    std::unique_ptr<CKVResourceDataWorker> m_resources;
    std::unique_ptr<SQLite::Database> m_db;
};

// Program paths in a temporary folder: "Kolvane.ini" there names a data
// folder beside it. The executable is the test's own.
class TestAppPaths {
public:
    TestAppPaths()
    {
        std::filesystem::create_directories(m_dir / "data");
        WriteFileBytes(m_dir / "Kolvane.ini", "[Settings]\nDataFolder=" + (m_dir / "data").string() + "\n");
        m_ini.Load(Utf8ToWide(m_dir.path().string() + "/"));
        m_paths = std::make_unique<CAppPaths>(&m_ini);
    }
    CAppPaths* get() { return m_paths.get(); }

private:
    TempDir m_dir;
    CIniSettings m_ini;
    std::unique_ptr<CAppPaths> m_paths;
};

}  // namespace kv::test
