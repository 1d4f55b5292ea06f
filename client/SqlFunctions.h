// Scalar SQL functions of the program's connection, used by the scripts of
// the resource archive, and the export of a query result as tab-separated
// text.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace SQLite {
class Statement;
}
class CKVResourceDataWorker;

// Registers half, nowctimeutc, nowctimegmt, ctimetostr, sdatetimetoctimeutc,
// daysbeetwen, gettimestamp, timestamptosystemstr, timestamptolocalstr and
// updatedataquery on the connection.
void RegisterSqlFunctions(sqlite3* handle);

// The archive updatedataquery reads its query from (the application's
// reader; not owned). Without one the function answers 0.
void SetSqlFunctionsResources(CKVResourceDataWorker* resources);
CKVResourceDataWorker* GetSqlFunctionsResources();

// The current time as a Windows FILETIME count (100 ns since 1601 UTC).
int64_t CurrentTimestamp();
// A FILETIME count as "Y-MM-DD hh:mm:ss.mmm" in UTC; empty when out of range.
std::string TimestampToText(int64_t timestamp);

// Reads the SQL file (narrow text) and exports its result; false when the
// file cannot be read.
bool ExportSqlFileToTxt(const std::wstring& sqlFile, const std::wstring& outputPath);

class CSQLiteCPPExport {
public:
    // Prepares the query on the program's connection and exports its rows.
    static bool ExportQueryToTxt(const std::string& query, const std::wstring& outputPath);
    // Writes the statement's result as tab-separated text: the column names,
    // then one line per row; INTEGER and FLOAT as numbers, TEXT in the ANSI
    // code page, "BLOB", "NULL" or "UNK" otherwise.
    static bool ExportQueryToTxt(SQLite::Statement& statement, const std::wstring& outputPath);
};
