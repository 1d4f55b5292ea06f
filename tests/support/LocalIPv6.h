// IPv6 addresses and networks of lo, set by rtnetlink in the calling
// thread's network namespace (one of the test's own, see NetNamespace.h):
// no program like ip is needed.
#pragma once

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kv::test {

namespace detail {

// Appends an attribute to the request (whose header's length it grows).
inline void AddAttribute(std::vector<uint8_t>& request, uint16_t type, const void* value, size_t size)
{
    rtattr attribute{};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    const size_t at = request.size();
    request.resize(at + RTA_SPACE(size), 0);
    std::memcpy(request.data() + at, &attribute, sizeof attribute);
    std::memcpy(request.data() + at + RTA_LENGTH(0), value, size);
    reinterpret_cast<nlmsghdr*>(request.data())->nlmsg_len = static_cast<uint32_t>(request.size());
}

// A request of the type with its body, to be completed by AddAttribute.
template <class Body>
std::vector<uint8_t> Request(uint16_t type, const Body& body)
{
    std::vector<uint8_t> request(NLMSG_SPACE(sizeof(Body)), 0);
    nlmsghdr head{};
    head.nlmsg_len = static_cast<uint32_t>(request.size());
    head.nlmsg_type = type;
    head.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    head.nlmsg_seq = 1;
    std::memcpy(request.data(), &head, sizeof head);
    std::memcpy(request.data() + NLMSG_LENGTH(0), &body, sizeof body);
    return request;
}

// Sends the request and reads the kernel's acknowledgement: empty, or why
// the request failed.
inline std::string Send(const std::vector<uint8_t>& request, const std::string& what)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return what + ": no rtnetlink socket: " + std::strerror(errno);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::string why;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(request.size())) {
        why = what + ": not sent: " + std::strerror(errno);
    } else {
        alignas(nlmsghdr) uint8_t answer[4096];
        const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
        const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
        if (got < 0)
            why = what + ": no answer: " + std::strerror(errno);
        else if (!NLMSG_OK(head, static_cast<size_t>(got)) || head->nlmsg_type != NLMSG_ERROR ||
                 head->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
            why = what + ": an answer that is no acknowledgement";
        else if (const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(head))->error; error != 0)
            why = what + ": " + std::strerror(-error);
    }
    ::close(fd);
    return why;
}

inline bool ParseIPv6(const std::string& text, in6_addr& address)
{
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace detail

// Adds the IPv6 address to lo (with its prefix length); empty, or why not.
inline std::string AddLoopbackIPv6Address(const std::string& text, uint8_t prefix = 128)
{
    const std::string what = "address " + text + " on lo";
    in6_addr address{};
    if (!detail::ParseIPv6(text, address))
        return what + ": not an IPv6 address";
    ifaddrmsg body{};
    body.ifa_family = AF_INET6;
    body.ifa_prefixlen = prefix;
    body.ifa_flags = IFA_F_NODAD;
    body.ifa_scope = RT_SCOPE_UNIVERSE;
    body.ifa_index = ::if_nametoindex("lo");
    if (body.ifa_index == 0)
        return what + ": no lo";
    auto request = detail::Request(RTM_NEWADDR, body);
    detail::AddAttribute(request, IFA_LOCAL, &address, sizeof address);
    detail::AddAttribute(request, IFA_ADDRESS, &address, sizeof address);
    return detail::Send(request, what);
}

// Makes every address of the IPv6 network local, on lo (a "local" route in
// the local table): a socket bound to any of them with IP_FREEBIND
// connects and gets its answers. Empty, or why not.
inline std::string RouteIPv6NetworkToLoopback(const std::string& text, uint8_t prefix)
{
    const std::string what = "local route " + text + "/" + std::to_string(prefix) + " on lo";
    in6_addr network{};
    if (!detail::ParseIPv6(text, network))
        return what + ": not an IPv6 address";
    rtmsg body{};
    body.rtm_family = AF_INET6;
    body.rtm_dst_len = prefix;
    body.rtm_table = RT_TABLE_LOCAL;
    body.rtm_protocol = RTPROT_STATIC;
    body.rtm_scope = RT_SCOPE_HOST;
    body.rtm_type = RTN_LOCAL;
    const uint32_t lo = ::if_nametoindex("lo");
    if (lo == 0)
        return what + ": no lo";
    auto request = detail::Request(RTM_NEWROUTE, body);
    detail::AddAttribute(request, RTA_DST, &network, sizeof network);
    detail::AddAttribute(request, RTA_OIF, &lo, sizeof lo);
    return detail::Send(request, what);
}

}  // namespace kv::test
