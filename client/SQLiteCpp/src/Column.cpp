/*
 * Reads one result column from the statement's current row, asking SQLite again at each call. A
 * value therefore belongs to the row the statement stands on now, and pointers from getText() and
 * getBlob() last only until the next step, reset or type conversion.
 */
#include "SQLiteCpp/Column.h"

#include <sqlcipher/sqlite3.h>
#include <strings.h>

namespace SQLite {

const int INTEGER = SQLITE_INTEGER;
const int FLOAT = SQLITE_FLOAT;
const int TEXT = SQLITE_TEXT;
const int BLOB = SQLITE_BLOB;
const int Null = SQLITE_NULL;

Column::Column(const TStatementPtr& stmt, int index) : m_stmt(stmt), m_index(index)
{
}

const char* Column::getName() const noexcept
{
    return sqlite3_column_name(m_stmt.get(), m_index);
}

const char* Column::getOriginName() const noexcept
{
    return sqlite3_column_origin_name(m_stmt.get(), m_index);
}

int32_t Column::getInt() const noexcept
{
    return sqlite3_column_int(m_stmt.get(), m_index);
}

uint32_t Column::getUInt() const noexcept
{
    // The 64-bit read keeps values above 2147483647: a stored 4000000000 comes back whole, where
    // getInt() would give -294967296.
    return static_cast<uint32_t>(getInt64());
}

int64_t Column::getInt64() const noexcept
{
    return sqlite3_column_int64(m_stmt.get(), m_index);
}

double Column::getDouble() const noexcept
{
    return sqlite3_column_double(m_stmt.get(), m_index);
}

const char* Column::getText(const char* defaultValue) const noexcept
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), m_index));
    return text ? text : defaultValue;
}

const void* Column::getBlob() const noexcept
{
    return sqlite3_column_blob(m_stmt.get(), m_index);
}

std::string Column::getString() const
{
    // Blob first, then the size, as SQLite asks.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt.get(), m_index));
    const int size = sqlite3_column_bytes(m_stmt.get(), m_index);
    // The byte count sets the length, so embedded zero bytes survive. NULL and zero-length values
    // both give an empty string.
    return data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Numbers are true only when equal to 1, so 2 gives false. Text is true for the three words below
// in upper or lower case; NULL and blobs are false.
bool Column::GetBool() const noexcept
{
    switch (getType()) {
    case SQLITE_INTEGER:
        return getInt64() == 1;
    case SQLITE_FLOAT:
        return getDouble() == 1.0;
    case SQLITE_TEXT: {
        const char* text = getText();
        for (const char* word : {"true", "1", "yes"}) {
            if (strcasecmp(text, word) == 0)
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

int Column::getType() const noexcept
{
    return sqlite3_column_type(m_stmt.get(), m_index);
}

int Column::getBytes() const noexcept
{
    return sqlite3_column_bytes(m_stmt.get(), m_index);
}

}  // namespace SQLite
