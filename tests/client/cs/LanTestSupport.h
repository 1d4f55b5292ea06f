// Connected TCP sockets on 127.0.0.1, each on an I/O context of its own,
// and raw packet bytes for the LAN tests.
#pragma once

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cs/KVNetProtocol.h"
#include "shared/TextConv.h"

namespace kv::test {

inline std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out(hex.size() / 2);
    HexToBytes(hex, out.data());
    return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes)
{
    return BytesToHex(bytes.data(), bytes.size());
}

// A client socket and the server's accepted socket of one connection.
struct SocketPair {
    SocketPair()
    {
        asio::io_context acceptContext;
        asio::ip::tcp::acceptor acceptor(acceptContext,
                                         asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }

    asio::io_context clientContext;
    asio::io_context serverContext;
    asio::ip::tcp::socket client{clientContext};
    asio::ip::tcp::socket server{serverContext};
};

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> HeadBytes(uint32_t plain, uint32_t wire, uint32_t chunkSize, uint32_t chunkCount)
{
    CKVNetPacketHead head{plain, wire, chunkSize, chunkCount};
    std::vector<uint8_t> bytes(CKVNetPacketHead::kSize);
    head.ToBytes(bytes.data());
    return bytes;
}

// A plain packet as a writer of this program makes it.
inline std::vector<uint8_t> PlainPacket(const std::vector<uint8_t>& body)
{
    CKVNetPacketHead head;
    CKVNetPacketHead::Make(body.size(), false, head);
    std::vector<uint8_t> bytes(CKVNetPacketHead::kSize);
    head.ToBytes(bytes.data());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline void WriteRaw(asio::ip::tcp::socket& socket, const std::vector<uint8_t>& bytes)
{
    asio::write(socket, asio::buffer(bytes));
}

// One whole packet as it travelled: head and wire bytes.
inline std::vector<uint8_t> ReadRawPacket(asio::ip::tcp::socket& socket)
{
    std::vector<uint8_t> bytes(CKVNetPacketHead::kSize);
    asio::read(socket, asio::buffer(bytes));
    const CKVNetPacketHead head = CKVNetPacketHead::FromBytes(bytes.data());
    bytes.resize(CKVNetPacketHead::kSize + head.m_WireLength);
    asio::read(socket, asio::buffer(bytes.data() + CKVNetPacketHead::kSize, head.m_WireLength));
    return bytes;
}

// Polls the condition every 10 ms for at most the limit; whether it held.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether the peer closes the connection: bytes still on their way are
// skipped until a read finds the end; false when the peer stays silent for
// ten seconds without closing.
inline bool PeerClosed(asio::ip::tcp::socket& socket)
{
    uint8_t buffer[4096];
    for (;;) {
        pollfd fd{socket.native_handle(), POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0)
            return false;
        asio::error_code error;
        socket.read_some(asio::buffer(buffer), error);
        if (error)
            return true;
    }
}

}  // namespace kv::test
