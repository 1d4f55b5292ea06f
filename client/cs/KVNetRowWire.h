// The one writer of a row's wire form (see KVNetDBTableRow.h), whatever
// holds the row: CKVNetDBTableRow::Pack reads it from the row's cells,
// CKVNetDBTableRow::PackStatementRow straight from the statement's columns.
#pragma once

#include <msgpack.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cs/KVNetDBTableRow.h"

// One column as it travels: its head (name, kind, blob length) and, when
// asked for, its value.
struct KVNetWireColumn {
    std::string_view name;
    int32_t kind = CKVNetDBTableRowData::Unknown;  // a kind outside 1..5 travels without a value
    int32_t length = -1;                           // a blob's byte count, else -1
    bool nil = true;                               // nil in place of the value
    int64_t integer = 0;
    double real = 0;
    std::string_view bytes;  // a text's UTF-8 or a blob's bytes
};

// Writes the row of count columns: column(i, false) gives column i's head,
// column(i, true) its head and value; each answer is used before the next
// call, so its views may point into storage the next call reuses.
template <class Writer, class Column>
void KVNetPackRow(Writer& writer, size_t count, const Column& column)
{
    // An empty view may hold no pointer; the packer copies from one.
    const auto data = [](std::string_view text) { return text.data() ? text.data() : ""; };
    msgpack::packer<Writer> pk(writer);
    pk.pack_int32(static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const KVNetWireColumn c = column(i, false);
        pk.pack_str(static_cast<uint32_t>(c.name.size()));
        pk.pack_str_body(data(c.name), static_cast<uint32_t>(c.name.size()));
        pk.pack_int32(c.kind);
        pk.pack_int32(c.length);
    }
    for (size_t i = 0; i < count; ++i) {
        const KVNetWireColumn c = column(i, true);
        if (c.kind < CKVNetDBTableRowData::Integer || c.kind > CKVNetDBTableRowData::Null)
            continue;
        if (c.nil) {
            pk.pack_nil();
            continue;
        }
        switch (c.kind) {
        case CKVNetDBTableRowData::Integer:
            pk.pack_int64(c.integer);
            break;
        case CKVNetDBTableRowData::Float: {
            // Always a float 64: the library's packer would write a whole
            // number as an integer.
            uint64_t bits;
            std::memcpy(&bits, &c.real, sizeof bits);
            char bytes[9] = {static_cast<char>(0xcb)};
            for (int b = 0; b < 8; ++b)
                bytes[1 + b] = static_cast<char>(bits >> (56 - 8 * b));
            writer.write(bytes, sizeof bytes);
            break;
        }
        case CKVNetDBTableRowData::Text:
            pk.pack_str(static_cast<uint32_t>(c.bytes.size()));
            pk.pack_str_body(data(c.bytes), static_cast<uint32_t>(c.bytes.size()));
            break;
        case CKVNetDBTableRowData::Blob:
            pk.pack_bin(static_cast<uint32_t>(c.bytes.size()));
            pk.pack_bin_body(data(c.bytes), static_cast<uint32_t>(c.bytes.size()));
            break;
        default:
            pk.pack_nil();
            break;
        }
    }
}
