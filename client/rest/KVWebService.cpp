/*
 * Sends requests to the portal's exchange server or update service and turns each outcome into an
 * answer text or a recorded failure. A request runs through FetchPage, which clears the last
 * failure, adds the headers, fetches, and on failure reads the server's error text, records who
 * failed and how, logs it and emits the error signal. The base selector chooses the server for
 * MakeUrl, while a password change goes to the exchange server directly. A log-in stores the
 * session id that later requests carry, and a log-out wipes it. On a LAN client, log-in and
 * log-out are handed to the LAN client. The failure fields are shared by all requests, so they
 * must be read before the next one starts.
 */
#include "rest/KVWebService.h"

#include <easylogging++.h>
#include <rapidjson/document.h>

#include "KVRowVersStore.h"
#include "KVStoreHelpers.h"
#include "KVSettings.h"
#include "Logger.h"
#include "SQLiteCpp/Database.h"
#include "platform/SecureMemory.h"
#include "rest/JsonToSQLiteConverter.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"

using kv::platform::WipeString;

namespace {

// The caller wipes the result; the wide copy made on the way is wiped here.
std::string ToAnsi(const esapi::SecureStringW& text)
{
    std::wstring wide(text.data(), text.size());
    std::string ansi = WideToAnsi(wide);
    // Clears the whole capacity, not just the length in use.
    kv::platform::SecureZero(wide.data(), wide.capacity() * sizeof(wchar_t));
    return ansi;
}

// StringRef stores the pointer without copying, so the name must outlive the body; the callers
// pass literals. AddMember moves the version into the body and leaves the local value null.
void AddVersion(rapidjson::Value& body, JsonAllocator& allocator, const char* name, const VersionNumber& v)
{
    rapidjson::Value version(rapidjson::kObjectType);
    version.AddMember("Major", v.Major, allocator);
    version.AddMember("Minor", v.Minor, allocator);
    version.AddMember("Build", v.Build, allocator);
    version.AddMember("Revision", v.Revision, allocator);
    body.AddMember(rapidjson::StringRef(name), version, allocator);
}

// Overwrites every string the document holds before it is released.
void WipeJson(rapidjson::Value& value)
{
    if (value.IsString()) {
        // Overwritten in place, with the length unchanged; the cast is needed because GetString
        // gives a pointer to const.
        kv::platform::SecureZero(const_cast<char*>(value.GetString()), value.GetStringLength());
    } else if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
            WipeJson(it->value);
    }
}

}  // namespace

bool IsTrueAnswer(const std::string& text)
{
    // An empty text, which is what a failed request returns, counts as not true.
    return ToLowerA(text) == "true";
}

// The typed null picks the overload that takes the interface; a bare nullptr would be ambiguous.
// The view is made afterwards, and only for settings that exist, so m_Settings stays null without
// them.
CKVWebService::CKVWebService(CKVSettings* settings, CKVResourceDataWorker* resources, SQLite::Database* db)
    : CKVWebService(static_cast<IKVPortalSettings*>(nullptr), resources, db)
{
    if (settings) {
        m_OwnSettings = std::make_unique<CKVPortalSettingsOf>(settings);
        m_Settings = m_OwnSettings.get();
    }
}

// The three pointers are borrowed and must outlive this object. The settings may be null, which
// the methods here check before use; a null database falls back to g_pDataBase.
CKVWebService::CKVWebService(IKVPortalSettings* settings, CKVResourceDataWorker* resources, SQLite::Database* db)
{
    m_AppName = kAppName;
    ClearLastError();
    m_LoggedIn = false;
    m_cURL.m_UserAgent = m_AppName;
    m_cURL.m_AcceptEncoding = "gzip,deflate";
    m_cURL.m_SslVerifyPeer = 1;
    // For libcurl, 2 means that the certificate must carry the name of the host asked for.
    m_cURL.m_SslVerifyHost = 2;
    m_cURL.m_TcpKeepAlive = true;
    m_cURL.m_TimeOut = 60;
    // The transfer gets the flag's address, not its value, so that AbortTransfers called on
    // another thread reaches a request already under way.
    m_cURL.m_Abort = &m_AbortTransfers;
    InitUpdate();
    m_Resources = resources;
    m_DataBase = db ? db : g_pDataBase;
    m_Settings = settings;
    // Built only now, since it takes the resources and the database set just above.
    m_Converter = std::make_unique<CJsonToSQLiteConverter>(m_Resources, m_DataBase);
    m_BaseSelector = 0;
    InitRefresh();
}

// Wipes the session id and detaches the listeners. No log-out is sent from here, so a caller that
// wants the portal session closed calls LogOut first.
CKVWebService::~CKVWebService()
{
    WipeString(m_SessionId);
    SigProgress.disconnect_all();
    SigUpdateStarted.disconnect_all();
    SigUpdateFinished.disconnect_all();
    SigLogInStarted.disconnect_all();
    SigLoggedOut.disconnect_all();
    SigError.disconnect_all();
    SigExchangeRunWait.disconnect_all();
}

void CKVWebService::EmitError()
{
    if (m_ItemRequests)
        return;  // the item's failure, not the refresh's
    SigError.emit(f_LastError, f_ServerJsonErrorMessage, f_ServerJsonDataMessage, f_ServerJsonErrorCode,
                  f_ServerJsonErrorStatus);
}

// For failures that did not come from a server's answer: the listeners get empty server fields,
// and LastNoAnswer is reset so that they do not take an earlier timeout for this failure's cause.
// The reset happens even when the signal is held back.
void CKVWebService::EmitPlainError()
{
    m_NoAnswer = eNoAnswer::kNone;
    if (m_ItemRequests)
        return;
    SigError.emit(f_LastError, std::string(), std::string(), 0, std::string());
}

// Names the server from the client's state: LAN mode wins over the selector, selector 1 means the
// update service, and the rest counts as the exchange server. RecordRequestFailure goes by the
// request's address instead.
void CKVWebService::RecordFailure(CKVPortalFailure::eKind kind, const std::wstring& text)
{
    CKVPortalFailure failure;
    failure.kind = kind;
    failure.text = text;
    failure.timeoutSeconds = m_cURL.m_TimeOut;
    if (IsNetClientMode()) {
        failure.server = CKVPortalFailure::eServer::kLanServer;
    } else if (m_BaseSelector == 1) {
        failure.server = CKVPortalFailure::eServer::kUpdateService;
        failure.serverUrl = AnsiToWide(m_UpdateServiceUrl);
    } else {
        failure.serverUrl = AnsiToWide(m_ExchangeServerUrl);
    }
    m_LastFailure = std::move(failure);
}

namespace {

bool StartsWith(const std::string& text, const std::string& start)
{
    // An empty start matches nothing; otherwise a server address that is not set would match every
    // request.
    return !start.empty() && text.compare(0, start.size(), start) == 0;
}

// The longest message of the portal shown to the user.
constexpr size_t kMaxShownPortalMessage = 1000;

}  // namespace

std::string CKVWebService::AddressForLog(const std::string& url) const
{
    return AddressWithoutSecrets(url, {m_ExchangeServerUrl, m_UpdateServiceUrl});
}

// Describes a failed request for the user. It reads the transfer's result and m_ServerMessage, so
// it must run after ParseJsonReturnError and before another request. A request whose address fits
// neither server counts as the update service's only when no exchange address is set and the
// selector is 1.
void CKVWebService::RecordRequestFailure(const std::string& url, int method)
{
    using eKind = CKVPortalFailure::eKind;
    CKVPortalFailure failure;
    failure.timeoutSeconds = m_cURL.m_TimeOut;
    // Edits go to the exchange server whatever the selector says: the
    // address tells the server.
    const bool update = !StartsWith(url, m_ExchangeServerUrl) &&
                        (StartsWith(url, m_UpdateServiceUrl) || (m_ExchangeServerUrl.empty() && m_BaseSelector == 1));
    failure.server = update ? CKVPortalFailure::eServer::kUpdateService : CKVPortalFailure::eServer::kExchangeServer;
    failure.serverUrl = AnsiToWide(update ? m_UpdateServiceUrl : m_ExchangeServerUrl);
    // True only when the request was marked by FetchChange, is not a GET and did leave this
    // computer; a change that failed before it was sent can simply be repeated.
    failure.changeSent = m_ChangeRequest && method != CurlWrapper::kGet && m_cURL.m_RequestSent;
    if (m_cURL.m_CurlResult != CURLE_OK) {
        failure.kind = TransferFailureKind(m_cURL.m_CurlResult);
        // Here the code is libcurl's; in the branch for HTTP failures it is the status. The kind
        // tells which one it is.
        failure.code = m_cURL.m_CurlResult;
        // A change that went out and whose connection then ended may have
        // been carried out: its answer was lost.
        if (failure.kind == eKind::kConnectionEnded && failure.changeSent)
            failure.kind = eKind::kAnswerLost;
        // An address the request was refused for before anything was sent
        // is no answer of a server: none is set, or it is not https.
        if (m_cURL.m_CurlResult == CURLE_UNSUPPORTED_PROTOCOL && !m_cURL.m_RequestSent) {
            // The empty address is tested first, because the bare path left as the URL is not
            // https either and would be told as the wrong cause.
            if (failure.serverUrl.empty())
                failure.kind = eKind::kNoAddress;
            else if (!IsHttpsUrl(url))
                failure.kind = eKind::kNotHttps;
        }
    } else {
        // The portal's own words come before the bare status: a 403 with a message is told by the
        // message, a 502 with a gateway's page by its number.
        if (!m_ServerMessage.empty()) {
            failure.kind = eKind::kPortalMessage;
            failure.text = ShownPortalMessage(m_ServerMessage, kMaxShownPortalMessage);
            // The portal refused the log-in after a password change it may
            // have carried out: the user learns which password to try.
            if (m_cURL.m_HttpStatus == 401 && !update && url == m_ExchangeServerUrl + "Login" &&
                PasswordChangeUnresolved())
                failure.text += kPasswordChangeHint;
        } else {
            failure.kind = eKind::kHttpStatus;
            failure.code = m_cURL.m_HttpStatus;
        }
    }
    m_LastFailure = std::move(failure);
}

// Keeps the mark in one place at a time. Once the settings have stored it, the copy in memory is
// switched off, since PasswordChangeUnresolved joins both with "or" and a stale copy would keep
// the hint alive.
void CKVWebService::NotePasswordChangeUnresolved(bool unresolved)
{
    // With the settings, which another program of the data folder may read
    // or clear; a client without settings, or whose settings could not
    // store it (a read-only or full database), keeps it for its own run.
    if (m_Settings && m_Settings->SetPasswordChangeUnresolved(unresolved))
        m_PasswordChangeUnresolved = false;
    else
        m_PasswordChangeUnresolved = unresolved;
}

bool CKVWebService::PasswordChangeUnresolved() const
{
    return m_PasswordChangeUnresolved.load() || (m_Settings && m_Settings->GetPasswordChangeUnresolved());
}

// Text, flag and record are set before the signal, because its listeners read them.
void CKVWebService::FailWith(const std::string& text, CKVPortalFailure::eKind kind)
{
    f_LastError = text;
    CLogger::Error(f_LastError);
    m_Failed = true;
    RecordFailure(kind);
    EmitPlainError();
}

void CKVWebService::FailWithOwnText(const std::wstring& text)
{
    // The narrow copy may lose characters outside the ANSI code page; the record keeps the wide
    // text for the user.
    f_LastError = WideToAnsi(text);
    m_Failed = true;
    RecordFailure(CKVPortalFailure::eKind::kOwnText, text);
    EmitPlainError();
}

std::string CKVWebService::cURLFeathcPage(const std::string& url, int method, bool withSession, int dataType)
{
    return FetchPage(url, method, withSession, dataType, nullptr);
}

// Marks the request as a change only while it runs. Left on, the mark would make a later POST that
// changes nothing, such as a log-in, look like a change with a lost answer.
std::string CKVWebService::FetchChange(const std::string& url, int method, bool withSession)
{
    m_ChangeRequest = true;
    std::string answer = FetchPage(url, method, withSession, kJson, nullptr);
    m_ChangeRequest = false;
    return answer;
}

// An empty result does not prove a failure, as a 200 with an empty body gives one too: callers
// look at m_Failed. With a null notFound, a 404 is a failure like any other status.
std::string CKVWebService::FetchPage(const std::string& url, int method, bool withSession, int dataType,
                                     bool* notFound)
{
    // Makes the failure fields speak of this request alone; LogOutKeepingError exists because of
    // this line.
    ClearLastError();
    if (dataType == kJson) {
        m_cURL.AppendHeader("Accept: application/json");
        m_cURL.AppendHeader("Content-Type: application/json; charset=utf-8");
    } else {
        m_cURL.AppendHeader("Accept: application/bson");
        m_cURL.AppendHeader("Content-type: application/bson");
    }
    if (withSession) {
        std::string header = MakeSessionHeader();
        m_cURL.AppendHeader(header);
        WipeString(header);
    }
    std::string answer = m_cURL.Fetch(url, method);
    const bool jsonPost = dataType == kJson && method == CurlWrapper::kPost;
    // Both are needed: the status can already be 200 when the connection breaks in the middle of
    // the body.
    if (m_cURL.m_HttpStatus == 200 && m_cURL.m_CurlResult == 0) {
        if (jsonPost)
            m_UploadAnswer->ReadAnswer(answer);
        return answer;
    }
    if (notFound && m_cURL.m_HttpStatus == 404 && m_cURL.m_CurlResult == 0) {
        *notFound = true;
        // Left before the failure flag is set, so a missing item causes no log line and no signal.
        WipeString(answer);
        return {};
    }

    m_Failed = true;
    auto isJson = [](const std::string& body) {
        rapidjson::Document document;
        return ParseJson(document, body).empty();
    };
    // The answer the transfer gave: empty after a failed transfer, so that a
    // part of a body received before the failure cannot hide it.
    const std::string& body = answer;
    const std::string curlError = m_cURL.GetErrorBufferText();
    // JSON is read as the portal's error envelope with or without the handled-error header; the
    // header only decides whether the upload reader sees the answer of a JSON POST too. Libcurl's
    // text is used when the body is not JSON.
    if (IsHandledError() && isJson(body)) {
        ParseJsonReturnError(body);
        if (jsonPost)
            m_UploadAnswer->ReadAnswer(body);
    } else if (isJson(body)) {
        ParseJsonReturnError(body);
    } else if (!curlError.empty()) {
        f_LastError = curlError;
    }
    // An answer with no text of its own (an empty body, a gateway's page,
    // a transfer error without the library's text) is told by its status
    // or code.
    if (f_LastError.empty() && !f_ServerJsonErrorMessage.empty())
        f_LastError = f_ServerJsonErrorMessage;
    // The fallbacks run from the most telling to the least. A message "No access" sent with a 403
    // becomes the error text; a 502 with an HTML page and no text from libcurl becomes "HTTP error
    // code: 502".
    if (f_LastError.empty() && m_cURL.m_CurlResult != CURLE_OK)
        f_LastError = curl_easy_strerror(static_cast<CURLcode>(m_cURL.m_CurlResult));
    if (f_LastError.empty() && m_cURL.m_HttpStatus != 0)
        f_LastError = "HTTP error code: " + std::to_string(m_cURL.m_HttpStatus);
    if (f_LastError.empty())
        f_LastError = "Unknown error.";
    // Body is a reference to this string, so it is wiped only after the last reading of it.
    WipeString(answer);
    // Comes after the envelope was read, whose message it shows, and before the signal, whose
    // listeners ask for LastFailure.
    RecordRequestFailure(url, method);
    m_NoAnswer = m_LastFailure.kind == CKVPortalFailure::eKind::kTimedOut      ? eNoAnswer::kTimedOut
                 : m_LastFailure.kind == CKVPortalFailure::eKind::kNoConnection ? eNoAnswer::kCouldNotConnect
                                                                                : eNoAnswer::kNone;
    // A second copy, because ClearLastError and EmitPlainError reset m_NoAnswer without a new
    // request having been made.
    m_FetchNoAnswer = m_NoAnswer;
    // The server's texts are escaped: they may hold anything.
    CLogger::Error("Url=" + AddressForLog(url) + ", f_LastError=" + EscapeControlChars(f_LastError) +
                   ", f_ServerJsonErrorMessage=" + EscapeControlChars(f_ServerJsonErrorMessage) +
                   ", f_ServerJsonDataMessage=" + EscapeControlChars(f_ServerJsonDataMessage) +
                   ", f_ServerJsonErrorCode=" + std::to_string(f_ServerJsonErrorCode) +
                   ", f_ServerJsonErrorStatus=" + EscapeControlChars(f_ServerJsonErrorStatus) +
                   ", status=" + std::to_string(m_cURL.m_HttpStatus) + ", code=" + std::to_string(m_cURL.m_CurlResult));
    // Not EmitPlainError, which would drop the server's fields and the no-answer reason just set.
    EmitError();
    return {};
}

// Fills the server fields from the members Message, Data, Code and Status. A member that is absent
// or of another type leaves its field as it was, so the fields must be cleared beforehand, as
// FetchPage does.
void CKVWebService::ParseJsonReturnError(const std::string& body)
{
    if (body.empty())
        return;
    rapidjson::Document document;
    const std::string error = ParseJson(document, body);
    if (!error.empty()) {
        f_LastError = "ParseJsonReturnError: " + error;
        m_Failed = true;
        RecordFailure(CKVPortalFailure::eKind::kUnusableAnswer);
        EmitPlainError();
        return;
    }
    const rapidjson::Value& message = JsonGetMember(document, "Message");
    if (message.IsString()) {
        f_ServerJsonErrorMessage = Utf8ToAnsi(std::string(message.GetString(), message.GetStringLength()));
        // Kept wide beside the narrow copy, so that the user's text does not depend on the ANSI
        // code page.
        m_ServerMessage = Utf8ToWide(std::string(message.GetString(), message.GetStringLength()));
    }
    const rapidjson::Value& data = JsonGetMember(document, "Data");
    if (data.IsString()) {
        f_ServerJsonDataMessage = Utf8ToAnsi(std::string(data.GetString(), data.GetStringLength()));
        if (m_ServerMessage.empty())
            m_ServerMessage = Utf8ToWide(std::string(data.GetString(), data.GetStringLength()));
    }
    const rapidjson::Value& code = JsonGetMember(document, "Code");
    // A code sent as text, or one that does not fit 32 bits, is passed over and the field stays as
    // it was.
    if (code.IsInt())
        f_ServerJsonErrorCode = code.GetInt();
    const rapidjson::Value& status = JsonGetMember(document, "Status");
    if (status.IsString())
        f_ServerJsonErrorStatus.assign(status.GetString(), status.GetStringLength());
}

// Joins without adding a slash: the setters make a base that is not empty end in one, so the path
// starts without it, as "Login" does. A selector other than 0 or 1 gives an empty address.
std::string CKVWebService::MakeUrl(const std::string& path) const
{
    if (m_BaseSelector == 0)
        return m_ExchangeServerUrl + path;
    if (m_BaseSelector == 1)
        return m_UpdateServiceUrl + path;
    return {};
}

namespace {

std::string WithTrailingSlash(const std::string& url)
{
    // An empty address stays empty and does not become "/", so that it can still be recognised as
    // not set.
    if (url.empty() || url.back() == '/')
        return url;
    return url + "/";
}

}  // namespace

void CKVWebService::SetExchangeServerUrl(const std::string& url)
{
    // The password and the session travel to this address: only over TLS.
    if (!url.empty() && !IsHttpsUrl(url)) {
        // The former address goes as well, so that no request continues to the old server after a
        // refused setting.
        m_ExchangeServerUrl.clear();
        FailWith(kExchangeServerNotHttps, CKVPortalFailure::eKind::kNotHttps);
        // FailWith named the server by the selector; the refused address is the exchange server's
        // whatever the selector says.
        m_LastFailure.server = CKVPortalFailure::eServer::kExchangeServer;
        return;
    }
    m_ExchangeServerUrl = WithTrailingSlash(url);
}

void CKVWebService::SetUpdateServiceUrl(const std::string& url)
{
    if (!url.empty() && !IsHttpsUrl(url)) {
        m_UpdateServiceUrl.clear();
        FailWith(kUpdateServiceNotHttps, CKVPortalFailure::eKind::kNotHttps);
        m_LastFailure.server = CKVPortalFailure::eServer::kUpdateService;
        return;
    }
    m_UpdateServiceUrl = WithTrailingSlash(url);
}

int32_t CKVWebService::ProxyTypeOfPosition(int32_t position)
{
    // The settings hold a position in this list, so the order must not change: 3 means
    // CURLPROXY_SOCKS5.
    static const int32_t kTypes[] = {CURLPROXY_HTTP,   CURLPROXY_HTTP_1_0, CURLPROXY_SOCKS4,
                                     CURLPROXY_SOCKS5, CURLPROXY_SOCKS4A,  CURLPROXY_SOCKS5_HOSTNAME};
    if (position < 0 || position >= static_cast<int32_t>(std::size(kTypes)))
        return -1;
    return kTypes[position];
}

int32_t CKVWebService::ProxyAuthOfPosition(int32_t position)
{
    static const unsigned long kAuth[] = {0,
                                          CURLAUTH_BASIC,
                                          CURLAUTH_DIGEST,
                                          CURLAUTH_DIGEST_IE,
                                          CURLAUTH_NEGOTIATE,
                                          CURLAUTH_NTLM,
                                          CURLAUTH_NTLM_WB,
                                          CURLAUTH_ANY,
                                          CURLAUTH_ANYSAFE};
    if (position < 0 || position >= static_cast<int32_t>(std::size(kAuth)))
        return 0;
    // The value is a bit mask, not a number to compare: CURLAUTH_ANY has all bits but that of
    // CURLAUTH_DIGEST_IE (16) and becomes -17 here.
    return static_cast<int32_t>(kAuth[position]);
}

// Both branches set the same six values, so switching the proxy off leaves no name or password of
// the former one in the transfer object.
void CKVWebService::ApplyProxySettings()
{
    if (m_Settings && m_Settings->GetUseProxyServer()) {
        m_cURL.SetProxy(ToAnsi(m_Settings->GetProxyServerName()));
        m_cURL.SetProxyPort(std::to_string(m_Settings->GetProxyPort()));
        m_cURL.SetProxyUserName(ToAnsi(m_Settings->GetProxyUserName()));
        m_cURL.SetProxyPassword(ToAnsi(m_Settings->GetProxyPassword()));
        m_cURL.m_ProxyType = ProxyTypeOfPosition(m_Settings->GetProxyType());
        m_cURL.m_ProxyAuth = ProxyAuthOfPosition(m_Settings->GetProxyAuthType());
    } else {
        m_cURL.SetProxy("");
        m_cURL.SetProxyPort("");
        m_cURL.SetProxyUserName("");
        m_cURL.SetProxyPassword("");
        m_cURL.m_ProxyType = -1;
        m_cURL.m_ProxyAuth = 0;
    }
    // The LAN client is taken up here too; while this pointer is null, IsNetClientMode is false.
    m_NetClient = g_pNetClient;
}

// Asks the server of the current selector, with the session header, for a JSON string. The address
// is only returned, not set; an empty one is passed on without a failure, so callers tell the
// cases apart by m_Failed.
std::string CKVWebService::GetExchangeProgramUpdateUrlFromServer()
{
    const std::string answer = cURLFeathcPage(MakeUrl("Settings?key=UpdateServiceUrl"), CurlWrapper::kGet, true, kJson);
    if (m_Failed || answer.empty())
        return {};
    rapidjson::Document document;
    const std::string error = ParseJson(document, answer);
    if (!error.empty()) {
        FailWith("ParseJsonReturnError: " + error);
        return {};
    }
    if (!document.IsString()) {
        FailWith("Update program url is not a string.");
        return {};
    }
    std::string url(document.GetString(), document.GetStringLength());
    if (!url.empty() && !IsHttpsUrl(url)) {
        FailWith(kUpdateServiceNotHttps, CKVPortalFailure::eKind::kNotHttps);
        m_LastFailure.server = CKVPortalFailure::eServer::kUpdateService;
        return {};
    }
    return url;
}

bool CKVWebService::IsNetClientMode() const
{
    // Tested in this order so that neither pointer is used while null. IsLoggedIn, LogIn and
    // LogOut use m_NetClient unchecked on the strength of this result.
    return m_NetClient && m_Settings && m_Settings->GetNetClientActive();
}

std::wstring CKVWebService::GetLastErrorText() const
{
    return AnsiToWide(f_LastError) + L"\n" + AnsiToWide("ErrorMessage=" + f_ServerJsonErrorMessage) + L"\n" +
           AnsiToWide("DataMessage=" + f_ServerJsonDataMessage) + L"\n" +
           AnsiToWide("ErrorCode=" + std::to_string(f_ServerJsonErrorCode)) + L"\n" +
           AnsiToWide("ErrorStatus=" + f_ServerJsonErrorStatus);
}

void CKVWebService::FailOnDatabase(const SQLite::ExceptionThrow& error)
{
    const wchar_t* action = IsNetClientMode()
                                ? L"Не удалось сохранить данные, полученные с сервера локальной сети"
                                : L"Не удалось сохранить данные, полученные с портала";
    FailQuietly(WideToAnsi(DatabaseFailureText(action, error)), CKVPortalFailure::eKind::kOwnText);
    // The signal is held back while an item's requests run, so the error is noted here; only the
    // first is kept, as later ones may just follow from it.
    if (m_ItemRequests && m_ItemDatabaseError.empty())
        m_ItemDatabaseError = f_LastError;
}

// Takes only the text: the failure flag and the failure record stay set.
std::string CKVWebService::PopLastError()
{
    std::string text = f_LastError;
    f_LastError.clear();
    return text;
}

// Resets what describes a failure, not the session: m_LoggedIn and the session id are untouched.
void CKVWebService::ClearLastError()
{
    ClearServerError();
    f_LastError.clear();
    m_Failed = false;
    m_NoAnswer = eNoAnswer::kNone;
    m_LastFailure = CKVPortalFailure();
}

void CKVWebService::ClearServerError()
{
    f_ServerJsonErrorMessage.clear();
    f_ServerJsonDataMessage.clear();
    m_ServerMessage.clear();
    f_ServerJsonErrorCode = 0;
    f_ServerJsonErrorStatus.clear();
}

bool CKVWebService::IsHandledError() const
{
    auto it = m_cURL.m_ResponseHeaders.find(kHandledErrorHeader);
    return it != m_cURL.m_ResponseHeaders.end() && ToLowerA(it->second) == "yes";
}

std::string CKVWebService::MakeSessionHeader() const
{
    // The result holds the session id, so the caller wipes it after use, as FetchPage does.
    return kSessionHeader + m_SessionId;
}

bool CKVWebService::IsLoggedIn() const
{
    // On a LAN client its own state counts; m_LoggedIn is not asked, even if an earlier log-in set
    // it.
    if (IsNetClientMode())
        return m_NetClient->IsLoggedIn();
    return m_LoggedIn;
}

// Without settings there is no password to try, so this only reports the present state.
bool CKVWebService::LogInIfNeeded()
{
    if (!IsLoggedIn() && m_Settings) {
        std::string password = ToAnsi(m_Settings->GetUserPassword());
        LogIn(m_Settings->GetUserCode(), password);
        WipeString(password);
    }
    return IsLoggedIn();
}

// Returns nothing: success shows in IsLoggedIn, a failure in the failure fields. When already
// logged in it leaves at once, without the signal and without resetting LogInRefused.
void CKVWebService::LogIn(int32_t clientCode, const std::string& password)
{
    if (IsLoggedIn())
        return;
    CLOG(TRACE, "default") << "Start";
    m_LogInRefused = false;
    SigLogInStarted.emit();
    if (IsNetClientMode()) {
        if (m_NetClient->LogIn()) {
            m_LoggedIn = true;
            return;
        }
        // The LAN client logged why; the failure is the log-in's all the same.
        f_LastError = "The log-in at the LAN server failed.";
        CLogger::Error(f_LastError);
        m_Failed = true;
        RecordFailure(CKVPortalFailure::eKind::kLanLogIn);
        EmitPlainError();
        return;
    }
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    body.AddMember("IdInstallPoint", clientCode, allocator);
    // Copied into the document's own memory with an explicit length, so WipeJson can overwrite it
    // there without touching the caller's text.
    body.AddMember("Password", rapidjson::Value(password.c_str(), static_cast<rapidjson::SizeType>(password.size()), allocator),
                   allocator);
    body.AddMember("AppName", rapidjson::Value(m_AppName.c_str(), allocator), allocator);
    VersionNumber current;
    current.FromProgramVersion();
    AddVersion(body, allocator, "CurrentVersion", current);
    VersionNumber downloaded;
    // A fixed value, not looked up from a downloaded update.
    downloaded.Major = 1;
    downloaded.Revision = 1;
    AddVersion(body, allocator, "DownloadedVersion", downloaded);
    std::string text = JsonToString(body, true);
    WipeJson(body);
    m_cURL.SetPostFields(text);
    // Wiped before the request goes out, so this step relies on SetPostFields keeping its own
    // copy.
    WipeString(text);
    // A log-in changes nothing on the portal: sent again when a server's
    // close crossed it on a reused connection.
    m_cURL.SetRepeatable();
    std::string answer = cURLFeathcPage(MakeUrl("Login"), CurlWrapper::kPost, false, kJson);
    if (!m_Failed && !answer.empty()) {
        // The password mark is cleared only for selector 0, the exchange server, because ChangePwd
        // sends its change there.
        if (SetSessionId(answer)) {
            m_LoggedIn = true;
            // The password the portal takes is known again.
            if (m_BaseSelector == 0 && PasswordChangeUnresolved())
                NotePasswordChangeUnresolved(false);
        } else {
            FailWith(kBadSessionId);
        }
    } else if (m_Failed && m_cURL.m_CurlResult == CURLE_OK && m_cURL.m_HttpStatus == 401) {
        // Only a completed transfer with status 401 is a refusal; after a timeout or a 500 the
        // password may still be right.
        m_LogInRefused = true;
    }
    WipeString(answer);
}

// Sends the old password along instead of a session. It neither stores the new password nor sets
// the unresolved mark; both are left to the caller.
bool CKVWebService::ChangePwd(int32_t clientCode, const std::string& currentPassword, const std::string& newPassword)
{
    CLOG(TRACE, "default") << "Start";
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    body.AddMember("Password",
                   rapidjson::Value(newPassword.c_str(), static_cast<rapidjson::SizeType>(newPassword.size()), allocator),
                   allocator);
    body.AddMember("IdInstallPoint", clientCode, allocator);
    body.AddMember(
        "OldPassWord",
        rapidjson::Value(currentPassword.c_str(), static_cast<rapidjson::SizeType>(currentPassword.size()), allocator),
        allocator);
    std::string text = JsonToString(body, true);
    WipeJson(body);
    m_cURL.SetPostFields(text);
    WipeString(text);
    // Sent as a change, so that a connection lost after sending is told as a lost answer. It is
    // not marked repeatable as the log-in is: a second run would meet a password that may already
    // be replaced.
    const std::string answer = FetchChange(m_ExchangeServerUrl + "ChangePwd", CurlWrapper::kPost, false);
    return !m_Failed && !answer.empty();
}

// The result tells whether the portal confirmed the log-out. False is no sign of a failure: it
// also comes back on a LAN client and when no session was open.
bool CKVWebService::LogOut()
{
    CLOG(TRACE, "default") << "Start";
    if (IsNetClientMode()) {
        m_NetClient->LogOut();
        m_NetClient->Disconnect();
        SigLoggedOut.emit();
        return false;
    }
    if (!m_LoggedIn || m_SessionId.empty())
        return false;
    // An ending program aborts its transfers; its log-out still goes out,
    // within a short deadline of its own, so the session does not stay open.
    struct EndingLogOut {
        CurlWrapper& curl;
        // Members are initialised in the order of declaration, so curl must stay above the two
        // that read their old values from it.
        const std::atomic<bool>* abort = curl.m_Abort;
        int64_t timeOut = curl.m_TimeOut;
        explicit EndingLogOut(CurlWrapper& c) : curl(c)
        {
            if (!abort || !abort->load())
                return;
            // Without the raised flag the log-out can run; the time limit takes over its part. A
            // limit of 60 or of 0 (none) becomes 5, while one of 3 stays.
            curl.m_Abort = nullptr;
            if (timeOut <= 0 || timeOut > kEndingLogOutSeconds)
                curl.m_TimeOut = kEndingLogOutSeconds;
        }
        // Restores both values on every way out, an exception included. That is at the end of
        // LogOut, so listeners of SigLoggedOut still run under the short limit.
        ~EndingLogOut()
        {
            curl.m_Abort = abort;
            curl.m_TimeOut = timeOut;
        }
    } ending(m_cURL);
    const std::string answer = cURLFeathcPage(MakeUrl("Logout"), CurlWrapper::kGet, true, kJson);
    const bool result = IsTrueAnswer(answer);
    // The local session ends whatever the portal answered, so a failed log-out does not leave the
    // client believing it is logged in.
    m_LoggedIn = false;
    ClearServerError();
    WipeString(m_SessionId);
    SigLoggedOut.emit();
    return result;
}

bool CKVWebService::LogOutKeepingError()
{
    // Copied first, since the log-out request clears these fields when it starts.
    const std::string error = f_LastError;
    const bool failed = m_Failed;
    const CKVPortalFailure failure = m_LastFailure;
    const bool result = LogOut();
    // The earlier failure wins. If a refresh timed out and the log-out then worked, text, record
    // and flag are those of the timeout again; without an earlier failure the log-out's own stays.
    if (!error.empty())
        f_LastError = error;
    if (failed)
        m_LastFailure = failure;
    m_Failed = m_Failed || failed;
    return result;
}

// Takes off at most one quote at each end, so the JSON text "abc" with its quotes is kept as abc.
// The former id is wiped first and is gone even when the new one is refused.
bool CKVWebService::SetSessionId(const std::string& answer)
{
    WipeString(m_SessionId);
    m_SessionId = answer;
    if (!m_SessionId.empty() && m_SessionId.front() == '"')
        m_SessionId.erase(0, 1);
    if (!m_SessionId.empty() && m_SessionId.back() == '"')
        m_SessionId.pop_back();
    // The id goes into a header line of every request: visible ASCII only.
    for (const char c : m_SessionId) {
        // A line break in the id would start a new header line. Bytes from 0x80 up fail whether
        // char is signed (below 0x21) or unsigned (above 0x7E).
        if (c < 0x21 || c > 0x7E) {
            WipeString(m_SessionId);
            return false;
        }
    }
    return true;
}
