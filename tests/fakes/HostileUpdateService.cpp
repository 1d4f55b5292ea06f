/*
 * Offers a newer version of one file over TLS and then answers the requests for its pieces in the
 * one way chosen at construction. Every GET and POST goes to Handle, which first deals with the
 * log-in, then demands a known session id in the header, and only then looks at the resource. The
 * mutex guards the set of sessions and the id counter; the count of piece requests is atomic, so a
 * test can read it while a request hangs.
 */
#include "fakes/HostileUpdateService.h"

#include "fakes/FakePortal.h"

namespace kv::fakes {

namespace {

constexpr const char* kFileName = "kolvane";
// Every offset gets a full piece, so a listed size of 100000 is already passed by the second one,
// at 131072 bytes.
constexpr size_t kEndlessPiece = 64 * 1024;

void Answer(httplib::Response& res, int status, const std::string& body, const char* type)
{
    res.status = status;
    res.set_content(body, type);
}

// The message and the name are put into the JSON without escaping, so they must not contain quotes
// or backslashes.
void Refuse(httplib::Response& res, int status, const char* message, int code, const char* name)
{
    res.status = status;
    res.set_header("Kolvane-Handled-Error", "yes");
    res.set_content(std::string("{\"Message\":\"") + message + "\",\"Data\":\"\",\"Code\":" + std::to_string(code) +
                        ",\"Status\":\"" + name + "\"}",
                    "application/json; charset=utf-8");
}

}  // namespace

// TestPkiFiles only names the files, so the certificate and key must already be in pkiFolder.
HostileUpdateService::HostileUpdateService(const std::filesystem::path& pkiFolder, int32_t clientCode,
                                           std::string passwordUtf8, Pieces pieces, uint64_t listedSize,
                                           std::chrono::milliseconds dripPause)
    : m_tls(TestPkiFiles(pkiFolder)),
      m_clientCode(clientCode),
      m_password(std::move(passwordUtf8)),
      m_pieces(pieces),
      m_listedSize(listedSize),
      m_dripPause(dripPause)
{
    m_server = &m_tls.Serve(CPPHTTPLIB_KEEPALIVE_MAX_COUNT, [this](httplib::Server& server) {
        // Both methods share one handler, so Handle itself decides what a wrong method gets.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
        server.Get(".*", handler);
        server.Post(".*", handler);
        // An idle connection does not hold the end of the service.
        server.set_keep_alive_timeout(1);
    });
}

HostileUpdateService::~HostileUpdateService()
{
    // Stopped here rather than left to the member's destruction: m_tls is declared first and so
    // destroyed last, after the mutex and the sessions that Handle uses.
    m_tls.Stop();
}

std::string HostileUpdateService::BaseUrl() const
{
    return m_server->BaseUrl() + "/";
}

size_t HostileUpdateService::OpenSessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

void HostileUpdateService::Handle(const httplib::Request& req, httplib::Response& res)
{
    // Drops the leading slash: "/Login" becomes "Login", and a bare "/" becomes an empty name that
    // matches no resource.
    const std::string resource = req.path.size() > 1 ? req.path.substr(1) : std::string();
    if (resource == "Login" && req.method == "POST") {
        int32_t clientCode = 0;
        std::string password;
        // An unreadable body, a wrong client code and a wrong password all get the same 401.
        if (!FakePortal::ReadLogIn(req.body, clientCode, password) || clientCode != m_clientCode ||
            password != m_password)
            return Refuse(res, 401, "Unauthorized", 1001, "Unauthorized");
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter only grows, so an id is not given out again after its log-out: "hostile-1",
        // then "hostile-2".
        const std::string id = "hostile-" + std::to_string(++m_issued);
        m_sessions.insert(id);
        return Answer(res, 200, "\"" + id + "\"", "application/json; charset=utf-8");
    }
    {
        // The block ends the lock before the pieces are served; held through their waits, it would
        // block log-ins and OpenSessionCount as well.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_sessions.count(req.get_header_value("Kolvane-Session")))
            return Refuse(res, 401, "Session expired", 1002, "SessionExpired");
        if (resource == "Logout") {
            m_sessions.erase(req.get_header_value("Kolvane-Session"));
            return Answer(res, 200, "true", "application/json; charset=utf-8");
        }
    }
    if (req.method != "GET")
        return Refuse(res, 405, "Method not allowed", 1405, "MethodNotAllowed");
    if (resource == "UpdateSettings")
        return Answer(res, 200, FakePortal::UpdateSettingsJson(99, 0, 0, 0), "application/json; charset=utf-8");
    if (resource == "FileList")
        return Answer(res, 200,
                      std::string("[{\"FileName\":\"") + kFileName + "\",\"SizeByte\":" + std::to_string(m_listedSize) +
                          ",\"Modified\":\"2024-03-01T10:00:00\"}]",
                      "application/json; charset=utf-8");
    if ((resource != "FileCheckSum" && resource != "File") || req.get_param_value("fileName") != kFileName)
        return Refuse(res, 404, "Not found", 1404, "NotFound");
    // Sixteen fixed bytes, the length of an MD5 digest, not computed from the pieces.
    if (resource == "FileCheckSum")
        return Answer(res, 200, FakePortal::BinaryDocument("CheckSum", std::string(16, '\x5a')), "application/bson");
    if (!req.has_param("offset"))
        return Refuse(res, 400, "No offset", 1004, "BadRequest");
    // Counted after all the refusals and before the waits, so a request that is still hanging is
    // included.
    ++m_fileRequests;
    switch (m_pieces) {
    case Pieces::kHeadersThenNothing:
        res.status = 200;
        // The announced length of 64 lets the headers go out; the provider then writes nothing,
        // and its false ends the connection with the body still missing.
        res.set_content_provider(64, "application/bson", [this](size_t, size_t, httplib::DataSink&) {
            m_tls.WaitFor(std::chrono::hours(1));
            return false;
        });
        return;
    case Pieces::kDrip:
        // A true result means that the service is stopping. Otherwise one byte goes out whatever
        // the offset: at the default pause of 200 ms, 1000 listed bytes take at least 200 seconds.
        if (m_tls.WaitFor(m_dripPause))
            return Refuse(res, 503, "Stopping", 1503, "Unavailable");
        return Answer(res, 200, FakePortal::BinaryDocument("Data", "x"), "application/bson");
    case Pieces::kEndless:
        return Answer(res, 200, FakePortal::BinaryDocument("Data", std::string(kEndlessPiece, 'e')), "application/bson");
    }
}

}  // namespace kv::fakes
