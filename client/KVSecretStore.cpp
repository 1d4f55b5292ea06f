/*
 * Keeps named, typed values encrypted in one memory block that can be locked between uses. The
 * block holds a 48-byte store header and then the entries, each a 48-byte header, a 32-byte name
 * digest and the value padded to 16 bytes, all encrypted with AES. Beside the block, m_offsets and
 * m_nameDigests run in step, one element per entry, so a name is found without decrypting. Public
 * methods take m_mutex, and those that read or change entries open the block through AccessScope
 * before the helpers work on it. GetBlob gives out the encrypted bytes, and LoadFromBlob rebuilds
 * both lists from them.
 */
#include "KVSecretStore.h"

#include <cstring>

#include "KVCryptoPrimitives.h"

using kv::platform::SecureZero;
using kv::platform::ZeroingBytes;

namespace {

// Three AES blocks, for the store header and entry headers alike. Since every part is padded to 16
// bytes, all offsets are multiples of 16.
constexpr uint64_t kHeaderSize = 48;
constexpr uint64_t kNameSize = 32;

// Rounds up to whole AES blocks: 0 stays 0, 5 and 16 give 16, 17 gives 32. Within 15 of the
// largest uint64_t the sum wraps and the result is smaller than n, which EncryptTo and
// AppendLocked test for.
uint64_t Round16(uint64_t n)
{
    return (n + 15) / 16 * 16;
}

// Lowest byte first whatever the processor, so 0x0102 is stored as 02 01 and six zero bytes.
// GetU64 is the inverse.
void PutU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetU64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// OR over the XOR of every byte pair: 0 when equal, no early exit.
uint8_t BytesDiffer(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= static_cast<uint8_t>(a[i] ^ b[i]);
    return acc;
}

// The 32 digest bytes become 64 lower-case hex digits, 0xAF giving "af". LoadFromBlob spells the
// stored digests the same way; if the two differed, loaded entries would no longer be found.
esapi::SecureStringA NameDigestText(const esapi::SecureStringA& name)
{
    uint8_t raw[32];
    kv::crypto::Keccak256(reinterpret_cast<const uint8_t*>(name.data()), name.size(), raw);
    esapi::SecureStringA text;
    text.reserve(64);
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : raw) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    SecureZero(raw, sizeof raw);
    return text;
}

}  // namespace

// Compares the Keccak-512 texts of both inputs, so inputs of different lengths are still compared
// over equally long texts. 0 means equal.
uint8_t HashedStringsDiffer(const esapi::SecureStringA& a, const esapi::SecureStringA& b)
{
    esapi::SecureStringA ha = kv::crypto::Keccak512Hex(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    esapi::SecureStringA hb = kv::crypto::Keccak512Hex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    const size_t n = ha.size() < hb.size() ? ha.size() : hb.size();
    return BytesDiffer(reinterpret_cast<const uint8_t*>(ha.data()), reinterpret_cast<const uint8_t*>(hb.data()), n);
}

// Makes a locked block accessible for one operation and locks it again when
// it was locked before.
class CKVSecretStore::AccessScope {
public:
    // Declare it after the lock_guard: it is then destroyed first and locks the block again while
    // m_mutex is still held. The state is copied because UnlockLocked clears m_locked.
    explicit AccessScope(CKVSecretStore& store) : m_store(store), m_wasLocked(store.m_locked)
    {
        if (m_wasLocked)
            m_store.UnlockLocked();
    }
    ~AccessScope()
    {
        if (m_wasLocked)
            m_store.LockLocked();
    }

private:
    CKVSecretStore& m_store;
    bool m_wasLocked;
};

// With a null or too short key m_keyReady stays false. AppendLocked then stores nothing and
// LoadFromBlob refuses, so the store remains empty and m_aes is not used.
CKVSecretStore::CKVSecretStore(const uint8_t* key, size_t keyLength)
{
    if (key && keyLength >= sizeof m_key) {
        std::memcpy(m_key, key, sizeof m_key);
        m_aes = kv::crypto::AesCreate(key, keyLength);
        m_keyReady = m_aes != nullptr;
    }
}

CKVSecretStore::~CKVSecretStore()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    SecureZero(m_key, sizeof m_key);
    kv::crypto::AesDestroy(m_aes);
    m_aes = nullptr;
    // Works after AesDestroy because it only releases memory and decrypts nothing.
    ClearLocked();
}

bool CKVSecretStore::LockLocked()
{
    if (m_block.empty())
        return false;
    m_locked = m_block.Protect();
    return m_locked;
}

// False also means that the block was not locked. When Unprotect fails, m_locked stays set.
bool CKVSecretStore::UnlockLocked()
{
    if (!m_locked)
        return false;
    if (!m_block.Unprotect())
        return false;
    m_locked = false;
    return true;
}

bool CKVSecretStore::Lock()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return LockLocked();
}

bool CKVSecretStore::Unlock()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return UnlockLocked();
}

bool CKVSecretStore::IsLocked() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_locked;
}

bool CKVSecretStore::IsModified() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_modified;
}

void CKVSecretStore::ResetModified()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_modified = false;
}

// Leaves an empty store with its key, ready for new values; Grow allocates a block again when one
// is needed.
void CKVSecretStore::ClearLocked()
{
    m_modified = false;
    m_block.Release();
    m_locked = false;
    m_cursor = 0;
    m_count = 0;
    m_offsets.clear();
    m_nameDigests.clear();
}

// Pads with zeros and encrypts in a separate buffer, so the plain text does not appear in m_block.
// The caller must have made room for Round16(length) bytes at offset.
void CKVSecretStore::EncryptTo(uint64_t offset, const uint8_t* plain, uint64_t length)
{
    const uint64_t padded = Round16(length);
    if (padded < length)
        return;  // no value of that size fits the store
    ZeroingBytes buffer(padded, 0);
    if (length)
        std::memcpy(buffer.data(), plain, length);
    for (uint64_t i = 0; i < padded; i += 16)
        kv::crypto::AesEncrypt(m_aes, buffer.data() + i, buffer.data() + i);
    std::memcpy(m_block.data() + offset, buffer.data(), padded);
}

// paddedLength must be a multiple of 16 and plain must hold that many bytes, as decryption runs in
// place in the caller's buffer.
void CKVSecretStore::DecryptFrom(uint64_t offset, uint8_t* plain, uint64_t paddedLength) const
{
    std::memcpy(plain, m_block.data() + offset, paddedLength);
    for (uint64_t i = 0; i < paddedLength; i += 16)
        kv::crypto::AesDecrypt(m_aes, plain + i, plain + i);
}

// The byte positions must match WriteEntryHeader: mark at 0, checksum at 8, type at 16, name
// length at 24, value length at 32. The mark is checked after decryption, so a block written with
// another key is normally noticed here too.
CKVSecretStore::EntryHeader CKVSecretStore::ReadEntryHeader(uint64_t offset) const
{
    uint8_t raw[kHeaderSize];
    DecryptFrom(offset, raw, kHeaderSize);
    EntryHeader h;
    h.magicOk = BytesDiffer(raw, m_magic, 2) == 0;
    h.checksum = GetU64(raw + 8);
    h.type = static_cast<int32_t>(GetU32(raw + 16));
    h.nameLength = GetU64(raw + 24);
    h.valueLength = GetU64(raw + 32);
    SecureZero(raw, sizeof raw);
    return h;
}

void CKVSecretStore::WriteEntryHeader(uint64_t offset, const EntryHeader& h)
{
    uint8_t raw[kHeaderSize] = {};
    raw[0] = m_magic[0];
    raw[1] = m_magic[1];
    PutU64(raw + 8, h.checksum);
    PutU32(raw + 16, static_cast<uint32_t>(h.type));
    PutU64(raw + 24, h.nameLength);
    PutU64(raw + 32, h.valueLength);
    EncryptTo(offset, raw, kHeaderSize);
    SecureZero(raw, sizeof raw);
}

// Derived from the last entry's header, so the block must be accessible and that header already
// written. A single entry with a 5-byte value ends at 48 + 48 + 32 + 16 = 144. An empty store
// gives 0, not 48, and callers test for that.
uint64_t CKVSecretStore::EndOfStore() const
{
    if (m_count == 0 || m_offsets.empty())
        return 0;
    const uint64_t last = m_offsets.back();
    const EntryHeader h = ReadEntryHeader(last);
    return last + kHeaderSize + Round16(h.nameLength) + Round16(h.valueLength);
}

// Covers the encrypted bytes from the first entry to the end of the last. The store header is left
// out because it holds the digest itself. An empty store has a digest of 32 zero bytes.
void CKVSecretStore::ComputeStoreDigest(uint8_t digest[32]) const
{
    std::memset(digest, 0, 32);
    const uint64_t end = EndOfStore();
    if (m_count == 0 || end <= kHeaderSize)
        return;
    kv::crypto::Keccak256(m_block.data() + kHeaderSize, end - kHeaderSize, digest);
}

// The count goes to bytes 8 to 15 and the digest to 16 to 47. With a digest this has to follow
// every change to the entries, or loading the blob would fail. It leaves m_cursor behind the store
// header, so callers set the cursor again.
void CKVSecretStore::WriteStoreHeader(bool withDigest)
{
    uint8_t raw[kHeaderSize] = {};
    raw[0] = m_magic[0];
    raw[1] = m_magic[1];
    PutU64(raw + 8, m_count);
    if (withDigest)
        ComputeStoreDigest(raw + 16);
    EncryptTo(0, raw, kHeaderSize);
    SecureZero(raw, sizeof raw);
    m_cursor = kHeaderSize;
}

// Runs over the encrypted, padded value, so both the value and a header with its lengths must
// already be in the block. A missing entry or an empty value gives 0.
uint64_t CKVSecretStore::EntryChecksum(uint64_t index) const
{
    if (m_count == 0 || index >= m_offsets.size())
        return 0;
    const uint64_t offset = m_offsets[index];
    const EntryHeader h = ReadEntryHeader(offset);
    if (h.valueLength == 0)
        return 0;
    const uint64_t valueAt = offset + kHeaderSize + Round16(h.nameLength);
    return kv::crypto::Crc64Register(m_block.data() + valueAt, Round16(h.valueLength));
}

// needed counts the free bytes wanted behind the last entry, not a total size. A full block of 144
// bytes asked for 96 more is replaced by one requested with 240. On failure the old block stays in
// place.
bool CKVSecretStore::Grow(uint64_t needed)
{
    const uint64_t end = EndOfStore();
    const uint64_t start = end == 0 ? kHeaderSize : end;
    // The size is compared with start first, so the subtraction cannot wrap.
    if (!m_block.empty() && m_block.size() >= start && m_block.size() - start >= needed)
        return true;
    const uint64_t base = m_block.empty() ? kHeaderSize : m_block.size();
    kv::platform::LockedBlock fresh;
    if (!fresh.Allocate(base + needed))
        return false;
    if (!m_block.empty())
        std::memcpy(fresh.data(), m_block.data(), m_block.size());
    m_block.swap(fresh);
    // After the swap fresh holds the old block, which is given up here.
    fresh.Release();
    // No digest yet, since the caller is about to add data: AppendLocked writes the complete
    // header at its end, and LoadFromBlob copies the blob over this one.
    WriteStoreHeader(false);
    return true;
}

// Returns the position in m_offsets, or -1. Only m_nameDigests is read, so this works while the
// block is locked; GetValueLength, Remove and Find rely on that.
int64_t CKVSecretStore::FindLocked(const esapi::SecureStringA& name) const
{
    const esapi::SecureStringA digest = NameDigestText(name);
    for (size_t i = 0; i < m_nameDigests.size(); ++i) {
        if (HashedStringsDiffer(digest, m_nameDigests[i]) == 0)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// Does not look for the name: callers check for it or remove it first, which keeps each name
// single. Without a key, with a length that wraps or without memory it returns before changing any
// entry.
void CKVSecretStore::AppendLocked(const esapi::SecureStringA& name, const uint8_t* value, uint64_t length, int32_t type)
{
    if (!m_keyReady || Round16(length) < length)
        return;
    // A 5-byte value needs 48 + 32 + 16 = 96 bytes.
    const uint64_t needed = kHeaderSize + kNameSize + Round16(length);
    if (!Grow(needed))
        return;
    const uint64_t end = EndOfStore();
    m_cursor = end == 0 ? kHeaderSize : end;

    m_count += 1;
    m_modified = true;
    const uint64_t offset = m_cursor;
    m_offsets.push_back(offset);
    m_nameDigests.push_back(NameDigestText(name));

    EntryHeader h;
    h.type = type;
    h.nameLength = kNameSize;
    h.valueLength = length;
    // Written twice: EntryChecksum takes the lengths from the stored header, so one with checksum
    // 0 must be there before the real checksum can be computed and put in.
    WriteEntryHeader(offset, h);
    uint8_t raw[32];
    kv::crypto::Keccak256(reinterpret_cast<const uint8_t*>(name.data()), name.size(), raw);
    EncryptTo(offset + kHeaderSize, raw, kNameSize);
    SecureZero(raw, sizeof raw);
    if (length)
        EncryptTo(offset + kHeaderSize + kNameSize, value, length);

    h.checksum = EntryChecksum(m_offsets.size() - 1);
    WriteEntryHeader(offset, h);
    WriteStoreHeader(true);
    m_cursor = EndOfStore();
}

bool CKVSecretStore::RemoveLocked(int64_t index)
{
    if (m_count == 0 || index < 0 || static_cast<uint64_t>(index) >= m_offsets.size())
        return false;
    m_modified = true;
    if (m_offsets.size() == 1) {
        m_count = 0;
        m_offsets.clear();
        m_nameDigests.clear();
        m_cursor = 0;
        // The whole block is overwritten, store header included, but kept for reuse. The next
        // AppendLocked writes a new header.
        kv::platform::FillRandom(m_block.data(), m_block.size());
        return true;
    }
    const size_t i = static_cast<size_t>(index);
    const uint64_t end = EndOfStore();
    const uint64_t start = m_offsets[i];
    const uint64_t next = i + 1 < m_offsets.size() ? m_offsets[i + 1] : end;
    // With entries at 48, 144 and 240 and the end at 336, removing the second moves 96 bytes from
    // 240 to 144, and the third entry's offset becomes 144. The encryption does not depend on the
    // position, so moved entries stay readable and their checksums valid. The ranges can overlap,
    // hence memmove.
    std::memmove(m_block.data() + start, m_block.data() + next, end - next);
    m_offsets.erase(m_offsets.begin() + static_cast<std::ptrdiff_t>(i));
    m_nameDigests.erase(m_nameDigests.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t k = i; k < m_offsets.size(); ++k)
        m_offsets[k] -= next - start;
    m_count -= 1;
    // Only now do count and offsets describe the shortened store, which the new digest is taken
    // from.
    WriteStoreHeader(true);
    const uint64_t newEnd = EndOfStore();
    // The bytes behind the new end still hold the old last part of the store.
    kv::platform::FillRandom(m_block.data() + newEnd, m_block.size() - newEnd);
    m_cursor = newEnd;
    return true;
}

// Replaces the whole content with an encrypted blob as GetBlob returns it. A bad store header or
// digest leaves the store empty, while a bad entry keeps those before it and returns
// kLoadBadEntry. Null or empty input returns before anything is changed.
int CKVSecretStore::LoadFromBlob(const uint8_t* bytes, uint64_t length)
{
    if (!bytes || length == 0)
        return kLoadNoData;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_keyReady)
        return kLoadBadMagic;
    ClearLocked();
    // The new block is requested with two header sizes plus length; the limit keeps that sum, and
    // a rounding up to the allocation granularity, from wrapping.
    if (length > SIZE_MAX - 2 * kHeaderSize - kv::platform::AllocationGranularity() || !Grow(kHeaderSize + length)) {
        ClearLocked();
        return kLoadNoMemory;
    }
    std::memcpy(m_block.data(), bytes, length);
    if (length < kHeaderSize) {
        ClearLocked();
        return kLoadBadMagic;
    }

    uint8_t header[kHeaderSize];
    DecryptFrom(0, header, kHeaderSize);
    if (BytesDiffer(header, m_magic, 2) != 0) {
        SecureZero(header, sizeof header);
        ClearLocked();
        return kLoadBadMagic;
    }
    const uint64_t count = GetU64(header + 8);
    uint8_t savedDigest[32];
    std::memcpy(savedDigest, header + 16, 32);
    SecureZero(header, sizeof header);

    m_cursor = kHeaderSize;
    bool badEntry = false;
    for (uint64_t n = 0; n < count; ++n) {
        // The cursor is compared with length first, so the subtraction cannot wrap.
        if (m_cursor > length || length - m_cursor < kHeaderSize) {
            badEntry = true;
            break;
        }
        const EntryHeader h = ReadEntryHeader(m_cursor);
        // A value length of at most length, itself limited above, also keeps Round16 and the sum
        // for size from wrapping.
        if (!h.magicOk || h.nameLength != kNameSize || h.valueLength > length) {
            badEntry = true;
            break;
        }
        const uint64_t size = kHeaderSize + Round16(h.nameLength) + Round16(h.valueLength);
        if (length - m_cursor < size) {
            badEntry = true;
            break;
        }
        uint8_t name[kNameSize];
        DecryptFrom(m_cursor + kHeaderSize, name, kNameSize);
        esapi::SecureStringA text;
        static const char digits[] = "0123456789abcdef";
        for (uint8_t b : name) {
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 15]);
        }
        SecureZero(name, sizeof name);
        m_offsets.push_back(m_cursor);
        m_nameDigests.push_back(std::move(text));
        m_count = m_offsets.size();
        m_cursor += size;
    }
    if (badEntry) {
        // Keep the entries read before the bad one, as a consistent store.
        m_count = m_offsets.size();
        // The saved digest covered all entries, so a new one is made for those kept. If none was
        // kept, the whole block is filled with random bytes below.
        WriteStoreHeader(true);
        const uint64_t end = EndOfStore();
        const uint64_t from = end == 0 ? 0 : end;
        kv::platform::FillRandom(m_block.data() + from, m_block.size() - from);
        m_cursor = end;
        return kLoadBadEntry;
    }
    m_count = count;
    uint8_t digest[32];
    // Possible only after the loop, because the end of the digested range comes from the last
    // entry in m_offsets.
    ComputeStoreDigest(digest);
    const bool same = BytesDiffer(digest, savedDigest, 32) == 0;
    SecureZero(digest, sizeof digest);
    if (!same) {
        ClearLocked();
        return kLoadBadDigest;
    }
    // Whatever followed the used part in the blob is not kept.
    const uint64_t end = EndOfStore();
    if (end < m_block.size())
        kv::platform::FillRandom(m_block.data() + end, m_block.size() - end);
    m_cursor = end;
    return kLoadOk;
}

uint64_t CKVSecretStore::GetUsedSize()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_block.empty() || m_count == 0)
        return 0;
    AccessScope access(*this);
    return EndOfStore();
}

// Copies the used part as it stands, still encrypted, so LoadFromBlob needs the same key to read
// it. An empty store gives an empty result.
ZeroingBytes CKVSecretStore::GetBlob()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ZeroingBytes out;
    if (m_block.empty() || m_count == 0)
        return out;
    AccessScope access(*this);
    const uint64_t end = EndOfStore();
    out.assign(m_block.data(), m_block.data() + end);
    return out;
}

uint64_t CKVSecretStore::GetEntryCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

// An existing entry is removed and the new one appended, so the value may change in length and
// type. The entry moves to the end, which changes the indexes Find returns.
void CKVSecretStore::SetString(const esapi::SecureStringA& name, const esapi::SecureStringA& value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    const int64_t index = FindLocked(name);
    if (index >= 0)
        RemoveLocked(index);
    AppendLocked(name, reinterpret_cast<const uint8_t*>(value.data()), value.size(), kTypeString);
}

namespace {
// Stores two bytes per UTF-16 unit, low byte first, so the format does not depend on the size of
// wchar_t. Characters above U+FFFF become a surrogate pair.
ZeroingBytes ToUtf16LE(const esapi::SecureStringW& value)
{
    ZeroingBytes out;
    out.reserve(value.size() * 2);
    for (wchar_t wc : value) {
        auto c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // U+1F600 leaves 0xF600, which gives the units D83D and DE00, stored as 3D D8 00 DE.
            c -= 0x10000;
            const uint32_t hi = 0xD800 + (c >> 10), lo = 0xDC00 + (c & 0x3FF);
            out.push_back(static_cast<uint8_t>(hi));
            out.push_back(static_cast<uint8_t>(hi >> 8));
            out.push_back(static_cast<uint8_t>(lo));
            out.push_back(static_cast<uint8_t>(lo >> 8));
        } else {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    return out;
}

// Joins surrogate pairs to one character again. A surrogate without its partner is passed on as it
// is, and an odd last byte is dropped.
esapi::SecureStringW FromUtf16LE(const uint8_t* p, size_t bytes)
{
    esapi::SecureStringW out;
    const size_t units = bytes / 2;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = p[2 * i] | (static_cast<uint32_t>(p[2 * i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const uint32_t v = p[2 * i + 2] | (static_cast<uint32_t>(p[2 * i + 3]) << 8);
            if (v >= 0xDC00 && v < 0xE000) {
                // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips
                // the second unit.
                u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                ++i;
            }
        }
        out.push_back(static_cast<wchar_t>(u));
    }
    return out;
}
}  // namespace

void CKVSecretStore::SetWString(const esapi::SecureStringA& name, const esapi::SecureStringW& value)
{
    const ZeroingBytes bytes = ToUtf16LE(value);
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    const int64_t index = FindLocked(name);
    if (index >= 0)
        RemoveLocked(index);
    AppendLocked(name, bytes.data(), bytes.size(), kTypeWString);
}

// An existing name keeps its value and type, whatever type it has.
void CKVSecretStore::AddString(const esapi::SecureStringA& name, const esapi::SecureStringA& value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    if (FindLocked(name) < 0)
        AppendLocked(name, reinterpret_cast<const uint8_t*>(value.data()), value.size(), kTypeString);
}

void CKVSecretStore::AddWString(const esapi::SecureStringA& name, const esapi::SecureStringW& value)
{
    const ZeroingBytes bytes = ToUtf16LE(value);
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    if (FindLocked(name) < 0)
        AppendLocked(name, bytes.data(), bytes.size(), kTypeWString);
}

// Overwrites the value in place, so the entry keeps its offset and index, unlike with SetString.
// The size test compares padded sizes: a 4-byte value fits the 16-byte area of another 4-byte
// value.
void CKVSecretStore::PutFixedLocked(const esapi::SecureStringA& name, int32_t type, const uint8_t* value, size_t size,
                                    bool appendWhenAbsent)
{
    const int64_t index = FindLocked(name);
    if (index < 0) {
        if (appendWhenAbsent)
            AppendLocked(name, value, size, type);
        return;
    }
    const uint64_t offset = m_offsets[static_cast<size_t>(index)];
    EntryHeader h = ReadEntryHeader(offset);
    // Only an entry of the same type whose value area can take the value is
    // overwritten; an empty value has no area to write into.
    if (h.type != type || Round16(h.valueLength) < Round16(size))
        return;
    EncryptTo(offset + kHeaderSize + Round16(h.nameLength), value, size);
    m_modified = true;
    // The order counts: the checksum is taken from the new value, the entry header carries the
    // checksum, and the store digest covers both.
    h.checksum = EntryChecksum(static_cast<uint64_t>(index));
    WriteEntryHeader(offset, h);
    WriteStoreHeader(true);
    m_cursor = EndOfStore();
}

void CKVSecretStore::SetByte(const esapi::SecureStringA& name, int32_t type, uint8_t value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    PutFixedLocked(name, type, &value, 1, true);
}

void CKVSecretStore::SetInt(const esapi::SecureStringA& name, int32_t type, int32_t value)
{
    uint8_t raw[4];
    // Stored lowest byte first, as GetInt reads it back with GetU32.
    PutU32(raw, static_cast<uint32_t>(value));
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    PutFixedLocked(name, type, raw, 4, true);
}

// Goes through SetByte, so an existing entry of the same type takes the new value.
void CKVSecretStore::AddByte(const esapi::SecureStringA& name, int32_t type, uint8_t value)
{
    SetByte(name, type, value);
}

void CKVSecretStore::AddInt(const esapi::SecureStringA& name, int32_t type, int32_t value)
{
    SetInt(name, type, value);
}

// Returns false for an unknown name or, with checkType, another type; value is then empty. An
// empty stored value gives true with no bytes, which lets callers tell the two apart.
bool CKVSecretStore::ReadValueLocked(const esapi::SecureStringA& name, int32_t type, bool checkType, ZeroingBytes& value)
{
    value.clear();
    const int64_t index = FindLocked(name);
    if (index < 0)
        return false;
    const uint64_t offset = m_offsets[static_cast<size_t>(index)];
    const EntryHeader h = ReadEntryHeader(offset);
    if (!h.magicOk || (checkType && h.type != type))
        return false;
    const uint64_t padded = Round16(h.valueLength);
    ZeroingBytes buffer(padded, 0);
    if (padded)
        DecryptFrom(offset + kHeaderSize + Round16(h.nameLength), buffer.data(), padded);
    // Drops the padding: of the 16 bytes decrypted for a 5-byte value only 5 are passed on.
    value.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(h.valueLength));
    return true;
}

esapi::SecureStringA CKVSecretStore::GetString(const esapi::SecureStringA& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    ZeroingBytes value;
    esapi::SecureStringA out;
    // A missing name, another type and an empty value all give an empty string.
    if (ReadValueLocked(name, kTypeString, true, value))
        out.assign(reinterpret_cast<const char*>(value.data()), value.size());
    return out;
}

esapi::SecureStringW CKVSecretStore::GetWString(const esapi::SecureStringA& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    ZeroingBytes value;
    if (ReadValueLocked(name, kTypeWString, true, value))
        return FromUtf16LE(value.data(), value.size());
    return {};
}

uint8_t CKVSecretStore::GetByte(const esapi::SecureStringA& name, int32_t type, uint8_t defaultValue)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    ZeroingBytes value;
    // The default also stands in for an entry of another type or one without bytes.
    if (ReadValueLocked(name, type, true, value) && !value.empty())
        return value[0];
    return defaultValue;
}

int32_t CKVSecretStore::GetInt(const esapi::SecureStringA& name, int32_t type, int32_t defaultValue)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AccessScope access(*this);
    ZeroingBytes value;
    if (ReadValueLocked(name, type, true, value) && value.size() >= 4)
        return static_cast<int32_t>(GetU32(value.data()));
    return defaultValue;
}

uint64_t CKVSecretStore::GetValueLength(const esapi::SecureStringA& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const int64_t index = FindLocked(name);
    if (index < 0)
        return 0;
    AccessScope access(*this);
    const EntryHeader h = ReadEntryHeader(m_offsets[static_cast<size_t>(index)]);
    // Wide text is counted in UTF-16 units, not characters: U+1F600 alone takes 4 bytes and counts
    // 2.
    return h.type == kTypeWString ? h.valueLength / 2 : h.valueLength;
}

// Returns the checksum kept in the entry's header without computing it again. 0 stands for a
// missing name as well as an empty value.
uint64_t CKVSecretStore::GetValueChecksum(const esapi::SecureStringA& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const int64_t index = FindLocked(name);
    if (index < 0)
        return 0;
    AccessScope access(*this);
    return ReadEntryHeader(m_offsets[static_cast<size_t>(index)]).checksum;
}

bool CKVSecretStore::Remove(const esapi::SecureStringA& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_count == 0)
        return false;
    const int64_t index = FindLocked(name);
    if (index < 0)
        return false;
    // Opened only once the name is known, as the search itself does not touch the block.
    AccessScope access(*this);
    return RemoveLocked(index);
}

// The index is valid only until entries are removed or replaced, since later entries move down.
int64_t CKVSecretStore::Find(const esapi::SecureStringA& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return FindLocked(name);
}
