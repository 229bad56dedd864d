#pragma once

// The device link's shared records. `DeviceLinkState` belongs to the
// application (made once at start, kept for the process); `InternetShare`
// is its internet-sharing part: the watched sharing flag and the log of
// relayed bytes per quarter of an hour. `TunnelConfig` belongs to one
// tunnel supervisor and is read-only once built.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace zor::infra::device_core {

class DeviceServices;
class DeviceSigner;
class HttpClient;

// A value behind a read-write lock with a version count that every store
// raises, also when the value is unchanged, and waiters woken on every store.
template <class T>
class Watched {
 public:
  explicit Watched(T initial = T{}) : value_(std::move(initial)) {}

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  std::uint64_t version() const {
    std::shared_lock lock(mutex_);
    return version_;
  }
  // Stores the value, raises the version and wakes every waiter and every
  // listener (called after the lock is let go).
  void store(T value) {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;
    {
      std::unique_lock lock(mutex_);
      value_ = std::move(value);
      ++version_;
      listeners = listeners_;
    }
    {
      std::lock_guard lock(wait_mutex_);
    }
    changed_.notify_all();
    for (const auto& [number, listener] : listeners) listener();
  }
  // Called after every store from the storing thread; for waiters that are
  // not threads (an async loop posts itself a wake-up). Answers the
  // listener's number for `unlisten`.
  std::uint64_t listen(std::function<void()> listener) {
    std::unique_lock lock(mutex_);
    listeners_.emplace_back(++next_listener_, std::move(listener));
    return next_listener_;
  }
  // Removes a listener; a store already under way may still call it once.
  void unlisten(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    std::erase_if(listeners_, [number](const auto& entry) { return entry.first == number; });
  }
  // Waits until the version differs from `seen`, `clock` reaches `until` or
  // `stop` is requested; answers the version at the end.
  std::uint64_t wait_changed(std::uint64_t seen, const Clock& clock, Clock::Steady until, std::stop_token stop = {}) {
    std::unique_lock lock(wait_mutex_);
    clock.wait_until(lock, changed_, until, stop, [&] { return version() != seen; });
    return version();
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
  std::uint64_t next_listener_ = 0;
  std::mutex wait_mutex_;
  std::condition_variable_any changed_;
};

// A subscription to a watched value: what it saw last.
template <class T>
class WatchedSubscription {
 public:
  explicit WatchedSubscription(std::shared_ptr<Watched<T>> watched)
      : watched_(std::move(watched)), seen_(watched_->version()) {}
  bool has_changed() const { return watched_->version() != seen_; }
  // The current value; marks it seen.
  T borrow_and_update() {
    seen_ = watched_->version();
    return watched_->get();
  }
  const std::shared_ptr<Watched<T>>& watched() const { return watched_; }

 private:
  std::shared_ptr<Watched<T>> watched_;
  std::uint64_t seen_;
};

// Relayed bytes of one quarter of an hour.
struct CarriedEntry {
  std::uint64_t bucket_start = 0;  // seconds since 1970, a multiple of 900
  std::uint64_t bytes = 0;
  friend bool operator==(const CarriedEntry&, const CarriedEntry&) = default;
};

inline constexpr std::uint64_t kCarriedBucketSeconds = 900;
inline constexpr std::uint64_t kCarriedKeepSeconds = 93'600;  // 26 hours

struct InternetShare {
  explicit InternetShare(const Clock& clock_in = system_clock()) : clock(&clock_in) {}

  // Whether the person shares this computer's internet connection.
  std::shared_ptr<Watched<bool>> sharing = std::make_shared<Watched<bool>>(false);
  // Wall time for the carried log.
  const Clock* clock;

  // Oldest first; only the newest entry is ever added to.
  std::mutex carried_mutex;
  std::deque<CarriedEntry> carried;
};

struct DeviceLinkState {
  // True while a hub session is up.
  std::shared_ptr<std::atomic<bool>> tunnel_up = std::make_shared<std::atomic<bool>>(false);
  // The computer id the service last reported as not paired; taken by the
  // next status snapshot.
  std::mutex unpaired_mutex;
  std::optional<std::string> unpaired;
  std::string version;
  std::shared_ptr<InternetShare> share;
};

void set_unpaired(DeviceLinkState& state, std::string computer_id);
std::optional<std::string> take_unpaired(DeviceLinkState& state);

// One supervisor's configuration; read-only once built.
struct TunnelConfig {
  std::string base_address;  // without trailing "/"
  std::shared_ptr<DeviceSigner> signer;
  std::shared_ptr<HttpClient> http;
  std::string computer;
  std::string name;
  std::string platform = "windows";
  std::string version;
  std::shared_ptr<DeviceServices> services;
  std::shared_ptr<std::atomic<bool>> tunnel_up;
  Json extra_identity;  // {"machine": identifier or null}
  std::shared_ptr<WatchedSubscription<bool>> sharing_watch;
};

// The base address with every trailing "/" removed.
std::string trim_base_address(std::string address);
// {"machine": identifier} or {"machine": null}.
Json extra_identity_fields(const std::optional<std::string>& machine_identifier);

}  // namespace zor::infra::device_core
