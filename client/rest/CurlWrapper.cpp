#include "rest/CurlWrapper.h"

#include <malloc.h>

#include <SimpleIni.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>

#include "platform/SecureMemory.h"

using kv::platform::SecureZero;
using kv::platform::WipeString;

namespace {

// The system's bundle followed by the extra authority; empty when none is set.
std::string& ExtraCaBundle()
{
    static std::string bundle;
    return bundle;
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return false;
    out = text.str();
    return true;
}

void* SecureRealloc(void* block, size_t size)
{
    if (!block)
        return std::malloc(size);
    if (size == 0) {
        CurlSecureFree(block);
        return nullptr;
    }
    void* moved = std::malloc(size);
    if (!moved)
        return nullptr;
    const size_t old = malloc_usable_size(block);
    std::memcpy(moved, block, old < size ? old : size);
    CurlSecureFree(block);
    return moved;
}

char* SecureStrdup(const char* text)
{
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

struct UrlParts {
    std::string scheme, host, port;
};

bool SplitUrl(const std::string& url, UrlParts& parts)
{
    CURLU* h = curl_url();
    if (!h)
        return false;
    bool ok = curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    auto get = [&](CURLUPart what, std::string& out, unsigned flags) {
        char* v = nullptr;
        if (curl_url_get(h, what, &v, flags) == CURLUE_OK && v) {
            out = v;
            curl_free(v);
            return true;
        }
        return false;
    };
    ok = ok && get(CURLUPART_SCHEME, parts.scheme, 0) && get(CURLUPART_HOST, parts.host, 0) &&
         get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    curl_url_cleanup(h);
    for (auto& c : parts.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : parts.host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ok;
}

// A request path without any address before it (the base address was never
// set): no scheme, and no host or port in its first segment.
bool NamesNoAddress(const std::string& url)
{
    if (url.find("://") != std::string::npos)
        return false;
    const std::string first = url.substr(0, url.find_first_of("/?#"));
    return first.find_first_of(":.") == std::string::npos;
}

std::atomic<uint64_t> g_defaultMaxAnswerSize{CurlWrapper::kDefaultMaxAnswerSize};

// Every TLS context of a request: the received plaintext (answers hold
// session ids) is wiped once it was handed over and when the connection ends.
CURLcode SetUpTlsContext(CURL*, void* context, void*)
{
    SSL_CTX_set_options(static_cast<SSL_CTX*>(context), SSL_OP_CLEANSE_PLAINTEXT);
    return CURLE_OK;
}

}  // namespace

bool IsHttpsUrl(const std::string& url)
{
    static constexpr char kScheme[] = "https://";
    constexpr size_t kLength = sizeof kScheme - 1;
    if (url.size() <= kLength)
        return false;
    for (size_t i = 0; i < kLength; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i])
            return false;
    return true;
}

uint64_t CurlWrapper::GetDefaultMaxAnswerSize()
{
    return g_defaultMaxAnswerSize.load();
}

void CurlWrapper::SetDefaultMaxAnswerSize(uint64_t bytes)
{
    g_defaultMaxAnswerSize.store(bytes ? bytes : kDefaultMaxAnswerSize);
}

void CurlWrapper::LoadMaxAnswerSetting(const std::string& iniPath)
{
    SetDefaultMaxAnswerSize(0);
    CSimpleIniA ini;
    ini.SetUnicode(true);
    if (ini.LoadFile(iniPath.c_str()) < 0)
        return;
    const char* text = ini.GetValue("Network", "MaxAnswerMiB", nullptr);
    if (!text)
        return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long mib = std::strtoull(text, &end, 10);
    // At most 1 TiB: the product stays far from overflowing.
    if (errno == 0 && end != text && *end == '\0' && text[0] != '-' && mib >= 1 && mib <= (1ull << 20))
        SetDefaultMaxAnswerSize(static_cast<uint64_t>(mib) << 20);
}

void CurlSecureFree(void* block)
{
    if (!block)
        return;
    SecureZero(block, malloc_usable_size(block));
    std::free(block);
}

void FreeHeaderList(curl_slist* list)
{
    for (curl_slist* item = list; item; item = item->next)
        if (item->data)
            SecureZero(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
}

bool CurlGlobalInit()
{
    return curl_global_init_mem(CURL_GLOBAL_ALL, std::malloc, CurlSecureFree, SecureRealloc, SecureStrdup,
                                std::calloc) == CURLE_OK;
}

void CurlGlobalCleanup()
{
    curl_global_cleanup();
}

CurlWrapper::CurlWrapper()
{
    m_Curl = curl_easy_init();
    if (m_Curl) {
        curl_easy_setopt(m_Curl, CURLOPT_ERRORBUFFER, m_ErrorBuffer);
        curl_easy_setopt(m_Curl, CURLOPT_HEADER, 0L);
        // Redirects are followed by Fetch itself, one hop at a time, so that
        // each target can be checked before anything is sent to it.
        curl_easy_setopt(m_Curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_Curl, CURLOPT_NOSIGNAL, 1L);
        // A connection idle for longer than a few seconds is not used again:
        // servers close idle connections on their own time (after 5 s and
        // up), and a request sent on one they closed meanwhile fails
        // ("Connection died", a reset, a broken pipe) instead of reaching
        // the server. The pages of one refresh still share a connection.
        curl_easy_setopt(m_Curl, CURLOPT_MAXAGE_CONN, 3L);
        curl_easy_setopt(m_Curl, CURLOPT_WRITEFUNCTION, &CurlWrapper::OnBody);
        curl_easy_setopt(m_Curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_Curl, CURLOPT_HEADERFUNCTION, &CurlWrapper::OnHeader);
        curl_easy_setopt(m_Curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_Curl, CURLOPT_SSL_CTX_FUNCTION, &SetUpTlsContext);
        curl_easy_setopt(m_Curl, CURLOPT_PREREQFUNCTION, &CurlWrapper::OnRequestStart);
        curl_easy_setopt(m_Curl, CURLOPT_PREREQDATA, this);
    }
    Reset();
}

CurlWrapper::~CurlWrapper()
{
    FreeHeaderList(m_HeaderList);
    m_HeaderList = nullptr;
    if (m_Curl)
        curl_easy_cleanup(m_Curl);
    WipeString(m_PostFields);
    WipeString(m_ProxyPassword);
    WipeString(m_ProxyUserName);
    WipeString(m_ResponseBody);
    WipeString(m_ResponseHeaderText);
    for (auto& [name, value] : m_ResponseHeaders)
        WipeString(value);
}

void CurlWrapper::Reset()
{
    m_UserAgent.clear();
    m_Repeatable = false;
    WipeString(m_PostFields);
    m_ProxyHost.clear();
    m_ProxyPort.clear();
    WipeString(m_ProxyUserName);
    WipeString(m_ProxyPassword);
    m_ProxyType = -1;
    m_ProxyAuth = 0;
    m_SslVerifyPeer = -1;
    m_SslVerifyHost = -1;
    m_TcpKeepAlive = false;
    m_ErrorBuffer[0] = '\0';
    FreeHeaderList(m_HeaderList);
    m_HeaderList = nullptr;
    WipeString(m_ResponseBody);
    WipeString(m_ResponseHeaderText);
}

void CurlWrapper::AppendHeader(const std::string& line)
{
    if (curl_slist* list = curl_slist_append(m_HeaderList, line.c_str()))
        m_HeaderList = list;
}

uint64_t CurlWrapper::MaxAnswerSize() const
{
    return m_MaxResponseBytes ? m_MaxResponseBytes : GetDefaultMaxAnswerSize();
}

size_t CurlWrapper::Take(std::string& text, const char* data, size_t length)
{
    const uint64_t bound = MaxAnswerSize();
    if (length > bound || text.size() > bound - length) {
        m_AnswerTooLarge = true;
        return 0;  // libcurl ends the transfer
    }
    text.append(data, length);
    return length;
}

size_t CurlWrapper::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* wrapper = static_cast<CurlWrapper*>(self);
    return wrapper->Take(wrapper->m_ResponseBody, data, size * count);
}

size_t CurlWrapper::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* wrapper = static_cast<CurlWrapper*>(self);
    return wrapper->Take(wrapper->m_ResponseHeaderText, data, size * count);
}

int CurlWrapper::OnRequestStart(void* self, char*, char*, int, int)
{
    auto* wrapper = static_cast<CurlWrapper*>(self);
    if (++wrapper->m_RequestStarts > 1 && wrapper->m_Once) {
        wrapper->m_ResendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int CurlWrapper::OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<CurlWrapper*>(self)->Aborted() ? 1 : 0;
}

void CurlWrapper::ApplyOptions(const std::string& url, int method, bool withBody)
{
    // Nothing but https, also where a redirect points (file://, dict://,
    // http:// and the others are refused by the library itself).
    curl_easy_setopt(m_Curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_Curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_Curl, CURLOPT_TIMEOUT, static_cast<long>(m_TimeOut));
    curl_easy_setopt(m_Curl, CURLOPT_URL, url.c_str());
    if (!m_UserAgent.empty())
        curl_easy_setopt(m_Curl, CURLOPT_USERAGENT, m_UserAgent.c_str());
    curl_easy_setopt(m_Curl, CURLOPT_HTTPHEADER, m_HeaderList);
    // The handle must never keep a pointer to an earlier, wiped body: a
    // request without a body gets an empty one (and so never reads stdin).
    if (withBody) {
        curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_PostFields.size()));
        curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDS, m_PostFields.c_str());
    } else {
        curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDS, "");
    }
    if (!m_AcceptEncoding.empty())
        curl_easy_setopt(m_Curl, CURLOPT_ACCEPT_ENCODING, m_AcceptEncoding.c_str());
    if (!m_ProxyHost.empty() && m_ProxyType != -1) {
        curl_easy_setopt(m_Curl, CURLOPT_PROXY, m_ProxyHost.c_str());
        if (m_ProxyAuth != 0)
            curl_easy_setopt(m_Curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(m_ProxyAuth));
        curl_easy_setopt(m_Curl, CURLOPT_PROXYTYPE, static_cast<long>(m_ProxyType));
        if (!m_ProxyPort.empty())
            curl_easy_setopt(m_Curl, CURLOPT_PROXYPORT, std::strtol(m_ProxyPort.c_str(), nullptr, 10));
        std::string credentials = m_ProxyUserName;
        if (!m_ProxyPassword.empty())
            credentials += ":" + m_ProxyPassword;
        if (!credentials.empty())
            curl_easy_setopt(m_Curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
        WipeString(credentials);
    } else {
        curl_easy_setopt(m_Curl, CURLOPT_PROXY, nullptr);
    }
    // Verification stays on whatever the settings say.
    curl_easy_setopt(m_Curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_Curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_Curl, CURLOPT_CAINFO, m_CaInfo.empty() ? nullptr : m_CaInfo.c_str());
    if (m_CaInfo.empty() && !ExtraCaBundle().empty()) {
        curl_blob blob{const_cast<char*>(ExtraCaBundle().data()), ExtraCaBundle().size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(m_Curl, CURLOPT_CAINFO_BLOB, &blob);
    } else {
        curl_easy_setopt(m_Curl, CURLOPT_CAINFO_BLOB, nullptr);
    }
    curl_easy_setopt(m_Curl, CURLOPT_TCP_KEEPALIVE, m_TcpKeepAlive ? 1L : 0L);
    curl_easy_setopt(m_Curl, CURLOPT_XFERINFOFUNCTION, m_Abort ? &CurlWrapper::OnTransferInfo : nullptr);
    curl_easy_setopt(m_Curl, CURLOPT_XFERINFODATA, m_Abort ? this : nullptr);
    curl_easy_setopt(m_Curl, CURLOPT_NOPROGRESS, m_Abort ? 0L : 1L);
    // A request that changes data (every method but GET) goes out at most
    // once. libcurl sends a request again by itself when a connection it
    // reused ends before any byte of the answer came (it takes the server
    // to have closed the connection before reading the request); the
    // request then starts a second time within one transfer, which
    // OnRequestStart refuses for a change, so that a request the server took
    // and whose answer was lost fails instead of being carried out twice.
    // The connection itself may be reused (a new TLS connection for every
    // portion of an upload costs more than the upload). A GET, and a
    // request its caller marked as changing nothing (SetRepeatable: the
    // log-in), may be sent again: a server's close that crossed it on a
    // reused connection then costs nothing. A change reuses only a
    // connection idle for less than a second, so that a connection a server
    // closed while idle (which would fail the change as a lost answer) is
    // hardly ever met.
    m_Once = method != kGet && !m_Repeatable;
    curl_easy_setopt(m_Curl, CURLOPT_MAXAGE_CONN, m_Once ? 1L : 3L);
    switch (method) {
    case kGet:
        curl_easy_setopt(m_Curl, CURLOPT_CUSTOMREQUEST, "GET");
        curl_easy_setopt(m_Curl, CURLOPT_POST, 0L);
        curl_easy_setopt(m_Curl, CURLOPT_HTTPGET, 1L);
        break;
    case kPost:
        curl_easy_setopt(m_Curl, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(m_Curl, CURLOPT_POST, 1L);
        break;
    case kPut:
        curl_easy_setopt(m_Curl, CURLOPT_POST, 1L);
        curl_easy_setopt(m_Curl, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case kDelete:
        curl_easy_setopt(m_Curl, CURLOPT_POST, 1L);
        curl_easy_setopt(m_Curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    default:
        break;
    }
}

bool CurlWrapper::RedirectAllowed(const std::string& from, const std::string& to, bool carriesSecrets)
{
    UrlParts a, b;
    if (!SplitUrl(from, a) || !SplitUrl(to, b))
        return false;
    if (a.scheme != "https" || b.scheme != "https")
        return false;
    if (carriesSecrets && (a.host != b.host || a.port != b.port))
        return false;
    return true;
}

std::string CurlWrapper::Refuse(CURLcode result, const char* text)
{
    m_Repeatable = false;
    m_CurlResult = result;
    std::snprintf(m_ErrorBuffer, sizeof(m_ErrorBuffer), "%s", text);
    WipeString(m_PostFields);
    FreeHeaderList(m_HeaderList);
    m_HeaderList = nullptr;
    return "";
}

std::string CurlWrapper::Fetch(const std::string& url, int method)
{
    m_HttpStatus = 0;
    WipeString(m_ResponseBody);
    WipeString(m_ResponseHeaderText);
    for (auto& [name, value] : m_ResponseHeaders)
        WipeString(value);
    m_ResponseHeaders.clear();
    m_ErrorBuffer[0] = '\0';
    m_AnswerTooLarge = false;
    m_RequestSent = false;
    if (!m_Curl) {
        m_CurlResult = CURLE_FAILED_INIT;
        return "";
    }
    UrlParts parts;
    if (!SplitUrl(url, parts) || parts.scheme != "https")
        return Refuse(CURLE_UNSUPPORTED_PROTOCOL,
                      NamesNoAddress(url) ? "Refused: the address is missing" : "Refused: the address is not https");
    if (Aborted())
        return Refuse(CURLE_ABORTED_BY_CALLBACK, "Aborted: the program is ending");

    bool withBody = !m_PostFields.empty();
    const bool carriesSecrets = withBody || m_HeaderList != nullptr;
    std::string current = url;
    int currentMethod = method;
    for (int hop = 0;; ++hop) {
        ApplyOptions(current, currentMethod, withBody);
        m_RequestStarts = 0;
        m_ResendRefused = false;
        m_CurlResult = curl_easy_perform(m_Curl);
        // The request went out once libcurl started it on a connection ready
        // for it: the bytes of a proxy's CONNECT alone (a tunnel refused, or
        // one that ended before the TLS handshake) carried nothing to the
        // server.
        long sent = 0;
        if (m_RequestStarts > 0 && curl_easy_getinfo(m_Curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0)
            m_RequestSent = true;
        if (m_ResendRefused) {
            // The connection ended after the request went out, with no
            // answer: told as such, never as the program ending.
            m_RequestSent = true;
            m_CurlResult = CURLE_GOT_NOTHING;
            std::snprintf(m_ErrorBuffer, sizeof(m_ErrorBuffer), "%s",
                          "The connection ended without an answer; the request is not sent again");
        }
        long status = 0;
        curl_easy_getinfo(m_Curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0)
            curl_easy_getinfo(m_Curl, CURLINFO_HTTP_CONNECTCODE, &status);
        m_HttpStatus = static_cast<int32_t>(status);
        if (m_AnswerTooLarge) {
            m_CurlResult = CURLE_FILESIZE_EXCEEDED;
            std::snprintf(m_ErrorBuffer, sizeof(m_ErrorBuffer), "The answer is larger than %" PRIu64 " bytes",
                          MaxAnswerSize());
        }
        if (m_CurlResult != CURLE_OK)
            break;
        char* location = nullptr;
        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                              curl_easy_getinfo(m_Curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location;
        if (!redirect)
            break;
        const std::string target = location;
        if (hop >= kMaxRedirects) {
            m_CurlResult = CURLE_TOO_MANY_REDIRECTS;
            std::snprintf(m_ErrorBuffer, sizeof(m_ErrorBuffer), "Maximum (%d) redirects followed", kMaxRedirects);
            break;
        }
        if (!RedirectAllowed(current, target, carriesSecrets)) {
            m_CurlResult = CURLE_UNSUPPORTED_PROTOCOL;
            std::snprintf(m_ErrorBuffer, sizeof(m_ErrorBuffer), "Redirect refused: the target is another host or not https");
            break;
        }
        // As browsers do: 303 always, and 301/302 after a POST, go on as GET.
        if (status == 303 || ((status == 301 || status == 302) && currentMethod == kPost)) {
            currentMethod = kGet;
            withBody = false;
        }
        WipeString(m_ResponseBody);
        current = target;
    }
    if (m_AnswerTooLarge) {
        WipeString(m_ResponseBody);
        WipeString(m_ResponseHeaderText);
    }

    m_Repeatable = false;
    WipeString(m_PostFields);
    curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(m_Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(m_Curl, CURLOPT_HTTPHEADER, nullptr);
    FreeHeaderList(m_HeaderList);
    m_HeaderList = nullptr;

    if (m_CurlResult != CURLE_OK)
        return "";
    ParseResponseHeaders();
    return m_ResponseBody;
}

void CurlWrapper::ParseResponseHeaders()
{
    const std::string& text = m_ResponseHeaderText;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        const size_t colon = piece.find(':');
        if (colon != std::string::npos) {
            size_t b = colon + 1, e = piece.size();
            while (b < e && std::isspace(static_cast<unsigned char>(piece[b])))
                ++b;
            while (e > b && std::isspace(static_cast<unsigned char>(piece[e - 1])))
                --e;
            m_ResponseHeaders[piece.substr(0, colon)] = piece.substr(b, e - b);
        }
        start = end + 2;
    }
}

bool SetExtraCaFile(const std::string& path)
{
    if (path.empty()) {
        ExtraCaBundle().clear();
        return true;
    }
    std::string extra;
    if (!ReadWholeFile(path, extra) || extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return false;
    std::string system;
    // Debian's bundle of the system's authorities; missing is no error.
    ReadWholeFile("/etc/ssl/certs/ca-certificates.crt", system);
    if (!system.empty() && system.back() != '\n')
        system += '\n';
    ExtraCaBundle() = system + extra;
    return true;
}
