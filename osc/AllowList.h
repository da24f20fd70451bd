#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which senders an instance of the remote control accepts. IPv4 only: the port's socket is an
// IPv4 one (liblo binds its UDP servers to IPv4), so no other sender can reach it.

namespace sorvane::remote
{
class AllowList
{
public:
    // Reads comma-separated IPv4 addresses ("192.168.1.20") and networks ("10.0.0.0/24");
    // spaces around entries are ignored, an empty text allows every sender. False with `error`
    // set when an entry is not an address or a network; the list is then left unchanged.
    // Message thread.
    bool parse (std::string_view text, std::string& error);

    // Any thread, once parsed.
    bool allows (std::uint32_t address) const;
    bool allowsAll() const { return networks.empty(); }

private:
    struct Network
    {
        std::uint32_t address, mask;
    };
    std::vector<Network> networks;
};

// Reads a dotted-quad IPv4 address into host byte order; false for anything else. Any thread.
bool parseIpv4 (std::string_view text, std::uint32_t& address);
} // namespace sorvane::remote
