// The SBIS electronic-document service played over HTTPS on 127.0.0.1: a
// JSON-RPC 2.0 server with the authorisation endpoint ("/auth/service/") and
// the service endpoint ("/service/"), an administrator and a user account,
// sessions in the header "X-SBISSessionID", certificates, documents with
// paged listing, and the write, prepare and execute steps of sending an act.
//
// Errors follow JSON-RPC 2.0 (parse error, invalid request, method not found,
// invalid params, internal error, server errors) with the service's extra
// members "details", "type" and "data" (classid, error_code). A refused log-in
// or session is answered with HTTP 401, the refused log-in naming the login
// in its details; other errors with HTTP 500, or 200 when told so. A written
// document is a draft (state 1) that keeps the number of its act's XML
// (НомАкт of the tax service's act format, or НомДок) and stays on the
// service; reading it gives its files' bytes. Writing a draft's Идентификатор
// again writes that draft: an attachment sent with the Идентификатор of one
// it holds replaces that one, any other is added, and those not sent stay. A
// document once sent is not written again. Every call is recorded, and a
// method can be told to answer with an error, a malformed or odd body, a
// delay or no answer at all, or to do what it is asked and then end the
// connection without a byte of its answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/HttpTestServer.h"
#include "fakes/TlsFakeHost.h"

namespace kv::fakes {

class FakeSbis {
public:
    // JSON-RPC error codes; the server errors are the service's own.
    static constexpr int kParseError = -32700;
    static constexpr int kInvalidRequest = -32600;
    static constexpr int kMethodNotFound = -32601;
    static constexpr int kInvalidParams = -32602;
    static constexpr int kInternalError = -32603;
    static constexpr int kNotAuthorized = -32001;   // no or unknown session (HTTP 401)
    static constexpr int kBadCredentials = -32002;  // refused log-in (HTTP 401)
    static constexpr int kNotFound = -32003;        // no such document
    static constexpr int kWrongState = -32004;      // a step out of order

    // The methods (UTF-8).
    static constexpr const char* kLogInMethod = "СБИС.Аутентифицировать";
    static constexpr const char* kVersionMethod = "СБИС.ИнформацияОВерсии";
    static constexpr const char* kCertificatesMethod = "СБИС.СписокСертификатов";
    static constexpr const char* kListMethod = "СБИС.СписокДокументов";
    static constexpr const char* kReadMethod = "СБИС.ПрочитатьДокумент";
    static constexpr const char* kWriteMethod = "СБИС.ЗаписатьДокумент";
    static constexpr const char* kPrepareMethod = "СБИС.ПодготовитьДействие";
    static constexpr const char* kExecuteMethod = "СБИС.ВыполнитьДействие";

    // The service's messages (UTF-8).
    static constexpr const char* kBadCredentialsText = "Неверный логин или пароль.";
    static constexpr const char* kNotAuthorizedText = "Сессия недействительна или истекла.";
    static constexpr const char* kNotFoundText = "Документ не найден.";

    struct Fault {
        enum Kind { kNone, kRpcError, kErrorString, kNoResult, kRaw, kDelay, kHang, kDropAnswer };
        Kind kind = kNone;
        int status = 500;
        int code = 0;
        std::string message;  // of an error; or the whole body of kRaw
        std::string details;
        std::chrono::milliseconds delay{0};
        int times = -1;  // answers it spoils; -1 every one
        int skip = 0;    // answers it lets pass first

        // A JSON-RPC error object with the given HTTP status.
        static Fault Rpc(int status, int code, std::string message, std::string details = {})
        {
            Fault f;
            f.kind = kRpcError;
            f.status = status;
            f.code = code;
            f.message = std::move(message);
            f.details = std::move(details);
            return f;
        }
        // "error" as a JSON string.
        static Fault ErrorString(int status, std::string text)
        {
            Fault f;
            f.kind = kErrorString;
            f.status = status;
            f.message = std::move(text);
            return f;
        }
        // HTTP 200 with neither "result" nor "error".
        static Fault NoResult()
        {
            Fault f;
            f.kind = kNoResult;
            f.status = 200;
            return f;
        }
        // Any body with any status.
        static Fault Raw(int status, std::string body)
        {
            Fault f;
            f.kind = kRaw;
            f.status = status;
            f.message = std::move(body);
            return f;
        }
        static Fault Delay(std::chrono::milliseconds ms)
        {
            Fault f;
            f.kind = kDelay;
            f.delay = ms;
            return f;
        }
        static Fault Hang()
        {
            Fault f;
            f.kind = kHang;
            return f;
        }
        // The call is carried out as usual (a document written, an action
        // done), then its connection ends without the answer.
        static Fault DropAnswer()
        {
            Fault f;
            f.kind = kDropAnswer;
            return f;
        }
        Fault& Times(int n)
        {
            times = n;
            return *this;
        }
        Fault& After(int n)
        {
            skip = n;
            return *this;
        }
    };

    // One call as the service understood it.
    struct Call {
        std::string endpoint;  // "auth" or "service"
        std::string method;    // UTF-8
        std::string session;   // the X-SBISSessionID header, "" when none
        bool hasSessionHeader = false;
        std::string body;      // as sent
    };

    // Makes a certificate authority and a server certificate in the folder
    // and starts listening.
    explicit FakeSbis(const std::filesystem::path& folder);
    ~FakeSbis();
    FakeSbis(const FakeSbis&) = delete;
    FakeSbis& operator=(const FakeSbis&) = delete;

    std::string AuthUrl() const;     // "https://127.0.0.1:<port>/auth/service/"
    std::string ServiceUrl() const;  // "https://127.0.0.1:<port>/service/"
    const std::filesystem::path& CaFile() const { return m_tls.Pki().caCert; }

    // The two accounts (UTF-8).
    void SetAdministrator(const std::string& login, const std::string& password);
    void SetUser(const std::string& login, const std::string& password);
    // Session ids handed out so far (also the ended ones).
    std::vector<std::string> IssuedSessions() const;
    // Every open session ends; the next request with one is refused.
    void ExpireSessions();
    // The log-in answers {"result": <json>} instead of a new session id.
    void SetLogInResult(const std::string& json);

    // A certificate object (UTF-8 JSON) of the certificate list.
    void AddCertificate(const std::string& json);
    // A document object (UTF-8 JSON) with its "Идентификатор".
    void AddDocument(const std::string& json);
    void ClearDocuments();
    // The stored document, "" when there is none.
    std::string DocumentJson(const std::string& id) const;
    // The bytes of the document's attachment with that file name (the last
    // one so named), "" when there is none.
    std::string AttachmentBytes(const std::string& id, const std::string& fileName) const;
    // Sets the document's "Номер", as the service does from the act's XML.
    void SetDocumentNumber(const std::string& id, const std::string& number);
    // The page size of listings; 0: the one the client asks for.
    void SetPageSize(int size);
    // HTTP status of errors other than refused log-ins and sessions.
    void SetErrorStatus(int status);
    // Answers write their non-ASCII characters as \u escapes.
    void SetEscapeNonAscii(bool escape);

    // A fault for one method (UTF-8 name) or for every method ("*").
    void SetFault(const std::string& method, const Fault& fault);
    void ClearFaults();

    std::vector<Call> Calls() const;
    void ClearCalls();
    std::vector<RecordedRequest> Requests() const { return m_server->Requests(); }

private:
    struct Answer;
    void Handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
    bool ApplyFault(const std::string& method, const std::string& id, httplib::Response& res);

    TlsFakeHost m_tls;
    HttpTestServer* m_server = nullptr;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_passwords;  // login -> password
    std::map<std::string, int> m_roles;              // login -> 0 user, 1 administrator
    std::map<std::string, int> m_sessions;           // session id -> role
    std::vector<std::string> m_issued;
    std::string m_logInResult;
    std::vector<std::string> m_certificates;
    std::vector<std::string> m_documentOrder;
    std::map<std::string, std::string> m_documents;  // id -> JSON
    std::map<std::string, bool> m_prepared;
    int m_pageSize = 0;
    int m_errorStatus = 500;
    bool m_escape = false;
    std::map<std::string, Fault> m_faults;
    std::vector<Call> m_calls;
};

}  // namespace kv::fakes
