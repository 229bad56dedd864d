#pragma once

// The running application's shared state: one per process, built by the
// set-up step and kept under the shell's management, where every command,
// background task and the exit handling find it by its type. Each part has
// its own guard, held for one step only: read or copy a value, store a
// value, or change the settings and write the settings file. No network
// call, no wait for another task and no event is made under one of these
// locks, except the settings file's write under the settings lock.
//
// Lock order, where two are held together (nothing takes a pair the other
// way round):
//   the link's unpaired note before `settings_mutex`, and `updates_mutex`
//   before the carried log (the status snapshot);
//   `settings_mutex` before the device agent's limits lock, and
//   `updates_mutex` before the agent's updater lock (the main task).
//
// `paused`, the link's tunnel flag and the activity clock's members are
// single atomics read without a lock. Handles (agent, update slot, link)
// are copied out under their lock and used after it is let go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/clock.h"
#include "infra/device-core/link_state.h"
#include "src/activity/aura_state.h"
#include "src/app/settings.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::app::update {
class UpdateSlot;
}

namespace zor::app {

// The device link's version text of the landed link (its hello says it).
inline constexpr char kAppVersion[] = "0.1.0";

// The agent's work clock: whole milliseconds from a monotonic base taken
// the first time anything reads it, never wall-clock times. The three
// members are separate atomics, written one by one; `since_ms` is never 0
// once set.
class ActivityClock {
 public:
  explicit ActivityClock(const Clock& clock = system_clock()) : clock_(&clock) {}

  // Milliseconds since the base; the first call takes the base (and so
  // answers 0).
  std::uint64_t now_ms() const;

  std::atomic<std::uint64_t> last_ms{0};   // when the last acting action ended
  std::atomic<std::uint64_t> since_ms{0};  // when the current period began
  std::atomic<bool> acting{false};         // an acting action runs now

 private:
  const Clock* clock_;
  mutable std::once_flag base_once_;
  mutable Clock::Steady base_{};
};

// The agent counts as acting while an acting action runs and for 400 ms
// after the last one ended: the Esc stop ignores the key then, and the
// card's Stop button stays click-through.
inline constexpr std::uint64_t kActingQuietMs = 400;
bool agent_counts_as_acting(const ActivityClock& clock);

// What the service last said about the agent holding this computer, and
// when that answer arrived (monotonic). None before the first answer.
struct HoldAnswer {
  bool held = false;
  std::chrono::steady_clock::time_point arrived;
};

struct App {
  // The settings file; never changes.
  std::filesystem::path settings_path;
  std::mutex settings_mutex;
  AppSettings settings;

  // The running device agent (none before the main task starts it).
  std::mutex agent_mutex;
  std::shared_ptr<infra::device_agent::shared::AgentState> device_agent;

  // The device link's records: the tunnel flag (`tunnel_up`), the unpaired
  // note (`unpaired`), the version and the internet share. The handle never
  // changes.
  std::shared_ptr<infra::device_core::DeviceLinkState> link;

  // The agent's work clock; the handle never changes.
  std::shared_ptr<ActivityClock> activity_clock;

  // The update slot (none until the set-up step stores it).
  std::mutex updates_mutex;
  std::shared_ptr<update::UpdateSlot> updates;

  // What the activity windows show.
  std::mutex activity_mutex;
  activity::AuraState activity;

  std::mutex hold_mutex;
  std::optional<HoldAnswer> hold;

  // Set and cleared with the settings' `paused` by pause and resume; what
  // other threads read.
  std::atomic<bool> paused{false};

  // The async runtime the application's tasks run on.
  boost::asio::any_io_executor runtime;

  // The computer ids whose supervisor runs: a second one for an id would
  // push the first's hub connection off.
  std::mutex tunnels_mutex;
  std::set<std::string> tunnels;
};

// A bare state (the link's tests): empty settings with sharing off, no
// settings file, the link's records made with a cleared tunnel flag, no
// unpaired id, `version` and a new internet share.
std::shared_ptr<App> make_app(std::string version, boost::asio::any_io_executor runtime);

// The set-up step's state: the settings as loaded and their file, the
// share's flag from `share_internet`, `paused` from the settings, an
// activity clock on `clock`, no agent, no update slot, nothing shown, no
// hold answer.
std::shared_ptr<App> make_app(std::filesystem::path settings_path, AppSettings settings, std::string version,
                              boost::asio::any_io_executor runtime, const Clock& clock = system_clock());

// Accessors, each one lock for one step.
std::optional<std::string> app_computer_id(App& app);
std::shared_ptr<infra::device_agent::shared::AgentState> app_agent(App& app);
std::shared_ptr<update::UpdateSlot> app_update_slot(App& app);
// The activity text the status calls `doing`: none while nothing is shown.
std::optional<std::string> app_doing(App& app);
void app_store_hold(App& app, HoldAnswer answer);
// Stores `computer_id` and saves the settings in one hold.
std::expected<void, std::string> app_store_computer_id(App& app, std::optional<std::string> computer_id);

}  // namespace zor::app
