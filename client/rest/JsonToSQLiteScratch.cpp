// The scratch tables an answer is written into, and its rows' inserts.
#include "rest/JsonToSQLiteConverter.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "KVResourceDataWorker.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteInternal.h"
#include "shared/Base64.h"
#include "shared/TextConv.h"

using json_to_sqlite::LowerAscii;

namespace {

// Makes the scratch table anew from the scheme's scripts, then writes each row into it through a
// prepared INSERT. A row's values may lie in three places, and WriteRow takes them in this order:
// text views, scalars, field payloads. PrepareFor keeps one statement for each set of fields with
// values, and ClearStatements has to empty that store before the table is dropped. A mapped row
// the database refuses is noted and gives 0, while a failure of the database itself is thrown on.
// LongTextInMemory makes WriteWithScratchRetry run the whole write again with the table in the
// database file.
bool IsWritten(const CJsonToSQLiteConverter::_DataRecord* field)
{
    return !field->m_Field.empty() && field->m_Value && field->m_Type != eValueType::Last;
}

}  // namespace

void CJsonToSQLiteConverter::ClearRefused()
{
    m_Refused.clear();
    // The smallest row version below goes back to 0 as well, which NoteRefused reads as no version
    // seen yet.
    m_RefusedCount = 0;
    m_RefusedMinRowVer = 0;
    m_RefusedMaxRowVer = 0;
    m_RefusedWithoutRowVer = false;
    m_NestedRowVers.clear();
}

// The row's value of the field whose column is "RowVer", letter case
// ignored; 0 when there is none.
int64_t CJsonToSQLiteConverter::RowVerOf(const _SchemeDataRecord* record, const FieldScalars* scalars)
{
    for (size_t i = 0; i < record->m_Fields.size(); ++i) {
        const _DataRecord* field = record->m_Fields[i];
        const Scalar* scalar = scalars && (*scalars)[i] ? &*(*scalars)[i] : nullptr;
        // A RowVer field without a value is passed over, and a later field of that column may
        // still give one.
        if (LowerAscii(field->m_Field) != "rowver" || (!field->m_Value && !scalar))
            continue;
        const bool integral = field->m_Type == eValueType::Int64 || field->m_Type == eValueType::UInt64 ||
                              field->m_Type == eValueType::Integer;
        if (integral && scalar)
            return scalar->i;
        if (field->m_Type == eValueType::Int64 || field->m_Type == eValueType::UInt64)
            return *static_cast<const int64_t*>(field->m_Value);
        // This payload has 32 bits; read as 64 it would run past its end.
        if (field->m_Type == eValueType::Integer)
            return *static_cast<const int32_t*>(field->m_Value);
        return 0;
    }
    return 0;
}

void CJsonToSQLiteConverter::NoteNestedRow(const _SchemeDataRecord* record, const FieldScalars* scalars)
{
    const int64_t rowVer = RowVerOf(record, scalars);
    if (rowVer > 0)
        m_NestedRowVers.push_back(rowVer);
}

void CJsonToSQLiteConverter::NoteRefused(const _SchemeDataRecord* record, const std::string& error,
                                         const FieldScalars* scalars)
{
    NoteRefused(RowVerOf(record, scalars), error);
}

void CJsonToSQLiteConverter::NoteRefused(int64_t rowVer, const std::string& error)
{
    if (rowVer <= 0) {
        rowVer = 0;
        m_RefusedWithoutRowVer = true;
    } else {
        // Only positive versions get here, so a smallest of 0 marks the first one. Versions 7, 3
        // and 9 leave 3 as the smallest and 9 as the largest.
        const bool first = m_RefusedMinRowVer == 0;
        m_RefusedMinRowVer = first ? rowVer : std::min(m_RefusedMinRowVer, rowVer);
        m_RefusedMaxRowVer = first ? rowVer : std::max(m_RefusedMaxRowVer, rowVer);
    }
    ++m_RefusedCount;
    // After 250 refusals the count is 250, but only the first 100 rows are kept; count and range
    // go on without them.
    if (m_Refused.size() < kMaxRefusedKept)
        m_Refused.push_back({rowVer, error});
}

void CJsonToSQLiteConverter::RecreateTmpTable(const _SchemeDataRecord* record)
{
    ClearStatements();  // a prepared statement would keep the old table busy
    RunTableScript(record->m_TmpDropTable);
    // Reset before the return below, so that a scheme without a create script does not inherit the
    // flag of the last table.
    m_ScratchInMemory = false;
    std::wstring script;
    if (record->m_TmpCreateTable.empty() || !m_Resources ||
        !m_Resources->GetWText(script, AnsiToWide(record->m_TmpCreateTable)))
        return;
    // Found only in this exact spelling, lower case with single blanks; a script that words it
    // otherwise runs unchanged and does not count as in memory.
    const std::wstring temp = L"create temp table";
    const size_t at = script.find(temp);
    // "create " takes 7 characters and "temp " the next 5, so with at 0 the characters 7 to 11 go.
    if (at != std::wstring::npos && m_ScratchInFile)
        script.erase(at + 7, 5);  // "create table"
    m_ScratchInMemory = at != std::wstring::npos && !m_ScratchInFile;
    // Without its scratch table no row of the answer can be written: a
    // table that cannot be made (a full disk) fails the answer.
    m_DataBase->ExecScript(true, script);
}

void CJsonToSQLiteConverter::DropTmpTable(const _SchemeDataRecord* record)
{
    ClearStatements();
    RunTableScript(record->m_TmpDropTable);
}

void CJsonToSQLiteConverter::RunTableScript(const std::string& entry)
{
    std::wstring script;
    if (!entry.empty() && m_Resources && m_Resources->GetWText(script, AnsiToWide(entry)))
        m_DataBase->ExecScript(false, script);
}

std::string CJsonToSQLiteConverter::BuildInsertStatement(const _SchemeDataRecord* record)
{
    std::vector<bool> written;
    for (const _DataRecord* field : record->m_Fields)
        written.push_back(IsWritten(field));
    return BuildInsertStatement(record, written);
}

std::string CJsonToSQLiteConverter::BuildInsertStatement(const _SchemeDataRecord* record, const std::vector<bool>& written)
{
    std::string sql = record->m_TmpInsertType == 1 ? "insert or replace into " : "insert into ";
    sql += QuoteSqlName(record->m_TmpTableName);
    sql += " (";
    std::string params;
    // The columns come from the scheme's two names and the flags are not used. Index DocId and
    // blob Body give the parameters :DocId, :Body.
    if (record->m_IsResultBinary) {
        if (!record->m_IndexField.empty()) {
            sql += QuoteSqlName(record->m_IndexField) + ", ";
            params += ":" + record->m_IndexField + ", ";
        }
        sql += QuoteSqlName(record->m_BlobField);
        params += ":" + record->m_BlobField;
    } else {
        // Columns and parameters grow in step: fields A, B, C with the flags true, false, true
        // give A,C and :A,:C.
        for (size_t i = 0; i < record->m_Fields.size() && i < written.size(); ++i) {
            if (!written[i])
                continue;
            sql += QuoteSqlName(record->m_Fields[i]->m_Field) + ",";
            params += ":" + record->m_Fields[i]->m_Field + ",";
        }
        // With no field written there is no comma to take off, and pop_back would remove the
        // opening bracket.
        if (!params.empty()) {
            sql.pop_back();
            params.pop_back();
        }
    }
    sql += ") values (";
    sql += params;
    sql += ");";
    return sql;
}

// The parameter is looked up by the field's own column name, so an index record must carry the
// name the scheme gives as IndexField; SQLite answers 0 for a name the statement lacks.
void CJsonToSQLiteConverter::BindFieldValue(SQLite::Statement& statement, const _DataRecord* field)
{
    if (!field->m_Value)
        return;
    BindValue(statement, sqlite3_bind_parameter_index(statement.getStatement(), (":" + field->m_Field).c_str()), field);
}

void CJsonToSQLiteConverter::BindValue(SQLite::Statement& statement, int parameter, const _DataRecord* field)
{
    if (!field->m_Value)
        return;
    switch (field->m_Type) {
    case eValueType::Integer:
        statement.bind(parameter, *static_cast<const int32_t*>(field->m_Value));
        break;
    case eValueType::Bool:
        statement.bind(parameter, static_cast<int32_t>(*static_cast<const uint8_t*>(field->m_Value) != 0));
        break;
    case eValueType::Int64:
    // SQLite integers are signed 64-bit numbers, so UInt64 is bound through the same signed read,
    // and dates and times go in as whole numbers.
    case eValueType::UInt64:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        statement.bind(parameter, *static_cast<const int64_t*>(field->m_Value));
        break;
    case eValueType::Float:
        statement.bind(parameter, static_cast<double>(*static_cast<const float*>(field->m_Value)));
        break;
    case eValueType::Double:
    case eValueType::LongDouble:
        statement.bind(parameter, *static_cast<const double*>(field->m_Value));
        break;
    case eValueType::WString: {
        // The UTF-16 units up to the first zero; SQLite stores them as UTF-8.
        const auto* buffer = static_cast<const ValueBuffer*>(field->m_Value);
        const auto* units = static_cast<const char16_t*>(buffer->pData);
        const int32_t count = buffer->pCount ? *buffer->pCount : 0;
        int32_t n = 0;
        while (n < count && units && units[n] != 0)
            ++n;
        // The length is in bytes, so three units pass 6. An empty text binds u"" because a null
        // pointer would store NULL. SQLITE_TRANSIENT has SQLite copy the units.
        statement.getDatabase().check(sqlite3_bind_text16(statement.getStatement(), parameter, n ? units : u"",
                                                          n * 2, SQLITE_TRANSIENT));
        break;
    }
    case eValueType::String:
        statement.bind(parameter, AnsiToUtf8(GetValueString(field->m_Value)));
        break;
    default:
        break;
    }
}

void CJsonToSQLiteConverter::ClearStatements()
{
    m_Statements.clear();
    // clear() leaves the old iterator dangling, and PrepareFor reads through it unless it equals
    // end().
    m_LastStatement = m_Statements.end();
}

// A field without a value is not named in the INSERT, so its column gets the table's default and
// not an explicit NULL. The reference stays valid until ClearStatements, as map entries do not
// move.
CJsonToSQLiteConverter::PreparedInsert& CJsonToSQLiteConverter::PrepareFor(const _SchemeDataRecord* record,
                                                                          const FieldTexts* texts,
                                                                          const FieldScalars* scalars)
{
    std::vector<bool>& key = m_StatementKey;
    key.clear();
    if (record->m_Fields.empty()) {
        key.push_back(record->m_IsResultBinary);
    } else {
        // Has to be the same test WriteRow uses: a value in one of the three places, and a column
        // to put it in.
        for (size_t i = 0; i < record->m_Fields.size(); ++i)
            key.push_back(IsWritten(record->m_Fields[i]) ||
                          (((texts && (*texts)[i]) || (scalars && (*scalars)[i])) && !record->m_Fields[i]->m_Field.empty()));
    }
    // Rows mostly have values in the same fields as the row before.
    auto it = m_LastStatement != m_Statements.end() && m_LastStatement->first == key ? m_LastStatement
                                                                                     : m_Statements.find(key);
    if (it != m_Statements.end()) {
        m_LastStatement = it;
        // A row that threw skipped its own reset in WriteRow, and SQLite takes no new bindings on
        // a statement that is still mid-run.
        it->second.statement->tryReset();
        it->second.statement->clearBindings();
        return it->second;
    }
    PreparedInsert prepared;
    const std::string sql = record->m_Fields.empty() ? BuildInsertStatement(record) : BuildInsertStatement(record, key);
    prepared.statement = std::make_unique<SQLite::Statement>(*m_DataBase, sql);
    prepared.parameters.resize(record->m_Fields.size(), 0);
    // SQLite numbers parameters from 1, so the 0 left for other fields tells WriteRow to skip
    // them.
    for (size_t i = 0; i < record->m_Fields.size(); ++i)
        if (key[i])
            prepared.parameters[i] = sqlite3_bind_parameter_index(prepared.statement->getStatement(), (":" + record->m_Fields[i]->m_Field).c_str());
    m_LastStatement = m_Statements.emplace(key, std::move(prepared)).first;
    return m_LastStatement->second;
}

int32_t CJsonToSQLiteConverter::WriteRow(_SchemeDataRecord* record, const std::string* answer,
                                         const _DataRecord* indexRecord)
{
    if (record->m_Fields.empty())
        return answer ? WriteBinaryRow(record, answer->data(), answer->size(), indexRecord) : 0;
    return WriteRow(record, nullptr);
}

// A failure of the database itself, not of the row: a full disk, an I/O
// error, a read-only or damaged file, no memory. SQLite may have rolled the
// whole transaction back then, so the rows after it cannot be written
// either: the page fails as a database error, not as rows refused.
bool json_to_sqlite::IsDatabaseFailure(const SQLite::ExceptionThrow& error)
{
    // The low byte is the primary code: the extended SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is
    // 10, SQLITE_IOERR.
    switch (error.GetCode() & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
        return true;
    default:
        return false;
    }
}

int32_t CJsonToSQLiteConverter::WriteBinaryRow(_SchemeDataRecord* record, const char* text, size_t length,
                                               const _DataRecord* indexRecord)
{
    try {
        if (!record->m_IsResultBinary || record->m_BlobField.empty())
            return 0;
        SQLite::Statement& statement = *PrepareFor(record).statement;
        if (indexRecord && !record->m_IndexField.empty())
            BindFieldValue(statement, indexRecord);
        const std::vector<uint8_t> bytes = Base64Decode(text, length);
        if (bytes.empty()) {
            // No document: a stored one is not replaced by nothing.
            m_EmptyDocument = true;
            return 0;
        }
        // SQLITE_STATIC makes no copy, so bytes has to live until the statement has run and its
        // bindings are cleared.
        statement.getDatabase().check(sqlite3_bind_blob64(statement.getStatement(), sqlite3_bind_parameter_index(statement.getStatement(), (":" + record->m_BlobField).c_str()),
                                                          bytes.data(), bytes.size(), SQLITE_STATIC));
        const int changed = statement.exec();
        statement.tryReset();
        statement.clearBindings();
        return changed;
    } catch (const SQLite::ExceptionThrow& e) {
        if (json_to_sqlite::IsDatabaseFailure(e))
            throw;
        // Unlike a mapped row, a refused document is not counted with the refused rows; only the
        // error state tells of it.
        Fail(e.what());
    } catch (const std::exception& e) {
        Fail(e.what());
        CLogger::Error(m_LastError);
    }
    return 0;
}

int32_t CJsonToSQLiteConverter::WriteRow(_SchemeDataRecord* record, const FieldTexts* texts,
                                         const FieldScalars* scalars)
{
    try {
        bool any = false;
        for (size_t i = 0; i < record->m_Fields.size(); ++i)
            any = any || IsWritten(record->m_Fields[i]) ||
                  (((texts && (*texts)[i]) || (scalars && (*scalars)[i])) && !record->m_Fields[i]->m_Field.empty());
        // A row with no value at all must end here, since its INSERT would name no column, which
        // SQLite does not accept.
        if (!any)
            return 0;  // nothing to write in this row
        PreparedInsert& prepared = PrepareFor(record, texts, scalars);
        SQLite::Statement& statement = *prepared.statement;
        for (size_t i = 0; i < record->m_Fields.size(); ++i) {
            const int parameter = prepared.parameters[i];
            if (parameter <= 0)
                continue;
            if (texts && (*texts)[i]) {
                // Up to the first zero, as a payload's units are taken.
                const std::string_view text = *(*texts)[i];
                const size_t zero = text.find('\0');
                // A view without data would bind NULL, so "" stands in to store an empty text. The
                // characters are not copied and must outlive the exec below.
                statement.getDatabase().check(sqlite3_bind_text64(statement.getStatement(), parameter,
                                                                  text.data() ? text.data() : "",
                                                                  zero == std::string_view::npos ? text.size() : zero,
                                                                  SQLITE_STATIC, SQLITE_UTF8));
            } else if (scalars && (*scalars)[i]) {
                const Scalar& scalar = *(*scalars)[i];
                statement.getDatabase().check(scalar.real ? sqlite3_bind_double(statement.getStatement(), parameter, scalar.d)
                                                          : sqlite3_bind_int64(statement.getStatement(), parameter, scalar.i));
            } else {
                BindValue(statement, parameter, record->m_Fields[i]);
            }
        }
        const int changed = statement.exec();
        statement.tryReset();
        statement.clearBindings();  // nothing bound stays pointing at the row's texts
        return changed;
    } catch (const SQLite::ExceptionThrow& e) {
        if (json_to_sqlite::IsDatabaseFailure(e))
            throw;
        Fail(e.what());
        // Has to run while the row's values are still set, because the row version is read from
        // them.
        NoteRefused(record, m_LastError, scalars);
    } catch (const std::exception& e) {
        Fail(e.what());
        CLogger::Error(m_LastError);
        NoteRefused(record, m_LastError, scalars);
    }
    return 0;
}


void CJsonToSQLiteConverter::WriteWithScratchRetry(const std::function<void()>& write)
{
    m_ScratchInFile = false;
    for (;;) {
        try {
            write();
            return;
        } catch (const LongTextInMemory&) {
            // The file is the last resort, and throwing here keeps the loop from running for ever.
            if (m_ScratchInFile)
                throw std::logic_error("a long text in the scratch table of the database file");
            // Nothing the attempt wrote or counted stays.
            ClearStatements();
            // The second run counts from the start: with 4 rows refused before the long text and 6
            // in all, the refused count would otherwise come to 10.
            m_RowsWritten = 0;
            m_OddRows = 0;
            m_NullRowVerRows = 0;
            ClearRefused();
            m_ScratchInFile = true;  // once more, into the database file
        }
    }
}
