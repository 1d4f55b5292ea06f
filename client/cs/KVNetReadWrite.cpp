/*
 * Carries framed packets over one TCP connection: a fixed-size head, the body, and a tag when the
 * channel is keyed. The packet routines take a chunk routine as parameter, either the plain or the
 * Timer kind, which uses up read-ahead bytes and then blocks in Transfer. The client's commands
 * are built on this, opened by SendCommand and its confirmation, as is the key exchange of both
 * ends, after which packets are enciphered. SetSocket comes first, because buffers, deadlines and
 * close reason belong to one connection. When a packet breaks off part-way the connection is
 * dropped, since the next head could not be found in the stream.
 */
#include "cs/KVNetReadWrite.h"

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <easylogging++.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "KVCryptKey.h"
#include "LogSetup.h"
#include "Logger.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetDBTableRow.h"
#include "shared/TextConv.h"

// A line for every packet and every chunk: only when the detailed trace is
// asked for.
#define KV_NET_TRACE() CLOG_IF(kv::DetailedTrace(), TRACE, "default") << "."

namespace {

// The body goes out and comes in in pieces of several chunks: the stream
// carries the same bytes, with fewer waits.
constexpr size_t kSendPiece = 16 * CKVNetPacketHead::kChunkSize;
// Flush writes gathered packets in slices of this size too. A body of 300000 bytes is asked for as
// 131072, 131072 and 37856.
constexpr size_t kReceivePiece = 131072;
// What one look at the connection takes in beyond the bytes asked for.
constexpr size_t kReadAhead = 65536;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

CKVNetReadWrite::CKVNetReadWrite()
{
    KV_NET_TRACE();
}

// Gives up this object's share of the cipher. The socket is a raw pointer and is neither closed
// nor freed here.
CKVNetReadWrite::~CKVNetReadWrite()
{
    m_cipher.reset();
}

// Starts afresh on a connection: buffered bytes, the step limit and the close notes of the one
// before must not carry over. The pointer is not owned, so the socket has to outlive its use here.
void CKVNetReadWrite::SetSocket(asio::ip::tcp::socket* socket)
{
    m_socket = socket;
    *m_buffers = Buffers();
    m_stepBounded = false;
    m_closeReason.clear();
    m_peerEnded = false;
    m_authenticationFailed = false;
    if (IsOpen()) {
        // Without no_delay Nagle's algorithm may hold a small packet back until the peer
        // acknowledges the last one, which slows an exchange of short commands and answers. A
        // failure is ignored because it costs speed, not correctness.
        asio::error_code ignored;
        m_socket->set_option(asio::ip::tcp::no_delay(true), ignored);
    }
}

bool CKVNetReadWrite::IsOpen() const
{
    return m_socket != nullptr && m_socket->is_open();
}

// Buffered bytes are thrown away even when the socket is closed already, so nothing of the old
// connection is delivered or sent later. m_socket keeps its value; IsOpen turns false because the
// socket itself is closed.
void CKVNetReadWrite::Close()
{
    m_buffers->in.clear();
    m_buffers->inAt = 0;
    m_buffers->out.clear();
    if (!IsOpen())
        return;
    asio::error_code ignored;
    m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket->close(ignored);
}

// Hands over bytes that ReadAhead has already fetched, without touching the socket, and may give
// fewer than asked. inAt marks the next unread byte: with 100 bytes buffered and inAt at 96, a
// request for 50 yields 4 and empties the buffer.
size_t CKVNetReadWrite::TakeArrived(uint8_t* data, size_t count)
{
    Buffers& b = *m_buffers;
    const size_t n = std::min(count, b.in.size() - b.inAt);
    if (n == 0)
        return 0;
    std::memcpy(data, b.in.data() + b.inAt, n);
    b.inAt += n;
    if (b.inAt == b.in.size()) {
        b.in.clear();
        b.inAt = 0;
    }
    return n;
}

// Takes whatever the kernel already holds, without waiting, so that a head and the small packets
// behind it can come in with one system call. It does nothing while unread bytes remain, since the
// receive overwrites the buffer from its start.
void CKVNetReadWrite::ReadAhead()
{
    Buffers& b = *m_buffers;
    if (b.inAt < b.in.size() || !IsOpen())
        return;
    b.in.resize(kReadAhead);
    b.inAt = 0;
    // An end or an error is left for the waiting read to find and report.
    const ssize_t got = ::recv(m_socket->native_handle(), b.in.data(), b.in.size(), MSG_DONTWAIT);
    // Both 0 (the peer's end) and -1 (nothing there yet, or an error) leave an empty buffer, so
    // inAt never points past its size.
    b.in.resize(got > 0 ? static_cast<size_t>(got) : 0);
}

// While a Gather lives, small packets are collected in the out buffer instead of being written one
// by one. The counter lets Gathers nest: the end of the outermost one flushes.
CKVNetReadWrite::Gather::Gather(CKVNetReadWrite& channel) : m_channel(channel)
{
    ++m_channel.m_buffers->gathering;
}

// The result of this Flush reaches nobody, so a caller that must know whether its packets went out
// calls Flush itself before the Gather ends.
CKVNetReadWrite::Gather::~Gather()
{
    if (--m_channel.m_buffers->gathering == 0)
        m_channel.Flush();
}

// Writes the gathered bytes with the chunk routine of the packet gathered last. An empty buffer
// counts as success; a failed write drops the connection, as part of a packet may have gone out.
bool CKVNetReadWrite::Flush()
{
    Buffers& b = *m_buffers;
    if (b.out.empty())
        return true;
    std::vector<uint8_t> out;
    // Taken out of the shared buffer first: a failing write closes the connection and Close clears
    // b.out, while the loop goes on using its own bytes.
    out.swap(b.out);
    bool sent = IsOpen();
    for (size_t offset = 0; sent && offset < out.size(); offset += kReceivePiece) {
        const size_t n = std::min<size_t>(kReceivePiece, out.size() - offset);
        sent = (this->*b.outWrite)(out.data() + offset, static_cast<unsigned>(n)) == static_cast<int>(n);
    }
    if (!sent) {
        Drop("gathered packets could not be written");
        return false;
    }
    // The room stays for the next packets unless one large packet made it.
    if (out.capacity() <= 2 * kGatherBytes) {
        // clear keeps the allocation, and the swap hands it back to b.out for the next round.
        out.clear();
        b.out.swap(out);
    }
    return true;
}

// Appends head, body and, on a keyed channel, the tag as one block and enciphers the body in
// place. m_WireLength has to cover body and tag together, because the tag is written right behind
// the body. True means that the packet is queued, or that the flush it set off went through, not
// that the peer has it.
bool CKVNetReadWrite::GatherPacket(WriteChunk write, const CKVNetPacketHead& head, const std::vector<uint8_t>& body)
{
    Buffers& b = *m_buffers;
    const bool keyed = m_encrypted;
    const size_t at = b.out.size();
    b.out.resize(at + CKVNetPacketHead::kSize + head.m_WireLength);
    uint8_t* place = b.out.data() + at;
    head.ToBytes(place);
    std::memcpy(place + CKVNetPacketHead::kSize, body.data(), body.size());
    if (keyed && (!m_cipher || !m_cipher->Seal(head, place + CKVNetPacketHead::kSize, body.size(),
                                                  place + CKVNetPacketHead::kSize + body.size()))) {
        // Cut back to the packets before this one, so that no half-made packet goes out. Nothing
        // was written, so the connection can stay open.
        b.out.resize(at);
        CLogger::Error("write_packet_: the body cannot be enciphered");
        return false;
    }
    b.outWrite = write;
    // Flushing at this mark bounds the memory of a long list: fewer than kGatherBytes were waiting
    // and the new body is shorter than that too, so the buffer stays below twice that size plus a
    // head and a tag.
    return b.out.size() < kGatherBytes || Flush();
}

// A callback in m_log takes the place of the global logger, and gets the error flag to choose its
// own level.
void CKVNetReadWrite::Log(bool error, const std::string& text)
{
    if (m_log)
        m_log(error, text);
    else if (error)
        CLogger::Error(text);
    else
        CLogger::Info(text);
}

// Ends the connection by this side's decision. One failure can be reported twice, by the chunk
// routine and then by the packet routine above it; the first report closes the socket, so the
// second is logged but leaves the reason alone.
void CKVNetReadWrite::Drop(const std::string& reason)
{
    Log(true, "LAN connection closed: " + reason);
    if (IsOpen()) {  // else the peer's end, already noted, is the reason
        m_closeReason = reason;
        m_peerEnded = false;
    }
    Close();
}

// Ends the connection after a transfer error, which is logged as information and not as an error.
// m_peerEnded lets a caller tell this from a Drop.
void CKVNetReadWrite::PeerGone(const std::string& error)
{
    Log(false, "LAN connection ended: " + error);
    m_closeReason = error;
    m_peerEnded = true;
    Close();
}

// Storing the cipher alone changes nothing on the wire: packets are enciphered once m_encrypted is
// set as well, which KeyChannel does right after.
void CKVNetReadWrite::SetCipher(std::shared_ptr<aesobject> cipher)
{
    KV_NET_TRACE();
    m_cipher = std::move(cipher);
}

namespace {

// The time the bytes take at the slowest rate a network of the pharmacy
// still has.
std::chrono::milliseconds TransferTime(size_t length)
{
    // Multiplied before dividing, so that a length worth less than a second still counts in
    // milliseconds instead of falling to 0.
    return std::chrono::milliseconds(length * 1000 / CKVNetReadWrite::kMinBytesPerSecond);
}

// Negative once the deadline has passed; Wait clamps that to 0. The steady clock keeps a change of
// the system time from moving a deadline.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

// The time one chunk may wait: the smallest of the routine's own time-out, the rest of the
// packet's limit and the rest of the conversation's. A time-out of 30 s with 12 s left for the
// packet and 20 s for the conversation gives 12 s. A passed deadline or a negative setting gives
// 0, and the timer then expires at once.
std::chrono::milliseconds CKVNetReadWrite::Wait(int32_t seconds) const
{
    std::chrono::milliseconds wait = std::chrono::seconds(std::max<int32_t>(seconds, 0));
    if (m_packetBounded)
        wait = std::min(wait, Left(m_packetDeadline));
    if (m_stepBounded)
        wait = std::min(wait, Left(m_stepDeadline));
    return std::max(std::chrono::milliseconds(0), wait);
}

// Names the limit for the close reason. The conversation's limit is named when its deadline has
// passed, the packet's whenever one is set, and the plain seconds when neither applies.
std::string CKVNetReadWrite::WaitText(int32_t seconds) const
{
    if (m_stepBounded && Left(m_stepDeadline) <= std::chrono::milliseconds(0))
        return "the conversation's time limit";
    if (m_packetBounded)
        return "the packet's time limit";
    return std::to_string(seconds) + " s";
}

// Counted from m_packetStart and not from now: when read_packet_ sets the limit again with the
// real length, the time already used still counts. With 30 s and a length worth 2 s the packet has
// 32 s from its start.
void CKVNetReadWrite::BoundPacket(int32_t seconds, size_t length)
{
    m_packetDeadline = m_packetStart + std::chrono::seconds(std::max<int32_t>(seconds, 0)) + TransferTime(length);
    m_packetBounded = true;
}

// Moves the conversation's deadline on for a packet, so that a long list is judged by its rate and
// not by its total time. Outside a conversation it does nothing.
void CKVNetReadWrite::CreditStep(size_t length)
{
    if (m_stepBounded)
        m_stepDeadline += TransferTime(length) + kStepTimePerPacket;
}

// Makes a blocking call with a time limit out of an asynchronous transfer and a timer; whichever
// ends first cancels the other. whole waits for all count bytes, otherwise a read returns with
// what comes first; a write ignores it. After a time-out the cancelled transfer still reports an
// error, so timedOut and failed are both set and callers must test timedOut first.
CKVNetReadWrite::Outcome CKVNetReadWrite::Transfer(bool write, bool whole, uint8_t* data, size_t count,
                                                   std::chrono::milliseconds wait)
{
    Outcome outcome;
    auto& context = static_cast<asio::io_context&>(m_socket->get_executor().context());
    asio::steady_timer timer(context);
    timer.expires_after(wait);
    bool done = false;
    // The handlers hold references to locals of this function. That works because run does not
    // return before both have been called.
    auto finished = [&](const asio::error_code& error, size_t moved) {
        done = true;
        outcome.count = moved;
        if (error) {
            outcome.failed = true;
            outcome.error = error.message();
        }
        // Without this, run would go on until the deadline although the bytes are already there.
        timer.cancel();
    };
    if (write)
        asio::async_write(*m_socket, asio::buffer(data, count), finished);
    else if (whole)
        asio::async_read(*m_socket, asio::buffer(data, count), finished);
    else
        m_socket->async_read_some(asio::buffer(data, count), finished);
    timer.async_wait([&](const asio::error_code& error) {
        // A cancelled timer arrives with an error. done covers the timer that expired just as the
        // transfer finished: its handler was queued already, the cancel came too late, and the
        // finished result must stand.
        if (!error && !done) {
            outcome.timedOut = true;
            asio::error_code ignored;
            m_socket->cancel(ignored);
        }
    });
    // The previous run left the context stopped when its work ran out; without restart, run would
    // return at once and no handler would be called. run works off whatever is pending on the
    // socket's context, so lasting work placed there would keep this call from returning.
    context.restart();
    context.run();
    return outcome;
}

// Returns at least one byte on success, and often fewer than asked, so callers loop. 0 stands for
// a closed connection, an empty request, a time-out or the peer's end, and -1 for an exception. A
// time-out drops the connection even when no byte had come, unlike in ReadExactTimer.
int CKVNetReadWrite::ReadSome(uint8_t* data, unsigned count)
{
    KV_NET_TRACE();
    if (!IsOpen() || count == 0)
        return 0;
    // A read as large as a look ahead goes straight to its place.
    size_t arrived = TakeArrived(data, count);
    if (arrived == 0 && count < kReadAhead) {
        ReadAhead();
        arrived = TakeArrived(data, count);
    }
    if (arrived > 0)
        return static_cast<int>(arrived);
    try {
        const Outcome outcome = Transfer(false, false, data, count, Wait(m_readTimeout));
        if (outcome.timedOut) {
            Drop("no answer within " + WaitText(m_readTimeout));
            return 0;
        }
        if (outcome.failed) {
            PeerGone(outcome.error);
            return 0;
        }
        return static_cast<int>(outcome.count);
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return -1;
    }
}

// Sends the count bytes completely or fails with -1; an empty request gives 0. The limit is
// m_readTimeout for writing too, as the plain routines share one setting.
int CKVNetReadWrite::WriteAll(const uint8_t* data, unsigned count)
{
    KV_NET_TRACE();
    if (!IsOpen())
        return -1;
    if (count == 0)
        return 0;
    try {
        // Transfer has one pointer type for both directions; with write set it only reads from
        // data, so casting the const away changes nothing.
        const Outcome outcome = Transfer(true, true, const_cast<uint8_t*>(data), count, Wait(m_readTimeout));
        if (outcome.timedOut) {
            Drop("the peer took nothing within " + WaitText(m_readTimeout));
            return -1;
        }
        if (outcome.failed) {
            PeerGone(outcome.error);  // the connection broke or the peer reset it
            return -1;
        }
        return static_cast<int>(outcome.count);
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return -1;
    }
}

// Returns the full count, 0 when the wait ran out, or -1 when the connection is closed or broke. A
// time-out before the first byte leaves the connection open, so the caller can wait again; after
// part of the bytes it drops the connection.
int CKVNetReadWrite::ReadExactTimer(uint8_t* data, unsigned count)
{
    KV_NET_TRACE();
    if (!IsOpen())
        return -1;
    size_t arrived = TakeArrived(data, count);
    // A short first take has used up the buffer, as ReadAhead needs. With 10 of 32 bytes buffered,
    // the missing 22 are looked for in the kernel, and what is still lacking is left to Transfer.
    if (arrived < count && count - arrived < kReadAhead) {
        ReadAhead();
        arrived += TakeArrived(data + arrived, count - arrived);
    }
    if (arrived == count && count > 0)
        return static_cast<int>(arrived);
    try {
        const Outcome outcome = Transfer(false, true, data + arrived, count - arrived, Wait(m_timeout));
        if (outcome.timedOut) {
            // Bytes that came before the deadline are lost with the read.
            if (arrived + outcome.count > 0)
                Drop("a packet stopped arriving");
            return 0;
        }
        // An error ends the connection, also after part of the bytes came:
        // nothing more will arrive.
        if (outcome.failed)
            PeerGone(outcome.error);
        // PeerGone has closed the socket, so a failed read ends as -1 here even when part of the
        // bytes came.
        if (!IsOpen() || arrived + outcome.count == 0)
            return -1;
        return static_cast<int>(arrived + outcome.count);
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return -1;
    }
}

// Like WriteAll, but limited by m_timeout and with other results: 0 for a time-out, -1 for a
// failure or an empty request. The packet routines compare the result with the length they passed,
// so both count as failures there.
int CKVNetReadWrite::WriteAllTimer(const uint8_t* data, unsigned count)
{
    KV_NET_TRACE();
    if (!IsOpen() || count == 0)
        return -1;
    try {
        const Outcome outcome = Transfer(true, true, const_cast<uint8_t*>(data), count, Wait(m_timeout));
        if (outcome.timedOut) {
            Drop("the peer took nothing within " + WaitText(m_timeout));
            return 0;
        }
        if (outcome.failed)
            PeerGone(outcome.error);
        if (outcome.failed || outcome.count == 0)
            return -1;
        return static_cast<int>(outcome.count);
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return -1;
    }
}

// A count of 0 means the whole buffer and a larger one is cut to its size, so the caller sizes the
// buffer beforehand. It shrinks to the bytes that came; after a failure it keeps its size.
int CKVNetReadWrite::_read(std::vector<uint8_t>& buffer, unsigned count)
{
    KV_NET_TRACE();
    const size_t n = count == 0 ? buffer.size() : std::min<size_t>(count, buffer.size());
    const int got = ReadSome(buffer.data(), static_cast<unsigned>(n));
    if (got > 0)
        buffer.resize(static_cast<size_t>(got));
    return got;
}

// A count of 0 sends the whole buffer, and a count beyond its end is cut back, so nothing past the
// vector is read.
int CKVNetReadWrite::_write(std::vector<uint8_t> buffer, unsigned count)
{
    KV_NET_TRACE();
    const size_t n = count == 0 ? buffer.size() : std::min<size_t>(count, buffer.size());
    return WriteAll(buffer.data(), static_cast<unsigned>(n));
}

// Sizes the buffer itself, unlike _read, and a count of 0 asks for one byte. A time-out or an
// error empties the buffer; on a closed connection it is left untouched.
int CKVNetReadWrite::_read_timer(std::vector<uint8_t>& buffer, unsigned count)
{
    KV_NET_TRACE();
    if (!IsOpen())
        return -1;
    buffer.resize(count == 0 ? 1 : count);
    const int got = ReadExactTimer(buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got <= 0)
        buffer.clear();
    else if (static_cast<size_t>(got) != buffer.size())
        buffer.resize(static_cast<size_t>(got));
    return got;
}

// Follows the count rule of _write; an empty buffer ends as -1 in WriteAllTimer.
int CKVNetReadWrite::_write_timer(std::vector<uint8_t> buffer, unsigned count)
{
    KV_NET_TRACE();
    const size_t n = count == 0 ? buffer.size() : std::min<size_t>(count, buffer.size());
    return WriteAllTimer(buffer.data(), static_cast<unsigned>(n));
}

// Loops because ReadSome may deliver the head in parts. received tells the caller how far it came,
// which separates a silent peer (0) from a head cut off in the middle. head is set only when
// complete.
bool CKVNetReadWrite::ReadHead(CKVNetPacketHead& head, ReadChunk read, size_t& received)
{
    uint8_t bytes[CKVNetPacketHead::kSize];
    received = 0;
    while (received < CKVNetPacketHead::kSize) {
        const size_t want = CKVNetPacketHead::kSize - received;
        const int got = (this->*read)(bytes + received, static_cast<unsigned>(want));
        if (got <= 0)
            return false;
        received += std::min<size_t>(static_cast<size_t>(got), want);
    }
    head = CKVNetPacketHead::FromBytes(bytes);
    return true;
}

// Turns exceptions into false. The number of bytes received is not passed on, so the caller cannot
// tell silence from a torn head.
bool CKVNetReadWrite::read_packet_head_(CKVNetPacketHead& head, ReadChunk read)
{
    KV_NET_TRACE();
    try {
        size_t received = 0;
        return ReadHead(head, read, received);
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return false;
    }
}

// The head goes out as the bytes ToBytes makes and not as the struct lies in memory. A short write
// counts as a failure.
bool CKVNetReadWrite::write_packet_head_(CKVNetPacketHead head, WriteChunk write)
{
    KV_NET_TRACE();
    try {
        uint8_t bytes[CKVNetPacketHead::kSize];
        head.ToBytes(bytes);
        return (this->*write)(bytes, CKVNetPacketHead::kSize) == static_cast<int>(CKVNetPacketHead::kSize);
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return false;
    }
}

// Reads one packet in a fixed order: head, checks, body, deciphering. The announced lengths are
// checked before memory is taken for the body. body is filled only after the packet is complete
// and, on a keyed channel, authenticated; after a failure it is empty.
bool CKVNetReadWrite::read_packet_(ReadChunk read, std::vector<uint8_t>& body, size_t maxLength)
{
    KV_NET_TRACE();
    // A refusal left from an earlier exchange must not be taken for one of this packet. Callers
    // that still need the old value save it first, as ReadActionConfirm does.
    m_confirm = CKVNetActionConfirm();
    body.clear();
    if (!IsOpen())
        return false;
    // The whole packet, not only each receive, has its time limit.
    const int32_t limit = read == &CKVNetReadWrite::ReadSome ? m_readTimeout : m_timeout;
    // The wire length is still unknown, so this first limit allows for the head alone; BoundPacket
    // widens it below.
    PacketBound bound(*this, limit, CKVNetPacketHead::kSize);
    try {
        CKVNetPacketHead head;
        size_t received = 0;
        if (!ReadHead(head, read, received)) {
            // Without a single byte the stream is still in step. After part of a head the next
            // read would start in its middle, so the connection has to go.
            if (received > 0)
                Drop("a packet head stopped arriving");
            return false;
        }
        // Taken once, so that the head check and the deciphering judge the packet by the same
        // state.
        const bool keyed = m_encrypted;
        if (!head.IsAcceptable(keyed)) {
            Drop("packet head refused (plain length " + std::to_string(head.m_PlainLength) + ", wire length " +
                 std::to_string(head.m_WireLength) + ", chunk size " + std::to_string(head.m_ChunkSize) +
                 ", chunk count " + std::to_string(head.m_ChunkCount) + (keyed ? ", keyed)" : ", plain)"));
            return false;
        }
        if (head.m_PlainLength > maxLength) {
            Drop("a packet of " + std::to_string(head.m_PlainLength) + " bytes where at most " +
                 std::to_string(maxLength) + " are expected");
            return false;
        }
        // Tested before the body is read; the Decrypt call below relies on m_cipher being set.
        if (keyed && (!m_cipher || !m_cipher->IsReady())) {
            Drop("the channel is keyed without a cipher");
            return false;
        }
        BoundPacket(limit, CKVNetPacketHead::kSize + head.m_WireLength);
        CreditStep(CKVNetPacketHead::kSize + head.m_WireLength);
        // Address space for the whole (bounded) body; its pages are only
        // taken as the bytes arrive.
        std::vector<uint8_t> wire;
        wire.reserve(head.m_WireLength);
        while (wire.size() < head.m_WireLength) {
            const size_t used = wire.size();
            const size_t want = std::min<size_t>(head.m_WireLength - used, kReceivePiece);
            // Grown by the piece asked for, then cut back to what came. With 200000 bytes on the
            // wire and 50000 in the first receive, the size goes to 131072, back to 50000, and the
            // next request is for 131072 again. It never exceeds the reserved length, so the data
            // does not move.
            wire.resize(used + want);
            const int got = (this->*read)(wire.data() + used, static_cast<unsigned>(want));
            if (got <= 0) {
                Drop("a packet body stopped arriving");
                return false;
            }
            wire.resize(used + std::min<size_t>(static_cast<size_t>(got), want));
        }
        // Deciphers in place, so wire holds the plain body afterwards. The flag lets a caller tell
        // this closing from a broken line.
        if (keyed && !m_cipher->Decrypt(head, wire)) {
            m_authenticationFailed = true;
            Drop("a packet failed its authentication");
            return false;
        }
        body.swap(wire);
        return true;
    } catch (const std::exception& e) {
        // A failed allocation ends here, for example. Its text goes into m_confirm, where
        // RefusalText finds it while the connection is open.
        CLogger::Error(e.what());
        m_confirm.m_Message = e.what();
        m_confirm.m_Status = CKVNetActionConfirm::Refused;
        body.clear();
        return false;
    }
}

// The body is taken by value because Seal works in place and must not change the caller's bytes.
// An empty body gives false. A failure before the first byte goes out leaves the connection open;
// a failed write drops it, as the peer would wait for the rest of the packet.
bool CKVNetReadWrite::write_packet_(WriteChunk write, std::vector<uint8_t> body)
{
    KV_NET_TRACE();
    m_confirm = CKVNetActionConfirm();
    if (!IsOpen() || body.empty())
        return false;
    try {
        const bool keyed = m_encrypted;
        CKVNetPacketHead head;
        if (!CKVNetPacketHead::Make(body.size(), keyed, head)) {
            CLogger::Error("write_packet_: a body of " + std::to_string(body.size()) + " bytes is too long");
            return false;
        }
        if (m_buffers->gathering > 0 && body.size() < kGatherBytes)
            return GatherPacket(write, head, body);
        // A packet that does not join the gathered ones comes after them.
        if (!m_buffers->out.empty() && !Flush())
            return false;
        uint8_t tag[CKVNetPacketHead::kTagSize];
        // Sealed before the head is written: if it fails, nothing of this packet has gone out and
        // the stream is still in step.
        if (keyed && (!m_cipher || !m_cipher->Seal(head, body.data(), body.size(), tag))) {
            CLogger::Error("write_packet_: the body cannot be enciphered");
            return false;
        }
        const int32_t limit = write == &CKVNetReadWrite::WriteAll ? m_readTimeout : m_timeout;
        PacketBound bound(*this, limit, CKVNetPacketHead::kSize + head.m_WireLength);
        CreditStep(CKVNetPacketHead::kSize + head.m_WireLength);
        if (!write_packet_head_(head, write)) {
            Drop("a packet head could not be written");
            return false;
        }
        for (size_t offset = 0; offset < body.size(); offset += kSendPiece) {
            const size_t n = std::min<size_t>(kSendPiece, body.size() - offset);
            if ((this->*write)(body.data() + offset, static_cast<unsigned>(n)) != static_cast<int>(n)) {
                Drop("a packet body could not be written");
                return false;
            }
        }
        // The tag comes last, in the same layout that GatherPacket builds, so the reader need not
        // know which way a packet was sent.
        if (keyed && (this->*write)(tag, sizeof tag) != static_cast<int>(sizeof tag)) {
            Drop("a packet tag could not be written");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        m_confirm.m_Message = e.what();
        m_confirm.m_Status = CKVNetActionConfirm::Refused;
        return false;
    }
}

// For a caller that expects an answer now: through ReadSome, silence until the time-out closes the
// connection.
bool CKVNetReadWrite::ReadPacket(std::vector<uint8_t>& body, size_t maxLength)
{
    KV_NET_TRACE();
    return read_packet_(&CKVNetReadWrite::ReadSome, body, maxLength);
}

bool CKVNetReadWrite::WritePacket(std::vector<uint8_t> body)
{
    KV_NET_TRACE();
    return write_packet_(&CKVNetReadWrite::WriteAll, std::move(body));
}

// For a caller that may wait in vain: through ReadExactTimer, a wait without any byte gives false
// but keeps the connection.
bool CKVNetReadWrite::ReadPacketTimer(std::vector<uint8_t>& body)
{
    KV_NET_TRACE();
    return read_packet_(&CKVNetReadWrite::ReadExactTimer, body);
}

bool CKVNetReadWrite::WritePacketTimer(std::vector<uint8_t> body)
{
    KV_NET_TRACE();
    return write_packet_(&CKVNetReadWrite::WriteAllTimer, std::move(body));
}

// Sends a list's length as a packet of its own, the form in which ReadFilesInfo and
// ReadTableFieldsInfo expect it before the records.
bool CKVNetReadWrite::WriteCountTimer(int32_t n)
{
    KV_NET_TRACE();
    return WritePacketTimer(KVNetPackCount(n));
}

// Opens a conversation: sends the command and waits for its confirmation. The command methods go
// on to their payload only after true. On a refusal m_confirm keeps the code and the message for
// RefusalText.
bool CKVNetReadWrite::SendCommand(int32_t command)
{
    KV_NET_TRACE();
    if (!IsOpen())
        return false;
    // The conversation that begins here has its own limit: the read
    // time-out, and for each of its packets its length at the slowest rate
    // and kStepTimePerPacket.
    m_stepBounded = true;
    m_stepDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<int32_t>(m_readTimeout, 0));
    CKVNetPacketCommand packet;
    packet.m_Head = g_KVNetPacketMagic;
    packet.m_Command = command;
    if (!WritePacket(KVNetPack(packet)))
        return false;
    std::vector<uint8_t> body;
    if (!ReadPacket(body))
        return false;
    CKVNetActionConfirm confirm;
    KVNetUnpack(body, confirm);
    // Stored only now, because both packet routines reset m_confirm when they start.
    m_confirm = confirm;
    // An answer without the magic number is no confirmation. Rewriting it as a refusal leaves
    // callers a single case to handle.
    if (m_confirm.m_Head != g_KVNetPacketMagic) {
        CLOG(TRACE, "default") << "packet id error";
        m_confirm.m_Code = CKVNetActionConfirm::kCodeHeadError;
        m_confirm.m_Message = KVNetHeadErrorText();
        m_confirm.m_Status = CKVNetActionConfirm::Refused;
    }
    return m_confirm.m_Status == CKVNetActionConfirm::Accepted;
}

// Speaks only for a refusal on a live connection; after a close, m_closeReason applies. The peer's
// text is cut to 200 bytes and its control characters are escaped before it is shown. A refusal
// with code 7 and no message gives "code 7".
std::string CKVNetReadWrite::RefusalText() const
{
    if (!IsOpen() || m_confirm.m_Status != CKVNetActionConfirm::Refused)
        return std::string();
    const std::string text = EscapeControlChars(m_confirm.m_Message.substr(0, 200));
    return text.empty() ? "code " + std::to_string(m_confirm.m_Code) : text;
}

// Set to defaults first, so that a failure does not leave the settings of an earlier call in
// place.
bool CKVNetReadWrite::UpdateSettings(CKVNetUpdateSettings& settings)
{
    KV_NET_TRACE();
    settings = CKVNetUpdateSettings();
    if (!SendCommand(CKVNetPacketCommand::UpdateSettings))
        return false;
    std::vector<uint8_t> body;
    if (!ReadPacket(body))
        return false;
    KVNetUnpack(body, settings);
    return true;
}

// dateTime is written only on success; after a failure the caller's value is unchanged.
bool CKVNetReadWrite::GetServerDBDateTime(uint64_t& dateTime)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::GetServerDBDateTime))
        return false;
    std::vector<uint8_t> body;
    if (!ReadPacket(body))
        return false;
    CKVNetDateTime record;
    KVNetUnpack(body, record);
    dateTime = record.m_DateTime;
    return true;
}

// The answer is a count packet and then one packet per file. files is appended to, not cleared,
// and keeps the records read so far when a later one fails.
bool CKVNetReadWrite::ReadFilesInfo(std::vector<std::shared_ptr<CKVNetFileInfo>>& files)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::DownLoadFilesInfo))
        return false;
    std::vector<uint8_t> body;
    int32_t count = 0;
    if (!ReadPacket(body) || !KVNetUnpackCount(body, count))
        return false;
    // The records are already announced and would be read as answers to the next command, so
    // refusing the list means closing the connection.
    if (count > kMaxFiles) {
        Drop("a list of " + std::to_string(count) + " update files refused");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadPacket(body, kMaxFileRecord))
            return false;
        auto file = std::make_shared<CKVNetFileInfo>();
        KVNetUnpack(body, *file);
        files.push_back(std::move(file));
    }
    return true;
}

// Asks for one piece of a file from offset on: first the command, then the request once the
// command is accepted. data serves for the request as well as for the answer, so its content means
// something only when the result is true.
bool CKVNetReadWrite::DownloadFile(const std::string& fileName, uint64_t offset, std::vector<uint8_t>& data)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::DownLoadFile))
        return false;
    CKVNetFileRequest request;
    request.m_FileName = fileName;
    request.m_Offset = offset;
    data = KVNetPack(request);
    if (!WritePacket(data))
        return false;
    data.clear();
    if (!ReadPacket(data))
        return false;
    // This packet was read to its end, so the stream is in step and the connection can stay open.
    if (data.size() > kMaxFilePiece) {
        CLogger::Error("DownloadFile: a piece of " + std::to_string(data.size()) + " bytes refused");
        data.clear();
        return false;
    }
    return true;
}

// Reads a confirmation into an object of its own and leaves m_confirm as it was. The result is
// never null: when nothing could be read it is a default confirmation, so callers test its status
// and not the pointer.
std::shared_ptr<CKVNetActionConfirm> CKVNetReadWrite::ReadActionConfirm()
{
    KV_NET_TRACE();
    auto confirm = std::make_shared<CKVNetActionConfirm>();
    const CKVNetActionConfirm stored = m_confirm;  // the packet read resets it
    try {
        std::vector<uint8_t> body;
        const bool read = ReadPacket(body);
        // Put back before the result is tested, so that the earlier confirmation survives both
        // outcomes.
        m_confirm = stored;
        if (!read)
            return confirm;
        KVNetUnpack(body, *confirm);
        if (confirm->m_Head != g_KVNetPacketMagic) {
            confirm->m_Code = CKVNetActionConfirm::kCodeHeadError;
            confirm->m_Message = KVNetHeadErrorText();
            confirm->m_Status = CKVNetActionConfirm::Refused;
        }
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
    }
    return confirm;
}

// Two confirmations come back, one for the command and one for the record with name and count. The
// second replaces m_confirm, so that a refusal of the table itself is what RefusalText reports.
bool CKVNetReadWrite::SendTableInfoNameAndRowCount(
    const std::string& tableName, const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& keys)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::TableInfoNameAndRowCount))
        return false;
    CKVNetTableInfo info;
    info.m_TableName = tableName;
    info.m_RowCount = keys.size();
    if (!WritePacket(KVNetPack(info)))
        return false;
    const std::shared_ptr<CKVNetActionConfirm> confirm = ReadActionConfirm();
    m_confirm = *confirm;
    return m_confirm.m_Status == CKVNetActionConfirm::Accepted;
}

// Sends one packet per key, gathered into larger writes. A null key goes out as a default record
// instead of being left out, so the number of packets still matches the m_RowCount announced for
// the same list.
bool CKVNetReadWrite::SendTableInfoIDandLastUpdate(
    const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& keys)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::TableInfoIDandLastUpdate))
        return false;
    // Opened only after SendCommand: a gathered command would stay in the buffer while this end
    // waits for its confirmation.
    Gather gather(*this);
    for (const auto& key : keys) {
        // After a failed write the connection is closed: nothing more goes.
        if (!WritePacket(KVNetPack(key ? *key : CKVNetDBTableIDandLastUpdate())))
            return false;
    }
    // Called here rather than left to the destructor of gather, so that a failed write reaches the
    // caller.
    return Flush();
}

// The same exchange as ReadFilesInfo, with the limits for columns. fields is appended to and keeps
// what was read before a failure.
bool CKVNetReadWrite::ReadTableFieldsInfo(std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>>& fields)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::ReadTableFieldsInfo))
        return false;
    std::vector<uint8_t> body;
    int32_t count = 0;
    if (!ReadPacket(body) || !KVNetUnpackCount(body, count))
        return false;
    if (count > kMaxColumns) {
        Drop("a table of " + std::to_string(count) + " columns refused");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadPacket(body, kMaxColumnRecord))
            return false;
        auto field = std::make_shared<CKVNetDBTableFieldsInfo>();
        KVNetUnpack(body, *field);
        fields.push_back(std::move(field));
    }
    return true;
}

namespace {

// Collects what ReadTableUpdate hands on.
class CollectUpdate : public IKVNetTableUpdateSink {
public:
    // Keeps references to the caller's vectors, so the collector must not outlive them.
    CollectUpdate(std::vector<std::shared_ptr<CKVNetDBTableRow>>& rows, std::vector<int64_t>& ids)
        : m_rows(rows), m_ids(ids)
    {
    }
    // Replaces the list instead of adding to it, which is enough as ReadTableUpdate hands over the
    // ids once per table.
    void Delete(const std::vector<int64_t>& ids) override { m_ids = ids; }
    bool Row(const std::vector<uint8_t>& body) override
    {
        auto row = std::make_shared<CKVNetDBTableRow>();
        if (!CKVNetDBTableRow::Unpack(body, *row))
            return false;
        m_rows.push_back(std::move(row));
        return true;
    }
    // A refused row leaves no trace here, so rows can end up shorter than the announced number.
    void Refused(const CKVNetRowRefusal&) override {}

private:
    std::vector<std::shared_ptr<CKVNetDBTableRow>>& m_rows;
    std::vector<int64_t>& m_ids;
};

// A body that is a msgpack map: a refusal, never a row.
bool IsMap(const std::vector<uint8_t>& body)
{
    // In msgpack the first byte tells the type: 0x80 to 0x8F is a map of up to 15 entries, 0xDE
    // and 0xDF start larger ones. 0x83 masked with 0xF0 gives 0x80, a map of three; 0x93, an array
    // of three, gives 0x90 and is none.
    return !body.empty() && ((body[0] & 0xF0) == 0x80 || body[0] == 0xDE || body[0] == 0xDF);
}

}  // namespace

// Collects the table in memory, all or nothing: after a failure both vectors are emptied, also of
// rows that had arrived intact. SIZE_MAX sets no limit on the ids to delete.
bool CKVNetReadWrite::ReadTableUpdate(std::vector<std::shared_ptr<CKVNetDBTableRow>>& rows,
                                      std::vector<int64_t>& ids)
{
    KV_NET_TRACE();
    rows.clear();
    ids.clear();
    CollectUpdate collect(rows, ids);
    if (ReadTableUpdate(collect, SIZE_MAX))
        return true;
    rows.clear();
    ids.clear();
    return false;
}

// Reads the update record with its two counts, then the id list if there is one, then a packet per
// row, passed to the sink as it comes so that the table need not be held here. A failure can come
// after the sink has received ids and rows, so what it got counts only once the result is true.
bool CKVNetReadWrite::ReadTableUpdate(IKVNetTableUpdateSink& sink, size_t maxDelete)
{
    KV_NET_TRACE();
    if (!SendCommand(CKVNetPacketCommand::ReadTableUpdate))
        return false;
    std::vector<uint8_t> body;
    if (!ReadPacket(body))
        return false;
    CKVNetTableUpdate update;
    if (!KVNetUnpack(body, update)) {
        Drop("ReadTableUpdate: the update record does not unpack");
        return false;
    }
    if (update.m_ToUpdate > kMaxTableRows) {
        Drop("ReadTableUpdate: " + std::to_string(update.m_ToUpdate) + " rows announced, more than the " +
             std::to_string(kMaxTableRows) + " a table may send; the table is refused");
        return false;
    }
    // Without ids to delete no list is expected and the rows follow at once. The casts below rely
    // on this test, as a negative count would turn into a huge one. For three ids the list may
    // take 5 + 9 * 3 = 32 bytes.
    if (update.m_ToDelete > 0) {
        if (static_cast<uint64_t>(update.m_ToDelete) > maxDelete) {
            Drop("ReadTableUpdate: " + std::to_string(update.m_ToDelete) + " ids to delete, of " +
                 std::to_string(maxDelete) + " listed");
            return false;
        }
        // An id takes at most 9 bytes, the list's head 5.
        if (!ReadPacket(body, 5 + 9 * static_cast<size_t>(update.m_ToDelete)))
            return false;
        std::vector<int64_t> ids;
        if (!KVNetUnpackIdList(body, ids, static_cast<size_t>(update.m_ToDelete)) ||
            ids.size() != static_cast<size_t>(update.m_ToDelete)) {
            Drop("ReadTableUpdate: the id list does not unpack to its announced length");
            return false;
        }
        sink.Delete(ids);
    }
    for (int32_t i = 0; i < update.m_ToUpdate; ++i) {
        // Asked before a row is read, so that the sink can stop a table early instead of receiving
        // rows it has no use for.
        if (!sink.TakesMore()) {
            Drop("ReadTableUpdate: the rows from row " + std::to_string(i) + " on are not taken; the table is refused");
            return false;
        }
        if (!ReadPacket(body))
            return false;
        CKVNetRowRefusal refusal;
        // IsMap keeps an ordinary row from being unpacked as a refusal. A map that does not unpack
        // as one falls through to the sink, whose Row then decides.
        if (IsMap(body) && KVNetUnpack(body, refusal)) {
            // A nonzero result ends the whole table; with 0 the refusal concerns one row and is
            // handled further down.
            if (const int32_t failure = KVNetRowsFailure(refusal)) {
                // The server could not read on: the table fails with its
                // reason and the connection goes on. The rows left come as
                // refusals (none after an earlier server's codes -5 and -6).
                if (refusal.m_Code == CKVNetActionConfirm::kCodeRowRefused) {
                    // The packets still announced are taken off the stream, so that the next
                    // command finds its own answer. With 10 rows announced and the failure at row
                    // 3, rows 4 to 9 are read here, six packets.
                    for (int32_t left = i + 1; left < update.m_ToUpdate; ++left) {
                        CKVNetRowRefusal rest;
                        if (!ReadPacket(body))
                            return false;
                        if (!IsMap(body) || !KVNetUnpack(body, rest) || rest.m_Head != g_KVNetPacketMagic ||
                            rest.m_Code != CKVNetActionConfirm::kCodeRowRefused) {
                            Drop("ReadTableUpdate: row " + std::to_string(left) +
                                 " after the server's failure is not a refusal; the table is refused");
                            return false;
                        }
                    }
                }
                // Filled in after the loop above, because each packet read resets m_confirm. The
                // code is the one from KVNetRowsFailure, not the refusal's own.
                m_confirm.m_Head = refusal.m_Head;
                m_confirm.m_Code = failure;
                m_confirm.m_Message = refusal.m_Message;
                m_confirm.m_Status = CKVNetActionConfirm::Refused;
                return false;
            }
            // A single refused row is passed to the sink and the table goes on with the next one.
            if (refusal.m_Head == g_KVNetPacketMagic && refusal.m_Code == CKVNetActionConfirm::kCodeRowRefused) {
                sink.Refused(refusal);
                continue;
            }
        }
        if (!sink.Row(body)) {
            // The rows still on their way would be read as answers to the
            // next command: the connection goes with the table.
            Drop("ReadTableUpdate: row " + std::to_string(i) + " does not unpack; the table is refused");
            return false;
        }
    }
    return true;
}

// Sends the answer that the client reads in SendCommand or ReadActionConfirm.
bool CKVNetReadWrite::SendActionConfirmServer(const CKVNetActionConfirm& confirm)
{
    KV_NET_TRACE();
    return WritePacketTimer(KVNetPack(confirm));
}

// Sets the magic number, without which SendCommand at the other end would turn even an accepted
// answer into a refusal.
bool CKVNetReadWrite::SendActionConfirmServer(int32_t code, const std::string& message,
                                              CKVNetActionConfirm::eKVNetActionConfirmStatus status)
{
    KV_NET_TRACE();
    CKVNetActionConfirm confirm;
    confirm.m_Head = g_KVNetPacketMagic;
    confirm.m_Code = code;
    confirm.m_Message = message;
    confirm.m_Status = status;
    return SendActionConfirmServer(confirm);
}

bool CKVNetReadWrite::SendActionConfirmOkServer()
{
    KV_NET_TRACE();
    return SendActionConfirmServer(CKVNetActionConfirm::kCodeOk, KVNetNoErrorText(), CKVNetActionConfirm::Accepted);
}

// Derives the session key and switches the channel over. Both ends pass the client's part first,
// since the same order is needed for the same key, while end tells the two sides apart. If the
// cipher is not ready, the channel stays as it was, although sessionKey has been written.
bool CKVNetReadWrite::KeyChannel(const std::vector<uint8_t>& clientPart, const std::vector<uint8_t>& serverPart,
                                 std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                                 const esapi::SecureStringA& lanSecret, eKVNetChannelEnd end)
{
    CKVCryptKey::MakeSessionKey(clientPart, serverPart, sessionKey);
    auto made = std::make_shared<aesobject>(sessionKey, lanSecret, end);
    if (!made->IsReady())
        return false;
    // The caller's pointer and m_cipher refer to the same object from here on.
    cipher = made;
    SetCipher(std::move(made));
    // Comes last: once this is set, a packet read without a ready cipher drops the connection.
    SetEncrypted(true);
    return true;
}

// Sends the log-in command, then the own part, and reads the server's part; packets after that are
// enciphered. The order mirrors ServerKeyExchange, which reads first and then writes. Whether both
// ends derived the same key shows only in the ClientProveServer exchange that follows.
bool CKVNetReadWrite::ClientKeyExchange(const std::vector<uint8_t>& ownPart, std::vector<uint8_t>& serverPart,
                                        std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                                        const esapi::SecureStringA& lanSecret)
{
    KV_NET_TRACE();
    if (!IsOpen() || !KVNetLanSecretUsable(lanSecret, "LAN client"))
        return false;
    if (ownPart.size() != 32) {
        CLogger::Error("ClientKeyExchange: the own key part is not 32 bytes");
        return false;
    }
    if (!SendCommand(CKVNetPacketCommand::Loggin))
        return false;
    if (!WritePacket(ownPart))
        return false;
    serverPart.clear();
    if (!ReadPacket(serverPart))
        return false;
    if (serverPart.size() != 32) {
        // A server that closes the connection while the log-in waits for
        // its place sends its refusal in place of its key part.
        CKVNetActionConfirm refusal;
        if (KVNetUnpack(serverPart, refusal) && refusal.m_Head == g_KVNetPacketMagic &&
            refusal.m_Status == CKVNetActionConfirm::Refused) {
            // Kept so that RefusalText can give the server's reason for turning the log-in away.
            m_confirm = refusal;
        } else {
            CLogger::Error("Server key length mismatch.");
        }
        serverPart.clear();
        return false;
    }
    return KeyChannel(ownPart, serverPart, sessionKey, cipher, lanSecret, eKVNetChannelEnd::Client);
}

// Has the server return the greeting over the keyed channel. A server with another key could not
// decipher the packets, so an equal reply shows that both ends agree. It needs a successful
// ClientKeyExchange first.
bool CKVNetReadWrite::ClientProveServer()
{
    KV_NET_TRACE();
    if (!m_encrypted || !SendCommand(CKVNetPacketCommand::Echo))
        return false;
    const std::vector<uint8_t> greeting = Bytes(g_KVNetGreeting);
    if (!WritePacket(greeting))
        return false;
    std::vector<uint8_t> reply;
    if (!ReadPacket(reply))
        return false;
    return reply == greeting;
}

// The server's half of ClientKeyExchange. The log-in command must have been read and confirmed
// before, as the client sends its part only after that. The own part goes out before the lengths
// are judged, so the client has an answer to read either way.
bool CKVNetReadWrite::ServerKeyExchange(const std::vector<uint8_t>& ownPart, std::vector<uint8_t>& clientPart,
                                        std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                                        const esapi::SecureStringA& lanSecret)
{
    KV_NET_TRACE();
    if (!IsOpen() || !KVNetLanSecretUsable(lanSecret, "LAN server"))
        return false;
    clientPart.clear();
    if (!ReadPacketTimer(clientPart))
        return false;
    if (!WritePacketTimer(ownPart))
        return false;
    if (clientPart.size() != 32 || ownPart.size() != 32) {
        Log(true, "ServerKeyExchange: a key part is not 32 bytes; the session stays plain");
        return false;
    }
    return KeyChannel(clientPart, ownPart, sessionKey, cipher, lanSecret, eKVNetChannelEnd::Server);
}

// Keys the channel without any traffic, for a caller that has exchanged the two parts itself. Both
// must have passed before the call, because packets after it are enciphered.
bool CKVNetReadWrite::ServerKeyChannel(const std::vector<uint8_t>& clientPart, const std::vector<uint8_t>& ownPart,
                                      std::vector<uint8_t>& sessionKey, std::shared_ptr<aesobject>& cipher,
                                      const esapi::SecureStringA& lanSecret)
{
    if (!IsOpen() || !KVNetLanSecretUsable(lanSecret, "LAN server"))
        return false;
    if (clientPart.size() != 32 || ownPart.size() != 32) {
        Log(true, "ServerKeyChannel: a key part is not 32 bytes");
        return false;
    }
    return KeyChannel(clientPart, ownPart, sessionKey, cipher, lanSecret, eKVNetChannelEnd::Server);
}

// Answers the greeting from ClientProveServer; the Echo command itself has to be read and
// confirmed before. wrongProof may be null. It is set to true for a readable packet with other
// content and is not set to false here, so the caller initialises it.
bool CKVNetReadWrite::ServerAnswerLoginEcho(const std::function<bool()>& logIn, bool* wrongProof)
{
    KV_NET_TRACE();
    std::vector<uint8_t> body;
    if (!m_encrypted || !ReadPacketTimer(body))
        return false;
    if (body != Bytes(g_KVNetGreeting)) {
        if (wrongProof)
            *wrongProof = true;
        Log(true, "ServerAnswerLoginEcho: the log-in Echo is not the greeting");
        return false;
    }
    // The proof goes out only for a session that is logged in: a client
    // that has it may count on its session.
    if (logIn && !logIn())
        return false;
    return WritePacketTimer(std::move(body));
}

// Decides by the command and the state of the session alone. Echo passes without a log-in because
// it is part of the log-in, and a second Loggin on a keyed channel closes the connection instead
// of starting the key exchange again. Keyed but not yet logged in, Echo is accepted, Loggin closes
// and GetServerDBDateTime is refused.
CKVNetReadWrite::eKVNetAdmission CKVNetReadWrite::AdmitCommand(int32_t command, bool keyed, bool loggedIn)
{
    if (command < 0)
        return eKVNetAdmission::Refuse;
    if (command == CKVNetPacketCommand::Echo)
        return eKVNetAdmission::Accept;
    if (command == CKVNetPacketCommand::Loggin)
        return keyed ? eKVNetAdmission::Close : eKVNetAdmission::Accept;
    return loggedIn ? eKVNetAdmission::Accept : eKVNetAdmission::Refuse;
}
