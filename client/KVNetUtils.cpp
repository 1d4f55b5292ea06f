/*
 * Finds the IPv4 addresses used on the local network: those of a host name, the names of an
 * address, and the destinations for broadcasts. Destinations set through SetBroadcastDestinations
 * or read from the ini file take precedence; without them the broadcast addresses of the active
 * interfaces are used. The configured list is shared between threads and guarded by a mutex, so it
 * is replaced as a whole and handed out as a copy.
 */
#include "KVNetUtils.h"

#include <SimpleIni.h>
#include <asio/io_context.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>

#include "Logger.h"

namespace {

// Guards g_broadcastDestinations, which is to be touched only with this lock held.
std::mutex g_broadcastLock;
std::vector<asio::ip::address_v4> g_broadcastDestinations;

}  // namespace

std::vector<asio::ip::address_v4> CKVNetUtils::GetLocalIPv4Addresses()
{
    return GetLocalIPv4Addresses(asio::ip::host_name());
}

std::vector<asio::ip::address_v4> CKVNetUtils::GetLocalIPv4Addresses(const std::string& hostName)
{
    std::vector<asio::ip::address_v4> addresses;
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    // This form of resolve throws when the name cannot be resolved, and the error passes to the
    // caller, unlike in gethostbyaddr below.
    const auto results = resolver.resolve(hostName, "");
    for (const auto& entry : results) {
        const asio::ip::address address = entry.endpoint().address();
        if (!address.is_v4())
            continue;
        addresses.push_back(asio::ip::make_address_v4(address.to_v4().to_string()));
    }
    return addresses;
}

std::vector<std::string> CKVNetUtils::gethostbyaddr(const std::string& address)
{
    std::vector<std::string> names;
    try {
        // Text that is not an IPv4 address throws here and ends in the same handler as a failed
        // lookup: one log line and an empty list.
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(address), 0);
        asio::io_context context;
        asio::ip::tcp::resolver resolver(context);
        const auto results = resolver.resolve(endpoint);
        for (const auto& entry : results)
            names.push_back(entry.host_name());
    } catch (const std::exception& error) {
        CLogger::Error(std::string("Address not found: ") + error.what());
    }
    return names;
}

// Takes the mask from the address class, not from an interface. A first octet of 10 is below 128,
// so the last three octets become 255; with 192 only the last one does. From 224 up the mask keeps
// all bits and the address comes back unchanged.
asio::ip::address_v4 CKVNetUtils::DirectedBroadcastAddress(const asio::ip::address_v4& host)
{
    const uint32_t value = host.to_uint();
    const uint32_t first = value >> 24;
    uint32_t mask = 0xFFFFFFFFu;
    if (first < 128)
        mask = 0xFF000000u;
    else if (first < 192)
        mask = 0xFFFF0000u;
    else if (first < 224)
        mask = 0xFFFFFF00u;
    return asio::ip::address_v4(value | ~mask);
}

std::vector<asio::ip::address_v4> CKVNetUtils::GetBroadcastDestinations()
{
    std::vector<asio::ip::address_v4> destinations = GetConfiguredBroadcastDestinations();
    if (!destinations.empty())
        return destinations;
    return GetInterfaceBroadcastAddresses();
}

asio::ip::address_v4 CKVNetUtils::InterfaceBroadcastAddress(const asio::ip::address_v4& address,
                                                            const asio::ip::address_v4& netmask)
{
    // Sets all host bits. With a last netmask octet of 128 the inverse is 127, so a host octet of
    // 20 becomes 127, where the class rule could give 255.
    return asio::ip::address_v4(address.to_uint() | ~netmask.to_uint());
}

std::vector<asio::ip::address_v4> CKVNetUtils::GetInterfaceBroadcastAddresses()
{
    std::vector<asio::ip::address_v4> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        CLogger::Error("getifaddrs failed: the LAN server does not announce itself");
        return addresses;
    }
    auto v4 = [](const sockaddr* a) {
        // The system keeps the address in network byte order while address_v4 takes a host-order
        // number, hence ntohl.
        return asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
    };
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may have no address at all, and the family must be checked before the cast to
        // sockaddr_in.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_BROADCAST))
            continue;
        const asio::ip::address_v4 broadcast = InterfaceBroadcastAddress(v4(entry->ifa_addr), v4(entry->ifa_netmask));
        // Two addresses in the same subnet give the same broadcast address, which is listed once.
        if (std::find(addresses.begin(), addresses.end(), broadcast) == addresses.end())
            addresses.push_back(broadcast);
    }
    ::freeifaddrs(list);
    return addresses;
}

void CKVNetUtils::SetBroadcastDestinations(const std::string& addresses)
{
    std::vector<asio::ip::address_v4> parsed;
    std::string token;
    auto flush = [&] {
        // Separators in a row, such as a comma followed by a space, give empty tokens, which are
        // skipped.
        if (token.empty())
            return;
        asio::error_code error;
        // The overload with an error code does not throw, so an entry that does not parse is left
        // out and the others still count.
        const auto address = asio::ip::make_address_v4(token, error);
        if (!error)
            parsed.push_back(address);
        token.clear();
    };
    for (char c : addresses) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t')
            flush();
        else
            token.push_back(c);
    }
    // The last entry has no separator after it, so it is taken in here.
    flush();
    // Parsing is finished by now, so the lock is held only for the swap and readers see either the
    // old list or the new one.
    std::lock_guard<std::mutex> lock(g_broadcastLock);
    g_broadcastDestinations = std::move(parsed);
}

std::vector<asio::ip::address_v4> CKVNetUtils::GetConfiguredBroadcastDestinations()
{
    std::lock_guard<std::mutex> lock(g_broadcastLock);
    return g_broadcastDestinations;
}

void CKVNetUtils::LoadBroadcastSetting(const std::string& iniPath)
{
    CSimpleIniA ini;
    ini.SetUnicode(true);
    // SimpleIni reports failures as negative values. Even then the setter is called, so a list
    // from an earlier load does not stay in force.
    if (ini.LoadFile(iniPath.c_str()) < 0) {
        SetBroadcastDestinations("");
        return;
    }
    SetBroadcastDestinations(ini.GetValue("Network", "BroadcastAddresses", ""));
}
