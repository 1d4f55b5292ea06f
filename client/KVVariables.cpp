/*
 * Keeps a table of named, typed values in memory and writes each change through to the database.
 * Construction loads every row once, after which the getters answer from memory alone and do not
 * see rows changed by other means. The setters pack their value into a heap payload and hand it to
 * SetValue, which writes the row first and changes the memory copy only when that succeeded.
 * Payloads are untyped pointers, so each must be read and freed according to the type stored
 * beside it.
 */
#include "KVVariables.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

std::string DoubleBackquotes(const std::string& name)
{
    std::string out;
    out.reserve(name.size() + 2);
    for (const char c : name) {
        out += c;
        if (c == '`')
            out += '`';
    }
    return out;
}

// The outer blanks let the result be joined straight to keywords: ID becomes a quoted ID with one
// blank on either side.
std::string QuoteSqlName(const std::string& name)
{
    return " `" + DoubleBackquotes(name) + "` ";
}

namespace {

// Gives null for an empty blob, so an empty stored text and a NULL look the same once loaded. Wide
// text is stored as UTF-16LE bytes, and narrow text as its bytes unchanged.
void* PayloadFromBlob(eValueType kind, const void* bytes, int size)
{
    if (!bytes || size <= 0)
        return nullptr;
    if (kind == eValueType::WString)
        return MakeWStringBuffer(Utf16LEBytesToWide(static_cast<const uint8_t*>(bytes), static_cast<size_t>(size)));
    if (kind == eValueType::String)
        return MakeStringBuffer(std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)));
    // Size 0 means a kind without a fixed-size value, which has no payload.
    const auto need = static_cast<size_t>(GetFixedValueSize(kind));
    if (need == 0)
        return nullptr;
    // A stored value shorter than its kind (written by a script as a plain
    // number) is completed with zero bytes instead of being read past.
    uint8_t buffer[8] = {};
    // For an 8-byte kind and the two stored bytes 2C 01, the buffer holds 2C 01 and six zeros,
    // which is 300 in little-endian order.
    std::memcpy(buffer, bytes, std::min(need, static_cast<size_t>(size)));
    void* payload = nullptr;
    MakeValuePayload(buffer, payload, kind);
    return payload;
}

}  // namespace

// Uses the global connection, which must be open by now. When the script cannot be read the table
// is not created, and the select in Load then raises.
CVariables::CVariables(CKVResourceDataWorker* resources, const std::string& tableName)
    : m_tableName(tableName), m_db(g_pDataBase), m_resources(resources)
{
    if (!m_db->IsTableExist(m_tableName)) {
        std::wstring script;
        if (m_resources && m_resources->GetWText(script, L"/Sql/CreateTables/Variables.sql")) {
            ReplaceAll(script, L"%%tablename", AnsiToWide(m_tableName), true);
            m_db->ExecScript(false, script);
        }
    }
    Load();
}

CVariables::CVariables(SQLite::Database& db, const std::string& tableName)
    : m_tableName(tableName), m_db(&db), m_resources(nullptr)
{
    Load();
}

CVariables::~CVariables()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The unique_ptr frees only the Record; the payload behind its void pointer has to be freed
    // here by its type.
    for (auto& record : m_records)
        FreeValuePayload(record->value, record->type);
    m_records.clear();
    m_byName.clear();
}

// Adds to the cache without clearing it, so it is meant to run once, from a constructor.
void CVariables::Load()
{
    SQLite::Statement query(*m_db, "select * from " + m_tableName);
    std::lock_guard<std::mutex> guard(m_mutex);
    while (query.executeStep()) {
        auto record = std::make_unique<Record>();
        record->id = static_cast<int32_t>(query.getColumn(m_colId.c_str()).getInt64());
        record->name = query.getColumn(m_colName.c_str()).getText("");
        record->type = static_cast<eValueType>(query.getColumn(m_colType.c_str()).getInt());
        record->isVisible = query.getColumn(m_colVisible.c_str()).getInt() != 0;
        const SQLite::Column value = query.getColumn(m_colValue.c_str());
        // A row whose type lies outside the known range is still kept, without a value: Exists
        // finds it and the typed getters return 0 or false.
        if (!value.isNull() && static_cast<int32_t>(record->type) <= static_cast<int32_t>(eValueType::DateTime) &&
            static_cast<int32_t>(record->type) >= 0)
            record->value = PayloadFromBlob(record->type, value.getBlob(), value.getBytes());
        // If two rows share a name, the later one read answers lookups; the earlier stays in the
        // list, so its payload is still freed.
        m_byName[record->name] = record.get();
        m_records.push_back(std::move(record));
    }
}

// The caller must hold m_mutex. That mutex is not recursive, so code holding it must use this and
// not Exists or a getter.
const CVariables::Record* CVariables::FindLocked(const std::string& name) const
{
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

bool CVariables::Exists(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return FindLocked(name) != nullptr;
}

// A missing name, another type and an empty value all give 0; Exists tells a missing name from a
// stored zero.
int64_t CVariables::GetInt64(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const Record* r = FindLocked(name);
    if (!r || r->type != eValueType::UInt64 || !r->value)
        return 0;
    int64_t v = 0;
    std::memcpy(&v, r->value, sizeof v);
    return v;
}

bool CVariables::GetBool(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const Record* r = FindLocked(name);
    if (!r || r->type != eValueType::Bool || !r->value)
        return false;
    return *static_cast<const uint8_t*>(r->value) != 0;
}

int64_t CVariables::GetDateTime(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const Record* r = FindLocked(name);
    // Date and Time rows are accepted as well, although SetDateTime itself writes only DateTime.
    if (!r || !r->value ||
        (r->type != eValueType::Date && r->type != eValueType::Time && r->type != eValueType::DateTime))
        return 0;
    int64_t v = 0;
    std::memcpy(&v, r->value, sizeof v);
    return v;
}

int64_t CVariables::GetId(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const Record* r = FindLocked(name);
    return r ? r->id : -1;
}

// Without the id the column list is Name, Type, isVisible, Value and the parameters are :Name,
// :Type, :isVisible, :Value. SetValue builds its parameter names from the same members, so the two
// must change together.
std::string CVariables::BuildUpsertSql(bool withId) const
{
    std::string sql = "INSERT OR REPLACE INTO  `" + DoubleBackquotes(m_tableName) + "` (";
    if (withId)
        sql += QuoteSqlName(m_colId) + ", ";
    sql += QuoteSqlName(m_colName) + ", " + QuoteSqlName(m_colType) + ", " + QuoteSqlName(m_colVisible) + ", " +
           QuoteSqlName(m_colValue) + ") VALUES( :";
    if (withId)
        sql += m_colId + ", :";
    sql += m_colName + ", :" + m_colType + ", :" + m_colVisible + ", :" + m_colValue + "); ";
    return sql;
}

void CVariables::SetInt64(const std::string& name, int64_t value, bool visible)
{
    // The size must match what the UInt64 kind expects, since the payload is later measured, read
    // and freed by kind. SetValue owns it from the call on.
    void* payload = ::operator new(8);
    std::memcpy(payload, &value, 8);
    SetValue(eValueType::UInt64, payload, visible, name);
}

void CVariables::SetBool(const std::string& name, bool value, bool visible)
{
    void* payload = ::operator new(1);
    *static_cast<uint8_t*>(payload) = value ? 1 : 0;
    SetValue(eValueType::Bool, payload, visible, name);
}

void CVariables::SetDateTime(const std::string& name, int64_t value, bool visible)
{
    void* payload = ::operator new(8);
    std::memcpy(payload, &value, 8);
    SetValue(eValueType::DateTime, payload, visible, name);
}

// Replaces a known name under its old id or inserts a new one. The writer lock is recursive, so a
// caller already holding it through CStoreWrite can call this.
void CVariables::SetValue(eValueType kind, void* payload, bool visible, const std::string& name)
{
    // Lock order: the connection's writer lock, then the cache.
    std::unique_lock<std::recursive_timed_mutex> writer(m_db->WriterLock());
    std::lock_guard<std::mutex> guard(m_mutex);
    try {
        // Shared by both statements, so they store the same columns. A null or zero-length payload
        // is bound as NULL.
        auto bindRow = [&](SQLite::Statement& st) {
            st.bind((":" + m_colName).c_str(), name);
            st.bind((":" + m_colType).c_str(), static_cast<int32_t>(kind));
            st.bind((":" + m_colVisible).c_str(), visible ? 1 : 0);
            const int32_t size = GetValuePayloadSize(payload, kind);
            if (payload && size > 0)
                st.bind((":" + m_colValue).c_str(), GetValuePayloadData(payload, kind), size);
            else
                st.bind((":" + m_colValue).c_str());
        };
        auto found = m_byName.find(name);
        if (found != m_byName.end()) {
            Record* record = found->second;
            // Inside a transaction this thread already holds, the write joins
            // it; otherwise it gets an immediate transaction of its own.
            const bool inTransaction = sqlite3_get_autocommit(m_db->getHandle()) == 0;
            std::unique_ptr<SQLite::Transaction> transaction;
            if (!inTransaction)
                transaction = std::make_unique<SQLite::Transaction>(*m_db, SQLite::Transaction::IMMEDIATE, true, 300000);
            SQLite::Statement upsert(*m_db, BuildUpsertSql(true));
            // Binding the cached id makes the statement replace that row, so GetId keeps giving
            // the same number after an update.
            upsert.bind((":" + m_colId).c_str(), record->id);
            bindRow(upsert);
            upsert.exec();
            if (transaction)
                transaction->commit();
            // The old payload is freed only after the write went through; until then a failure
            // leaves the cached value as it was.
            FreeValuePayload(record->value, record->type);
            record->type = kind;
            record->value = payload;
            record->isVisible = visible;
            return;
        }
        // A single statement needs no transaction of its own: it commits by itself or joins the
        // one already open.
        SQLite::Statement insert(*m_db, BuildUpsertSql(false));
        bindRow(insert);
        insert.exec();
        auto record = std::make_unique<Record>();
        // Read while the writer lock is held, so another writer that takes the lock cannot insert
        // in between and change the number.
        record->id = static_cast<int32_t>(m_db->getLastInsertRowid());
        record->name = name;
        record->type = kind;
        record->value = payload;
        record->isVisible = visible;
        m_byName[name] = record.get();
        m_records.push_back(std::move(record));
    } catch (...) {
        // Setters do not free what they passed in, so a failed write has to release the new
        // payload here before the error goes on to the caller.
        FreeValuePayload(payload, kind);
        throw;
    }
}
