#include "driver/platform-windows/tools/list_windows/list_windows_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/windows/listing.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/win32/tests/repeated_pid_platform.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::list_windows {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// Front to back: a minimised Notepad window, Notepad on a monitor left of
// and above the primary one, an app whose name has an accented letter, the
// calculator in front (the foreground), a window whose process the
// snapshot does not list, and the driver's own overlay (pid 7400).
constexpr const char* kListDesktop = R"({
  "processes": [
    {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe"},
    {"pid": 200, "image": "C:\\Apps\\caf\u00e9.exe"},
    {"pid": 400, "image": "C:\\Apps\\calc.exe"}
  ],
  "windows": [
    {"id": "mini", "hwnd": "0x200", "class": "Notepad", "title": "todo.txt - Notepad", "pid": 100, "minimized": true},
    {"id": "left", "hwnd": "0x100", "class": "Notepad", "title": "notes.txt - Notepad", "pid": 100,
     "rect": [-1920, -40, -1020, 560]},
    {"id": "cafe", "hwnd": "0x300", "class": "Cafe", "title": "Menu", "pid": 200, "rect": [0, 0, 400, 300]},
    {"id": "calc", "hwnd": "0x400", "class": "Calc", "title": "Calculator", "pid": 400, "rect": [500, 100, 800, 600],
     "foreground": true},
    {"id": "ghost", "hwnd": "0x500", "class": "Ghost", "title": "Orphan", "pid": 300, "rect": [10, 10, 110, 60]},
    {"id": "overlay", "hwnd": "0x600", "class": "Overlay", "title": "Agent cursor", "pid": 7400,
     "rect": [0, 0, 1920, 1080]}
  ]})";

constexpr const char* kSummaryTail = " on-screen. (SkyLight Space SPIs unavailable \u2014 on_current_space / space_ids omitted.)";
std::string summary(int windows, int apps, int on_screen) {
  return "\u2705 Found " + std::to_string(windows) + " window(s) across " + std::to_string(apps) + " app(s); " +
         std::to_string(on_screen) + kSummaryTail;
}
std::string hint(const char* pid, const char* front, const char* front_pid) {
  return std::string("\u26a0\ufe0f No windows found for pid ") + pid +
         ". The pid may be wrong or the app may not have created a window yet. The current frontmost app appears to "
         "be \"" +
         front + "\" (pid " + front_pid + ").";
}
constexpr const char* kMini = "- notepad.exe (pid 100) \"todo.txt - Notepad\" [window_id: 512] [off-screen]";
constexpr const char* kLeft = "- notepad.exe (pid 100) \"notes.txt - Notepad\" [window_id: 256]";
constexpr const char* kCafe = "- caf\u00e9.exe (pid 200) \"Menu\" [window_id: 768]";
constexpr const char* kCalc = "- calc.exe (pid 400) \"Calculator\" [window_id: 1024]";
constexpr const char* kGhost = "-  (pid 300) \"Orphan\" [window_id: 1280]";

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

class ListWindowsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kListDesktop);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }

  ToolResult call(const Json& arguments, const core::tool::CallContext& context = {}) {
    ListWindowsEnv env;
    env.platform = desktop_.get();
    env.collect = collect_;
    return ListWindowsTool(std::move(env)).call(context, arguments);
  }

  // The result's one text item; every result is checked for the shape a
  // listing always has and against the contract's validator.
  static std::string text_of(const ToolResult& result) {
    EXPECT_FALSE(result.is_error.has_value());
    EXPECT_EQ(result.content.size(), 1u);
    if (result.content.empty()) return {};
    const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return {};
    EXPECT_FALSE(text->annotations.has_value());
    EXPECT_TRUE(result.structured_content.has_value());
    if (result.structured_content) {
      const Json& structured = *result.structured_content;
      std::vector<std::string> keys;
      for (auto it = structured.begin(); it != structured.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"windows", "current_space_id", "_legacy_windows"}));
      EXPECT_TRUE(structured["current_space_id"].is_null());
      EXPECT_EQ(structured["windows"].size(), structured["_legacy_windows"].size());
      const auto verdict = contract::windows::validate_list_windows_output(structured);
      EXPECT_TRUE(verdict.has_value()) << (verdict ? "" : verdict.error());
      const auto checked = contract::validate_tool_structured_output("list_windows", structured);
      EXPECT_EQ(checked.outcome, contract::StructuredOutputCheck::Outcome::valid) << checked.text;
    }
    return text->text;
  }
  static std::vector<std::int64_t> z_indices(const ToolResult& result) {
    std::vector<std::int64_t> out;
    for (const Json& window : result.structured_content->at("windows")) out.push_back(window["z_index"].get<std::int64_t>());
    return out;
  }

  std::unique_ptr<SimDesktop> desktop_;
  std::function<WindowListing(platform::Platform&, std::optional<std::uint32_t>)> collect_;
};

// A filter keeps each window's stacking position in the unfiltered list:
// the desktop's one order, never a renumbering of what is kept.
TEST_F(ListWindowsToolTest, FiltersTextsAndStackingPositions) {
  const std::string all = lines({summary(5, 4, 4), kMini, kLeft, kCafe, kCalc, kGhost});
  struct Case {
    const char* what;
    const char* arguments;
    std::string text;
    std::vector<std::int64_t> z;
  };
  const Case cases[] = {
      {"no filter: every window but the driver's own", "{}", all, {4, 3, 2, 1, 0}},
      {"arguments that are not an object", "[1]", all, {4, 3, 2, 1, 0}},
      {"a pid", R"({"pid": 100})", lines({summary(2, 1, 1), kMini, kLeft}), {4, 3}},
      {"a pid's low 32 bits", R"({"pid": 4294967396})", lines({summary(2, 1, 1), kMini, kLeft}), {4, 3}},
      {"a pid without windows", R"({"pid": 999})", lines({summary(0, 0, 0), hint("999", "calc.exe", "400")}), {}},
      {"the driver's own pid", R"({"pid": 7400})", lines({summary(0, 0, 0), hint("7400", "calc.exe", "400")}), {}},
      {"a pid as a string", R"({"pid": "100"})", all, {4, 3, 2, 1, 0}},
      {"a fractional pid", R"({"pid": 12.5})", all, {4, 3, 2, 1, 0}},
      {"a whole pid written as a float", R"({"pid": 100.0})", all, {4, 3, 2, 1, 0}},
      {"a negative pid", R"({"pid": -1})", all, {4, 3, 2, 1, 0}},
      {"an app in capitals between spaces", R"({"app": "  NOTEPAD "})", lines({summary(2, 1, 1), kMini, kLeft}),
       {4, 3}},
      {"an app given as a number", R"({"app": 5})", all, {4, 3, 2, 1, 0}},
      {"an app of spaces", R"({"app": "   "})", all, {4, 3, 2, 1, 0}},
      {"an app that is a title, not a name", R"({"app": "Calculator"})", summary(0, 0, 0), {}},
      {"an accented capital folds", R"({"app": "\u00c9"})", lines({summary(1, 1, 1), kCafe}), {2}},
      {"a process missing from the table never matches", R"({"app": "e"})",
       lines({summary(4, 3, 3), kMini, kLeft, kCafe, kCalc}), {4, 3, 2, 1}},
      {"on screen only drops exactly the minimised", R"({"on_screen_only": true})",
       lines({summary(4, 4, 4), kLeft, kCafe, kCalc, kGhost}), {3, 2, 1, 0}},
      {"on screen only removing the first of four", R"({"on_screen_only": true, "app": "e"})",
       lines({summary(3, 3, 3), kLeft, kCafe, kCalc}), {3, 2, 1}},
      {"on screen only as a string", R"({"on_screen_only": "true"})", all, {4, 3, 2, 1, 0}},
      {"an app with a pid whose windows it does not name", R"({"pid": 400, "app": "notepad"})",
       lines({summary(0, 0, 0), hint("400", "calc.exe", "400")}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult result = call(Json::parse(c.arguments));
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(z_indices(result), c.z);
  }
}

// Every member of a window and of its legacy twin, with a window left of
// and above the primary monitor.
TEST_F(ListWindowsToolTest, WindowAndLegacyObjects) {
  const ToolResult result = call(Json{{"pid", 100}});
  text_of(result);
  const Json expected = Json::parse(R"({
    "windows": [
      {"window_id": 512, "pid": 100, "app_name": "notepad.exe", "title": "todo.txt - Notepad",
       "bounds": {"x": -32000, "y": -32000, "width": 160, "height": 28}, "layer": 0, "z_index": 4,
       "is_on_screen": false, "minimized": true},
      {"window_id": 256, "pid": 100, "app_name": "notepad.exe", "title": "notes.txt - Notepad",
       "bounds": {"x": -1920, "y": -40, "width": 900, "height": 600}, "layer": 0, "z_index": 3,
       "is_on_screen": true, "minimized": false}],
    "current_space_id": null,
    "_legacy_windows": [
      {"window_id": 512, "pid": 100, "title": "todo.txt - Notepad", "x": -32000, "y": -32000, "width": 160,
       "height": 28, "is_on_screen": false, "minimized": true},
      {"window_id": 256, "pid": 100, "title": "notes.txt - Notepad", "x": -1920, "y": -40, "width": 900,
       "height": 600, "is_on_screen": true, "minimized": false}]})");
  // Key order counts: compare the texts.
  EXPECT_EQ(result.structured_content->dump(), expected.dump());
}

TEST_F(ListWindowsToolTest, FailuresGiveShorterLists) {
  // No foreground window: the hint names pid 0, the idle process that
  // heads every process snapshot.
  ASSERT_TRUE(desktop_->set_foreground(WindowId{}));
  EXPECT_EQ(text_of(call(Json{{"pid", 999}})), lines({summary(0, 0, 0), hint("999", "[System Process]", "0")}));

  // A process snapshot that cannot be taken: no names, and a name filter
  // keeps nothing.
  desktop_->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(text_of(call(Json{{"pid", 200}})), lines({summary(1, 1, 1), "-  (pid 200) \"Menu\" [window_id: 768]"}));
  EXPECT_EQ(text_of(call(Json{{"app", "notepad"}})), summary(0, 0, 0));

  // An enumeration that fails: the z-order sweep still finds the windows
  // that are not minimised; with the sweep failing too, no windows, no
  // message.
  desktop_->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(text_of(call(Json::object())),
            lines({summary(4, 4, 4), "-  (pid 100) \"notes.txt - Notepad\" [window_id: 256]",
                   "-  (pid 200) \"Menu\" [window_id: 768]", "-  (pid 400) \"Calculator\" [window_id: 1024]",
                   "-  (pid 300) \"Orphan\" [window_id: 1280]"}));
  desktop_->faults().add({Call::find_window_ex, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(text_of(call(Json::object())), summary(0, 0, 0));
}

TEST_F(ListWindowsToolTest, AStepThatEndsWithoutAnAnswerListsNothing) {
  ASSERT_TRUE(desktop_->set_foreground(desktop_->window("cafe")));
  collect_ = [](platform::Platform&, std::optional<std::uint32_t>) -> WindowListing {
    throw std::runtime_error("listing broke");
  };
  const ToolResult failed = call(Json{{"pid", 100}});
  EXPECT_EQ(text_of(failed), lines({summary(0, 0, 0), hint("100", "?", "200")}));
  EXPECT_EQ(failed.structured_content->dump(), R"({"windows":[],"current_space_id":null,"_legacy_windows":[]})");
  EXPECT_EQ(text_of(call(Json::object())), summary(0, 0, 0));
}

// A call stopped while its listing step hangs answers at once with the
// empty listing; the step is left to end on its own.
TEST_F(ListWindowsToolTest, AStoppedCallAnswersWithoutWaitingForTheStep) {
  const auto rule = desktop_->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::block()});
  // The step tells when it is done with the desktop, which outlives it;
  // the promise lives as long as the step.
  auto step_done = std::make_shared<std::promise<void>>();
  std::future<void> step_ended = step_done->get_future();
  collect_ = [step_done](platform::Platform& platform, std::optional<std::uint32_t> pid) {
    WindowListing listing = collect_window_listing(platform, pid);
    step_done->set_value();
    return listing;
  };
  std::stop_source stop;
  core::tool::CallContext context;
  context.stop = stop.get_token();
  std::optional<ToolResult> result;
  {
    std::jthread caller([&] { result = call(Json{{"pid", 100}}, context); });
    ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 10s));
    stop.request_stop();
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text_of(*result), lines({summary(0, 0, 0), hint("100", "?", "400")}));
  desktop_->faults().release(rule);
  EXPECT_EQ(step_ended.wait_for(10s), std::future_status::ready);
}

// The process-name table keeps the last entry of a pid the snapshot lists
// twice.
TEST_F(ListWindowsToolTest, ALaterSnapshotEntryReplacesAnEarlierOne) {
  win32::testing::RepeatedPidPlatform repeated(*desktop_, {{u"reused.exe", 100, 0}});
  const WindowListing listing = collect_window_listing(repeated, 100);
  EXPECT_EQ(listing.process_names.at(100), "reused.exe");
  EXPECT_EQ(listing.process_names.at(400), "calc.exe");
  EXPECT_EQ(listing.windows.size(), 2u);
}

TEST_F(ListWindowsToolTest, AnEmptyTitlePrintsNoTitle) {
  WindowListing listing;
  listing.windows.push_back({"", WindowId{0x10}, 100, {1, 2, 3, 4}, true, false});
  listing.windows.push_back({"\"quoted\"", WindowId{0x20}, 100, {0, 0, 0, 0}, true, false});
  listing.process_names[100] = "app.exe";
  const ToolResult result = compose_list_windows_result({}, std::move(listing), 7400, nullptr);
  EXPECT_EQ(text_of(result), lines({summary(2, 1, 2), "- app.exe (pid 100) (no title) [window_id: 16]",
                                    "- app.exe (pid 100) \"\"quoted\"\" [window_id: 32]"}));
}

TEST(ListWindowsDefinition, AsPublished) {
  const core::tool::ToolDefinition& definition = list_windows_definition();
  EXPECT_EQ(&definition, &list_windows_definition());
  EXPECT_EQ(definition.name, "list_windows");
  const std::string& text = definition.description;
  EXPECT_TRUE(text.starts_with(
      "List every top-level window currently known to the window manager. Each record self-contains its owning app "
      "identity so the caller never has to join back against list_apps.\n\nUse this \u2014 not list_apps \u2014 for "
      "any window-level reasoning: \"does this app have a visible window right now?\", \"which of this pid's windows "
      "is the main one?\".\n\nPer-record fields: window_id (HWND), pid + app_name, title, bounds {x, y, width, "
      "height}, layer (always 0), z_index (integer or null; higher values are closer to the front; null means "
      "stacking order is unavailable and callers must not infer one), is_on_screen, minimized. To select a "
      "frontmost candidate, take the maximum integer z_index; if every value is null, use an explicit fallback "
      "instead of relying on array order. The macOS-specific on_current_space / space_ids fields are omitted on "
      "Windows; current_space_id is null.\n\n"))
      << text;
  EXPECT_TRUE(text.ends_with(
      "\n\nInputs: pid (optional pid filter), app (app-name filter), on_screen_only (bool, default false). Filter "
      "with app or pid: an unfiltered call lists every window. The driver's own overlay is omitted."))
      << text;
  const Json& schema = definition.input_schema;
  EXPECT_EQ(schema["properties"]["pid"].dump(),
            R"({"type":"integer","description":"Optional pid filter. When set, only this pid's windows are returned."})");
  EXPECT_EQ(schema["properties"]["on_screen_only"].dump(),
            R"({"type":"boolean","description":"When true, drop windows that aren't currently on-screen. Default false."})");
  const std::string app = schema["properties"]["app"]["description"].get<std::string>();
  EXPECT_TRUE(app.ends_with(" Prefer this or `pid` over an unfiltered call, which returns every window on the host."));
  EXPECT_NE(app.find("`Calculator`"), std::string::npos);
  std::vector<std::string> keys, properties;
  for (auto it = schema.begin(); it != schema.end(); ++it) keys.push_back(it.key());
  for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) properties.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "additionalProperties"}));
  EXPECT_EQ(properties, (std::vector<std::string>{"pid", "app", "on_screen_only"}));
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["app"]["type"], "string");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

// The build registers the tool for row 2 from the platform alone.
TEST(ListWindowsRegistration, TheFactoryMakesTheTool) {
  auto loaded = SimDesktop::from_text(kListDesktop);
  ASSERT_TRUE(loaded) << loaded.error();
  state::ToolMaterials materials;
  EXPECT_EQ(state::windows_tool_factories().at("list_windows")(materials), nullptr);
  materials.platform = loaded->get();
  const auto tool = state::windows_tool_factories().at("list_windows")(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(&tool->definition(), &list_windows_definition());
  const ToolResult result = tool->call({}, Json{{"app", "calc"}});
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, lines({summary(1, 1, 1), kCalc}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::list_windows
