// An update service on 127.0.0.1 that plays the real one (log-in with client
// code and password, the session header, "UpdateSettings", "FileList",
// "FileCheckSum", "Logout") for a newer version of one file, "kolvane", and
// then serves that file's pieces in a hostile way: headers and then nothing,
// one byte after a pause per request, or more bytes than listed without end.
// It uses the certificate of a FakePortal's folder, so the client trusts it
// as it trusts the portal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "fakes/HttpTestServer.h"
#include "fakes/TlsFakeHost.h"

namespace kv::fakes {

class HostileUpdateService {
public:
    enum class Pieces {
        kHeadersThenNothing,  // status and headers of a piece, then silence until the service ends
        kDrip,                // one byte per request, each after the pause
        kEndless,             // 64 KiB per request at every offset, whatever the listed size
    };

    // pkiFolder: the folder a FakePortal made its certificates in.
    HostileUpdateService(const std::filesystem::path& pkiFolder, int32_t clientCode, std::string passwordUtf8,
                         Pieces pieces, uint64_t listedSize,
                         std::chrono::milliseconds dripPause = std::chrono::milliseconds(200));
    ~HostileUpdateService();
    HostileUpdateService(const HostileUpdateService&) = delete;
    HostileUpdateService& operator=(const HostileUpdateService&) = delete;

    // "https://127.0.0.1:<port>/"
    std::string BaseUrl() const;
    // Piece requests so far.
    size_t FileRequests() const { return m_fileRequests.load(); }
    size_t OpenSessionCount() const;

private:
    void Handle(const httplib::Request& req, httplib::Response& res);

    TlsFakeHost m_tls;
    HttpTestServer* m_server = nullptr;
    const int32_t m_clientCode;
    const std::string m_password;
    const Pieces m_pieces;
    const uint64_t m_listedSize;
    const std::chrono::milliseconds m_dripPause;
    mutable std::mutex m_mutex;
    std::set<std::string> m_sessions;  // open sessions
    int m_issued = 0;
    std::atomic<size_t> m_fileRequests{0};
};

}  // namespace kv::fakes
