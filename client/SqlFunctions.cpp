/*
 * Adds date, number and maintenance functions to SQL and exports query results as tab-separated
 * text. RegisterSqlFunctions() ties the callbacks to one connection, and SQLite then calls them on
 * the thread that steps the statement. Two time scales are in use: Unix seconds, and timestamps in
 * 100-ns units since 1601. Exports given SQL text run on g_pDataBase, which must be open by then,
 * and report failure by returning false.
 */
#include "SqlFunctions.h"

#include <easylogging++.h>
#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "DataQueryMerge.h"
#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Statement.h"
#include "shared/DateTime.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100-ns units since 1601
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;

std::atomic<CKVResourceDataWorker*> g_resources{nullptr};

bool LoggerReady()
{
    return el::Loggers::getLogger("default", false) != nullptr;
}

// The current offset of local time from UTC, in seconds.
int64_t LocalOffsetSeconds(std::time_t at)
{
    std::tm local{};
    localtime_r(&at, &local);
    return local.tm_gmtoff;
}

void ResultText(sqlite3_context* ctx, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, which is often a temporary of the caller.
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Half(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) * 0.5);
}

void NowCTimeUtc(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int64(ctx, static_cast<int64_t>(std::time(nullptr)));
}

void NowCTimeGmt(sqlite3_context* ctx, int, sqlite3_value**)
{
    const std::time_t now = std::time(nullptr);
    // Local wall-clock time expressed as Unix seconds: at UTC+2 it is 7200 more than nowctimeutc
    // gives.
    sqlite3_result_int64(ctx, static_cast<int64_t>(now) + LocalOffsetSeconds(now));
}

void CTimeToStr(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int64_t t = sqlite3_value_int64(argv[0]);
    const bool local = sqlite3_value_int(argv[1]) != 0;
    ResultText(ctx, FormatTimeA(&t, L"%d.%m.%Y %H:%M:%S", local));
}

void SDateTimeToCTimeUtc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int64_t result = 0;
    if (text) {
        int y, mo, d, h, mi, s;
        // All six numbers must be present in this layout before the parser is called. Other text,
        // NULL and negative parse results all give 0.
        if (std::sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
            result = ParseIsoDateTime(Utf8ToWide(text));
            if (result < 0)
                result = 0;
        }
    }
    sqlite3_result_int64(ctx, result);
}

void DaysBetween(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int64_t a = sqlite3_value_int64(argv[0]);
    const int64_t b = sqlite3_value_int64(argv[1]);
    // Larger minus smaller in unsigned arithmetic holds even the widest int64 distance. Argument
    // order does not matter and part days are dropped: 100000 and 300000 differ by 200000 seconds,
    // giving 2.
    const uint64_t diff = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
    sqlite3_result_int64(ctx, static_cast<int64_t>(diff / 86400));
}

void GetTimestamp(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int64(ctx, CurrentTimestamp());
}

void TimestampToSystemStr(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    ResultText(ctx, TimestampToText(sqlite3_value_int64(argv[0])));
}

void TimestampToLocalStr(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // The offset in force now is applied, whatever the date of the timestamp. At UTC+2, 7200
    // seconds become 72000000000 units.
    const int64_t shift = LocalOffsetSeconds(std::time(nullptr)) * kFileTimeUnitsPerSecond;
    ResultText(ctx, TimestampToText(sqlite3_value_int64(argv[0]) + shift));
}

void UpdateDataQuery(sqlite3_context* ctx, int, sqlite3_value**)
{
    // The merge is a side effect of evaluating the SQL function. The pointer is null until
    // SetSqlFunctionsResources() has stored one.
    sqlite3_result_int(ctx, MergeDataQueries(g_resources.load()) ? 1 : 0);
}

}  // namespace

int64_t CurrentTimestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Half a second after the Unix epoch gives 116444736000000000 + 0 + 5000000.
    return kUnixEpochAsFileTime + static_cast<int64_t>(now.tv_sec) * kFileTimeUnitsPerSecond + now.tv_nsec / 100;
}

// Formats as UTC with milliseconds. A negative timestamp gives an empty string, and 0 gives
// 1601-01-01 00:00:00.000.
std::string TimestampToText(int64_t timestamp)
{
    if (timestamp < 0)
        return {};
    const int64_t sinceEpoch = timestamp - kUnixEpochAsFileTime;
    int64_t seconds = sinceEpoch / kFileTimeUnitsPerSecond;
    int64_t rest = sinceEpoch % kFileTimeUnitsPerSecond;
    // Division truncates toward zero, so times before 1970 can leave a negative rest. One unit
    // before the epoch gives seconds 0 and rest -1, corrected to -1 and 9999999, which prints as
    // 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += kFileTimeUnitsPerSecond;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!gmtime_r(&t, &utc))
        return {};
    char text[64];
    std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(rest / 10000));
    return text;
}

void SetSqlFunctionsResources(CKVResourceDataWorker* resources)
{
    g_resources = resources;
}

CKVResourceDataWorker* GetSqlFunctionsResources()
{
    return g_resources;
}

// Has to be called for each connection whose SQL uses these functions. SQLite finds them by name
// and argument count, so changing a spelling in the table breaks the SQL that calls it.
void RegisterSqlFunctions(sqlite3* handle)
{
    struct Function {
        const char* name;
        int args;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    static const Function kFunctions[] = {
        {"half", 1, Half},
        {"nowctimeutc", 0, NowCTimeUtc},
        {"nowctimegmt", 0, NowCTimeGmt},
        {"ctimetostr", 2, CTimeToStr},
        {"sdatetimetoctimeutc", 1, SDateTimeToCTimeUtc},
        {"daysbeetwen", 2, DaysBetween},
        {"gettimestamp", 0, GetTimestamp},
        {"timestamptosystemstr", 1, TimestampToSystemStr},
        {"timestamptolocalstr", 1, TimestampToLocalStr},
        {"updatedataquery", 0, UpdateDataQuery},
    };
    for (const auto& f : kFunctions)
        sqlite3_create_function_v2(handle, f.name, f.args, SQLITE_UTF8, nullptr, f.call, nullptr, nullptr, nullptr);
}

bool ExportSqlFileToTxt(const std::wstring& sqlFile, const std::wstring& outputPath)
{
    std::ifstream in(WideToUtf8(sqlFile), std::ios::binary);
    if (!in)
        return false;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string query((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    // Only the first statement in the file is exported, since Statement compiles no more than
    // that.
    return CSQLiteCPPExport::ExportQueryToTxt(query, outputPath);
}

bool CSQLiteCPPExport::ExportQueryToTxt(const std::string& query, const std::wstring& outputPath)
{
    try {
        SQLite::Statement statement(*g_pDataBase, query);
        return ExportQueryToTxt(statement, outputPath);
    } catch (const std::exception& e) {
        if (LoggerReady())
            CLOG(ERROR, "default") << e.what();
    } catch (...) {
    }
    return false;
}

// Runs the query twice, first only to count rows for the log, so any side effects happen twice.
// Output is gathered in memory and written after the last row, so a query failing midway leaves
// the output path untouched. The header is written with the first row, so an empty result has
// none.
bool CSQLiteCPPExport::ExportQueryToTxt(SQLite::Statement& statement, const std::wstring& outputPath)
{
    try {
        int64_t rows = 0;
        while (statement.executeStep())
            ++rows;
        if (rows == 0 && LoggerReady())
            CLOG(TRACE, "default") << AnsiToUtf8(WideToAnsi(outputPath, CP_ACP)) << " 0 records count";
        // Once the rows are used up, executeStep() raises until a reset. Bindings are kept for the
        // second run.
        statement.reset();

        std::ostringstream out;
        // The classic locale gives a decimal point and no digit grouping, whatever the global
        // locale is.
        out.imbue(std::locale::classic());
        sqlite3_stmt* stmt = statement.getStatement();
        const int columns = statement.getColumnCount();
        bool first = true;
        while (statement.executeStep()) {
            if (first) {
                for (int c = 0; c < columns; ++c) {
                    if (c)
                        out << '\t';
                    out << sqlite3_column_name(stmt, c);
                }
                out << '\n';
                first = false;
            }
            for (int c = 0; c < columns; ++c) {
                if (c)
                    out << '\t';
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: out << static_cast<long long>(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: out << sqlite3_column_double(stmt, c); break;
                case SQLITE_TEXT: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    out << Utf8ToAnsi(std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
                    break;
                }
                case SQLITE_BLOB: out << "BLOB"; break;
                case SQLITE_NULL: out << "NULL"; break;
                default: out << "UNK"; break;
                }
            }
            out << '\n';
        }
        // A new export file is private to the user.
        return WriteStringToFile(outputPath, out.str());
    } catch (const std::exception& e) {
        if (LoggerReady())
            CLOG(ERROR, "default") << e.what();
    } catch (...) {
    }
    return false;
}
