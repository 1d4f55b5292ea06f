/*
 * Opens dBase tables through a replaceable set of I/O functions and reads their records and
 * fields. DbfOpen checks the header, builds the field list and lets each field point into one
 * record buffer; DbfGoRecord fills that buffer, and the read functions decode what it holds. A
 * record therefore has to be loaded before its fields mean anything, and loading another one
 * replaces their content. Failures leave a code and text in the table, or in the failure structure
 * while there is no table yet.
 */
#include "parser/dbf/DbfTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/DateTime.h"
#include "shared/TextConv.h"

namespace {

// ---- stdio I/O table ----

void* StdioOpen(void*, const char* path, int flags)
{
    const char* mode = nullptr;
    // Tested first, because DbfOpen sets the existing-file flag for read-only tables too, and the
    // next branch would ask for write access.
    if ((flags & 3) == DBF_OPEN_READ)
        mode = "rb";
    else if (flags & DBF_OPEN_EXISTING)
        mode = "r+b";
    else if (flags & DBF_OPEN_CREATE)
        mode = "wb";
    if (!mode || !path)
        return nullptr;
    return std::fopen(path, mode);
}

int64_t StdioRead(void*, void* handle, void* buffer, int64_t count)
{
    // A negative count would turn into a huge size in the cast below.
    if (!handle || count <= 0)
        return 0;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}

int64_t StdioWrite(void*, void* handle, const void* buffer, int64_t count)
{
    if (!handle || count <= 0)
        return 0;
    return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}

int64_t StdioTell(void*, void* handle)
{
    return handle ? static_cast<int64_t>(ftello(static_cast<FILE*>(handle))) : -1;
}

int StdioSeek(void*, void* handle, int64_t offset, int origin)
{
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
    }
    if (!handle)
        return -1;
    return fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

void StdioClose(void*, void* handle)
{
    if (handle)
        std::fclose(static_cast<FILE*>(handle));
}

int StdioError(void*, void* handle)
{
    // A null handle counts as an error, since ReadExactly takes a value other than 0 for a failed
    // read.
    return handle ? std::ferror(static_cast<FILE*>(handle)) : -1;
}

const DbfIoFuncs kStdioFuncs = {StdioOpen, StdioRead, StdioWrite, StdioTell, StdioSeek, StdioClose, StdioError, nullptr};

// ---- helpers ----

bool IsLongHeader(uint8_t version)
{
    // These versions have a header of 68 bytes and field descriptors of 48; the others accepted
    // have 32 and 32.
    return version == 0x04 || version == 0x0C || version == 0x84 || version == 0x8C;
}

bool IsAcceptedVersion(uint8_t version)
{
    switch (version) {
    case 0x03: case 0x04: case 0x0C: case 0x30: case 0x83: case 0x84: case 0x8B: case 0x8C: return true;
    default: return false;
    }
}

bool HasMemo(uint8_t version)
{
    return version == 0x83 || version == 0x84 || version == 0x8B || version == 0x8C;
}

uint16_t U16(const uint8_t* p)
{
    // Low byte first: the bytes 0x21 0x01 give 0x0121 = 289.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a signed int the top byte could overflow from 0x80
    // on.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void SetError(DbfTable* table, int code, const char* text)
{
    table->lastError = code;
    table->lastErrorText = text ? text : "";
    if (table->lastErrorText.size() > 255)
        table->lastErrorText.resize(255);
}

int TypeCode(char letter, int decimals)
{
    // Decimals decide before the letter: an N field with 2 decimals is a float, with 0 decimals a
    // numeric.
    if (decimals != 0)
        return DBF_TYPE_FLOAT;
    if (letter == 'I')
        return DBF_TYPE_INTEGER;
    if (letter == 'N')
        return DBF_TYPE_NUMERIC;
    // The position of the letter is the type code: D gives 3, M 6, L 7, and C stops at its first
    // place, 0. The order of the letters must therefore match the DBF_TYPE_ values.
    static const char kLetters[] = "CNFDCCML";
    for (int i = 0; i < 8; ++i)
        if (letter == kLetters[i] && letter != 0)
            return i;
    return DBF_TYPE_UNKNOWN;
}

// OEM (866) -> ANSI over exactly `length` bytes, in place; the code pages
// are single-byte, so the length stays.
void OemToAnsiInPlace(char* text, int length)
{
    if (length <= 0)
        return;
    std::string in(text, static_cast<size_t>(length));
    // The conversion stops at a zero byte: convert the pieces between them.
    size_t pos = 0;
    while (pos < in.size()) {
        size_t end = in.find('\0', pos);
        if (end == std::string::npos)
            end = in.size();
        if (end > pos) {
            std::string piece = Oem866ToAnsi(in.substr(pos, end - pos));
            // The smaller length keeps a piece from running over the zero byte or the text behind
            // it.
            std::memcpy(text + pos, piece.data(), std::min(piece.size(), end - pos));
        }
        pos = end + 1;
    }
}

std::string MemoPath(const std::string& path)
{
    std::string memo = path;
    // Only the last letter changes and its case is kept: "A.DBF" gives "A.DBT", "a.dbf" gives
    // "a.dbt".
    if (memo.size() > 1)
        memo.back() = memo.back() == 'F' ? 'T' : 't';
    return memo;
}

// Decimal value at the start of a text, atol-like: leading blanks skipped,
// an optional sign, digits; clamped to the 64-bit range.
int64_t ParseInt64(const char* text)
{
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    (void)end;
    return static_cast<int64_t>(v);  // strtoll clamps to LLONG_MIN/LLONG_MAX
}

int ClampToInt(int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Memo text of the block named by the field, into the table's block buffer.
// Returns false (error set) when there is none; else pointer and length.
bool ReadMemo(DbfTable* table, const DbfField* field, const uint8_t*& text, int& length)
{
    // Fields stand in the record without a zero between them, so the number is copied out and
    // ended here; otherwise the digits of the next field would join it.
    char number[260] = {};
    const int n = std::min(field->length, 255);
    std::memcpy(number, field->data, static_cast<size_t>(n));
    const int64_t block = ParseInt64(number);
    // A blank field reads as 0 and so means no memo. Block 0 is where the memo file's header lies.
    if (!table->memoFile || block < 1) {
        SetError(table, DBF_ERR_NO_MEMO, "No memo data available");
        return false;
    }
    // The block size comes from two bytes and is below 65536, so a block number within this limit
    // cannot overflow the product.
    if (block > INT64_MAX / 65536 ||
        table->io.seek(table->io.opaque, table->memoFile, block * static_cast<int64_t>(table->memoBlockSize), 0) != 0) {
        SetError(table, DBF_ERR_MEMO_READ, "An error occured while reading from memo file");
        return false;
    }
    std::memset(table->memoBlock, 0, sizeof(table->memoBlock));
    int64_t got = table->io.read(table->io.opaque, table->memoFile, table->memoBlock, sizeof(table->memoBlock));
    if (got <= 0) {
        SetError(table, DBF_ERR_MEMO_READ, "An error occured while reading from memo file");
        return false;
    }
    got = std::min<int64_t>(got, sizeof(table->memoBlock));
    const uint8_t* p = table->memoBlock;
    int64_t len = got;
    // This prefix is followed by a text length, which is limited to the bytes really read: with
    // 100 bytes read and a stated length of 200, len is 92.
    if (got >= 8 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00) {
        len = std::min<int64_t>(got - 8, U32(p + 4));
        p += 8;
    }
    int64_t cut = 0;
    // The text ends at the first 0x00 or 0x1A, or at len when neither comes; trailing blanks are
    // then cut.
    while (cut < len && p[cut] != 0x00 && p[cut] != 0x1A)
        ++cut;
    while (cut > 0 && p[cut - 1] == ' ')
        --cut;
    // Points into the table's block buffer, so it holds only until the next memo is read.
    text = p;
    length = static_cast<int>(cut);
    return true;
}

enum class ReadOutcome { kWhole, kShort, kFailed };

// Reads `count` bytes. A read that gives fewer is either the file's end or a
// read error: the I/O table's error flag tells them apart, and the system's
// error number of a failed read goes to `error`.
ReadOutcome ReadExactly(const DbfIoFuncs& io, void* file, void* buffer, int64_t count, int& error)
{
    errno = 0;
    const int64_t got = io.read(io.opaque, file, buffer, count);
    // Taken at once, before the call to io.error can change it. It was cleared before the read so
    // that no older error is reported.
    const int number = errno;
    if (got == count)
        return ReadOutcome::kWhole;
    // An I/O table may leave out the error function; a short count is then taken for the end of
    // the file.
    if (got < 0 || (io.error && io.error(io.opaque, file) != 0)) {
        error = number;
        return ReadOutcome::kFailed;
    }
    return ReadOutcome::kShort;
}

void CloseFiles(const DbfIoFuncs& io, void* file, void* memo)
{
    if (memo)
        io.close(io.opaque, memo);
    if (file)
        io.close(io.opaque, file);
}

}  // namespace

const DbfIoFuncs* DbfStdioFuncs()
{
    return &kStdioFuncs;
}

DbfTable* DbfOpen(const char* path, const DbfOpenOptions* options, DbfOpenFailure* failure)
{
    // Stands in when the caller wants no details, so the code below can fill in the reason without
    // asking.
    DbfOpenFailure ignored;
    DbfOpenFailure& why = failure ? *failure : ignored;
    why = DbfOpenFailure{};
    why.code = DBF_ERR_OPEN;
    DbfOpenOptions defaults;
    const DbfOpenOptions& opt = options ? *options : defaults;
    // A copy, which the table keeps for its own later reads and closes.
    const DbfIoFuncs io = opt.io ? *opt.io : kStdioFuncs;
    if (!path)
        return nullptr;

    const int flags = opt.readOnly ? (DBF_OPEN_READ | DBF_OPEN_EXISTING) : (DBF_OPEN_READWRITE | DBF_OPEN_EXISTING);
    void* file = io.open(io.opaque, path, flags);
    if (!file)
        return nullptr;
    void* memo = nullptr;
    // A memo file that does not open is no failure: the table opens, and reading its memo fields
    // gives DBF_ERR_NO_MEMO.
    if (opt.openMemo)
        memo = io.open(io.opaque, MemoPath(path).c_str(), flags);

    // A read error is an error of its own, never taken for a short file.
    auto fail = [&](ReadOutcome outcome) {
        // For a header that is short or has bad values the code stays DBF_ERR_OPEN.
        if (outcome == ReadOutcome::kFailed)
            why.code = DBF_ERR_READ;
        CloseFiles(io, file, memo);
        return nullptr;
    };
    uint8_t header[68] = {};
    // The version byte is read alone because it decides how long the rest of the header is.
    ReadOutcome outcome = ReadExactly(io, file, header, 1, why.error);
    if (outcome != ReadOutcome::kWhole)
        return fail(outcome);
    const uint8_t version = header[0];
    const int headerSize = IsLongHeader(version) ? 68 : 32;
    outcome = ReadExactly(io, file, header + 1, headerSize - 1, why.error);
    // Bytes 2 and 3 are month and day of the last update; values no date can have show that the
    // file is not a dBase table.
    if (outcome != ReadOutcome::kWhole || header[2] < 1 || header[2] > 12 || header[3] < 1 || header[3] > 31 ||
        !IsAcceptedVersion(version))
        return fail(outcome);

    DbfTable* table = nullptr;
    try {
        table = new DbfTable;
        table->io = io;
        table->file = file;
        table->version = version;
        table->recordCount = U32(header + 4);
        table->headerLength = U16(header + 8);
        table->recordLength = U16(header + 10);

        // A header count of 0 is checked against the file size. With header length 97, record
        // length 100 and a size of 1098 bytes, 1001 / 100 gives 10 records, and the odd byte at
        // the end is dropped.
        if (table->recordCount == 0 && table->recordLength != 0) {
            if (io.seek(io.opaque, file, 0, 2) == 0) {
                const int64_t end = io.tell(io.opaque, file);
                if (end > table->headerLength)
                    table->recordCount = static_cast<uint32_t>(
                        std::min<int64_t>((end - table->headerLength) / table->recordLength, UINT32_MAX));
            }
        }

        const int descriptorSize = IsLongHeader(version) ? 48 : 32;
        // The one byte taken off is the end mark: a header length of 97 gives (97 - 32 - 1) / 32 =
        // 2 fields. The mask keeps the count between 0 and 255.
        const int declared = ((static_cast<int>(table->headerLength) - headerSize - 1) / descriptorSize) & 0xFF;

        table->fields.reserve(static_cast<size_t>(declared));
        std::vector<int> offsets;
        int used = 1;  // the deletion flag
        // The list ends at its end mark (a byte up to blank) or where the
        // header length leaves no room for another descriptor; a file that
        // ends before either, or a read that fails, fails the open: the
        // fields after it would be lost without a word.
        if (io.seek(io.opaque, file, headerSize, 0) != 0) {
            why.error = errno;
            outcome = ReadOutcome::kFailed;
        }
        if (outcome == ReadOutcome::kWhole) {
            uint8_t d[48];
            for (int i = 0; i < declared; ++i) {
                // The first byte is read alone, since the list may end here and fewer bytes than a
                // whole descriptor may follow.
                outcome = ReadExactly(io, file, d, 1, why.error);
                if (outcome == ReadOutcome::kWhole && d[0] <= 0x20)
                    break;
                if (outcome == ReadOutcome::kWhole)
                    outcome = ReadExactly(io, file, d + 1, descriptorSize - 1, why.error);
                if (outcome != ReadOutcome::kWhole) {
                    why.fieldsRead = i;
                    why.fieldsDeclared = declared;
                    break;
                }
                DbfField f;
                // The two layouts differ in name length and in where type letter, length and
                // decimals stand.
                const int nameLength = descriptorSize == 48 ? 32 : 11;
                std::memcpy(f.name, d, static_cast<size_t>(nameLength));
                f.name[nameLength] = 0;
                const char letter = static_cast<char>(descriptorSize == 48 ? d[32] : d[11]);
                f.length = descriptorSize == 48 ? d[33] : d[16];
                f.decimals = descriptorSize == 48 ? d[34] : d[17];
                f.type = TypeCode(letter, f.decimals);
                // Offsets are kept instead of pointers, because the record buffer does not exist
                // yet. Fields of lengths 10 and 5 get offsets 1 and 11 and bring used to 16.
                offsets.push_back(used);
                used += f.length;
                table->fields.push_back(f);
            }
        }
        table->fieldCount = static_cast<int>(table->fields.size());
        if (outcome != ReadOutcome::kWhole) {
            why.code = outcome == ReadOutcome::kFailed ? DBF_ERR_READ : DBF_ERR_FIELD_LIST;
            delete table;
            CloseFiles(io, file, memo);
            return nullptr;
        }
        // The deletion flag makes used at least 1, so a record length of 0 always ends here.
        if (table->recordLength < used) {
            // Records of no length, or shorter than their fields: the record
            // count alone would decide how many (empty) rows come out.
            why.code = DBF_ERR_RECORD_LENGTH;
            why.recordLength = table->recordLength;
            why.fieldsLength = used;
            delete table;
            CloseFiles(io, file, memo);
            return nullptr;
        }
        // Room for the record as stored and for every field as declared.
        const size_t bufferSize = static_cast<size_t>(std::max<int>(table->recordLength, used)) + 1;
        // The buffer gets its final size here. The field pointers set next go into it, so it must
        // not be resized afterwards; later code only refills it.
        table->record.assign(bufferSize, 0);
        for (size_t i = 0; i < table->fields.size(); ++i)
            table->fields[i].data = table->record.data() + offsets[i];
    } catch (const std::bad_alloc&) {
        // The table may not exist yet when its own allocation failed. The reported code stays
        // DBF_ERR_OPEN.
        if (table) {
            SetError(table, DBF_ERR_OUT_OF_MEMORY, "Out of memory");
            delete table;
        }
        CloseFiles(io, file, memo);
        return nullptr;
    }

    table->noConversion = opt.noConversion;
    table->readOnly = opt.readOnly;
    if (!opt.tableName.empty()) {
        const size_t n = std::min<size_t>(opt.tableName.size(), 40);
        std::memcpy(table->tableName, opt.tableName.data(), n);
        table->tableName[n] = 0;
    }

    // A fresh memo header: first word 1, version 3, block size 512.
    table->memoHeader[0] = 1;
    table->memoHeader[16] = 3;
    table->memoHeader[20] = 0x00;
    table->memoHeader[21] = 0x02;
    if (memo && HasMemo(version)) {
        table->memoFile = memo;
        if (io.seek(io.opaque, memo, 0, 0) == 0) {
            // A memo file shorter than 512 bytes leaves the rest of the header zero. When nothing
            // can be read, the fresh header above stays.
            uint8_t h[512] = {};
            const int64_t got = io.read(io.opaque, memo, h, sizeof(h));
            if (got > 0)
                std::memcpy(table->memoHeader, h, sizeof(h));
        }
        const uint8_t* b = table->memoHeader + 20;
        // Four zero bytes mean the usual 512; otherwise the first two count, low byte first: 0x00
        // 0x04 gives 1024.
        table->memoBlockSize = (b[0] | b[1] | b[2] | b[3]) == 0 ? 512u : U16(b);
    } else if (memo) {
        // This version has no memo fields to serve. The table does not take the handle, so
        // DbfClose would never close it.
        io.close(io.opaque, memo);
    }
    why.code = DBF_OK;
    return table;
}

void* DbfClose(DbfTable* table)
{
    if (!table)
        return nullptr;
    // The memo file is closed here but the table file is handed back, and the caller has to close
    // it with a copy of the I/O functions made before this call.
    void* file = table->file;
    if (table->memoFile)
        table->io.close(table->io.opaque, table->memoFile);
    delete table;
    return file;
}

bool DbfGoRecord(DbfTable* table, int64_t index)
{
    if (!table)
        return false;
    if (index < 0 || index >= static_cast<int64_t>(table->recordCount)) {
        SetError(table, DBF_ERR_INVALID_RECORD, "Invalid record");
        return false;
    }
    // The record is already in the buffer and is not read again. After a failed read currentRecord
    // is -1, so the same index is then tried anew.
    if (index == table->currentRecord) {
        table->lastError = DBF_OK;
        return true;
    }
    // Record 2 of a table with header length 97 and record length 16 starts at 97 + 32 = 129. The
    // product is made in 64 bits, as large tables exceed 32.
    const int64_t offset = static_cast<int64_t>(table->headerLength) + index * static_cast<int64_t>(table->recordLength);
    std::fill(table->record.begin(), table->record.end(), 0);
    // A read that fails is told with the system's error (DBF_ERR_READ); a
    // file that ends before the record is a short table.
    int error = 0;
    ReadOutcome outcome = ReadOutcome::kFailed;
    errno = 0;
    if (table->io.seek(table->io.opaque, table->file, offset, 0) != 0)
        error = errno;
    else
        outcome = ReadExactly(table->io, table->file, table->record.data(), table->recordLength, error);
    if (outcome != ReadOutcome::kWhole) {
        // Forgets the position and clears the partly read bytes, so no field shows half a record.
        table->currentRecord = -1;
        std::fill(table->record.begin(), table->record.end(), 0);
        if (outcome == ReadOutcome::kFailed) {
            SetError(table, DBF_ERR_READ, "Read error");
            table->lastSystemError = error;
        } else {
            SetError(table, DBF_ERR_INVALID_RECORD, "Invalid record");
        }
        return false;
    }
    table->currentRecord = index;
    table->lastError = DBF_OK;
    table->lastErrorText.clear();
    return true;
}

// Returns the text length, or 0 for a failure as well as for an empty field; lastError tells the
// two apart. A null buffer gives the length without copying.
int DbfReadFieldText(DbfTable* table, const DbfField* field, char* buffer, int size, int expectedType)
{
    if (!table)
        return 0;
    if (!field) {
        SetError(table, DBF_ERR_INVALID_FIELD, "Invalid field index");
        return 0;
    }
    if (expectedType != DBF_TYPE_ANY && expectedType != field->type) {
        SetError(table, DBF_ERR_INVALID_FIELD, "Unexpected field type");
        return 0;
    }

    const uint8_t* text = field->data;
    int length = field->length;
    if (field->type == DBF_TYPE_MEMO) {
        if (!ReadMemo(table, field, text, length))
            return 0;
    } else if (field->type != DBF_TYPE_INTEGER) {
        // Trailing blanks are not cut from integer fields: they hold binary bytes, and 0x20 may be
        // part of the number.
        while (length > 0 && text[length - 1] == ' ')
            --length;
    }
    table->lastError = DBF_OK;
    if (!buffer)
        return length;
    if (size <= 0)
        return 0;

    if (field->type == DBF_TYPE_INTEGER) {
        const int n = std::min(length, size - 1);
        // Raw bytes go out as they stand, without conversion and without a zero at the end.
        std::memcpy(buffer, text, static_cast<size_t>(std::max(n, 0)));
        return std::max(n, 0);
    }

    int n;
    if (field->type == DBF_TYPE_LOGICAL) {
        // A logical field may fill the whole buffer, so even a buffer of one byte receives its
        // letter. Other types leave room for the ending zero.
        n = std::min(size, field->length);
    } else {
        n = std::min(length, size - 1);
    }
    std::memcpy(buffer, text, static_cast<size_t>(n));
    if (field->type == DBF_TYPE_FLOAT) {
        // Only the first separator is changed: "12,50" becomes "12.50".
        for (int i = 0; i < n; ++i)
            if (buffer[i] == ',' || buffer[i] == '.') {
                buffer[i] = '.';  // numbers are read in the "C" locale
                break;
            }
    } else if (field->type != DBF_TYPE_LOGICAL && !table->noConversion) {
        OemToAnsiInPlace(buffer, n);
    }
    length = n;
    // False only when a logical field filled the buffer, which leaves no place for the zero.
    if (length < size) {
        buffer[length] = 0;
        int lead = 0;
        while (lead < length && buffer[lead] == ' ')
            ++lead;
        if (lead > 0) {
            // Moves the ending zero along: for "  42" the length is 4 and lead is 2, so 3 bytes
            // move and the length becomes 2.
            std::memmove(buffer, buffer + lead, static_cast<size_t>(length - lead + 1));
            length -= lead;
        }
    }
    return length;
}

bool DbfReadInteger64(DbfTable* table, const DbfField* field, int64_t& value)
{
    if (!table)
        return false;
    if (!field) {
        SetError(table, DBF_ERR_INVALID_FIELD, "Invalid field pointer");
        return false;
    }
    switch (field->type) {
    case DBF_TYPE_NUMERIC:
    case DBF_TYPE_DATE: {
        // Field lengths come from one byte, so 255 characters and the zero fit.
        char text[260];
        const int n = DbfReadFieldText(table, field, text, sizeof(text), DBF_TYPE_ANY);
        // A blank field gives false with lastError at DBF_OK, which is how a caller tells it from
        // a failure.
        if (n <= 0)
            return false;
        value = ParseInt64(text);
        return true;
    }
    case DBF_TYPE_INTEGER: {
        if (field->length < 4) {
            SetError(table, DBF_ERR_INVALID_FIELD, "Invalid field type (not a NUMERIC)");
            return false;
        }
        // Stored low byte first and signed: four bytes of 0xFF give -1.
        value = static_cast<int32_t>(U32(field->data));
        return true;
    }
    case DBF_TYPE_MEMO: {
        char text[260] = {};
        // Gives the block number the field holds, not the memo text, and so needs no memo file.
        std::memcpy(text, field->data, static_cast<size_t>(std::min(field->length, 255)));
        value = ParseInt64(text);
        return true;
    }
    default:
        SetError(table, DBF_ERR_INVALID_FIELD, "Invalid field type (not a NUMERIC)");
        return false;
    }
}

bool DbfReadInteger(DbfTable* table, const DbfField* field, int& value)
{
    if (!table)
        return false;
    if (field && (field->type == DBF_TYPE_NUMERIC || field->type == DBF_TYPE_DATE)) {
        char text[19];  // at most 18 characters
        const int n = DbfReadFieldText(table, field, text, sizeof(text), DBF_TYPE_ANY);
        if (n <= 0)
            return false;
        // Values beyond int are held at its limits: "3000000000" gives 2147483647.
        value = ClampToInt(ParseInt64(text));
        return true;
    }
    // The remaining types, and a null field, go through the 64-bit reader, which also sets the
    // error.
    int64_t v = 0;
    if (!DbfReadInteger64(table, field, v))
        return false;
    value = ClampToInt(v);
    return true;
}

bool DbfReadFloat(DbfTable* table, const DbfField* field, double& value)
{
    if (!table)
        return false;
    char text[21];  // at most 20 characters
    if (!field || field->type != DBF_TYPE_FLOAT ||
        DbfReadFieldText(table, field, text, sizeof(text), DBF_TYPE_FLOAT) <= 0) {
        // A blank field ends here too, so unlike in DbfReadInteger64 it is told as an error.
        SetError(table, DBF_ERR_INVALID_TYPE, "Invalid type (not a FLOAT)");
        return false;
    }
    value = std::strtod(text, nullptr);
    return true;
}

bool DbfReadLogical(DbfTable* table, const DbfField* field, bool& value)
{
    if (!table)
        return false;
    char text[2] = {};
    if (!field || field->type != DBF_TYPE_LOGICAL) {
        SetError(table, DBF_ERR_INVALID_TYPE, "Invalid type (not a LOGICAL)");
        return false;
    }
    const int n = DbfReadFieldText(table, field, text, sizeof(text), DBF_TYPE_LOGICAL);
    // The test for zero is needed because strchr also finds the zero that ends its list. A blank
    // or another letter is read as false and is still a successful read.
    value = n > 0 && std::strchr("YyTt", text[0]) != nullptr && text[0] != 0;
    return true;
}

bool DbfReadDate(DbfTable* table, const DbfField* field, struct tm& value)
{
    if (!table)
        return false;
    char text[80];  // at most 79 characters
    const int n = DbfReadFieldText(table, field, text, sizeof(text), DBF_TYPE_ANY);
    if (n <= 0 || n >= static_cast<int>(sizeof(text)))
        return false;
    // The check above keeps n inside the buffer for this write.
    text[n] = 0;
    // Eight digits YYYYMMDD naming a real day: no sign, blank or other
    // character among them, no 31 February carried into March.
    if (n != 8 || !std::all_of(text, text + 8, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Reads `count` digits from position `from`: "20240229" gives 2024, 2 and 29.
    auto number = [&text](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    DateTimeFields fields;
    fields.year = static_cast<uint16_t>(number(0, 4));
    fields.month = static_cast<uint16_t>(number(4, 2));
    fields.day = static_cast<uint16_t>(number(6, 2));
    if (!DateFieldsInNaturalRange(fields))
        return false;
    // The tm structure counts years from 1900 and months from 0, so 2024 and 2 become 124 and 1.
    // The caller's value is written only after each check has passed.
    struct tm t{};
    t.tm_year = fields.year - 1900;
    t.tm_mon = fields.month - 1;
    t.tm_mday = fields.day;
    value = t;
    return true;
}

bool DbfIsDeleted(const DbfTable* table)
{
    // The first byte of a record is its deletion flag. Before a record is loaded the buffer is
    // zero, so the answer is false.
    return table && !table->record.empty() && table->record[0] == '*';
}
