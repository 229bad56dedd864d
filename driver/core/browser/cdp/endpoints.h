#pragma once

// The engine-wide bookkeeping of shared DevTools connections: one
// connection per browser endpoint URL, shared by the calls and attachments
// that use it, and the URLs and ports that attachments to the person's own
// browser profile claim, so that no other route connects to them.
//
// Locks, always in this order: the table's `FifoMutex` (held across waits),
// then a registry's lock, then the process-wide `attachment_ports` lock.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/fifo_mutex.h"
#include "driver/core/browser/cdp/connection.h"

namespace zor::driver::core::browser {

// The port of a DevTools websocket URL ("ws://" only; "+80" reads 80), or
// nothing.
std::optional<std::uint16_t> ws_endpoint_port(std::string_view url);

// One URL's shared connection.
struct SharedEndpointEntry {
  std::shared_ptr<CdpConnection> connection;
  // Present for a connection held by existing-profile attachments.
  struct Attachment {
    std::set<std::uint64_t> holders;  // attachment generation ids
    Clock::Steady opened_at{};
    // An approved connection put here for the next claim of its URL, which
    // takes it (its holders empty until then).
    bool awaiting_claim = false;
  };
  std::optional<Attachment> attachment;
};

// URL (byte for byte) -> entry, under a `FifoMutex`.
class SharedEndpointTable {
 public:
  // The table while its lock is held.
  class Held {
   public:
    std::map<std::string, SharedEndpointEntry, std::less<>>& entries() { return table_->entries_; }

   private:
    friend class SharedEndpointTable;
    Held(SharedEndpointTable& table, FifoLock lock) : table_(&table), lock_(std::move(lock)) {}
    SharedEndpointTable* table_;
    FifoLock lock_;
  };

  std::expected<Held, FifoMutex::LockError> lock(const Clock& clock, std::stop_token stop = {},
                                                 std::optional<Clock::Steady> deadline = std::nullopt);

  // Held by whoever opens a grant-owned connection, across the connect and
  // before the table's own lock, so one endpoint never gets two.
  FifoMutex grant_connect;

 private:
  FifoMutex mutex_;
  std::map<std::string, SharedEndpointEntry, std::less<>> entries_;
};

// The URLs an attachment registry has claimed and how many carry each
// port. Destroying it releases each claimed port once from
// `attachment_ports`.
class EndpointClaimRegistry {
 public:
  EndpointClaimRegistry() = default;
  EndpointClaimRegistry(const EndpointClaimRegistry&) = delete;
  EndpointClaimRegistry& operator=(const EndpointClaimRegistry&) = delete;
  ~EndpointClaimRegistry();

  // Copies, for reports and tests.
  std::set<std::string> claimed_urls() const;
  std::map<std::uint16_t, std::uint64_t> port_claims() const;

 private:
  friend void register_shared_browser_endpoint(EndpointClaimRegistry&, SharedEndpointTable::Held&, std::string_view,
                                               SharedEndpointEntry);
  friend void drop_shared_endpoint_registration(EndpointClaimRegistry&, SharedEndpointTable::Held&, std::string_view);
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> claimed_urls_;
  std::map<std::uint16_t, std::uint64_t> port_claims_;
};

// The process-wide count of registries claiming each port.
struct AttachmentPorts {
  std::mutex mutex;
  std::map<std::uint16_t, std::uint64_t> counts;
};
AttachmentPorts& attachment_ports();
// How many registries claim `port` now (0 when none).
std::uint64_t attachment_port_count(std::uint16_t port);

// Stores `entry` under `url` (replacing an older one) and claims the URL
// and its port.
void register_shared_browser_endpoint(EndpointClaimRegistry& registry, SharedEndpointTable::Held& table,
                                      std::string_view url, SharedEndpointEntry entry);
// Removes the URL's entry and releases its claim.
void drop_shared_endpoint_registration(EndpointClaimRegistry& registry, SharedEndpointTable::Held& table,
                                       std::string_view url);
// Takes the table's lock, removes `generation` from the URL's attachment
// holders and, when it was the last, drops the registration and closes the
// socket (after the lock is given back). Fails only when the lock's wait
// ended first.
std::expected<void, FifoMutex::LockError> release_shared_endpoint_holder(
    SharedEndpointTable& table, EndpointClaimRegistry& registry, std::string_view url, std::uint64_t generation,
    const Clock& clock, std::stop_token stop = {}, std::optional<Clock::Steady> deadline = std::nullopt);

}  // namespace zor::driver::core::browser
