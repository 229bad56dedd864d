#include "driver/platform-windows/state/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/uuid.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/targeting/window_target.h"
#include "driver/core/tool/descriptor.h"
#include "driver/platform-windows/clipboard/windows_clipboard.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using core::session::SessionRegistry;

// Stands for a row's tool: answers its name and notes its end.
class RowProbeTool : public core::tool::Tool {
 public:
  RowProbeTool(std::string name, std::vector<std::string>* log) : log_(log) { definition_.name = std::move(name); }
  ~RowProbeTool() override {
    if (log_ != nullptr) {
      log_->push_back("tool " + definition_.name);
    }
  }
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext&, Json) const override {
    return contract::tool_result_text("ran " + definition_.name);
  }

 private:
  core::tool::ToolDefinition definition_;
  std::vector<std::string>* log_;
};

// `verify_state`'s stand: holds the two tools it observes through.
class VerifyProbeTool final : public RowProbeTool {
 public:
  VerifyProbeTool(std::shared_ptr<const core::tool::Tool> list_windows,
                  std::shared_ptr<const core::tool::Tool> get_window_state, std::vector<std::string>* log)
      : RowProbeTool("verify_state", log),
        list_windows(std::move(list_windows)),
        get_window_state(std::move(get_window_state)) {}
  std::shared_ptr<const core::tool::Tool> list_windows;
  std::shared_ptr<const core::tool::Tool> get_window_state;
};

// The names at positions `first` to `last` of the registration list,
// counted from 1.
std::vector<std::string> rows_between(std::size_t first, std::size_t last) {
  std::vector<std::string> names;
  const auto list = tool_registration_table();
  for (std::size_t position = first; position <= last && position <= list.size(); ++position) {
    names.emplace_back(list[position - 1].name);
  }
  return names;
}

// Where `name` stands in the registration list, counted from 1.
std::size_t position_of(std::string_view name) {
  const auto list = tool_registration_table();
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (list[index].name == name) return index + 1;
  }
  return 0;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

const std::vector<std::string> kFakeBrowserTools = {"browser_navigate", "browser_snapshot"};

struct RegisteredIds {
  std::vector<std::uint64_t> cleanup, start, cursor, recording;
  bool operator==(const RegisteredIds&) const = default;
};

RegisteredIds registered_ids(const SessionRegistry& sessions) {
  return {sessions.cleanup_hook_ids(), sessions.session_start_hook_ids(), sessions.cursor_visibility_provider_ids(),
          sessions.recording_activity_provider_ids()};
}

RegisteredIds ids_of(const RuntimeToolRegistry& registry) {
  return {registry.ids.session_end_hooks, registry.ids.session_start_hooks, registry.ids.cursor_status_providers,
          registry.ids.recording_providers};
}

class DriverBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text("{}");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(*loaded);
    for (const auto& row : tool_registration_table()) {
      add_factory(std::string(row.name));
    }
  }

  void add_factory(const std::string& name) {
    factories[name] = [this, name](const ToolMaterials& given) -> std::unique_ptr<core::tool::Tool> {
      materials[name] = given;
      if (name == "verify_state") {
        auto list_windows = given.registry->shared("list_windows");
        auto get_window_state = given.registry->shared("get_window_state");
        if (!list_windows || !get_window_state) {
          return nullptr;
        }
        return std::make_unique<VerifyProbeTool>(std::move(list_windows), std::move(get_window_state), &log);
      }
      return std::make_unique<RowProbeTool>(name, &log);
    };
  }

  DriverBuildInputs inputs() {
    DriverBuildInputs in;
    in.sessions = &sessions;
    in.recording_cells = &cells;
    in.clock = &clock;
    in.platform = desktop.get();
    in.read_config_value = [this](std::string_view key) -> std::optional<Json> {
      const auto found = config_values.find(std::string(key));
      return found == config_values.end() ? std::nullopt : std::optional<Json>(found->second);
    };
    in.config_file = config_file;
    in.store_window_state_defaults = [this](const core::window_state::LoadedWindowStateDefaults& values) {
      stored_defaults.push_back(values);
    };
    in.run_script_disabled_reason = [this] { return run_script_reason; };
    in.register_clipboard_format = [this](std::u16string_view name) -> std::uint32_t {
      const auto found = format_ids.find(std::u16string(name));
      return found == format_ids.end() ? 0 : found->second;
    };
    in.register_browser_tools = [this](core::tool::ToolRegistry& registry,
                                       const std::shared_ptr<core::browser::BrowserToolState>& state) {
      browser_state = state;
      for (const auto& name : kFakeBrowserTools) {
        registry.register_tool(std::make_unique<RowProbeTool>(name, &log));
      }
    };
    in.factories = &factories;
    in.recording_hooks = hooks;
    return in;
  }

  std::unique_ptr<RuntimeToolRegistry> build(std::optional<std::string> label = std::nullopt) {
    return build_windows_driver_state(nullptr, std::move(label), inputs());
  }

  std::shared_ptr<WindowsDriverState> state_of_last_build() const { return materials.at("get_window_state").state; }

  ManualClock clock;
  SessionRegistry sessions{clock};
  core::recording::RecordingHookCells cells;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  ToolFactories factories;
  std::map<std::string, ToolMaterials> materials;
  std::vector<std::string> log;
  std::map<std::string, Json> config_values;
  std::optional<std::string> config_file;
  std::vector<core::window_state::LoadedWindowStateDefaults> stored_defaults;
  std::optional<std::string> run_script_reason;
  std::map<std::u16string, std::uint32_t> format_ids{
      {u"HTML Format", 0xC0A1}, {u"Rich Text Format", 0xC0A2}, {u"PNG", 0xC0A3}};
  RecordingHooks hooks;
  std::shared_ptr<core::browser::BrowserToolState> browser_state;
};

TEST_F(DriverBuild, RegistersEveryRowInTableOrderAroundTheBrowserTools) {
  auto registry = build();
  EXPECT_EQ(registry->tools->names(), joined({rows_between(1, 37), kFakeBrowserTools, rows_between(38, 49)}));

  // What each factory was given.
  const auto& state = materials.at("list_apps").state;
  ASSERT_NE(state, nullptr);
  for (const auto& row : tool_registration_table()) {
    SCOPED_TRACE(std::string(row.name));
    const auto& given = materials.at(std::string(row.name));
    EXPECT_EQ(given.state, state);
    EXPECT_EQ(given.recorder, registry->recorder);
    EXPECT_EQ(given.shared_cell, registry->shared_cell);
    EXPECT_EQ(given.platform, desktop.get());
    EXPECT_EQ(given.clipboard != nullptr, position_of(row.name) >= 20);
  }
  EXPECT_EQ(materials.at("clipboard_read").clipboard, materials.at("clipboard_write").clipboard);
  EXPECT_EQ(state->capture_registry, registry->capture_registry);
  EXPECT_NE(registry->recorder, nullptr);
  EXPECT_NE(registry->shared_cell, nullptr);
  EXPECT_NE(registry->session_records, nullptr);

  // The browser tools' state stands on the Windows browser-platform state
  // over the driver state's cursors, shares the core records' browser store
  // and lives with the registry.
  ASSERT_NE(browser_state, nullptr);
  EXPECT_EQ(browser_state, registry->browser_state);
  EXPECT_EQ(browser_state->store, registry->session_records->browser_store);
  const auto* browser_platform = dynamic_cast<const BrowserPlatformState*>(browser_state->platform.get());
  ASSERT_NE(browser_platform, nullptr);
  EXPECT_EQ(browser_platform->cursor_registry(), state->cursor_registry);
  EXPECT_EQ(browser_platform->entry_count(), 0u);
}

TEST_F(DriverBuild, DisabledRunScriptIsSilentlyAbsent) {
  run_script_reason = "run_script is disabled by ZOR_DRIVER_DISABLE_RUN_SCRIPT";
  auto registry = build();
  EXPECT_EQ(registry->tools->names(), joined({rows_between(1, 37), kFakeBrowserTools, rows_between(38, 48)}));
  EXPECT_EQ(materials.count("run_script"), 0u);
}

TEST_F(DriverBuild, RowsWithoutAToolAreSkipped) {
  factories.clear();
  for (const char* name : {"get_window_state", "verify_state", "click", "clipboard_write", "end_session"}) {
    add_factory(name);
  }
  // A factory that makes nothing leaves its row out too.
  factories["page"] = [](const ToolMaterials&) -> std::unique_ptr<core::tool::Tool> { return nullptr; };
  auto registry = build();
  // verify_state's factory finds no list_windows and makes nothing.
  EXPECT_EQ(registry->tools->names(),
            (std::vector<std::string>{"get_window_state", "click", "clipboard_write", "browser_navigate",
                                      "browser_snapshot", "end_session"}));
}

TEST_F(DriverBuild, WrappedToolsCarryTheInnerNameAndReachTheTool) {
  auto registry = build();
  for (const auto& row : tool_registration_table()) {
    SCOPED_TRACE(std::string(row.name));
    const auto* registered = registry->tools->lookup(row.name);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->definition().name, row.name);
    if (!row.decorated) {
      EXPECT_NE(dynamic_cast<const RowProbeTool*>(registered), nullptr);
      continue;
    }
    const auto* guard = dynamic_cast<const tools::WindowTargetCheckTool*>(registered);
    ASSERT_NE(guard, nullptr);
    const auto* targeting = dynamic_cast<const core::targeting::WindowTargetingTool*>(&guard->inner());
    ASSERT_NE(targeting, nullptr);
    const auto* probe = dynamic_cast<const RowProbeTool*>(&targeting->inner());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->definition().name, row.name);
  }
  // A call without a target passes both wrappers unchanged.
  const auto result = registry->tools->lookup("click")->call(core::tool::CallContext{}, Json::object());
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, "ran click");
  // One that names a pid and a window is checked on the build's desktop,
  // which has no windows.
  const auto refused =
      registry->tools->lookup("hotkey")->call(core::tool::CallContext{}, Json{{"pid", 5208}, {"window_id", 4242}});
  ASSERT_EQ(refused.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(refused.content[0]).text, "window_id 4242 is closed, stale, or invalid.");
}

// The list the runtime publishes holds the wrapped tools under their own
// names with their own definitions: each entry is the one the bare tool
// gives.
TEST_F(DriverBuild, TheToolListShowsTheWrappedToolsAsThemselves) {
  factories = windows_tool_factories();
  auto registry = build();
  const Json listed = core::tool::build_authorization_descriptor(*registry->tools, core::tool::ToolListPolicies{});

  core::tool::ToolRegistry bare;
  ToolMaterials bare_materials;
  bare_materials.state = std::make_shared<WindowsDriverState>();
  bare_materials.platform = desktop.get();
  bare_materials.registry = &bare;
  bare.register_tool(windows_tool_factories().at("click")(bare_materials));
  bare.register_tool(windows_tool_factories().at("hotkey")(bare_materials));
  const Json expected = core::tool::build_authorization_descriptor(bare, core::tool::ToolListPolicies{});
  ASSERT_EQ(expected.at("tools").size(), 2u);

  std::vector<std::string> names;
  for (const Json& entry : listed.at("tools")) {
    names.push_back(entry.at("name").get<std::string>());
    for (const Json& bare_entry : expected.at("tools")) {
      if (bare_entry.at("name") == entry.at("name")) EXPECT_EQ(compact(entry), compact(bare_entry));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_apps", "list_windows", "get_window_state", "verify_state", "launch_app", "kill_app",
                                             "bring_to_front", "set_window_frame", "invoke_menu", "debug_window_info",
                                             "click", "double_click", "right_click", "drag", "type_text", "press_key",
                                             "hotkey", "set_value", "scroll", "clipboard_read",
                                            "clipboard_write", "get_screen_size", "get_desktop_state",
                                            "get_cursor_position", "move_cursor", "set_agent_cursor_enabled", "set_agent_cursor_motion",
                                            "get_agent_cursor_state", "set_agent_cursor_theme", "set_agent_cursor_badge",
                                            "check_permissions", "health_report",
                                            "get_config", "set_config", "get_accessibility_tree", "zoom", "page", "browser_navigate", "browser_snapshot",
                                            "start_recording", "stop_recording", "get_recording_state", "replay_trajectory",
                                            "install_ffmpeg", "start_session", "get_session", "list_sessions", "end_session",
                                            "get_guide", "run_steps", "run_script"}));
  for (const char* name : {"click", "drag", "type_text", "hotkey", "set_value", "scroll"}) {
    const auto* check = dynamic_cast<const tools::WindowTargetCheckTool*>(registry->tools->lookup(name));
    ASSERT_NE(check, nullptr) << name;
    EXPECT_EQ(&check->definition(), &check->inner().definition()) << name;
  }
}

TEST_F(DriverBuild, VerifyStateObservesThroughTheRegisteredObjects) {
  auto registry = build();
  const auto* verify = dynamic_cast<const VerifyProbeTool*>(registry->tools->lookup("verify_state"));
  ASSERT_NE(verify, nullptr);
  EXPECT_EQ(verify->list_windows.get(), registry->tools->lookup("list_windows"));
  EXPECT_EQ(verify->get_window_state.get(), registry->tools->lookup("get_window_state"));
}

// The backend both clipboard tools were given.
const clipboard::WindowsClipboard& clipboard_of(const std::map<std::string, ToolMaterials>& materials) {
  const auto& read = materials.at("clipboard_read").clipboard;
  EXPECT_EQ(read, materials.at("clipboard_write").clipboard);
  const auto* backend = dynamic_cast<const clipboard::WindowsClipboard*>(read.get());
  EXPECT_NE(backend, nullptr);
  // A reference cannot be returned for none: the case ends here, failed.
  if (backend == nullptr) throw std::logic_error("the clipboard tools share no WindowsClipboard");
  return *backend;
}

TEST_F(DriverBuild, ClipboardBackendKeepsTheFormatsTheDesktopGranted) {
  using Granted = std::map<std::string, std::uint32_t>;
  const struct {
    const char* what;
    std::uint32_t html, rtf, png;
    std::optional<Granted> granted;  // none: unavailable
  } cases[] = {
      {"all granted", 0xC0A1, 0xC0A2, 0xC0A3,
       Granted{{"HTML Format", 0xC0A1}, {"Rich Text Format", 0xC0A2}, {"PNG", 0xC0A3}}},
      {"rich text refused", 0xC0A1, 0, 0xC0A3, Granted{{"HTML Format", 0xC0A1}, {"PNG", 0xC0A3}}},
      {"png refused", 0xC0A1, 0xC0A2, 0, Granted{{"HTML Format", 0xC0A1}, {"Rich Text Format", 0xC0A2}}},
      {"html refused", 0, 0xC0A2, 0xC0A3, std::nullopt},
      {"all refused", 0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    format_ids = {{u"HTML Format", c.html}, {u"Rich Text Format", c.rtf}, {u"PNG", c.png}};
    auto registry = build();
    EXPECT_NE(registry->tools->lookup("clipboard_read"), nullptr);
    EXPECT_NE(registry->tools->lookup("clipboard_write"), nullptr);
    const auto& backend = clipboard_of(materials);
    if (!c.granted) {
      EXPECT_FALSE(backend.available());
      auto listed = materials.at("clipboard_read").clipboard->list_formats();
      ASSERT_FALSE(listed.has_value());
      EXPECT_EQ(listed.error(), "register html format error");
      continue;
    }
    EXPECT_TRUE(backend.available());
    EXPECT_EQ(backend.registered_formats(), *c.granted);
  }
}

TEST_F(DriverBuild, SessionLabelNamesTheStoreAndSweepsTheRuntimeCursors) {
  {
    auto registry = build();
    EXPECT_EQ(state_of_last_build()->snapshot_store->key(), "legacy");
    EXPECT_TRUE(registry->teardown_hooks.empty());
  }
  auto registry = build("agent-1");
  const auto state = state_of_last_build();
  EXPECT_EQ(state->snapshot_store->key(), "agent-1");
  ASSERT_EQ(registry->teardown_hooks.size(), 1u);

  auto& cursors = *state->cursor_registry;
  for (const char* id : {"__zor_runtime_agent-1:a", "__zor_runtime_agent-10:b", "agent-1", "__zor_runtime_agent-1:",
                         "__zor_runtime_agent-1"}) {
    cursors.set_position(id, 1, 2);
  }
  registry.reset();
  std::vector<std::string> left;
  for (const auto& entry : cursors.list()) {
    left.push_back(entry.id);
  }
  EXPECT_EQ(left,
            (std::vector<std::string>{"default", "__zor_runtime_agent-10:b", "agent-1", "__zor_runtime_agent-1"}));
}

TEST_F(DriverBuild, StateStartsFromTheConfigurationAndTheDefaults) {
  {
    auto registry = build();
    const auto state = state_of_last_build();
    EXPECT_EQ(state->platform_config->read(), (PlatformConfig{"ax", 1568}));
    EXPECT_EQ(state->cursor_registry->list(),
              (std::vector<cursor::CursorEntry>{{"default", "default", "zor.default", std::nullopt, true}}));
    EXPECT_EQ(state->capture_registry->config().ttl, std::chrono::seconds(60));
    EXPECT_EQ(state->capture_registry->config().max_entries, 32u);
    EXPECT_EQ(state->capture_registry->config().max_total_bytes, 67108864u);
    EXPECT_EQ(state->capture_registry->config().max_decode_bytes, 536870912u);
    EXPECT_EQ(state->capture_registry->config().max_width, 16384u);
    EXPECT_EQ(state->capture_registry->config().max_height, 16384u);
    // No configuration location: both persisted defaults stored as unset.
    ASSERT_EQ(stored_defaults.size(), 1u);
    EXPECT_FALSE(stored_defaults[0].max_elements.has_value());
    EXPECT_FALSE(stored_defaults[0].max_depth.has_value());
  }

  const auto folder = std::filesystem::temp_directory_path() / ("zor-state-build-" + random_uuid_v4_text());
  std::filesystem::create_directories(folder);
  config_file = (folder / "config.json").string();
  std::ofstream(*config_file) << R"({"get_window_state": {"max_elements": 300, "max_depth": 12}})";
  config_values = {{"capture_mode", "vision"}, {"max_image_dimension", 4294967295u}};
  {
    auto registry = build();
    EXPECT_EQ(state_of_last_build()->platform_config->read(), (PlatformConfig{"vision", 4294967295u}));
    ASSERT_EQ(stored_defaults.size(), 2u);
    EXPECT_EQ(stored_defaults[1].max_elements, 300u);
    EXPECT_EQ(stored_defaults[1].max_depth, 12u);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(DriverBuild, ResolverSlotsGoThroughTheStore) {
  auto registry = build();
  const auto state = state_of_last_build();
  const auto recorded = state->snapshot_store->record_window_snapshot(
      4321, 0x1234, {core::snapshot::SnapshotRow{}}, std::nullopt, core::snapshot::FrameInput{});
  ASSERT_TRUE(recorded.has_value());
  const std::string token = core::snapshot::format_snapshot_id(recorded->snapshot_number) + ":0";

  const auto& resolve = *registry->element_token_target_resolver;
  EXPECT_EQ(resolve(Json{{"element_token", token}}), (TokenTarget{4321, 0x1234}));
  EXPECT_EQ(resolve(Json{{"element_token", "s0000000:0"}}), std::nullopt);
  EXPECT_EQ(resolve(Json{{"element_token", 5}}), std::nullopt);
  EXPECT_EQ(resolve(Json::array({token})), std::nullopt);
  EXPECT_EQ((*registry->window_owner_resolver)(4321, 0x1234), std::nullopt);

  // The tool registry's token-window hook reads the same store: a live row
  // names its window, a row the record lacks or another token names none.
  using Window = std::pair<std::int64_t, std::uint64_t>;
  EXPECT_EQ(registry->tools->element_token_window(Json{{"element_token", token}}), (Window{4321, 0x1234}));
  EXPECT_EQ(registry->tools->element_token_window(
                Json{{"element_token", core::snapshot::format_snapshot_id(recorded->snapshot_number) + ":1"}}),
            std::nullopt);
  EXPECT_EQ(registry->tools->element_token_window(Json{{"element_token", "7"}}), std::nullopt);
  EXPECT_EQ(registry->tools->element_token_window(Json::object()), std::nullopt);
  EXPECT_EQ(core::tool::ToolRegistry{}.element_token_window(Json{{"element_token", token}}), std::nullopt);
}

TEST_F(DriverBuild, TheWindowOwnerSlotSeesThroughFrameHostFrames) {
  auto loaded = platform::sim::SimDesktop::from_text(R"({
    "processes": [{"pid": 900, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
                  {"pid": 6120, "image": "C:\\Apps\\Calc.exe"}],
    "windows": [{"id": "frame", "class": "ApplicationFrameWindow", "pid": 900,
                 "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]}]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  desktop = std::move(*loaded);
  auto registry = build();
  const auto& owner = *registry->window_owner_resolver;
  EXPECT_EQ(owner(900, desktop->window("frame").value), 6120u);
  EXPECT_EQ(owner(6120, desktop->window("frame").value), std::nullopt);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST_F(DriverBuild, ASessionEndRunsTheCoresAndTheDriverStatesSessionStateHooks) {
  auto registry = build("agent-1");
  const auto state = state_of_last_build();
  {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(core::session::binding_code::create, "s1", "pub", "t", false,
                                         core::session::transport_kind::daemon, core::session::client_kind::direct,
                                         std::nullopt));
  }
  const auto recorded =
      state->snapshot_store->record_window_snapshot(700, 10, {core::snapshot::SnapshotRow{}}, "s1", {});
  const auto unlabelled =
      state->snapshot_store->record_window_snapshot(700, 11, {core::snapshot::SnapshotRow{}}, std::nullopt, {});
  ASSERT_TRUE(recorded && unlabelled);
  ASSERT_TRUE(state->capture_registry->capture_session_key(Json{{"_session_id", "s1"}}).has_value());
  state->cursor_registry->set_position("s1", 1, 1);

  ASSERT_TRUE(sessions.finish_session_end("s1", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(state->snapshot_store->retired_snapshots(),
            (std::vector<core::snapshot::RetiredSnapshot>{{recorded->snapshot_number, 700}}));
  EXPECT_EQ(state->snapshot_store->record_count(), 1u);
  EXPECT_EQ(state->capture_registry->session_count(), 0u);
  EXPECT_FALSE(state->cursor_registry->get("s1").has_value());
}

TEST_F(DriverBuild, EachBuildHasItsOwnRuntimeId) {
  auto first = build();
  auto second = build();
  EXPECT_EQ(first->runtime_record->runtime_id.size(), 36u);
  EXPECT_NE(first->runtime_record->runtime_id, second->runtime_record->runtime_id);
}

TEST_F(DriverBuild, DroppingOneBuildTakesBackExactlyItsOwnEntries) {
  // The first build's recording hooks win the cells for good.
  auto first_capture = std::make_shared<const core::recording::RecordingCaptureHook>(
      [](std::optional<std::uint64_t>, std::optional<std::uint64_t>)
          -> std::expected<std::vector<std::uint8_t>, std::string_view> { return std::vector<std::uint8_t>{1}; });
  auto first_video = std::make_shared<const core::recording::VideoRecorderHook>();
  hooks.capture = first_capture;
  hooks.video_recorder = first_video;
  auto first = build("agent-1");
  const auto first_state = state_of_last_build();

  hooks.capture = std::make_shared<const core::recording::RecordingCaptureHook>(
      [](std::optional<std::uint64_t>, std::optional<std::uint64_t>)
          -> std::expected<std::vector<std::uint8_t>, std::string_view> { return std::unexpected("capture_failed"); });
  hooks.video_recorder = std::make_shared<const core::recording::VideoRecorderHook>();
  auto crosshair = std::make_shared<const core::recording::RecordingCrosshairHook>(
      [](const std::vector<std::uint8_t>& png, double, double) { return std::optional(png); });
  hooks.crosshair = crosshair;
  auto second = build("agent-2");

  EXPECT_EQ(cells.capture.get(), first_capture);
  EXPECT_EQ(cells.video_recorder.get(), first_video);
  EXPECT_EQ(cells.crosshair.get(), crosshair);  // empty until the second build offered one
  EXPECT_EQ(cells.window_state.get(), nullptr);
  EXPECT_EQ(cells.element_target.get(), nullptr);

  // Two "session_state" hooks per build (the core's and the driver
  // state's) and the browser tools' "browser_state".
  const RegisteredIds first_ids = ids_of(*first);
  const RegisteredIds second_ids = ids_of(*second);
  EXPECT_EQ(first_ids.cleanup.size(), 3u);
  EXPECT_EQ(first_ids.start.size(), 1u);
  EXPECT_EQ(first_ids.cursor.size(), 1u);
  EXPECT_EQ(first_ids.recording.size(), 1u);
  std::map<std::string, int> hook_names;
  for (const auto& hook : sessions.snapshot_cleanup_hooks()) hook_names[hook.name]++;
  EXPECT_EQ(hook_names, (std::map<std::string, int>{{"browser_state", 2}, {"session_state", 4}}));
  const auto sorted = [](std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };
  EXPECT_EQ(registered_ids(sessions),
            (RegisteredIds{sorted(first_ids.cleanup, second_ids.cleanup), sorted(first_ids.start, second_ids.start),
                           sorted(first_ids.cursor, second_ids.cursor),
                           sorted(first_ids.recording, second_ids.recording)}));

  // The first build's teardown: its tools first, then its entries, then its
  // hooks in order, each once.
  first_state->cursor_registry->set_position("__zor_runtime_agent-1:x", 0, 0);
  int checks_run = 0;
  first->teardown_hooks.emplace_back([&] {
    ++checks_run;
    EXPECT_EQ(registered_ids(sessions), second_ids);
    EXPECT_FALSE(first_state->cursor_registry->get("__zor_runtime_agent-1:x").has_value());  // the sweep ran first
    log.push_back("teardown");
  });
  log.clear();
  materials.clear();  // the factories' view of the first build would keep its tools' materials alive
  first.reset();
  EXPECT_EQ(checks_run, 1);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "teardown");
  EXPECT_EQ(std::count(log.begin(), log.end(), "tool click"), 1);
  // 49 rows and the two browser tools, every one gone before the hooks ran.
  EXPECT_EQ(log.size(), 49u + 2u + 1u);
  EXPECT_EQ(registered_ids(sessions), second_ids);
  EXPECT_EQ(cells.capture.get(), first_capture);
  EXPECT_EQ(cells.video_recorder.get(), first_video);

  second.reset();
  EXPECT_EQ(registered_ids(sessions), RegisteredIds{});
  EXPECT_EQ(cells.capture.get(), first_capture);
}

TEST_F(DriverBuild, ClipboardFormatsAreRegisteredOnTheDesktop) {
  const struct {
    const char* fixture;
    std::vector<std::string> names;  // empty: unavailable
  } cases[] = {
      {"{}", {"HTML Format", "PNG", "Rich Text Format"}},
      {R"({"clipboard": {"refused": ["png"]}})", {"HTML Format", "Rich Text Format"}},
      {R"({"clipboard": {"refused": [{"name": "Rich Text Format", "error": 5}]}})", {"HTML Format", "PNG"}},
      {R"({"clipboard": {"refused": ["HTML FORMAT"]}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto loaded = platform::sim::SimDesktop::from_text(c.fixture);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto seam = process_build_inputs(**loaded);
    auto in = inputs();
    in.platform = loaded->get();
    in.register_clipboard_format = seam.register_clipboard_format;
    auto registry = build_windows_driver_state(nullptr, std::nullopt, in);
    const auto& backend = clipboard_of(materials);
    EXPECT_EQ(backend.available(), !c.names.empty());
    std::vector<std::string> names;
    for (const auto& [name, id] : backend.registered_formats()) {
      names.push_back(name);
      EXPECT_GE(id, platform::clipboard_format::first_registered);
    }
    EXPECT_EQ(names, c.names);
  }
}

// What each of the build's own factories needs: given the materials of a
// real build, it makes its tool, and without any one of these it makes
// nothing. A factory that dereferences something absent crashes here.
TEST_F(DriverBuild, EachFactoryMakesItsToolFromExactlyWhatItNeeds) {
  const ToolFactories real = windows_tool_factories();
  for (const auto& [name, factory] : real) {
    factories[name] = [this, name, factory](const ToolMaterials& given) {
      materials[name] = given;
      return factory(given);
    };
  }
  auto registry = build();
  ASSERT_EQ(registry->tools->names().size(), real.size() + kFakeBrowserTools.size());

  using Knockout = std::function<void(ToolMaterials&)>;
  const std::vector<std::pair<std::string, Knockout>> knockouts = {
      {"desktop", [](ToolMaterials& m) { m.platform = nullptr; }},
      {"driver_state", [](ToolMaterials& m) { m.state = nullptr; }},
      {"live_config",
       [](ToolMaterials& m) {
         if (!m.state) return;
         auto copy = std::make_shared<WindowsDriverState>(*m.state);
         copy->live_config = nullptr;
         m.state = std::move(copy);
       }},
      {"clipboard_backend", [](ToolMaterials& m) { m.clipboard = nullptr; }},
      {"health_provider", [](ToolMaterials& m) { m.health_provider = nullptr; }},
      {"clock", [](ToolMaterials& m) { m.clock = nullptr; }},
      {"session_registry", [](ToolMaterials& m) { m.sessions = nullptr; }},
      {"recorder", [](ToolMaterials& m) { m.recorder = nullptr; }},
      {"shared_cell", [](ToolMaterials& m) { m.shared_cell = nullptr; }},
      {"registry", [](ToolMaterials& m) { m.registry = nullptr; }},
  };
  const std::map<std::string, std::vector<std::string>> expected = {
      {"list_apps", {"desktop"}},
      {"list_windows", {"desktop"}},
      {"get_window_state", {"desktop", "driver_state"}},
      {"verify_state", {"clock", "registry"}},
      {"launch_app", {"desktop"}},
      {"kill_app", {"desktop"}},
      {"bring_to_front", {"desktop"}},
      {"set_window_frame", {"desktop"}},
      {"invoke_menu", {"desktop"}},
      {"debug_window_info", {"desktop"}},
      {"click", {"desktop", "driver_state"}},
      {"double_click", {"desktop", "driver_state"}},
      {"right_click", {"desktop", "driver_state"}},
      {"drag", {"desktop"}},
      {"type_text", {"desktop"}},
      {"press_key", {"desktop"}},
      {"hotkey", {"desktop"}},
      {"set_value", {"desktop", "driver_state"}},
      {"scroll", {"desktop", "driver_state"}},
      {"clipboard_read", {"clipboard_backend"}},
      {"clipboard_write", {"clipboard_backend"}},
      {"get_screen_size", {"desktop"}},
      {"get_desktop_state", {"desktop", "driver_state"}},
      {"get_cursor_position", {"desktop"}},
      {"move_cursor", {"desktop", "driver_state"}},
      {"set_agent_cursor_enabled", {"driver_state"}},
      {"set_agent_cursor_motion", {"driver_state"}},
      {"get_agent_cursor_state", {"driver_state"}},
      {"set_agent_cursor_theme", {"driver_state"}},
      {"set_agent_cursor_badge", {"driver_state"}},
      {"check_permissions", {"desktop"}},
      {"health_report", {"health_provider", "clock"}},
      {"get_config", {"driver_state", "live_config"}},
      {"set_config", {"driver_state", "live_config"}},
      {"get_accessibility_tree", {"desktop"}},
      {"zoom", {"desktop", "driver_state"}},
      {"page", {"desktop"}},
      {"start_recording", {"recorder"}},
      {"stop_recording", {"recorder"}},
      {"get_recording_state", {"recorder"}},
      {"replay_trajectory", {"shared_cell"}},
      {"install_ffmpeg", {}},
      {"start_session", {"session_registry"}},
      {"get_session", {"session_registry"}},
      {"list_sessions", {"session_registry"}},
      {"end_session", {"session_registry"}},
      {"get_guide", {}},
      {"run_steps", {"shared_cell"}},
      {"run_script", {"shared_cell"}},
  };
  std::map<std::string, std::vector<std::string>> measured;
  for (const auto& [name, factory] : real) {
    SCOPED_TRACE(name);
    ASSERT_EQ(materials.count(name), 1u);
    const ToolMaterials& given = materials.at(name);
    EXPECT_NE(factory(given), nullptr);
    auto& needs = measured[name];
    for (const auto& [need, knock_out] : knockouts) {
      ToolMaterials without = given;
      knock_out(without);
      if (!factory(without)) needs.push_back(need);
    }
  }
  EXPECT_EQ(measured, expected);
}

// A tool made over registered tools (the verification over the window
// tools, the keyboard tools over the click) comes after them in the list:
// made before them, it would find none. Each entry has a factory, and
// nothing is both needed and merely used.
TEST(DriverBuildPlan, ToolsMadeOverOtherToolsComeAfterThem) {
  const std::map<ToolNeed, std::vector<std::string_view>> tools_of_need = {
      {ToolNeed::window_tools, {"list_windows", "get_window_state"}},
      {ToolNeed::click_tool, {"click"}},
  };
  std::set<std::string_view> registered;
  std::size_t tool_users = 0;
  for (const auto& entry : tool_registration_table()) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_NE(entry.make, nullptr);
    for (std::size_t index = 0; index < kToolNeedCount; ++index) {
      const auto need = static_cast<ToolNeed>(index);
      EXPECT_FALSE(entry.needs.contains(need) && entry.uses.contains(need)) << tool_need_name(need);
      const auto found = tools_of_need.find(need);
      if (found == tools_of_need.end() || !(entry.needs.contains(need) || entry.uses.contains(need))) continue;
      ++tool_users;
      for (const auto name : found->second) EXPECT_TRUE(registered.contains(name)) << name;
    }
    registered.insert(entry.name);
  }
  // verify_state and the three keyboard tools.
  EXPECT_EQ(tool_users, 4u);
}

TEST(DriverBuildPlan, TableEqualsThePlan) {
  std::ifstream file("driver/platform-windows/state/tests/data/registration_plan.json");
  ASSERT_TRUE(file.good());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto plan = parse_json(text);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  Json ours = Json::array();
  for (const auto& row : tool_registration_table()) {
    ours.push_back(Json::array({position_of(row.name), row.name, tool_holds_name(row.holds), row.decorated}));
  }
  EXPECT_EQ(ours, *plan);
  std::set<std::string_view> names;
  for (const auto& row : tool_registration_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
