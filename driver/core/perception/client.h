#pragma once

// The perception client of the visual-region tool: either a fixed pair (a
// worker state and an optional extension installation) or a discovery
// source whose answer is cached by the installation's fingerprint. The
// runtime builds a fixed client without an installation, so every call that
// passes its checks answers `not_installed`; given an installation, the
// worker path runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/fifo_mutex.h"

namespace zor::driver::core::perception {

// Whether the program offers the visual-region tool: its client reaches a
// worker through the runtime's launcher once an installation is supplied.
inline constexpr bool kPerceptionClientBuilt = true;

class LaunchedWorker;

struct VerifiedExtensionIdentity {
  std::string id;
  std::string version;
};

struct WarmWorkerSettings {
  std::chrono::milliseconds startup_deadline{0};
  std::chrono::milliseconds inference_deadline{0};
  std::chrono::milliseconds shutdown_grace{0};
  std::chrono::milliseconds idle_timeout{0};
};

// What the worker path reads about one installed extension.
struct PerceptionInstallation {
  std::filesystem::path worker_executable;
  std::vector<std::filesystem::path> worker_arguments;
  std::optional<std::filesystem::path> acl_lease;
  std::optional<VerifiedExtensionIdentity> identity;
  std::uint64_t max_frame_length = 0;
  std::chrono::milliseconds request_deadline{0};
  std::optional<WarmWorkerSettings> warm;
};

// The per-installation worker state. The warm slot serialises everything
// done with the warm worker (served in arrival order, with an immediate
// try-lock); the cancellation generation moves on, and the notifier wakes
// every waiter, when the session cleanup cancels the state's work.
struct PerceptionClientState {
  PerceptionClientState() = default;
  // Stops the idle-expiry waiter (joined, unless this runs on it) before
  // the warm worker is dropped.
  ~PerceptionClientState();
  PerceptionClientState(const PerceptionClientState&) = delete;
  PerceptionClientState& operator=(const PerceptionClientState&) = delete;

  FifoMutex warm_slot;
  // The warm worker, under `warm_slot`; dropping it ends the worker.
  std::shared_ptr<LaunchedWorker> warm_worker;
  std::atomic<std::uint64_t> generation{0};
  std::mutex notifier_mutex;
  std::condition_variable_any notifier;
  // Under `notifier_mutex`: stopped, and replaced by a fresh one, by each
  // cancellation, so a warm call that noted the generation before it moved
  // on sees the stop in every wait (the slot's queue among them).
  std::stop_source cancellation;

  // The idle expiry: one waiter thread per state, started by the first warm
  // success, holding the state weakly. Under `expiry_mutex`: the use count
  // the latest success set and the instant from which its worker is idle
  // for long enough (none armed: nothing to expire).
  std::mutex expiry_mutex;
  std::condition_variable_any expiry_changed;
  bool expiry_armed = false;
  std::uint64_t expiry_use_count = 0;
  Clock::Steady expiry_due{};
  std::chrono::nanoseconds expiry_idle{0};
  std::chrono::nanoseconds expiry_grace{0};
  std::uint64_t expiry_plan = 0;  // moves on with every success
  Clock* expiry_clock = nullptr;
  std::jthread expiry_waiter;
};

// Cancels a state's work: the generation moves on, every waiter is woken,
// and the warm worker is dropped when no call holds the slot (a call that
// holds it keeps its worker and sees the generation). Never waits. False
// when the state is gone.
bool cancel_client_state(const std::weak_ptr<PerceptionClientState>& state);
void cancel_client_state(PerceptionClientState& state);

struct ResolvedPerception {
  std::shared_ptr<PerceptionClientState> state;
  std::shared_ptr<const PerceptionInstallation> installation;  // none: not installed
};

// Supplies installations. `fingerprint` names the installed extension
// (equal texts: the cached installation is current); `load` answers nothing
// when no installation is usable. Never called for two loads at once.
class PerceptionDiscoverySource {
 public:
  virtual ~PerceptionDiscoverySource() = default;
  virtual std::string fingerprint() = 0;
  virtual std::optional<ResolvedPerception> load() = 0;
};

class PerceptionClient {
 public:
  static std::shared_ptr<PerceptionClient> fixed(std::shared_ptr<PerceptionClientState> state,
                                                 std::shared_ptr<const PerceptionInstallation> installation = nullptr);
  static std::shared_ptr<PerceptionClient> discovering(std::shared_ptr<PerceptionDiscoverySource> source);

  // The state and installation for one call: a fixed client's pair, or the
  // discovery's; a source that throws gives a new empty state and no
  // installation.
  ResolvedPerception resolve() const;

  // Every state whose work the session cleanup must reach: the fixed one,
  // or the cached one and every retired one still alive.
  std::vector<std::shared_ptr<PerceptionClientState>> live_states() const;

 private:
  struct Discovery {
    std::shared_ptr<PerceptionDiscoverySource> source;
    mutable std::mutex cache_mutex;
    mutable std::mutex load_mutex;  // taken before the cache mutex, never after
    mutable std::optional<std::string> fingerprint;
    mutable ResolvedPerception cached;
    mutable std::vector<std::weak_ptr<PerceptionClientState>> retired;
  };

  ResolvedPerception discover() const;

  std::variant<ResolvedPerception, std::unique_ptr<Discovery>> form_;
};

// The runtime's "session_state" cleanup: cancels the work of every live
// state of the client (the retired states that are gone are forgotten).
void cancel_all_perception_work(const PerceptionClient& client);

}  // namespace zor::driver::core::perception
