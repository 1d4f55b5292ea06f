/*
 * Builds and tears down this workstation's LAN server and client from the settings, and searches
 * the network for a server when a client has none. CKVLanRole decides what should run and drives
 * CKVLanRoleObjects, which owns the two objects. A search goes from StartDiscovery to a worker
 * thread, whose posted report passes through OnDiscoveryDone and OnServersFound to TakeServer. The
 * portal-run ticket is held from the start of the search, the generation number drops reports of
 * earlier searches, and the alive flag drops reports that arrive after destruction.
 */
#include "Dialogs/model/LanRole.h"

#include <easylogging++.h>

#include "SQLiteCpp/Exception.h"

#include <exception>

#include "KVNetUtils.h"
#include "KVSettings.h"
#include "cs/KVNetClient.h"
#include "app/KolvaneApp.h"
#include "cs/KVNetServer.h"
#include "rest/KVPortalLinks.h"

std::string ResolveHostName(const std::string& address)
{
    const std::vector<std::string> names = CKVNetUtils::gethostbyaddr(address);
    return names.empty() ? std::string() : names.front();
}

// --- The program's LAN objects ----------------------------------------------

CKVLanRoleObjects::CKVLanRoleObjects(CKVSettings* settings, SQLite::Database* db, CKVResourceDataWorker* resources,
                                     std::wstring programFolder, std::wstring programPath)
    : m_Settings(settings), m_Db(db), m_Resources(resources), m_ProgramFolder(std::move(programFolder)),
      m_ProgramPath(std::move(programPath))
{
}

CKVLanRoleObjects::~CKVLanRoleObjects()
{
    ShutDownClient();
    // False leaves the shared tables' LAN stamps alone: the end of the program does not switch the
    // role off.
    ShutDownServer(false);
}

void CKVLanRoleObjects::CreateServer()
{
    CKVNetServerOptions options;
    options.db = m_Db;
    options.resources = m_Resources;
    options.programFolder = m_ProgramFolder;
    options.programPath = m_ProgramPath;
    // Clients log in with the secret of their settings; the server holds the
    // one of this workstation's settings.
    if (m_Settings)
        options.lanSecret = m_Settings->GetLanSecret();
    // The server answers the update key the portal client has published.
    options.webService = g_pApp != nullptr ? g_pApp->p_WebService : nullptr;
    auto server = std::make_unique<CKVNetServer>(options);
    try {
        server->ActivateServer();
        server->Start();
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "The LAN server did not start: " << e.what();
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "The LAN server did not start: " << e.what();
    }
    // The object is kept even when the start threw, so HasServer() tells that a server exists, not
    // that it runs. ShutDownServer later stops and deletes it in either case.
    m_Server = std::move(server);
}

void CKVLanRoleObjects::ShutDownServer(bool deactivate)
{
    if (!m_Server)
        return;
    try {
        m_Server->Stop();
        if (deactivate)
            m_Server->DeActivateServer();
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "ShutDownServer: " << e.what();
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "ShutDownServer: " << e.what();
    }
    // Reached after a caught error too, so a failed stop never leaves an old server behind.
    m_Server.reset();
}

void CKVLanRoleObjects::CreateClient()
{
    CKVNetClientOptions options;
    options.settings = m_Settings;
    options.db = m_Db;
    m_Client = std::make_unique<CKVNetClient>(options);
    // A plain pointer to the object m_Client owns. ShutDownClient has to clear it before that
    // object is deleted.
    g_pNetClient = m_Client.get();
}

void CKVLanRoleObjects::ShutDownClient()
{
    if (!m_Client)
        return;
    try {
        m_Client->Disconnect();
    } catch (...) {
        CLOG(ERROR, "default") << "ShutDownClient error";
        // Unlike the server, a client that fails to disconnect is kept together with its global
        // link. CreateServerOrClientIfNeed then finds HasClient() true and makes no second one.
        return;
    }
    if (g_pNetClient == m_Client.get())
        g_pNetClient = nullptr;
    m_Client.reset();
}

std::map<std::string, int> CKVLanRoleObjects::FindServers(const std::shared_ptr<CKVNetFindStop>& stop)
{
    // Without a client the map is empty, which the caller treats as a finished search that found
    // nothing.
    if (!m_Client)
        return {};
    m_Client->StartFindServer(stop);
    while (!m_Client->IsFindServerReady()) {
    }
    return m_Client->GetFoundServers();
}

// --- The role ---------------------------------------------------------------

CKVLanRole::CKVLanRole(CKVSettings* settings, ILanRoleObjects* objects, bool clientSwitch)
    : m_Settings(settings), m_Objects(objects), m_ClientSwitch(clientSwitch)
{
}

CKVLanRole::~CKVLanRole()
{
    // The worker uses m_Objects, so it is joined before anything goes. A report it has already
    // posted finds the alive flag false and does nothing.
    StopDiscovery();
    *m_Alive = false;
}

void CKVLanRole::StopDiscovery()
{
    // Joining a thread that was never started or is already joined would throw.
    if (!m_Discovery.joinable())
        return;
    m_DiscoveryStop->Request();
    m_Discovery.join();
}

bool CKVLanRole::ReadLanSettings(LanSettings& out) const
{
    // On false, out may be half filled and must not be compared or kept.
    try {
        out.net.Load();
        out.secret = m_Settings->GetLanSecret();
        return true;
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << e.what();
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << e.what();
    }
    return false;
}

void CKVLanRole::WaitForDiscovery()
{
    // Asks for no stop: the search runs to its own end, and its result still comes later through
    // post.
    if (m_Discovery.joinable())
        m_Discovery.join();
}

void CKVLanRole::CreateServerOrClientIfNeed()
{
    CLOG(TRACE, "default") << ".";
    if (!m_Settings)
        return;
    // Noted before the roles are built, so the secret check at the end of OnSaveSettings sees that
    // they already have the current one.
    m_BuiltSecret = m_Settings->GetLanSecret();
    ShutDownServer(false);
    if (m_Settings->NetServer.isActiv)
        m_Objects->CreateServer();

    // This class's own method, not the one of m_Objects, because a running search has to be joined
    // before its client is deleted.
    ShutDownClient();
    if (!m_Settings->NetClient.isActiv)
        return;
    if (m_Objects->HasClient()) {
        // A client that would not disconnect stays; nothing new is made.
        return;
    }
    m_Objects->CreateClient();
    if (m_ClientSwitch && (m_Settings->NetClient.Host.empty() || m_Settings->NetClient.Port <= 0))
        StartDiscovery();
}

void CKVLanRole::StartDiscovery()
{
    StopDiscovery();
    // The old ticket goes first. The new one is constructed before the assignment replaces the
    // old, so a ticket still held here would stand in its way.
    m_Ticket.Release();
    m_Ticket = CPortalRunTicket(kDiscoveryRun);
    if (!m_Ticket.Taken()) {
        // A portal run reads the settings the discovery would store.
        CLOG(INFO, "default") << "LAN server discovery skipped: a portal run is going on.";
        return;
    }
    // What the user saves while the search goes on stands over its result.
    if (!ReadLanSettings(m_DiscoveryBasis)) {
        m_Ticket.Release();
        return;
    }
    m_Discovering = true;
    // A report still queued from an earlier search carries a smaller number: with m_Generation at
    // 2, report 1 is dropped.
    const uint64_t generation = ++m_Generation;
    // The worker gets copies of what it needs, and uses this only inside the posted call, after
    // the alive check.
    ILanRoleObjects* objects = m_Objects;
    auto alive = m_Alive;
    auto postCall = post;
    auto stop = std::make_shared<CKVNetFindStop>();
    m_DiscoveryStop = stop;
    m_Discovery = std::thread([this, objects, alive, postCall, generation, stop] {
        std::vector<CNetServerInfo> servers;
        bool found = false;
        // An exception that left the thread function would end the program, so everything is
        // caught. A throw also leaves found false, and a partly filled list is not acted on.
        try {
            for (const auto& [address, port] : objects->FindServers(stop)) {
                if (stop->IsRequested())
                    break;  // no name look-up for a result nobody takes
                servers.push_back({address, objects->ResolveHostName(address), port});
            }
            found = true;
        } catch (const std::exception& e) {
            CLOG(ERROR, "default") << e.what();
        } catch (const SQLite::ExceptionThrow& e) {
            CLOG(ERROR, "default") << e.what();
        } catch (...) {
            CLOG(ERROR, "default") << "Unknown error.";
        }
        if (!postCall)
            return;
        // The flag is read on the UI thread, where the destructor also writes it, so it needs no
        // lock.
        postCall([this, alive, servers, found, generation] {
            if (*alive)
                OnDiscoveryDone(generation, found, servers);
        });
    });
}

void CKVLanRole::OnDiscoveryDone(uint64_t generation, bool found, const std::vector<CNetServerInfo>& servers)
{
    if (generation != m_Generation)
        return;  // a later discovery reports for itself
    if (found)
        OnServersFound(servers);
    else if (m_Discovery.joinable())
        m_Discovery.join();
    // Released only after the result was handled, so no portal run reads the settings while
    // TakeServer stores them. Both states are cleared before discoveryEnded, whose receiver may
    // start a run at once.
    m_Ticket.Release();
    m_Discovering = false;
    if (discoveryEnded)
        discoveryEnded();
}

void CKVLanRole::OnServersFound(const std::vector<CNetServerInfo>& servers)
{
    if (m_Discovery.joinable())
        m_Discovery.join();  // it has posted its last call
    try {
        LanSettings now;
        if (!ReadLanSettings(now))
            return;
        if (!(now == m_DiscoveryBasis)) {
            CLOG(INFO, "default") << "The LAN settings changed during the server discovery: its result is not taken.";
            return;
        }
        if (servers.empty()) {
            // The settings dialog makes portal requests of its own.
            m_Ticket.Release();
            if (openSettings)
                openSettings(7);
            return;
        }
        if (servers.size() == 1) {
            TakeServer(servers.front());
            return;
        }
        // No callback, -1 or an index past the end stores nothing: with three servers only 0 to 2
        // are taken.
        const int chosen = chooseServer ? chooseServer(servers) : -1;
        if (chosen >= 0 && chosen < static_cast<int>(servers.size()))
            TakeServer(servers[static_cast<size_t>(chosen)]);
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << e.what();
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << e.what();
    } catch (...) {
        CLOG(ERROR, "default") << "Unknown error.";
    }
}

void CKVLanRole::TakeServer(const CNetServerInfo& server)
{
    // Loaded again first, so the two fields are changed on top of what is stored now.
    m_Settings->Load();
    // The address stands in when the reverse look-up gave no name.
    m_Settings->NetClient.Host = server.hostName.empty() ? server.address : server.hostName;
    m_Settings->NetClient.Port = server.port;
    m_Settings->Save();
}

void CKVLanRole::ShutDownServer(bool deactivate)
{
    m_Objects->ShutDownServer(deactivate);
}

void CKVLanRole::ShutDownClient()
{
    StopDiscovery();
    m_Objects->ShutDownClient();
}

// The switches passed in only choose the action. CreateServerOrClientIfNeed reads m_Settings
// itself, so m_Settings must already hold the saved values.
void CKVLanRole::OnSaveSettings(const LanSwitches& before, const LanSwitches& after)
{
    if (!before.server && after.server) {
        CLOG(INFO, "default") << "Start server.";
        CreateServerOrClientIfNeed();
    }
    if (before.server && !after.server) {
        CLOG(INFO, "default") << "Shutdown server.";
        // True because the role is switched off for good; a restart passes false and keeps the
        // stamps.
        ShutDownServer(true);
    }
    if (!before.client && after.client) {
        CLOG(INFO, "default") << "Activate client.";
        CreateServerOrClientIfNeed();
    }
    if (before.client && !after.client) {
        CLOG(INFO, "default") << "Shutdown client.";
        ShutDownClient();
    }
    // The server and the client hold the secret they were made with.
    if (m_Settings && (after.server || after.client) && m_Settings->GetLanSecret() != m_BuiltSecret) {
        // A role switched on above has already renewed m_BuiltSecret, so this restart is for roles
        // that stayed on while the secret changed.
        CLOG(INFO, "default") << "The LAN secret changed: restart the LAN roles.";
        CreateServerOrClientIfNeed();
    }
}
