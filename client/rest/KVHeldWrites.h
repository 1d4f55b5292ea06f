// Answers fetched from the portal and not yet written: the pages of a paged
// table and the items of a list are held while their requests go on and
// written together in one short write (a commit each cost a disk wait
// each), never while a request waits. What a run that ends while they are
// held had fetched is asked for again by the next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"

template <typename Entry>
class CKVHeldWrites {
public:
    using Clock = std::chrono::steady_clock;
    // The held entries are due to be written once they hold this many rows
    // (an entry counts what its holder says) or bytes, or the first of them
    // was held this long ago.
    struct Limits {
        size_t rows = 0;
        size_t bytes = 0;
        Clock::duration after{};
    };
    // What the write of one entry asks for: the next entry, the end of the
    // write (what was written before is committed), or no commit at all.
    enum class eStep { kNext, kStop, kDiscard };

    explicit CKVHeldWrites(const Limits& limits) : m_Limits(limits) {}

    // Holds an entry of so many rows and bytes; true when the held ones are
    // due to be written.
    bool Hold(Entry entry, size_t rows, size_t bytes, Clock::time_point now = Clock::now())
    {
        if (m_Entries.empty())
            m_Since = now;
        m_Entries.push_back(std::move(entry));
        m_Rows += rows;
        m_Bytes += bytes;
        return Due(now);
    }
    bool Due(Clock::time_point now = Clock::now()) const
    {
        return !m_Entries.empty() &&
               (m_Rows >= m_Limits.rows || m_Bytes >= m_Limits.bytes || now - m_Since >= m_Limits.after);
    }
    bool Empty() const { return m_Entries.empty(); }
    size_t Size() const { return m_Entries.size(); }
    size_t Rows() const { return m_Rows; }
    size_t Bytes() const { return m_Bytes; }

    // Writes the held entries in one write on the connection (its writer
    // lock held; a CStoreWrite: an IMMEDIATE transaction, or a join into
    // this thread's open one), write(entry) for each in turn as it asks.
    // The entries leave the holder whichever way the write ends and are
    // given back (an exception rolls the write back and leaves with them).
    template <typename Write>
    std::vector<Entry> WriteAll(SQLite::Database& db, Write&& write)
    {
        std::vector<Entry> entries;
        entries.swap(m_Entries);
        m_Rows = 0;
        m_Bytes = 0;
        if (entries.empty())
            return entries;
        std::lock_guard<std::recursive_timed_mutex> lock(db.WriterLock());
        CStoreWrite store(db);
        eStep step = eStep::kNext;
        for (size_t i = 0; i < entries.size() && step == eStep::kNext; ++i)
            step = write(entries[i]);
        if (step != eStep::kDiscard)
            store.commit();
        return entries;
    }

private:
    Limits m_Limits;
    std::vector<Entry> m_Entries;
    size_t m_Rows = 0;
    size_t m_Bytes = 0;
    Clock::time_point m_Since{};
};

// The pages of a paged table fetched and not yet written. Each page is
// asked for from the row version the reading of the one before found
// (CJsonToSQLiteConverter::ScanRowVers); the write merges them in turn
// (each in the savepoint of its merge) and the next page is asked for from
// what it stored.
class CKVHeldPages {
public:
    struct Page {
        std::string path;
        std::string answer;
        int64_t rowVer = 0;    // asked from
        int64_t next = -1;     // Next() when it was held
        int64_t reached = -1;  // what its reading found
    };
    // What the merge of a page did: kept (merged, or nothing to merge), the
    // table ended with it, the row version it stored (0: none).
    struct Merged {
        bool kept = false;
        bool ended = false;
        int64_t rowVer = 0;
    };
    // The pages were merged as read, a page reached another row version
    // than its reading (the pages after it are asked for again), or a page
    // ended the table (or failed).
    enum class eOutcome { kAsRead, kOtherwise, kEnded };

    using Limits = CKVHeldWrites<Page>::Limits;
    explicit CKVHeldPages(const Limits& limits) : m_Held(limits) {}

    // The row version the next page is asked from: -1 before any page was
    // held or stored, then what the last held page's reading found or what
    // the last merge stored.
    int64_t Next() const { return m_Next; }
    // A page merged as it came stored this row version (0: none).
    void Stored(int64_t rowVer)
    {
        if (rowVer > 0)
            m_Next = rowVer;
    }
    // Holds a page of so many rows asked from rowVer whose reading found
    // reached; true when the held pages are due to be written.
    bool Hold(std::string path, std::string answer, int64_t rowVer, size_t rows, int64_t reached,
              CKVHeldWrites<Page>::Clock::time_point now = CKVHeldWrites<Page>::Clock::now())
    {
        const size_t bytes = answer.size();
        Page page{std::move(path), std::move(answer), rowVer, m_Next, reached};
        m_Next = reached;
        return m_Held.Hold(std::move(page), rows, bytes, now);
    }
    bool Empty() const { return m_Held.Empty(); }
    size_t Rows() const { return m_Held.Rows(); }

    // Merges the held pages in one write, merge(page) giving Merged for
    // each, up to the first that ends the table or reaches another row
    // version than its reading; what was merged is committed. Next() is
    // then what the last merged page stored (the row version its page was
    // asked for from when it stored none).
    template <typename Merge>
    eOutcome Write(SQLite::Database& db, Merge&& merge)
    {
        eOutcome outcome = eOutcome::kAsRead;
        using Step = CKVHeldWrites<Page>::eStep;
        m_Held.WriteAll(db, [&](const Page& page) {
            m_Next = page.next;
            const Merged merged = merge(page);
            if (merged.kept)
                Stored(merged.rowVer);
            if (!merged.kept || merged.ended) {
                outcome = eOutcome::kEnded;
                return Step::kStop;
            }
            if (merged.rowVer != page.reached) {
                outcome = eOutcome::kOtherwise;
                return Step::kStop;
            }
            return Step::kNext;
        });
        return outcome;
    }

private:
    CKVHeldWrites<Page> m_Held;
    int64_t m_Next = -1;
};
