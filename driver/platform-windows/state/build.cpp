#include "driver/platform-windows/state/build.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <variant>
#include <vector>

#include "common/uuid.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/grants/release.h"
#include "driver/core/consent/session_cleanup.h"
#include "driver/core/home/config_file.h"
#include "driver/core/home/paths.h"
#include "driver/core/recording/recording_tools.h"
#include "driver/core/recording/video_ffmpeg.h"
#include "driver/core/script/settings.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/record_releaser.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/targeting/window_target.h"
#include "driver/platform-windows/clipboard/windows_clipboard.h"
#include "driver/platform-windows/health/health_report.h"
#include "driver/platform-windows/overlay/cursor_hooks.h"
#include "driver/platform-windows/state/recording_hooks.h"
#include "driver/platform-windows/state/snapshot_hooks.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "driver/platform-windows/win32/frame_host.h"
#include "driver/platform-windows/win32/target_windows.h"
#include "platform/host/files.h"
#include "platform/screen_feed.h"

namespace zor::driver::platform_windows::state {
namespace {

// The host folder behind drive D: of the process's own desktop, under the
// driver's local data folder.
constexpr std::string_view kBrowserFilesFolder = "BrowserFiles";

constexpr std::string_view kLegacySessionLabel = "legacy";

std::shared_ptr<core::capture::CaptureRegistry> new_capture_registry(Clock& clock) {
  // The defaults: 60 s, 32 bindings, 64 MiB of PNG, 512 MiB of decoding,
  // 16384 × 16384 pixels.
  auto created = core::capture::CaptureRegistry::create(core::capture::CaptureRegistryConfig{}, clock);
  if (!created) {
    // Only an exhausted 64-bit generation counter refuses the defaults.
    std::fputs("zor: the capture registry refused its default configuration\n", stderr);
    std::abort();
  }
  return std::move(*created);
}

// Registers the tools of one step of the build, in the list's order, each
// wrapped when its entry says so. A tool without a factory, or whose
// factory makes nothing (a need the build lacks), is left out.
class ToolRegistrar {
 public:
  ToolRegistrar(const DriverBuildInputs& inputs, core::tool::ToolRegistry& registry, ToolMaterials& materials)
      : inputs_(inputs), registry_(registry), materials_(materials) {}

  void register_phase(RegistrationPhase phase, bool run_script_enabled) {
    for (const auto& entry : tool_registration_table()) {
      if (entry.phase != phase || (entry.name == kRunScriptToolName && !run_script_enabled)) {
        continue;
      }
      register_entry(entry);
    }
  }

 private:
  void register_entry(const ToolRegistration& entry) {
    if (inputs_.factories == nullptr) {
      return;
    }
    const auto factory = inputs_.factories->find(entry.name);
    if (factory == inputs_.factories->end() || !factory->second) {
      return;
    }
    materials_.registry = &registry_;
    auto tool = factory->second(materials_);
    if (!tool) {
      return;
    }
    if (entry.decorated) {
      ensure_target_resolvers();
      tool = std::make_unique<core::targeting::WindowTargetingTool>(std::move(tool), window_lister_,
                                                                    token_resolver_);
      tool = std::make_unique<tools::WindowTargetCheckTool>(std::move(tool), *inputs_.platform);
    }
    registry_.register_tool(std::move(tool));
  }

  // Made once, before the first wrapped tool, and shared by all of them.
  void ensure_target_resolvers() {
    if (!window_lister_) {
      window_lister_ = std::make_shared<win32::Win32TargetWindowLister>(*inputs_.platform);
      token_resolver_ = std::make_shared<DriverStateTokenPidResolver>(materials_.state);
    }
  }

  const DriverBuildInputs& inputs_;
  core::tool::ToolRegistry& registry_;
  ToolMaterials& materials_;
  std::shared_ptr<const core::targeting::TargetWindowLister> window_lister_;
  std::shared_ptr<const core::targeting::ElementTokenPidResolver> token_resolver_;
};

// Registers "HTML Format", "Rich Text Format" and "PNG" in that order and
// makes the clipboard backend over what the desktop granted: without an id
// for "HTML Format" it stays unavailable ("register html format error"),
// and another name without one is only left out.
std::shared_ptr<core::clipboard::ClipboardBackend> make_clipboard_backend(const DriverBuildInputs& inputs) {
  std::vector<std::pair<std::string, std::uint32_t>> registered;
  for (const auto& [name, units] :
       {std::pair{clipboard::kHtmlFormatName, std::u16string_view(u"HTML Format")},
        std::pair{clipboard::kRtfFormatName, std::u16string_view(u"Rich Text Format")},
        std::pair{clipboard::kPngFormatName, std::u16string_view(u"PNG")}}) {
    registered.emplace_back(std::string(name),
                            inputs.register_clipboard_format ? inputs.register_clipboard_format(units) : 0);
  }
  return clipboard::WindowsClipboard::from_registered(clipboard::ClipboardSystem::of(*inputs.platform), registered);
}

void install_recording_hooks(const DriverBuildInputs& inputs) {
  if (inputs.recording_cells == nullptr) {
    return;
  }
  auto& cells = *inputs.recording_cells;
  const auto& hooks = inputs.recording_hooks;
  // An empty hook is not installed: a cell takes its first value for the
  // process's life.
  cells.capture.install(hooks.capture);
  cells.crosshair.install(hooks.crosshair);
  cells.window_state.install(hooks.window_state);
  cells.element_target.install(hooks.element_target);
  cells.video_recorder.install(hooks.video_recorder);
  if (hooks.video_backend) (void)core::recording::register_video_backend(hooks.video_backend);
}

// The process's own desktop gets drive D: over a folder of this host
// under the driver's local data folder ("BrowserFiles"): the only files the
// browser of the browser tools can be handed for uploads and downloads.
void attach_browser_files_drive(platform::Platform& platform) {
  const std::string local = core::home::resolve_driver_home_paths(core::home::kDriverApplicationName).local_data_folder;
  if (local.empty() || local.front() != '/') return;
  const std::filesystem::path folder = std::filesystem::path(local) / kBrowserFilesFolder;
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (failed) return;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, failed);
  (void)platform.files().attach_host_folder(u'D', folder.string());
}

}  // namespace

std::string new_runtime_id() { return uuid_text(random_uuid_v4()); }

DriverBuildInputs process_build_inputs(platform::Platform& platform) {
  static SystemClock system_clock;
  DriverBuildInputs inputs;
  inputs.sessions = &core::session::session_registry();
  inputs.recording_cells = &core::recording::recording_hook_cells();
  inputs.clock = &system_clock;
  inputs.platform = &platform;
  inputs.config_file = core::home::driver_config_location();
  inputs.read_config_value = [file = inputs.config_file](std::string_view key) {
    return core::home::read_driver_config_key(file, key);
  };
  inputs.store_window_state_defaults = core::window_state::store_window_state_defaults;
  inputs.run_script_disabled_reason = [] { return core::script::load_run_script_settings(); };
  inputs.register_clipboard_format = [&platform](std::u16string_view name) -> std::uint32_t {
    auto id = platform.clipboard().register_format(name);
    return id ? *id : 0;
  };
  inputs.register_browser_tools = [](core::tool::ToolRegistry& registry,
                                    const std::shared_ptr<core::browser::BrowserToolState>& state) {
    core::browser::register_browser_tools(registry, state);
  };
  inputs.factories = &windows_tool_factories();
  // Installed by step 10 into the process's set-once cells.
  inputs.recording_hooks = make_recording_hooks(platform);
  // ffmpeg films the desktop; the process's own simulated desktop is fed to
  // it as raw frames (a test's desktop, which goes before the process does,
  // is not).
  core::recording::FfmpegVideoEnv video;
  if (&platform == &platform::default_platform()) {
    video.feed = platform::screen_feed_of(platform);
    attach_browser_files_drive(platform);
  }
  inputs.recording_hooks.video_backend = std::make_shared<core::recording::FfmpegVideoBackend>(std::move(video));
  return inputs;
}

std::unique_ptr<RuntimeToolRegistry> build_windows_driver_state(std::shared_ptr<void> host_handler,
                                                                std::optional<std::string> current_session_label,
                                                                const DriverBuildInputs& inputs) {
  auto& sessions = *inputs.sessions;

  // 1. The capture registry.
  auto capture_registry = new_capture_registry(*inputs.clock);

  // 2. The core records, the core's "session_state" hook, and the recorder
  // with its entry. The core's hook clears what the session was granted or
  // left in the core (its overlay exclusion, its captures, the launched
  // processes, browser records and cached approvals the core records
  // carry); the driver state's own "session_state" hook of
  // step 11 takes the session's snapshots and cursor.
  auto runtime_record = std::make_shared<const RuntimeRecord>(RuntimeRecord{new_runtime_id(), std::move(host_handler)});
  // No confirmation provider: the program has no operator interface yet,
  // so every question put to a person is refused.
  auto session_records = std::make_shared<const CoreSessionRecords>(CoreSessionRecords{
      std::make_shared<core::consent::LaunchedProcessRegistry>(),
      std::make_shared<core::consent::ConsentState>(*inputs.clock, sessions),
      std::make_shared<core::browser::BrowserStore>(),
  });
  const std::uint64_t core_state_hook =
      core::consent::register_session_state_cleanup(sessions, core::consent::SessionStateStores{
                                                                  .overlay_exclusions = nullptr,
                                                                  .launched_processes = session_records->launched_processes,
                                                                  .captures = capture_registry,
                                                                  .browser = session_records->browser_store,
                                                                  .consent = session_records->consent,
                                                              });
  // The recorder reads the hooks step 10 installs into the build's cells,
  // on the build's clock; its provider holds it weakly.
  auto recorder = std::make_shared<core::recording::TrajectoryRecorder>(
      inputs.recording_cells == nullptr
          ? core::recording::process_recorder_environment()
          : core::recording::RecorderEnvironment{*inputs.clock, *inputs.recording_cells,
                                                 core::recording::host_recorder_files(),
                                                 core::recording::state_capture_table()});
  const std::uint64_t recorder_entry =
      sessions.register_recording_activity_provider(core::recording::recording_provider_owned_by(recorder));

  // 3. The registry.
  auto registry = std::make_unique<RuntimeToolRegistry>(sessions);
  registry->ids.session_end_hooks.push_back(core_state_hook);
  registry->ids.recording_providers.push_back(recorder_entry);
  registry->capture_registry = capture_registry;
  registry->recorder = recorder;
  registry->shared_cell = std::make_shared<core::tool::RegistrySlot>();
  registry->runtime_record = runtime_record;
  registry->session_records = session_records;

  // 4. and 5. The snapshot store and the cursor registry.
  const std::string store_label = current_session_label ? *current_session_label : std::string(kLegacySessionLabel);
  // The session-end hook of step 11 removes an ended session's cursor
  // itself, so the store is given no remover of its own.
  auto snapshot_store =
      std::make_shared<core::snapshot::SnapshotStore>(store_label, sessions, core::snapshot::SessionCursorRemover{});
  // A read's replaced snapshot is released on the releaser's thread, not
  // on the reading call's.
  snapshot_store->set_record_releaser(std::make_shared<core::snapshot::RecordReleaser>());
  auto cursors = cursor::cursor_registry_new();

  // 6. and 7. The capture settings and the persisted window-state defaults.
  PlatformConfig config =
      inputs.read_config_value ? read_platform_config(inputs.read_config_value) : PlatformConfig{};
  core::window_state::LoadedWindowStateDefaults defaults;
  if (inputs.config_file) {
    defaults = core::window_state::load_window_state_defaults(*inputs.config_file);
  }
  if (inputs.store_window_state_defaults) {
    inputs.store_window_state_defaults(defaults);
  }

  // 8. The driver state.
  auto platform_config = std::make_shared<SharedPlatformConfig>(config);
  auto state = std::make_shared<WindowsDriverState>(WindowsDriverState{
      snapshot_store, cursors, platform_config, capture_registry, std::make_shared<LiveDriverConfig>(platform_config)});

  // 9. The resolver slots.
  registry->element_token_target_resolver =
      std::make_shared<const ElementTokenTargetResolver>(element_token_target_resolver(state));
  registry->tools->set_element_token_window_resolver(
      [store = std::weak_ptr<core::snapshot::SnapshotStore>(snapshot_store)](
          const Json& arguments) -> std::optional<std::pair<std::int64_t, std::uint64_t>> {
        const auto alive = store.lock();
        if (!alive) return std::nullopt;
        if (!arguments.is_object()) return std::nullopt;
        const auto token = arguments.find("element_token");
        if (token == arguments.end() || !token->is_string()) return std::nullopt;
        const auto parsed = core::snapshot::parse_element_token(token->get_ref<const std::string&>());
        const auto* full = std::get_if<core::snapshot::FullElementToken>(&parsed);
        if (full == nullptr) return std::nullopt;
        const auto window = alive->live_row_window(full->snapshot_number, full->row);
        if (!window) return std::nullopt;
        return std::pair<std::int64_t, std::uint64_t>{window->pid, window->window_id};
      });
  registry->window_owner_resolver = std::make_shared<const WindowOwnerResolver>(
      [platform = inputs.platform](std::uint64_t pid, std::uint64_t window_id) {
        return win32::frame_host_window_owner(*platform, pid, window_id);
      });

  // 10. The cursor status provider, the store's entry under its label, the
  // set-once hooks.
  registry->ids.cursor_status_providers.push_back(
      sessions.register_cursor_visibility_provider(overlay::cursor_status_provider(cursors)));
  register_session_state(snapshot_store);
  install_recording_hooks(inputs);

  // 11. The session-state end hook and the overlay's reopen hook.
  registry->ids.session_end_hooks.push_back(sessions.register_cleanup_hook(
      std::string(core::consent::kSessionStateHookName), session_state_end_hook(snapshot_store, cursors)));
  registry->ids.session_start_hooks.push_back(
      sessions.register_session_start_hook(overlay::session_reopen_overlay_hook()));

  // 12. The runtime's own cursors go with the registry.
  if (current_session_label) {
    registry->teardown_hooks.emplace_back(overlay::runtime_cursor_sweep_hook(cursors, *current_session_label));
  }

  ToolMaterials materials{state, nullptr, recorder, registry->shared_cell, nullptr, inputs.platform};
  // One stateless health provider per build, shared by the report's calls.
  if (inputs.platform != nullptr) {
    materials.health_provider =
        health::windows_health_report_provider(uia::UiaWorkerEnv{*inputs.platform, inputs.platform->clock(), {}});
  }
  materials.clock = inputs.clock;
  materials.sessions = &sessions;
  ToolRegistrar registrar(inputs, *registry->tools, materials);

  // 13. The tools registered before the clipboard backend exists.
  registrar.register_phase(RegistrationPhase::before_clipboard, false);

  // 14. The clipboard context.
  materials.clipboard = make_clipboard_backend(inputs);

  // 15. The tools registered after it, before the browser tools.
  registrar.register_phase(RegistrationPhase::after_clipboard, false);

  // 16. The browser tools' state over the Windows browser-platform state
  // (sharing the core records' browser store) and its session end, holding
  // it weakly; then the browser tools.
  auto browser_state = core::browser::make_browser_tool_state(windows_browser_platform_new(cursors, inputs.platform),
                                                              *inputs.clock, session_records->browser_store);
  browser_state->launched_processes = session_records->launched_processes;
  browser_state->profile_files = std::make_shared<platform::host::HostFiles>();
  browser_state->local_data_folder = core::home::resolve_driver_home_paths(core::home::kDriverApplicationName).local_data_folder;
  browser_state->sessions = &sessions;
  browser_state->desktop = inputs.platform;
  registry->browser_state = browser_state;
  registry->ids.session_end_hooks.push_back(
      sessions.register_cleanup_hook(std::string(core::browser::kBrowserStateHookName),
                                     core::browser::browser_state_cleanup_hook(browser_state)));
  if (inputs.register_browser_tools) {
    inputs.register_browser_tools(*registry->tools, browser_state);
  }

  // 17. The tools registered after the browser tools; a disabled script
  // tool is left out without a word.
  const bool run_script_enabled = !inputs.run_script_disabled_reason || !inputs.run_script_disabled_reason();
  registrar.register_phase(RegistrationPhase::after_browser_tools, run_script_enabled);

  // 18. Everything lives on through the registry, the tools and the cells.
  return registry;
}

}  // namespace zor::driver::platform_windows::state
