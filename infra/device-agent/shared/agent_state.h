#pragma once

// The device agent's shared state: one per agent, reached through a shared
// handle. The device link's service holds one handle, every stream job gets
// its own, and every request takes a fresh one.
//
// Each group of fields has its own lock, held for one read or one update and
// never while another is held or while the platform is called. The paused
// flag and the activity ids are atomics read without a lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/broadcast.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/reader.h"
#include "infra/device-agent/shared/turns.h"
#include "infra/device-agent/shared/updater.h"
#include "infra/device-agent/shared/vault_state.h"

namespace zor::infra::device_agent::server {
class AgentRouter;
}

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {
class AudioPlatform;
}

namespace zor::infra::device_agent::shared {

class DriverBridge;

// Whose computer it is right now: the person's, or taken by the agent for
// foreground work (the front held: the person's input held too). An agent
// that runs unattended never moves it: it stays the person's and no use
// event is sent.
enum class UseState : std::uint8_t { person, agent };

// Use events on `use_sender`, as the application reads them.
inline constexpr std::uint8_t kUseReleased = 0;  // given back by the agent (/use/release, idleness)
inline constexpr std::uint8_t kUsePaused = 1;    // taken back by the person (the pause command, Escape)
inline constexpr std::uint8_t kUseTaken = 2;     // taken for foreground work

// What the person had when the agent took the front, put back when it is
// given back: the window in front (the first listed window marked active),
// the process of the application in front, and the pointer.
struct PersonContext {
  std::optional<platform::WindowRecord> window;
  std::optional<std::uint32_t> foreground_pid;
  std::optional<platform::ScreenPoint> cursor;
};

// The idle watchdogs of one agent (screen/front.h): they hold this rather
// than the agent between passes, and the agent stops them and waits for
// them as it goes.
struct FrontWatch {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::stop_source stop;
  std::size_t running = 0;     // watchdog threads not ended
  std::uint64_t passes = 0;    // passes done, by every watchdog
};

// Phases of an action on the activity broadcast.
inline constexpr std::uint8_t kActivityFailed = 0;
inline constexpr std::uint8_t kActivityDone = 1;
inline constexpr std::uint8_t kActivityStarted = 2;

// What the agent is doing, for the person: one record when an action starts,
// one with the same id when it ends.
struct AgentActivity {
  std::string summary;
  std::optional<platform::WindowRecord> window;
  std::uint64_t id = 0;
  // Works the computer rather than only looking at it.
  bool acts = false;
  std::uint8_t phase = kActivityStarted;

  friend bool operator==(const AgentActivity&, const AgentActivity&) = default;
};

// Where the service's file storage lives, as the device link last reported
// it: not known (every storage link is refused), any host, or one host name
// (a port may follow).
struct StorageHost {
  enum class Kind : std::uint8_t { unset, any, one };
  Kind kind = Kind::unset;
  std::string host;

  friend bool operator==(const StorageHost&, const StorageHost&) = default;
};

// The windows the service's agent holds on the screen stream, or the whole
// screen. No windows and no screen is a view too: a black display.
struct HeldView {
  std::vector<std::string> windows;
  bool screen = false;

  friend bool operator==(const HeldView&, const HeldView&) = default;
};

// The display the screen stream shows, and its top-left corner on the
// virtual screen.
struct StreamedDisplay {
  std::uint32_t number = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend bool operator==(const StreamedDisplay&, const StreamedDisplay&) = default;
};

// An empty notification: the displays in view, or the one streamed, changed.
struct DisplayChange {
  friend bool operator==(const DisplayChange&, const DisplayChange&) = default;
};

struct AgentState : std::enable_shared_from_this<AgentState> {
  AgentState() = default;
  AgentState(std::shared_ptr<server::AgentRouter> router_in, const Clock* clock_in)
      : router(std::move(router_in)), clock(clock_in) {}
  // Stops the idle watchdogs and waits for them to end.
  ~AgentState();
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  // Where each HTTP request goes.
  std::shared_ptr<server::AgentRouter> router;
  // Dates the answers and times the vault's holds, the busy count and the
  // target window.
  const Clock* clock = &system_clock();

  // The person's desktop; set where the agent starts.
  std::shared_ptr<platform::DesktopPlatform> platform;
  // The desktop seam under it, through which the command routes start and
  // follow programs; null where the agent runs over a test platform.
  zor::platform::Platform* desktop = nullptr;

  // The person's pause setting: the application's pause and resume commands
  // store it, the router and the request task read it.
  std::atomic<bool> paused{false};

  // The home folder as found at start-up, and resolved.
  std::string home;
  std::string home_resolved;
  // The file system and environment as paths see them.
  const PathHost* paths = &host_paths();

  // A file of authorities the storage transfers trust besides the system's;
  // set at start by tests only.
  std::string storage_test_authority;

  // The service's storage host; read through `agent_storage_host`.
  mutable std::shared_mutex storage_host_mutex;
  StorageHost storage_host;

  // The owner's limits; read through `owner_limits_snapshot`.
  mutable std::shared_mutex limits_mutex;
  OwnerLimits limits;

  // The vault state behind the vault lock (shared/vault_state.h); its
  // hashes are keyed where the agent starts.
  AgentVault vault;
  // The driver bridge the vault fill types through; unset: the process's
  // (tests hand their own).
  std::function<std::expected<std::shared_ptr<DriverBridge>, AgentError>()> fill_bridge;
  // The system's random generators, for the vault's keys and marks; set
  // where the agent starts (none: every key request fails "couldn't make a
  // key").
  zor::platform::Random* random = nullptr;

  // Turn-taking among the requests that look at or act on the screen.
  TurnQueue turns;
  // The screen reader's last reading of each place.
  ReadingStore readings;
  // Where the web-font service's stylesheets live: the start of every font
  // link /desktop/theme takes (scheme, host and "/").
  std::string web_font_stylesheets = "https://fonts.googleapis.com/";

  // The application's updater; none when the computer updates with its
  // system image. Its read lock is held while one of its operations runs.
  mutable std::shared_mutex updater_mutex;
  std::shared_ptr<AgentUpdater> updater;

  // Guarded by `use_mutex`.
  mutable std::mutex use_mutex;
  UseState use_state = UseState::person;
  // The agent runs with nobody at the computer (VORN_UNATTENDED is "1" at
  // start): the front is never taken, the use state never moved and no use
  // event sent. Set at start-up.
  std::atomic<bool> unattended{false};
  Broadcast<std::uint8_t> use_sender{16};

  // The front (screen/front.h). Locks in this order, each let go before the
  // next is taken: `use_mutex`, `context_mutex`, `hold_mutex`,
  // `busy_mutex`.
  mutable std::mutex context_mutex;
  std::optional<PersonContext> person_context;
  mutable std::mutex hold_mutex;
  std::unique_ptr<platform::HoldHandle> hold;
  std::shared_ptr<FrontWatch> front_watch = std::make_shared<FrontWatch>();

  Broadcast<AgentActivity> activity_sender{64};

  // Guarded by `busy_mutex`: actions in progress, and the last activity
  // (when the last one ended, or the front was taken); the front is given
  // back once none is in progress for `idle_limit` after it.
  mutable std::mutex busy_mutex;
  std::uint64_t busy_count = 0;
  std::optional<Clock::Steady> last_busy_end;
  std::chrono::milliseconds idle_limit{30'000};

  // Guarded by `target_mutex`: the window of the latest targeted action and
  // when it was noted.
  mutable std::mutex target_mutex;
  std::optional<platform::WindowRecord> last_target_window;
  Clock::Steady target_noted_at{};

  std::atomic<std::uint64_t> next_activity_id{0};

  // The screen lock: held to copy or store these fields, never across a
  // platform call, a capture or a sleep. The events stream writes the held
  // view and the requested display; the screen grabber writes the displays
  // in view and the one streamed, which the viewer input reads.
  mutable std::mutex screen_mutex;
  std::optional<HeldView> held_view;
  std::optional<std::uint32_t> requested_display;
  std::vector<std::uint32_t> display_numbers;
  std::optional<StreamedDisplay> streamed_display;
  std::size_t events_viewers = 0;
  // Sent on (outside the lock) when the displays in view or the streamed
  // display's number change.
  Broadcast<DisplayChange> display_changes{8};

  // When a viewer last sent pointer or key input (none before the first);
  // the viewer input stamps it, the focus watcher reads it.
  mutable std::mutex viewer_input_mutex;
  std::optional<Clock::Steady> last_viewer_input;

  // The focus watcher (screen/focus.h) publishes the focus values the
  // events streams report (none: nothing that takes text is focused); the
  // first events stream starts its threads, once.
  Broadcast<std::optional<std::string>> focus_broadcast{16};
  std::once_flag focus_threads_once;

  // The agent's sound (audio/audio_platform.h): read through `agent_audio`,
  // which copies the reference under the read lock (the soundless one while
  // none is set).
  mutable std::shared_mutex audio_mutex;
  std::shared_ptr<audio::AudioPlatform> audio;
};

// A copy of the owner's limits, taken under their read lock.
OwnerLimits owner_limits_snapshot(const AgentState& agent);
void set_owner_limits(AgentState& agent, OwnerLimits limits);

// Replaces the storage host: none is unset, a text is that one host.
void agent_set_service_host(AgentState& agent, std::optional<std::string> host);
void agent_set_storage_host(AgentState& agent, StorageHost host);
// A copy, taken under the read lock.
StorageHost agent_storage_host(const AgentState& agent);

// The use state, read under its lock.
UseState agent_use_state(const AgentState& agent);

// Counts an action in progress.
void agent_busy_begin(AgentState& agent);
// Ends one: the count goes down by one (never below zero) and the end time
// is stamped.
void agent_busy_end(AgentState& agent);
std::uint64_t agent_busy_count(const AgentState& agent);

// Replaces the latest target window (none clears it) and stamps the time.
void agent_note_target_window(AgentState& agent, std::optional<platform::WindowRecord> window);
std::optional<platform::WindowRecord> agent_last_target_window(const AgentState& agent);

}  // namespace zor::infra::device_agent::shared
