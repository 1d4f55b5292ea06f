// Small network routines of the LAN roles: this host's IPv4 addresses, the
// reverse look-up of an address, and where the LAN server's announcements go.
#pragma once

#include <asio/ip/address_v4.hpp>

#include <string>
#include <vector>

class CKVNetUtils {
public:
    // This host's IPv4 addresses in resolver order (the system's host name
    // resolved, IPv6 results skipped). Resolution errors raise asio's
    // system_error.
    static std::vector<asio::ip::address_v4> GetLocalIPv4Addresses();
    // The same for a given host name.
    static std::vector<asio::ip::address_v4> GetLocalIPv4Addresses(const std::string& hostName);

    // The host names of a dotted IPv4 address, in resolver order. Never
    // raises: a failure is logged as "Address not found: " with its text and
    // the names found so far are returned.
    static std::vector<std::string> gethostbyaddr(const std::string& address);

    // The directed broadcast address of a host address by its classful
    // network: every bit outside the mask set (mask 255.0.0.0 below 128,
    // 255.255.0.0 below 192, 255.255.255.0 below 224; the address itself from
    // 224 up).
    static asio::ip::address_v4 DirectedBroadcastAddress(const asio::ip::address_v4& host);

    // The broadcast address of an interface: its address with every bit
    // outside its subnet mask set.
    static asio::ip::address_v4 InterfaceBroadcastAddress(const asio::ip::address_v4& address,
                                                          const asio::ip::address_v4& netmask);
    // The broadcast addresses of this machine's IPv4 interfaces that are up
    // and can broadcast (getifaddrs), each once, in the system's order.
    static std::vector<asio::ip::address_v4> GetInterfaceBroadcastAddresses();

    // Where the LAN server's announcements go: the configured destinations
    // when the setting holds any, else the broadcast addresses of the
    // machine's interfaces (their own subnets, not the classful network of
    // the host name's addresses).
    static std::vector<asio::ip::address_v4> GetBroadcastDestinations();

    // The setting: dotted IPv4 addresses separated by commas or blanks; an
    // empty text returns to the computed destinations. Texts that are no
    // IPv4 address are skipped.
    static void SetBroadcastDestinations(const std::string& addresses);
    static std::vector<asio::ip::address_v4> GetConfiguredBroadcastDestinations();
    // Reads the setting "BroadcastAddresses" of the section "Network" of an
    // INI file (UTF-8 path); a missing file or key leaves the setting empty.
    static void LoadBroadcastSetting(const std::string& iniPath);
};
