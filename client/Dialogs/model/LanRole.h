// The workstation's LAN role as the main window keeps it: the LAN server or
// the LAN client started from the settings at start-up and after the
// settings dialog saved a change of a switch, and the discovery of servers
// for a client started with "client" that has no server yet.
//
// Everything here is called on the UI thread, except the discovery: its
// waits and name look-ups run on a worker, and its result comes back
// through the post function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dialogs/model/PortalRunGuard.h"
#include "NetSettings.h"
#include "platform/SecureMemory.h"

class CKVNetClient;
class CKVNetFindStop;
class CKVNetServer;
class CKVResourceDataWorker;
class CKVSettings;
namespace SQLite {
class Database;
}

// One server found by discovery.
struct CNetServerInfo {
    std::string address;   // dotted IPv4
    std::string hostName;  // from the reverse look-up; may be empty
    int port = 0;
};

// The first host name of the reverse look-up of the address; empty when
// there is none.
std::string ResolveHostName(const std::string& address);

// The LAN objects themselves; the program's are CKVLanRoleObjects, tests
// record.
class ILanRoleObjects {
public:
    virtual ~ILanRoleObjects() = default;
    virtual bool HasServer() const = 0;
    // Creates, activates and starts the server.
    virtual void CreateServer() = 0;
    // Stops and deletes the server; deactivate resets the shared tables' LAN
    // stamps.
    virtual void ShutDownServer(bool deactivate) = 0;
    virtual bool HasClient() const = 0;
    virtual void CreateClient() = 0;
    virtual void ShutDownClient() = 0;
    // Discovery through the client (worker thread): address -> port. The
    // search ends as soon as the stop is requested, also when that came
    // before the search began.
    virtual std::map<std::string, int> FindServers(const std::shared_ptr<CKVNetFindStop>& stop) = 0;
    virtual std::string ResolveHostName(const std::string& address) = 0;
};

// The program's LAN server and client. The client becomes the portal
// client's LAN link (g_pNetClient) while it exists.
class CKVLanRoleObjects : public ILanRoleObjects {
public:
    CKVLanRoleObjects(CKVSettings* settings, SQLite::Database* db, CKVResourceDataWorker* resources,
                      std::wstring programFolder, std::wstring programPath);
    ~CKVLanRoleObjects() override;

    bool HasServer() const override { return m_Server != nullptr; }
    void CreateServer() override;
    void ShutDownServer(bool deactivate) override;
    bool HasClient() const override { return m_Client != nullptr; }
    void CreateClient() override;
    void ShutDownClient() override;
    std::map<std::string, int> FindServers(const std::shared_ptr<CKVNetFindStop>& stop) override;
    std::string ResolveHostName(const std::string& address) override { return ::ResolveHostName(address); }

    CKVNetServer* Server() const { return m_Server.get(); }
    CKVNetClient* Client() const { return m_Client.get(); }

private:
    CKVSettings* m_Settings;
    SQLite::Database* m_Db;
    CKVResourceDataWorker* m_Resources;
    std::wstring m_ProgramFolder;
    std::wstring m_ProgramPath;
    std::unique_ptr<CKVNetServer> m_Server;
    std::unique_ptr<CKVNetClient> m_Client;
};

struct LanSwitches {
    bool server = false;
    bool client = false;
};

class CKVLanRole {
public:
    CKVLanRole(CKVSettings* settings, ILanRoleObjects* objects, bool clientSwitch);
    ~CKVLanRole();
    CKVLanRole(const CKVLanRole&) = delete;
    CKVLanRole& operator=(const CKVLanRole&) = delete;

    // (Re)starts both roles from the settings; a discovery may follow.
    void CreateServerOrClientIfNeed();
    void ShutDownServer(bool deactivate);
    void ShutDownClient();
    // The settings dialog saved: compares the switches before and after, and
    // rebuilds the running roles when the LAN secret changed.
    void OnSaveSettings(const LanSwitches& before, const LanSwitches& after);

    // The servers a discovery found (UI thread): none opens the settings at
    // the LAN client page, one is taken, several are offered for choice;
    // nothing of this when the LAN settings changed since the discovery
    // began (the user's own choice stands).
    void OnServersFound(const std::vector<CNetServerInfo>& servers);
    // Stores the server as the client's server.
    void TakeServer(const CNetServerInfo& server);

    // From the start of a discovery until its result has been handled
    // (the server stored, or the settings or the choice closed). No exchange
    // may start meanwhile: the discovery holds the portal-run guard while it
    // searches and while it stores the server.
    bool IsDiscovering() const { return m_Discovering; }
    void WaitForDiscovery();

    // Queues a call to the UI thread (from the discovery's worker).
    std::function<void(std::function<void()>)> post;
    // Opens the settings at a page (7: the LAN client page).
    std::function<void(int page)> openSettings;
    // The choice among several servers: the chosen index, -1 for none.
    std::function<int(const std::vector<CNetServerInfo>& servers)> chooseServer;
    // The discovery's result has been handled (UI thread).
    std::function<void()> discoveryEnded;

    static constexpr wchar_t kDiscoveryRun[] = L"поиск сервера в локальной сети";

private:
    // What decides the LAN role: the client and server records and the LAN
    // secret.
    struct LanSettings {
        NetSettings net;
        esapi::SecureStringA secret;
        bool operator==(const LanSettings& other) const = default;
    };
    // The stored LAN settings; false when they cannot be read.
    bool ReadLanSettings(LanSettings& out) const;

    void StartDiscovery();
    // Ends the search at once and joins its worker.
    void StopDiscovery();
    // The worker's report of discovery `generation` (UI thread).
    void OnDiscoveryDone(uint64_t generation, bool found, const std::vector<CNetServerInfo>& servers);

    CKVSettings* m_Settings;
    ILanRoleObjects* m_Objects;
    bool m_ClientSwitch;
    // The LAN secret the roles were last built with.
    esapi::SecureStringA m_BuiltSecret;
    std::thread m_Discovery;
    std::shared_ptr<CKVNetFindStop> m_DiscoveryStop;
    // The LAN settings when the discovery began.
    LanSettings m_DiscoveryBasis;
    bool m_Discovering = false;
    uint64_t m_Generation = 0;
    CPortalRunTicket m_Ticket;
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};
