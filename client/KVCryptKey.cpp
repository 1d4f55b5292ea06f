#include "KVCryptKey.h"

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

std::mutex g_textMutex;
bool g_textSet = false;
uint8_t g_maskedText[1 + CKVCryptKey::kBuiltInTextLength] = {};

}  // namespace

esapi::SecureStringA CKVCryptKey::UnmaskBuiltInText()
{
    uint8_t record[1 + kBuiltInTextLength];
    {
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
    for (size_t i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<uint8_t>(crcText[i]);
        out[2 * i + 1] = static_cast<uint8_t>(m_builtInText[i]);
    }
    crcText.Wipe();
}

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
