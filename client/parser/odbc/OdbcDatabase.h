// Our small ODBC layer over unixODBC: a connection, a read-only record set
// over one SQL statement, and the exception their failures raise. Texts
// cross ODBC as UTF-16 (SQLWCHAR) and are wide text here.
//
// The record set is a snapshot in the sense the loaders rely on: it starts
// on the first record, GetRecordCount gives the number of records seen so far
// (it grows while the set moves and is 0 for an empty result), and MoveFirst
// rewinds by running the statement again, so no more than one record is held
// in memory.
//
// The query limit (SetQueryTimeout) is asked of the driver and also kept by
// the connection itself, since some drivers ignore it: a statement call
// (execution, fetch) that runs longer is stopped with SQLCancel by the
// connection's watch thread, and the connection fails from then on with
// kQueryTimedOutState.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::odbc {

// The SQLSTATE of a statement stopped at the query limit.
inline constexpr const char kQueryTimedOutState[] = "HYT00";

class CDBException : public std::exception {
public:
    explicit CDBException(std::wstring error, std::string state = {});
    const char* what() const noexcept override { return m_what.c_str(); }

    std::wstring m_strError;                // the driver's and driver manager's messages
    std::string m_strStateNativeOrigin;     // SQLSTATE of the first message

private:
    std::string m_what;
};

struct CODBCFieldInfo {
    std::wstring m_strName;
    int16_t m_nSQLType = 0;
    uint64_t m_nPrecision = 0;
    int16_t m_nScale = 0;
    int16_t m_nNullability = 0;
};

class CDatabase {
public:
    enum : unsigned { openExclusive = 0x0001, openReadOnly = 0x0002, useCursorLib = 0x0004, noOdbcDialog = 0x0008, forceOdbcDialog = 0x0010 };

    CDatabase();
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    void SetLoginTimeout(unsigned seconds) { m_loginTimeout = seconds; }
    void SetQueryTimeout(unsigned seconds) { m_queryTimeout = seconds; }
    unsigned GetQueryTimeout() const { return m_queryTimeout; }

    // Connects with the connection string; never shows a driver dialog.
    // Failure raises CDBException, whose text never holds a password of
    // the connection string. Connections are made one at a time in the
    // process: while another is being made, this one waits until Cancel
    // or the stop (SetStop) ends the wait (CDBException).
    bool OpenEx(const std::wstring& connect, unsigned options);
    // The stop of the run the connection serves, asked (on the connecting
    // thread) while it waits for another connection to be made.
    void SetStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    void Close();
    bool IsOpen() const { return m_hdbc != nullptr && m_connected; }
    bool IsReadOnly() const { return m_readOnly; }
    // The ODBC connection handle, null when not connected.
    void* GetHdbc() const { return m_connected ? m_hdbc : nullptr; }

    // Raises CDBException for a failed call on one of our handles.
    [[noreturn]] void ThrowError(int16_t handleType, void* handle, const wchar_t* what) const;
    // The text with every secret of the connection string blanked out.
    std::wstring Scrub(std::wstring text) const;

    // Any thread, for good: the statement that runs on the connection stops
    // (SQLCancel) and every later one fails at once (CDBException).
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }
    // The query limit stopped a statement (the connection is cancelled).
    bool IsTimedOut() const { return m_timedOut.load(); }

private:
    friend class CRecordset;
    // The record set's statement that Cancel stops; null when none. False
    // (nothing kept) when the connection is cancelled already.
    bool SetStatement(void* hstmt);
    // One statement call (a record set's execution or fetch) under the query
    // limit. It fails at its start and at each Check when the connection is
    // cancelled, whatever the driver answered.
    class CCall {
    public:
        explicit CCall(CDatabase& database);
        ~CCall();
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        void Check() const;

    private:
        CDatabase& m_database;
    };
    // Around each statement call: the watch stops a call that outlives the
    // query limit.
    void BeginCall();
    void EndCall();
    // The failure of a cancelled connection: the time-out's or the cancel's.
    [[noreturn]] void ThrowCancelled() const;
    void Watch();
    void StopWatch();

    std::mutex m_cancelLock;  // also guards the watch's state
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_timedOut{false};
    void* m_statement = nullptr;
    std::condition_variable m_watchWake;
    std::thread m_watch;
    bool m_watchStop = false;
    bool m_watchIdle = false;  // the watch waits for a call to time
    std::optional<std::chrono::steady_clock::time_point> m_callDeadline;
    void* m_henv = nullptr;
    void* m_hdbc = nullptr;
    bool m_connected = false;
    bool m_readOnly = false;
    unsigned m_loginTimeout = 15;
    unsigned m_queryTimeout = 15;
    std::vector<std::wstring> m_secrets;
    std::function<bool()> m_stop;
};

class CRecordset {
public:
    enum : unsigned { snapshot = 0, dynaset = 1, dynamic = 2, forwardOnly = 3 };
    enum : unsigned { none = 0, readOnly = 0x0004 };

    explicit CRecordset(CDatabase* database);
    ~CRecordset();
    CRecordset(const CRecordset&) = delete;
    CRecordset& operator=(const CRecordset&) = delete;

    // Runs the statement and moves to its first record. Failure raises.
    bool Open(unsigned type, const std::wstring& sql, unsigned options);
    void Close();
    bool IsOpen() const { return m_hstmt != nullptr; }
    bool IsEOF() const { return m_eof; }
    bool IsBOF() const { return m_bof; }
    // A read-only snapshot holds no deleted records.
    bool IsDeleted() const { return false; }
    long GetRecordCount() const { return m_count; }
    int16_t GetODBCFieldCount() const { return static_cast<int16_t>(m_fields.size()); }
    void GetODBCFieldInfo(int16_t index, CODBCFieldInfo& info) const;
    // The current record's value as text; SQL NULL gives the empty text.
    void GetFieldValue(int16_t index, std::wstring& value) const;
    void MoveFirst();
    void MoveNext();

private:
    bool Fetch();
    void Execute();

    CDatabase* m_database;
    void* m_hstmt = nullptr;
    std::u16string m_sql;
    std::vector<CODBCFieldInfo> m_fields;
    std::vector<std::optional<std::wstring>> m_row;
    long m_position = -1;  // index of the current record
    long m_count = 0;      // records seen so far
    bool m_eof = true;
    bool m_bof = true;
};

// Values of the password attributes ("PWD", "Password", letter case ignored)
// of an ODBC connection string, braces removed.
std::vector<std::wstring> ConnectionStringSecrets(const std::wstring& connect);

}  // namespace kv::odbc
