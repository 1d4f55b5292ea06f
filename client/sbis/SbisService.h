// The client of the SBIS electronic-document service: JSON-RPC 2.0 over
// HTTPS, one POST and one JSON answer per call. A caller creates one object
// on its stack for one operation and uses it on its own thread.
//
// Sessions: the administrator's and the user's session ids live in the
// secret store (so they outlive the object and the process); every call but
// the log-in sends its type's id in the header "X-SBISSessionID: ".
// CheckSession logs in again with the stored credentials when the service
// answers HTTP 401.
//
// A call fails when the transfer fails, when the HTTP status is not 200, and
// also when the answer holds an "error" member or no "result": the error flag
// is then set, GetError() holds what the answer said, and nothing the caller
// passed in is changed. A call is sent once: libcurl does not send it again
// on another connection. A change (a document written, an action prepared
// or carried out) whose connection ended after it went out may have been
// carried out: its error says so (PortalFailureText's lost answer). Endpoints that are not https are refused, since the
// log-in carries the password. Passwords and session ids never reach the
// log; every request and answer body is wiped after use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SecureMemory.h"
#include "platform/sigslot.h"
#include "rest/CurlWrapper.h"
#include "sbis/SbisRecords.h"

class CKVSettings;
class CKVSecretStore;
class CSbisDesialization;
class CSbisRequestBuilder;

class CSbisService : public sigslot::has_slots<sigslot::single_threaded> {
public:
    // Whose credentials and session a call uses.
    enum eUserCredentialType { User = 0, Administrator = 1, NoCredential = 2 };

    static constexpr int64_t kDefaultTimeOut = 60;  // seconds for one transfer
    static constexpr int32_t kMaxListPage = 1000;   // the last page a listing requests
    // More documents than this in one listing end it as failed.
    static constexpr size_t kMaxListedDocuments = 10000;

    // TestSession results.
    static constexpr int kSessionValid = 0;
    static constexpr int kSessionRefused = 1;  // HTTP 401
    static constexpr int kSessionFailed = 2;

    CSbisService(CKVSettings& settings, CKVSecretStore& store, int64_t timeOutSeconds = kDefaultTimeOut);
    virtual ~CSbisService();
    CSbisService(const CSbisService&) = delete;
    CSbisService& operator=(const CSbisService&) = delete;

    // Set-up from the settings.
    void LoadProxySettings();
    // False when an endpoint is not an https URL; that endpoint stays empty
    // and every call to it fails.
    bool LoadServerUrls();
    // 0 the authorisation URL, 1 the service URL, anything else "".
    std::string GetServerUrl(int which) const;

    // One exchange with the request placed beforehand as the HTTP client's
    // request body. The answer (UTF-8 as received), empty when the call
    // failed.
    esapi::SecureStringA PostRequest(eUserCredentialType type, bool withSession, const std::string& url);

    // Sessions.
    bool LogIn(const esapi::SecureStringA& login, const esapi::SecureStringA& password, eUserCredentialType type);
    bool LogInStored(eUserCredentialType type);
    void StoreSession(const esapi::SecureStringA& answer, eUserCredentialType type);
    esapi::SecureStringA GetSessionHeader(eUserCredentialType type);
    // kSessionValid, kSessionRefused (HTTP 401) or kSessionFailed.
    int TestSession(eUserCredentialType type);
    // 0 ready, 1 the session was refused and the new log-in failed, 2 any
    // other failure.
    int CheckSession(eUserCredentialType type);
    void ClearSessions();

    // The service's methods.
    bool GetVersionInfo(eUserCredentialType type, CSbisVersionInfo& info);
    bool GetCertificates(const esapi::SecureStringA& inn, bool qualified, std::vector<CSbisCertificate>& list);
    // Every page of the listing (at most pages 0 to 1000), appended in the
    // service's order; sets the filter's page and page size.
    bool GetDocumentList(std::vector<CSbisDocument>& list, CSbisDocumentFilter& filter);
    // True when a live document with the number is on the service. After a
    // false result the error flag tells a failed test from an absent
    // document. A draft with the number (a document written by an earlier
    // attempt whose sending failed) does not count; the ids of all such
    // drafts go to draftIds, in the order listed.
    static constexpr int32_t kDraftState = 1;
    bool DocumentExists(CSbisDocumentFilter& filter, const std::string& number,
                        std::vector<std::string>* draftIds = nullptr);
    bool ReadDocument(const std::string& id, CSbisDocument& document);
    // Each sends the document and, on success only, replaces it with the one
    // the service returns.
    bool WriteDocument(CSbisDocument& document);
    bool PrepareAction(CSbisDocument& document);
    bool ExecuteAction(CSbisDocument& document);

    // True when the last exchange failed.
    bool IsError() const { return m_Error; }
    CSbisError GetError() const { return m_LastError; }

    // Raised at the start of every log-in.
    sigslot::signal<> SigLogInStarted;

    // The HTTP client (tests point m_cURL.m_CaInfo at their CA).
    CurlWrapper m_cURL;

private:
    // The common frame: request text as the body, post, fail on the error
    // flag, an empty answer or HTTP 401; the answer in the ANSI code page.
    bool Exchange(esapi::SecureStringA request, eUserCredentialType type, int which, esapi::SecureStringA& answer);
    bool SendDocument(esapi::SecureStringA request, CSbisDocument& document);
    // A failed exchange: the error read from the answer's body, or the lost
    // answer of a change sent to `url`.
    void Fail(const std::string& where, const esapi::SecureStringA& body, const std::string& url);
    // A failure of the client's own (no exchange or a refused answer): the
    // error holds the message in the form of a service's error string.
    void FailWith(const std::string& message, const std::string& logLine);

    CKVSecretStore& m_Store;
    std::unique_ptr<CSbisDesialization> m_Reader;
    CKVSettings& m_Settings;
    bool m_Error = false;
    // The call under way changes documents on the service.
    bool m_ChangeCall = false;
    std::string m_UserAgent;
    std::unique_ptr<CSbisRequestBuilder> m_Builder;
    std::string m_AuthUrl;
    std::string m_ServiceUrl;
    CSbisError m_LastError;
};

