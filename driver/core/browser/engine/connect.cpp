#include "driver/core/browser/engine/connect.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <variant>

#include "driver/core/browser/engine/ownership.h"

namespace zor::driver::core::browser {
namespace {

constexpr std::string_view kReconnectedStale =
    "the browser reconnected and invalidated this target; re-run get_browser_state";
constexpr std::string_view kAttachmentChanged =
    "the browser attachment changed while reconnecting; re-run get_browser_state";
constexpr std::string_view kEndedWhileReconnecting = "the existing-profile grant ended while reconnecting";

BrowserRefusal engine_refusal(BrowserRefusalKind kind, std::string_view message) {
  return new_browser_error(kind, message);
}

BrowserRefusal stopped_refusal() {
  return engine_refusal(BrowserRefusalKind::route_unavailable, "the browser reconnect was stopped by its call");
}

consent::ProcessIdentity gate_identity(const ProcessIdentity& identity) {
  return consent::ProcessIdentity{identity.start_time, identity.executable, static_cast<std::uint64_t>(identity.pid)};
}

// One socket attempt of a reconnect on a thread of its own, so that the
// caller can race it against the prompt's delay and abandon it.
class SocketAttempt {
 public:
  using Outcome = std::expected<std::shared_ptr<CdpConnection>, std::string>;

  SocketAttempt(BrowserEngine& engine, std::string url, std::uint64_t old_generation, std::uint64_t new_generation,
                std::optional<Clock::Steady> deadline)
      : shared_(std::make_shared<Shared>()) {
    std::shared_ptr<BrowserToolState> state = engine.state;
    CdpConnector connect = engine.connect;
    SocketLivenessProbe probe = engine.liveness;
    std::stop_token stop = stop_.get_token();
    thread_ = std::thread([shared = shared_, state, connect, probe, url = std::move(url), old_generation,
                           new_generation, deadline, stop] {
      Outcome outcome = obtain_grant_socket(state->endpoints, state->grants.claims, state->clock, connect, probe, url,
                                            old_generation, new_generation, CdpCallWait{stop, deadline});
      std::lock_guard lock(shared->mutex);
      shared->outcome = std::move(outcome);
      shared->changed.notify_all();
    });
  }
  SocketAttempt(const SocketAttempt&) = delete;
  SocketAttempt& operator=(const SocketAttempt&) = delete;
  ~SocketAttempt() { abandon(); }

  // Waits until the attempt ended (true), `until` passed or `stop` (false).
  bool wait(const Clock& clock, Clock::Steady until, std::stop_token stop) {
    std::unique_lock lock(shared_->mutex);
    return clock.wait_until(lock, shared_->changed, until, stop, [&] { return shared_->outcome.has_value(); });
  }
  // Waits until the attempt ended (true) or `stop` (false), with no limit
  // of its own.
  bool wait_to_end(std::stop_token stop) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait(lock, stop, [&] { return shared_->outcome.has_value(); });
  }
  // The outcome once the attempt ended.
  Outcome take() {
    join();
    return std::move(*shared_->outcome);
  }
  // Stops the attempt and waits for its thread; a socket it still obtained
  // is handed back.
  std::optional<std::shared_ptr<CdpConnection>> abandon() {
    stop_.request_stop();
    join();
    if (shared_->outcome && *shared_->outcome) {
      auto connection = std::move(**shared_->outcome);
      shared_->outcome.reset();
      return connection;
    }
    return std::nullopt;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<Outcome> outcome;
  };
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<Shared> shared_;
  std::stop_source stop_;
  std::thread thread_;
};

void release_generation(BrowserToolState& state, std::string_view url, std::uint64_t generation) {
  (void)release_shared_endpoint_holder(state.endpoints, state.grants.claims, url, generation, state.clock);
}

}  // namespace

BrowserEngine::BrowserEngine(std::shared_ptr<BrowserToolState> state_in, CdpConnector connect_in)
    : state(std::move(state_in)), connect(std::move(connect_in)) {
  BrowserToolState* raw = state.get();
  liveness = [raw](const std::set<std::uint64_t>& generations, Clock::Steady now) {
    return any_identifier_within_replacement_window(raw->grants, generations, now);
  };
  auto random = std::make_shared<std::mt19937>(std::random_device{}());
  auto random_mutex = std::make_shared<std::mutex>();
  socket_first = [random, random_mutex] {
    std::lock_guard lock(*random_mutex);
    return ((*random)() & 1U) != 0;
  };
}

CdpConnector loop_connector(std::shared_ptr<PageLoop> loop, const Clock& clock) {
  return [loop = std::move(loop), &clock](std::string_view url, std::chrono::nanoseconds limit, std::stop_token stop) {
    return cdp_connect_websocket(loop, url, limit, clock, stop);
  };
}

BrowserRefusal route_unavailable_error(std::string_view text, BrowserRefusal failure) {
  return engine_refusal(BrowserRefusalKind::route_unavailable, std::string(text) + ": " + failure.message);
}

std::expected<std::shared_ptr<CdpConnection>, std::string> open_shared_endpoint_socket(SharedEndpointTable& table,
                                                                                       const Clock& clock,
                                                                                       const CdpConnector& connect,
                                                                                       std::string_view url,
                                                                                       const CdpCallWait& wait) {
  if (const auto port = ws_endpoint_port(url); port && attachment_port_count(*port) > 0) {
    return std::unexpected("this DevTools endpoint is owned by a first-class existing-profile attachment");
  }
  auto held = table.lock(clock, wait.stop, wait.deadline);
  if (!held) {
    return std::unexpected(table_wait_text(held.error()));
  }
  auto& entries = held->entries();
  if (auto found = entries.find(url); found != entries.end()) {
    if (found->second.attachment) {
      return std::unexpected("this DevTools endpoint is owned by an attachment generation");
    }
    if (found->second.connection && !found->second.connection->shared->closed.load()) {
      return found->second.connection;
    }
    entries.erase(found);
  }
  // Still under the lock: a second caller waits for this socket.
  auto opened = connect(url, kSocketConnectLimit, wait.stop);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  SharedEndpointEntry entry;
  entry.connection = *opened;
  entries.insert_or_assign(std::string(url), std::move(entry));
  return std::move(*opened);
}

std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> connect_owned_endpoint(BrowserEngine& engine,
                                                                                     std::string_view url,
                                                                                     const CdpCallWait& wait) {
  BrowserToolState& state = *engine.state;
  auto first = open_shared_endpoint_socket(state.endpoints, state.clock, engine.connect, url, wait);
  if (first) {
    return std::move(*first);
  }
  if (auto held = state.endpoints.lock(state.clock, wait.stop, wait.deadline)) {
    auto& entries = held->entries();
    if (auto found = entries.find(url); found != entries.end() && !found->second.attachment) {
      entries.erase(found);
    }
  }
  auto second = open_shared_endpoint_socket(state.endpoints, state.clock, engine.connect, url, wait);
  if (second) {
    return std::move(*second);
  }
  return std::unexpected(engine_refusal(BrowserRefusalKind::route_unavailable,
                                        "cannot connect to owned DevTools endpoint: " + first.error()));
}

std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> connect_for_binding(
    BrowserEngine& engine, std::string_view session, const BrowserTargetRecord& binding,
    const GrantCheckEnvironment& environment, const CdpCallWait& wait) {
  if (binding.generation == 0) {
    return connect_owned_endpoint(engine, binding.endpoint_url, wait);
  }
  std::optional<std::string_view> alias;
  if (binding.session_alias) alias = *binding.session_alias;
  auto reconnected =
      reconnect_existing_profile(engine, session, alias, static_cast<std::int64_t>(binding.pid), environment, wait);
  if (!reconnected) {
    return std::unexpected(std::move(reconnected.error()));
  }
  if (reconnected->snapshot.connection_generation != binding.generation) {
    return std::unexpected(engine_refusal(BrowserRefusalKind::binding_stale, kReconnectedStale));
  }
  return std::move(reconnected->connection);
}

std::expected<ReconnectedGrant, BrowserRefusal> reconnect_existing_profile(
    BrowserEngine& engine, std::string_view session, std::optional<std::string_view> alias, std::int64_t pid,
    const GrantCheckEnvironment& environment, const CdpCallWait& wait) {
  BrowserToolState& state = *engine.state;
  const Clock& clock = state.clock;
  const GrantKey key = existing_profile_grant_key(session, alias, pid);

  // R1, R2: a live grant whose socket still serves its generation.
  auto verified = verify_attachment_grant(state, key, pid, environment, wait.stop);
  if (!verified) {
    return std::unexpected(std::move(verified.error()));
  }
  if (!*verified) {
    return std::unexpected(engine_refusal(BrowserRefusalKind::consent_required,
                                          "no live existing-profile grant remains for this browser session"));
  }
  ExistingProfileGrant snapshot = std::move(**verified);
  if (auto socket =
          check_grant_socket(state.endpoints, clock, snapshot.endpoint_url, snapshot.connection_generation, wait)) {
    return ReconnectedGrant{std::move(*socket), std::move(snapshot)};
  }

  // R3, R4: under the gate of this browser and endpoint, once more.
  auto gate = engine.reconnect_gates.acquire(
      browser_gate_key(gate_identity(snapshot.approved_identity), snapshot.endpoint_url), clock, wait.stop);
  if (!gate) {
    return std::unexpected(stopped_refusal());
  }
  verified = verify_attachment_grant(state, key, pid, environment, wait.stop);
  if (!verified) {
    return std::unexpected(std::move(verified.error()));
  }
  if (!*verified) {
    return std::unexpected(engine_refusal(BrowserRefusalKind::consent_required, kEndedWhileReconnecting));
  }
  snapshot = std::move(**verified);
  if (auto socket =
          check_grant_socket(state.endpoints, clock, snapshot.endpoint_url, snapshot.connection_generation, wait)) {
    return ReconnectedGrant{std::move(*socket), std::move(snapshot)};
  }
  const Clock::Steady loop_deadline = clock.now() + kReconnectLoopLimit;
  bool attempt_failed = false;

  for (;;) {
    // R5: the loop head, and the proof that this is still the approved
    // browser at the approved endpoint.
    if (clock.now() >= loop_deadline || snapshot.reconnect_budget == 0) {
      break;
    }
    if (wait.stop.stop_requested()) {
      return std::unexpected(stopped_refusal());
    }
    if (snapshot.pid != pid || snapshot.engine_family != "chromium") {
      end_existing_profile_grant(state, key);
      return std::unexpected(engine_refusal(BrowserRefusalKind::consent_required,
                                            "the reconnect request no longer matches the approved browser identity"));
    }
    auto classified = state.platform->classify_browser_process(pid, wait.stop);
    if (!classified) {
      return std::unexpected(std::move(classified.error()));
    }
    if (!classified->recognized_browser || classified->approved_embedded_host) {
      end_existing_profile_grant(state, key);
      return std::unexpected(engine_refusal(BrowserRefusalKind::consent_required,
                                            "the approved process is no longer a supported Chromium browser"));
    }
    auto identity = state.platform->read_process_identity(pid, wait.stop);
    if (!identity) {
      return std::unexpected(std::move(identity.error()));
    }
    if (!*identity || !same_process_identity(**identity, snapshot.approved_identity)) {
      end_existing_profile_grant(state, key);
      return std::unexpected(
          engine_refusal(BrowserRefusalKind::consent_required,
                         "the browser process changed; existing-profile attachment needs fresh approval"));
    }
    auto endpoint = state.platform->validate_loopback_devtools_endpoint(pid, snapshot.endpoint_url, wait.stop);
    std::optional<BrowserRefusal> endpoint_refusal;
    if (!endpoint) {
      endpoint_refusal = std::move(endpoint.error());
    } else if (!*endpoint) {
      endpoint_refusal = engine_refusal(BrowserRefusalKind::requires_setup,
                                        "the approved browser endpoint disappeared during reconnect");
    } else if ((*endpoint)->owner_pid != pid) {
      endpoint_refusal = engine_refusal(BrowserRefusalKind::endpoint_owner_mismatch,
                                        "the reconnect endpoint is not owned by the approved browser process");
    }
    if (endpoint_refusal) {
      if (endpoint_refusal->kind == BrowserRefusalKind::requires_setup ||
          endpoint_refusal->kind == BrowserRefusalKind::endpoint_owner_mismatch) {
        return std::unexpected(grant_without_attachment_refusal(state, key, snapshot, std::move(*endpoint_refusal)));
      }
      return std::unexpected(std::move(*endpoint_refusal));
    }
    if ((*endpoint)->websocket_url != snapshot.endpoint_url) {
      end_existing_profile_grant(state, key);
      return std::unexpected(engine_refusal(BrowserRefusalKind::endpoint_owner_mismatch,
                                            "the browser DevTools endpoint changed during reconnect"));
    }

    // R6: the attempt is authorised, spending budget and taking a generation.
    const std::uint64_t old_generation = snapshot.connection_generation;
    std::uint64_t new_generation = 0;
    {
      std::lock_guard lock(state.grants.mutex);
      ExistingProfileGrant* grant = find_existing_profile_grant(state.grants.active, key);
      if (grant == nullptr) {
        return std::unexpected(engine_refusal(BrowserRefusalKind::consent_required,
                                              "no live existing-profile grant remains for reconnect"));
      }
      if (const auto* detached = std::get_if<grant_state::Detached>(&grant->state)) {
        return std::unexpected(detached->refusal);
      }
      if (grant->connection_generation != old_generation) {
        return std::unexpected(engine_refusal(BrowserRefusalKind::binding_stale, kAttachmentChanged));
      }
      if (grant->reconnect_budget == 0) {
        return std::unexpected(engine_refusal(BrowserRefusalKind::reconnect_exhausted,
                                              "the bounded existing-profile reconnect budget is exhausted"));
      }
      grant->reconnect_budget -= 1;
      new_generation = state.grants.take_generation();
      grant->connection_generation = new_generation;
      grant->last_used_at = clock.now();
    }

    // R7: the old generation's entries go; the socket races the prompt.
    browser_store_remove_matching(*state.store, static_cast<std::uint64_t>(pid), old_generation);
    const auto attempt = static_cast<std::uint8_t>(std::max(3 - static_cast<int>(snapshot.reconnect_budget), 0) + 1);
    SocketAttempt socket(engine, snapshot.endpoint_url, old_generation, new_generation, wait.deadline);
    const Clock::Steady prompt_at = clock.now() + kReconnectPromptDelay;
    bool socket_done = socket.wait(clock, prompt_at, wait.stop);
    if (!socket_done && wait.stop.stop_requested()) {
      if (socket.abandon()) release_generation(state, snapshot.endpoint_url, new_generation);
      return std::unexpected(stopped_refusal());
    }
    // Both ready: the coin decides which one counts as first.
    const bool timer_first = !socket_done || (clock.now() >= prompt_at && !engine.socket_first());
    if (timer_first) {
      auto shown = std::make_shared<std::atomic<bool>>(false);
      auto prompted =
          state.platform->prompt_existing_profile_reconnect(shown, pid, snapshot.window_id, attempt, wait.stop);
      if (!prompted) {
        if (socket.abandon()) release_generation(state, snapshot.endpoint_url, new_generation);
        (void)state.platform->close_existing_profile_reconnect_prompt(pid, snapshot.window_id);
        if (prompted.error().kind == BrowserRefusalKind::consent_revoked) {
          end_existing_profile_grant(state, key);
        }
        return std::unexpected(std::move(prompted.error()));
      }
      if (!socket.wait_to_end(wait.stop)) {
        if (socket.abandon()) release_generation(state, snapshot.endpoint_url, new_generation);
        return std::unexpected(stopped_refusal());
      }
    }
    auto outcome = socket.take();

    // R8: the grant must still be this attempt's.
    auto checked = check_existing_profile_grant(state, key, environment);
    const bool current =
        checked && *checked && (*checked)->attached() && (*checked)->connection_generation == new_generation;
    if (current && outcome) {
      return ReconnectedGrant{std::move(*outcome), std::move(**checked)};
    }
    if (current) {
      attempt_failed = true;
      snapshot = std::move(**checked);
      continue;
    }
    if (outcome) {
      outcome->reset();
      release_generation(state, snapshot.endpoint_url, new_generation);
    }
    if (!checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (!*checked) {
      return std::unexpected(engine_refusal(BrowserRefusalKind::consent_required, kEndedWhileReconnecting));
    }
    if (const auto* detached = std::get_if<grant_state::Detached>(&(*checked)->state)) {
      return std::unexpected(detached->refusal);
    }
    return std::unexpected(engine_refusal(BrowserRefusalKind::binding_stale, kAttachmentChanged));
  }

  // R9: exhausted.
  end_existing_profile_grant(state, key);
  BrowserRefusal exhausted =
      engine_refusal(BrowserRefusalKind::reconnect_exhausted,
                     "the bounded existing-profile reconnect attempts did not establish a proven browser socket");
  Json detail = Json::object();
  detail["attempt_limit"] = 3;
  detail["last_error"] = attempt_failed ? Json("connection_failed") : Json(nullptr);
  detail["retryable"] = false;
  exhausted.detail = std::move(detail);
  return std::unexpected(std::move(exhausted));
}

}  // namespace zor::driver::core::browser
