/*
 * Runs the binder's SQL script over an ODBC connection and turns the records into parser rows.
 * OpenSource connects, executes the script and matches the result columns to bindings; ReadRow
 * then hands out one record per call and already steps to the next. The driver's exceptions end
 * here: they become a false result, an error text and, while reading, the ReadFailed flag. One
 * thread opens, reads and closes, while Cancel and Interrupt may come from others, so the
 * connection pointer and the two stop flags are guarded by m_cancelLock.
 */
#include "parser/odbc/ParserODBC.h"

#include "Logger.h"
#include "parser/ParserRow.h"
#include "parser/odbc/SqlGuard.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"

using kv::odbc::CDatabase;
using kv::odbc::CDBException;
using kv::odbc::CODBCFieldInfo;
using kv::odbc::CRecordset;

const GUID CParserODBC::Guid = {0xD7754A67, 0x36C0, 0x4D60, {0xA6, 0xCF, 0x66, 0x29, 0x09, 0x5A, 0xDA, 0x36}};

namespace {

void LogInfo(const wchar_t* text)
{
    CLogger::Info(WideToAnsi(text));
}

}  // namespace

CParserODBC::CParserODBC()
{
    Binder = &m_binder;
}

CParserODBC::~CParserODBC()
{
    // m_binder is destroyed before the base class destructor runs, so the base must not be left
    // with a pointer to it.
    Binder = nullptr;
    Close();
}

bool CParserODBC::IsSupportedExt(const std::string&)
{
    return false;
}

bool CParserODBC::Open(const std::wstring&)
{
    return false;
}

bool CParserODBC::OpenMemory(const char*, size_t)
{
    return false;
}

void CParserODBC::Fail(const CDBException& e)
{
    SetLastError(e.m_strError);
    CLogger::Error(e.m_strError);
}

// Used for errors after the opening: ReadFailed makes ReadRow refuse further calls until Reset or
// OpenSource clears it.
void CParserODBC::FailRead(const CDBException& e)
{
    Fail(e);
    ReadFailed = true;
}

// Drops the previous connection and error state first, so a parser can be opened repeatedly. When
// it fails on an exception, the objects made so far stay until the next Close or OpenSource.
bool CParserODBC::OpenSource(bool readOnly)
{
    LastError.clear();
    ReadFailed = false;
    SourceFault = false;
    Close();
    if (!Binder)
        return false;
    if (m_binder.IsDataQuery()) {
        // A query from the portal runs only as one SELECT, on a connection
        // asked to be read-only.
        if (!IsSingleSelectStatement(m_binder.GetSqlScript())) {
            SetLastError(L"Запрос данных отклонён: допускается только один запрос SELECT");
            CLogger::Error(LastError);
            return false;
        }
        readOnly = true;
    }
    try {
        {
            auto database = std::make_unique<CDatabase>();
            std::lock_guard<std::mutex> lock(m_cancelLock);
            // A stop may arrive before there is a connection to stop. As the flags are tested
            // under the same lock that publishes the pointer, a Cancel or Interrupt either has set
            // its flag by now or finds m_database afterwards.
            if (m_cancelled || m_interrupted)
                database->Cancel();
            m_database = std::move(database);
        }
        unsigned options = CDatabase::noOdbcDialog;
        if (readOnly)
            options |= CDatabase::openReadOnly;
        LogInfo(L"ODBC попытка подключения");
        // The login timeout and the stop hook must be in place before OpenEx, which is the first
        // call that can block. The query timeout has to be set before the recordset runs the
        // script.
        m_database->SetLoginTimeout(kLoginTimeout);
        m_database->SetStop(StopRequested);
        m_database->OpenEx(AnsiToWide(m_binder.GetConnectionString()), options);
        m_database->SetQueryTimeout(QueryTimeout);
        m_recordset = std::make_unique<CRecordset>(m_database.get());
        LogInfo(L"ODBC попытка выполнить запрос");
        m_recordset->Open(CRecordset::snapshot, BuildScript(), CRecordset::readOnly);
        if (m_recordset->IsOpen() && m_recordset->GetRecordCount() > 0) {
            LogInfo(L"ODBC попытка выполнить перемещение");
            m_recordset->MoveFirst();
        }
        ReadColumnNames();
        LogInfo(L"ODBC Open выполненно");
        return true;
    } catch (const CDBException& e) {
        Fail(e);
        return false;
    }
}

// A period end that is 0 counts as not set, and its placeholder stays in the script: with only
// DateFrom given, "%%datefrom" is replaced and "%%dateto" is left as written.
std::wstring CParserODBC::BuildScript() const
{
    std::wstring script = AnsiToWide(m_binder.GetSqlScript());
    if (m_binder.GetDateFormat().empty())
        return script;
    const std::wstring format = AnsiToWide(m_binder.GetDateFormat());
    const std::wstring from = DateFrom != 0 ? FormatTime(&DateFrom, format, false) : std::wstring();
    const std::wstring to = DateTo != 0 ? FormatTime(&DateTo, format, false) : std::wstring();
    if (!from.empty())
        ReplaceAll(script, L"%%datefrom", from, true);
    if (!to.empty())
        ReplaceAll(script, L"%%dateto", to, true);
    return script;
}

// Offers each result column to the binder by position and name. Columns without a binding are
// ignored unless AddUnmatchedColumns is set; then each gets a binding with its own name as the
// key.
void CParserODBC::ReadColumnNames()
{
    if (!m_recordset || !m_recordset->IsOpen())
        return;
    const int count = m_recordset->GetODBCFieldCount();
    for (int i = 0; i < count; ++i) {
        CODBCFieldInfo info;
        m_recordset->GetODBCFieldInfo(static_cast<int16_t>(i), info);
        const std::string name = WideToAnsi(info.m_strName);
        if (!m_binder.MatchSourceField(i, name) && AddUnmatchedColumns) {
            auto* column = new CParserODBCBinderOneColumn;
            column->Key = name;
            column->SourceName = name;
            column->Number = i;
            // The binder takes ownership of the column.
            m_binder.AppendColumn(column);
        }
    }
    // The cursor and m_rowCounter have to start together at the first record, because ReadRow
    // compares the counter with the record count.
    if (m_recordset->GetRecordCount() > 0)
        m_recordset->MoveFirst();
    m_rowCounter = 0;
}

bool CParserODBC::IsOpen()
{
    return m_database && m_recordset && m_database->GetHdbc() != nullptr;
}

// Goes back to the first record of the result already fetched; the script is not run again.
bool CParserODBC::Reset()
{
    if (!IsOpen())
        return false;
    m_rowCounter = 0;
    ReadFailed = false;
    SourceFault = false;
    try {
        if (m_recordset->GetRecordCount() > 0)
            m_recordset->MoveFirst();
    } catch (const CDBException& e) {
        FailRead(e);
        return false;
    }
    return true;
}

bool CParserODBC::MoveNext()
{
    try {
        m_recordset->MoveNext();
        return true;
    } catch (const CDBException& e) {
        FailRead(e);
        return false;
    }
}

bool CParserODBC::GetFieldText(int index, std::wstring& text)
{
    try {
        m_recordset->GetFieldValue(static_cast<int16_t>(index), text);
        return true;
    } catch (const CDBException& e) {
        FailRead(e);
        return false;
    }
}

// ReadRow raises the counter after filling a row, so right after a successful read this names that
// row, counted from 1. Deleted records that were skipped are counted too.
std::wstring CParserODBC::RowPlace() const
{
    return L"Запрос загрузчика, строка " + std::to_wstring(m_rowCounter);
}

// Returns false both at the end of the rows and on an error; ReadFailed tells the two apart. On
// success the caller owns the row.
bool CParserODBC::ReadRow(CParserRow** row)
{
    if (row)
        *row = nullptr;
    // A failed fetch ends the rows: what follows it was never read.
    if (!m_database || !m_recordset || !row || ReadFailed)
        return false;
    LastError.clear();
    for (;;) {
        const long n = m_recordset->IsOpen() ? m_recordset->GetRecordCount() : 0;
        if (!m_database->GetHdbc() || n <= 0 || m_rowCounter >= n || m_recordset->IsEOF())
            return false;
        // Deleted records yield no row but still raise the counter, since they are part of the
        // record count it is compared with.
        if (m_recordset->IsDeleted()) {
            ++m_rowCounter;
            if (!MoveNext()) {
                ReadFailed = true;
                return false;
            }
            continue;
        }
        break;
    }
    *row = new CParserRow(Binder);
    const int count = m_recordset->GetODBCFieldCount();
    for (int i = 0; i < count; ++i) {
        // Maps the result column to its binding; -1 means that no binding takes it, and its value
        // is not fetched.
        const int k = FindColumnIndex(i);
        if (k == -1)
            continue;
        std::wstring text;
        if (!GetFieldText(i, text)) {
            ReadFailed = true;
            return false;  // the caller deletes the row made so far
        }
        (*row)->SetValue(k, WideToAnsi(text));
    }
    ++m_rowCounter;
    // The row read stands; a record after it that cannot be fetched fails
    // the next read.
    if (!MoveNext())
        ReadFailed = true;
    return true;
}

// The flag outlives the connection, so an OpenSource that comes later is stopped as well. Nothing
// in this class clears it, unlike the one Interrupt sets.
void CParserODBC::Cancel()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_cancelled = true;
    if (m_database)
        m_database->Cancel();
}

void CParserODBC::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_interrupted = true;
    if (m_database)
        m_database->Cancel();
}

bool CParserODBC::IsInterrupted()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    return m_interrupted;
}

void CParserODBC::Resume()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_interrupted = false;
}

// The recordset works on the connection through a plain pointer, so it has to go first. Can be
// called repeatedly, or with nothing open.
void CParserODBC::Close()
{
    if (m_recordset) {
        m_recordset->Close();
        m_recordset.reset();
    }
    if (m_database) {
        m_database->Close();
        // Only the reset needs the lock: another thread inside Cancel or Interrupt must not see
        // the connection destroyed under it. Closing happens before the lock is taken, so those
        // calls are not held up by a slow driver.
        std::lock_guard<std::mutex> lock(m_cancelLock);
        m_database.reset();
    }
    m_rowCounter = 0;
}

std::string CParserODBC::GetName()
{
    return "ParserODBC";
}

std::string CParserODBC::GetDescription()
{
    return WideToAnsi(L"Импорт данных из источников через ODBC интерфейс");
}

GUID CParserODBC::GetGuid()
{
    return Guid;
}

bool CParserODBC::IsFileBased()
{
    return false;
}

bool CParserODBC::UsesDateRange()
{
    return true;
}

IParser* CParserODBCFactory::Create()
{
    return new CParserODBC;
}
