// The ODBC loader: connects with the binder's connection string, runs its
// SQL script with the import period put into it, and hands out one row per
// record of the result.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "parser/IParser.h"
#include "parser/odbc/OdbcDatabase.h"
#include "parser/odbc/ParserODBCBinder.h"

class CParserODBC : public IParser {
public:
    CParserODBC();
    ~CParserODBC() override;

    bool IsSupportedExt(const std::string& extension) override;
    bool Open(const std::wstring& path) override;
    bool OpenMemory(const char* bytes, size_t size) override;
    // Connects and runs the script; false with the driver's error text (never
    // holding the password) in LastError and in the log.
    bool OpenSource(bool readOnly) override;
    bool IsOpen() override;
    bool Reset() override;
    bool ReadRow(CParserRow** row) override;
    std::string GetName() override;
    std::string GetDescription() override;
    GUID GetGuid() override;
    bool IsFileBased() override;
    bool UsesDateRange() override;
    // "Запрос загрузчика, строка N" (N from 1).
    std::wstring RowPlace() const override;

    void Close();
    // Any thread, for good: the query under way stops and every later
    // opening or reading fails at once (the loader dialog's end).
    void Cancel();
    // Any thread: the opening or reading under way stops (SQLCancel) and
    // fails, and so does every later one until Resume (the user stops the
    // loader dialog's preview).
    void Interrupt();
    bool IsInterrupted();
    // On the parser's own thread, while nothing runs on it: openings work
    // again after an Interrupt (never after a Cancel).
    void Resume();
    // The script with "%%datefrom" and "%%dateto" replaced by the period
    // formatted with the binder's DateFormat (unchanged when it is empty).
    std::wstring BuildScript() const;
    CParserODBCBinder* GetODBCBinder() { return &m_binder; }
    // The connection, null when none (the loader dialog and tests look at it).
    kv::odbc::CDatabase* GetDatabase() { return m_database.get(); }

    // OpenSource turns every result column that no binding takes into a
    // binding of its own (the loader dialog's preview sets it).
    bool AddUnmatchedColumns = false;
    // The longest a statement call may run, in seconds; the connection
    // stops it at this limit whatever the driver does with it.
    unsigned QueryTimeout = kQueryTimeout;

    static constexpr unsigned kLoginTimeout = 60;
    static constexpr unsigned kQueryTimeout = 240;

    static const GUID Guid;  // {D7754A67-36C0-4D60-A6CF-6629095ADA36}

private:
    void ReadColumnNames();
    bool MoveNext();
    bool GetFieldText(int index, std::wstring& text);
    void Fail(const kv::odbc::CDBException& e);
    // A read of the rows failed: they end there as a read error (ReadFailed).
    void FailRead(const kv::odbc::CDBException& e);

    CParserODBCBinder m_binder;
    std::unique_ptr<kv::odbc::CDatabase> m_database;  // set and reset under m_cancelLock
    std::mutex m_cancelLock;
    bool m_cancelled = false;
    bool m_interrupted = false;
    std::unique_ptr<kv::odbc::CRecordset> m_recordset;
    long m_rowCounter = 0;
};

class CParserODBCFactory : public IParserFactory {
public:
    IParser* Create() override;
};
