#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

// The local ports that the machine's internet sockets occupy: TCP and UDP,
// IPv4 and IPv6, every process and local address. A TCP socket in TIME_WAIT
// does not count on Linux: a listener with SO_REUSEADDR binds over it, and
// counting it would move the receiver off its usual port for a minute after
// every restart.
std::vector<int> ports_in_use();

// True when any internet socket on the machine has this local port.
bool is_port_in_use(int port);

// The first port from start_port to start_port + max_attempts - 1 that
// in_use reports free; nullopt when all of them are taken.
std::optional<int> find_free_port(int start_port = 80, int max_attempts = 5,
                                  const std::function<bool(int)>& in_use = is_port_in_use);

// Local ports of one /proc/net/{tcp,tcp6,udp,udp6} table. With tcp set,
// sockets in TIME_WAIT are left out. Lines that do not parse are skipped.
std::vector<int> parse_proc_net_ports(const std::string& table, bool tcp);

} // namespace kavro
