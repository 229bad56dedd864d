#include "driver/platform-windows/tools/pointer_clicks/pointer_click_tools.h"

#include <gtest/gtest.h>

#include <thread>

#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/recording/click_source_slot.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/input_schema.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/tools/click/click_tool.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::pointer_clicks {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// A plain window with a button, a Chromium window (drops posted clicks: they
// are injected), a frame holding a Chromium child (takes posted clicks), a
// WinUI 3 window with a button, the window the person has in front, and a
// process without windows.
constexpr const char* kPointerDesktop = R"json({
  "self": {"pid": 4242},
  "desktop": {"foreground": "front"},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Plain.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Front.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\browser.exe", "threads": [220]},
    {"pid": 140, "image": "C:\\Apps\\Modern.exe", "threads": [240]},
    {"pid": 150, "image": "C:\\Apps\\Service.exe", "threads": [250]},
    {"pid": 170, "image": "C:\\Apps\\Host.exe", "threads": [270]}
  ],
  "windows": [
    {"id": "plain", "hwnd": "0xA10", "class": "Plain", "title": "Plain", "pid": 100, "thread": 200,
     "behaviour": "button", "rect": [100, 100, 500, 400],
     "uia": {"id": 1, "children": [{"id": 2, "control_type": "Button", "name": "Go", "rect": [200, 200, 300, 250]}]}},
    {"id": "chrome", "hwnd": "0xB10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 120, "thread": 220,
     "behaviour": "button", "rect": [600, 100, 900, 400],
     "uia": {"id": 10, "children": [{"id": 11, "control_type": "Button", "name": "Go", "rect": [650, 150, 750, 200]}]}},
    {"id": "host", "hwnd": "0xC10", "class": "HostFrame", "title": "Host", "pid": 170, "thread": 270,
     "behaviour": "button", "rect": [100, 500, 500, 800],
     "children": [{"id": "web", "class": "Chrome_WidgetWin_0", "rect": [450, 750, 500, 800]}]},
    {"id": "winui", "hwnd": "0xD10", "class": "WinUIDesktopWin32WindowClass", "title": "Modern", "pid": 140,
     "thread": 240, "behaviour": "button", "rect": [1000, 100, 1400, 400],
     "uia": {"id": 20, "children": [{"id": 21, "control_type": "Button", "name": "Save", "rect": [1100, 200, 1200, 250],
                                     "patterns": ["Invoke"]}]}},
    {"id": "front", "hwnd": "0xF10", "class": "Front", "title": "Front", "pid": 110, "thread": 210,
     "rect": [1000, 500, 1900, 1000]}
  ]
})json";

std::string text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : std::string();
}
bool is_error(const ToolResult& result) { return result.is_error.value_or(false); }

class PointerClicksTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kPointerDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    state_ = std::make_shared<state::WindowsDriverState>();
    state_->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("pointer-clicks-test");
    env_.platform = desktop_.get();
    env_.state = state_;
    references_ = desktop_->live_element_references();
  }
  void TearDown() override {
    if (!desktop_) return;
    desktop_->faults().release_all();
    EXPECT_TRUE(uia::await_uia_workers_idle(60s));
  }

  WindowId id(const char* name) const { return desktop_->window(name); }

  ToolResult run(const PointerClickSpec& spec, const Json& arguments) {
    return run_pointer_click(spec, env_, context_, arguments);
  }

  // A snapshot of the window holding its first element as row 1.
  std::string token(const char* window, std::uint32_t pid, core::snapshot::ElementBounds bounds) {
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back();
    platform::ElementRef element;
    {
      const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
      auto automation = desktop_->accessibility().create_automation();
      auto root = (*automation)->element_from_handle(id(window));
      auto condition = (*automation)->create_true_condition();
      auto found = (*root)->find_all(platform::tree_scope::descendants, *condition);
      element = *(*found)->element(0);
      if (joined) desktop_->accessibility().uninitialize_com();
    }
    rows.emplace_back(core::snapshot::SnapshotRowPayload{element, bounds});
    const auto recorded =
        state_->snapshot_store->record_window_snapshot(pid, id(window).value, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 1);
  }

  // The button-down records of the SendInput log.
  std::vector<std::uint32_t> presses() const {
    std::vector<std::uint32_t> downs;
    for (const auto& record : desktop_->input_log()) {
      if (record.type != platform::InputType::mouse) continue;
      const std::uint32_t flags = record.mouse.flags & (platform::mouse_flags::left_down | platform::mouse_flags::right_down);
      if (flags != 0) downs.push_back(flags);
    }
    return downs;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::shared_ptr<state::WindowsDriverState> state_;
  PointerClickEnv env_;
  core::tool::CallContext context_;
  std::int64_t references_ = 0;
};

// ---- Definitions ------------------------------------------------------------

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(PointerClickDefinitions, SizesOrdersAndTheListedSchemas) {
  const std::vector<std::string> nine{"session", "pid",      "window_id", "element_token", "x",
                                      "y",       "modifier", "from_zoom", "delivery_mode"};
  for (const auto* definition : {&right_click_definition(), &double_click_definition()}) {
    SCOPED_TRACE(definition->name);
    EXPECT_EQ(keys_of(definition->input_schema),
              (std::vector<std::string>{"type", "required", "properties", "additionalProperties"}));
    EXPECT_EQ(definition->input_schema.at("required"), Json::array());
    EXPECT_EQ(keys_of(definition->input_schema.at("properties")), nine);
    EXPECT_EQ(keys_of(definition->input_schema.at("properties").at("pid")),
              (std::vector<std::string>{"type", "description"}));
    EXPECT_EQ(definition->input_schema.at("properties").at("session").at("description").get<std::string>().find('\n'),
              std::string::npos);
    EXPECT_FALSE(definition->annotations.read_only_hint);
    EXPECT_TRUE(definition->annotations.destructive_hint);
    EXPECT_FALSE(definition->annotations.idempotent_hint);
    EXPECT_TRUE(definition->annotations.open_world_hint);
    const Json listed = core::tool::augment_tool_input_schema(definition->name, definition->input_schema,
                                                              core::tool::process_contract_catalog());
    std::vector<std::string> expected = nine;
    expected.push_back("ui_tree_revision");
    EXPECT_EQ(keys_of(listed.at("properties")), expected);
  }
  EXPECT_EQ(right_click_definition().name, "right_click");
  EXPECT_EQ(right_click_definition().description.size(), 908u);
  EXPECT_EQ(double_click_definition().name, "double_click");
  EXPECT_EQ(double_click_definition().description.size(), 890u);
  EXPECT_EQ(&right_click_definition(), &right_click_definition());

  const core::tool::ToolDefinition& click = click::click_tool_definition();
  EXPECT_EQ(click.description.size(), 2866u);
  EXPECT_EQ(keys_of(click.input_schema), (std::vector<std::string>{"type", "properties", "additionalProperties"}));
  const std::vector<std::string> fourteen{"session", "pid",    "window_id", "element_token", "action",
                                          "capture_id", "x",   "y",         "button",        "count",
                                          "modifier", "from_zoom", "scope", "delivery_mode"};
  EXPECT_EQ(keys_of(click.input_schema.at("properties")), fourteen);
  EXPECT_EQ(click.input_schema.at("properties").at("delivery_mode").at("description").get<std::string>().size(), 1053u);
  EXPECT_EQ(keys_of(click.input_schema.at("properties").at("count")),
            (std::vector<std::string>{"type", "minimum", "maximum", "description"}));
  EXPECT_EQ(keys_of(click.input_schema.at("properties").at("scope")),
            (std::vector<std::string>{"type", "enum", "default", "description"}));
  const Json listed =
      core::tool::augment_tool_input_schema("click", click.input_schema, core::tool::process_contract_catalog());
  std::vector<std::string> expected = fourteen;
  expected.push_back("ui_tree_revision");
  expected.push_back("target");
  EXPECT_EQ(keys_of(listed.at("properties")), expected);
}

TEST(PointerClickDefinitions, TheRegisteredFactoriesMakeTheseTools) {
  SimDesktop desktop;
  state::ToolMaterials materials;
  materials.state = std::make_shared<state::WindowsDriverState>();
  materials.platform = &desktop;
  for (const char* name : {"right_click", "double_click"}) {
    const auto& factory = state::windows_tool_factories().at(name);
    const std::unique_ptr<core::tool::Tool> tool = factory(materials);
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(tool->definition().name, name);
  }
  materials.platform = nullptr;
  EXPECT_EQ(state::windows_tool_factories().at("right_click")(materials), nullptr);
}

// ---- The start of the call ----------------------------------------------------

TEST_F(PointerClicksTest, TheStartOfTheCallForBothTools) {
  const std::string plain = token("plain", 100, {200, 200, 300, 250, 250, 225});
  struct Case {
    const char* what;
    Json arguments;
    std::string right;
    std::string dbl;
  };
  const std::string missing = "Missing required integer field pid.";
  const std::string both = "Provide both x and y together, not just one.";
  const std::string either = "Provide either element_token or (x, y), not both.";
  const std::string address_right = "Provide element_token or (x, y) to address the right-click target.";
  const std::string address_double = "Provide element_token or (x, y) to address the double-click target.";
  const std::string modifiers =
      "right_click modifiers require delivery_mode:\"foreground\" on Windows; PostMessage cannot carry live "
      "modifier-key state";
  const std::vector<Case> cases{
      {"no pid", Json::object(), missing, missing},
      {"a fraction", Json{{"pid", 1234.0}}, missing, missing},
      {"a string", Json{{"pid", "1234"}, {"element_token", plain}}, missing, missing},
      {"negative", Json{{"pid", -1}, {"x", 1}, {"y", 1}}, "Field pid is out of range for u32: -1",
       "Field pid is out of range for u32: -1"},
      {"past u32", Json{{"pid", 4294967296LL}}, "Field pid is out of range for u32: 4294967296",
       "Field pid is out of range for u32: 4294967296"},
      {"token and x", Json{{"pid", 100}, {"element_token", plain}, {"x", 5}}, both, both},
      {"token, x and y", Json{{"pid", 100}, {"element_token", plain}, {"x", 5}, {"y", 5}}, either, either},
      {"x as a string", Json{{"pid", 100}, {"x", "5"}, {"y", 5}}, both, both},
      {"neither", Json{{"pid", 100}}, address_right, address_double},
      {"modifiers in the background, no target", Json{{"pid", 100}, {"modifier", {"ctrl"}}}, modifiers,
       address_double},
      {"modifiers before the address check", Json{{"pid", 100}, {"modifier", {"shift"}}, {"x", 5}}, modifiers, both},
      {"a modifier string is no list", Json{{"pid", 100}, {"modifier", "ctrl"}}, address_right, address_double},
      {"non-string items are dropped", Json{{"pid", 100}, {"modifier", {5, true}}}, address_right, address_double},
      {"no window for the pid", Json{{"pid", 150}, {"x", 5}, {"y", 5}},
       "No windows found for pid 150. Provide window_id.", "No windows found for pid 150. Provide window_id."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult right = run(right_click_spec(), c.arguments);
    const ToolResult dbl = run(double_click_spec(), c.arguments);
    EXPECT_TRUE(is_error(right));
    EXPECT_TRUE(is_error(dbl));
    EXPECT_EQ(text_of(right), c.right);
    EXPECT_EQ(text_of(dbl), c.dbl);
    if (c.right == modifiers) {
      ASSERT_TRUE(right.structured_content);
      EXPECT_EQ(right.structured_content->dump(),
                R"({"code":"background_unavailable","effect":"refused","escalation":{"recommended":"foreground",)"
                R"("reason":"Windows modifier clicks require SendInput so the target observes live modifier state"}})");
    }
  }
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_TRUE(desktop_->received(id("plain")).empty());
  EXPECT_EQ(desktop_->live_element_references(), references_ + 1);  // the snapshot's own row
}

// ---- Routes -------------------------------------------------------------------

// Pixel and element, posted, injected and foreground, for both tools: the
// exact text and what the window counted.
TEST_F(PointerClicksTest, RoutesAndTheirTexts) {
  struct Case {
    const char* what;
    const PointerClickSpec* spec;
    const char* window;
    std::uint32_t pid;
    bool element;
    const char* mode;  // delivery_mode, or null
    std::string text;
    std::array<std::uint32_t, 3> clicks;
    std::vector<std::uint32_t> presses;
  };
  using platform::mouse_flags::left_down;
  using platform::mouse_flags::right_down;
  const std::vector<Case> cases{
      {"right, pixel, posted", &right_click_spec(), "plain", 100, false, nullptr,
       "✅ Posted right-click to pid 100 at window-pixel (10, 0) → screen-point (111, 101).", {0, 1, 0}, {}},
      // No window showed after the click: the answer says it was posted.
      {"right, element, posted", &right_click_spec(), "plain", 100, true, nullptr,
       "✅ Posted right-click to [1] at screen-point (250, 225).", {0, 1, 0}, {}},
      {"right, pixel, injected", &right_click_spec(), "chrome", 120, false, "background",
       "✅ Injected right-click to pid 120 at screen (611,101) (background, no foreground swap).", {0, 1, 0}, {}},
      {"right, element, injected", &right_click_spec(), "chrome", 120, true, "Background",
       "✅ Injected right-click to [1] at screen (700,175) (background, no foreground swap).", {0, 1, 0}, {}},
      {"right, a Chromium child takes posted clicks", &right_click_spec(), "host", 170, false, "foreground ",
       "✅ Posted right-click to pid 170 at window-pixel (10, 0) → screen-point (111, 501).", {0, 1, 0}, {}},
      {"right, pixel, foreground", &right_click_spec(), "plain", 100, false, "FOREGROUND",
       "✅ Sent right-click via SendInput to pid 100 at screen (111,101) (delivery_mode:foreground).", {0, 1, 0},
       {right_down}},
      {"right, element, foreground", &right_click_spec(), "plain", 100, true, "Foreground",
       "✅ Sent right-click via SendInput on [1] at screen (250,225) (delivery_mode:foreground).", {0, 1, 0},
       {right_down}},
      {"double, pixel, posted", &double_click_spec(), "plain", 100, false, nullptr,
       "✅ Posted double-click to pid 100 at window-pixel (10, 0) → screen-point (111, 101).", {2, 0, 0}, {}},
      {"double, element, posted", &double_click_spec(), "plain", 100, true, nullptr,
       "✅ Posted double-click to [1] at screen-point (250, 225).", {2, 0, 0}, {}},
      {"double, pixel, injected", &double_click_spec(), "chrome", 120, false, nullptr,
       "✅ Injected double-click to pid 120 at screen (611,101) (background, no foreground swap).", {2, 0, 0}, {}},
      {"double, element, injected", &double_click_spec(), "chrome", 120, true, nullptr,
       "✅ Injected double-click to [1] at screen (700,175) (background, no foreground swap).", {2, 0, 0}, {}},
      {"double, pixel, foreground", &double_click_spec(), "plain", 100, false, "foreground",
       "✅ Sent double-click via SendInput to pid 100 at screen (111,101) (delivery_mode:foreground).", {2, 0, 0},
       {left_down, left_down}},
      {"double, element, foreground", &double_click_spec(), "plain", 100, true, "foreground",
       "✅ Sent double-click via SendInput on [1] at screen (250,225) (delivery_mode:foreground).", {2, 0, 0},
       {left_down, left_down}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Json arguments{{"pid", c.pid}};
    if (c.element) {
      const auto bounds = std::string(c.window) == "chrome" ? core::snapshot::ElementBounds{650, 150, 750, 200, 700, 175}
                                                            : core::snapshot::ElementBounds{200, 200, 300, 250, 250, 225};
      arguments["element_token"] = token(c.window, c.pid, bounds);
    } else {
      arguments["window_id"] = id(c.window).value;
      arguments["x"] = 10.9;
      arguments["y"] = -0.5;
      arguments["_native_window_pixels"] = true;
    }
    if (c.mode != nullptr) arguments["delivery_mode"] = c.mode;
    if (c.spec == &right_click_spec() && c.mode != nullptr && std::string(c.mode) == "FOREGROUND") {
      arguments["modifier"] = Json::array({"ctrl"});
    }
    const ToolResult result = run(*c.spec, arguments);
    EXPECT_FALSE(is_error(result)) << text_of(result);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_FALSE(result.structured_content);
    EXPECT_EQ(desktop_->clicks(id(c.window)), c.clicks);
    EXPECT_EQ(presses(), c.presses);
    ASSERT_TRUE(uia::await_uia_workers_idle(60s));
    // The foreground is the person's again.
    EXPECT_EQ(desktop_->windows().foreground_window(), id("front"));
    state_->snapshot_store.reset();
    EXPECT_EQ(desktop_->live_element_references(), references_);
  }
}

// A recording's capture is taken only when the clicked point is not the
// cached centre: here the cached centre lies below the window and the live
// element is found at its own centre.
TEST_F(PointerClicksTest, TheRecordingCaptureFollowsAMovedPoint) {
  struct Case {
    const char* what;
    core::snapshot::ElementBounds bounds;
    std::string text;
    bool captured;
  };
  const std::vector<Case> cases{
      {"the cached centre", {200, 200, 300, 250, 250, 225}, "✅ Posted right-click to [1] at screen-point (250, 225).",
       false},
      {"moved since the read", {200, 4975, 300, 5025, 250, 5000},
       "✅ Posted right-click to [1] at screen-point (250, 225).", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const auto slot = std::make_shared<core::recording::ClickSourceSlot>(id("plain").value, 100);
    context_.pointer_capture = slot;
    const ToolResult result = run(right_click_spec(), Json{{"pid", 100}, {"element_token", token("plain", 100, c.bounds)}});
    EXPECT_EQ(text_of(result), c.text);
    std::lock_guard lock(slot->mutex());
    EXPECT_EQ(slot->filled(), c.captured);
  }
}

// "Shown menu" is said only when a window of the process showed after the
// posted right-click (its context menu): here the menu window appears while
// the click's first message is held on its way, as the application opens
// it; a window of another process, or one that was already showing, is no
// menu of this click.
TEST_F(PointerClicksTest, ShownMenuOnlyWhenAMenuWindowShowed) {
  struct Case {
    const char* what;
    const char* menu_fixture;  // nullptr: no window shows
    std::string text;
  };
  const std::vector<Case> cases{
      {"a menu window of the process", R"({"id": "menu", "class": "#32768", "pid": 100, "thread": 200,
        "rect": [250, 225, 400, 300]})", "✅ Shown menu for [1] (screen (250, 225))."},
      {"a window of another process", R"({"id": "menu", "class": "#32768", "pid": 110, "thread": 210,
        "rect": [250, 225, 400, 300]})", "✅ Posted right-click to [1] at screen-point (250, 225)."},
      {"nothing", nullptr, "✅ Posted right-click to [1] at screen-point (250, 225)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string element = token("plain", 100, core::snapshot::ElementBounds{200, 200, 300, 250, 250, 225});
    const auto rule = desktop_->faults().add(
        {Call::post_message, platform::sim::FaultTarget::window(id("plain")), 1, FaultAction::block()});
    ToolResult result;
    bool held = false;
    {
      std::jthread click([&] { result = run(right_click_spec(), Json{{"pid", 100}, {"element_token", element}}); });
      held = desktop_->faults().wait_until_blocked(rule, 1, std::chrono::milliseconds(30000));
      if (held && c.menu_fixture != nullptr) (void)desktop_->create_window(Json::parse(c.menu_fixture));
      desktop_->faults().release(rule);
    }
    ASSERT_TRUE(held);
    EXPECT_FALSE(is_error(result)) << text_of(result);
    EXPECT_EQ(text_of(result), c.text);
    ASSERT_TRUE(uia::await_uia_workers_idle(60s));
    state_->snapshot_store.reset();
  }
}

// A held modifier goes around the foreground right press.
TEST_F(PointerClicksTest, AForegroundRightClickHoldsItsModifiers) {
  const ToolResult result = run(right_click_spec(), Json{{"pid", 100},
                                                         {"window_id", id("plain").value},
                                                         {"x", 20},
                                                         {"y", 20},
                                                         {"_native_window_pixels", true},
                                                         {"modifier", {"ctrl"}},
                                                         {"delivery_mode", "foreground"}});
  EXPECT_FALSE(is_error(result)) << text_of(result);
  bool ctrl_down_before_press = false;
  bool pressed = false;
  for (const auto& record : desktop_->input_log()) {
    if (record.type == platform::InputType::keyboard &&
        (record.keyboard.flags & platform::keyboard_flags::key_up) == 0 && !pressed) {
      ctrl_down_before_press = true;
    }
    if (record.type == platform::InputType::mouse && (record.mouse.flags & platform::mouse_flags::right_down)) {
      pressed = true;
    }
  }
  EXPECT_TRUE(ctrl_down_before_press);
  EXPECT_TRUE(pressed);
}

// Pixels past the 32-bit range saturate; NaN reads as 0.
TEST_F(PointerClicksTest, PixelsSaturateAndNotANumberIsZero) {
  struct Case {
    double x;
    std::string window_pixel;
  };
  for (const Case& c : std::vector<Case>{{3e10, "2147483647"}, {-3e10, "-2147483648"}}) {
    const ToolResult result = run(double_click_spec(), Json{{"pid", 100},
                                                            {"window_id", id("plain").value},
                                                            {"x", c.x},
                                                            {"y", 0},
                                                            {"_native_window_pixels", true}});
    EXPECT_NE(text_of(result).find("window-pixel (" + c.window_pixel + ", 0)"), std::string::npos) << text_of(result);
  }
  // `from_zoom` given as a string is no zoom call; true without a zoom is
  // refused by the zoom lookup.
  const ToolResult not_zoom = run(right_click_spec(), Json{{"pid", 100},
                                                           {"window_id", id("plain").value},
                                                           {"x", 1},
                                                           {"y", 1},
                                                           {"from_zoom", "true"},
                                                           {"_native_window_pixels", true}});
  EXPECT_FALSE(is_error(not_zoom)) << text_of(not_zoom);
  const ToolResult zoom = run(right_click_spec(), Json{{"pid", 100},
                                                       {"window_id", id("plain").value},
                                                       {"x", 1},
                                                       {"y", 1},
                                                       {"from_zoom", true},
                                                       {"_native_window_pixels", true}});
  EXPECT_TRUE(is_error(zoom));
  // A window_id of -5 or 3.0 counts as absent: the pid's window is found.
  for (const Json& window : {Json(-5), Json(3.0)}) {
    const ToolResult found = run(double_click_spec(), Json{{"pid", 100},
                                                           {"window_id", window},
                                                           {"x", 1},
                                                           {"y", 1},
                                                           {"_native_window_pixels", true}});
    EXPECT_EQ(text_of(found), "✅ Posted double-click to pid 100 at window-pixel (1, 1) → screen-point (102, 102).");
  }
}

// WinUI 3 in the background: the right click is refused on both routes, the
// double click invokes the element twice and refuses a pixel.
TEST_F(PointerClicksTest, WinUi3WindowsInTheBackground) {
  const core::snapshot::ElementBounds bounds{1100, 200, 1200, 250, 1150, 225};
  const Json pixel{{"pid", 140}, {"window_id", id("winui").value}, {"x", 5}, {"y", 5}, {"_native_window_pixels", true}};
  for (const Json& arguments : {Json{{"pid", 140}, {"element_token", token("winui", 140, bounds)}}, pixel}) {
    const ToolResult refused = run(right_click_spec(), arguments);
    EXPECT_TRUE(is_error(refused));
    ASSERT_TRUE(refused.structured_content);
    EXPECT_EQ(refused.structured_content->at("code"), "background_unavailable");
  }
  const ToolResult invoked =
      run(double_click_spec(), Json{{"pid", 140}, {"element_token", token("winui", 140, bounds)}});
  EXPECT_EQ(text_of(invoked), "✅ Double-invoked WinUI3 element [1] x2 via UIA (pid 140, background, no foreground swap).");
  EXPECT_EQ(desktop_->acts(), (std::vector<platform::sim::ElementAct>{{Call::invoke, 21}, {Call::invoke, 21}}));
  const ToolResult pixel_refused = run(double_click_spec(), pixel);
  EXPECT_TRUE(is_error(pixel_refused));
  EXPECT_TRUE(desktop_->input_log().empty());
  // In the foreground both go through SendInput.
  Json foreground = pixel;
  foreground["delivery_mode"] = "foreground";
  EXPECT_FALSE(is_error(run(double_click_spec(), foreground)));
  EXPECT_FALSE(is_error(run(right_click_spec(), foreground)));
  EXPECT_EQ(presses().size(), 3u);
}

// A foreground delivery that fails still gives the foreground back.
TEST_F(PointerClicksTest, AFailedForegroundClickStillGivesTheForegroundBack) {
  desktop_->set_send_input_limit(0);
  const auto asked = desktop_->faults().add({Call::set_foreground_window, platform::sim::FaultTarget::window(id("front")),
                                             std::nullopt, FaultAction::delay(0ns)});
  const ToolResult result = run(right_click_spec(), Json{{"pid", 100},
                                                         {"window_id", id("plain").value},
                                                         {"x", 5},
                                                         {"y", 5},
                                                         {"_native_window_pixels", true},
                                                         {"delivery_mode", "foreground"}});
  EXPECT_TRUE(is_error(result)) << text_of(result);
  ASSERT_TRUE(uia::await_uia_workers_idle(60s));
  // The person's window is asked back (whether the desktop's foreground
  // lock lets it is the desktop's rule).
  EXPECT_GE(desktop_->faults().hits(asked), 1u);
}

// A call stopped while its posting step is held answers at once; the step
// completes afterwards and lets go of its element.
TEST_F(PointerClicksTest, AStoppedCallAnswersWhileTheStepCompletes) {
  const std::string plain = token("plain", 100, {200, 200, 300, 250, 250, 225});
  const auto hold = desktop_->faults().add({Call::post_message, std::nullopt, std::nullopt, FaultAction::block()});
  std::stop_source stop;
  context_.stop = stop.get_token();
  auto call = std::async(std::launch::async,
                         [&] { return run(right_click_spec(), Json{{"pid", 100}, {"element_token", plain}}); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(hold, 1, 60s));
  stop.request_stop();
  EXPECT_EQ(text_of(call.get()), "Task error: task was cancelled");
  desktop_->faults().release(hold);
  state_->snapshot_store.reset();
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (desktop_->live_element_references() != references_ && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(desktop_->live_element_references(), references_);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::pointer_clicks
