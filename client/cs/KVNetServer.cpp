/*
 * Runs the LAN server's life around one I/O thread and prepares the synchronised tables for it.
 * Start opens a read connection, listens, queues the first accept, starts the I/O thread and then
 * the announcers, which need the bound port. Stop takes this down in an order that joins the
 * threads before freeing what they use, and leaves the announcers to StopBroadcasting. m_lock
 * guards the session lists and announcers, m_dbLock the read connection, m_updateLock the update
 * settings; waiting connections have no lock and belong to the I/O thread while it runs.
 */
#include "cs/KVNetServer.h"

#include <malloc.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVNetUtils.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include <easylogging++.h>

#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"

#define KV_SERVER_TRACE() CLOG(TRACE, "default") << "."

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kForceUpdateDate = 1504828800;  // 8 September 2017, 00:00:00 UTC

// The column exists in the table (letter case aside).
bool HasColumn(SQLite::Database& db, const std::string& table, const std::string& column)
{
    std::vector<CKVNetDBTableFieldsInfo> fields;
    db.GetTableInfo(fields, table);
    for (const auto& f : fields) {
        if (::strcasecmp(f.m_name.c_str(), column.c_str()) == 0)
            return true;
    }
    return false;
}
// Every session thread and comparison task would otherwise get a malloc
// arena of its own, each keeping the memory it once held: under connections
// that come and go the server's memory would climb to hundreds of MiB and
// stay there. A few arenas bound it; the sessions mostly wait on their
// peers, so they hardly contend for them. The setting holds for the whole
// process and is made once.
void LimitMallocArenas()
{
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_ARENA_MAX, 2); });
}

}  // namespace

// The initialisers after the first read m_options, not the moved-from parameter, which works
// because m_options is declared first in the class. A log window of 0 or less becomes 1 second.
CKVNetServer::CKVNetServer(CKVNetServerOptions options)
    : m_options(std::move(options)),
      m_peerLog(std::chrono::seconds(std::max<int32_t>(m_options.peerLogWindow, 1))),
      m_db(m_options.db ? m_options.db : g_pDataBase),
      m_secret(m_options.lanSecret),
      m_keys(m_options.maxKeysHeld, m_options.keysWait)
{
    // Defaults are written back into m_options, so Options() shows the values in use; the database
    // is the exception, its fallback goes to m_db alone.
    if (!m_options.resources)
        m_options.resources = g_pResourceData;
    if (m_options.programFolder.empty())
        m_options.programFolder = GetProgramFolder();
    if (m_options.programPath.empty())
        m_options.programPath = GetProgramExecutablePath();
    VersionNumber version;
    version.FromFileProductVersion(m_options.programPath);
    m_update.m_AssignedVersion = version.ToUInt64();
    m_update.m_ForceUpdateDate = kForceUpdateDate;
    m_update.m_PerformDbBackup = false;
}

CKVNetServer::~CKVNetServer()
{
    // Announcements end first, so that no new client is invited while the sessions close. Stop
    // returns at once when the server is not running, hence the separate Reap.
    StopBroadcasting();
    Stop();
    Reap(true);
}

uint64_t CKVNetServer::DBCreateDateTime() const
{
    if (m_options.dbCreateDateTime)
        return m_options.dbCreateDateTime();
    // Needs the read connection open and DbLock held by the caller; the option's function above
    // needs neither.
    const CVariables variables(*m_readDb);
    return static_cast<uint64_t>(variables.GetInt64("DBCreateDateTime"));
}

void CKVNetServer::SetUpdateKey(const std::string& key, uint8_t xKey, const std::string& appToRun)
{
    std::lock_guard<std::mutex> lock(m_updateLock);
    m_update.m_Key = key;
    m_update.m_xKey = xKey;
    m_update.m_AppToRun = appToRun;
}

CKVNetUpdateSettings CKVNetServer::GetUpdateSettings()
{
    // The copy is taken under the lock, but the portal client is asked after it is released. Its
    // three values replace the stored ones together or not at all.
    CKVNetUpdateSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_updateLock);
        settings = m_update;
    }
    std::string key;
    uint8_t xKey = 0;
    std::string appToRun;
    if (m_options.webService && m_options.webService->GetUpdateKeyPart(key, xKey, appToRun)) {
        settings.m_Key = key;
        settings.m_xKey = xKey;
        settings.m_AppToRun = appToRun;
    }
    return settings;
}

size_t CKVNetServer::GetSessionCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Finished sessions are joined and dropped first, so they are not counted; those in m_ending
    // never are.
    Reap(false);
    return m_sessions.size();
}

void CKVNetServer::ActivateServer()
{
    KV_SERVER_TRACE();
    CKVTablesList catalogue(m_db, m_options.resources);
    for (const auto* table : catalogue.GetSyncTables()) {
        const std::string& name = table->m_Name;
        // A table with both triggers is skipped, so a repeated call does not stamp its rows again;
        // if either is missing, the whole preparation runs.
        if (m_db->SchemaObjectExists("Tr_NetServer_Insert_" + name) &&
            m_db->SchemaObjectExists("Tr_NetServer_Update_" + name))
            continue;
        CLOG(TRACE, "default") << " обновление таблицы " << name << " для работы сервера.";
        if (HasColumn(*m_db, name, "LastUpdate")) {
            CLOG(TRACE, "default") << "  ообновление LastUpdate.";
            // Rows are stamped before the trigger script runs, so newly made triggers do not fire
            // for this mass update.
            m_db->ExecScript(false, AnsiToWide("update `" + name + "` set LastUpdate=gettimestamp();"));
        } else {
            CLogger::Error("In table " + name + " field `LastUpdate` not exists.");
        }
        CLOG(TRACE, "default") << "  создание триггеров.";
        std::wstring script;
        if (m_options.resources)
            m_options.resources->GetWText(script, L"/Sql/Updates/NetServerTableTriggers.sql");
        const std::wstring wideName = AnsiToWide(name);
        const std::wstring marker = L"%%tablename";
        // The search resumes behind the inserted name, so a name that contained the marker could
        // not loop forever. With a 5-letter name, a marker found at 20 loses its 11 characters and
        // the search goes on from 25.
        for (size_t at = script.find(marker); at != std::wstring::npos; at = script.find(marker, at + wideName.size()))
            script.replace(at, marker.size(), wideName);
        m_db->ExecScript(false, script);
    }
}

void CKVNetServer::DeActivateServer()
{
    KV_SERVER_TRACE();
    CKVTablesList catalogue(m_db, m_options.resources);
    for (const auto* table : catalogue.GetSyncTables()) {
        const std::string& name = table->m_Name;
        // Triggers go before LastUpdate is zeroed, or the update trigger would fire for that
        // change. Their absence also makes the next ActivateServer stamp the table afresh.
        m_db->ExecScript(false, AnsiToWide("DROP TRIGGER IF EXISTS \"Tr_NetServer_Insert_" + name + "\";"));
        m_db->ExecScript(false, AnsiToWide("DROP TRIGGER IF EXISTS \"Tr_NetServer_Update_" + name + "\";"));
        if (HasColumn(*m_db, name, "LastUpdate"))
            m_db->ExecScript(false, AnsiToWide("update `" + name + "` set LastUpdate=0;"));
    }
}

void CKVNetServer::Start()
{
    if (m_running)
        Stop();
    {
        // The sessions' own connection: the program's stays with the
        // program's thread.
        std::lock_guard<std::mutex> lock(m_dbLock);
        m_readDb.reset();
        const esapi::SecureStringA key = m_options.dbKey.empty() ? ProgramDBKeyLiteral() : m_options.dbKey;
        if (!m_db)
            throw std::runtime_error("the database's read connection does not open: no database is open");
        if (key.empty())
            throw std::runtime_error("the database's read connection does not open: the database's key is not known");
        try {
            m_readDb = OpenReadConnection(m_db->getFilename(), key);
        } catch (const SQLite::ExceptionThrow& e) {
            throw std::runtime_error("the database's read connection does not open: " + e.GetMessage());
        }
    }
    // A context that was stopped makes run return at once until it is restarted.
    m_context.restart();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_options.listenAddress),
                                           static_cast<uint16_t>(m_options.tcpPort));
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(m_context);
    // Turns an error code into an exception naming the step. The acceptor is still a local here,
    // so a throw closes its socket and m_running stays false.
    auto step = [](const char* what, asio::error_code error) {
        if (error)
            throw std::system_error(error, what);
    };
    asio::error_code error;
    acceptor->open(endpoint.protocol(), error);
    step("open", error);
    // Must precede bind to take effect; it lets a restarted server bind while old connections on
    // the port are still in TIME_WAIT.
    acceptor->set_option(asio::socket_base::reuse_address(true), error);
    step("set_option", error);
    acceptor->bind(endpoint, error);
    step("bind", error);
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    step("listen", error);
    // Read back after bind, since port 0 in the options lets the system choose.
    m_listenPort = acceptor->local_endpoint().port();
    m_acceptor = std::move(acceptor);
    // The timer and lists are set before the I/O thread exists, so they need no lock.
    m_tick = std::make_unique<asio::steady_timer>(m_context);
    m_ticking = false;
    m_waiting.clear();
    m_lingering.clear();
    LimitMallocArenas();
    // Queued before the thread starts, because run returns immediately when the context has no
    // work.
    do_accept();
    m_running = true;
    m_ioThread = std::thread([this] {
        // An exception leaving a handler ends run; uncaught here, it would terminate the process.
        try {
            m_context.run();
        } catch (const std::exception& e) {
            CLogger::Error(e.what());
        }
    });
    if (!m_options.broadcast)
        return;
    std::vector<asio::ip::address_v4> destinations = m_options.broadcastDestinations;
    try {
        if (destinations.empty())
            destinations = CKVNetUtils::GetBroadcastDestinations();
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& destination : destinations)
            m_broadcasters.push_back(std::make_unique<CKVUdpBroadcastServer>(
                destination, m_options.broadcastPort, m_listenPort));
    } catch (const std::exception& e) {
        // Without announcements the server is still reached by its address.
        CLogger::Error(e.what());
    }
}

// The caller holds m_lock whenever other threads may touch the lists. Without `all`, only finished
// sessions are joined, so the call does not wait for a live one; with it, each is told to stop
// before the join.
void CKVNetServer::Reap(bool all)
{
    for (auto* list : {&m_sessions, &m_ending}) {
        for (auto it = list->begin(); it != list->end();) {
            if (all || (*it)->Finished()) {
                (*it)->RequestStop();
                (*it)->Join();
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Must not be called from the I/O thread or a session's thread, as it joins both.
void CKVNetServer::Stop()
{
    if (!m_running)
        return;
    {
        // Every session is told to stop before any is joined, so they wind down together instead
        // of one after another.
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& session : m_sessions)
            session->RequestStop();
        for (const auto& session : m_ending)
            session->RequestStop();
    }
    m_context.stop();
    if (m_ioThread.joinable())
        m_ioThread.join();
    {
        // Comes after the I/O thread's end, so no session can be added any more; one admitted
        // since the first pass is stopped here too.
        std::lock_guard<std::mutex> lock(m_lock);
        Reap(true);
    }
    for (const auto& waiting : m_waiting)
        Close(*waiting, nullptr);
    m_waiting.clear();
    Linger(std::chrono::steady_clock::now(), true);
    m_tick.reset();
    m_acceptor.reset();
    {
        // The sessions are joined by now, so none still holds a reference from Db().
        std::lock_guard<std::mutex> lock(m_dbLock);
        m_readDb.reset();
    }
    m_running = false;
}

void CKVNetServer::StopBroadcasting()
{
    // Swapped out under the lock and destroyed outside it, so that joining the announcers' threads
    // does not hold up users of m_lock.
    std::vector<std::unique_ptr<CKVUdpBroadcastServer>> broadcasters;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        broadcasters.swap(m_broadcasters);
    }
    broadcasters.clear();  // each destructor joins its thread
}
void CKVNetServer::NoteFailedLogIn(const std::string& address)
{
    // The failure is counted before the line is written, so cooling does not depend on the log's
    // limits. The count belongs to the address's group, hence both names in the text.
    const auto noted = m_failed.NoteFailure(address, Clock::now());
    m_peerLog.Write(address, false,
                    "LAN server: a log-in from " + EscapeControlChars(address) + " failed (" +
                        std::to_string(noted.count) + " from " +
                        EscapeControlChars(CKVNetAddressRecords::Group(address)) +
                        "); the address waits behind the others for " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(noted.cooling).count()) + " s");
}

bool CKVNetServer::Cooling(const Waiting& waiting, Clock::time_point now)
{
    // A checked proof exempts this connection alone; others of its group go on cooling.
    return !waiting.proved && m_failed.GroupCooling(waiting.group, now);
}

size_t CKVNetServer::FailedLogInAddresses()
{
    return m_failed.Count();
}

bool CKVNetServer::HoldKeys(uint64_t count, const CKVServerSession& session)
{
    // The callback lets a stopping session give up its wait early. Each granted count has to be
    // handed back through ReleaseKeys with the same number, or the room stays taken.
    return m_keys.Hold(count, [&session] { return session.Stopping(); });
}

void CKVNetServer::ReleaseKeys(uint64_t count)
{
    m_keys.Release(count);
}

uint64_t CKVNetServer::KeysHeld()
{
    return m_keys.Held();
}

void CKVNetServer::WakeKeyWaiters()
{
    // Call it after the session's Stopping has turned true, since that is what the waiters'
    // callback looks at.
    m_keys.Wake();
}
