#pragma once

// The application's one update state: at most one downloaded, verified
// release held in memory, behind the slot's own lock (held only to look at,
// copy from, store into or take out of it; no network work, waiting or
// installing under it). Shared by the application state, the check loop,
// the agent's update hook and the exit handling.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zor::app::update {

// One downloaded release whose signature was checked before it was stored.
struct PendingUpdate {
  std::string version;  // the release's version text
  std::string address;  // where it was downloaded from
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::vector<unsigned char> bytes;  // the whole installer file
};

class UpdateSlot {
 public:
  // `ready` is called once after each store, outside the lock.
  explicit UpdateSlot(std::function<void()> ready = {}) : ready_(std::move(ready)) {}

  // Replaces what is held (the older one dropped), then calls the notifier.
  void store(PendingUpdate update);
  // Takes what is held out, leaving the slot empty.
  std::optional<PendingUpdate> take();
  // The held update's version text.
  std::optional<std::string> pending_version() const;

 private:
  std::function<void()> ready_;
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
};

// The version text of the held update, or none.
std::optional<std::string> pending_update_version(const UpdateSlot& slot);

}  // namespace zor::app::update
