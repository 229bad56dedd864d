#pragma once

// Grant-owned connections of the shared-endpoint table: the check that the
// socket of an endpoint may serve a connection generation, and obtaining one
// for a new generation (rebinding a live socket, or opening and registering
// a new one).
//
// Lock order: the table's grant connect lock, then its map lock. Both are
// `FifoMutex`es whose waits end with the caller's stop or deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/cdp/endpoints.h"

namespace zor::driver::core::browser {

// A grant-owned socket is not reused past this age.
inline constexpr std::chrono::seconds kGrantSocketLifetime{28800};
// Opening any DevTools socket.
inline constexpr std::chrono::seconds kSocketConnectLimit{10};

// Opens a DevTools connection within the limit (the engine's own loop in
// the product; tests point it anywhere).
using CdpConnector = std::function<std::expected<std::shared_ptr<CdpConnection>, std::string>(
    std::string_view url, std::chrono::nanoseconds limit, std::stop_token stop)>;

// Whether a socket serving `generations` may still be reused at `now`.
using SocketLivenessProbe = std::function<bool(const std::set<std::uint64_t>& generations, Clock::Steady now)>;

// Another handle to the grant-owned connection of `url` while it serves
// `generation`, or why not: "the grant-owned browser socket is missing",
// "the browser socket is not grant-owned", "the browser socket belongs to a
// different connection generation", "the grant-owned browser socket is
// closed", "the grant-owned browser socket reached its absolute lifetime"
// (exactly 28800 s still passes).
std::expected<std::shared_ptr<CdpConnection>, std::string> check_grant_socket(SharedEndpointTable& table,
                                                                              const Clock& clock, std::string_view url,
                                                                              std::uint64_t generation,
                                                                              const CdpCallWait& wait = {});

// Under the map lock: removes the grant-owned entry of `url` when its
// connection closed, it outlived the lifetime or `probe` says no; then the
// entry when it is grant-owned.
SharedEndpointEntry* live_shared_socket(EndpointClaimRegistry& claims, SharedEndpointTable::Held& table,
                                        std::string_view url, Clock::Steady now, const SocketLivenessProbe& probe);

// The grant-owned connection of `url` for `new_generation`: a live one is
// rebound from `old_generation`; otherwise a new one is opened (10 s, the
// existing-profile command policy set before it is shared) and registered
// for `new_generation` alone. A connect failure is passed on.
std::expected<std::shared_ptr<CdpConnection>, std::string> obtain_grant_socket(
    SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock, const CdpConnector& connect,
    const SocketLivenessProbe& probe, std::string_view url, std::uint64_t old_generation, std::uint64_t new_generation,
    const CdpCallWait& wait = {});

// The text of a lock's wait that ended before the lock was taken.
std::string table_wait_text(FifoMutex::LockError error);

}  // namespace zor::driver::core::browser
