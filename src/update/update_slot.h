#pragma once

// The application's one update state: at most one downloaded, verified
// release held in memory, behind the slot's own lock (held only to look at,
// copy from, store into or take out of it; no network work, waiting or
// installing under it). Shared by the application state, the check loop,
// the agent's update hook and the exit handling.

#include <condition_variable>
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
#include <thread>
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

// What a check of the feed comes to: the version of the update it holds,
// nothing when this version is current, or why it failed.
using FetchOutcome = std::expected<std::optional<std::string>, std::string>;

// The one check and download of the feed in flight: every caller that
// comes while it runs waits for its outcome instead of starting another.
// It runs on a thread of its own, so a caller that stops waiting leaves at
// once; the fetch is stopped when nobody waits for it any more.
struct FetchFlight {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool done = false;
  FetchOutcome outcome;
  std::size_t waiting = 0;  // callers waiting for it
  std::stop_source stop;    // ends the check or the download
  // Called once with the outcome, on the fetch's thread, outside the lock.
  std::vector<std::function<void(const FetchOutcome&)>> then;
};

class UpdateSlot {
 public:
  // `ready` is called once after each store, outside the lock.
  explicit UpdateSlot(std::function<void()> ready = {}, std::shared_ptr<const UpdateServices> services = {})
      : ready_(std::move(ready)), services_(std::move(services)) {}
  // Stops a fetch still in flight and waits for its thread.
  ~UpdateSlot();
  UpdateSlot(const UpdateSlot&) = delete;
  UpdateSlot& operator=(const UpdateSlot&) = delete;

  // Replaces what is held (the older one dropped), then calls the notifier.
  void store(PendingUpdate update);
  // Takes what is held out, leaving the slot empty.
  std::optional<PendingUpdate> take();
  // The held update's version text.
  std::optional<std::string> pending_version() const;
  // None: the slot was made without an updater (nothing is ever fetched).
  const std::shared_ptr<const UpdateServices>& services() const { return services_; }
  // Ends the check loop's waits, and a fetch in flight (the application
  // is ending).
  void stop_checks();
  std::stop_token checks_stop() const { return stop_.get_token(); }

  // Joins the fetch in flight as one more waiter, or starts `work` on a
  // thread of its own as the first (a fetch that was stopped is let end
  // first). `then`, when given, is called with the outcome. None when
  // `caller` stopped first.
  std::shared_ptr<FetchFlight> join_fetch(std::function<FetchOutcome(std::stop_token)> work, std::stop_token caller,
                                          std::function<void(const FetchOutcome&)> then = {});
  // The caller no longer waits for `flight`; the last to leave stops it.
  void leave_fetch(const std::shared_ptr<FetchFlight>& flight);
  // The fetch in flight, or the last one; none before the first. Its
  // `changed` is notified whenever a caller joins, leaves, or it ends.
  std::shared_ptr<FetchFlight> fetch_in_flight();

 private:
  std::function<void()> ready_;
  std::shared_ptr<const UpdateServices> services_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
  // The fetch in flight and its thread; the lock is taken before a
  // flight's own and held only to look at or replace them.
  std::mutex fetch_mutex_;
  std::shared_ptr<FetchFlight> flight_;
  std::thread fetcher_;
};

// The version text of the held update, or none.
std::optional<std::string> pending_update_version(const UpdateSlot& slot);

}  // namespace zor::app::update
