// Builds dBase table bytes by hand, so tests can write exactly the header,
// descriptors and records a case needs (damaged ones included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// The length is one byte, so a field holds at most 255 bytes, and it feeds both the descriptor and
// the computed record length.
struct DbfFieldSpec {
    std::string name;
    char type = 'C';
    uint8_t length = 10;
    uint8_t decimals = 0;
};

struct DbfSpec {
    uint8_t version = 0x03;
    // The year byte counts from 1900, so 124 is 2024.
    uint8_t year = 124, month = 3, day = 1;
    std::vector<DbfFieldSpec> fields;
    // Records as stored: deletion flag first, then the fields' bytes.
    std::vector<std::string> records;
    // -1: computed from the content.
    int64_t recordCount = -1;
    // A value of 0 or more is written as given. A set headerLength also cuts or pads the bytes
    // before the records, while recordLength changes the header's number alone.
    int headerLength = -1;
    int recordLength = -1;
    bool terminator = true;
};

inline bool DbfLongHeader(uint8_t v)
{
    return v == 0x04 || v == 0x0C || v == 0x84 || v == 0x8C;
}

inline std::string BuildDbf(const DbfSpec& s)
{
    const bool longHeader = DbfLongHeader(s.version);
    const size_t headerSize = longHeader ? 68 : 32;
    const size_t descriptorSize = longHeader ? 48 : 32;
    // Starts at 1 for the deletion flag: fields of 10 and 5 bytes give 16.
    int recordLength = 1;
    for (const auto& f : s.fields)
        recordLength += f.length;
    if (s.recordLength >= 0)
        recordLength = s.recordLength;
    // Two fields in the short layout give 32 + 2 * 32 + 1 = 97.
    const size_t descriptors = headerSize + s.fields.size() * descriptorSize + (s.terminator ? 1 : 0);
    const int headerLength = s.headerLength >= 0 ? s.headerLength : static_cast<int>(descriptors);
    const uint32_t count = s.recordCount >= 0 ? static_cast<uint32_t>(s.recordCount) : static_cast<uint32_t>(s.records.size());

    std::string out(headerSize, '\0');
    out[0] = static_cast<char>(s.version);
    out[1] = static_cast<char>(s.year);
    out[2] = static_cast<char>(s.month);
    out[3] = static_cast<char>(s.day);
    // Lowest byte first: a count of 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    out[8] = static_cast<char>(headerLength & 0xFF);
    out[9] = static_cast<char>((headerLength >> 8) & 0xFF);
    out[10] = static_cast<char>(recordLength & 0xFF);
    out[11] = static_cast<char>((recordLength >> 8) & 0xFF);
    for (const auto& f : s.fields) {
        std::string d(descriptorSize, '\0');
        const size_t nameMax = longHeader ? 32 : 11;
        // Both lengths are equal, so d keeps its size and the offsets below hold. A shorter name
        // leaves zeros after it.
        d.replace(0, std::min(nameMax, f.name.size()), f.name.substr(0, nameMax));
        if (longHeader) {
            d[32] = f.type;
            d[33] = static_cast<char>(f.length);
            d[34] = static_cast<char>(f.decimals);
        } else {
            d[11] = f.type;
            d[16] = static_cast<char>(f.length);
            d[17] = static_cast<char>(f.decimals);
        }
        out += d;
    }
    if (s.terminator)
        out += '\x0D';
    // Records must begin at headerLength. A computed length already matches; a given 64 over 97
    // bytes drops the second descriptor and the terminator.
    if (out.size() < static_cast<size_t>(headerLength))
        out.resize(static_cast<size_t>(headerLength), '\0');
    else if (s.headerLength >= 0)
        out.resize(static_cast<size_t>(headerLength));
    for (const auto& r : s.records)
        out += r;
    out += '\x1A';
    return out;
}

// One record from the fields' texts, each padded with blanks (numbers are
// right-aligned by the caller).
inline std::string DbfRecord(const std::vector<DbfFieldSpec>& fields, const std::vector<std::string>& values,
                             bool deleted = false)
{
    std::string r(1, deleted ? '*' : ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string v = i < values.size() ? values[i] : std::string();
        // Also cuts a longer value, so the fields after it keep their offsets.
        v.resize(fields[i].length, ' ');
        r += v;
    }
    return r;
}

}  // namespace kv::test
