// Makes a database refuse every query (SQLite's "not authorized") for the
// life of the object, as a damaged or unreadable database would: the
// windows' reads then fail the way a refused write does.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "KVStoreHelpers.h"
#include "SQLiteCpp/Database.h"
#include "fakes/FakeDesktop.h"
#include "shared/TextConv.h"

namespace kv::test {

class ReadsRefused {
public:
    explicit ReadsRefused(SQLite::Database& db) : m_db(db)
    {
        sqlite3_set_authorizer(
            m_db.getHandle(),
            [](void*, int action, const char*, const char*, const char*, const char*) {
                return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
            },
            nullptr);
    }
    ~ReadsRefused() { sqlite3_set_authorizer(m_db.getHandle(), nullptr, nullptr); }
    ReadsRefused(const ReadsRefused&) = delete;
    ReadsRefused& operator=(const ReadsRefused&) = delete;

private:
    SQLite::Database& m_db;
};

// The message boxes a window command opens while every query is refused.
inline std::vector<std::wstring> BoxesWithReadsRefused(SQLite::Database& db, const FakeMessageBox& messages,
                                                       const std::function<void()>& command)
{
    const size_t before = messages.Texts().size();
    {
        ReadsRefused refused(db);
        command();
    }
    std::vector<std::wstring> texts = messages.Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
    return texts;
}

// One box, in Russian: the action that failed, then where the details are;
// SQLite's own text is not in it.
inline void ExpectOneRefusedReadBox(const std::vector<std::wstring>& boxes, const std::wstring& action)
{
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(action + L". ", 0), 0u) << WideToUtf8(boxes[0]);
    EXPECT_NE(boxes[0].find(kDetailsInLog), std::wstring::npos) << WideToUtf8(boxes[0]);
    EXPECT_EQ(boxes[0].find(L"not authorized"), std::wstring::npos) << WideToUtf8(boxes[0]);
}

}  // namespace kv::test
