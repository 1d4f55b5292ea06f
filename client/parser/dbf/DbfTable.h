// A small read-only reader of dBase tables (.DBF) and their memo files (.DBT),
// written as a C-style table handle over a pluggable table of I/O functions.
//
// Accepted versions: 0x03, 0x04, 0x0C, 0x30, 0x83, 0x84, 0x8B, 0x8C. The
// versions 0x04, 0x0C, 0x84 and 0x8C have a 68-byte header and 48-byte field
// descriptors (names up to 32 characters); every other version has a 32-byte
// header and 32-byte descriptors (names up to 11 characters). All numbers in
// the file are little-endian.
//
// The reader never trusts the file: field descriptors that claim more bytes
// than a record holds, record counts beyond the end of the file, bad memo
// block numbers and truncated files give errors or empty texts, never a read
// outside the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Error codes kept in the handle.
constexpr int DBF_ERR_OUT_OF_MEMORY = 100;
constexpr int DBF_ERR_OPEN = 101;
constexpr int DBF_ERR_INVALID_TYPE = 102;
constexpr int DBF_ERR_INVALID_RECORD = 103;
constexpr int DBF_ERR_INVALID_FIELD = 107;
constexpr int DBF_OK = 109;
constexpr int DBF_ERR_MEMO_READ = 112;
constexpr int DBF_ERR_NO_MEMO = 114;
constexpr int DBF_ERR_RECORD_LENGTH = 115;
constexpr int DBF_ERR_READ = 116;
constexpr int DBF_ERR_FIELD_LIST = 117;

// The reader's own field type codes.
constexpr int DBF_TYPE_ANY = -2;  // as expected type: accept every type
constexpr int DBF_TYPE_UNKNOWN = -1;
constexpr int DBF_TYPE_CHAR = 0;
constexpr int DBF_TYPE_INTEGER = 1;  // "I": 4 raw bytes, little-endian
constexpr int DBF_TYPE_FLOAT = 2;    // "F", or any field with decimals
constexpr int DBF_TYPE_DATE = 3;
constexpr int DBF_TYPE_MEMO = 6;
constexpr int DBF_TYPE_LOGICAL = 7;
constexpr int DBF_TYPE_NUMERIC = 8;  // "N" without decimals

// Open flags handed to DbfIoFuncs::open.
constexpr int DBF_OPEN_READ = 1;
constexpr int DBF_OPEN_READWRITE = 2;
constexpr int DBF_OPEN_EXISTING = 4;
constexpr int DBF_OPEN_CREATE = 8;

// The table of I/O functions. Every call receives `opaque`.
struct DbfIoFuncs {
    void* (*open)(void* opaque, const char* path, int flags);
    int64_t (*read)(void* opaque, void* handle, void* buffer, int64_t count);
    int64_t (*write)(void* opaque, void* handle, const void* buffer, int64_t count);
    int64_t (*tell)(void* opaque, void* handle);
    // origin 0 start, 1 current, 2 end; 0 on success, -1 on failure or a bad origin
    int (*seek)(void* opaque, void* handle, int64_t offset, int origin);
    void (*close)(void* opaque, void* handle);
    int (*error)(void* opaque, void* handle);
    void* opaque;
};

// The default table over C stdio.
const DbfIoFuncs* DbfStdioFuncs();

struct DbfOpenOptions {
    const DbfIoFuncs* io = nullptr;  // null: stdio
    bool noConversion = false;       // false: texts and names pass OEM (866) -> ANSI
    std::string tableName;           // at most 40 characters kept
    bool openMemo = true;
    bool readOnly = true;
};

struct DbfField {
    char name[33] = {};
    int type = DBF_TYPE_UNKNOWN;
    int length = 0;
    int decimals = 0;
    const uint8_t* data = nullptr;  // the field's bytes inside the record buffer
};

struct DbfTable {
    char tableName[41] = {};
    int64_t currentRecord = -1;
    bool noConversion = false;
    bool readOnly = true;
    void* file = nullptr;
    DbfIoFuncs io{};
    uint8_t version = 0;
    uint32_t recordCount = 0;
    uint16_t recordLength = 0;
    uint16_t headerLength = 0;
    std::vector<DbfField> fields;
    int fieldCount = 0;
    // Record buffer: at least record length + 1 bytes, and never shorter than
    // the fields' descriptors claim, so a field pointer never leaves it.
    std::vector<uint8_t> record;
    void* memoFile = nullptr;
    uint8_t memoBlock[512] = {};
    uint8_t memoHeader[512] = {};
    uint32_t memoBlockSize = 512;
    int lastError = DBF_OK;
    std::string lastErrorText;
    // DBF_ERR_READ of a record: the system's error number (0: not known).
    int lastSystemError = 0;
};

// Why DbfOpen gave no table.
struct DbfOpenFailure {
    // DBF_ERR_OPEN: missing, not to be opened, or no table header;
    // DBF_ERR_READ: a read of the header or of the field list failed (the
    // system's error number in `error`, 0 when the I/O table gave none);
    // DBF_ERR_FIELD_LIST: the file ends inside the field list, before its
    // end mark and before the fields the header length leaves room for;
    // DBF_ERR_RECORD_LENGTH: a record length of 0 or shorter than its fields,
    // which would give empty records without end.
    int code = DBF_OK;
    int error = 0;
    int recordLength = 0;  // the header's record length
    int fieldsLength = 0;  // what the fields need, the deletion flag included
    int fieldsRead = 0;    // DBF_ERR_FIELD_LIST: the whole descriptors there
    int fieldsDeclared = 0;  // DBF_ERR_FIELD_LIST: room the header length leaves
};

// Opens a table; null (and the reason, when asked) when the file is missing
// or its header is refused.
DbfTable* DbfOpen(const char* path, const DbfOpenOptions* options, DbfOpenFailure* failure = nullptr);
// Frees the handle and closes the memo file; gives back the table file
// handle for the caller to close through the I/O table.
void* DbfClose(DbfTable* table);
bool DbfGoRecord(DbfTable* table, int64_t index);

// The field of the current record as text. `expectedType` DBF_TYPE_ANY
// accepts any type; a null buffer only measures. Returns the text length.
int DbfReadFieldText(DbfTable* table, const DbfField* field, char* buffer, int size, int expectedType);

bool DbfReadInteger(DbfTable* table, const DbfField* field, int& value);
// Like DbfReadInteger, but a numeric or date field is read over its whole
// width into 64 bits, so wide numbers (13-digit barcodes) stay whole.
bool DbfReadInteger64(DbfTable* table, const DbfField* field, int64_t& value);
bool DbfReadFloat(DbfTable* table, const DbfField* field, double& value);
bool DbfReadLogical(DbfTable* table, const DbfField* field, bool& value);
bool DbfReadDate(DbfTable* table, const DbfField* field, struct tm& value);

// The deletion flag of the current record is "*".
bool DbfIsDeleted(const DbfTable* table);
