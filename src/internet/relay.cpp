#include "src/internet/relay.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/clock_wait.h"

namespace zor::app::internet {

namespace asio = boost::asio;
using infra::device_core::InternetShare;
using infra::device_core::PipeEndPtr;

namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

// The ranges of the special-purpose address registries (and multicast and
// the reserved rest) that a dial never reaches: nothing in them is a public
// host of the internet, and several are often this computer's own networks
// (the benchmarking range behind some local proxies, the carrier-grade NAT
// range, the IETF protocol block).
struct V4Range {
  std::uint32_t base;
  int bits;
};
constexpr V4Range kRefusedV4[] = {
    {0x00000000, 8},   // 0.0.0.0/8 "this network"
    {0x0A000000, 8},   // 10.0.0.0/8 private
    {0x64400000, 10},  // 100.64.0.0/10 shared address space
    {0x7F000000, 8},   // 127.0.0.0/8 loopback
    {0xA9FE0000, 16},  // 169.254.0.0/16 link-local
    {0xAC100000, 12},  // 172.16.0.0/12 private
    {0xC0000000, 24},  // 192.0.0.0/24 IETF protocol assignments
    {0xC0000200, 24},  // 192.0.2.0/24 documentation
    {0xC0586300, 24},  // 192.88.99.0/24 deprecated 6to4 relay anycast
    {0xC0A80000, 16},  // 192.168.0.0/16 private
    {0xC6120000, 15},  // 198.18.0.0/15 benchmarking
    {0xC6336400, 24},  // 198.51.100.0/24 documentation
    {0xCB007100, 24},  // 203.0.113.0/24 documentation
    {0xE0000000, 3},   // 224.0.0.0/3 multicast, reserved, broadcast
};

struct V6Range {
  V6 base;
  int bits;
};
constexpr V6Range kRefusedV6[] = {
    {{0x01, 0x00}, 63},                    // 100::/64 discard-only, 100:0:0:1::/64 dummy
    {{0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48},  // 64:ff9b:1::/48 local-use translation (other layouts)
    {{0x20, 0x01, 0x0D, 0xB8}, 32},        // 2001:db8::/32 documentation
    {{0x20, 0x01, 0x00, 0x00}, 23},        // 2001::/23 IETF protocol assignments
    {{0x3F, 0xFF, 0x00}, 20},              // 3fff::/20 documentation
    {{0x5F, 0x00}, 16},                    // 5f00::/16 segment routing
    {{0xFC}, 7},                           // fc00::/7 unique local
    {{0xFE, 0x80}, 10},                    // fe80::/10 link-local
    {{0xFE, 0xC0}, 10},                    // fec0::/10 site-local (deprecated)
    {{0xFF}, 8},                           // ff00::/8 multicast
};

bool in_v6_range(const V6& b, const V6Range& r) {
  int bits = r.bits;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((b[i] & mask) != (r.base[i] & mask)) return false;
  }
  return true;
}

bool refused_v4(const V4& a) {
  const std::uint32_t v = static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16 |
                          static_cast<std::uint32_t>(a[2]) << 8 | a[3];
  for (const V4Range& r : kRefusedV4) {
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    if ((v & mask) == r.base) return true;
  }
  return false;
}

bool refused_v6(const V6& b) {
  for (const V6Range& r : kRefusedV6) {
    if (in_v6_range(b, r)) return true;
  }
  return false;
}

// The IPv4 addresses an IPv6 one carries, by the forms that carry one:
// ::/96 (compatible, with :: and ::1), ::ffff:0:0/96 (mapped),
// ::ffff:0:0:0/96 (translated), 64:ff9b::/96 (NAT64) and 64:ff9b:1::/96
// (local NAT64) in their last 4 bytes; 2002::/16 (6to4) in bytes 2 to 5;
// 2001::/32 (Teredo) its server in bytes 4 to 7 and its client, inverted,
// in the last 4 bytes. None for any other address.
std::vector<V4> embedded_v4(const V6& b) {
  static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr std::uint8_t translated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr std::uint8_t local_nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  static constexpr std::uint8_t zeros[12] = {};
  for (const std::uint8_t* prefix : {zeros, mapped, translated, nat64, local_nat64}) {
    if (std::memcmp(b.data(), prefix, 12) == 0) return {V4{b[12], b[13], b[14], b[15]}};
  }
  if (b[0] == 0x20 && b[1] == 0x02) return {V4{b[2], b[3], b[4], b[5]}};
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
    return {V4{b[4], b[5], b[6], b[7]},
            V4{static_cast<std::uint8_t>(~b[12]), static_cast<std::uint8_t>(~b[13]), static_cast<std::uint8_t>(~b[14]),
               static_cast<std::uint8_t>(~b[15])}};
  }
  return {};
}

bool is_own(const asio::ip::address& address, std::span<const asio::ip::address> own) {
  for (const asio::ip::address& mine : own) {
    if (mine == address) return true;
  }
  return false;
}

}  // namespace

namespace {

using infra::device_core::CarriedEntry;
using infra::device_core::kCarriedBucketSeconds;
using infra::device_core::kCarriedKeepSeconds;

std::uint64_t wall_seconds(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void prune(std::deque<CarriedEntry>& carried, std::uint64_t now) {
  while (!carried.empty() && carried.front().bucket_start + kCarriedKeepSeconds < now) carried.pop_front();
}

}  // namespace

void carried_log_add(InternetShare& share, std::uint64_t bytes) {
  const std::uint64_t now = wall_seconds(*share.clock);
  const std::uint64_t bucket = now - now % kCarriedBucketSeconds;
  std::lock_guard lock(share.carried_mutex);
  if (!share.carried.empty() && share.carried.back().bucket_start == bucket) {
    share.carried.back().bytes += bytes;
  } else {
    share.carried.push_back({bucket, bytes});
  }
  prune(share.carried, now);
}

std::vector<CarriedEntry> carried_log_snapshot(InternetShare& share) {
  const std::uint64_t now = wall_seconds(*share.clock);
  std::lock_guard lock(share.carried_mutex);
  prune(share.carried, now);
  return {share.carried.begin(), share.carried.end()};
}

std::vector<asio::ip::address> local_addresses() {
  std::vector<asio::ip::address> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      found.emplace_back(asio::ip::address_v4(bytes));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      found.emplace_back(asio::ip::address_v6(bytes));
    }
  }
  ::freeifaddrs(list);
  return found;
}

std::expected<asio::ip::address, std::string> dial_address(std::string_view host,
                                                           std::span<const asio::ip::address> own_addresses) {
  const std::string text(host);
  const std::string not_address = text + " isn't an address";
  const std::string private_network = text + " is on a private network";
  if (text.find('\0') != std::string::npos) return std::unexpected(not_address);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &v4, 4);
    const asio::ip::address address{asio::ip::address_v4(bytes)};
    if (refused_v4(bytes) || is_own(address, own_addresses)) return std::unexpected(private_network);
    return address;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::unexpected(not_address);
  V6 b;
  std::memcpy(b.data(), &v6, 16);
  const asio::ip::address address{asio::ip::address_v6(b)};
  if (is_own(address, own_addresses)) return std::unexpected(private_network);
  if (const std::vector<V4> carried = embedded_v4(b); !carried.empty()) {
    for (const V4& each : carried) {
      const asio::ip::address inner{asio::ip::address_v4(each)};
      if (refused_v4(each) || is_own(inner, own_addresses)) return std::unexpected(private_network);
    }
    return address;
  }
  if (refused_v6(b)) return std::unexpected(private_network);
  return address;
}

asio::awaitable<std::expected<PipeEndPtr, std::string>> share_internet_connect(std::shared_ptr<InternetShare> share,
                                                                               std::string host,
                                                                               std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  if (!share->sharing->get()) co_return std::unexpected(std::string(kNotSharing));
  const auto own = local_addresses();
  auto address = dial_address(host, own);
  if (!address) co_return std::unexpected(std::move(address.error()));

  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  const asio::ip::tcp::endpoint endpoint(*address, port);
  const Clock& clock = *share->clock;
  const Clock::Steady deadline = clock.now() + kDialLimit;
  auto outcome = co_await (socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable)) ||
                           async_wait_until(clock, deadline, executor, asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::unexpected(std::string("couldn't connect: no answer"));
  const auto [error] = std::get<0>(outcome);
  if (error) co_return std::unexpected("couldn't connect: " + error.message());

  auto [ours, theirs] = infra::device_core::make_pipe(executor, executor);
  asio::co_spawn(executor, internet_relay_task(std::move(socket), std::move(theirs), std::move(share)),
                 asio::detached);
  co_return std::move(ours);
}

namespace {

// Pipe to internet; answers when the pipe ends or a write fails.
asio::awaitable<void> outbound(asio::ip::tcp::socket& socket, infra::device_core::PipeEnd& pipe,
                               InternetShare& share) {
  std::vector<std::uint8_t> buffer(infra::device_core::kPipeBufferBytes);
  while (true) {
    auto [read_error, got] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (read_error || got == 0) co_return;
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(buffer.data(), got), asio::as_tuple(asio::use_awaitable));
    if (write_error || written != got) co_return;
    carried_log_add(share, got);
  }
}

// Internet to pipe; answers when the connection ends or a write fails.
asio::awaitable<void> inbound(asio::ip::tcp::socket& socket, infra::device_core::PipeEnd& pipe,
                              InternetShare& share) {
  std::vector<std::uint8_t> buffer(infra::device_core::kPipeBufferBytes);
  while (true) {
    auto [read_error, got] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (read_error || got == 0) co_return;
    auto [write_error, written] =
        co_await asio::async_write(pipe, asio::buffer(buffer.data(), got), asio::as_tuple(asio::use_awaitable));
    if (write_error || written != got) co_return;
    carried_log_add(share, got);
  }
}

}  // namespace

asio::awaitable<void> internet_relay_task(asio::ip::tcp::socket socket, PipeEndPtr pipe_end,
                                          std::shared_ptr<InternetShare> share) {
  using namespace asio::experimental::awaitable_operators;
  const auto ended = co_await (outbound(socket, *pipe_end, *share) || inbound(socket, *pipe_end, *share));
  boost::system::error_code ignored;
  if (ended.index() == 0) {
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  } else {
    pipe_end->shutdown_send();
  }
  socket.close(ignored);
}

}  // namespace zor::app::internet
