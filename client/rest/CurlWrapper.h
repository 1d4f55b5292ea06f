// The program's only HTTP client: one libcurl easy handle with the settings of
// the next request. Request bodies, header lines and answers are wiped after
// use, since passwords and session ids travel in them.
//
// Only https is spoken, and TLS peer and host verification are always on.
// Redirects are followed one by one: only to https, and never to another host
// while the request carries extra header lines or a body (they may hold the
// session id or a password).
//
// A request of any method but GET goes out at most once: never sent again
// by libcurl when its answer is lost on a reused connection (see
// ApplyOptions and OnRequestStart), unless the caller says it changes
// nothing on the server (SetRepeatable).
//
// An answer may hold at most m_MaxResponseBytes bytes after decompression
// (its header lines as many again); a longer one fails the request.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// True when the address starts with "https://" (letter case ignored) and
// has something after it: the only addresses the program's clients send to.
bool IsHttpsUrl(const std::string& url);

class CurlWrapper {
public:
    enum eFetchMethod { kGet = 0, kPost = 1, kPut = 2, kDelete = 3 };

    static constexpr int kMaxRedirects = 10;
    // The default limit of an answer: 256 MiB, or "MaxAnswerMiB" of the
    // section "Network" of Kolvane.ini.
    static constexpr uint64_t kDefaultMaxAnswerSize = uint64_t{256} << 20;
    static uint64_t GetDefaultMaxAnswerSize();
    static void SetDefaultMaxAnswerSize(uint64_t bytes);  // 0 restores the built-in default
    // Reads "MaxAnswerMiB" (a whole number of MiB, at least 1) of the INI
    // file; a missing file, key or bad value leaves the built-in default.
    static void LoadMaxAnswerSetting(const std::string& iniPath);

    CurlWrapper();
    ~CurlWrapper();
    CurlWrapper(const CurlWrapper&) = delete;
    CurlWrapper& operator=(const CurlWrapper&) = delete;

    // Performs one request; the response body, or "" when the transfer
    // failed (an HTTP error status is no transfer failure). An address that
    // is not https, or a bare request path whose base address was never set
    // (the text then says the address is missing), fails with
    // CURLE_UNSUPPORTED_PROTOCOL and an answer over
    // the limit with CURLE_FILESIZE_EXCEEDED, each with its own error text;
    // neither keeps any of the answer.
    std::string Fetch(const std::string& url, int method);

    void Reset();

    void SetPostFields(const std::string& body) { m_PostFields = body; }
    // The next request changes nothing on the server (a log-in, a query
    // sent as a POST): libcurl may send it again as it sends a GET again.
    // Holds for that one request only.
    void SetRepeatable() { m_Repeatable = true; }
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
    // Decoded bytes of one answer's body (and as many of its header lines):
    // a longer one ends the transfer before more is stored; 0: the default.
    uint64_t m_MaxResponseBytes = GetDefaultMaxAnswerSize();
    // Once the flag is set, a running transfer ends within about a second
    // and every later one fails at once (CURLE_ABORTED_BY_CALLBACK); null:
    // transfers run to their end or timeout.
    const std::atomic<bool>* m_Abort = nullptr;
    CURL* m_Curl = nullptr;
    std::string m_ResponseBody;
    std::string m_ResponseHeaderText;
    curl_slist* m_HeaderList = nullptr;
    char m_ErrorBuffer[CURL_ERROR_SIZE + 1] = {};
    int32_t m_HttpStatus = 0;
    int32_t m_CurlResult = 0;
    // The last Fetch sent (a part of) its request to the server: a failure
    // after it leaves open whether the server carried the request out.
    bool m_RequestSent = false;
    std::map<std::string, std::string> m_ResponseHeaders;

private:
    void ApplyOptions(const std::string& url, int method, bool withBody);
    bool RedirectAllowed(const std::string& from, const std::string& to, bool carriesSecrets);
    void ParseResponseHeaders();
    // A request that is not sent: the result and its text set, the prepared
    // body and headers dropped; the empty answer.
    std::string Refuse(CURLcode result, const char* text);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // Called by libcurl before each start of the request on a connection;
    // a second start within one transfer of a change is refused.
    static int OnRequestStart(void* self, char*, char*, int, int);
    bool m_Once = false;           // the transfer under way is a change
    bool m_Repeatable = false;     // the next request changes nothing (SetRepeatable)
    int m_RequestStarts = 0;       // starts of its request so far
    bool m_ResendRefused = false;  // libcurl's second start was refused
    bool Aborted() const { return m_Abort && m_Abort->load(); }
    // Appends to the text unless it would outgrow the limit (then the
    // request is marked and libcurl told to stop).
    size_t Take(std::string& text, const char* data, size_t length);
    uint64_t MaxAnswerSize() const;

    bool m_AnswerTooLarge = false;
};

// The release function given to libcurl: wipes the block, then frees it.
void CurlSecureFree(void* block);
// Overwrites every line of the list with zeros, then frees the list.
void FreeHeaderList(curl_slist* list);
// Global libcurl set-up with the wiping memory functions; once, before any
// CurlWrapper exists. CurlGlobalCleanup at exit.
bool CurlGlobalInit();
void CurlGlobalCleanup();
// A certificate authority (PEM file) trusted beside the system's by every
// request that names no CA bundle of its own; an empty path drops it. False
// when the file cannot be read (nothing changes then). Set at start-up,
// before any request.
bool SetExtraCaFile(const std::string& path);
