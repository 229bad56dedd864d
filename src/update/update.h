#pragma once

// The update operations over the application's one slot: a check of the
// feed that downloads and holds a verified newer release, the background
// check loop, the install (two seconds after it was asked for, then the
// restart), the install as the application quits, and the agent's update
// hook.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/device-agent/shared/updater.h"
#include "src/update/update_slot.h"

namespace zor::app::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::seconds kInstallDelay{2};
inline constexpr char kNoUpdater[] = "this application was built without an updater";
inline constexpr char kUpdateWentAway[] = "The update went away before it could be installed; try again.";
inline constexpr char kStoppedWaiting[] = "the update check was left before it ended";
// The agent's update requests that may wait for a check at once, each on a
// worker of the agent's; a request past them is refused at once.
inline constexpr std::size_t kMaxAgentUpdateWaits = 8;
inline constexpr char kTooManyWaiting[] =
    "Other update requests are already waiting for the check in progress; try again once it has ended.";

// The held update's version at once; else the feed is checked and a newer
// release downloaded, verified and stored (the notifier called): its
// version; nothing when this version is current; an error text. One check
// is in flight at a time: a call while one runs waits for its outcome. A
// caller whose `stop` is requested stops waiting at once
// (`kStoppedWaiting`); the check or download ends when nobody waits for
// it any more.
FetchOutcome fetch_update(UpdateSlot& slot, std::stop_token stop = {});
// The same without blocking: `then` is called with the outcome, at once
// when an update is held, else on the fetch's thread once it ends. Such a
// caller waits to the end.
void fetch_update_then(UpdateSlot& slot, std::function<void(const FetchOutcome&)> then);

// 30 s after it starts, then every 6 hours on the services' clock: a
// fetch, whose error is logged "vorn: couldn't check for an update: ".
// Runs until the slot's checks are stopped.
void update_check_loop(std::shared_ptr<UpdateSlot> slot);

// Takes the held update out and starts `install_update_task` with it on the
// runtime; its version, or nothing when none was held.
std::optional<std::string> begin_install(const std::shared_ptr<UpdateSlot>& slot);

// 2 s later: the install, then the restart; a failure is logged
// "vorn: the update didn't install: ".
void install_update_task(PendingUpdate update, std::shared_ptr<const UpdateServices> services);

// At exit: a held update is installed (no restart); a failure is logged
// "vorn: the update didn't install as the app quit: ".
void install_pending_on_exit(UpdateSlot& slot);

// The install step: the bytes verified again, then the services' install.
std::expected<void, std::string> install_update_bytes(const UpdateServices& services, const PendingUpdate& update);

// Writes the installer to `folder`/updates/ atomically, readable by its
// owner only; it is never run.
std::expected<void, std::string> stage_installer(const std::filesystem::path& folder, const PendingUpdate& update);

// The agent's update operations over the slot.
class AgentUpdateHook final : public infra::device_agent::shared::AgentUpdater {
 public:
  AgentUpdateHook(std::shared_ptr<UpdateSlot> slot, std::string version)
      : slot_(std::move(slot)), version_(std::move(version)) {}
  std::string version() const override { return version_; }
  std::optional<std::string> offered_version() const override { return pending_update_version(*slot_); }
  // Blocks the calling thread for a check and a download it needs, until
  // `stop` (the caller has gone).
  std::expected<std::string, std::string> update(const std::optional<std::string>& feed,
                                                 std::stop_token stop) override;

 private:
  std::shared_ptr<UpdateSlot> slot_;
  std::string version_;
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace zor::app::update
