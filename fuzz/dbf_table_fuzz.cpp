// libFuzzer target for the dBase table reader. The input is split into a
// table and a memo file, both served from memory through the reader's I/O
// table; every record and field is then read in every way the program does.
//
// Build and run: fuzz/build.sh, then build/fuzz/dbf_table_fuzz [corpus folder] fuzz/seeds/dbf
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "parser/dbf/DbfTable.h"

namespace {

// A read position over bytes it does not own. Each open makes a fresh one, so the table and the
// memo move independently even though both come from one input.
struct MemFile {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

struct MemFiles {
    const uint8_t* table;
    size_t tableSize;
    const uint8_t* memo;
    size_t memoSize;
};

void* MemOpen(void* opaque, const char* path, int flags)
{
    // The low two bits of the flags hold the access mode; an open that asks for anything but
    // reading fails with null.
    if ((flags & 3) != DBF_OPEN_READ)
        return nullptr;
    auto* files = static_cast<MemFiles*>(opaque);
    const size_t n = std::strlen(path);
    // The last letter alone picks the content: "fuzz.dbf" gets the table bytes, a name such as
    // "fuzz.dbt" the memo bytes.
    if (n && (path[n - 1] == 'T' || path[n - 1] == 't'))
        return new MemFile{files->memo, files->memoSize};
    return new MemFile{files->table, files->tableSize};
}

int64_t MemRead(void*, void* handle, void* buffer, int64_t count)
{
    auto* f = static_cast<MemFile*>(handle);
    // A seek may leave the position past the end, so this test must come before the subtraction
    // below, which would wrap around in size_t.
    if (count <= 0 || f->pos >= f->size)
        return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), f->size - f->pos);
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return static_cast<int64_t>(n);
}

int64_t MemWrite(void*, void*, const void*, int64_t)
{
    return 0;
}

int64_t MemTell(void*, void* handle)
{
    return static_cast<int64_t>(static_cast<MemFile*>(handle)->pos);
}

int MemSeek(void*, void* handle, int64_t offset, int origin)
{
    auto* f = static_cast<MemFile*>(handle);
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(f->pos) : origin == 2 ? static_cast<int64_t>(f->size) : -1;
    // Only positions before the start are refused: from base 10, offset -10 gives 0 and -11 fails.
    // Going past the end is allowed, and reads there return 0.
    if (base < 0 || offset < -base)
        return -1;
    f->pos = static_cast<size_t>(base + offset);
    return 0;
}

void MemClose(void*, void* handle)
{
    delete static_cast<MemFile*>(handle);
}

int MemError(void*, void*)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    // The second byte gives the memo length in steps of 16, clipped to what is left. With 100
    // bytes of input, a value of 3 gives 48 memo bytes and 50 table bytes; a value of 10 asks for
    // 160, gets 98 and leaves the table empty.
    const size_t memoSize = std::min<size_t>(data[1] * 16u, size - 2);
    // Both this and the I/O table live on the stack and are reached by pointer, so they must stay
    // in place until the last close below.
    MemFiles files{data + 2 + memoSize, size - 2 - memoSize, data + 2, memoSize};
    DbfIoFuncs io{MemOpen, MemRead, MemWrite, MemTell, MemSeek, MemClose, MemError, &files};

    DbfOpenOptions options;
    options.io = &io;
    options.noConversion = (flags & 1) != 0;
    options.openMemo = (flags & 2) != 0;
    DbfTable* table = DbfOpen("fuzz.dbf", &options);
    if (!table)
        return 0;
    // The cap bounds the time one input can take, whatever count the table reports; a negative
    // count skips the loop.
    const int64_t records = std::min<int64_t>(table->recordCount, 64);
    for (int64_t r = 0; r < records; ++r) {
        if (!DbfGoRecord(table, r))
            continue;
        (void)DbfIsDeleted(table);
        for (const DbfField& field : table->fields) {
            char buffer[600];
            // The same field is read into a roomy buffer, into one of two bytes that forces
            // truncation, and with no buffer at all.
            DbfReadFieldText(table, &field, buffer, sizeof(buffer), DBF_TYPE_ANY);
            DbfReadFieldText(table, &field, buffer, 2, DBF_TYPE_ANY);
            DbfReadFieldText(table, &field, nullptr, 0, DBF_TYPE_ANY);
            int i;
            int64_t l;
            double d;
            bool b;
            struct tm t;
            DbfReadInteger(table, &field, i);
            DbfReadInteger64(table, &field, l);
            DbfReadFloat(table, &field, d);
            DbfReadLogical(table, &field, b);
            DbfReadDate(table, &field, t);
        }
    }
    // Closing the table hands back its file handle still open; MemClose then deletes the MemFile,
    // which would otherwise leak on each run.
    void* file = DbfClose(table);
    io.close(io.opaque, file);
    return 0;
}
