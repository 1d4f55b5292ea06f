#include "rest/JsonToSQLiteConverter.h"

#include <rapidjson/error/en.h>
#include <sqlcipher/sqlite3.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "KVResourceDataWorker.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/Base64.h"
#include "shared/DateTime.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"
#include "platform/VectorLevel.h"

namespace {

std::string LowerAscii(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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

// Truncates toward zero into the target range; NaN and values beyond the
// range give the nearest limit instead of undefined behaviour.
template <typename T>
T TruncateDouble(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

int64_t IntegralOf(const rapidjson::Value& v)
{
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsUint64())
        return static_cast<int64_t>(v.GetUint64());
    return TruncateDouble<int64_t>(v.GetDouble());
}

std::string NumberText(const rapidjson::Value& v)
{
    if (v.IsUint64() && !v.IsInt64())
        return std::to_string(v.GetUint64());
    return std::to_string(IntegralOf(v));
}

// A wide text buffer straight from UTF-8; texts that are no valid UTF-8 take
// the general conversion (which writes U+FFFD for what it cannot read).
ValueBuffer* WideBufferOfUtf8(const char* text, size_t length)
{
    std::u16string units;
    units.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        uint32_t c = *p;
        size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || static_cast<size_t>(end - p) <= n)
            return MakeWStringBuffer(Utf8ToWide(std::string(text, length)));
        if (n > 0) {
            c &= 0x3F >> n;
            for (size_t i = 1; i <= n; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    return MakeWStringBuffer(Utf8ToWide(std::string(text, length)));
                c = (c << 6) | (p[i] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return MakeWStringBuffer(Utf8ToWide(std::string(text, length)));
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (c >> 10));
            units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
        p += n + 1;
    }
    return MakeUtf16Buffer(units.data(), units.size());
}

// True when WideBufferOfUtf8 reads the text directly: UTF-8 without
// overlong forms, surrogates or values beyond U+10FFFF. Such a text is
// stored as it is (SQLite keeps UTF-8), so it can be bound without a wide copy.
bool IsStrictUtf8(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        // Eight ASCII bytes at a time.
        uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        uint32_t c = *p;
        if (c >= 0xC2 && c <= 0xDF) {
            // Two bytes (Cyrillic): never overlong from 0xC2 on.
            if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                return false;
            p += 2;
            continue;
        }
        const size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || static_cast<size_t>(end - p) <= n)
            return false;
        if (n > 0) {
            c &= 0x3F >> n;
            for (size_t i = 1; i <= n; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    return false;
                c = (c << 6) | (p[i] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return false;
        }
        p += n + 1;
    }
    return true;
}

// The text of an answer that is one JSON string with nothing to unescape
// (a document's Base64 text): its characters between the quotes.
bool PlainJsonString(const std::string& answer, const char*& text, size_t& length)
{
    const size_t first = answer.find_first_not_of(" \t\r\n");
    const size_t last = answer.find_last_not_of(" \t\r\n");
    if (first == std::string::npos || last <= first || answer[first] != '"' || answer[last] != '"')
        return false;
    for (size_t i = first + 1; i < last; ++i) {
        const auto c = static_cast<unsigned char>(answer[i]);
        if (c == '"' || c == '\\' || c < 0x20)
            return false;
    }
    text = answer.data() + first + 1;
    length = last - first - 1;
    return true;
}

// The length of the run of string characters that need nothing done: up to
// the first quote, backslash or character below U+0020 (or the end).
size_t PlainRunPortable(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length && p[i] >= 0x20 && p[i] != '"' && p[i] != '\\')
        ++i;
    return i;
}

size_t PlainRunSse2(const char* text, size_t length)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Bytes below 0x20 as signed bytes above -1 and below 0x20.
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i minusOne = _mm_set1_epi8(-1);
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i control = _mm_and_si128(_mm_cmplt_epi8(v, below), _mm_cmpgt_epi8(v, minusOne));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    return i + PlainRunPortable(text + i, length - i);
}

size_t PlainRun(const char* text, size_t length)
{
    return kv::platform::GetVectorLevel() >= kv::platform::VectorLevel::Sse2 ? PlainRunSse2(text, length)
                                                                             : PlainRunPortable(text, length);
}

void* NewInt32(int32_t v) { return CTypedValue::FromInt32(v).Release(); }
void* NewInt64(int64_t v) { return CTypedValue::FromInt64(v).Release(); }

}  // namespace

CJsonToSQLiteConverter::CJsonToSQLiteConverter(CKVResourceDataWorker* resources, SQLite::Database* db)
    : m_Resources(resources), m_DataBase(db)
{
}

CJsonToSQLiteConverter::~CJsonToSQLiteConverter() = default;

void CJsonToSQLiteConverter::Fail(const std::string& text)
{
    m_LastError = text;
    m_Failed = true;
}

template <class Body>
bool CJsonToSQLiteConverter::Guarded(Body&& body)
{
    try {
        body();
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        Fail(e.what());  // the wrapper logged it
    } catch (const std::exception& e) {
        Fail(e.what());
        CLogger::Error(m_LastError);
    }
    return false;
}

void CJsonToSQLiteConverter::ClearRefused()
{
    m_Refused.clear();
    m_RefusedCount = 0;
    m_RefusedMinRowVer = 0;
    m_RefusedMaxRowVer = 0;
    m_RefusedWithoutRowVer = false;
}

// The row's value of the field whose column is "RowVer", letter case
// ignored; 0 when there is none.
void CJsonToSQLiteConverter::NoteRefused(const _SchemeDataRecord* record, const std::string& error,
                                         const FieldScalars* scalars)
{
    int64_t rowVer = 0;
    for (size_t i = 0; i < record->m_Fields.size(); ++i) {
        const _DataRecord* field = record->m_Fields[i];
        const Scalar* scalar = scalars && (*scalars)[i] ? &*(*scalars)[i] : nullptr;
        if (LowerAscii(field->m_Field) != "rowver" || (!field->m_Value && !scalar))
            continue;
        const bool integral = field->m_Type == eValueType::Int64 || field->m_Type == eValueType::UInt64 ||
                              field->m_Type == eValueType::Integer;
        if (integral && scalar)
            rowVer = scalar->i;
        else if (field->m_Type == eValueType::Int64 || field->m_Type == eValueType::UInt64)
            rowVer = *static_cast<const int64_t*>(field->m_Value);
        else if (field->m_Type == eValueType::Integer)
            rowVer = *static_cast<const int32_t*>(field->m_Value);
        break;
    }
    if (rowVer <= 0) {
        rowVer = 0;
        m_RefusedWithoutRowVer = true;
    } else {
        const bool first = m_RefusedMinRowVer == 0;
        m_RefusedMinRowVer = first ? rowVer : std::min(m_RefusedMinRowVer, rowVer);
        m_RefusedMaxRowVer = first ? rowVer : std::max(m_RefusedMaxRowVer, rowVer);
    }
    ++m_RefusedCount;
    if (m_Refused.size() < kMaxRefusedKept)
        m_Refused.push_back({rowVer, error});
}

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

void CJsonToSQLiteConverter::RecreateTmpTable(const _SchemeDataRecord* record)
{
    ClearStatements();  // a prepared statement would keep the old table busy
    RunTableScript(record->m_TmpDropTable);
    m_ScratchInMemory = false;
    std::wstring script;
    if (record->m_TmpCreateTable.empty() || !m_Resources ||
        !m_Resources->GetWText(script, AnsiToWide(record->m_TmpCreateTable)))
        return;
    const std::wstring temp = L"create temp table";
    const size_t at = script.find(temp);
    if (at != std::wstring::npos && m_ScratchInFile)
        script.erase(at + 7, 5);  // "create table"
    m_ScratchInMemory = at != std::wstring::npos && !m_ScratchInFile;
    m_DataBase->ExecScript(false, script);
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

CJsonToSQLiteConverter::_DataRecord* CJsonToSQLiteConverter::FindField(const _SchemeDataRecord* record,
                                                                       const std::string& key)
{
    for (_DataRecord* field : record->m_Fields)
        if (EqualNoCaseAscii(field->m_Key, key))
            return field;
    return nullptr;
}

bool CJsonToSQLiteConverter::IsScalarType(eValueType type)
{
    switch (type) {
    case eValueType::Integer:
    case eValueType::Int64:
    case eValueType::UInt64:
    case eValueType::Float:
    case eValueType::Double:
    case eValueType::LongDouble:
    case eValueType::Bool:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        return true;
    default:
        return false;
    }
}

std::optional<CJsonToSQLiteConverter::Scalar> CJsonToSQLiteConverter::ScalarOf(const rapidjson::Value& value,
                                                                              eValueType type, DateCache* cache)
{
    Scalar out;
    switch (type) {
    case eValueType::Integer:
        if (value.IsNumber())
            out.i = value.IsDouble() ? TruncateDouble<int32_t>(value.GetDouble()) : static_cast<int32_t>(IntegralOf(value));
        else if (value.IsString() && value.GetStringLength() > 0)
            out.i = static_cast<int32_t>(std::atol(value.GetString()));
        else
            return std::nullopt;
        return out;
    case eValueType::Int64:
        if (value.IsNumber())
            out.i = IntegralOf(value);
        else if (value.IsString() && value.GetStringLength() > 0)
            out.i = static_cast<int64_t>(std::atol(value.GetString()));
        else
            return std::nullopt;
        return out;
    case eValueType::UInt64: {
        uint64_t u;
        if (value.IsNumber()) {
            if (value.IsUint64())
                u = value.GetUint64();
            else if (value.IsInt64())
                u = static_cast<uint64_t>(value.GetInt64());
            else if (value.GetDouble() >= 9223372036854775808.0)
                u = TruncateDouble<uint64_t>(value.GetDouble());
            else
                u = static_cast<uint64_t>(TruncateDouble<int64_t>(value.GetDouble()));
        } else if (value.IsString() && value.GetStringLength() > 0) {
            u = static_cast<uint64_t>(std::atol(value.GetString()));
        } else {
            return std::nullopt;
        }
        out.i = static_cast<int64_t>(u);  // stored by its bits
        return out;
    }
    case eValueType::Float:
        if (!value.IsNumber())
            return std::nullopt;
        out.real = true;
        out.d = static_cast<double>(static_cast<float>(value.GetDouble()));
        return out;
    case eValueType::Double:
    case eValueType::LongDouble:
        if (!value.IsNumber())
            return std::nullopt;
        out.real = true;
        out.d = value.GetDouble();
        return out;
    case eValueType::Bool:
        out.i = value.IsTrue() ? 1 : 0;
        return out;
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: {
        if (!value.IsString())
            return std::nullopt;
        const std::string_view text(value.GetString(), value.GetStringLength());
        if (text.empty())
            return out;
        if (cache && cache->valid && cache->text == text) {
            out.i = cache->time;
            return out;
        }
        const std::string copy(text);
        out.i = type == eValueType::Date   ? ParseDateString(copy)
                : type == eValueType::Time ? ParseTimeString(copy)
                                           : ParseDateTimeString(copy);
        if (cache) {
            cache->text.assign(text);
            cache->time = out.i;
            cache->valid = true;
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

void CJsonToSQLiteConverter::SetFieldValue(const rapidjson::Value& value, _DataRecord* field)
{
    if (!field)
        return;
    void* payload = nullptr;
    if (IsScalarType(field->m_Type)) {
        if (const std::optional<Scalar> scalar = ScalarOf(value, field->m_Type, nullptr)) {
            switch (field->m_Type) {
            case eValueType::Integer:
                payload = NewInt32(static_cast<int32_t>(scalar->i));
                break;
            case eValueType::Int64:
                payload = NewInt64(scalar->i);
                break;
            case eValueType::UInt64:
                payload = CTypedValue::FromUInt64(static_cast<uint64_t>(scalar->i)).Release();
                break;
            case eValueType::Float:
                payload = CTypedValue::FromFloat(static_cast<float>(scalar->d)).Release();
                break;
            case eValueType::Double:
            case eValueType::LongDouble:
                payload = CTypedValue::FromDouble(scalar->d).Release();
                break;
            case eValueType::Bool:
                payload = CTypedValue::FromBool(scalar->i != 0).Release();
                break;
            default:  // the times
                payload = CTypedValue::FromTime(scalar->i, field->m_Type).Release();
                break;
            }
        }
    }
    switch (field->m_Type) {
    case eValueType::WString:
        if (value.IsNumber())
            payload = MakeWStringBuffer(Utf8ToWide(NumberText(value)));
        else if (value.IsString())
            payload = WideBufferOfUtf8(value.GetString(), value.GetStringLength());
        break;
    case eValueType::String:
        if (value.IsNumber())
            payload = MakeStringBuffer(NumberText(value));
        else if (value.IsString())
            payload = MakeStringBuffer(Utf8ToAnsi(std::string(value.GetString(), value.GetStringLength())));
        break;
    default:
        break;
    }
    FreeValuePayload(field->m_Value, field->m_Type);
    field->m_Value = payload;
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

namespace {

bool IsBinaryScheme(const rapidjson::Value& scheme)
{
    const rapidjson::Value& isBinary = JsonGetMember(JsonGetMember(JsonGetMember(scheme, "SQLiteinfo"), "Binary"), "isResultBinary");
    return isBinary.IsBool() && isBinary.GetBool();
}

bool IsWritten(const CJsonToSQLiteConverter::_DataRecord* field)
{
    return !field->m_Field.empty() && field->m_Value && field->m_Type != eValueType::Last;
}

}  // namespace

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
    if (record->m_IsResultBinary) {
        if (!record->m_IndexField.empty()) {
            sql += QuoteSqlName(record->m_IndexField) + ", ";
            params += ":" + record->m_IndexField + ", ";
        }
        sql += QuoteSqlName(record->m_BlobField);
        params += ":" + record->m_BlobField;
    } else {
        for (size_t i = 0; i < record->m_Fields.size() && i < written.size(); ++i) {
            if (!written[i])
                continue;
            sql += QuoteSqlName(record->m_Fields[i]->m_Field) + ",";
            params += ":" + record->m_Fields[i]->m_Field + ",";
        }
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
    m_LastStatement = m_Statements.end();
}

CJsonToSQLiteConverter::PreparedInsert& CJsonToSQLiteConverter::PrepareFor(const _SchemeDataRecord* record,
                                                                          const FieldTexts* texts,
                                                                          const FieldScalars* scalars)
{
    std::vector<bool>& key = m_StatementKey;
    key.clear();
    if (record->m_Fields.empty()) {
        key.push_back(record->m_IsResultBinary);
    } else {
        for (size_t i = 0; i < record->m_Fields.size(); ++i)
            key.push_back(IsWritten(record->m_Fields[i]) ||
                          (((texts && (*texts)[i]) || (scalars && (*scalars)[i])) && !record->m_Fields[i]->m_Field.empty()));
    }
    // Rows mostly have values in the same fields as the row before.
    auto it = m_LastStatement != m_Statements.end() && m_LastStatement->first == key ? m_LastStatement
                                                                                     : m_Statements.find(key);
    if (it != m_Statements.end()) {
        m_LastStatement = it;
        it->second.statement->tryReset();
        it->second.statement->clearBindings();
        return it->second;
    }
    PreparedInsert prepared;
    const std::string sql = record->m_Fields.empty() ? BuildInsertStatement(record) : BuildInsertStatement(record, key);
    prepared.statement = std::make_unique<SQLite::Statement>(*m_DataBase, sql);
    prepared.parameters.resize(record->m_Fields.size(), 0);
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
        statement.getDatabase().check(sqlite3_bind_blob64(statement.getStatement(), sqlite3_bind_parameter_index(statement.getStatement(), (":" + record->m_BlobField).c_str()),
                                                          bytes.data(), bytes.size(), SQLITE_STATIC));
        const int changed = statement.exec();
        statement.tryReset();
        statement.clearBindings();
        return changed;
    } catch (const SQLite::ExceptionThrow& e) {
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
        Fail(e.what());
        NoteRefused(record, m_LastError, scalars);
    } catch (const std::exception& e) {
        Fail(e.what());
        CLogger::Error(m_LastError);
        NoteRefused(record, m_LastError, scalars);
    }
    return 0;
}

// Writes rows of array elements: each row starts from the top-level values
// (the record's own values are set aside, the row's copies put in their
// place and freed after the row) and takes the element's members by key,
// letter case ignored. A WString field's text that is well-formed UTF-8 is
// bound as it is, from the parsed answer, instead of through a wide
// payload: a long text is then held once by the parsed answer and once by
// SQLite's row, not also as UTF-16 and its copies.
class CJsonToSQLiteConverter::RowWriter {
public:
    RowWriter(CJsonToSQLiteConverter* owner, _SchemeDataRecord* record) : m_Owner(owner), m_Record(record)
    {
        for (size_t i = 0; i < record->m_Fields.size(); ++i)
            m_ByKey.emplace(LowerAscii(record->m_Fields[i]->m_Key), i);  // the first field of a key
        m_Prefix = record->m_ArrayName.empty() ? std::string() : LowerAscii(record->m_ArrayName) + "_";
        m_TopLevel.resize(record->m_Fields.size());
        for (size_t i = 0; i < m_TopLevel.size(); ++i)
            m_TopLevel[i] = record->m_Fields[i]->m_Value;
        m_TopTexts.resize(record->m_Fields.size());
        m_RowTexts.resize(record->m_Fields.size());
        m_RowScalars.resize(record->m_Fields.size());
        m_Dates.resize(record->m_Fields.size());
    }
    ~RowWriter()
    {
        if (m_InRow)
            Restore();  // a row cut short by a parse error
        for (size_t i = 0; i < m_TopLevel.size(); ++i)
            m_Record->m_Fields[i]->m_Value = m_TopLevel[i];
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // A top-level member of an object answer, before any row: the value
    // every row starts from. The text must outlive the writer.
    void SetTopLevel(const char* name, size_t length, const rapidjson::Value& value)
    {
        CheckLength(value);
        const auto found = m_ByKey.find(LowerAscii(std::string(name, length)));
        if (found == m_ByKey.end() || value.IsNull())
            return;
        const size_t i = found->second;
        _DataRecord* field = m_Record->m_Fields[i];
        field->m_Value = m_TopLevel[i];
        if (TakeText(field, value, m_TopTexts[i]))
            FreeValuePayload(field->m_Value, field->m_Type), field->m_Value = nullptr;
        else
            SetFieldValue(value, field);
        m_TopLevel[i] = field->m_Value;
    }

    int32_t Write(const rapidjson::Value& element)
    {
        Begin();
        if (element.IsObject())
            for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it)
                Set(FieldOf(it->name.GetString(), it->name.GetStringLength()), it->value);
        return Finish();
    }

    // One row in three steps: its start, each member, its end.
    void Begin()
    {
        m_InRow = true;
        m_Place = 0;
        auto& fields = m_Record->m_Fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            void* copy = nullptr;
            MakeValuePayload(m_TopLevel[i], copy, fields[i]->m_Type);
            fields[i]->m_Value = copy;
        }
        m_RowTexts = m_TopTexts;
    }
    // The field of a member name; -1 when none takes it. Rows name their
    // members alike and in the same order: the name at the same place in
    // the row before is tried first.
    long FieldOf(const char* name, size_t length)
    {
        const size_t place = m_Place++;
        if (place < m_Places.size() && m_Places[place].first.size() == length &&
            std::memcmp(m_Places[place].first.data(), name, length) == 0)
            return m_Places[place].second;
        const long field = LookUp(name, length);
        if (place < m_Places.size())
            m_Places[place] = {std::string(name, length), field};
        else if (place == m_Places.size() && place < kMaxPlaces)
            m_Places.emplace_back(std::string(name, length), field);
        return field;
    }
    long LookUp(const char* name, size_t length)
    {
        m_Key = m_Prefix;
        m_Key.append(name, length);
        for (size_t i = m_Prefix.size(); i < m_Key.size(); ++i)
            if (m_Key[i] >= 'A' && m_Key[i] <= 'Z')
                m_Key[i] = static_cast<char>(m_Key[i] - 'A' + 'a');
        auto found = m_ByKey.find(m_Key);
        return found == m_ByKey.end() ? -1 : static_cast<long>(found->second);
    }
    // The text of a string value must stay where it is until Finish.
    void Set(long field, const rapidjson::Value& value)
    {
        if (field < 0 || value.IsNull())
            return;
        CheckLength(value);
        const auto i = static_cast<size_t>(field);
        _DataRecord* target = m_Record->m_Fields[i];
        if (IsScalarType(target->m_Type)) {
            // in place of the row's copy of a top-level value
            FreeValuePayload(target->m_Value, target->m_Type);
            target->m_Value = nullptr;
            m_RowTexts[i].reset();
            m_RowScalars[i] = ScalarOf(value, target->m_Type, &m_Dates[i]);
            return;
        }
        if (TakeText(target, value, m_RowTexts[i])) {
            FreeValuePayload(target->m_Value, target->m_Type);
            target->m_Value = nullptr;
        } else {
            SetFieldValue(value, target);
        }
    }
    int32_t Finish()
    {
        int32_t written = 0;
        try {
            written = m_Owner->WriteRow(m_Record, &m_RowTexts, &m_RowScalars);
        } catch (...) {
            Restore();
            throw;
        }
        Restore();
        return written;
    }

private:
    void CheckLength(const rapidjson::Value& value) const
    {
        if (m_Owner->m_ScratchInMemory && value.IsString() && value.GetStringLength() > kMaxTextInMemory)
            throw LongTextInMemory{};
    }

    // Keeps a WString field's well-formed UTF-8 text in place of a payload;
    // any other value clears a text kept before. An empty text is no value,
    // as it gives no payload.
    static bool TakeText(const _DataRecord* field, const rapidjson::Value& value, std::optional<std::string_view>& text)
    {
        if (field->m_Type == eValueType::WString && value.IsString() && value.GetStringLength() > 0 &&
            IsStrictUtf8(value.GetString(), value.GetStringLength())) {
            text = std::string_view(value.GetString(), value.GetStringLength());
            return true;
        }
        text.reset();
        return false;
    }

    void Restore()
    {
        m_InRow = false;
        for (size_t i = 0; i < m_TopLevel.size(); ++i) {
            FreeValuePayload(m_Record->m_Fields[i]->m_Value, m_Record->m_Fields[i]->m_Type);
            m_Record->m_Fields[i]->m_Value = m_TopLevel[i];
        }
        for (auto& text : m_RowTexts)
            text.reset();
        for (auto& scalar : m_RowScalars)
            scalar.reset();
    }

    CJsonToSQLiteConverter* m_Owner;
    _SchemeDataRecord* m_Record;
    std::unordered_map<std::string, size_t> m_ByKey;
    std::string m_Prefix;
    std::vector<void*> m_TopLevel;
    FieldTexts m_TopTexts;
    FieldTexts m_RowTexts;
    FieldScalars m_RowScalars;
    std::vector<DateCache> m_Dates;
    std::string m_Key;
    // The member names of the row before by their place, with their fields.
    static constexpr size_t kMaxPlaces = 256;
    std::vector<std::pair<std::string, long>> m_Places;
    size_t m_Place = 0;
    bool m_InRow = false;
};

// The answer as the reader's input in its "in place" mode, with the answer
// itself left untouched. A string without escapes is handed on where it
// stands in the answer; any other is written, unescaped, into a buffer of
// the stream's own and handed on from there. Either way the text stays
// where it is while its row is written (the row writer binds it from
// there), and no copy of the answer's long texts is made. The buffer is
// reserved at the answer's size, which no unescaped text exceeds, so it
// never moves; only the part written to takes memory, and with Rewind the
// next texts are written from its beginning again.
class CJsonToSQLiteConverter::AnswerStream {
public:
    using Ch = char;

    explicit AnswerStream(const std::string& answer)
        : m_Begin(answer.data()), m_At(answer.data()), m_End(answer.data() + answer.size()),
          m_Capacity(answer.size() + 1), m_Buffer(new char[m_Capacity])
    {
    }

    Ch Peek() const { return m_At < m_End ? *m_At : '\0'; }
    Ch Take() { return m_At < m_End ? *m_At++ : '\0'; }
    size_t Tell() const { return static_cast<size_t>(m_At - m_Begin); }
    // Called after a string's opening quote. The characters up to the first
    // quote, backslash or control character are taken here at once, as the
    // reader would take them one by one; the reader goes on from there.
    Ch* PutBegin()
    {
        const char* stop = m_At + PlainRun(m_At, static_cast<size_t>(m_End - m_At));
        if (stop < m_End && *stop == '"') {
            m_Plain = true;
            m_PlainLength = static_cast<size_t>(stop - m_At);
            const char* text = m_At;
            m_At = stop;
            // Never written through while the string is plain.
            return const_cast<char*>(text);
        }
        m_Plain = false;
        m_PlainLength = 0;
        Ch* head = m_Buffer.get() + m_Written;
        if (stop < m_End && *stop == '\\') {
            // An escape comes: the part before it is written ahead.
            const auto run = std::min(static_cast<size_t>(stop - m_At), m_Capacity - m_Written);
            std::memcpy(head, m_At, run);
            m_Written += run;
            m_At += run;
            return head;
        }
        // A control character or the end: the reader reports it where it is.
        const auto* quote = static_cast<const char*>(std::memchr(m_At, '"', static_cast<size_t>(m_End - m_At)));
        m_Plain = quote && !std::memchr(m_At, '\\', static_cast<size_t>(quote - m_At));
        return m_Plain ? const_cast<char*>(m_At) : head;
    }
    void Put(Ch c)
    {
        if (m_Plain)
            ++m_PlainLength;
        else if (m_Written < m_Capacity)
            m_Buffer[m_Written++] = c;
    }
    // The characters put since begin, the closing zero included.
    size_t PutEnd(Ch* begin) { return m_Plain ? m_PlainLength : m_Written - static_cast<size_t>(begin - m_Buffer.get()); }
    void Flush() {}
    // The strings written so far are no longer needed.
    void Rewind() { m_Written = 0; }

private:
    const char* m_Begin;
    const char* m_At;
    const char* m_End;
    size_t m_Capacity;
    std::unique_ptr<char[]> m_Buffer;
    size_t m_Written = 0;
    bool m_Plain = false;
    size_t m_PlainLength = 0;
};

namespace {

// Reads an answer that is one array and hands each object element's
// members to the row writer as they come; the reader checks the whole text.
// Texts of the reader stay valid until the next row starts.
// Elements that are no objects give no row and are only counted.
template <typename Writer>
class RowHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RowHandler<Writer>> {
public:
    RowHandler(std::function<Writer&()> writer, std::function<void()> rowStarts)
        : m_Writer(std::move(writer)), m_RowStarts(std::move(rowStarts))
    {
    }

    bool Null() { return Scalar(rapidjson::Value()); }
    bool Bool(bool b) { return Scalar(rapidjson::Value(b)); }
    bool Int(int i) { return Scalar(rapidjson::Value(i)); }
    bool Uint(unsigned u) { return Scalar(rapidjson::Value(u)); }
    bool Int64(int64_t i) { return Scalar(rapidjson::Value(i)); }
    bool Uint64(uint64_t u) { return Scalar(rapidjson::Value(u)); }
    bool Double(double d) { return Scalar(rapidjson::Value(d)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return Scalar(rapidjson::Value(rapidjson::StringRef(text, length)));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (m_Depth == 2 && m_InRow)
            m_Field = m_Writer().FieldOf(text, length);
        return true;
    }
    bool StartObject() { return Open(rapidjson::kObjectType); }
    bool EndObject(rapidjson::SizeType)
    {
        if (--m_Depth == 1) {
            ++m_Elements;
            m_InRow = false;
            m_Rows += m_Writer().Finish();
        }
        return true;
    }
    bool StartArray() { return Open(rapidjson::kArrayType); }
    bool EndArray(rapidjson::SizeType)
    {
        if (--m_Depth == 1)
            ++m_Elements;
        return true;
    }

    size_t Elements() const { return m_Elements; }
    int32_t Rows() const { return m_Rows; }

private:
    bool Scalar(const rapidjson::Value& value)
    {
        if (m_Depth == 1)
            ++m_Elements;
        else if (m_Depth == 2 && m_InRow)
            m_Writer().Set(m_Field, value);
        return true;
    }
    bool Open(rapidjson::Type type)
    {
        if (m_Depth == 1 && type == rapidjson::kObjectType) {
            m_RowStarts();
            m_Writer().Begin();
            m_InRow = true;
            m_Field = -1;
        } else if (m_Depth == 2 && m_InRow)
            m_Writer().Set(m_Field, rapidjson::Value(type));  // a nested value counts by its type only
        ++m_Depth;
        return true;
    }

    std::function<Writer&()> m_Writer;
    std::function<void()> m_RowStarts;
    int m_Depth = 0;
    long m_Field = -1;
    bool m_InRow = false;
    size_t m_Elements = 0;
    int32_t m_Rows = 0;
};

}  // namespace

bool CJsonToSQLiteConverter::StreamArrayAnswer(const std::string& schemeName, const rapidjson::Document& scheme,
                                               const std::string& answer, bool& empty, bool& result)
{
    m_ScratchInFile = false;
    for (;;) {
        try {
            return StreamArrayAnswerOnce(schemeName, scheme, answer, empty, result);
        } catch (const LongTextInMemory&) {
            if (m_ScratchInFile)
                throw std::logic_error("a long text in the scratch table of the database file");
            m_ScratchInFile = true;  // once more, into the database file
        }
    }
}

bool CJsonToSQLiteConverter::StreamArrayAnswerOnce(const std::string& schemeName, const rapidjson::Document& scheme,
                                                   const std::string& answer, bool& empty, bool& result)
{
    // The scratch table is recreated at the first element, inside a
    // savepoint that a parse error further on rolls back: a malformed answer
    // leaves the database as it was. The connection's writer lock keeps
    // other threads' writes out of the savepoint.
    std::lock_guard<std::recursive_timed_mutex> lock(m_DataBase->WriterLock());
    _SchemeDataRecord* record = new _SchemeDataRecord;
    ReadScheme(scheme, record);
    std::unique_ptr<RowWriter> writer;
    bool opened = false;
    AnswerStream stream(answer);
    RowHandler<RowWriter> handler(
        [&]() -> RowWriter& {
            if (!opened) {
                m_DataBase->exec("savepoint kv_answer_rows;");
                opened = true;
                RecreateTmpTable(record);
                writer = std::make_unique<RowWriter>(this, record);
            }
            return *writer;
        },
        [&] { stream.Rewind(); });
    std::string error;
    try {
        error = ReadJsonEvents<rapidjson::kParseInsituFlag>(stream, handler);
    } catch (const LongTextInMemory&) {
        // Nothing of this attempt stays.
        writer.reset();
        ClearStatements();
        if (opened) {
            m_DataBase->exec("rollback to kv_answer_rows;");
            m_DataBase->exec("release kv_answer_rows;");
        }
        m_RowsWritten = 0;
        ClearRefused();
        FreeSchemeRecord(record);
        throw;
    } catch (...) {
        writer.reset();
        ClearStatements();
        if (opened)
            m_DataBase->exec("release kv_answer_rows;");
        FreeSchemeRecord(record);
        throw;
    }
    writer.reset();
    ClearStatements();
    if (!error.empty()) {
        if (opened) {
            m_DataBase->exec("rollback to kv_answer_rows;");
            m_DataBase->exec("release kv_answer_rows;");
        }
        m_RowsWritten = 0;
        ClearRefused();  // nothing of the answer stays
        FreeSchemeRecord(record);
        Fail(error);
        CLogger::Error(m_LastError);
        result = false;
        return true;
    }
    m_RowsWritten = handler.Rows();
    if (opened)
        m_DataBase->exec("release kv_answer_rows;");
    else if (handler.Elements() > 0) {
        // Only elements that are no objects: the table is recreated and
        // nothing is written.
        RecreateTmpTable(record);
    }
    empty = handler.Elements() == 0;
    FreeSchemeRecord(record);
    (void)schemeName;
    result = true;
    return true;
}

bool CJsonToSQLiteConverter::ProcessJsonToDB(const std::string& schemeName, const std::string& answer, bool& empty,
                                             const _DataRecord* indexRecord)
{
    empty = false;
    m_Failed = false;
    m_LastError.clear();
    m_RowsWritten = 0;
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
    // An answer that is one array (the pages of the table refreshes) is
    // written element by element as it is read.
    size_t first = answer.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && answer[first] == '[' && answer.find('\0') == std::string::npos &&
        !IsBinaryScheme(scheme)) {
        bool result = true;
        if (!Guarded([&] { StreamArrayAnswer(schemeName, scheme, answer, empty, result); }))
            result = false;
        if (!result)
            ClearRefused();  // the answer failed whole
        return result;
    }
    // A document's Base64 text is decoded straight from the answer.
    const char* plain = nullptr;
    size_t plainLength = 0;
    if (IsBinaryScheme(scheme) && PlainJsonString(answer, plain, plainLength)) {
        _SchemeDataRecord* record = new _SchemeDataRecord;
        const bool result = Guarded([&] {
            ReadScheme(scheme, record);
            RecreateTmpTable(record);
            if (record->m_IsResultBinary)
                m_RowsWritten = WriteBinaryRow(record, plain, plainLength, indexRecord);
        });
        ClearStatements();
        FreeSchemeRecord(record);
        return result;
    }
    // The document's strings stay in the answer and the stream's buffer.
    AnswerStream stream(answer);
    rapidjson::Document document;
    const std::string error = ParseJsonStream<rapidjson::kParseInsituFlag>(document, stream);
    if (!error.empty()) {
        Fail(error);
        CLogger::Error(m_LastError);
        return false;
    }
    if (document.IsNull() || (document.IsObject() && document.MemberCount() == 0) ||
        (document.IsArray() && document.Empty())) {
        empty = true;
        return true;
    }

    _SchemeDataRecord* record = new _SchemeDataRecord;
    m_ScratchInFile = false;
    const bool result = Guarded([&] {
        ReadScheme(scheme, record);
        for (;;) {
            try {
                RecreateTmpTable(record);
                if (record->m_IsResultBinary) {
                    if (document.IsString())
                        m_RowsWritten =
                            WriteBinaryRow(record, document.GetString(), document.GetStringLength(), indexRecord);
                } else {
                    // The document outlives the writer: texts are bound from it.
                    RowWriter writer(this, record);
                    if (document.IsObject())
                        for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it)
                            writer.SetTopLevel(it->name.GetString(), it->name.GetStringLength(), it->value);
                    const rapidjson::Value* rows = nullptr;
                    if (!record->m_ArrayName.empty() && document.IsObject() &&
                        document.HasMember(record->m_ArrayName.c_str()))
                        rows = &document[record->m_ArrayName.c_str()];
                    else if (document.IsArray())
                        rows = &document;
                    if (!rows) {
                        writer.Begin();
                        m_RowsWritten = writer.Finish();
                    } else if (!rows->IsArray() || rows->Empty()) {
                        empty = true;
                    } else {
                        for (const auto& element : rows->GetArray())
                            m_RowsWritten += writer.Write(element);
                    }
                }
                break;
            } catch (const LongTextInMemory&) {
                if (m_ScratchInFile)
                    throw std::logic_error("a long text in the scratch table of the database file");
                ClearStatements();
                m_RowsWritten = 0;
                ClearRefused();
                m_ScratchInFile = true;  // once more, into the database file
            }
        }
    });
    if (!result)
        ClearRefused();  // the answer failed whole
    ClearStatements();
    FreeSchemeRecord(record);
    return result;
}
