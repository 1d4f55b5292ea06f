/*
 * Derives key bytes from the executable's path, the volume serial, the key text and the current
 * user's SID, and mixes LAN session keys out of two random parts. ComputeMachineDigest is the
 * common base: GetDBKeyLiteral prints its bytes as hex, and GetKey2 folds the user into them. The
 * key text is process-wide state behind a mutex; each CKVCryptKey copies it on construction, so
 * SetKeyText affects only objects made afterwards. SetPath has to come before the derivations. The
 * session-key functions are static and depend on no object.
 */
#include "KVCryptKey.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KVCryptoPrimitives.h"
#include "KVCryptoStorage.h"
#include "KVSecretStore.h"
#include "Logger.h"
#include "platform/InstallIdentity.h"
#include "shared/Crc64.h"
#include "shared/Keccak.h"
#include "shared/TextConv.h"

using kv::platform::SecureZero;
using kv::platform::ZeroingBytes;

namespace {

// The built-in text as the program carries it: mask byte, then the masked
// characters.
constexpr uint8_t kMaskedBuiltIn[1 + CKVCryptKey::kBuiltInTextLength] = {
    0x5A, 0x11, 0x35, 0x36, 0x2C, 0x3B, 0x34, 0x3F, 0x77, 0x08, 0x3B, 0x2C, 0x35, 0x36, 0x2E, 0x69, 0x68};

// Both constants share one atomic so that a reader never pairs an old one with a new one; the
// defaults 0x5B and 0xC6 are held as 0x5BC6.
std::atomic<uint16_t> g_lanConstants{(uint16_t{CKVCryptKey::kDefaultLanChecksumConstant} << 8) |
                                     CKVCryptKey::kDefaultLanAccumulatorConstant};

// D(x): the 32 bytes of a Keccak-256 that hashed x and was then finished a
// second time.
void DoubleFinishedKeccak(const uint8_t* data, size_t length, uint8_t out[32])
{
    // The second finish makes the result differ from kv::crypto::Keccak256 over the same bytes, so
    // the two are not interchangeable: a swap here would change the session keys.
    CKeccak keccak(256);
    keccak.HashBuffer(data, length);
    uint8_t* buffer = out;
    size_t got = 0;
    keccak.GetHashBytes(&buffer, &got);
    SecureZero(&keccak, sizeof keccak);
}

// Guards the flag and the masked text together; the zeroed array is not read until g_textSet is
// true.
std::mutex g_textMutex;
bool g_textSet = false;
uint8_t g_maskedText[1 + CKVCryptKey::kBuiltInTextLength] = {};

}  // namespace

esapi::SecureStringA CKVCryptKey::UnmaskBuiltInText()
{
    uint8_t record[1 + kBuiltInTextLength];
    {
        // The record is copied under the lock and unmasked after it, so a concurrent SetKeyText
        // cannot leave a mask from one text beside characters from another.
        std::lock_guard<std::mutex> lock(g_textMutex);
        const uint8_t* source = g_textSet ? g_maskedText : kMaskedBuiltIn;
        for (size_t i = 0; i < sizeof record; ++i)
            record[i] = source[i];
    }
    esapi::SecureStringA text;
    text.reserve(kBuiltInTextLength + 1);
    for (size_t i = 0; i < kBuiltInTextLength; ++i)
        text.push_back(static_cast<char>(record[1 + i] ^ record[0]));
    SecureZero(record, sizeof record);
    return text;
}

void CKVCryptKey::SetKeyText(const esapi::SecureStringA& text)
{
    std::lock_guard<std::mutex> lock(g_textMutex);
    if (text.size() != kBuiltInTextLength) {
        SecureZero(g_maskedText, sizeof g_maskedText);
        g_textSet = false;
        return;
    }
    // A zero mask would store the text unchanged, since x ^ 0 is x, so zero is drawn again.
    uint8_t mask = 0;
    while (mask == 0)
        kv::platform::FillRandom(&mask, 1);
    g_maskedText[0] = mask;
    for (size_t i = 0; i < kBuiltInTextLength; ++i)
        g_maskedText[1 + i] = static_cast<uint8_t>(text[i]) ^ mask;
    g_textSet = true;
}

CKVCryptKey::CKVCryptKey() : m_builtInText(UnmaskBuiltInText()) {}

CKVCryptKey::~CKVCryptKey()
{
    m_builtInText.Wipe();
}

std::string GetVolumeSerialText(const std::wstring& path)
{
    uint32_t serial = 0;
    if (!kv::platform::InstallIdentity().GetVolumeSerialNumber(path, serial))
        serial = 0;
    return FormatHex8(serial);
}

// The path is used as SetPath received it, without normalising, so another spelling of the same
// file normally gives another key. The order of path, digest and serial is part of the key:
// changing it would leave existing databases and secret stores under keys that no longer match.
void CKVCryptKey::ComputeMachineDigest(ZeroingBytes& out) const
{
    out.clear();
    if (m_path.empty())
        return;
    const std::string pathAnsi = WideToAnsi(m_path);
    CKeccak keccak(256);
    keccak.HashString(pathAnsi);
    // The digest text is taken by finishing the same state a second time.
    const std::string pathDigest = keccak.GetHash();

    esapi::SecureStringA material(pathAnsi.c_str(), pathAnsi.size());
    material.append(pathDigest);
    material.append(GetVolumeSerialText(m_path));
    CCrc64 crc;
    crc.Add(material.data(), material.size());
    esapi::SecureStringA crcText(crc.GetHash().c_str());
    material.Wipe();

    out.resize(32);
    // CRC characters take the even positions and key text the odd ones: i = 0 fills out[0] and
    // out[1], i = 15 fills out[30] and out[31].
    for (size_t i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<uint8_t>(crcText[i]);
        out[2 * i + 1] = static_cast<uint8_t>(m_builtInText[i]);
    }
    crcText.Wipe();
}

// Without a SID, or with an empty one, the result is the plain machine digest, so data stored
// under one form of the key does not match the other. An empty path skips the XOR through the size
// check and gives an empty key.
void CKVCryptKey::GetKey2(ZeroingBytes& out) const
{
    ZeroingBytes key;
    ComputeMachineDigest(key);
    esapi::SecureStringW sid;
    if (kv::platform::InstallIdentity().GetCurrentUserSidString(sid)) {
        // The user's text is key material: only the success is logged.
        CLogger::Info("GetCurrentProcessStrTokenUserSid() ok");
        if (!sid.empty() && key.size() == 32) {
            const std::string ansi = WideToAnsi(std::wstring(sid.data(), sid.size()));
            esapi::SecureStringA sidAnsi(ansi.c_str(), ansi.size());
            SecureZero(const_cast<char*>(ansi.data()), ansi.size());
            uint8_t digest[32];
            kv::crypto::Keccak256(reinterpret_cast<const uint8_t*>(sidAnsi.data()), sidAnsi.size(), digest);
            for (size_t i = 0; i < 32; ++i)
                key[i] ^= digest[i];
            SecureZero(digest, sizeof digest);
            sidAnsi.Wipe();
        }
    } else {
        CLogger::Error("GetCurrentProcessStrTokenUserSid() fail");
    }
    sid.Wipe();
    out.swap(key);
}

esapi::SecureStringA CKVCryptKey::GetDBKeyLiteral() const
{
    ZeroingBytes key;
    ComputeMachineDigest(key);
    static const char digits[] = "0123456789abcdef";
    esapi::SecureStringA text;
    // Three opening characters, 64 digits and two closing ones make 69, which fits the 70
    // reserved. An empty path yields the quotes with no digits between them.
    text.reserve(70);
    text.append("\"x'");
    for (uint8_t b : key) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    text.append("'\"");
    return text;
}

void CreateSecretStore(const std::wstring& exePath, CKVSecretStore*& store, CCryptoStorage*& holder)
{
    CKVCryptKey key;
    key.SetPath(exePath);
    ZeroingBytes bytes;
    key.GetKey2(bytes);
    store = new CKVSecretStore(bytes.data(), bytes.size());
    holder = new CCryptoStorage(store);
}

void CKVCryptKey::SetLanMixingConstants(uint8_t checksumConstant, uint8_t accumulatorConstant)
{
    g_lanConstants.store(static_cast<uint16_t>((uint16_t{checksumConstant} << 8) | accumulatorConstant));
}

// The user's digest is only XORed over the random bytes, so a missing SID is logged and the part
// is still usable. Two calls for the same user give different parts.
bool CKVCryptKey::GetSessionKey(std::vector<uint8_t>& part)
{
    std::vector<uint8_t> random(32);
    if (!kv::platform::FillRandom(random.data(), random.size())) {
        CLogger::Error("GetSessionKey: the system's random source failed");
        SecureZero(part.data(), part.size());
        part.clear();
        return false;
    }
    esapi::SecureStringW sid;
    if (kv::platform::InstallIdentity().GetCurrentUserSidString(sid)) {
        // The user's text is key material: only the success is logged, once
        // a run (every connection to the LAN server makes a part).
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            CLogger::Info("GetCurrentProcessStrTokenUserSid() ok");
        const std::string ansi = WideToAnsi(std::wstring(sid.data(), sid.size()));
        esapi::SecureStringA sidAnsi(ansi.c_str(), ansi.size());
        SecureZero(const_cast<char*>(ansi.data()), ansi.size());
        if (!sidAnsi.empty()) {
            uint8_t digest[32];
            DoubleFinishedKeccak(reinterpret_cast<const uint8_t*>(sidAnsi.data()), sidAnsi.size(), digest);
            sidAnsi.Wipe();
            for (size_t i = 0; i < 32; ++i)
                random[i] ^= digest[i];
            SecureZero(digest, sizeof digest);
        }
    } else {
        CLogger::Error("GetCurrentProcessStrTokenUserSid() fail");
    }
    sid.Wipe();
    // The old part is wiped before the swap because a vector frees its memory without clearing it,
    // and after the swap the local one holds that memory.
    SecureZero(part.data(), part.size());
    part.swap(random);
    return true;
}

// The old key is wiped before the sizes are checked, so rejected parts never leave a stale key
// behind. For the same reason key must not be the same vector as either part.
void CKVCryptKey::MakeSessionKey(const std::vector<uint8_t>& clientPart, const std::vector<uint8_t>& serverPart,
                                 std::vector<uint8_t>& key)
{
    SecureZero(key.data(), key.size());
    key.clear();
    if (clientPart.size() != 32 || serverPart.size() != 32)
        return;
    const uint16_t constants = g_lanConstants.load();
    const uint8_t checksumConstant = static_cast<uint8_t>(constants >> 8);
    const uint8_t accumulatorConstant = static_cast<uint8_t>(constants);
    const uint8_t* a = clientPart.data();
    const uint8_t* b = serverPart.data();

    // k takes the client's first half and the server's second half, x the two remaining halves, so
    // both working values depend on both ends.
    uint8_t k[32], x[32], t[32], digest[32];
    std::memcpy(k, a, 16);
    std::memcpy(k + 16, b + 16, 16);
    std::memcpy(x, a + 16, 16);
    std::memcpy(x + 16, b, 16);

    CCrc64 crc;
    crc.Add(a, 32);
    const uint64_t c = crc.GetValue();
    // Folds the client part's CRC into one byte by single-bit shifts, which lets bits 0 to 14
    // count. A register of 0x80 gives 1, 2, 4 up to 0x80, together 0xFF, and the default constant
    // turns that into 0xA4. Both ends must fold alike.
    uint8_t q = 0;
    for (int shift = 7; shift >= 0; --shift)
        q ^= static_cast<uint8_t>(c >> shift);
    q ^= checksumConstant;

    DoubleFinishedKeccak(b, 32, digest);
    uint8_t d = accumulatorConstant;
    for (uint8_t byte : digest)
        d ^= byte;

    for (int i = 0; i < 32; ++i) {
        k[i] ^= q;
        x[i] ^= d;
    }
    // The 256-fold hash of k changes x first, and the hash of that changed x then goes back into
    // k. Reversing the two passes would give a different key, and the peer would no longer agree.
    std::memcpy(t, k, 32);
    for (int round = 0; round < 256; ++round) {
        DoubleFinishedKeccak(t, 32, digest);
        std::memcpy(t, digest, 32);
    }
    for (int i = 0; i < 32; ++i)
        x[i] ^= t[i];
    std::memcpy(t, x, 32);
    for (int round = 0; round < 256; ++round) {
        DoubleFinishedKeccak(t, 32, digest);
        std::memcpy(t, digest, 32);
    }
    for (int i = 0; i < 32; ++i)
        k[i] ^= t[i] ^ x[i];
    key.assign(k, k + 32);
    SecureZero(k, sizeof k);
    SecureZero(x, sizeof x);
    SecureZero(t, sizeof t);
    SecureZero(digest, sizeof digest);
}
