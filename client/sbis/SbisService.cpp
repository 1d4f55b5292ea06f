/*
 * Carries out the calls to the document service as JSON-RPC posts over one shared HTTP client. A
 * public method has the builder make the request text, Exchange places it as the body, PostRequest
 * sends it and checks the answer, and the reader fills the caller's records from the text
 * converted to ANSI. Log-in takes a shorter path: it posts without a session header and puts the
 * returned session in the secret store, from which later calls take it. Failures end in Fail or
 * FailWith, which leave m_Error and m_LastError for the caller. Addresses are loaded by
 * LoadServerUrls before the first request.
 */
#include "sbis/SbisService.h"

#include <easylogging++.h>

#include <iterator>
#include <string_view>

#include "KVSecretStore.h"
#include "KVSettings.h"
#include "Logger.h"
#include "parser/ParserTypes.h"
#include "rest/KVPortalFailure.h"
#include "sbis/SbisDesialization.h"
#include "sbis/SbisJson.h"
#include "sbis/SbisRequestBuilder.h"
#include "shared/SecureTextConv.h"
#include "shared/TextConv.h"

using kv::platform::WipeString;

namespace {

constexpr const char* kSessionHeader = "X-SBISSessionID: ";

// The session entries' names, masked (a mask byte, then the name's bytes
// XORed with it, then a zero): 12 characters for the user's, 13 for the
// administrator's.
const uint8_t kMaskedUserEntry[] = {0x6B, 0x0E, 0x0F, 0x04, 0x45, 0x18, 0x02, 0x0F,
                                    0x45, 0x1E, 0x18, 0x0E, 0x19, 0x00};
const uint8_t kMaskedAdminEntry[] = {0x6B, 0x0E, 0x0F, 0x04, 0x45, 0x18, 0x02, 0x0F,
                                     0x45, 0x0A, 0x0F, 0x06, 0x02, 0x05, 0x00};

// The first byte is the mask and the zero ends the record, so a name must not contain a character
// equal to its mask: it would be stored as zero and cut the name short there.
esapi::SecureStringA Unmask(const uint8_t* record)
{
    esapi::SecureStringA name;
    for (size_t i = 1; record[i] != 0; ++i)
        name.push_back(static_cast<char>(record[i] ^ record[0]));
    return name;
}

// The session entry's name of a credential type; empty for any other type.
esapi::SecureStringA SessionEntryName(CSbisService::eUserCredentialType type)
{
    if (type == CSbisService::User)
        return Unmask(kMaskedUserEntry);
    if (type == CSbisService::Administrator)
        return Unmask(kMaskedAdminEntry);
    return {};
}

// The result is a plain string that does not wipe itself, so a caller that converts a secret wipes
// it after use, as LoadProxySettings does.
std::string WideToAnsiText(const esapi::SecureStringW& text)
{
    return WideToAnsi(std::wstring(text.data(), text.size()));
}

// True when the UTF-8 answer is an object with a "result" that is not null
// and without "error".
bool IsResultAnswer(const esapi::SecureStringA& answer)
{
    // A result of false, 0 or "" still counts as an answer; {"result":null} does not, nor does
    // text that fails to parse or an array at the top level.
    SbisJsonDocument document;
    if (!ParseSbisJson(document, answer) || !document.IsObject())
        return false;
    return !SbisMember(document, "result").IsNull() && !document.HasMember("error");
}

// Places the request text as the HTTP client's body; the text is wiped.
void PlaceBody(CurlWrapper& curl, esapi::SecureStringA& request)
{
    // Wiping comes before the assignment because a shorter new text would overwrite just the start
    // of the buffer and leave the tail of the previous request in memory.
    WipeString(curl.m_PostFields);
    curl.m_PostFields.assign(request.data(), request.size());
    request.Wipe();
}

}  // namespace

// Sets what stays the same for all requests; the proxy and the two addresses come from
// LoadProxySettings and LoadServerUrls.
CSbisService::CSbisService(CKVSettings& settings, CKVSecretStore& store, int64_t timeOutSeconds)
    : m_Store(store), m_Reader(std::make_unique<CSbisDesialization>()), m_Settings(settings)
{
    m_UserAgent = "Brantex Kolvane Client";
    m_cURL.m_UserAgent = m_UserAgent;
    m_cURL.m_AcceptEncoding = "gzip,deflate";
    m_cURL.m_TimeOut = timeOutSeconds;
    m_cURL.m_TcpKeepAlive = true;
    // Peer 1 has libcurl verify the certificate chain, and host 2 has it match the certificate to
    // the host name. Both are needed, since log-in data and session ids travel over this
    // connection.
    m_cURL.m_SslVerifyPeer = 1;
    m_cURL.m_SslVerifyHost = 2;
    m_cURL.m_MaxResponseBytes = kSbisMaxAnswerBytes;
    m_Error = false;
    m_Builder = std::make_unique<CSbisRequestBuilder>();
}

CSbisService::~CSbisService()
{
    m_Builder.reset();
    m_Reader.reset();
    SigLogInStarted.disconnect_all();
}

// Can be called again after the settings change: both branches set the same six client values, so
// nothing of an earlier proxy remains once the proxy is switched off.
void CSbisService::LoadProxySettings()
{
    if (m_Settings.GetUseProxyServer()) {
        std::string user = WideToAnsiText(m_Settings.GetProxyUserName());
        std::string password = WideToAnsiText(m_Settings.GetProxyPassword());
        m_cURL.SetProxy(WideToAnsiText(m_Settings.GetProxyServerName()));
        m_cURL.SetProxyPort(std::to_string(m_Settings.GetProxyPort()));
        m_cURL.SetProxyUserName(user);
        m_cURL.SetProxyPassword(password);
        m_cURL.m_ProxyType = static_cast<int32_t>(m_Settings.GetCurlProxyType());
        m_cURL.m_ProxyAuth = static_cast<int32_t>(m_Settings.GetCurlProxyAuthType());
        WipeString(user);
        WipeString(password);
    } else {
        m_cURL.SetProxy("");
        m_cURL.SetProxyPort("");
        WipeString(m_cURL.m_ProxyUserName);
        WipeString(m_cURL.m_ProxyPassword);
        m_cURL.m_ProxyType = -1;
        m_cURL.m_ProxyAuth = 0;
    }
}

bool CSbisService::LoadServerUrls()
{
    m_AuthUrl = WideToAnsiText(m_Settings.GetEdoAuthServer());
    m_ServiceUrl = WideToAnsiText(m_Settings.GetEdoServer());
    bool ok = true;
    for (std::string* url : {&m_AuthUrl, &m_ServiceUrl}) {
        if (!IsHttpsUrl(*url)) {
            url->clear();
            ok = false;
        }
    }
    if (!ok)
        CLogger::Error("CSbisService::LoadServerUrls: an endpoint of the document service is not an https address");
    return ok;
}

// 0 is the log-in address and 1 the service address. Any other index gives an empty text, which
// PostRequest refuses before anything is sent.
std::string CSbisService::GetServerUrl(int which) const
{
    if (which == 0)
        return m_AuthUrl;
    if (which == 1)
        return m_ServiceUrl;
    return {};
}

// The service's texts are not logged: they may repeat what was sent (a
// refused log-in names the login). The log has the code and the kind.
void CSbisService::Fail(const std::string& where, const esapi::SecureStringA& body, const std::string& url)
{
    // Expects the client's status and transfer result to be those of the request that failed, so
    // no other request may run between the transfer and this call.
    m_Error = true;
    m_Reader->ReadError(SbisAnswerToAnsi(body), m_LastError);
    const bool answered = m_cURL.m_HttpStatus == 200 && m_cURL.m_CurlResult == CURLE_OK;
    // Holds when a changing call went out and the connection then ended: the service may or may
    // not have carried out the change. The caller gets a separate message for this, as simply
    // repeating the call could make the change twice.
    const bool answerLost = m_ChangeCall && m_cURL.m_RequestSent && m_cURL.m_CurlResult != CURLE_OK &&
                            TransferFailureKind(m_cURL.m_CurlResult) == CKVPortalFailure::eKind::kConnectionEnded;
    std::string kind;
    if (answerLost) {
        CKVPortalFailure failure;
        failure.kind = CKVPortalFailure::eKind::kAnswerLost;
        failure.server = CKVPortalFailure::eServer::kDocumentService;
        failure.serverUrl = AnsiToWide(url);
        failure.changeSent = true;
        // Whatever ReadError took from a partial body is dropped, so that the lost answer is the
        // one error reported.
        m_LastError.Clear();
        m_LastError.ClearData();
        m_LastError.code = -1;
        m_LastError.message = WideToAnsi(PortalFailureText(failure));
        kind = "the answer was lost after the change went out: " + m_cURL.GetErrorBufferText();
    } else if (answered && m_LastError.code == 0) {
        // Reached with status 200 and a complete transfer when the body holds neither a usable
        // result nor an error code, for example {"result":null}.
        kind = "an answer without a result";
    } else if (m_cURL.m_HttpStatus == 401) {
        kind = "the service refused the log-in or the session";
    } else if (m_cURL.m_CurlResult != CURLE_OK) {
        kind = "the transfer failed: " + m_cURL.GetErrorBufferText();
    } else {
        kind = "the service answered with an error";
    }
    CLogger::Error("CSbisService::" + where + ": HTTP status " + std::to_string(m_cURL.m_HttpStatus) +
                   ", transfer result " + std::to_string(m_cURL.m_CurlResult) + ", error code " +
                   std::to_string(m_LastError.code) + ": " + kind);
}

// For failures found on this side, without an error from the service. Code -1 keeps them apart
// from 0, which Fail takes as no error code; the message goes to the caller and the separate line
// to the log.
void CSbisService::FailWith(const std::string& message, const std::string& logLine)
{
    m_Error = true;
    m_LastError.Clear();
    m_LastError.code = -1;
    m_LastError.message = message;
    m_LastError.details = message;
    m_LastError.type = "error";
    CLogger::Error(logLine);
}

// Expects the body to be in m_PostFields already. Returns the UTF-8 answer, or an empty text with
// m_Error set; m_Error is reset on entry, so it describes the latest request and an earlier
// failure must be saved by whoever still needs it.
esapi::SecureStringA CSbisService::PostRequest(eUserCredentialType type, bool withSession, const std::string& url)
{
    m_Error = false;
    if (!IsHttpsUrl(url)) {
        // The body placed for this request is wiped as it will not be sent. Status and transfer
        // result are overwritten too: a 401 left from the previous request would otherwise make
        // TestSession report a refused session.
        WipeString(m_cURL.m_PostFields);
        m_cURL.m_HttpStatus = 0;
        m_cURL.m_CurlResult = CURLE_UNSUPPORTED_PROTOCOL;
        FailWith(SbisText("Адрес сервиса СБИС не задан или не начинается с https://"),
                 "CSbisService::PostRequest: no https endpoint, nothing sent");
        return {};
    }
    m_cURL.AppendHeader("Accept: */*, application/json-rpc");
    m_cURL.AppendHeader("Content-Type: application/json-rpc; charset=utf-8");
    if (withSession) {
        esapi::SecureStringA header = GetSessionHeader(type);
        // A header without a value is not sent at all.
        if (header.size() > std::char_traits<char>::length(kSessionHeader)) {
            // The header name with its colon and space is 17 characters, so a text of exactly 17
            // has no session id behind it. The plain copy made for the client is wiped once handed
            // over.
            std::string line(header.data(), header.size());
            m_cURL.AppendHeader(line);
            WipeString(line);
        }
    }
    std::string returned = m_cURL.Fetch(url, CurlWrapper::kPost);
    // The answer is taken from m_ResponseBody below, so this returned copy is not needed and is
    // wiped at once.
    WipeString(returned);
    // The body as it arrived, also a partial one of a failed transfer.
    esapi::SecureStringA answer(m_cURL.m_ResponseBody.data(), m_cURL.m_ResponseBody.size());
    WipeString(m_cURL.m_ResponseBody);
    // Status 200 alone is not enough: a connection cut in the middle of the body can leave status
    // 200 with a transfer error, and a JSON-RPC error can also arrive with status 200.
    if (m_cURL.m_HttpStatus == 200 && m_cURL.m_CurlResult == CURLE_OK && IsResultAnswer(answer))
        return answer;
    Fail("PostRequest", answer, url);
    return {};
}

// The common path of the calls that need a session. The request is taken by value and wiped once
// it is the client's body; answer is written on success alone and is then ANSI text, as the
// reader's methods are given it.
bool CSbisService::Exchange(esapi::SecureStringA request, eUserCredentialType type, int which,
                            esapi::SecureStringA& answer)
{
    PlaceBody(m_cURL, request);
    esapi::SecureStringA body = PostRequest(type, true, GetServerUrl(which));
    if (m_Error || body.empty() || m_cURL.m_HttpStatus == 401)
        return false;
    answer = SbisAnswerToAnsi(body);
    return true;
}

// --- sessions -------------------------------------------------------------------

bool CSbisService::LogIn(const esapi::SecureStringA& login, const esapi::SecureStringA& password,
                         eUserCredentialType type)
{
    CLOG(TRACE, "default") << "Start";
    SigLogInStarted.emit();
    esapi::SecureStringA request = m_Builder->BuildLogIn(login, password);
    PlaceBody(m_cURL, request);
    // No session header is sent, as this call is what obtains the session. The credential type
    // matters afterwards, when it selects the store entry.
    esapi::SecureStringA answer = PostRequest(NoCredential, false, GetServerUrl(0));
    if (m_Error || answer.empty())
        return false;
    StoreSession(answer, type);
    return true;
}

// Logs in with the name and password from the settings. A type other than the two fails without a
// request.
bool CSbisService::LogInStored(eUserCredentialType type)
{
    if (type == Administrator)
        return LogIn(WideToSecureStringA(m_Settings.GetEdoAdminName()),
                     WideToSecureStringA(m_Settings.GetEdoAdminPassword()), Administrator);
    if (type == User)
        return LogIn(WideToSecureStringA(m_Settings.GetEdoUserName()), WideToSecureStringA(m_Settings.GetEdoUserPassword()),
                     User);
    return false;
}

// Works on the UTF-8 answer directly, without the ANSI conversion of Exchange. The session is the
// "result" string; with another kind of result, or a type that has no entry name, the store is
// left as it was.
void CSbisService::StoreSession(const esapi::SecureStringA& answer, eUserCredentialType type)
{
    SbisJsonDocument document;
    if (!ParseSbisJson(document, answer) || !document.IsObject())
        return;
    const SbisJsonValue& result = SbisMember(document, "result");
    if (!result.IsString())
        return;
    const esapi::SecureStringA name = SessionEntryName(type);
    if (name.empty())
        return;
    m_Store.SetString(name, esapi::SecureStringA(result.GetString(), result.GetStringLength()));
}

// With no entry name for the type, the bare header name is returned, which PostRequest recognises
// by its length and does not send.
esapi::SecureStringA CSbisService::GetSessionHeader(eUserCredentialType type)
{
    esapi::SecureStringA header(kSessionHeader);
    const esapi::SecureStringA name = SessionEntryName(type);
    if (!name.empty())
        header += m_Store.GetString(name);
    return header;
}

int CSbisService::TestSession(eUserCredentialType type)
{
    // The version request serves as a cheap probe; its content is discarded. The status read below
    // is still that of this request.
    CSbisVersionInfo info;
    if (GetVersionInfo(type, info))
        return kSessionValid;
    return m_cURL.m_HttpStatus == 401 ? kSessionRefused : kSessionFailed;
}

// Returns 0 when the session is usable, 1 when it was refused and the new log-in failed, and 2
// when the test failed otherwise. A log-in is tried after a 401 alone: a broken connection says
// nothing about the session.
int CSbisService::CheckSession(eUserCredentialType type)
{
    const int state = TestSession(type);
    if (state == kSessionValid)
        return 0;
    if (state == kSessionRefused)
        return LogInStored(type) ? 0 : 1;
    return 2;
}

void CSbisService::ClearSessions()
{
    m_Store.Remove(SessionEntryName(User));
    m_Store.Remove(SessionEntryName(Administrator));
}

// --- methods --------------------------------------------------------------------

bool CSbisService::GetVersionInfo(eUserCredentialType type, CSbisVersionInfo& info)
{
    esapi::SecureStringA answer;
    if (!Exchange(m_Builder->BuildVersionInfo(), type, 1, answer))
        return false;
    m_Reader->ReadVersionInfo(answer, info);
    return true;
}

bool CSbisService::GetCertificates(const esapi::SecureStringA& inn, bool qualified, std::vector<CSbisCertificate>& list)
{
    CLOG(TRACE, "default") << "Start";
    esapi::SecureStringA answer;
    if (!Exchange(m_Builder->BuildCertificateList(inn, qualified), User, 1, answer))
        return false;
    m_Reader->ReadCertificates(answer, list);
    return true;
}

bool CSbisService::GetDocumentList(std::vector<CSbisDocument>& list, CSbisDocumentFilter& filter)
{
    CLOG(TRACE, "default") << "Start";
    // Paging always starts at page 0, whatever page the caller's filter held, and the filter is
    // left changed on return.
    filter.Навигация.SetPage(0);
    filter.Навигация.SetDefaultPageSize();
    list.clear();
    CSbisNavigation paging;
    for (int32_t pages = 0;;) {
        esapi::SecureStringA answer;
        if (!Exchange(m_Builder->BuildDocumentList(filter), Administrator, 1, answer))
            return false;
        m_Reader->ReadDocumentList(answer, list, paging);
        ++pages;
        // Checked after every page, so a service that keeps reporting more pages cannot grow the
        // list without bound. Going over the limit is an error, not a shortened list.
        if (list.size() > kMaxListedDocuments) {
            FailWith(SbisText("Список документов СБИС слишком велик."),
                     "CSbisService::GetDocumentList: more than " + std::to_string(kMaxListedDocuments) +
                         " documents listed");
            return false;
        }
        if (!paging.ЕстьЕще.Flag)
            return true;
        // pages counts the pages read, which is also the zero-based number of the next one: after
        // the first page it is 1, and page 1 is asked for.
        filter.Навигация.SetPage(pages);
        filter.Навигация.SetDefaultPageSize();
        // Page kMaxListPage is the last one requested; after it the list gathered so far is
        // returned as a success, even if the service reports more.
        if (pages > kMaxListPage)
            return true;
    }
}

// False has two meanings that m_Error tells apart: clear, the document is absent; set, the test
// could not be completed. draftIds is filled as the loop runs, so drafts listed after the
// candidate that proves the document present are not collected.
bool CSbisService::DocumentExists(CSbisDocumentFilter& filter, const std::string& number,
                                  std::vector<std::string>* draftIds)
{
    CLOG(TRACE, "default") << "Start";
    if (draftIds)
        draftIds->clear();
    filter.SetMaskText(number);
    std::vector<CSbisDocument> list;
    if (!GetDocumentList(list, filter) || list.empty())
        return false;
    // A candidate that could not be read may be the document: unless another
    // one proves the document present, the test has failed, not found it
    // absent.
    bool readFailed = false;
    CSbisError readError;
    for (const CSbisDocument& candidate : list) {
        if (candidate.Номер != number)
            continue;
        const int32_t state = candidate.Состояние.Код.Number;
        if (state == kDraftState && draftIds && !candidate.Идентификатор.empty())
            draftIds->push_back(candidate.Идентификатор);
        if (state != 2 && state != 3 && state != 4 && state != 7)
            continue;
        CSbisDocument full;
        if (!ReadDocument(candidate.Идентификатор, full)) {
            readFailed = true;
            // Saved because the next candidate's request resets m_Error and may replace
            // m_LastError.
            readError = m_LastError;
            continue;
        }
        if (full.Вложение.empty())
            return true;
        size_t annulOffers = 0, clarifyNotices = 0;
        for (const CSbisAttachment& attachment : full.Вложение) {
            if (EqualLatinNoCase(attachment.Тип, SbisAnnulOfferType()))
                ++annulOffers;
            if (EqualLatinNoCase(attachment.Тип, SbisClarifyNoticeType()))
                ++clarifyNotices;
        }
        // Each annulment offer must be matched by a clarification notice for the document to count
        // as present. One offer and no notice (1 <= 0 fails) moves on to the next candidate; one
        // of each, or none at all, returns true.
        if (annulOffers <= clarifyNotices)
            return true;
    }
    if (readFailed) {
        m_Error = true;
        m_LastError = readError;
    }
    return false;
}

bool CSbisService::ReadDocument(const std::string& id, CSbisDocument& document)
{
    CLOG(TRACE, "default") << "Start";
    esapi::SecureStringA answer;
    if (!Exchange(m_Builder->BuildReadDocument(id), Administrator, 1, answer))
        return false;
    m_Reader->ReadDocument(answer, document);
    return true;
}

// Shared by the three calls that change a document. The request is built from the record before
// this runs, so the record can be refilled from the answer.
bool CSbisService::SendDocument(esapi::SecureStringA request, CSbisDocument& document)
{
    esapi::SecureStringA answer;
    // Fail reads this flag while Exchange runs, to recognise a lost answer. It is lowered before
    // any return, or a later read that loses its connection would be reported as a change in
    // doubt.
    m_ChangeCall = true;
    const bool exchanged = Exchange(std::move(request), User, 1, answer);
    m_ChangeCall = false;
    if (!exchanged)
        return false;
    // Cleared after a successful exchange and not before, so a failed call leaves the caller's
    // document intact. Clearing keeps old attachments or stages from mixing with those of the
    // answer.
    document.Clear();
    m_Reader->ReadDocument(answer, document);
    return true;
}

bool CSbisService::WriteDocument(CSbisDocument& document)
{
    CLOG(TRACE, "default") << "Start";
    return SendDocument(m_Builder->BuildWriteDocument(document), document);
}

bool CSbisService::PrepareAction(CSbisDocument& document)
{
    CLOG(TRACE, "default") << "Start";
    return SendDocument(m_Builder->BuildPrepareAction(document), document);
}

bool CSbisService::ExecuteAction(CSbisDocument& document)
{
    CLOG(TRACE, "default") << "Start";
    return SendDocument(m_Builder->BuildExecuteAction(document), document);
}
