// What the LAN code's msgpack packing and unpacking share: the limits every
// unpack runs under and a packer target that appends to a byte vector.
#pragma once

#include <msgpack.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// No count of a body can exceed the body's own length (every element takes
// at least one byte), and no LAN body nests deeper than a map of scalars or
// an array of integers. Bodies that hold no arrays or maps at all (table
// rows) pass containers = false, so none is allocated.
inline msgpack::unpack_limit KVNetUnpackLimit(size_t bodyLength, bool containers = true)
{
    const size_t counts = containers ? bodyLength : 0;
    constexpr size_t kMaxDepth = 4;
    return msgpack::unpack_limit(counts, counts, bodyLength, bodyLength, bodyLength, kMaxDepth);
}

// msgpack::packer target appending to a byte vector.
struct KVNetByteWriter {
    std::vector<uint8_t>& out;
    void write(const char* data, size_t size)
    {
        const size_t used = out.size();
        out.resize(used + size);
        std::memcpy(out.data() + used, data, size);
    }
};
