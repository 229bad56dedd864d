#include "driver/core/browser/grants/sockets.h"

#include <utility>

namespace zor::driver::core::browser {
namespace {

std::chrono::nanoseconds socket_age(Clock::Steady then, Clock::Steady now) {
  return now > then ? now - then : std::chrono::nanoseconds(0);
}

// Releases the lock it was given when it goes.
struct GrantConnectHold {
  FifoMutex* mutex = nullptr;
  ~GrantConnectHold() {
    if (mutex != nullptr) mutex->unlock();
  }
};

}  // namespace

std::string table_wait_text(FifoMutex::LockError error) {
  return error == FifoMutex::LockError::stopped ? "the wait for the shared browser socket was stopped"
                                                : "the wait for the shared browser socket ran past its deadline";
}

std::expected<std::shared_ptr<CdpConnection>, std::string> check_grant_socket(SharedEndpointTable& table,
                                                                              const Clock& clock, std::string_view url,
                                                                              std::uint64_t generation,
                                                                              const CdpCallWait& wait) {
  const Clock::Steady now = clock.now();
  auto held = table.lock(clock, wait.stop, wait.deadline);
  if (!held) {
    return std::unexpected(table_wait_text(held.error()));
  }
  auto& entries = held->entries();
  const auto found = entries.find(url);
  if (found == entries.end()) {
    return std::unexpected("the grant-owned browser socket is missing");
  }
  const SharedEndpointEntry& entry = found->second;
  if (!entry.attachment) {
    return std::unexpected("the browser socket is not grant-owned");
  }
  if (!entry.attachment->holders.contains(generation)) {
    return std::unexpected("the browser socket belongs to a different connection generation");
  }
  if (!entry.connection || entry.connection->shared->closed.load()) {
    return std::unexpected("the grant-owned browser socket is closed");
  }
  if (socket_age(entry.attachment->opened_at, now) > kGrantSocketLifetime) {
    return std::unexpected("the grant-owned browser socket reached its absolute lifetime");
  }
  return entry.connection;
}

SharedEndpointEntry* live_shared_socket(EndpointClaimRegistry& claims, SharedEndpointTable::Held& table,
                                        std::string_view url, Clock::Steady now, const SocketLivenessProbe& probe) {
  auto& entries = table.entries();
  auto found = entries.find(url);
  if (found == entries.end()) {
    return nullptr;
  }
  SharedEndpointEntry& entry = found->second;
  if (entry.attachment && (!entry.connection || entry.connection->shared->closed.load() ||
                           socket_age(entry.attachment->opened_at, now) > kGrantSocketLifetime ||
                           (probe && !probe(entry.attachment->holders, now)))) {
    drop_shared_endpoint_registration(claims, table, url);
    return nullptr;
  }
  return entry.attachment ? &entry : nullptr;
}

std::expected<std::shared_ptr<CdpConnection>, std::string> obtain_grant_socket(
    SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock, const CdpConnector& connect,
    const SocketLivenessProbe& probe, std::string_view url, std::uint64_t old_generation, std::uint64_t new_generation,
    const CdpCallWait& wait, std::chrono::nanoseconds connect_limit) {
  if (auto locked = table.grant_connect.lock(clock, wait.stop, wait.deadline); !locked) {
    return std::unexpected(table_wait_text(locked.error()));
  }
  GrantConnectHold connect_hold{&table.grant_connect};
  {
    auto held = table.lock(clock, wait.stop, wait.deadline);
    if (!held) {
      return std::unexpected(table_wait_text(held.error()));
    }
    auto& entries = held->entries();
    if (auto found = entries.find(url);
        found != entries.end() && found->second.attachment && found->second.attachment->awaiting_claim) {
      SharedEndpointEntry& waiting = found->second;
      if (!waiting.connection || waiting.connection->shared->closed.load()) {
        drop_shared_endpoint_registration(claims, *held, url);
        return std::unexpected(std::string(kClaimedSocketClosedText));
      }
      waiting.attachment = SharedEndpointEntry::Attachment{{new_generation}, clock.now(), false};
      return waiting.connection;
    }
    if (SharedEndpointEntry* live = live_shared_socket(claims, *held, url, clock.now(), probe)) {
      live->attachment->holders.erase(old_generation);
      live->attachment->holders.insert(new_generation);
      return live->connection;
    }
  }
  auto opened = connect(url, connect_limit, wait.stop);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  std::shared_ptr<CdpConnection> connection = std::move(*opened);
  connection->existing_profile.store(true);
  auto held = table.lock(clock, wait.stop, wait.deadline);
  if (!held) {
    return std::unexpected(table_wait_text(held.error()));
  }
  SharedEndpointEntry entry;
  entry.connection = connection;
  entry.attachment = SharedEndpointEntry::Attachment{{new_generation}, clock.now()};
  register_shared_browser_endpoint(claims, *held, url, std::move(entry));
  return connection;
}

void offer_approved_connection(SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock,
                               std::string_view url, std::shared_ptr<CdpConnection> connection) {
  connection->existing_profile.store(true);
  // The lock's wait has no end of its own: it ends when its holder lets go.
  auto held = table.lock(clock);
  if (!held) return;
  SharedEndpointEntry entry;
  entry.connection = std::move(connection);
  entry.attachment = SharedEndpointEntry::Attachment{{}, clock.now(), true};
  register_shared_browser_endpoint(claims, *held, url, std::move(entry));
}

void release_pending_claim(SharedEndpointTable& table, EndpointClaimRegistry& claims, const Clock& clock,
                           std::string_view url, std::uint64_t generation) {
  (void)release_shared_endpoint_holder(table, claims, url, generation, clock);
  std::shared_ptr<CdpConnection> dropped;
  {
    auto held = table.lock(clock);
    if (!held) return;
    auto& entries = held->entries();
    auto found = entries.find(url);
    if (found == entries.end() || !found->second.attachment || !found->second.attachment->awaiting_claim) return;
    dropped = found->second.connection;
    drop_shared_endpoint_registration(claims, *held, url);
  }
  // Closed once the table's lock is given back.
  if (dropped) dropped->close_socket();
}

}  // namespace zor::driver::core::browser
