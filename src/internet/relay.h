#pragma once

// Internet sharing: the service's agent asks this computer to open a TCP
// connection to a public address ("dial"), and a relay task copies bytes
// between that connection and one end of an in-memory pipe whose other end
// goes back through the device link.
//
// Only literal public IPv4 and IPv6 addresses are dialled: no name is
// resolved, and the ranges of the special-purpose address registries
// (private, local, shared, benchmarking, documentation, the IETF blocks,
// multicast and the reserved rest) are refused, as are this computer's own
// addresses (every interface's, read at each dial), so that nothing on
// this computer is reachable through the link. An IPv6 address that
// carries an IPv4 one (::/96, IPv4-mapped and -translated, the NAT64
// prefixes 64:ff9b::/96 and 64:ff9b:1::/96, 6to4, Teredo's server and
// client) is judged by each IPv4 address it carries and still dialled as
// IPv6.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "infra/device-core/link_state.h"
#include "infra/device-core/pipe.h"

namespace zor::app::internet {

inline constexpr char kNotSharing[] = "this computer isn't sharing its internet";
inline constexpr std::chrono::seconds kDialLimit{10};

// Adds `bytes` to the current quarter's entry of the carried log (a new
// entry when the newest is older), then drops the entries whose start lies
// more than 26 hours (93,600 s) before now, on the share's wall clock.
void carried_log_add(infra::device_core::InternetShare& share, std::uint64_t bytes);
// The entries left after the same pruning, oldest first (the application
// status's "carried").
std::vector<infra::device_core::CarriedEntry> carried_log_snapshot(infra::device_core::InternetShare& share);

// The addresses this computer answers on (every interface's).
std::vector<boost::asio::ip::address> local_addresses();

// The address step of a dial: the host parsed as a whole IPv4 address, else
// as a whole IPv6 address (inet_pton: no zone, no brackets, no port, no
// blanks), then judged. Refusals carry the host as received.
std::expected<boost::asio::ip::address, std::string> dial_address(
    std::string_view host, std::span<const boost::asio::ip::address> own_addresses);

// The dial: the sharing flag, the address step, one TCP connect limited to
// 10 s on the share's clock, then a pipe whose other end a detached relay
// task serves. Starts nothing before it is first awaited.
boost::asio::awaitable<std::expected<infra::device_core::PipeEndPtr, std::string>> share_internet_connect(
    std::shared_ptr<infra::device_core::InternetShare> share, std::string host, std::uint16_t port);

// Copies between `socket` and `pipe_end` until either side ends: the
// stream side's end of data shuts the socket's sending side (a FIN); the
// internet side's end shuts the pipe's sending side. Each chunk (at most
// 65,536 bytes) is counted in the carried log once wholly written.
boost::asio::awaitable<void> internet_relay_task(boost::asio::ip::tcp::socket socket,
                                                 infra::device_core::PipeEndPtr pipe_end,
                                                 std::shared_ptr<infra::device_core::InternetShare> share);

}  // namespace zor::app::internet
