// Derives the program's keys at run time from the installation: the path of
// the executable, the serial number of the file system that holds it and a
// 16-character text; the secret-store key also from the current user. No key
// is stored whole.
//
//   installation key: 32 printable bytes, the CRC-64 text of
//     (path + Keccak-256 text of the path, finished twice + serial text)
//     interleaved with the 16-character text
//   secret-store key: installation key XOR Keccak-256 of the user's text
//   database key literal: "x'<64 hex digits of the installation key>'" in
//     double quotes, for the encrypting SQLite build's key statement
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SecureMemory.h"

class CKVSecretStore;
class CCryptoStorage;
class CAppPaths;

class CKVCryptKey {
public:
    // The built-in 16-character text, kept masked (one mask byte followed by
    // the 16 text bytes, each XORed with the mask).
    static constexpr size_t kBuiltInTextLength = 16;

    CKVCryptKey();
    ~CKVCryptKey();

    void SetPath(const std::wstring& path) { m_path = path; }
    const std::wstring& GetPath() const { return m_path; }

    // 32 bytes; empty when the path is empty.
    void ComputeMachineDigest(kv::platform::ZeroingBytes& out) const;
    void GetKey2(kv::platform::ZeroingBytes& out) const;
    esapi::SecureStringA GetDBKeyLiteral() const;

    // The 16-character text is a setting whose default is the built-in text;
    // start-up hands the setting's value here (kept masked as well). A text of
    // another length restores the built-in one.
    static void SetKeyText(const esapi::SecureStringA& text);

    // LAN session keys. A key part is 32 bytes from the system's random
    // source, XORed with the double-finished Keccak-256 of the user's
    // identity text when there is one; false (and an empty part) only when
    // the random source fails.
    [[nodiscard]] static bool GetSessionKey(std::vector<uint8_t>& part);
    // The 32-byte session key of the client's part and the server's part
    // (always in this order, on both ends), mixed with the two LAN mixing
    // constants; the key stays empty unless both parts have 32 bytes.
    static void MakeSessionKey(const std::vector<uint8_t>& clientPart, const std::vector<uint8_t>& serverPart,
                               std::vector<uint8_t>& key);
    // The two mixing constants are a setting that every workstation of the
    // LAN shares; these are their defaults.
    static constexpr uint8_t kDefaultLanChecksumConstant = 0x5B;
    static constexpr uint8_t kDefaultLanAccumulatorConstant = 0xC6;
    static void SetLanMixingConstants(uint8_t checksumConstant, uint8_t accumulatorConstant);

private:
    static esapi::SecureStringA UnmaskBuiltInText();

    esapi::SecureStringA m_builtInText;
    std::wstring m_path;
};

// The serial number of the file system holding the path, as 8 lower-case hex
// digits ("00000000" when the query fails).
std::string GetVolumeSerialText(const std::wstring& path);

// Makes a secret store under the secret-store key of the executable path, and
// its holder; the caller loads, saves and deletes both.
void CreateSecretStore(const std::wstring& exePath, CKVSecretStore*& store, CCryptoStorage*& holder);
