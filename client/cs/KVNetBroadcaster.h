// The LAN server's announcements on the local networks.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Announces "<greeting>: port=<tcp port>" to one destination every second;
// the destructor stops the announcements and joins the thread.
class CKVUdpBroadcastServer {
public:
    CKVUdpBroadcastServer(const asio::ip::address_v4& destination, int32_t broadcastPort, int32_t tcpPort);
    ~CKVUdpBroadcastServer();
    CKVUdpBroadcastServer(const CKVUdpBroadcastServer&) = delete;
    CKVUdpBroadcastServer& operator=(const CKVUdpBroadcastServer&) = delete;

    // The announcement's text.
    static std::string Announcement(int32_t tcpPort);

private:
    void do_send();

    asio::io_context m_context;
    asio::ip::udp::socket m_socket;
    asio::ip::udp::endpoint m_destination;
    int32_t m_tcpPort;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
