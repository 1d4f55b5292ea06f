// The questions behind the main window's indicators: is a marketing budget
// about to run out, and are there new or changed acts the user has not been
// told about (rows of ProdActList_Log and GuidProdAct_Log with isShow = 1).
// Database errors pass to the caller.
#pragma once

#include <cstdint>
#include <string>

class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

class CStatusQueries {
public:
    CStatusQueries(SQLite::Database* db, CKVResourceDataWorker* resources) : m_db(db), m_resources(resources) {}

    bool IsBudgetExpire();
    bool HasNewActs();
    bool HasNewActDetails();
    int64_t GetProdActListLogCount();
    int64_t GetGuidProdActLogCount();

private:
    int64_t CountFirstColumn(const std::string& sql);

    SQLite::Database* m_db;
    CKVResourceDataWorker* m_resources;
};
