#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVHeldWrites.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

using Held = CKVHeldWrites<std::string>;
using Step = Held::eStep;

class HeldWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<SQLite::Database>((dir / "held.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("create table T (V text);");
        sqlite3_commit_hook(db->getHandle(), &CountCommit, &commits);
    }
    void TearDown() override { sqlite3_commit_hook(db->getHandle(), nullptr, nullptr); }
    static int CountCommit(void* count)
    {
        ++*static_cast<int*>(count);
        return 0;
    }
    std::string Stored()
    {
        std::string text;
        SQLite::Statement q(*db, "select V from T order by rowid");
        while (q.executeStep())
            text += q.getColumn(0).getString() + " ";
        return text;
    }
    void Insert(const std::string& value)
    {
        SQLite::Statement insert(*db, "insert into T (V) values (?)");
        insert.bind(1, value);
        insert.exec();
    }

    kv::test::TempDir dir;
    std::unique_ptr<SQLite::Database> db;
    int commits = 0;
};

// Held entries are due once they hold the rows, the bytes or the time of
// their limits, whichever comes first.
TEST(HeldWrites, AreDueAtTheirRowsTheirBytesOrTheirTime)
{
    const auto t0 = Held::Clock::time_point{} + 1h;
    struct {
        const char* name;
        Held::Limits limits;
        std::vector<std::pair<size_t, size_t>> entries;  // rows, bytes
        Held::Clock::duration later;                     // after the first, when the last is held
        std::vector<bool> due;                           // after each hold
    } cases[] = {
        {"rows", {5, 1000, 1s}, {{2, 10}, {2, 10}, {1, 10}}, 10ms, {false, false, true}},
        {"bytes", {100, 64, 1s}, {{1, 30}, {1, 30}, {1, 4}}, 10ms, {false, false, true}},
        {"time", {100, 1000, 1s}, {{1, 1}, {1, 1}}, 1s, {false, true}},
        {"none_reached", {100, 1000, 1s}, {{1, 1}, {1, 1}}, 999ms, {false, false}},
        {"one_large_entry", {100, 64, 1s}, {{1, 64}}, 0ms, {true}},
    };
    for (const auto& c : cases) {
        Held held(c.limits);
        EXPECT_FALSE(held.Due(t0)) << c.name;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto now = i + 1 == c.entries.size() ? t0 + c.later : t0;
            EXPECT_EQ(held.Hold("e", c.entries[i].first, c.entries[i].second, now), c.due[i]) << c.name << " " << i;
        }
        EXPECT_EQ(held.Size(), c.entries.size()) << c.name;
    }
}

// The held entries are written in one commit, in the order they were held;
// the holder is empty afterwards and counts from nothing again.
TEST_F(HeldWritesTest, AreWrittenInOneCommitInTheirOrder)
{
    Held held({3, 1000, 1h});
    held.Hold("a", 1, 1);
    held.Hold("b", 1, 1);
    EXPECT_TRUE(held.Hold("c", 1, 1));
    const std::vector<std::string> written = held.WriteAll(*db, [&](const std::string& e) {
        Insert(e);
        return Step::kNext;
    });
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(Stored(), "a b c ");
    EXPECT_TRUE(held.Empty());
    EXPECT_EQ(held.Rows(), 0u);
    EXPECT_EQ(held.Bytes(), 0u);
    EXPECT_FALSE(held.Hold("d", 1, 1));

    // Nothing held: no write at all.
    Held none({3, 1000, 1h});
    none.WriteAll(*db, [&](const std::string&) { return Step::kNext; });
    EXPECT_EQ(commits, 1);
}

// A write that stops keeps what came before; one that discards or throws
// keeps nothing; the entries leave the holder either way.
TEST_F(HeldWritesTest, AStopKeepsWhatCameBeforeADiscardOrAnErrorNothing)
{
    Held held({100, 1000, 1h});
    for (const char* e : {"a", "b", "c"})
        held.Hold(e, 1, 1);
    held.WriteAll(*db, [&](const std::string& e) {
        Insert(e);
        return e == "b" ? Step::kStop : Step::kNext;
    });
    EXPECT_EQ(Stored(), "a b ");
    EXPECT_TRUE(held.Empty());

    for (const char* e : {"d", "e"})
        held.Hold(e, 1, 1);
    held.WriteAll(*db, [&](const std::string& e) {
        Insert(e);
        return e == "e" ? Step::kDiscard : Step::kNext;
    });
    EXPECT_EQ(Stored(), "a b ");
    EXPECT_TRUE(held.Empty());

    for (const char* e : {"f", "g"})
        held.Hold(e, 1, 1);
    EXPECT_THROW(held.WriteAll(*db,
                               [&](const std::string& e) {
                                   Insert(e);
                                   if (e == "g")
                                       db->exec("insert into NoSuchTable values (1);");
                                   return Step::kNext;
                               }),
                 SQLite::ExceptionThrow);
    EXPECT_EQ(Stored(), "a b ");
    EXPECT_TRUE(held.Empty());
}

// The pages: the next page is asked from what the last held page's reading
// found, and after a write from what the merges stored; a merge that
// reaches another row version than its reading, or ends the table, stops
// the write with what came before it committed.
TEST_F(HeldWritesTest, PagesAreAskedFromTheirReadingAndAfterAWriteFromWhatWasStored)
{
    using Outcome = CKVHeldPages::eOutcome;
    struct {
        const char* name;
        std::vector<CKVHeldPages::Merged> merges;  // of the pages read as 10, 20, 30
        Outcome outcome;
        int64_t next;
        const char* stored;
    } cases[] = {
        {"as_read", {{true, false, 10}, {true, false, 20}, {true, false, 30}}, Outcome::kAsRead, 30, "10 20 30 "},
        {"second_reaches_less", {{true, false, 10}, {true, false, 18}, {true, false, 30}}, Outcome::kOtherwise, 18,
         "10 18 "},
        {"second_fails", {{true, false, 10}, {false, false, 0}, {true, false, 30}}, Outcome::kEnded, 10, "10 "},
        {"first_fails", {{false, false, 0}, {true, false, 20}, {true, false, 30}}, Outcome::kEnded, 5, ""},
        {"second_ends_the_table", {{true, false, 10}, {true, true, 0}, {true, false, 30}}, Outcome::kEnded, 10,
         "10 0 "},
    };
    for (const auto& c : cases) {
        db->exec("delete from T;");
        CKVHeldPages pages({100000, size_t(1) << 30, 1h});
        EXPECT_EQ(pages.Next(), -1);
        pages.Stored(5);
        EXPECT_EQ(pages.Next(), 5);
        int64_t from = 5;
        for (const int64_t reached : {10, 20, 30}) {
            EXPECT_FALSE(pages.Hold("p" + std::to_string(reached), "[]", from, 10, reached)) << c.name;
            EXPECT_EQ(pages.Next(), reached) << c.name;
            from = reached;
        }
        EXPECT_EQ(pages.Rows(), 30u);
        size_t i = 0;
        const Outcome outcome = pages.Write(*db, [&](const CKVHeldPages::Page& page) {
            const CKVHeldPages::Merged merged = c.merges.at(i++);
            EXPECT_EQ(page.rowVer, i == 1 ? 5 : static_cast<int64_t>(i - 1) * 10) << c.name;
            if (merged.kept)
                Insert(std::to_string(merged.rowVer));
            return merged;
        });
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(pages.Next(), c.next) << c.name;
        EXPECT_EQ(Stored(), c.stored) << c.name;
        EXPECT_TRUE(pages.Empty()) << c.name;
    }
}

}  // namespace
