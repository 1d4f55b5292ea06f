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
