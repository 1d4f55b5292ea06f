// The program's only HTTP client: one libcurl easy handle with the settings of
// the next request. Request bodies, header lines and answers are wiped after
// use, since passwords and session ids travel in them.
//
// TLS peer and host verification are always on. Redirects are followed one
// by one: never from https to http, and never to another host while the
// request carries extra header lines or a body (they may hold the session id
// or a password).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CurlWrapper {
public:
    enum eFetchMethod { kGet = 0, kPost = 1, kPut = 2, kDelete = 3 };

    static constexpr int kMaxRedirects = 10;

    CurlWrapper();
    ~CurlWrapper();
    CurlWrapper(const CurlWrapper&) = delete;
    CurlWrapper& operator=(const CurlWrapper&) = delete;

    // Performs one request; the response body, or "" when the transfer
    // failed (an HTTP error status is no transfer failure).
    std::string Fetch(const std::string& url, int method);

    void Reset();

    void SetPostFields(const std::string& body) { m_PostFields = body; }
    void SetProxy(const std::string& host) { m_ProxyHost = host; }
    void SetProxyPort(const std::string& port) { m_ProxyPort = port; }
    void SetProxyUserName(const std::string& user) { m_ProxyUserName = user; }
    void SetProxyPassword(const std::string& password) { m_ProxyPassword = password; }
    // Appends one request header line ("Name: value") for the next request.
    void AppendHeader(const std::string& line);

    std::string GetResponseHeaderText() const { return m_ResponseHeaderText; }
    std::string GetErrorBufferText() const { return m_ErrorBuffer; }
    bool HasResponseHeader(const std::string& name) const { return m_ResponseHeaders.count(name) != 0; }

    // Request settings; they stay in force until changed or Reset().
    std::string m_UserAgent;
    std::string m_AcceptEncoding;
    std::string m_PostFields;
    int32_t m_SslVerifyPeer = -1;  // any value but 0 leaves verification on
    int32_t m_SslVerifyHost = -1;
    std::string m_ProxyHost;
    std::string m_ProxyPort;
    int32_t m_ProxyType = -1;
    int32_t m_ProxyAuth = 0;
    std::string m_ProxyUserName;
    std::string m_ProxyPassword;
    int64_t m_TimeOut = 0;          // whole seconds for the transfer; 0: none
    bool m_TcpKeepAlive = false;
    std::string m_CaInfo;           // a CA bundle instead of the system's; empty: system
    // A longer response body ends the transfer with CURLE_WRITE_ERROR before
    // more is stored; 0: no bound.
    size_t m_MaxResponseBytes = 0;
    CURL* m_Curl = nullptr;
    std::string m_ResponseBody;
    std::string m_ResponseHeaderText;
    curl_slist* m_HeaderList = nullptr;
    char m_ErrorBuffer[CURL_ERROR_SIZE + 1] = {};
    int32_t m_HttpStatus = 0;
    int32_t m_CurlResult = 0;
    std::map<std::string, std::string> m_ResponseHeaders;

private:
    void ApplyOptions(const std::string& url, int method, bool withBody);
    bool RedirectAllowed(const std::string& from, const std::string& to, bool carriesSecrets);
    void ParseResponseHeaders();
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
};

// The release function given to libcurl: wipes the block, then frees it.
void CurlSecureFree(void* block);
// Overwrites every line of the list with zeros, then frees the list.
void FreeHeaderList(curl_slist* list);
// Global libcurl set-up with the wiping memory functions; once, before any
// CurlWrapper exists. CurlGlobalCleanup at exit.
bool CurlGlobalInit();
void CurlGlobalCleanup();
