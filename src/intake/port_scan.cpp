/*
 * Finds which local ports are occupied by reading the system's own socket tables, and picks the
 * first free port of a range. On Windows collect() fetches the tables from the IP Helper API;
 * elsewhere they are read from /proc/net and parsed as text. A check of one port searches a
 * freshly read list, and nothing is kept between calls.
 */
#include "intake/port_scan.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on
#pragma comment(lib, "iphlpapi.lib")
#pragma comment(lib, "ws2_32.lib")
#endif

namespace kavro {

namespace {
constexpr int kTcpTimeWait = 0x06;
} // namespace

std::vector<int> parse_proc_net_ports(const std::string& table, bool tcp) {
    std::vector<int> ports;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // A row begins like "0: 0100007F:0050 00000000:0000 0A". The local port is the hex text
        // after the colon, here 0x0050 = 80, and the fourth field is the socket state.
        if (!(fields >> slot >> local >> remote >> state))
            continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || colon + 1 >= local.size())
            continue;
        try {
            std::size_t used = 0;
            const int port = std::stoi(local.substr(colon + 1), &used, 16);
            const int st = std::stoi(state, nullptr, 16);
            // stoi stops quietly at the first character that is no hex digit, so it must have used
            // the whole port text; "00G0" would otherwise pass as port 0.
            if (used != local.size() - colon - 1 || port < 0 || port > 65535)
                continue;
            if (tcp && st == kTcpTimeWait)
                continue;
            ports.push_back(port);
        } catch (const std::exception&) {
            continue;
        }
    }
    return ports;
}

#ifdef _WIN32

namespace {
// Table must match the address family and table class that fetch asks for, because the filled
// buffer is read as that type. On an error nothing is added to ports.
template <typename Table, typename Fetch> void collect(std::vector<int>& ports, Fetch fetch) {
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The first call, with size 0, only learns the size needed. The further attempts cover a table
    // that grew between two calls.
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size > 0 ? size : 1);
        rc = fetch(buffer.data(), &size);
    }
    if (rc != NO_ERROR)
        return;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    // The port is in network byte order: 80 reads as 0x5000 on a little-endian machine, and ntohs
    // turns it into 0x0050.
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        ports.push_back(ntohs(static_cast<u_short>(table->table[i].dwLocalPort)));
}
} // namespace

std::vector<int> ports_in_use() {
    std::vector<int> ports;
    collect<MIB_TCPTABLE_OWNER_PID>(ports, [](void* buf, ULONG* size) {
        return GetExtendedTcpTable(buf, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    collect<MIB_TCP6TABLE_OWNER_PID>(ports, [](void* buf, ULONG* size) {
        return GetExtendedTcpTable(buf, size, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    collect<MIB_UDPTABLE_OWNER_PID>(ports, [](void* buf, ULONG* size) {
        return GetExtendedUdpTable(buf, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    collect<MIB_UDP6TABLE_OWNER_PID>(ports, [](void* buf, ULONG* size) {
        return GetExtendedUdpTable(buf, size, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
    });
    return ports;
}

#else

std::vector<int> ports_in_use() {
    struct Source {
        const char* path;
        bool tcp;
    };
    static constexpr Source sources[] = {{"/proc/net/tcp", true},
                                         {"/proc/net/tcp6", true},
                                         {"/proc/net/udp", false},
                                         {"/proc/net/udp6", false}};
    std::vector<int> ports;
    for (const Source& s : sources) {
        // A missing table (no IPv6 on the machine) simply has no sockets.
        std::ifstream file(s.path);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        const auto found = parse_proc_net_ports(text.str(), s.tcp);
        ports.insert(ports.end(), found.begin(), found.end());
    }
    return ports;
}

#endif

// The answer is a snapshot: another process can still take the port before the caller binds it.
bool is_port_in_use(int port) {
    const auto ports = ports_in_use();
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// With 80 and 5, ports 80 to 84 are tried in order. A max_attempts of 0 or less gives nullopt
// without calling in_use.
std::optional<int> find_free_port(int start_port, int max_attempts,
                                  const std::function<bool(int)>& in_use) {
    for (int port = start_port; port < start_port + max_attempts; ++port) {
        if (!in_use(port))
            return port;
    }
    return std::nullopt;
}

} // namespace kavro
