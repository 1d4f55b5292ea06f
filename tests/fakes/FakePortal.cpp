/*
 * Plays two HTTPS services for tests out of in-memory maps: a portal and its update service, both
 * hosted by one TlsFakeHost. A request to either is first numbered per resource, then offered to
 * ApplyFault, then routed by resource name; afterwards its answer may be replaced or dropped
 * according to marks ApplyFault left on it. Test code fills the maps while server threads read
 * them, so both sides take m_mutex. That is a plain std::mutex: a method holding it must not call
 * another that locks it, such as CheckSession, AddBankAccount or ConnectionReused. Accounts are
 * shared by the services, while sessions, faults and counters are arrays indexed by service.
 */
#include "fakes/FakePortal.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "fakes/RawServer.h"
#include "shared/Base64.h"

namespace kv::fakes {

namespace {

// Answered from m_paged, a page at a time. BankDetails can also be posted, which Handle settles
// before it looks here.
const std::set<std::string> kPagedResources = {"CompanyList",    "ProdActionList", "BonusDetail",      "DepartmentList",
                                               "DepartmentMap",  "ProdActList",    "ProdContractList", "BankDetails"};
const std::set<std::string> kWholeResources = {"BonusTotal", "DataQueryList", "DataGapList"};
// Maps each resource to the query parameter that carries its key. The names are looked up exactly
// as written, and their case differs from one resource to the next.
const std::map<std::string, std::string> kKeyedResources = {
    {"prodaction", "guidProdAction"}, {"ProdAct", "guidProdAct"}, {"ProdContract", "GuidProdContract"}, {"Bank", "bic"}};
// What the update service serves, and those of its resources the portal
// does not have.
const std::set<std::string> kUpdateServiceResources = {"Login", "Logout", "UpdateSettings", "FileList", "FileCheckSum", "File"};
const std::set<std::string> kUpdateResources = {"UpdateSettings", "FileList", "FileCheckSum", "File"};
const std::map<std::string, std::string> kDocumentResources = {
    {"ProdActXml", "guidProdAct"},     {"ProdActPdf", "guidProdAct"},     {"ProdInvoiceXml", "guidProdAct"},
    {"ProdInvoicePdf", "guidProdAct"}, {"ProdContractRtf", "guidProdContract"}, {"ProdContractPdf", "guidProdContract"}};

// Returns the text escaped and with its surrounding quotes, so callers splice it into a JSON body
// without adding quotes of their own.
std::string JsonString(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
}

}  // namespace

FakePortal::FakePortal(const std::filesystem::path& folder) : m_tls(folder)
{
    // The routes catch all paths because Handle and HandleUpdate pick the resource themselves and
    // answer unknown ones with the portal's envelope rather than the library's bare 404.
    const auto serve = [&](std::function<void(const httplib::Request&, httplib::Response&)> handler) {
        // One connection serves a whole refresh, as a service behind a
        // keep-alive front end does (the library's default ends it after
        // five requests).
        return &m_tls.Serve(100000, [&](httplib::Server& server) {
            server.Get(R"(/.*)", handler);
            server.Post(R"(/.*)", handler);
            server.Put(R"(/.*)", handler);
            server.Delete(R"(/.*)", handler);
        });
    };
    // The order matters: the handler does its work and may carry a mark from ApplyFault, and only
    // then is the finished answer replaced or dropped. That is how a request can be carried out in
    // full while the client never sees its real answer.
    m_server = serve([this](const httplib::Request& req, httplib::Response& res) {
        Handle(req, res);
        ReplaceIfMarked(res);
        TlsFakeHost::DropIfMarked(*m_server, req, res);
    });
    m_updateServer = serve([this](const httplib::Request& req, httplib::Response& res) {
        HandleUpdate(req, res);
        ReplaceIfMarked(res);
        TlsFakeHost::DropIfMarked(*m_updateServer, req, res);
    });
}

FakePortal::~FakePortal()
{
    // The handlers use the mutex and maps declared after m_tls, and members are destroyed in
    // reverse order, so without this stop those would be gone while m_tls still existed.
    m_tls.Stop();
}

std::string FakePortal::BaseUrl() const
{
    return m_server->BaseUrl() + "/";
}

void FakePortal::AddAccount(int32_t clientCode, const std::string& passwordUtf8)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts[clientCode] = passwordUtf8;
}

// An unknown client code gives an empty string. After a successful ChangePwd request this returns
// the new password.
std::string FakePortal::PasswordOf(int32_t clientCode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_accounts.find(clientCode);
    return it == m_accounts.end() ? std::string() : it->second;
}

// Lists ids in the order they were issued. Log-out, ExpireSessions and ClearRequests leave
// m_issued alone, so it only grows.
std::vector<std::string> FakePortal::IssuedSessions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> ids;
    for (const Issued& issued : m_issued)
        ids.push_back(issued.id);
    return ids;
}

std::vector<std::string> FakePortal::IssuedSessions(Service service) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> ids;
    for (const Issued& issued : m_issued)
        if (issued.service == service)
            ids.push_back(issued.id);
    return ids;
}

// Accounts and the list of issued ids stay; only the open sets are emptied, so a client can log in
// again at once.
void FakePortal::ExpireSessions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& sessions : m_sessions)
        sessions.clear();
}

size_t FakePortal::OpenSessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions[0].size() + m_sessions[1].size();
}

size_t FakePortal::OpenSessionCount(Service service) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions[IndexOf(service)].size();
}

void FakePortal::AddRow(const std::string& resource, int64_t rowVer, const std::string& row)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // emplace leaves an existing row untouched, so a refused duplicate does not change what is
    // served.
    if (!m_paged[resource].emplace(rowVer, row).second)
        throw std::invalid_argument("fake portal: row version " + std::to_string(rowVer) + " of " + resource +
                                    " exists already");
}

// The resource then answers with an empty page, not with 404. For BankDetails the version
// numbering of posted accounts also starts again at 1.
void FakePortal::RemoveRows(const std::string& resource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paged.erase(resource);
}

void FakePortal::ServePageTwice(const std::string& resource, size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The target is an absolute request number. With 4 portal requests counted so far and n = 2,
    // request 6 is remembered and request 7 gets its page again. Any request for the resource
    // advances the count, including one refused or met by a fault.
    m_repeats[resource] = Repeat{m_counts[IndexOf(Service::kPortal)][resource] + n, {}};
}

size_t FakePortal::RequestCount(const std::string& resource) const
{
    // Each call locks for itself, so the mutex must not be held here, and the sum is not one
    // snapshot of both services.
    return RequestCount(Service::kPortal, resource) + RequestCount(Service::kUpdate, resource);
}

size_t FakePortal::RequestCount(Service service, const std::string& resource) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& counts = m_counts[IndexOf(service)];
    auto it = counts.find(resource);
    return it == counts.end() ? 0 : it->second;
}

// Joins the two servers' records and sorts them by sequence, which relies on those numbers being
// comparable across both servers.
std::vector<RecordedRequest> FakePortal::Requests() const
{
    std::vector<RecordedRequest> all = m_server->Requests();
    std::vector<RecordedRequest> update = m_updateServer->Requests();
    all.insert(all.end(), update.begin(), update.end());
    std::sort(all.begin(), all.end(),
              [](const RecordedRequest& a, const RecordedRequest& b) { return a.sequence < b.sequence; });
    return all;
}

std::vector<RecordedRequest> FakePortal::Requests(Service service) const
{
    return service == Service::kPortal ? m_server->Requests() : m_updateServer->Requests();
}

std::vector<RecordedRequest> FakePortal::Misdirected() const
{
    std::vector<RecordedRequest> wrong;
    // Log-in and log-out exist at both services, so here only the smaller set counts as wrong:
    // "/FileList" is misdirected at the portal, "/Login" is not, and "/upd/Login" is because of
    // its prefix.
    for (const RecordedRequest& r : m_server->Requests())
        if (r.path.rfind("/upd/", 0) == 0 || kUpdateResources.count(r.path.substr(1)))
            wrong.push_back(r);
    for (const RecordedRequest& r : m_updateServer->Requests())
        if (r.path.rfind("/upd/", 0) != 0 || !kUpdateServiceResources.count(r.path.substr(5)))
            wrong.push_back(r);
    return wrong;
}

// Resetting the counters also restarts the numbering that faults compare with their after and
// times. A pending ServePageTwice keeps its absolute target, so call that after this, not before.
void FakePortal::ClearRequests()
{
    m_server->ClearRequests();
    m_updateServer->ClearRequests();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& counts : m_counts)
        counts.clear();
    for (auto& counts : m_methodCounts)
        counts.clear();
}

void FakePortal::SetAnswer(const std::string& resource, const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[resource] = json;
}

void FakePortal::SetKeyed(const std::string& resource, const std::string& key, const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyed[resource][key] = json;
}

void FakePortal::SetDocument(const std::string& resource, const std::string& guid, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_documents[resource][guid] = bytes;
}

void FakePortal::SetUpdateServiceUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_updateServiceUrl = url;
}

void FakePortal::SetPageSize(size_t rows)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A page size of 0 would make each page empty, which a paging client could not tell from the
    // end of the rows, so it becomes 1.
    m_pageSize = rows == 0 ? 1 : rows;
}

// Sets the same fault at both services, but each counts its own requests: a fault made with Once
// can strike once at the portal and once more at the update service.
void FakePortal::SetFault(const std::string& resource, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& faults : m_faults)
        faults[resource] = fault;
}

void FakePortal::SetFault(Service service, const std::string& resource, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[IndexOf(service)][resource] = fault;
}

void FakePortal::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& faults : m_faults)
        faults.clear();
}

// Takes no lock, so it can be called with or without m_mutex held.
void FakePortal::Envelope(httplib::Response& res, int status, const std::string& message, int code,
                          const std::string& statusText)
{
    res.status = status;
    res.set_header("Kolvane-Handled-Error", "yes");
    res.set_content("{\"Message\":" + JsonString(message) + ",\"Data\":\"\",\"Code\":" + std::to_string(code) +
                        ",\"Status\":" + JsonString(statusText) + "}",
                    "application/json; charset=utf-8");
}

void FakePortal::Json(httplib::Response& res, const std::string& body)
{
    res.status = 200;
    res.set_content(body, "application/json; charset=utf-8");
}

namespace {
// An internal note from ApplyFault to ReplaceIfMarked, carried as a response header. It is removed
// with the other headers before the answer goes out.
constexpr const char* kGatewayMark = "Kolvane-Fake-Gateway";
}  // namespace

// Looks up and records in one step: insert reports false in second when the port pair was there
// already. Call it once per request, since a second call would report a new connection as reused.
bool FakePortal::ConnectionReused(const httplib::Request& req)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_connections.insert({req.local_port, req.remote_port}).second;
}

void FakePortal::ReplaceIfMarked(httplib::Response& res)
{
    if (!res.has_header(kGatewayMark))
        return;
    const int status = std::atoi(res.get_header_value(kGatewayMark).c_str());
    // Drops the mark along with whatever the portal set, such as its handled-error header, so the
    // page looks like another server's. This must come before set_content, which adds the new
    // content type.
    res.headers.clear();
    res.status = status;
    res.set_content("<html><body>" + std::to_string(status) + " Gateway error</body></html>", "text/html");
}

size_t FakePortal::ClosesCrossed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closesCrossed;
}

// Returns true when the answer is settled and the caller must stop, false when normal handling
// goes on. The drop and gateway faults return false after marking the response, because their
// request is still to be carried out.
bool FakePortal::ApplyFault(Service service, const httplib::Request& req, const std::string& resource, size_t count,
                            httplib::Response& res)
{
    Fault fault;
    // Done for each request before any early return, so that a connection is known as used even if
    // its earlier requests met no fault. It locks m_mutex itself and so must stay outside the
    // block below.
    const bool reused = ConnectionReused(req);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& faults = m_faults[IndexOf(service)];
        // The most specific key wins: "BankDetails GET", then "BankDetails", then "*". Only one
        // entry is considered, so a "BankDetails" fault limited to POST also keeps "*" from
        // applying to a GET of BankDetails.
        auto it = faults.find(resource + " " + req.method);
        if (it == faults.end())
            it = faults.find(resource);
        if (it == faults.end())
            it = faults.find("*");
        if (it == faults.end() || (!it->second.method.empty() && it->second.method != req.method))
            return false;
        // A close crosses only a request on a connection that was open before.
        if (it->second.kind == Fault::kCloseCrossed && !reused)
            return false;
        // Counted among the requests of its method only, when it names one.
        size_t seen = count;
        if (!it->second.method.empty())
            seen = ++m_methodCounts[IndexOf(service)][resource + " " + req.method];
        // With after = 2 and times = 1, requests 1 and 2 pass, request 3 meets the fault and
        // request 4 passes again. With times = 0 the fault applies from request 3 on.
        if (seen <= it->second.after || (it->second.times && seen > it->second.after + it->second.times))
            return false;
        // Copied so that the lock can be released: a held answer must not block other requests,
        // and ClearFaults may remove the entry meanwhile.
        fault = it->second;
    }
    switch (fault.kind) {
    case Fault::kHttpError:
        res.status = fault.status;
        res.set_content(fault.body, "text/html");
        return true;
    case Fault::kMalformed:
        // A 200 whose JSON breaks off inside a string, so the failure shows only when the client
        // parses the body.
        Json(res, "{\"Message\": \"half an answer");
        return true;
    case Fault::kDelay:
    case Fault::kHang:
        // HoldAnswer's result decides whether normal handling follows.
        return m_tls.HoldAnswer(fault.kind == Fault::kHang, fault.delay, res);
    case Fault::kGzipped:
        // A type the server library does not compress again by itself.
        res.status = fault.status;
        res.set_header("Content-Encoding", "gzip");
        res.set_content(fault.body, "application/octet-stream");
        return true;
    case Fault::kNoRows:
        Json(res, "[{\"NoSuchMember\":1}]");
        return true;
    case Fault::kDropAnswer:
        // Handled as usual; the answer is dropped after the handler.
        TlsFakeHost::MarkDrop(res);
        return false;
    case Fault::kGatewayAnswer:
        // Handled as usual; the answer is replaced after the handler.
        res.set_header(kGatewayMark, std::to_string(fault.status));
        return false;
    case Fault::kCloseCrossed: {
        // Not handled: the connection ends with nothing carried out.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closesCrossed;
        TlsFakeHost::MarkDrop(res);
        return true;
    }
    default:
        return false;
    }
}

// Turns a posted account into a row of the paged BankDetails, so that later reads return it. A
// body lacking a required member, or with one of the wrong type, adds nothing and reports nothing.
// It locks m_mutex, so the caller must not hold it.
void FakePortal::AddBankAccount(const std::string& text)
{
    rapidjson::Document body;
    body.Parse(text.c_str(), text.size());
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("IdCompany") || !body["IdCompany"].IsInt() ||
        !body.HasMember("OperatingAccount") || !body["OperatingAccount"].IsString() || !body.HasMember("Bic") ||
        !body["Bic"].IsString())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& rows = m_paged["BankDetails"];
    // The map is sorted, so rbegin holds the highest version. Going one above it means that a
    // client which has read to the end still gets the new row next time. With 3 rows up to version
    // 7, the new one gets version 8 and id 1003; in an empty table it gets 1 and 1000.
    const int64_t rowVer = rows.empty() ? 1 : rows.rbegin()->first + 1;
    // Optional: a missing or non-boolean IsCurrent counts as false.
    const bool current = body.HasMember("IsCurrent") && body["IsCurrent"].IsBool() && body["IsCurrent"].GetBool();
    rows.emplace(rowVer, "{\"IdBankDetails\":" + std::to_string(1000 + rows.size()) +
                             ",\"IdCompany\":" + std::to_string(body["IdCompany"].GetInt()) +
                             ",\"Bic\":" + JsonString(body["Bic"].GetString()) +
                             ",\"OperatingAccount\":" + JsonString(body["OperatingAccount"].GetString()) +
                             ",\"IsCurrent\":" + (current ? "true" : "false") +
                             ",\"IsDeleted\":false,\"RowVer\":" + std::to_string(rowVer) + "}");
}

FakePortal::Fault FakePortal::Fault::Gzipped(const std::string& body)
{
    return {kGzipped, 200, GzipCompress(body), {}};
}

// On false the 401 answer is already written and the caller must only return. A missing header
// reads as an empty id and is refused. Only the given service's set is searched, which keeps one
// service's session from working at the other.
bool FakePortal::CheckSession(Service service, const httplib::Request& req, httplib::Response& res)
{
    const std::string session = req.get_header_value("Kolvane-Session");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!session.empty() && m_sessions[IndexOf(service)].count(session))
        return true;
    res.status = 401;
    res.set_header("Kolvane-Handled-Error", "yes");
    res.set_content(std::string("{\"Message\":") + JsonString(kSessionExpired) +
                        ",\"Data\":\"\",\"Code\":1002,\"Status\":\"SessionExpired\"}",
                    "application/json; charset=utf-8");
    return false;
}

bool FakePortal::ReadLogIn(const std::string& text, int32_t& clientCode, std::string& passwordUtf8)
{
    rapidjson::Document body;
    body.Parse(text.c_str(), text.size());
    // IsInt also rejects numbers beyond 32 bits. The last three members need only be present,
    // whatever their type. On failure the output arguments stay untouched.
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("IdInstallPoint") || !body["IdInstallPoint"].IsInt() ||
        !body.HasMember("Password") || !body["Password"].IsString() || !body.HasMember("AppName") ||
        !body.HasMember("CurrentVersion") || !body.HasMember("DownloadedVersion"))
        return false;
    clientCode = body["IdInstallPoint"].GetInt();
    passwordUtf8 = body["Password"].GetString();
    return true;
}

// A malformed body, an unknown client code and a wrong password all give the same 401. A success
// adds a session and leaves the account's earlier ones open. The answer is the bare id as a JSON
// string, which the client sends back in the Kolvane-Session header.
void FakePortal::LogIn(Service service, const httplib::Request& req, httplib::Response& res)
{
    int32_t clientCode = 0;
    std::string password;
    bool ok = false;
    if (ReadLogIn(req.body, clientCode, password)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_accounts.find(clientCode);
        ok = it != m_accounts.end() && it->second == password;
    }
    if (!ok)
        return Envelope(res, 401, kBadCredentials, 1001, "Unauthorized");
    const std::string id = RandomHex(16);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions[IndexOf(service)].insert(id);
        m_issued.push_back({service, id});
    }
    Json(res, JsonString(id));
}

void FakePortal::HandleUpdate(const httplib::Request& req, httplib::Response& res)
{
    // The service lives under "/upd/"; the first segment after it names
    // the resource.
    const bool under = req.path.rfind("/upd/", 0) == 0;
    // "/upd/FileList" and "/FileList" both yield "FileList", so a request without the prefix is
    // still counted and open to faults under that name before it gets its 404.
    const std::string resource = under ? req.path.substr(5) : req.path.size() > 1 ? req.path.substr(1) : std::string();
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = ++m_counts[IndexOf(Service::kUpdate)][resource];
    }
    if (ApplyFault(Service::kUpdate, req, resource, count, res))
        return;
    // Comes before the session check, so an unknown path is 404 even without a session.
    if (!under || !kUpdateServiceResources.count(resource))
        return Envelope(res, 404, kNotFound, 1404, "NotFound");
    if (resource == "Login") {
        if (req.method != "POST")
            return Envelope(res, 404, kNotFound, 1404, "NotFound");
        return LogIn(Service::kUpdate, req, res);
    }
    if (!CheckSession(Service::kUpdate, req, res))
        return;
    if (resource == "Logout") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions[IndexOf(Service::kUpdate)].erase(req.get_header_value("Kolvane-Session"));
        res.status = 200;
        res.set_content("true", "application/json; charset=utf-8");
        return;
    }
    HandleUpdateService(resource, req, res);
}

// The order of the branches is part of the behaviour: counting and faults come first, then the two
// requests that need no session, then the session check, the uploads and finally the reads. A name
// that fits no branch ends in the 404 at the bottom.
void FakePortal::Handle(const httplib::Request& req, httplib::Response& res)
{
    const std::string resource = req.path.size() > 1 ? req.path.substr(1) : std::string();
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = ++m_counts[IndexOf(Service::kPortal)][resource];
    }
    if (ApplyFault(Service::kPortal, req, resource, count, res))
        return;

    if (resource == "Login" && req.method == "POST")
        return LogIn(Service::kPortal, req, res);
    // Needs no session, because the old password proves the right to change it. Sessions already
    // open stay valid afterwards.
    if (resource == "ChangePwd" && req.method == "POST") {
        rapidjson::Document body;
        body.Parse(req.body.c_str(), req.body.size());
        if (body.HasParseError() || !body.IsObject() || !body.HasMember("IdInstallPoint") ||
            !body["IdInstallPoint"].IsInt() || !body.HasMember("Password") || !body["Password"].IsString() ||
            !body.HasMember("OldPassWord") || !body["OldPassWord"].IsString())
            return Envelope(res, 400, "Неверный запрос.", 1003, "BadRequest");
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_accounts.find(body["IdInstallPoint"].GetInt());
        if (it == m_accounts.end() || it->second != body["OldPassWord"].GetString()) {
            res.status = 401;
            res.set_header("Kolvane-Handled-Error", "yes");
            res.set_content(std::string("{\"Message\":") + JsonString(kBadCredentials) +
                                ",\"Data\":\"\",\"Code\":1001,\"Status\":\"Unauthorized\"}",
                            "application/json; charset=utf-8");
            return;
        }
        it->second = body["Password"].GetString();
        res.status = 200;
        res.set_content("true", "application/json; charset=utf-8");
        return;
    }
    if (!CheckSession(Service::kPortal, req, res))
        return;
    // Must precede the paged branch: BankDetails is in both, and a POST that got that far would be
    // treated as a read.
    if (m_uploads.Handle(req, res, resource)) {
        // Only an accepted upload becomes a row; one that was answered with an error leaves the
        // table as it was.
        if (resource == "BankDetails" && req.method == "POST" && res.status == 200)
            AddBankAccount(req.body);
        return;
    }
    if (resource == "Logout") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions[IndexOf(Service::kPortal)].erase(req.get_header_value("Kolvane-Session"));
        res.status = 200;
        res.set_content("true", "application/json; charset=utf-8");
        return;
    }
    // Settings asked with any other key falls through to the final 404.
    if (resource == "Settings" && req.get_param_value("key") == "UpdateServiceUrl") {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Holding the lock here is fine because Json does not take it.
        return Json(res, JsonString(m_updateServiceUrl));
    }
    if (kPagedResources.count(resource)) {
        if (!req.has_param("rowVer"))
            return Envelope(res, 400, "Не указана версия строк.", 1004, "BadRequest");
        // Text that is not a number converts to 0, which starts at the first row with a positive
        // version.
        const int64_t after = std::strtoll(req.get_param_value("rowVer").c_str(), nullptr, 10);
        std::string body = "[";
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& rows = m_paged[resource];
        size_t n = 0;
        // upper_bound finds the first version strictly above the one given. With versions 3, 5 and
        // 9 and a page size of 2, rowVer=0 returns 3 and 5, rowVer=5 returns 9, and rowVer=9
        // returns "[]", which tells the client it is done.
        for (auto it = rows.upper_bound(after); it != rows.end() && n < m_pageSize; ++it, ++n) {
            if (n)
                body += ",";
            body += it->second;
        }
        body += "]";
        if (auto repeat = m_repeats.find(resource); repeat != m_repeats.end()) {
            // The target request gets its normal page and a copy is kept. The next one gets that
            // copy whatever rowVer it asked for, and then the entry is erased, so the repeat
            // happens once. The page must be copied out before erase destroys it.
            if (count == repeat->second.at) {
                repeat->second.page = body;
            } else if (count == repeat->second.at + 1) {
                body = repeat->second.page;
                m_repeats.erase(repeat);
            }
        }
        res.status = 200;
        res.set_content(body, "application/json; charset=utf-8");
        return;
    }
    if (kWholeResources.count(resource)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_answers.find(resource);
        res.status = 200;
        // A resource without a set answer is an empty list, not an error.
        res.set_content(it == m_answers.end() ? std::string("[]") : it->second, "application/json; charset=utf-8");
        return;
    }
    if (auto keyed = kKeyedResources.find(resource); keyed != kKeyedResources.end()) {
        const std::string key = req.get_param_value(keyed->second.c_str());
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& answers = m_keyed[resource];
            auto it = answers.find(key);
            if (it != answers.end())
                answer = it->second;
        }
        // An empty string stands for no entry, so a key set to an empty answer gives 404 just like
        // an unknown one.
        if (answer.empty())
            return Envelope(res, 404, kNotFound, 1404, "NotFound");
        return Json(res, answer);
    }
    if (auto doc = kDocumentResources.find(resource); doc != kDocumentResources.end()) {
        const std::string guid = req.get_param_value(doc->second.c_str());
        std::string bytes;
        // A separate flag, unlike the keyed branch above, so that a stored document of zero bytes
        // is served as an empty JSON string and not as 404.
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& docs = m_documents[resource];
            auto it = docs.find(guid);
            if (it != docs.end()) {
                bytes = it->second;
                found = true;
            }
        }
        if (!found)
            return Envelope(res, 404, kNotFound, 1404, "NotFound");
        // The bytes can be anything, so they travel as Base64 inside a JSON string, which the
        // client must undo in the reverse order.
        return Json(res, JsonString(Base64EncodeString(bytes)));
    }
    Envelope(res, 404, kNotFound, 1404, "NotFound");
}

}  // namespace kv::fakes
