#include "driver/sdk/runtime/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "common/uuid.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/session_binding.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/history/writer.h"
#include "driver/core/home/paths.h"
#include "driver/core/session/runtime_sweep.h"
#include "lib/text/number_text.h"
#include "driver/platform-windows/overlay/cursor_hooks.h"
#include "driver/platform-windows/overlay/thread.h"
#include "driver/platform-windows/state/build.h"
#include "driver/core/perception/tool.h"
#include "driver/platform-windows/perception/containment/launch.h"
#include "platform/sim/pipes.h"
#include "driver/sdk/runtime/runtime_tools.h"
#include "platform/platform.h"

namespace zor::driver::sdk::runtime {

using core::authz::RuntimeAuthorizationCeiling;
using core::authz::SessionAuthorizationContext;

// ---- Authorization ---------------------------------------------------------------

void revoke_session_authorization(DaemonAuthorizationState& state, const core::authz::TrustedSessionHandle& key) {
  core::authz::revoke_trusted_session(state.contexts, key);
}

void revoke_all_session_authorizations(DaemonAuthorizationState& state) {
  core::authz::revoke_all_trusted_sessions(state.contexts);
}

// ---- The driver state ------------------------------------------------------------

RuntimeDriverState::~RuntimeDriverState() {
  // The runtime's hooks first (each removal takes the hook registry's lock
  // alone), then the build with its own entries.
  for (const auto id : hook_ids) {
    sessions.cleanup_hook_unregister(id);
  }
  hook_ids.clear();
  registry.reset();
}

// ---- Idle lifetimes and clocks ---------------------------------------------------

std::uint64_t read_idle_ttl_secs(const core::home::Environment& environment, std::string_view name) {
  const auto value = environment.get(name);
  if (!value) {
    return kDefaultIdleTtlSeconds;
  }
  // Digits with at most one leading "+"; zero or anything else is the default.
  const auto seconds = text::parse_u64_decimal(*value);
  if (!seconds || *seconds == 0) {
    return kDefaultIdleTtlSeconds;
  }
  return *seconds;
}

std::uint64_t unix_time_secs(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since < Clock::System::duration::zero()) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

namespace {

// Seconds as a duration of the registry's clock, saturating far beyond any
// session's life.
std::chrono::nanoseconds sweeper_idle_duration(std::uint64_t seconds) {
  constexpr std::uint64_t kLongest =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 1'000'000'000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

}  // namespace

// ---- The sweeper's channel -------------------------------------------------------

// The stop channel: a stop message, or the sender's end (every sender
// dropped). The sweeper's wait ends on either.
struct SweeperChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool stop_sent = false;
  bool closed = false;

  void send_stop() {
    std::lock_guard lock(mutex);
    stop_sent = true;
    changed.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

namespace {

// What the sweeper thread owns: the receiving side, the weak runtime, the
// two lifetimes, its clock and the test's turn callback.
struct SweeperThreadState {
  std::shared_ptr<SweeperChannel> channel;
  std::weak_ptr<EmbeddedRuntime> runtime;
  std::chrono::nanoseconds session_idle_ttl{};
  std::uint64_t recording_idle_ttl_secs = 0;
  Clock* clock = nullptr;
  std::function<void()> after_turn;
};

void idle_sweeper(SweeperThreadState state) {
  for (;;) {
    {
      std::unique_lock lock(state.channel->mutex);
      // Looked at before the wait: a teardown this thread ran at the end of
      // the last turn has sent the stop already, and the clock may be gone.
      if (state.channel->stop_sent || state.channel->closed) {
        return;
      }
      state.clock->wait_until(lock, state.channel->changed, state.clock->now() + kSweeperPeriod, {},
                              [&] { return state.channel->stop_sent || state.channel->closed; });
      if (state.channel->stop_sent || state.channel->closed) {
        return;
      }
    }
    {
      std::shared_ptr<EmbeddedRuntime> runtime = state.runtime.lock();
      if (!runtime || runtime->gate.load() >= gate_state::shut_down) {
        return;
      }
      run_sweeper_turn(*runtime, state.session_idle_ttl, state.recording_idle_ttl_secs);
      // The last reference may go here: the teardown then runs on this
      // thread and does not wait for it.
    }
    if (state.after_turn) {
      state.after_turn();
    }
  }
}

}  // namespace

void run_sweeper_turn(EmbeddedRuntime& runtime, std::chrono::nanoseconds session_idle_ttl,
                      std::uint64_t recording_idle_ttl_secs) {
  auto& sessions = runtime.sessions();
  const std::string prefix = runtime.label_prefix();

  // The orphan pass.
  core::session::sweep_orphaned_sessions(sessions);

  // The idle pass: labels under the registry lock, each end decided again
  // under the end's own locks.
  std::vector<std::string> idle;
  {
    auto locked = sessions.lock();
    idle = core::session::list_idle_sessions(locked, prefix, locked.now(), session_idle_ttl);
  }
  for (const auto& label : idle) {
    core::session::end_idle_session(sessions, label, session_idle_ttl);
  }

  // The recording's idle stop: only the recording seen in the snapshot.
  const std::uint64_t now = unix_time_secs(runtime.clock());
  const std::uint64_t last = runtime.last_call_secs.load();
  const std::uint64_t idle_span = now >= last ? now - last : 0;
  if (idle_span >= recording_idle_ttl_secs && runtime.state->recordings) {
    const auto snapshot = runtime.state->recordings->recording_state_snapshot();
    if (snapshot.enabled && snapshot.recording_id) {
      (void)runtime.state->recordings->stop_active_recording(
          core::recording::RecordingSelector::with_id(*snapshot.recording_id));
    }
  }
}

void stop_idle_sweeper(EmbeddedRuntime& runtime) {
  std::lock_guard slot(runtime.sweeper_mutex);
  if (!runtime.sweeper) {
    return;
  }
  SweeperHandle handle = std::move(*runtime.sweeper);
  runtime.sweeper.reset();
  handle.channel->send_stop();
  if (handle.thread.joinable()) {
    if (handle.thread.get_id() == std::this_thread::get_id()) {
      // The teardown runs inside the sweeper's own turn: the stop message
      // ends its loop before the next wait.
      handle.thread.detach();
    } else {
      handle.thread.join();
    }
  }
  handle.channel->close();
}

// ---- The runtime -----------------------------------------------------------------

EmbeddedRuntime::EmbeddedRuntime(std::shared_ptr<RuntimeDriverState> state,
                                 std::shared_ptr<DaemonAuthorizationState> authorization,
                                 std::shared_ptr<const SessionAuthorizationContext> context, std::uint64_t created_at,
                                 const EmbeddedRuntimeServices& services)
    : state(std::move(state)), authorization(std::move(authorization)), context(std::move(context)),
      created_at(created_at), call_entry(created_at), sessions_(*services.sessions), clock_(*services.clock),
      teardown_(services.teardown) {
  // The driver context: what the call sequence reads of this runtime.
  const auto& registry = *this->state->registry;
  driver_context_.tools = registry.tools;
  driver_context_.sessions = &sessions_;
  driver_context_.revoked = &core::tool::revoked_runtimes();
  if (registry.session_records) {
    driver_context_.launched = registry.session_records->launched_processes.get();
    driver_context_.consent = registry.session_records->consent.get();
  }
  if (services.platform != nullptr) {
    driver_context_.processes = &services.platform->processes();
    driver_context_.platform = services.platform;
    driver_context_.window_owner = core::authz::platform_window_owner_lookup(*services.platform);
  }
  driver_context_.policies = services.policies;
  driver_context_.environment = services.environment;
  driver_context_.recording = this->state->recordings.get();
  if (services.computer_history) {
    history_ = services.computer_history();
    driver_context_.history = history_.get();
  }
  driver_context_.captures = registry.capture_registry.get();
  driver_context_.clock = &clock_;

  auto& sessions = sessions_;
  if (!teardown_.end_runtime_sessions) {
    teardown_.end_runtime_sessions = [&sessions](std::string_view prefix) {
      core::session::end_runtime_sessions(sessions, prefix);
    };
  }
  if (!teardown_.forget_runtime_sessions) {
    teardown_.forget_runtime_sessions = [&sessions](std::string_view prefix) {
      core::session::forget_runtime_sessions(sessions, prefix);
    };
  }
  if (!teardown_.remove_runtime_identity) {
    teardown_.remove_runtime_identity = [&sessions](std::string_view identity) {
      core::session::remove_runtime_identity(sessions, identity);
    };
  }
  if (!teardown_.clear_runtime_suspension) {
    teardown_.clear_runtime_suspension = [revoked = driver_context_.revoked](std::string_view identity) {
      core::session::clear_runtime_suspension(*revoked, identity);
    };
  }
}

std::string EmbeddedRuntime::runtime_id_text() const { return core::session::runtime_id_text(runtime_id()); }

std::string EmbeddedRuntime::label_prefix() const { return core::session::runtime_namespace_prefix(runtime_id()); }

EmbeddedRuntime::~EmbeddedRuntime() {
  // 1. Shut the gate for good, remembering how it stood.
  const std::uint8_t previous = call_entry.shut_down();
  // 2. The sweeper.
  stop_idle_sweeper(*this);
  // 3. Every session authorization of the runtime.
  revoke_all_session_authorizations(*authorization);
  // 4. What the process-wide stores keep under this runtime.
  const std::string prefix = label_prefix();
  const std::string identity = runtime_id_text();
  teardown_.end_runtime_sessions(prefix);
  teardown_.forget_runtime_sessions(prefix);
  teardown_.remove_runtime_identity(identity);
  teardown_.clear_runtime_suspension(identity);
  // 5. An active recording, unless the runtime was shut down already.
  if (previous < gate_state::shut_down && state->recordings) {
    (void)state->recordings->stop_active_recording(core::recording::RecordingSelector::any_recording());
  }
  // 6. The members go with the object, the executor lease last.
}

// ---- Creation --------------------------------------------------------------------

namespace {

std::unexpected<RuntimeCreateError> runtime_not_interactive(std::string_view reason) {
  return std::unexpected(
      RuntimeCreateError{RuntimeCreateErrorKind::not_interactive,
                         std::string(kNotInteractivePrefix) + std::string(reason)});
}

std::unexpected<RuntimeCreateError> runtime_invalid_authorization(std::string text) {
  return std::unexpected(RuntimeCreateError{RuntimeCreateErrorKind::invalid_authorization, std::move(text)});
}

std::optional<std::string_view> runtime_interactive_refusal(
    const platform_windows::desktop_session::DesktopSessionFacts& facts) {
  if (!facts.session_id) {
    return "could not determine the Windows session id; refusing desktop runtime ownership";
  }
  if (*facts.session_id == 0) {
    return "running in Windows Session 0";
  }
  if (!facts.window_station_ok) {
    if (facts.window_station_error) {
      return std::string_view(*facts.window_station_error);
    }
    return "GetProcessWindowStation returned null";
  }
  return std::nullopt;
}

constexpr std::string_view kRuntimeVisualRegionsTool = "parse_visual_regions";
constexpr std::string_view kRuntimeSessionStateHook = "session_state";
constexpr std::string_view kRuntimeRecordingHook = "recording";

}  // namespace

std::expected<std::shared_ptr<EmbeddedRuntime>, RuntimeCreateError> create_embedded_runtime(
    EmbeddedRuntimeConfig config, const EmbeddedRuntimeServices& services) {
  // 1. An interactive user session, checked before anything else.
  const auto facts = services.session_facts();
  if (auto reason = runtime_interactive_refusal(facts)) {
    return runtime_not_interactive(*reason);
  }

  // 2. The authorization state: the configuration's ceiling or the
  // environment's, under a new daemon generation.
  RuntimeAuthorizationCeiling ceiling;
  if (config.ceiling) {
    ceiling = std::move(*config.ceiling);
  } else {
    auto from_environment = services.environment_ceiling();
    if (!from_environment) {
      return runtime_invalid_authorization(std::move(from_environment.error()));
    }
    ceiling = std::move(*from_environment);
  }
  const core::session::RuntimeId generation = random_uuid_v4();
  ceiling.runtime_id = generation;
  auto authorization = std::make_shared<DaemonAuthorizationState>(std::move(ceiling), generation);

  // 3. The runtime's own context, within the ceiling.
  auto& environment = *services.authorization_environment;
  auto context = config.compatibility_mode
                     ? environment.check_permission_mode_ceiling(authorization->ceiling, *config.compatibility_mode,
                                                                 std::move(config.compatibility_manifest))
                     : environment.compatibility_authorization_from_environment(authorization->ceiling);
  if (!context) {
    return runtime_invalid_authorization(std::move(context.error()));
  }

  // The agent-cursor overlay, when the settings enable it. A thread that
  // cannot be made leaves the runtime without an overlay: its commands are
  // dropped at the sender once the queue is full.
  if (config.overlay.overlay_enabled) {
    platform_windows::overlay::OverlayHost& overlay =
        services.overlay != nullptr ? *services.overlay : platform_windows::overlay::overlay_host();
    platform_windows::overlay::OverlayStartup startup;
    if (services.overlay == nullptr) {
      startup.publish_sink = platform_windows::overlay::install_cursor_event_sink;
    }
    (void)platform_windows::overlay::start_overlay_for_runtime(overlay, config.overlay, startup);
  }

  // 5. The Windows driver state, for this runtime's identifier.
  auto& sessions = *services.sessions;
  auto built = services.build_state(generation);
  std::shared_ptr<const core::recording::RecordingHolder> recordings =
      services.recording_manager ? services.recording_manager() : nullptr;
  if (!recordings) {
    recordings = built->recorder;
  }
  auto state = std::make_shared<RuntimeDriverState>(sessions, std::move(built), std::move(recordings));

  // 6. and 7. The visual-region tool, unless the state already lists one.
  auto& tools = *state->registry->tools;
  if (services.offer_visual_regions &&
      !core::tool::tool_list_has_entry(tools, kRuntimeVisualRegionsTool, services.tool_list_policies())) {
    // A fixed client: a new empty state and no installation (unless the
    // services name another).
    std::shared_ptr<core::perception::PerceptionClient> perception =
        services.perception_client ? services.perception_client() : nullptr;
    if (!perception) {
      perception =
          core::perception::PerceptionClient::fixed(std::make_shared<core::perception::PerceptionClientState>());
    }
    state->hook_ids.push_back(sessions.register_cleanup_hook(
        std::string(kRuntimeSessionStateHook),
        [perception](std::string_view) -> std::expected<void, std::string> {
          core::perception::cancel_all_perception_work(*perception);
          return {};
        }));
    auto definition = core::tool::definition_from_contract(*services.catalog, kRuntimeVisualRegionsTool);
    Clock& clock = services.clock != nullptr ? *services.clock : system_clock();
    tools.register_tool(std::make_unique<core::perception::ParseVisualRegionsTool>(
        std::move(definition), state->registry->capture_registry, perception,
        core::perception::perception_capture_binder, clock,
        core::perception::make_worker_round(services.perception_launcher, clock)));
  }

  // 8. The recording hook, holding the manager weakly.
  state->hook_ids.push_back(sessions.register_cleanup_hook(
      std::string(kRuntimeRecordingHook),
      [weak = std::weak_ptr<const core::recording::RecordingHolder>(state->recordings)](
          std::string_view label) -> std::expected<void, std::string> {
        const auto holder = weak.lock();
        if (!holder) {
          return {};
        }
        if (auto failed = holder->stop_active_recording(core::recording::RecordingSelector::owned_by(std::string(label)))) {
          return std::unexpected(std::move(*failed));
        }
        return {};
      }));

  // 10. The state's back-reference.
  {
    std::lock_guard cell(state->back_reference_mutex);
    state->back_reference = state;
  }

  // 11. The runtime record.
  auto runtime = std::make_shared<EmbeddedRuntime>(state, std::move(authorization), std::move(*context),
                                                   unix_time_secs(*services.clock), services);
  // The cell through which the batch and script tools reach the finished
  // registry and this runtime's driver context for their nested calls. It
  // holds both weakly; a tool that takes the context keeps the runtime for
  // that call.
  if (state->registry->shared_cell) {
    state->registry->shared_cell->set(
        state->registry->tools, std::shared_ptr<const core::pipeline::DriverContext>(runtime, &runtime->driver_context()));
  }

  // 12. The idle sweeper.
  const std::uint64_t recording_ttl = read_idle_ttl_secs(*services.environment, kRecordingIdleTtlVariable);
  const std::uint64_t session_ttl = read_idle_ttl_secs(*services.environment, kSessionIdleTtlVariable);
  SweeperThreadState sweeper{std::make_shared<SweeperChannel>(), runtime, sweeper_idle_duration(session_ttl),
                             recording_ttl, services.clock, services.after_sweeper_turn};
  auto channel = sweeper.channel;
  std::thread thread;
  try {
    thread = std::thread(idle_sweeper, std::move(sweeper));
  } catch (...) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  {
    std::lock_guard slot(runtime->sweeper_mutex);
    runtime->sweeper = SweeperHandle{std::move(channel), std::move(thread)};
  }
  return runtime;
}

// ---- Calls -----------------------------------------------------------------------

core::tool::InheritedCallContext runtime_inherited_call_context() { return core::tool::InheritedCallContext{}; }

core::tool::InheritedCallContext runtime_session_call_context(std::string_view label) {
  core::tool::InheritedCallContext inherited = runtime_inherited_call_context();
  // The label is namespaced behind a colon: ":mcp-" is what the session
  // reads as there.
  if (core::args::transport_kind_of_session_id(":" + std::string(label)).first ==
      core::session::transport_kind::mcp_stdio) {
    inherited.transport_label = std::string(label);
  }
  return inherited;
}

RuntimeCallOutcome runtime_tool_call(const std::shared_ptr<TrustedRuntimeSession>& session, std::string tool_name,
                                     Json arguments, std::stop_token stop) {
  EmbeddedRuntime& runtime = *session->runtime;
  std::optional<core::tool::ToolResult> result;

  if (runtime.gate.load() == gate_state::permissions_pending) {
    // 1. Nothing of the tool runs, and the arguments are not read.
    result = contract::tool_refusal_result("permissions_pending", kPermissionsPendingMessage);
  } else {
    // 2. The pipeline's internal arguments cannot come from the host.
    if (arguments.is_object()) {
      std::vector<std::string> internal;
      for (const auto& [key, value] : arguments.items()) {
        if (key.starts_with('_')) {
          internal.push_back(key);
        }
      }
      for (const auto& key : internal) {
        arguments.erase(key);
      }
    }
    if (!arguments.is_object()) {
      // 3.
      result = contract::tool_refusal_result("permission_denied", "session-bound actions require an object argument");
    } else if (const Json* named = find_member(arguments, "session");
               named != nullptr && named->is_string() && named->get_ref<const std::string&>() != session->label) {
      // 4.
      result = contract::tool_refusal_result(
          "permission_denied", "public session substitution does not match the bound authorization context");
    } else {
      // A member of any other type is replaced in its place, a missing one
      // appended.
      arguments["session"] = session->label;
      // 5. The core's gated entry: the gate again, then the whole call
      // sequence with the session's authority.
      core::pipeline::GatedRuntime gated{runtime.call_entry, runtime.driver_context(), runtime.clock(),
                                         runtime_recording_stop(runtime), std::nullopt};
      auto called = core::pipeline::call_tool_gated(gated, runtime_session_call_context(session->label),
                                                    std::move(arguments), tool_name, session->context, true,
                                                    std::move(stop));
      if (!called) {
        if (called.error() == core::pipeline::GatedCallFailure::cancelled) {
          // The operation's cancellation has already answered the host.
          return RuntimeCallOutcome{kAbiCancelled, std::string(kRuntimeCallCancelledText)};
        }
      } else {
        result = std::move(*called);
      }
      // 6.
      if (result && tool_name == "end_session" && !result->is_error.value_or(false)) {
        revoke_session_authorization(*session->authorization_registry, session->key);
      }
    }
  }

  // 7.
  if (!result) {
    return RuntimeCallOutcome{kAbiShutDown, std::string(kRuntimeShutDownText)};
  }
  try {
    return RuntimeCallOutcome{kAbiOk, contract::tool_result_to_mcp_text(*result)};
  } catch (const std::exception& error) {
    // The writer replaces what it cannot write and does not fail; a failure
    // would be status 6 with its text.
    return RuntimeCallOutcome{kAbiInternal, error.what()};
  }
}

// ---- The process's services ----------------------------------------------------

const EmbeddedRuntimeServices& process_runtime_services() {
  static const EmbeddedRuntimeServices* services = [] {
    auto* made = new EmbeddedRuntimeServices;
    auto& sessions = core::session::session_registry();
    made->sessions = &sessions;
    made->platform = &platform::default_platform();
    made->clock = &system_clock();
    made->environment = &core::home::process_environment();
    made->session_facts = [] {
      return platform_windows::desktop_session::check_interactive_window_station(platform::default_platform());
    };
    made->environment_ceiling = [] { return core::authz::environment_runtime_ceiling(); };
    made->authorization_environment = &core::authz::process_authorization_environment();
    made->build_state = [](const core::session::RuntimeId&) {
      static const auto* factories = new platform_windows::state::ToolFactories(runtime_tool_factories());
      auto inputs = platform_windows::state::process_build_inputs(platform::default_platform());
      inputs.factories = factories;
      return platform_windows::state::build_windows_driver_state(nullptr, std::nullopt, inputs);
    };
    // The history is opened when a runtime is made, at the folder the
    // environment names then; a folder that cannot be used leaves the
    // runtime without one.
    made->computer_history = []() -> std::shared_ptr<core::history::HistorySink> {
      const auto paths = core::home::resolve_driver_home_paths(core::home::kDriverApplicationName);
      auto store = core::history::open_computer_history(paths.computer_history_folder);
      if (!store) {
        return nullptr;
      }
      std::shared_ptr<core::history::ComputerHistoryStore> shared(std::move(*store));
      return std::shared_ptr<core::history::HistorySink>(shared, shared->history.get());
    };
    made->catalog = &core::tool::process_contract_catalog();
    made->tool_list_policies = [] { return core::tool::configured_tool_list_policies(); };
    // The contained perception workers: the process's desktop and child
    // processes, and pipes of the process's own.
    static auto* perception_pipes = new platform::sim::SimNamedPipes(system_clock());
    made->perception_launcher = std::make_shared<platform_windows::perception::containment::ContainedWorkerLauncher>(
        platform::default_platform(), platform::host_child_processes(), *perception_pipes);
    return made;
  }();
  return *services;
}

std::expected<std::shared_ptr<EmbeddedRuntime>, RuntimeCreateError> create_embedded_runtime(
    EmbeddedRuntimeConfig config) {
  return create_embedded_runtime(std::move(config), process_runtime_services());
}

}  // namespace zor::driver::sdk::runtime
