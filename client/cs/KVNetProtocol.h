// The LAN packet protocol: the texts that the server, the client and the
// discovery share, the 16-byte packet head with its chunking rules, the
// command numbers, the confirm codes and the msgpack records.
//
// A packet is a head of four little-endian 32-bit words (plain length, wire
// length, chunk size 8096, chunk count) and a body of wire-length bytes. A
// body is a record (a msgpack map keyed by member names), a count (4 bytes,
// signed, little-endian) or raw bytes. Strings in records are the program's
// narrow text in the ANSI code page, as they are held.
//
// On a keyed channel the body is enciphered and followed by a 32-byte tag:
// wire length = plain length + 32. A reader accepts a head only when its
// words are exactly those a writer of this program makes for its plain
// length, and the plain length is within the channel's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KVNetDBTableFieldsInfo.h"

// Shared texts. The greeting starts the server's announcement and is the
// text whose Echo proves the keys at log-in; the magic heads every command
// and confirm record.
inline const std::string g_KVNetGreeting = "Kolvane. Hello from server!";
inline const std::string g_KVNetPacketMagic = "KVPACKET";
// The confirm texts, in the ANSI code page: "Без ошибок.", "Нет авторизации,
// комманда не может быть выполнена.", "Ошибка заголовка пакета.",
// "Таблица отсутствует.".
std::string KVNetNoErrorText();
std::string KVNetNoLoginText();
std::string KVNetHeadErrorText();
std::string KVNetNoTableText();
// "Строка таблицы не может быть передана.": a row the server cannot send
// (larger than a packet may be, or gone from the table meanwhile).
std::string KVNetRowRefusedText();
// "база данных сервера занята" and "ошибка базы данных сервера": a table the
// server cannot read now (its database held by another writer beyond the
// server's wait, or failing), answered to TableInfoNameAndRowCount.
std::string KVNetServerDbBusyText();
std::string KVNetServerDbErrorText();
// Why a server closes a connection without serving it (kCodeServerBusy):
// every session logged in, the address cooling from failed log-ins, no
// place within the log-in limit, too slow while others wait.
std::string KVNetServerFullText();
std::string KVNetServerCoolingText();
std::string KVNetServerNoPlaceText();
std::string KVNetServerTooSlowText();

struct CKVNetPacketHead {
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kChunkSize = 8096;
    // Bytes of the tag that follows an enciphered body.
    static constexpr uint32_t kTagSize = 32;
    // Largest plain length on a keyed channel, and on a plain one (before
    // the log-in only commands, confirms, key parts and Echo texts travel).
    static constexpr uint32_t kMaxPlainLength = 64u << 20;
    static constexpr uint32_t kMaxPlainLengthUnkeyed = 64u << 10;

    uint32_t m_PlainLength = 0;
    uint32_t m_WireLength = 0;
    uint32_t m_ChunkSize = 0;
    uint32_t m_ChunkCount = 0;

    // The head a writer sends for a body of that plain length; false for an
    // empty body or one above the channel's limit.
    static bool Make(size_t plainLength, bool keyed, CKVNetPacketHead& head);
    // Whether a received head is exactly what Make gives for its plain
    // length on this channel.
    bool IsAcceptable(bool keyed) const;

    void ToBytes(uint8_t out[kSize]) const;
    static CKVNetPacketHead FromBytes(const uint8_t in[kSize]);

    bool operator==(const CKVNetPacketHead&) const = default;
};

// First packet of every conversation, client to server.
struct CKVNetPacketCommand {
    enum eKVNetCommands : int32_t {
        Echo = 0,
        Loggin = 1,
        Logout = 2,
        UpdateSettings = 3,
        DownLoadFilesInfo = 4,
        DownLoadFile = 5,
        GetServerDBDateTime = 6,
        TableInfoNameAndRowCount = 7,
        TableInfoIDandLastUpdate = 8,
        ReadTableFieldsInfo = 9,
        ReadTableUpdate = 10,
        LAST = 11,  // end marker; never sent
    };

    std::string m_Head;
    int32_t m_Command = LAST;

    bool operator==(const CKVNetPacketCommand&) const = default;
};

// The name the server logs for a command number: "Echo" to "LAST", an empty
// name for 10 and for numbers outside 0..11.
std::string KVNetCommandName(int32_t command);

// The answer to every command; the client's record of the last answer.
struct CKVNetActionConfirm {
    enum eKVNetActionConfirmStatus : int32_t {
        Accepted = 0,  // accepted or done
        Refused = 1,   // refused or failed
        Initial = 2,   // no answer yet
    };
    static constexpr int32_t kCodeOk = 0;
    static constexpr int32_t kCodeNoLogin = -1;
    static constexpr int32_t kCodeHeadError = -2;  // set by the client, never sent
    static constexpr int32_t kCodeNoTable = -3;
    static constexpr int32_t kCodeRowRefused = -4;  // in place of a row (CKVNetRowRefusal)
    // A shared table the server cannot read now (TableInfoNameAndRowCount,
    // status 1): its database is busy (KVNetServerDbBusyText) or failed
    // (KVNetServerDbErrorText). The session goes on with the next table.
    static constexpr int32_t kCodeDbBusy = -5;
    static constexpr int32_t kCodeDbError = -6;
    // The server closes the connection unserved; the text says why.
    static constexpr int32_t kCodeServerBusy = -7;

    std::string m_Head = g_KVNetPacketMagic;
    int32_t m_Code = kCodeOk;
    std::string m_Message = KVNetNoErrorText();
    int32_t m_Status = Initial;

    bool operator==(const CKVNetActionConfirm&) const = default;
};

// The answer to UpdateSettings.
struct CKVNetUpdateSettings {
    uint64_t m_AssignedVersion = 0;  // VersionNumber::ToUInt64
    int64_t m_ForceUpdateDate = 0;   // seconds since 1970, UTC
    bool m_PerformDbBackup = false;
    std::string m_Key;
    uint8_t m_xKey = 0;  // 0 or 1, sent as an integer
    std::string m_AppToRun;

    bool operator==(const CKVNetUpdateSettings&) const = default;
};

// One piece of an update file asked for (DownLoadFile).
struct CKVNetFileRequest {
    std::string m_FileName;
    uint64_t m_Offset = 0;

    bool operator==(const CKVNetFileRequest&) const = default;
};

// One update file as the server lists it (DownLoadFilesInfo).
struct CKVNetFileInfo {
    std::string m_FileName;
    std::string m_MD5;
    uint64_t m_SizeByte = 0;
    int64_t m_Modified = 0;

    bool operator==(const CKVNetFileInfo&) const = default;
};

// The creation time of the server's database (GetServerDBDateTime).
struct CKVNetDateTime {
    uint64_t m_DateTime = 0;

    bool operator==(const CKVNetDateTime&) const = default;
};

// The table asked for and the number of row keys that follow
// (TableInfoNameAndRowCount).
struct CKVNetTableInfo {
    std::string m_TableName;
    uint64_t m_RowCount = 0;

    bool operator==(const CKVNetTableInfo&) const = default;
};

// One row key of the client (TableInfoIDandLastUpdate).
struct CKVNetDBTableIDandLastUpdate {
    uint64_t m_ID = 0;
    uint64_t m_LastUpdate = 0;

    bool operator==(const CKVNetDBTableIDandLastUpdate&) const = default;
};

// What follows in ReadTableUpdate: the number of ids to delete (0, or the
// length of the id list that follows) and the number of row packets.
struct CKVNetTableUpdate {
    int32_t m_ToDelete = 0;
    int32_t m_ToUpdate = 0;

    bool operator==(const CKVNetTableUpdate&) const = default;
};

// Sent in ReadTableUpdate in place of a row that cannot travel: the
// members of a confirm (code -4, the row-refused text, status 1) and the
// row's id. A row body never starts with a map, so the two cannot be taken
// for one another. When the server cannot read the table's rows on, it
// sends code -4 with the database-busy or database-error text in place of
// the next row, then the plain refusal of each row left, so that a client
// that takes every code -4 for a skipped row still reads the whole answer;
// a client that reads the reason fails the table with it. An earlier server
// sent code -5 or -6 (with those texts) and no row after it.
struct CKVNetRowRefusal {
    std::string m_Head = g_KVNetPacketMagic;
    int32_t m_Code = CKVNetActionConfirm::kCodeRowRefused;
    std::string m_Message = KVNetRowRefusedText();
    int32_t m_Status = CKVNetActionConfirm::Refused;
    int64_t m_ID = 0;

    bool operator==(const CKVNetRowRefusal&) const = default;
};

// The code of the failure a refusal in a row's place tells (kCodeDbBusy or
// kCodeDbError: the server could not read the table's rows on, in either
// form above); 0 for a refusal of the row alone or another record.
int32_t KVNetRowsFailure(const CKVNetRowRefusal& refusal);

// Records to bodies: a map of every member in the record's order.
std::vector<uint8_t> KVNetPack(const CKVNetPacketCommand& record);
std::vector<uint8_t> KVNetPack(const CKVNetActionConfirm& record);
std::vector<uint8_t> KVNetPack(const CKVNetUpdateSettings& record);
std::vector<uint8_t> KVNetPack(const CKVNetFileRequest& record);
std::vector<uint8_t> KVNetPack(const CKVNetFileInfo& record);
std::vector<uint8_t> KVNetPack(const CKVNetDateTime& record);
std::vector<uint8_t> KVNetPack(const CKVNetTableInfo& record);
std::vector<uint8_t> KVNetPack(const CKVNetDBTableIDandLastUpdate& record);
std::vector<uint8_t> KVNetPack(const CKVNetDBTableFieldsInfo& record);
std::vector<uint8_t> KVNetPack(const CKVNetTableUpdate& record);
std::vector<uint8_t> KVNetPack(const CKVNetRowRefusal& record);

// Bodies to records. The record is set to its initial value first; it
// keeps that value and the result is false when the body is empty, is not
// one msgpack map within the unpack limits, or a member's value does not
// convert to the member's type. Keys the record lacks are ignored; a
// missing key leaves its member at the initial value. Never throws.
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetPacketCommand& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetActionConfirm& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetUpdateSettings& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetFileRequest& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetFileInfo& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetDateTime& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetTableInfo& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetDBTableIDandLastUpdate& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetDBTableFieldsInfo& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetTableUpdate& record);
bool KVNetUnpack(const std::vector<uint8_t>& body, CKVNetRowRefusal& record);

// The id list of ReadTableUpdate: a msgpack array of signed 64-bit ids.
// Unpacking empties the list first and leaves it empty on failure; a list
// longer than maxCount is refused before anything is allocated for it.
std::vector<uint8_t> KVNetPackIdList(const std::vector<int64_t>& ids);
bool KVNetUnpackIdList(const std::vector<uint8_t>& body, std::vector<int64_t>& ids,
                       size_t maxCount = SIZE_MAX);

// A count body: exactly 4 bytes, signed, little-endian. Reading takes the
// first 4 bytes; false for a shorter body.
std::vector<uint8_t> KVNetPackCount(int32_t count);
bool KVNetUnpackCount(const std::vector<uint8_t>& body, int32_t& count);
