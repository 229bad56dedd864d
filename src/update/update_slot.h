#pragma once

// The application's one update state: at most one downloaded, verified
// release held in memory, behind the slot's own lock (held only to look at,
// copy from, store into or take out of it; no network work, waiting or
// installing under it). Shared by the application state, the check loop,
// the agent's update hook and the exit handling.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zor {
class Clock;
}

namespace zor::app::update {

// One downloaded release whose signature was checked before it was stored.
struct PendingUpdate {
  std::string version;  // the release's version text
  std::string address;  // where it was downloaded from
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::vector<std::uint8_t> bytes;  // the whole installer file
};

// What the update operations reach through the slot: the updater's
// configuration, the clock the check loop sleeps on, the log, the shell's
// restart, the application's runtime and the install step.
struct UpdateServices {
  std::string configured_feed;  // the feed when VORN_UPDATE_FEED names none
  std::string public_key;       // base64 of the minisign public key file
  std::string version;          // the running version
  // VORN_UPDATE_FEED as the feed address reads it (read at each fetch).
  std::function<std::optional<std::string>()> feed_from_environment;
  const Clock* clock = nullptr;  // the system's when none
  std::function<void(std::string_view)> log;
  std::function<void()> restart;
  // Runs a task on the application's runtime.
  std::function<void(std::function<void()>)> spawn;
  // Installs a verified installer (its bytes checked again just before).
  std::function<std::expected<void, std::string>(const PendingUpdate&)> install;
  std::size_t max_installer_bytes = std::size_t{512} << 20;
};

class UpdateSlot {
 public:
  // `ready` is called once after each store, outside the lock.
  explicit UpdateSlot(std::function<void()> ready = {}, std::shared_ptr<const UpdateServices> services = {})
      : ready_(std::move(ready)), services_(std::move(services)) {}

  // Replaces what is held (the older one dropped), then calls the notifier.
  void store(PendingUpdate update);
  // Takes what is held out, leaving the slot empty.
  std::optional<PendingUpdate> take();
  // The held update's version text.
  std::optional<std::string> pending_version() const;
  // None: the slot was made without an updater (nothing is ever fetched).
  const std::shared_ptr<const UpdateServices>& services() const { return services_; }
  // Ends the check loop's waits (the application is ending).
  void stop_checks() { stop_.request_stop(); }
  std::stop_token checks_stop() const { return stop_.get_token(); }

 private:
  std::function<void()> ready_;
  std::shared_ptr<const UpdateServices> services_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
};

// The version text of the held update, or none.
std::optional<std::string> pending_update_version(const UpdateSlot& slot);

}  // namespace zor::app::update
