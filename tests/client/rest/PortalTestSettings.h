// The portal client's settings as a test or a benchmark sets them: each
// value a member of its own.
#pragma once

#include <cstdint>
#include <string>

#include "rest/KVPortalLinks.h"

namespace kv::test {

// Answers the portal client's settings questions straight from public members, with no store or
// database behind them. A test changes a member and the next getter call returns the new value.
// Strings are held as plain wide strings and copied into secure ones on each call.
class TestPortalSettings : public IKVPortalSettings {
public:
    int32_t GetUserCode() const override { return userCode; }
    esapi::SecureStringW GetUserPassword() const override { return esapi::SecureStringW(password.begin(), password.end()); }
    bool GetUseProxyServer() const override { return useProxy; }
    esapi::SecureStringW GetProxyServerName() const override { return Secure(proxyHost); }
    int32_t GetProxyPort() const override { return proxyPort; }
    esapi::SecureStringW GetProxyUserName() const override { return Secure(proxyUser); }
    esapi::SecureStringW GetProxyPassword() const override { return Secure(proxyPassword); }
    int32_t GetProxyType() const override { return proxyType; }
    int32_t GetProxyAuthType() const override { return proxyAuth; }
    bool GetNetClientActive() const override { return netClientActive; }
    bool GetPasswordChangeUnresolved() const override { return passwordChangeUnresolved; }
    // Keeps the flag in memory for the getter to return and reports success each time, so a failed
    // save can't be played through this class.
    bool SetPasswordChangeUnresolved(bool unresolved) override
    {
        passwordChangeUnresolved = unresolved;
        return true;
    }

    static esapi::SecureStringW Secure(const std::wstring& s) { return esapi::SecureStringW(s.begin(), s.end()); }

    // The defaults describe a client without a proxy.
    int32_t userCode = 4711;
    // Letters outside ASCII make a log-in depend on the password's conversion to UTF-8.
    std::wstring password = L"Пароль-42";
    bool useProxy = false;
    std::wstring proxyHost, proxyUser, proxyPassword;
    int32_t proxyPort = 0, proxyType = 0, proxyAuth = 0;
    bool netClientActive = false;
    bool passwordChangeUnresolved = false;
};

}  // namespace kv::test
