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

// The failure of a claim whose waiting connection closed first.
inline constexpr std::string_view kClaimedSocketClosedText = "the approved browser socket closed before it was claimed";

// The grant-owned connection of `url` for `new_generation`, under the
// table's claim lock (`grant_connect`), which is given back before this
// returns:
// 1. a live shared one (grant-owned, open, within its lifetime, a holder
//    the probe accepts) is rebound from `old_generation`;
// 2. else a connection waiting to be claimed (`offer_approved_connection`)
//    fails with `kClaimedSocketClosedText` when it has closed (the entry is
//    dropped), and is otherwise taken: registered for `new_generation`
//    alone, opened now;
// 3. else a new one is opened within `connect_limit` (the map lock is not
//    held meanwhile; the existing-profile command policy set before it is
//    shared) and registered for `new_generation` alone. A connect failure is
//    passed on; a refused port fails as soon as the socket layer says so.
std::expected<std::shared_ptr<CdpConnection>, std::string> obtain_grant_socket(
    SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock, const CdpConnector& connect,
    const SocketLivenessProbe& probe, std::string_view url, std::uint64_t old_generation, std::uint64_t new_generation,
    const CdpCallWait& wait = {}, std::chrono::nanoseconds connect_limit = kSocketConnectLimit);

// Puts `connection` under `url` as an approved connection waiting to be
// claimed (the existing-profile command policy set first; the URL and its
// port claimed as every grant-owned entry's are), in place of an entry
// already there: whoever opened the person's browser's connection ahead of
// the attachment hands it over here, and the attachment's claim takes it
// without opening another (and without another prompt in the browser).
void offer_approved_connection(SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock,
                               std::string_view url, std::shared_ptr<CdpConnection> connection);

// What an attachment that ends without taking its claimed connection gives
// back: `generation`'s hold on the URL's entry (the socket is closed when it
// was the last), and a connection still waiting there to be claimed. Waits
// for the table's lock without a limit of its own.
void release_pending_claim(SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock,
                           std::string_view url, std::uint64_t generation);

// The text of a lock's wait that ended before the lock was taken.
std::string table_wait_text(FifoMutex::LockError error);

}  // namespace zor::driver::core::browser
