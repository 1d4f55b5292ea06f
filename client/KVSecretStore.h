// The secret store: named values (credentials, proxy and EDI settings, EDI
// session ids) kept in one block of locked memory, every 16-byte block of it
// AES-256 encrypted under the store key, the block inaccessible between
// operations. Names are never kept: an entry holds the Keccak-256 digest of
// its name. The used part of the block is the blob that CCryptoStorage saves
// in the table CryptoStorage.
//
// Blob layout (little-endian, every 16 bytes encrypted separately):
//   store header, 48 bytes: "CS", 6 zero bytes, entry count (8), store
//     digest (32: Keccak-256 of the encrypted bytes from offset 48 to the
//     end; zero for an empty store)
//   per entry: header of 48 bytes ("CS", 6 zero, CRC-64 register of the
//     encrypted value area (8; 0 for an empty value), type (4), 4 zero,
//     name length 32 (8), value length (8), 8 zero), the 32-byte name
//     digest, the value zero-padded to a multiple of 16.
//
// Public operations of one store are serialised by the store's own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SecureMemory.h"

struct AesContext;

class CKVSecretStore {
public:
    // Load results.
    static constexpr int kLoadNoData = -1;
    static constexpr int kLoadOk = 0;
    static constexpr int kLoadBadMagic = 1;
    static constexpr int kLoadNoMemory = 2;
    static constexpr int kLoadBadDigest = 3;
    static constexpr int kLoadBadEntry = 4;

    // Value type codes the store itself uses (eValueType).
    static constexpr int32_t kTypeWString = 3;
    static constexpr int32_t kTypeString = 4;

    CKVSecretStore(const uint8_t* key, size_t keyLength);
    ~CKVSecretStore();
    CKVSecretStore(const CKVSecretStore&) = delete;
    CKVSecretStore& operator=(const CKVSecretStore&) = delete;

    bool Lock();
    bool Unlock();
    bool IsLocked() const;
    bool IsKeyReady() const { return m_keyReady; }

    int LoadFromBlob(const uint8_t* bytes, uint64_t length);
    uint64_t GetUsedSize();
    // A copy of the blob (the used part of the block) in zeroing memory.
    kv::platform::ZeroingBytes GetBlob();

    void SetString(const esapi::SecureStringA& name, const esapi::SecureStringA& value);
    void SetWString(const esapi::SecureStringA& name, const esapi::SecureStringW& value);
    void AddString(const esapi::SecureStringA& name, const esapi::SecureStringA& value);
    void AddWString(const esapi::SecureStringA& name, const esapi::SecureStringW& value);
    void SetByte(const esapi::SecureStringA& name, int32_t type, uint8_t value);
    void SetInt(const esapi::SecureStringA& name, int32_t type, int32_t value);
    void AddByte(const esapi::SecureStringA& name, int32_t type, uint8_t value);
    void AddInt(const esapi::SecureStringA& name, int32_t type, int32_t value);

    esapi::SecureStringA GetString(const esapi::SecureStringA& name);
    esapi::SecureStringW GetWString(const esapi::SecureStringA& name);
    uint8_t GetByte(const esapi::SecureStringA& name, int32_t type, uint8_t defaultValue);
    int32_t GetInt(const esapi::SecureStringA& name, int32_t type, int32_t defaultValue);
    uint64_t GetValueLength(const esapi::SecureStringA& name);
    uint64_t GetValueChecksum(const esapi::SecureStringA& name);
    bool Remove(const esapi::SecureStringA& name);
    int64_t Find(const esapi::SecureStringA& name);

    uint64_t GetEntryCount();
    // Set by every added, changed or removed entry; cleared by construction,
    // by a load and by ResetModified (after a save).
    bool IsModified() const;
    void ResetModified();

private:
    struct EntryHeader {
        bool magicOk = false;
        uint64_t checksum = 0;
        int32_t type = 0;
        uint64_t nameLength = 0;
        uint64_t valueLength = 0;
    };
    class AccessScope;

    // Everything below runs with the mutex held and the block accessible.
    int64_t FindLocked(const esapi::SecureStringA& name) const;
    bool RemoveLocked(int64_t index);
    void AppendLocked(const esapi::SecureStringA& name, const uint8_t* value, uint64_t length, int32_t type);
    void PutFixedLocked(const esapi::SecureStringA& name, int32_t type, const uint8_t* value, size_t size, bool appendWhenAbsent);
    bool Grow(uint64_t needed);
    void ClearLocked();
    uint64_t EndOfStore() const;
    EntryHeader ReadEntryHeader(uint64_t offset) const;
    void WriteEntryHeader(uint64_t offset, const EntryHeader& header);
    void WriteStoreHeader(bool withDigest);
    void ComputeStoreDigest(uint8_t digest[32]) const;
    uint64_t EntryChecksum(uint64_t index) const;
    void EncryptTo(uint64_t offset, const uint8_t* plain, uint64_t length);
    void DecryptFrom(uint64_t offset, uint8_t* plain, uint64_t paddedLength) const;
    bool ReadValueLocked(const esapi::SecureStringA& name, int32_t type, bool checkType, kv::platform::ZeroingBytes& value);
    bool LockLocked();
    bool UnlockLocked();

    mutable std::mutex m_mutex;
    AesContext* m_aes = nullptr;
    uint8_t m_key[32] = {};
    const uint8_t m_magic[2] = {0x43, 0x53};
    kv::platform::LockedBlock m_block;
    uint64_t m_cursor = 0;
    uint64_t m_count = 0;
    bool m_keyReady = false;
    bool m_locked = false;
    bool m_modified = false;
    std::vector<uint64_t> m_offsets;
    std::vector<esapi::SecureStringA> m_nameDigests;
};

// Compares two digest texts through their Keccak-512 digests, without an
// early exit; 0 when equal.
uint8_t HashedStringsDiffer(const esapi::SecureStringA& a, const esapi::SecureStringA& b);
