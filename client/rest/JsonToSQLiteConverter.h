// Writes one JSON answer of the portal into a scratch table of the local
// database, driven by a JSON scheme of the resource archive: the scheme
// names the scratch table and its drop and create scripts, where the rows
// are in the answer, and maps each member to a column with a value kind.
// A binary scheme stores a Base64 answer (a document) as one BLOB row.
//
// Scheme document: {"SQLiteinfo": {"tablename", "tmptablename",
// "tmpdroptable", "tmpcreatetable", "updatesql", "beforeloopsql",
// "afterloopsql", "arrayname" (strings), "tmpinserttype" (optional integer),
// "Binary": {"isResultBinary", "BlobField", "IndexField"} (optional),
// "<member>": {"type": "<kind name>", "field": "<column>"} ...,
// "<arrayname>": [{"<member>": {"type", "field"}} ...] (optional)}}.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/TypedValue.h"

class CKVResourceDataWorker;
namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

class CJsonToSQLiteConverter {
public:
    // One column mapping; also the index record a caller hands in.
    struct _DataRecord {
        eValueType m_Type = eValueType::Last;
        std::string m_Key;     // JSON member; "<array>_<member>" inside array elements
        std::string m_Field;   // column, and with ':' in front the parameter
        void* m_Value = nullptr;  // payload of the current row; null: no value
    };

    // One parsed scheme.
    struct _SchemeDataRecord {
        std::string m_TableName;
        std::string m_TmpTableName;
        std::string m_TmpDropTable;
        std::string m_TmpCreateTable;
        std::string m_UpdateSql;
        std::string m_BeforeLoopSql;
        std::string m_AfterLoopSql;
        std::string m_ArrayName;
        bool m_IsResultBinary = false;
        std::string m_BlobField;
        std::string m_IndexField;
        std::vector<_DataRecord*> m_Fields;  // owned
        int32_t m_TmpInsertType = 0;
    };

    CJsonToSQLiteConverter(CKVResourceDataWorker* resources, SQLite::Database* db);
    ~CJsonToSQLiteConverter();
    CJsonToSQLiteConverter(const CJsonToSQLiteConverter&) = delete;
    CJsonToSQLiteConverter& operator=(const CJsonToSQLiteConverter&) = delete;

    // Reads and parses a scheme into a new record (freed with
    // FreeSchemeRecord); out is null on failure. A missing entry gives false
    // without a text.
    bool ProcessJsonDataToSchemeRecord(const std::string& schemeName, _SchemeDataRecord*& out);
    // Writes the answer's rows into the scheme's scratch table. empty is set
    // when the answer held no rows.
    bool ProcessJsonToDB(const std::string& schemeName, const std::string& answer, bool& empty,
                         const _DataRecord* indexRecord);

    void ReadScheme(const rapidjson::Value& document, _SchemeDataRecord* record) const;
    void RecreateTmpTable(const _SchemeDataRecord* record);
    // Drops the scheme's scratch table once its page is merged: it lives in
    // the connection's temporary storage, which holds no more than a page.
    void DropTmpTable(const _SchemeDataRecord* record);
    static _DataRecord* FindField(const _SchemeDataRecord* record, const std::string& key);
    static void SetFieldValue(const rapidjson::Value& value, _DataRecord* field);
    static void CopySchemeRecord(const _SchemeDataRecord* source, _SchemeDataRecord* target);
    // Rows the statement changed; 0 when nothing ran or the row was rejected.
    int32_t WriteRow(_SchemeDataRecord* record, const std::string* answer, const _DataRecord* indexRecord);
    static std::string BuildInsertStatement(const _SchemeDataRecord* record);
    // The same for the fields marked written (one flag a field).
    static std::string BuildInsertStatement(const _SchemeDataRecord* record, const std::vector<bool>& written);
    static void BindFieldValue(SQLite::Statement& statement, const _DataRecord* field);
    static void FreeSchemeRecord(_SchemeDataRecord* record);

    bool IsFailed() const { return m_Failed; }
    const std::string& GetLastError() const { return m_LastError; }
    int32_t GetRowsWritten() const { return m_RowsWritten; }
    // Whether a row of the last answer gave its "RowVer" column a value that
    // is no integer from 0 to the largest 64-bit one (a fraction, a number
    // beyond the range, a negative one, a text of anything but digits).
    bool HasOddRowVer() const { return m_OddRowVer; }
    // With skip on, a row whose "RowVer" is such a value is not written but
    // counted (GetOddRows); off, it is written as any row.
    void SetSkipOddRowVers(bool skip) { m_SkipOddRowVers = skip; }
    size_t GetOddRows() const { return m_OddRows; }
    // Rows of the last answer written whose "RowVer" was null (with no
    // whole number besides): stored without a row version.
    size_t GetNullRowVerRows() const { return m_NullRowVerRows; }

    // A row of the last answer that the database refused, with the value
    // of its "RowVer" column (0 when it had none) and the database's text.
    struct RefusedRow {
        int64_t rowVer = 0;
        std::string error;
    };
    // The first refused rows of the last answer (at most kMaxRefusedKept),
    // and over all of them: how many, the smallest and largest row version
    // and whether one had no row version.
    static constexpr size_t kMaxRefusedKept = 100;
    const std::vector<RefusedRow>& GetRefusedRows() const { return m_Refused; }
    size_t GetRefusedCount() const { return m_RefusedCount; }
    int64_t GetRefusedMinRowVer() const { return m_RefusedMinRowVer; }
    int64_t GetRefusedMaxRowVer() const { return m_RefusedMaxRowVer; }
    bool RefusedRowWithoutRowVer() const { return m_RefusedWithoutRowVer; }
    // The row versions of the written rows of the last answer that had an
    // object or an array in one of their fields (written by its kind, a key
    // among them as null): the merge may leave such a row out.
    const std::vector<int64_t>& GetNestedRowVers() const { return m_NestedRowVers; }
    // A row that was written but not taken further (the merge left it out),
    // counted with the refused rows.
    void NoteRefused(int64_t rowVer, const std::string& error);

    // What an answer that is one array says of its rows' row versions, read
    // as ProcessJsonToDB reads it and written nowhere: the rows it would
    // write with the refresh leaving out those whose "RowVer" no page can
    // follow, and the largest row version among them (-1: none; a row whose
    // "RowVer" is null or missing is written and has none). False for
    // an answer of any other shape or one that is not well-formed: only its
    // writing tells what it holds.
    struct RowVerScan {
        size_t rows = 0;
        int64_t maxRowVer = -1;
    };
    static bool ScanRowVers(const _SchemeDataRecord* record, const std::string& answer, RowVerScan& scan);

    const char* const m_RootName = "SQLiteinfo";

private:
    bool ParseSchemeText(const std::string& schemeName, rapidjson::Document& document, bool& missing);
    void Fail(const std::string& text);
    // Runs body; a database or standard exception fails the answer with its
    // text (false).
    template <class Body>
    bool Guarded(Body&& body);
    void ClearRefused();
    // The UTF-8 text of a WString field's value, bound as it is in place of
    // a payload (one entry a field; an empty entry: the payload counts).
    // The text lives in the answer's parsed form until its row is written.
    using FieldTexts = std::vector<std::optional<std::string_view>>;
    // The value of a number, flag or date field of a row, bound as it is in
    // place of a payload (one entry a field; an empty entry: the payload
    // counts), so a row's numbers take no memory of their own.
    struct Scalar {
        bool real = false;  // the value is d, not i
        int64_t i = 0;
        double d = 0;
    };
    using FieldScalars = std::vector<std::optional<Scalar>>;
    // The last date text of a field and its time: rows mostly repeat dates.
    struct DateCache {
        std::string text;
        int64_t time = 0;
        bool valid = false;
    };
    static bool IsScalarType(eValueType type);
    static std::optional<Scalar> ScalarOf(const rapidjson::Value& value, eValueType type, DateCache* cache);
    // The row's row version is read from its scalars where it has one there.
    void NoteRefused(const _SchemeDataRecord* record, const std::string& error, const FieldScalars* scalars = nullptr);
    static int64_t RowVerOf(const _SchemeDataRecord* record, const FieldScalars* scalars);
    void NoteNestedRow(const _SchemeDataRecord* record, const FieldScalars* scalars);
    // A prepared INSERT and the parameter number of each field (0: not
    // bound), for one set of fields with values.
    struct PreparedInsert {
        std::unique_ptr<SQLite::Statement> statement;
        std::vector<int> parameters;
    };
    void ClearStatements();
    // A text this long sends the answer's scratch table from memory to the
    // database file: in memory it would be held three times at once (the
    // answer, SQLite's row being stored, the table). The writing starts again.
    static constexpr size_t kMaxTextInMemory = size_t{4} << 20;
    struct LongTextInMemory {};
    bool m_ScratchInMemory = false;  // the scratch table being written is a temp one
    bool m_ScratchInFile = false;    // the answer's scratch table is made in the database file
    // Runs a scratch-table script of the scheme given by its resource name.
    void RunTableScript(const std::string& entry);
    PreparedInsert& PrepareFor(const _SchemeDataRecord* record, const FieldTexts* texts = nullptr,
                               const FieldScalars* scalars = nullptr);
    static void BindValue(SQLite::Statement& statement, int parameter, const _DataRecord* field);
    int32_t WriteRow(_SchemeDataRecord* record, const FieldTexts* texts, const FieldScalars* scalars = nullptr);
    // The Base64 text decoded into the blob column beside the index value.
    int32_t WriteBinaryRow(_SchemeDataRecord* record, const char* text, size_t length, const _DataRecord* indexRecord);
    class RowWriter;
    class AnswerStream;
    // Runs write, which starts by recreating the scratch table; when a text
    // too long for memory comes (LongTextInMemory), what it counted is
    // dropped and it runs once more with the scratch table in the database file.
    void WriteWithScratchRetry(const std::function<void()>& write);
    // An answer that is one array (the pages of the table refreshes),
    // written element by element as it is read.
    bool StreamArrayAnswer(const rapidjson::Document& scheme, const std::string& answer, bool& empty);
    // One attempt; LongTextInMemory leaves it with nothing written.
    bool StreamArrayAnswerOnce(const rapidjson::Document& scheme, const std::string& answer, bool& empty);
    // Any other answer, parsed whole first.
    bool WriteDocumentAnswer(const rapidjson::Document& scheme, const std::string& answer, bool& empty,
                             const _DataRecord* indexRecord);

    bool m_Failed = false;
    std::string m_LastError;
    CKVResourceDataWorker* m_Resources;
    SQLite::Database* m_DataBase;
    int32_t m_RowsWritten = 0;
    bool m_OddRowVer = false;
    bool m_SkipOddRowVers = false;
    size_t m_OddRows = 0;
    size_t m_NullRowVerRows = 0;
    // Set when a document's Base64 text decoded to no byte: nothing is
    // written, and the answer counts as empty.
    bool m_EmptyDocument = false;
    std::vector<RefusedRow> m_Refused;
    size_t m_RefusedCount = 0;
    int64_t m_RefusedMinRowVer = 0;
    int64_t m_RefusedMaxRowVer = 0;
    bool m_RefusedWithoutRowVer = false;
    std::vector<int64_t> m_NestedRowVers;
    // Statements of the current answer by the fields that have values (one
    // flag a field, or the text for a binary row); emptied before the
    // scratch table is dropped again.
    std::map<std::vector<bool>, PreparedInsert> m_Statements;
    std::map<std::vector<bool>, PreparedInsert>::iterator m_LastStatement = m_Statements.end();
    std::vector<bool> m_StatementKey;  // the fields of the row being written, kept for its capacity
};
