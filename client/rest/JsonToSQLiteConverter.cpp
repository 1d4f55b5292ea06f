// The converter's entry: the scheme, and which way an answer is written.
// Reading the answer is in JsonToSQLiteAnswer.cpp, the values of its
// members in JsonToSQLiteValues.cpp, the scratch tables and their rows in
// JsonToSQLiteScratch.cpp.
#include "rest/JsonToSQLiteConverter.h"

#include <string>

#include "KVResourceDataWorker.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteInternal.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace json_to_sqlite {

// Finds a scheme by its resource name, turns it into a record of column mappings, and chooses how
// an answer is written under it. ProcessJsonToDB first clears the counters and error state of the
// answer before. An answer that starts as an array is then streamed, a plain Base64 string under a
// binary scheme is decoded in place, and other shapes go to WriteDocumentAnswer. Records and their
// fields are raw pointers, so a record filled by ReadScheme or CopySchemeRecord has to end in
// FreeSchemeRecord, on the throwing paths too.
std::string LowerAscii(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace json_to_sqlite

namespace {

// Folds both sides byte by byte instead of making lowered copies. Bytes outside A to Z are
// compared as they are, so UTF-8 letters beyond ASCII match only in the same case.
bool EqualNoCaseAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string StringMember(const rapidjson::Value& object, const char* name)
{
    const rapidjson::Value& v = JsonGetMember(object, name);
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

// The text of an answer that is one JSON string with nothing to unescape
// (a document's Base64 text): its characters between the quotes.
bool PlainJsonString(const std::string& answer, const char*& text, size_t& length)
{
    const size_t first = answer.find_first_not_of(" \t\r\n");
    const size_t last = answer.find_last_not_of(" \t\r\n");
    // A blank answer gives npos, and a lone quote has first equal to last; neither is a quoted
    // string.
    if (first == std::string::npos || last <= first || answer[first] != '"' || answer[last] != '"')
        return false;
    for (size_t i = first + 1; i < last; ++i) {
        const auto c = static_cast<unsigned char>(answer[i]);
        if (c == '"' || c == '\\' || c < 0x20)
            return false;
    }
    // The text points into the answer, which must outlive its use. For "QUJD" in its quotes first
    // is 0 and last is 5, which gives length 4; two quotes alone give length 0 and still true.
    text = answer.data() + first + 1;
    length = last - first - 1;
    return true;
}

// Asked before a record exists, to choose the route. The root name here has to stay equal to
// m_RootName, under which ReadScheme looks for the same flag.
bool IsBinaryScheme(const rapidjson::Value& scheme)
{
    const rapidjson::Value& isBinary = JsonGetMember(JsonGetMember(JsonGetMember(scheme, "SQLiteinfo"), "Binary"), "isResultBinary");
    return isBinary.IsBool() && isBinary.GetBool();
}

}  // namespace

CJsonToSQLiteConverter::CJsonToSQLiteConverter(CKVResourceDataWorker* resources, SQLite::Database* db)
    : m_Resources(resources), m_DataBase(db)
{
}

// Defined here and not in the header, because deleting the statements in m_Statements needs the
// full SQLite::Statement type, which the header only declares.
CJsonToSQLiteConverter::~CJsonToSQLiteConverter() = default;

void CJsonToSQLiteConverter::Fail(const std::string& text)
{
    m_LastError = text;
    m_Failed = true;
}

// Both ways to fail return false: a missing entry only sets the flag, while a text that does not
// parse also goes through Fail and into the log.
bool CJsonToSQLiteConverter::ParseSchemeText(const std::string& schemeName, rapidjson::Document& document, bool& missing)
{
    std::string text;
    missing = !m_Resources || !m_Resources->GetText(text, schemeName);
    if (missing)
        return false;
    const std::string error = ParseJson(document, text);
    if (!error.empty()) {
        Fail(error);
        CLogger::Error(m_LastError);
        return false;
    }
    return true;
}

bool CJsonToSQLiteConverter::ProcessJsonDataToSchemeRecord(const std::string& schemeName, _SchemeDataRecord*& out)
{
    out = nullptr;
    rapidjson::Document document;
    bool missing = false;
    if (!ParseSchemeText(schemeName, document, missing))
        return false;
    out = new _SchemeDataRecord;
    ReadScheme(document, out);
    return true;
}

// Expects a fresh record: the texts are overwritten, but the mappings are appended to m_Fields, so
// a second call would list each of them twice.
void CJsonToSQLiteConverter::ReadScheme(const rapidjson::Value& document, _SchemeDataRecord* record) const
{
    const rapidjson::Value& info = JsonGetMember(document, m_RootName);
    record->m_TableName = StringMember(info, "tablename");
    record->m_TmpTableName = StringMember(info, "tmptablename");
    record->m_TmpDropTable = StringMember(info, "tmpdroptable");
    record->m_TmpCreateTable = StringMember(info, "tmpcreatetable");
    record->m_UpdateSql = StringMember(info, "updatesql");
    record->m_BeforeLoopSql = StringMember(info, "beforeloopsql");
    record->m_AfterLoopSql = StringMember(info, "afterloopsql");
    record->m_ArrayName = StringMember(info, "arrayname");
    const rapidjson::Value& insertType = JsonGetMember(info, "tmpinserttype");
    record->m_TmpInsertType = insertType.IsInt() ? insertType.GetInt() : 0;
    record->m_IsResultBinary = false;
    record->m_BlobField.clear();
    record->m_IndexField.clear();
    const rapidjson::Value& binary = JsonGetMember(info, "Binary");
    if (binary.IsObject()) {
        const rapidjson::Value& isBinary = JsonGetMember(binary, "isResultBinary");
        record->m_IsResultBinary = isBinary.IsBool() && isBinary.GetBool();
        record->m_BlobField = StringMember(binary, "BlobField");
        record->m_IndexField = StringMember(binary, "IndexField");
    }
    if (!info.IsObject())
        return;

    auto addField = [record](const std::string& key, const rapidjson::Value& mapping) {
        auto* field = new _DataRecord;
        field->m_Key = key;
        field->m_Type = ParseValueTypeName(AnsiToWide(StringMember(mapping, "type")));
        field->m_Field = StringMember(mapping, "field");
        record->m_Fields.push_back(field);
    };
    for (auto it = info.MemberBegin(); it != info.MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        // Settings such as tablename are strings and fail the object test; Binary is an object as
        // well, so it is left out by name.
        if (it->value.IsObject() && name != "Binary")
            addField(name, it->value);
    }
    if (!record->m_ArrayName.empty()) {
        const rapidjson::Value& elements = JsonGetMember(info, record->m_ArrayName.c_str());
        if (elements.IsArray())
            for (const auto& element : elements.GetArray()) {
                if (!element.IsObject())
                    continue;
                for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it)
                    if (it->value.IsObject())
                        addField(record->m_ArrayName + "_" + std::string(it->name.GetString(), it->name.GetStringLength()),
                                 it->value);
            }
    }
}

// Null when no key matches; of keys that differ only in letter case the first in scheme order
// wins. The field stays owned by the record.
CJsonToSQLiteConverter::_DataRecord* CJsonToSQLiteConverter::FindField(const _SchemeDataRecord* record,
                                                                       const std::string& key)
{
    for (_DataRecord* field : record->m_Fields)
        if (EqualNoCaseAscii(field->m_Key, key))
            return field;
    return nullptr;
}


void CJsonToSQLiteConverter::CopySchemeRecord(const _SchemeDataRecord* source, _SchemeDataRecord* target)
{
    target->m_TableName = source->m_TableName;
    target->m_TmpTableName = source->m_TmpTableName;
    target->m_TmpDropTable = source->m_TmpDropTable;
    target->m_TmpCreateTable = source->m_TmpCreateTable;
    target->m_UpdateSql = source->m_UpdateSql;
    target->m_BeforeLoopSql = source->m_BeforeLoopSql;
    target->m_AfterLoopSql = source->m_AfterLoopSql;
    target->m_ArrayName = source->m_ArrayName;
    target->m_IsResultBinary = source->m_IsResultBinary;
    target->m_BlobField = source->m_BlobField;
    target->m_IndexField = source->m_IndexField;
    target->m_TmpInsertType = source->m_TmpInsertType;
    for (const _DataRecord* field : source->m_Fields) {
        auto* copy = new _DataRecord;
        copy->m_Type = field->m_Type;
        copy->m_Key = field->m_Key;
        copy->m_Field = field->m_Field;
        // Not a copy of the pointer: each record frees its payloads in FreeSchemeRecord, so a
        // shared one would be freed twice.
        MakeValuePayload(field->m_Value, copy->m_Value, field->m_Type);
        target->m_Fields.push_back(copy);
    }
}

void CJsonToSQLiteConverter::FreeSchemeRecord(_SchemeDataRecord* record)
{
    if (!record)
        return;
    for (_DataRecord* field : record->m_Fields) {
        FreeValuePayload(field->m_Value, field->m_Type);
        delete field;
    }
    delete record;
}


bool CJsonToSQLiteConverter::ProcessJsonToDB(const std::string& schemeName, const std::string& answer, bool& empty,
                                             const _DataRecord* indexRecord)
{
    empty = false;
    m_Failed = false;
    m_LastError.clear();
    m_RowsWritten = 0;
    m_OddRowVer = false;
    m_OddRows = 0;
    m_NullRowVerRows = 0;
    m_EmptyDocument = false;
    ClearRefused();
    m_ScratchInFile = false;
    if (answer.empty()) {
        empty = true;
        return true;
    }
    if (!m_DataBase) {
        Fail("CJsonToSQLiteConverter: no database.");
        return false;
    }
    rapidjson::Document scheme;
    bool missing = false;
    if (!ParseSchemeText(schemeName, scheme, missing))
        return false;
    const size_t first = answer.find_first_not_of(" \t\r\n");
    // Streaming is for arrays under a scheme that is not binary; an array with a zero byte in it
    // is parsed whole instead. A blank answer has first at npos, which must not be used as an
    // index.
    if (first != std::string::npos && answer[first] == '[' && answer.find('\0') == std::string::npos &&
        !IsBinaryScheme(scheme))
        return StreamArrayAnswer(scheme, answer, empty);
    // A document's Base64 text is decoded straight from the answer.
    const char* plain = nullptr;
    size_t plainLength = 0;
    if (IsBinaryScheme(scheme) && PlainJsonString(answer, plain, plainLength)) {
        _SchemeDataRecord* record = new _SchemeDataRecord;
        bool result = false;
        try {
            // Guarded turns an exception into false, save for a database failure, which reaches
            // the catch below. WriteBinaryRow handles its own errors and returns 0, so those show
            // in IsFailed and not in this result.
            result = Guarded([&] {
                ReadScheme(scheme, record);
                RecreateTmpTable(record);
                if (record->m_IsResultBinary)
                    m_RowsWritten = WriteBinaryRow(record, plain, plainLength, indexRecord);
            });
        } catch (...) {
            // a failure of the database itself: the write fails with it
            ClearStatements();
            FreeSchemeRecord(record);
            throw;
        }
        // A text that decodes to no byte is reported as empty, not as an error, though the scratch
        // table has been recreated by then.
        empty = empty || m_EmptyDocument;
        ClearStatements();
        FreeSchemeRecord(record);
        return result;
    }
    return WriteDocumentAnswer(scheme, answer, empty, indexRecord);
}
