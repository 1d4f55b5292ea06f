/*
 * Runs SQL statements over ODBC and holds one record at a time as wide text. A connection is
 * opened first, then a record set executes its statement on it, reads the column descriptions and
 * fetches the first record. Each execution and fetch is wrapped in a CCall, which refuses a
 * cancelled connection and arms the deadline that the watch thread enforces. The calling thread,
 * the watch and Cancel share the current statement handle under one mutex, so a handle is
 * withdrawn there before it is freed.
 */
#include "parser/odbc/OdbcDatabase.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "parser/odbc/ConnectionString.h"
#include "shared/TextConv.h"

namespace kv::odbc {

namespace {

// The casts between SQLWCHAR and char16_t buffers below depend on equal widths; a build with a
// wider SQLWCHAR stops here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

SQLWCHAR* W(std::u16string& s)
{
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

// Success with info counts as success: SQLGetData, for one, answers so when it delivers just a
// piece of a long value.
bool Ok(SQLRETURN r)
{
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
}

// Every diagnostic record of a handle as "[state] message" lines.
std::wstring Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string& firstState)
{
    std::wstring text;
    if (!handle)
        return text;
    // Diagnostic records are numbered from 1. The loop ends at the first number that gives no
    // record, or after 16.
    for (SQLSMALLINT i = 1; i <= 16; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message, 1024, &length);
        if (!Ok(r))
            break;
        // The reported length is that of the full message even when the buffer cut it, so 1500
        // becomes 1023, the buffer less its terminator.
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), 1023);
        if (!text.empty())
            text += L"\n";
        text += Utf16ToWide(reinterpret_cast<const char16_t*>(message), n);
        if (firstState.empty())
            firstState = WideToUtf8(Utf16ToWide(reinterpret_cast<const char16_t*>(state), 5));
    }
    return text;
}

// unixODBC's driver manager is not safe for two connections being made at
// once (the driver's loading and set-up are shared by every environment of
// the process): one connecting at a time, each connection's own calls after
// that run in parallel.
// A plain mutex, taken with try_lock between pauses: a timed wait on a
// mutex is made with pthread_mutex_clocklock, which the thread sanitizer of
// GCC 12 does not see, so it would report every unlock of the lock.
std::mutex& ConnectingLock()
{
    static std::mutex lock;
    return lock;
}

// How often a connection that waits for another's connecting tries the lock
// again and looks at its stop and cancel.
constexpr std::chrono::milliseconds kConnectingWaitStep{10};

}  // namespace

// m_what is built from m_strError, not from the parameter, which has been moved from by then. This
// needs m_strError to stay declared before m_what.
CDBException::CDBException(std::wstring error, std::string state)
    : m_strError(std::move(error)), m_strStateNativeOrigin(std::move(state)), m_what(WideToUtf8(m_strError))
{
}

// Empty values are left out because an empty text is found at every position, and Scrub would then
// never finish.
std::vector<std::wstring> ConnectionStringSecrets(const std::wstring& connect)
{
    std::vector<std::wstring> secrets;
    for (const auto& a : SplitConnectionString(connect))
        if (IsPasswordKey(a.key) && !a.value.empty())
            secrets.push_back(a.value);
    return secrets;
}

CDatabase::CDatabase() = default;

CDatabase::~CDatabase()
{
    Close();
}

std::wstring CDatabase::Scrub(std::wstring text) const
{
    for (const auto& secret : m_secrets) {
        size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::wstring::npos) {
            text.replace(pos, secret.size(), L"***");
            // Steps over the inserted stars; otherwise a secret of "*" would be found again in its
            // own replacement without end.
            pos += 3;
        }
    }
    return text;
}

// Prefers the diagnostics of the handle and falls back to the given text when there are none.
// Either one passes through Scrub before it is thrown.
void CDatabase::ThrowError(int16_t handleType, void* handle, const wchar_t* what) const
{
    std::string state;
    std::wstring text = Diagnostics(handleType, handle, state);
    if (text.empty())
        text = what;
    throw CDBException(Scrub(std::move(text)), state);
}

bool CDatabase::OpenEx(const std::wstring& connect, unsigned options)
{
    Close();
    // The secrets are gathered before the first ODBC call, since ThrowError needs them to blank
    // out the messages of a failed connect.
    m_secrets = ConnectionStringSecrets(connect);
    m_readOnly = (options & openReadOnly) != 0;

    // While another connection is being made (its driver may take long:
    // the login limit, or a driver's own busy wait), the connection's
    // cancel or its run's stop ends the wait. Each pause is a relative
    // sleep (the steady clock): a system clock set back does not stretch it.
    std::unique_lock<std::mutex> connecting(ConnectingLock(), std::defer_lock);
    while (!connecting.try_lock()) {
        if (m_cancelled.load() || (m_stop && m_stop()))
            throw CDBException(L"Подключение ODBC отменено: ждало, пока подключится другой загрузчик");
        std::this_thread::sleep_for(kConnectingWaitStep);
    }
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_henv))) {
        m_henv = nullptr;
        throw CDBException(L"Не удалось создать окружение ODBC");
    }
    // The ODBC version must be set before a connection handle is allocated from the environment.
    // Integer attributes travel as the pointer value itself.
    SQLSetEnvAttr(m_henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, m_henv, &m_hdbc))) {
        m_hdbc = nullptr;
        ThrowError(SQL_HANDLE_ENV, m_henv, L"Не удалось создать подключение ODBC");
    }
    // The login limit has to be in place before the connect call that it governs.
    SQLSetConnectAttrW(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_loginTimeout)), 0);
    if (m_readOnly)
        SQLSetConnectAttrW(m_hdbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);

    std::u16string in = WideToUtf16(connect);
    std::u16string out(1024, u'\0');
    SQLSMALLINT outLength = 0;
    const SQLUSMALLINT completion = (options & forceOdbcDialog) ? SQL_DRIVER_PROMPT : SQL_DRIVER_NOPROMPT;
    const SQLRETURN r = SQLDriverConnectW(m_hdbc, nullptr, W(in), static_cast<SQLSMALLINT>(in.size()), W(out), 1024,
                                          &outLength, completion);
    // The completed string may hold the password: wipe it at once.
    std::fill(out.begin(), out.end(), u'\0');
    // The input copy carries the same password. Both buffers are wiped before the result is
    // examined, so a failed connect is covered too.
    std::fill(in.begin(), in.end(), u'\0');
    if (!Ok(r))
        ThrowError(SQL_HANDLE_DBC, m_hdbc, L"Не удалось подключиться к источнику данных ODBC");
    m_connected = true;
    return true;
}

// The watch is joined first, because it may be calling SQLCancel on this connection's statement.
// The connection handle then goes before the environment it came from, and is disconnected only if
// the connect succeeded. A repeated call finds null handles and passes them by.
void CDatabase::Close()
{
    StopWatch();
    if (m_hdbc) {
        if (m_connected)
            SQLDisconnect(m_hdbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
        m_hdbc = nullptr;
    }
    if (m_henv) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
        m_henv = nullptr;
    }
    m_connected = false;
    for (auto& s : m_secrets)
        std::fill(s.begin(), s.end(), L'\0');
    m_secrets.clear();
}

// The lock is held across SQLCancel so that the record set, which must take it to withdraw its
// handle, cannot free the statement meanwhile.
void CDatabase::Cancel()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_cancelled = true;
    if (m_statement)
        SQLCancel(m_statement);
}

// Sets the deadline for one call and starts the watch thread on first use; a limit of 0 means no
// deadline and no thread.
void CDatabase::BeginCall()
{
    if (m_queryTimeout == 0)
        return;
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_callDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_queryTimeout);
    if (!m_watch.joinable()) {
        m_watchStop = false;
        m_watch = std::thread([this] { Watch(); });
    } else if (m_watchIdle) {
        // Only an idle watch needs waking. One sleeping towards an older deadline looks again by
        // itself: with a limit of 15 s, a call begun at 0 and another begun at 5, it wakes at 15,
        // sees the deadline of 20 and sleeps on.
        m_watchWake.notify_one();
    }
}

void CDatabase::EndCall()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_callDeadline.reset();
}

// Holds the lock except while waiting. Each wake-up goes back to the loop's checks, so a spurious
// one does no harm.
void CDatabase::Watch()
{
    std::unique_lock<std::mutex> lock(m_cancelLock);
    while (!m_watchStop) {
        if (!m_callDeadline) {
            m_watchIdle = true;
            m_watchWake.wait(lock);
            m_watchIdle = false;
            continue;
        }
        // A call that ended meanwhile leaves a later deadline or none.
        const auto deadline = *m_callDeadline;
        if (std::chrono::steady_clock::now() < deadline) {
            m_watchWake.wait_until(lock, deadline);
            continue;
        }
        // Clearing the deadline makes the next pass go idle instead of firing again. m_timedOut is
        // set before m_cancelled, so a thread that sees the cancel without the lock also finds its
        // reason.
        m_callDeadline.reset();
        m_timedOut = true;
        m_cancelled = true;
        if (m_statement)
            SQLCancel(m_statement);
    }
}

void CDatabase::StopWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_cancelLock);
        if (!m_watch.joinable())
            return;
        m_watchStop = true;
        m_watchWake.notify_one();
    }
    // Joined outside the lock, which the watch must take again to see the stop flag; joining under
    // it would deadlock.
    m_watch.join();
}

// Check comes first: if it throws, the destructor does not run, and a deadline armed earlier would
// stay behind. Once built, the destructor clears the deadline even when an exception leaves the
// call.
CDatabase::CCall::CCall(CDatabase& database) : m_database(database)
{
    Check();
    m_database.BeginCall();
}

CDatabase::CCall::~CCall()
{
    m_database.EndCall();
}

void CDatabase::CCall::Check() const
{
    if (m_database.IsCancelled())
        m_database.ThrowCancelled();
}

void CDatabase::ThrowCancelled() const
{
    if (m_timedOut)
        throw CDBException(L"Время ожидания ответа на запрос ODBC истекло (" + std::to_wstring(m_queryTimeout) + L" с)",
                           kQueryTimedOutState);
    throw CDBException(L"Запрос ODBC отменён");
}

bool CDatabase::SetStatement(void* hstmt)
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    // Null is accepted even after a cancel, so that a closing record set can still withdraw its
    // handle.
    if (hstmt && m_cancelled)
        return false;
    m_statement = hstmt;
    return true;
}

// The connection is borrowed and must outlive the record set, whose Close calls back into it.
CRecordset::CRecordset(CDatabase* database) : m_database(database) {}

CRecordset::~CRecordset()
{
    Close();
}

void CRecordset::Close()
{
    if (m_hstmt) {
        // Cancel no longer reaches the handle once it is freed.
        if (m_database)
            m_database->SetStatement(nullptr);
        SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
        m_hstmt = nullptr;
    }
    m_fields.clear();
    m_row.clear();
    m_position = -1;
    m_count = 0;
    m_eof = m_bof = true;
}

bool CRecordset::Open(unsigned, const std::wstring& sql, unsigned)
{
    Close();
    if (!m_database || !m_database->GetHdbc())
        throw CDBException(L"Нет подключения к источнику данных ODBC");
    SQLHANDLE stmt = nullptr;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, m_database->GetHdbc(), &stmt)))
        m_database->ThrowError(SQL_HANDLE_DBC, m_database->GetHdbc(), L"Не удалось создать запрос ODBC");
    // Kept in the member before anything can throw, so Close frees the handle after a failure as
    // well.
    m_hstmt = stmt;
    if (!m_database->SetStatement(m_hstmt))
        m_database->ThrowCancelled();
    // The record set never writes: a read-only, forward cursor.
    SQLSetStmtAttrW(m_hstmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    SQLSetStmtAttrW(m_hstmt, SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_database->GetQueryTimeout())), 0);
    // The text is kept because MoveFirst executes it again.
    m_sql = WideToUtf16(sql);
    Execute();

    SQLSMALLINT columns = 0;
    if (!Ok(SQLNumResultCols(m_hstmt, &columns)))
        m_database->ThrowError(SQL_HANDLE_STMT, m_hstmt, L"Ошибка чтения результата запроса ODBC");
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[512] = {};
        SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        if (!Ok(SQLDescribeColW(m_hstmt, static_cast<SQLUSMALLINT>(c), name, 512, &nameLength, &type, &size, &scale,
                                &nullable)))
            m_database->ThrowError(SQL_HANDLE_STMT, m_hstmt, L"Ошибка чтения результата запроса ODBC");
        CODBCFieldInfo info;
        info.m_strName = Utf16ToWide(reinterpret_cast<const char16_t*>(name),
                                     std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)), 511));
        info.m_nSQLType = type;
        info.m_nPrecision = size;
        info.m_nScale = scale;
        info.m_nNullability = nullable;
        m_fields.push_back(info);
    }
    // A statement without result columns, such as an UPDATE, has no cursor to fetch from; the set
    // then stays at its end with a count of 0.
    if (!m_fields.empty() && Fetch()) {
        m_position = 0;
        m_count = 1;
        m_eof = m_bof = false;
    }
    return true;
}

void CRecordset::Execute()
{
    CDatabase::CCall call(*m_database);
    // Closes the cursor left by an earlier run, without which the statement could not be executed
    // again; with no open cursor it has no effect.
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
    const SQLRETURN r = SQLExecDirectW(m_hstmt, W(m_sql), static_cast<SQLINTEGER>(m_sql.size()));
    // Checked before the driver's answer, so a stopped statement is reported as cancelled or timed
    // out rather than as a driver error.
    call.Check();
    // SQL_NO_DATA is a valid answer here: an update or delete that touched no rows gives it.
    if (!Ok(r) && r != SQL_NO_DATA)
        m_database->ThrowError(SQL_HANDLE_STMT, m_hstmt, L"Ошибка выполнения запроса ODBC");
}

// Fetches the next record and reads all its values; false at the end.
bool CRecordset::Fetch()
{
    CDatabase::CCall call(*m_database);
    const SQLRETURN r = SQLFetch(m_hstmt);
    call.Check();
    if (r == SQL_NO_DATA)
        return false;
    if (!Ok(r))
        m_database->ThrowError(SQL_HANDLE_STMT, m_hstmt, L"Ошибка чтения записи ODBC");
    m_row.assign(m_fields.size(), std::nullopt);
    std::vector<char16_t> buffer(4096);
    const SQLLEN bufferBytes = static_cast<SQLLEN>(buffer.size() * sizeof(char16_t));
    for (size_t c = 0; c < m_fields.size(); ++c) {
        std::u16string value;
        bool isNull = false;
        // Reads a long value in pieces of up to 4095 characters, 8190 bytes plus the terminator.
        // For 5000 characters the first pass reports 10000 bytes and takes 4095 characters; the
        // second reports 1810 bytes and takes the remaining 905.
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN g = SQLGetData(m_hstmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_WCHAR, buffer.data(),
                                           bufferBytes, &indicator);
            call.Check();
            if (g == SQL_NO_DATA)
                break;
            if (!Ok(g))
                m_database->ThrowError(SQL_HANDLE_STMT, m_hstmt, L"Ошибка чтения значения ODBC");
            // Must precede the length arithmetic, since the null mark is a negative number and not
            // a byte count.
            if (indicator == SQL_NULL_DATA) {
                isNull = true;
                break;
            }
            SQLLEN bytes = (indicator == SQL_NO_TOTAL || indicator > bufferBytes - 2) ? bufferBytes - 2 : indicator;
            value.append(buffer.data(), static_cast<size_t>(std::max<SQLLEN>(bytes, 0)) / sizeof(char16_t));
            if (g == SQL_SUCCESS)
                break;
        }
        if (!isNull)
            m_row[c] = Utf16ToWide(value);
    }
    return true;
}

void CRecordset::GetODBCFieldInfo(int16_t index, CODBCFieldInfo& info) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_fields.size())
        throw CDBException(L"Неверный номер поля ODBC");
    info = m_fields[static_cast<size_t>(index)];
}

// Needs a current record and an index from 0; the ODBC column numbers used in Fetch start at 1.
void CRecordset::GetFieldValue(int16_t index, std::wstring& value) const
{
    if (!IsOpen() || m_eof || m_bof)
        throw CDBException(L"Нет текущей записи ODBC");
    if (index < 0 || static_cast<size_t>(index) >= m_row.size())
        throw CDBException(L"Неверный номер поля ODBC");
    const auto& v = m_row[static_cast<size_t>(index)];
    value = v ? *v : std::wstring();
}

void CRecordset::MoveFirst()
{
    if (!IsOpen())
        throw CDBException(L"Запрос ODBC не открыт");
    // While the first record is still current nothing is run. Otherwise the statement is executed
    // anew, and its rows may differ if the data has changed.
    if (m_position == 0 && !m_eof)
        return;
    Execute();
    m_position = -1;
    m_eof = m_bof = true;
    m_row.clear();
    if (Fetch()) {
        m_position = 0;
        // The count keeps its highest value: after 10 records have been seen, a rewind still
        // reports 10.
        m_count = std::max(m_count, 1L);
        m_eof = m_bof = false;
    }
}

// At the end the position stays on the last record's index and the count does not grow: three
// records leave position 2 and count 3. A further call then throws.
void CRecordset::MoveNext()
{
    if (!IsOpen() || m_eof)
        throw CDBException(L"Попытка перемещения за конец набора записей ODBC");
    if (Fetch()) {
        ++m_position;
        m_count = std::max(m_count, m_position + 1);
    } else {
        m_eof = true;
        m_row.clear();
    }
}

}  // namespace kv::odbc
