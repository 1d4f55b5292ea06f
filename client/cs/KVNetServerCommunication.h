// The LAN server's side of the conversations of one session: each packet a
// session reads is a command handled here.
//
// A command that reads the database waits while another writer holds it
// (busyWait); a table that still cannot be read is answered with its reason
// (kCodeDbBusy, kCodeDbError) and the session goes on with the next one; a
// database error never ends a session unnamed.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cs/KVNetProtocol.h"

class CKVServerSession;

// The result of one comparison of the client's keys with the server's.
struct CKVNetDBTablesCompareResultHolder {
    std::vector<uint64_t> m_IdToDelete;
    std::vector<uint64_t> m_IdToUpdate;
};

// The server side of the conversations of one session.
class CKVNetServerCommunication {
public:
    explicit CKVNetServerCommunication(CKVServerSession* session);
    ~CKVNetServerCommunication();

    // Keys a client may announce for a table beyond the rows the server's
    // table holds (its own rows the server no longer has); a larger count is
    // refused with the no-table answer before any key is read.
    static constexpr uint64_t kKeyMargin = 100000;
    // The rows of a table are read in batches of at most this many ids, a
    // batch ending early once its packed rows reach kRowsBatchBytes.
    static constexpr size_t kRowsBatchIds = 500;
    static constexpr size_t kRowsBatchBytes = 4 * 1024 * 1024;

    // One packet read by the session.
    void Start(std::vector<uint8_t>& packet);
    // The session has held room for a table's keys (its comparison lists).
    bool HeldKeys() const { return m_anyKeysHeld; }
    // The log-in whose command was answered before the session began: its
    // key exchange.
    void ContinueLogIn() { DoLoggin(); }

    // The comparison of the client's keys with the server's (both in
    // ascending id order as sent and as listed).
    static std::shared_ptr<CKVNetDBTablesCompareResultHolder> Compare(
        const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& server,
        const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& client);

private:
    void DoEcho();
    void DoLoggin();
    void DoLogout();
    void DoUpdateSettings();
    void DoDownLoadFilesInfo();
    void DoDownLoadFile();
    void DoGetServerDBDateTime();
    void DoTableInfoNameAndRowCount();
    void DoTableInfoIDandLastUpdate();
    void DoReadTableFieldsInfo();
    void DoReadTableUpdate();
    // How the database reads of a command ended.
    enum class eDbRead { Done, Busy, Failed };
    // Runs the reads; while another writer holds the database, again until
    // the server's busy wait has passed (or the session stops). A failure is
    // logged with what was read and the table.
    eDbRead ReadDatabase(const char* what, const std::string& table, const std::function<void()>& reads);
    // The refusal of a command whose database read failed (busy or not).
    void RefuseRead(eDbRead read);
    // A row of the table read for ReadTableUpdate: its id and packed body
    // (empty: larger than a packet may be).
    struct RowRead {
        int64_t id = 0;
        std::vector<uint8_t> body;
    };
    // Reads the rows of the ids from `from` on (ascending) into batch, one
    // select stepped to its end under the lock: at most kRowsBatchIds ids,
    // ending early after the row that brings the batch to kRowsBatchBytes;
    // to is set to the end of the ids it covers.
    eDbRead ReadRowsBatch(const std::vector<int64_t>& ids, size_t from, size_t& to, std::vector<RowRead>& batch);
    // Gives back the keys this session holds room for.
    void ReleaseKeys();

    CKVServerSession* m_session;
    uint64_t m_keysHeld = 0;
    bool m_anyKeysHeld = false;
    std::future<std::shared_ptr<CKVNetDBTablesCompareResultHolder>> m_compare;
    CKVNetTableInfo m_TableInfo;
    // The table's columns and the server's own keys, read when the table is
    // named (where the answer can still refuse it) and used by the commands
    // after it.
    std::vector<CKVNetDBTableFieldsInfo> m_fields;
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> m_own;
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> m_keys;
};
