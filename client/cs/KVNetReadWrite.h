// The packet layer of one LAN connection: reads and writes the packets of
// the LAN protocol (cs/KVNetProtocol.h) on a socket its owner holds,
// enciphers and deciphers bodies with the channel's cipher, keeps the last
// confirm and offers one operation per command conversation. The client
// uses the blocking operations, a server session the timed ones.
//
// Every wait is bounded, and so is every packet as a whole. The timed
// flavour (server) waits at most the time-out (30 s unless the owner sets
// another) for each read or write; a read that times out before the first
// byte of a packet simply fails, so the session can poll. The blocking
// flavour (client) waits at most the read time-out (60 s) for each receive
// or send and then closes the connection. A packet that trickles in or out
// must still be whole within its flavour's time-out plus its length at
// kMinBytesPerSecond, and a client's command conversation whole within the
// read time-out plus what its packets may take (kStepTimePerPacket), or the
// connection is closed.
//
// The stream cannot be resynchronised once a packet is broken: a head that
// is refused, a packet that arrives or leaves only in part, a body whose tag
// fails and an answer that breaks its conversation close the socket; so does
// a read that finds the connection ended by the peer. The owner sees the
// socket closed (IsOpen) and ends the session or disconnects.
//
// The socket must belong to an I/O context that no other thread runs: each
// wait runs that context on the calling thread. Copies of the object share
// the socket and the cipher (with its packet counters); one thread uses a
// connection at a time.
#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cs/KVNetProtocol.h"
#include "platform/SecureMemory.h"

class aesobject;
class CKVNetDBTableRow;
enum class eKVNetChannelEnd;

// What ReadTableUpdate hands on as the answer arrives, so that no more than
// one row is held at a time.
class IKVNetTableUpdateSink {
public:
    virtual ~IKVNetTableUpdateSink() = default;
    // The ids to delete, before any row.
    virtual void Delete(const std::vector<int64_t>& ids) = 0;
    // One row body as it travelled (valid during the call). False when it
    // does not unpack: the rows still on their way cannot be told from the
    // answers that follow, so the connection goes.
    virtual bool Row(const std::vector<uint8_t>& body) = 0;
    // Asked before each row: false when the sink takes no more (it logs
    // why); the connection then goes as after a row that does not unpack.
    virtual bool TakesMore() { return true; }
    // A row the server sent its refusal for instead.
    virtual void Refused(const CKVNetRowRefusal& refusal) = 0;
};

class CKVNetReadWrite {
public:
    // The chunk functions the packet reader and writer run on: the blocking
    // pair (ReadSome, WriteAll) and the timed pair (ReadExactTimer,
    // WriteAllTimer), with the results of _read, _write, _read_timer and
    // _write_timer.
    using ReadChunk = int (CKVNetReadWrite::*)(uint8_t* data, unsigned count);
    using WriteChunk = int (CKVNetReadWrite::*)(const uint8_t* data, unsigned count);

    // What a session does with a command packet.
    enum class eKVNetAdmission {
        Accept,  // confirm code 0, run the handler
        Refuse,  // confirm code -1 and the no-login text
        Close,   // close the connection without an answer
    };

    static constexpr int32_t kDefaultTimeout = 30;
    static constexpr int32_t kDefaultReadTimeout = 60;
    // Largest piece of an update file that one DownLoadFile answer holds.
    static constexpr size_t kMaxFilePiece = 65536;
    // Largest number of columns a table can have (count of ReadTableFieldsInfo):
    // SQLite's own limit.
    static constexpr int32_t kMaxColumns = 2000;
    // Largest body of one column record of ReadTableFieldsInfo (its name,
    // type and default together; those of the shared tables are tens of
    // bytes) and of one file record of ReadFilesInfo (its name and MD5).
    static constexpr size_t kMaxColumnRecord = 4096;
    static constexpr size_t kMaxFileRecord = 4096;
    // Largest number of update files a server may list.
    static constexpr int32_t kMaxFiles = 1000;
    // Largest number of rows a ReadTableUpdate may announce for one table.
    static constexpr int32_t kMaxTableRows = 10000000;
    // The slowest transfer a packet may take once its first byte is due:
    // a whole packet arrives or leaves within the time-out plus its length
    // at this rate (64 MiB: about four minutes more).
    static constexpr size_t kMinBytesPerSecond = 256 * 1024;
    // A client's command conversation (SendCommand and the packets that
    // follow until the next) must end within the read time-out plus, for
    // each of its packets, its length at kMinBytesPerSecond and this time.
    static constexpr std::chrono::milliseconds kStepTimePerPacket{10};

    CKVNetReadWrite();
    ~CKVNetReadWrite();
    CKVNetReadWrite(const CKVNetReadWrite&) = default;
    CKVNetReadWrite& operator=(const CKVNetReadWrite&) = default;

    // An open socket gets TCP_NODELAY: a packet leaves as its head and its
    // chunks, and none of them waits for the peer's acknowledgement.
    void SetSocket(asio::ip::tcp::socket* socket);
    asio::ip::tcp::socket* GetSocket() const { return m_socket; }
    // A socket is there and open.
    bool IsOpen() const;
    // Closes the socket (the connection is of no further use).
    void Close();
    // Why the channel closed the connection itself (empty when it did not):
    // a time-out or a broken packet, or the peer ended the connection
    // (PeerEnded).
    const std::string& GetCloseReason() const { return m_closeReason; }
    bool PeerEnded() const { return m_peerEnded; }
    // The connection was closed for a packet that failed its authentication
    // (keyed with another secret, or altered).
    bool AuthenticationFailed() const { return m_authenticationFailed; }

    // Where the lines about the connection go (its end, a refused packet, a
    // failed log-in step) with whether each is an error; unset: the log.
    using LogSink = std::function<void(bool error, const std::string& text)>;
    void SetLog(LogSink log) { m_log = std::move(log); }

    void SetTimeout(int32_t seconds) { m_timeout = seconds; }
    int32_t GetTimeout() const { return m_timeout; }
    void SetReadTimeout(int32_t seconds) { m_readTimeout = seconds; }
    int32_t GetReadTimeout() const { return m_readTimeout; }

    // The channel's cipher (empty removes it) and whether bodies are
    // enciphered; the owner sets both after the log-in and clears both at
    // log-out or disconnect.
    void SetCipher(std::shared_ptr<aesobject> cipher);
    const std::shared_ptr<aesobject>& GetCipher() const { return m_cipher; }
    void SetEncrypted(bool encrypted) { m_encrypted = encrypted; }
    bool IsEncrypted() const { return m_encrypted; }

    // The answer of the last command; reset at the start of every packet
    // read and write.
    const CKVNetActionConfirm& GetConfirm() const { return m_confirm; }
    // The server refused the last command and the connection goes on: its
    // text (the peer's, escaped and cut to 200 bytes); empty otherwise.
    std::string RefusalText() const;

    // Chunk functions: bytes moved, 0 or below for nothing moved or failure.
    // Blocking: one receive of up to count bytes (at most the buffer's
    // length), which is cut to what came; 0 when the connection closed,
    // failed or timed out.
    int _read(std::vector<uint8_t>& buffer, unsigned count);
    // Blocking: sends the first count bytes (all when count is 0); -1 on an
    // error or a time-out.
    int _write(std::vector<uint8_t> buffer, unsigned count);
    // Timed: exactly count bytes (at least one); -1 when the socket is closed
    // or nothing came, 0 when the time-out passed first.
    int _read_timer(std::vector<uint8_t>& buffer, unsigned count);
    // Timed: min(count, length) bytes (all when count is 0); -1 when the
    // socket is closed or nothing went, 0 when the time-out passed first.
    int _write_timer(std::vector<uint8_t> buffer, unsigned count);

    int ReadSome(uint8_t* data, unsigned count);
    int WriteAll(const uint8_t* data, unsigned count);
    int ReadExactTimer(uint8_t* data, unsigned count);
    int WriteAllTimer(const uint8_t* data, unsigned count);

    // The 16 head bytes with the given chunk function, however many reads
    // they take; false as soon as a read brings nothing.
    bool read_packet_head_(CKVNetPacketHead& head, ReadChunk read);
    bool write_packet_head_(CKVNetPacketHead head, WriteChunk write);
    // One whole packet: the head checked, the body read in pieces of at most
    // 128 KiB as it arrives, checked and deciphered on a keyed channel. The
    // body is empty unless the result is true. A head announcing more than
    // maxLength plain bytes closes the connection before any is read.
    bool read_packet_(ReadChunk read, std::vector<uint8_t>& body, size_t maxLength = SIZE_MAX);
    // One whole packet of a body that is not empty (enciphered on a keyed
    // channel): the head, then the body in pieces of 16 chunks of 8096
    // bytes, then on a keyed channel the tag.
    bool write_packet_(WriteChunk write, std::vector<uint8_t> body);

    bool ReadPacket(std::vector<uint8_t>& body, size_t maxLength = SIZE_MAX);
    bool WritePacket(std::vector<uint8_t> body);
    bool ReadPacketTimer(std::vector<uint8_t>& body);
    bool WritePacketTimer(std::vector<uint8_t> body);
    // A count body: n as 4 little-endian bytes.
    bool WriteCountTimer(int32_t n);

    // Client conversations (blocking). Each opens with SendCommand; a
    // command that is not accepted ends the conversation with false and the
    // stored confirm telling why.
    // Writes {packet magic, command}, reads the confirm into the stored one;
    // a confirm with another head becomes code -2 with the head-error text.
    // True when the confirm's status is 0.
    bool SendCommand(int32_t command);
    // Command 3: true when accepted and the answer was read, even when it
    // did not unpack (the record then holds its initial value).
    bool UpdateSettings(CKVNetUpdateSettings& settings);
    // Command 6: as UpdateSettings.
    bool GetServerDBDateTime(uint64_t& dateTime);
    // Command 4 up to the file records: the count, then one CKVNetFileInfo
    // per file. False when the command or the count failed or a record could
    // not be read; true for a count of 0 or below. A count above kMaxFiles or
    // a record above kMaxFileRecord bytes closes the connection.
    bool ReadFilesInfo(std::vector<std::shared_ptr<CKVNetFileInfo>>& files);
    // Command 5: the piece of the file from the offset (at most 65536 bytes;
    // a longer answer is refused).
    bool DownloadFile(const std::string& fileName, uint64_t offset, std::vector<uint8_t>& data);
    // Reads one confirm packet into a new confirm (never null; status 2 when
    // nothing was read; code -2 when its head is not the magic); the stored
    // confirm stays as it was.
    std::shared_ptr<CKVNetActionConfirm> ReadActionConfirm();
    // Command 7: the table name and the number of row keys; true when the
    // second confirm accepts the table (else code -3 in the stored confirm).
    bool SendTableInfoNameAndRowCount(const std::string& tableName,
                                      const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& keys);
    // Command 8: one packet per key, in the vector's order; true for none,
    // otherwise whether every key went out.
    bool SendTableInfoIDandLastUpdate(const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& keys);
    // Command 9: the count (refused above kMaxColumns), then one record per
    // column (initial values when one does not unpack; one above
    // kMaxColumnRecord bytes is refused). False when the command, the count
    // or a column packet failed; true for 0 columns. A refusal closes the
    // connection.
    bool ReadTableFieldsInfo(std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>>& fields);
    // Command 10: the update record, the id list when ids are to be deleted,
    // then the rows. Both vectors are emptied first. False when any packet
    // fails, the update record or the id list does not unpack, the list's
    // length is not the announced one, more than kMaxTableRows rows are
    // announced, or a row does not unpack (the table is then refused as a
    // whole, and the connection closed). Rows the server refused are left
    // out.
    bool ReadTableUpdate(std::vector<std::shared_ptr<CKVNetDBTableRow>>& rows, std::vector<int64_t>& ids);
    // The same, each part handed to the sink as it is read. The server may
    // ask to delete no more ids than the client listed (maxDelete); a longer
    // list is refused before it is unpacked, and the connection goes. A
    // refusal in place of a row saying the server's database is busy or
    // failed (KVNetRowsFailure) ends the answer once the refusals of the
    // rows left are read: false, RefusalText gives the server's reason, and
    // the connection stays.
    bool ReadTableUpdate(IKVNetTableUpdateSink& sink, size_t maxDelete);

    // While a Gather lives, the packets written on this channel collect in
    // memory and leave in large writes (when they fill kGatherBytes, at Flush
    // and when the Gather ends), so a run of small packets does not cost a
    // send each. Nothing may be read meanwhile.
    class Gather {
    public:
        explicit Gather(CKVNetReadWrite& channel);
        ~Gather();
        Gather(const Gather&) = delete;
        Gather& operator=(const Gather&) = delete;

    private:
        CKVNetReadWrite& m_channel;
    };
    static constexpr size_t kGatherBytes = 128 * 1024;
    // Sends what collected; false (the connection closed) when it could not.
    bool Flush();

    // Server answers (timed).
    bool SendActionConfirmServer(const CKVNetActionConfirm& confirm);
    bool SendActionConfirmServer(int32_t code, const std::string& message,
                                 CKVNetActionConfirm::eKVNetActionConfirmStatus status);
    // {packet magic, 0, the no-error text, 0}.
    bool SendActionConfirmOkServer();

    // Log-in. The client, holding its fresh key part: command 1, its part
    // out, the server's part in (exactly 32 bytes, else "Server key length
    // mismatch."), the session key made, a cipher for the client's end
    // installed and the channel keyed. The LAN secret must be usable. False
    // leaves the channel plain. The client is logged in only after
    // ClientProveServer.
    bool ClientKeyExchange(const std::vector<uint8_t>& ownPart, std::vector<uint8_t>& serverPart,
                           std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                           const esapi::SecureStringA& lanSecret);
    // The Echo of the greeting on the keyed channel. Only a server that
    // holds the same LAN secret can answer it: true when the deciphered
    // answer is the greeting.
    bool ClientProveServer();
    // The server, after confirming command 1: reads the client's key part,
    // writes the session's own part and, when the client's part has 32
    // bytes, makes the session key and keys the channel for the server's
    // end. The session is then keyed but not logged in. False leaves the
    // channel plain.
    bool ServerKeyExchange(const std::vector<uint8_t>& ownPart, std::vector<uint8_t>& clientPart,
                           std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                           const esapi::SecureStringA& lanSecret);
    // Keys the channel with key parts the server exchanged before (while
    // the connection waited for its session); false when a part is not 32
    // bytes or the LAN secret is not usable.
    bool ServerKeyChannel(const std::vector<uint8_t>& clientPart, const std::vector<uint8_t>& ownPart,
                          std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                          const esapi::SecureStringA& lanSecret);
    // The server, after confirming an Echo on a keyed session that is not
    // logged in: the body must be the greeting; once logIn agrees (the
    // session is logged in) it is sent back (the server's proof) and the
    // result is true. Otherwise false, and the caller closes the connection;
    // wrongProof (when given) is set when the Echo came and was not the
    // greeting.
    bool ServerAnswerLoginEcho(const std::function<bool()>& logIn = {}, bool* wrongProof = nullptr);
    // What a session does with a command number: the Echo is accepted in
    // every state, the log-in only on a plain channel (on a keyed one it
    // closes the connection), every other command only once logged in
    // (before, and for a negative number, it is refused).
    static eKVNetAdmission AdmitCommand(int32_t command, bool keyed, bool loggedIn);

private:
    struct Outcome {
        size_t count = 0;
        bool failed = false;
        bool timedOut = false;
        std::string error;
    };
    // The time limit of one packet as it is read or written: the wait of
    // the flavour for the first byte, then the length at kMinBytesPerSecond.
    // Set while the packet is under way.
    class PacketBound {
    public:
        PacketBound(CKVNetReadWrite& channel, int32_t seconds, size_t length) : m_channel(channel)
        {
            m_channel.m_packetStart = std::chrono::steady_clock::now();
            m_channel.BoundPacket(seconds, length);
        }
        ~PacketBound() { m_channel.m_packetBounded = false; }
        PacketBound(const PacketBound&) = delete;
        PacketBound& operator=(const PacketBound&) = delete;

    private:
        CKVNetReadWrite& m_channel;
    };
    // The packet's limit for its whole length from its start.
    void BoundPacket(int32_t seconds, size_t length);
    // The conversation's limit grows by what a packet of this length may take.
    void CreditStep(size_t length);
    // What one transfer may wait: the time-out, and no longer than the
    // packet's limit while a packet is under way and the conversation's
    // while one is; its text for the log.
    std::chrono::milliseconds Wait(int32_t seconds) const;
    std::string WaitText(int32_t seconds) const;
    // One asynchronous transfer on the socket's context, with a deadline.
    Outcome Transfer(bool write, bool whole, uint8_t* data, size_t count, std::chrono::milliseconds wait);
    bool ReadHead(CKVNetPacketHead& head, ReadChunk read, size_t& received);
    // The session key of the two parts, a cipher for this end, the channel
    // keyed.
    bool KeyChannel(const std::vector<uint8_t>& clientPart, const std::vector<uint8_t>& serverPart,
                    std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                    const esapi::SecureStringA& lanSecret, eKVNetChannelEnd end);
    void Log(bool error, const std::string& text);
    // Bytes that arrived before they were asked for, and packets that wait
    // to leave (see Gather); copies of the object share them.
    struct Buffers {
        std::vector<uint8_t> in;
        size_t inAt = 0;
        std::vector<uint8_t> out;
        WriteChunk outWrite = nullptr;
        int gathering = 0;
    };
    // Moves up to count bytes that already arrived to data; the number moved.
    size_t TakeArrived(uint8_t* data, size_t count);
    // Takes in, without waiting, what the connection holds (when nothing
    // arrived is left over).
    void ReadAhead();
    // Appends one whole packet to the gathered bytes.
    bool GatherPacket(WriteChunk write, const CKVNetPacketHead& head, const std::vector<uint8_t>& body);
    // Logs why and closes the connection.
    void Drop(const std::string& reason);
    // The peer closed the connection or it broke: closes our end.
    void PeerGone(const std::string& error);

    asio::ip::tcp::socket* m_socket = nullptr;
    int32_t m_timeout = kDefaultTimeout;
    int32_t m_readTimeout = kDefaultReadTimeout;
    CKVNetActionConfirm m_confirm;
    std::shared_ptr<aesobject> m_cipher;
    bool m_encrypted = false;
    std::chrono::steady_clock::time_point m_packetStart;
    std::chrono::steady_clock::time_point m_packetDeadline;
    bool m_packetBounded = false;
    std::chrono::steady_clock::time_point m_stepDeadline;
    bool m_stepBounded = false;
    std::string m_closeReason;
    bool m_peerEnded = false;
    bool m_authenticationFailed = false;
    LogSink m_log;
    std::shared_ptr<Buffers> m_buffers = std::make_shared<Buffers>();
};
