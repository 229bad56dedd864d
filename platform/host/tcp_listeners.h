#pragma once

// The loopback TCP listeners of this host as its kernel reports them, one
// port at a time: the socket-diagnostics query that stands where the
// desktop asks its TCP table for the listeners and their owners
// (GetExtendedTcpTable). The kernel filters on the state and the port, so
// the answer holds the few sockets asked about, never the whole table; the
// process holding a socket is then found by its inode among that process's
// open descriptors (`ProcFs` in the browser platform).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zor::platform::host {

// One TCP socket in the LISTEN state on a loopback address (127.0.0.0/8,
// ::1 or ::ffff:127.0.0.0/104).
struct TcpListenerSocket {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  bool ipv6 = false;

  friend bool operator==(const TcpListenerSocket&, const TcpListenerSocket&) = default;
};

// The most sockets one answer is read for; a longer answer fails.
inline constexpr std::size_t kMaxListenerSockets = 65536;

// One NETLINK_SOCK_DIAG request (SOCK_DIAG_BY_FAMILY with an
// inet_diag_req_v2 for TCP over IPv4 or IPv6, states LISTEN only, the
// source port `port` in its socket id; 0 asks for every port), answered with
// the loopback listeners among what the kernel reports, in its order. The
// reply is read within one second; an unreadable, malformed or overlong
// answer fails with a text naming the step ("netlink socket: …" with the
// system's text for the error).
std::expected<std::vector<TcpListenerSocket>, std::string> loopback_tcp_listeners(bool ipv6, std::uint16_t port);

}  // namespace zor::platform::host
