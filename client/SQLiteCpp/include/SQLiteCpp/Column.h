// One column of the current row of a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3_stmt;

namespace SQLite {

extern const int INTEGER;  // SQLITE_INTEGER
extern const int FLOAT;    // SQLITE_FLOAT
extern const int TEXT;     // SQLITE_TEXT
extern const int BLOB;     // SQLITE_BLOB
extern const int Null;     // SQLITE_NULL

class Column {
public:
    using TStatementPtr = std::shared_ptr<sqlite3_stmt>;

    Column(const TStatementPtr& stmt, int index);

    const char* getName() const noexcept;
    const char* getOriginName() const noexcept;

    int32_t getInt() const noexcept;
    uint32_t getUInt() const noexcept;
    int64_t getInt64() const noexcept;
    double getDouble() const noexcept;
    // The text in UTF-8; the default value when the column is NULL.
    const char* getText(const char* defaultValue = "") const noexcept;
    const void* getBlob() const noexcept;
    std::string getString() const;
    // True for the integer 1, the real 1.0, or a text equal to "true", "1"
    // or "yes" without regard to letter case; false otherwise (NULL and
    // blobs included).
    bool GetBool() const noexcept;

    int getType() const noexcept;
    bool isInteger() const noexcept { return getType() == INTEGER; }
    bool isFloat() const noexcept { return getType() == FLOAT; }
    bool isText() const noexcept { return getType() == TEXT; }
    bool isBlob() const noexcept { return getType() == BLOB; }
    bool isNull() const noexcept { return getType() == Null; }

    int getBytes() const noexcept;
    int size() const noexcept { return getBytes(); }
    int getIndex() const noexcept { return m_index; }

    operator char() const { return static_cast<char>(getInt()); }
    operator int8_t() const { return static_cast<int8_t>(getInt()); }
    operator uint8_t() const { return static_cast<uint8_t>(getInt()); }
    operator int16_t() const { return static_cast<int16_t>(getInt()); }
    operator uint16_t() const { return static_cast<uint16_t>(getInt()); }
    operator int32_t() const { return getInt(); }
    operator uint32_t() const { return getUInt(); }
    operator int64_t() const { return getInt64(); }
    operator double() const { return getDouble(); }
    operator const char*() const { return getText(); }
    operator const void*() const { return getBlob(); }
    operator std::string() const { return getString(); }

private:
    TStatementPtr m_stmt;
    int m_index;
};

}  // namespace SQLite
