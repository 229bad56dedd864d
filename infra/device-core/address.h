#pragma once

// One address of the device link taken apart: its scheme (plain or
// secure), host (an IPv6 one without its brackets), port (the scheme's
// default when none is given) and request target (path and query, "/" at
// least; a fragment is dropped). The HTTP client and the websocket
// handshake both read addresses through it.

#include <expected>
#include <string>
#include <string_view>

namespace zor::infra::device_core {

struct NetAddress {
  bool secure = false;
  std::string host;
  std::string port;
  std::string target;
};

// `url` must begin "<plain>://" (port 80 by default) or "<secure>://" (443);
// no user part, a host without blanks or control bytes, a port of at most
// 65535, a target of visible ASCII. The error says what is wrong.
std::expected<NetAddress, std::string> split_address(std::string_view url, std::string_view plain_scheme,
                                                     std::string_view secure_scheme);

// The Host field of a request to the address: the host (an IPv6 one in
// brackets), then ":" and the port unless it is the scheme's default.
std::string host_field(const NetAddress& address);

}  // namespace zor::infra::device_core
