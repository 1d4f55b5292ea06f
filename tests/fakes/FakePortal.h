// The portal's REST service played over HTTPS on 127.0.0.1 for tests and as
// the demo portal: log-in with client code and password, password change,
// log-out, the session header, the table resources paged by row version,
// the documents by GUID, the bank by BIC and the update service's address.
// The update service is a second service on a port of its own
// (UpdateServiceBaseUrl()): it knows the same accounts but keeps its own
// sessions, serves only its own resources and refuses the portal's, as the
// portal refuses its; a session of one is not valid at the other.
// A bank account posted joins the bank details served.
// Failures answer with the portal's error envelope (Message, Data, Code,
// Status) and the handled-error header. Every request is recorded with the
// service that received it, and a resource can be told to answer with an
// HTTP error, a malformed body, a page that writes no rows, a delay, no
// answer at all or a compressed body, at once or after a number of good
// answers, to take a request and then drop its answer or answer it with a
// gateway's error, to end a reused connection before a request is read (a
// server's close that crossed it), and to serve a page twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/FakePortalUploads.h"
#include "fakes/HttpTestServer.h"
#include "fakes/TlsFakeHost.h"

namespace kv::fakes {

class FakePortal {
public:
    // The two services the fake plays.
    enum class Service { kPortal, kUpdate };

    struct Fault {
        enum Kind {
            kNone,
            kHttpError,
            kMalformed,
            kDelay,
            kHang,
            kNoRows,
            kGzipped,
            kDropAnswer,
            kGatewayAnswer,
            kCloseCrossed
        };
        Kind kind = kNone;
        int status = 500;
        std::string body;  // of an HTTP error
        std::chrono::milliseconds delay{0};
        size_t after = 0;  // requests of the resource answered normally first
        size_t times = 0;  // requests the fault applies to after those; 0: every one
        std::string method = std::string();  // only requests of this method ("POST"); empty: any

        static Fault Http(int status, std::string body) { return {kHttpError, status, std::move(body), {}}; }
        static Fault Malformed() { return {kMalformed, 200, {}, {}}; }
        static Fault Delay(std::chrono::milliseconds ms) { return {kDelay, 200, {}, ms}; }
        static Fault Hang() { return {kHang, 0, {}, {}}; }
        // A page of one row whose members name no column: it writes nothing.
        static Fault NoRows() { return {kNoRows, 200, {}, {}}; }
        // HTTP 200 with the body sent gzip-compressed ("Content-Encoding:
        // gzip"): a long run of one byte makes a small answer on the wire
        // that grows a thousandfold when decoded. The body is compressed
        // here, once, so that a request is answered at once however loaded
        // the machine is.
        static Fault Gzipped(const std::string& body);
        // The request is taken and carried out as usual (an upload stored,
        // an edit recorded and applied), then the connection ends without
        // a byte of the answer: what a client sees when a front end or the
        // network loses the answer of a request the server did.
        static Fault DropAnswer(std::string method = {})
        {
            Fault f{kDropAnswer, 200, {}, {}};
            f.method = std::move(method);
            return f;
        }
        // The request is taken and carried out as usual, then a gateway in
        // front answers it with its own page of the status (502, 504) in
        // place of the portal's answer.
        static Fault GatewayAnswer(int status, std::string method = {})
        {
            Fault f{kGatewayAnswer, status, "<html><body>Gateway error</body></html>", {}};
            f.method = std::move(method);
            return f;
        }
        // A server's close that crossed the request on a connection that
        // served requests before: the connection ends before the request is
        // read, so nothing of it is carried out. A request on a new
        // connection is not met by it (nor counted for After and Once when
        // the fault names a method).
        static Fault CloseCrossed(std::string method = {})
        {
            Fault f{kCloseCrossed, 0, {}, {}};
            f.method = std::move(method);
            return f;
        }
        Fault After(size_t requests) const
        {
            Fault f = *this;
            f.after = requests;
            return f;
        }
        Fault Once() const
        {
            Fault f = *this;
            f.times = 1;
            return f;
        }
    };

    // The envelope texts of the portal's own refusals.
    static constexpr const char* kBadCredentials = "Неверный код клиента или пароль.";
    static constexpr const char* kSessionExpired = "Сессия истекла. Выполните вход заново.";
    static constexpr const char* kNotFound = "Ресурс не найден.";

    // Makes a certificate authority and a server certificate in the folder
    // and starts listening.
    explicit FakePortal(const std::filesystem::path& folder);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // "https://127.0.0.1:<port>/"
    std::string BaseUrl() const;
    const std::filesystem::path& CaFile() const { return m_tls.Pki().caCert; }

    void AddAccount(int32_t clientCode, const std::string& passwordUtf8);
    std::string PasswordOf(int32_t clientCode) const;
    // Session ids handed out so far (also the ended ones), by both services
    // or by one.
    std::vector<std::string> IssuedSessions() const;
    std::vector<std::string> IssuedSessions(Service service) const;
    // Every open session of both services ends; the next request with one is
    // refused.
    void ExpireSessions();
    // Open sessions of both services, or of one.
    size_t OpenSessionCount() const;
    size_t OpenSessionCount(Service service) const;

    // Rows of a resource paged by row version (CompanyList, ProdActionList,
    // BonusDetail, DepartmentList, DepartmentMap, ProdActList,
    // ProdContractList, BankDetails); row is one JSON object in UTF-8. Row
    // versions are unique per resource: a second row with the same version
    // is refused (std::invalid_argument).
    void AddRow(const std::string& resource, int64_t rowVer, const std::string& row);
    // Every row of a paged resource leaves it.
    void RemoveRows(const std::string& resource);
    // Answers the request after the n-th one of a paged resource (counted
    // from now) with the page of the n-th request again, once.
    void ServePageTwice(const std::string& resource, size_t n);
    // The whole answer of a resource without paging (BonusTotal,
    // DataQueryList, DataGapList).
    void SetAnswer(const std::string& resource, const std::string& json);
    // The answer of a resource by key: prodaction (guidProdAction), ProdAct
    // (guidProdAct), ProdContract (GuidProdContract), Bank (bic).
    void SetKeyed(const std::string& resource, const std::string& key, const std::string& json);
    // A document by GUID (ProdActXml, ProdActPdf, ProdInvoiceXml,
    // ProdInvoicePdf by guidProdAct; ProdContractRtf, ProdContractPdf by
    // guidProdContract), answered as a JSON string of its Base64 text.
    void SetDocument(const std::string& resource, const std::string& guid, const std::string& bytes);
    void SetUpdateServiceUrl(const std::string& url);
    void SetPageSize(size_t rows);

    // A fault for one resource (its first path segment, e.g. "Login"), for
    // the requests of one method to it ("BankDetails GET", found first) or
    // for every resource ("*"), at both services or at one.
    void SetFault(const std::string& resource, const Fault& fault);
    void SetFault(Service service, const std::string& resource, const Fault& fault);
    void ClearFaults();

    // --- The update service --------------------------------------------
    // "https://127.0.0.1:<its own port>/upd/": log-in and log-out as the
    // portal's (its own sessions), "UpdateSettings", "FileList",
    // "FileCheckSum?fileName=" (a BSON document whose first element holds the
    // file's MD5 as 16 binary bytes) and "File?fileName=&offset=" (the piece
    // from the offset as binary data, at most the piece size), each read
    // with GET only. Any other path is not found. Faults are set by these names. The portal names this
    // address when asked, once SetUpdateServiceUrl was given it.
    std::string UpdateServiceBaseUrl() const;
    // The update service stops listening: its port refuses connections. The
    // answers its faults hold back (a delay or a hang) end at once, and the
    // call returns when its handlers have all returned.
    void StopUpdateService();
    // The answer of "UpdateSettings", sent as it is.
    void SetUpdateSettingsAnswer(const std::string& json);
    static std::string UpdateSettingsJson(unsigned major, unsigned minor, unsigned build, unsigned revision,
                                          const std::string& forceUpdateDate = "2000-01-01T00:00:00",
                                          bool performDbBackup = false, bool restartMarvello = false);
    // A program file, listed with the size, the time ("YYYY-MM-DDTHH:MM:SS")
    // and the MD5 of its bytes; a name added again replaces the file.
    void AddUpdateFile(const std::string& nameUtf8, const std::string& bytes, const std::string& modified);
    // The file leaves the list.
    void RemoveUpdateFile(const std::string& nameUtf8);
    // Bytes served for the file other than those its size and MD5 describe.
    void SetServedBytes(const std::string& nameUtf8, const std::string& bytes);
    void SetUpdatePieceSize(size_t bytes);
    enum class PieceFault { kEmpty, kBadBson, kHttpError };
    // The next piece requests of the file are answered with these, in turn.
    void QueuePieceFaults(const std::string& nameUtf8, const std::vector<PieceFault>& faults);
    static std::string Md5Hex(const std::string& bytes);
    // A BSON document of one binary element, as the service sends a checksum
    // ("CheckSum") or a piece ("Data").
    static std::string BinaryDocument(const char* name, const std::string& bytes);
    // The client code and password of a log-in body as both services read
    // it: a JSON object with IdInstallPoint (a number), Password (a string),
    // AppName, CurrentVersion and DownloadedVersion; false for any other body.
    static bool ReadLogIn(const std::string& body, int32_t& clientCode, std::string& passwordUtf8);

    // A small realistic data set in every resource, for the demo and tests;
    // the client code and password of its account.
    void SeedDemoData(int32_t clientCode, const std::string& passwordUtf8);

    // The uploads and edits received, and their faults.
    FakePortalUploads& Uploads() { return m_uploads; }
    // Off: requests are answered but not recorded.
    void SetRecording(bool on)
    {
        m_server->SetRecording(on);
        m_updateServer->SetRecording(on);
    }

    // The requests answered by both services, in the order they were
    // answered, or by one service.
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(Service service) const;
    // Requests that reached the wrong service: at the update service any
    // request for something else than its own resources, at the portal any
    // request for an update-service resource.
    std::vector<RecordedRequest> Misdirected() const;
    // Requests of a resource (its first path segment; at the update service
    // the segment after "upd/") received so far by both services or by one,
    // counted on arrival, also those still being answered.
    size_t RequestCount(const std::string& resource) const;
    size_t RequestCount(Service service, const std::string& resource) const;
    void ClearRequests();
    // Requests a CloseCrossed fault met (ended unread).
    size_t ClosesCrossed() const;

private:
    static constexpr size_t kServices = 2;
    static size_t IndexOf(Service service) { return service == Service::kPortal ? 0 : 1; }

    void Handle(const httplib::Request& req, httplib::Response& res);
    void HandleUpdate(const httplib::Request& req, httplib::Response& res);
    // The log-in of either service: a new session of that service.
    void LogIn(Service service, const httplib::Request& req, httplib::Response& res);
    bool ApplyFault(Service service, const httplib::Request& req, const std::string& resource, size_t count,
                    httplib::Response& res);
    // Whether the request came on a connection that served one before.
    bool ConnectionReused(const httplib::Request& req);
    // After the handler: the answer a gateway fault put in place of the
    // portal's.
    static void ReplaceIfMarked(httplib::Response& res);
    // How often a close crossed a request (CloseCrossed).
    size_t m_closesCrossed = 0;
    std::set<std::pair<int, int>> m_connections;  // (local port, peer port) seen
    // A bank account posted to the portal joins its bank details, as the
    // portal stores it.
    void AddBankAccount(const std::string& body);
    bool CheckSession(Service service, const httplib::Request& req, httplib::Response& res);
    void Envelope(httplib::Response& res, int status, const std::string& message, int code, const std::string& statusText);
    void Json(httplib::Response& res, const std::string& body);
    void HandleUpdateService(const std::string& resource, const httplib::Request& req, httplib::Response& res);

    FakePortalUploads m_uploads;
    TlsFakeHost m_tls;
    HttpTestServer* m_server = nullptr;
    HttpTestServer* m_updateServer = nullptr;

    mutable std::mutex m_mutex;
    std::map<int32_t, std::string> m_accounts;
    // Open sessions by service.
    std::set<std::string> m_sessions[kServices];
    struct Issued {
        Service service;
        std::string id;
    };
    std::vector<Issued> m_issued;
    std::map<std::string, std::map<int64_t, std::string>> m_paged;
    std::map<std::string, std::string> m_answers;
    std::map<std::string, std::map<std::string, std::string>> m_keyed;
    std::map<std::string, std::map<std::string, std::string>> m_documents;
    std::map<std::string, Fault> m_faults[kServices];
    std::map<std::string, size_t> m_counts[kServices];
    // Requests of a resource by method ("Sale POST"), for faults of one method.
    std::map<std::string, size_t> m_methodCounts[kServices];
    struct Repeat {
        size_t at = 0;  // the request whose page is served again
        std::string page;
    };
    std::map<std::string, Repeat> m_repeats;
    std::string m_updateServiceUrl;
    size_t m_pageSize = 100;
    struct UpdateFile {
        std::string name;
        std::string bytes;
        std::string served;
        std::string modified;
        std::deque<PieceFault> faults;
    };
    std::vector<UpdateFile> m_updateFiles;
    std::string m_updateSettings;
    size_t m_updatePieceSize = 4096;
};

}  // namespace kv::fakes
