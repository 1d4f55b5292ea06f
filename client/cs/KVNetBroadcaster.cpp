/*
 * Sends a short UDP text with the server's TCP port to one destination, about once a second, from
 * a thread that lives as long as the object. The sends are synchronous, so the io_context is never
 * run. m_lock guards only m_stop.
 */
#include "cs/KVNetBroadcaster.h"

#include <asio/socket_base.hpp>

#include <chrono>

#include "Logger.h"
#include "cs/KVNetProtocol.h"

std::string CKVUdpBroadcastServer::Announcement(int32_t tcpPort)
{
    return g_KVNetGreeting + ": port=" + std::to_string(tcpPort);
}

CKVUdpBroadcastServer::CKVUdpBroadcastServer(const asio::ip::address_v4& destination, int32_t broadcastPort,
                                             int32_t tcpPort)
    : m_socket(m_context), m_destination(destination, static_cast<uint16_t>(broadcastPort)), m_tcpPort(tcpPort)
{
    m_socket.open(asio::ip::udp::v4());
    m_socket.set_option(asio::socket_base::reuse_address(true));
    m_socket.set_option(asio::socket_base::broadcast(true));
    m_socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    // Started last, when the socket is ready; if a step above throws, there is no thread to join.
    m_thread = std::thread([this] { do_send(); });
}

CKVUdpBroadcastServer::~CKVUdpBroadcastServer()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CKVUdpBroadcastServer::do_send()
{
    const std::string text = Announcement(m_tcpPort);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // Sending without the lock lets the destructor set m_stop meanwhile; the wait's predicate
        // then sees it at once, so no wake-up is lost.
        lock.unlock();
        try {
            asio::error_code ignored;  // a failed announcement is followed by the next
            m_socket.send_to(asio::buffer(text), m_destination, 0, ignored);
        } catch (const std::exception& e) {
            CLogger::Error(e.what());
        }
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_stop; });
    }
}
