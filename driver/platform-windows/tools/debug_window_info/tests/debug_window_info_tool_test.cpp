#include "driver/platform-windows/tools/debug_window_info/debug_window_info_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::debug_window_info {
namespace {

using contract::ToolResult;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// A packaged editor with a XAML child window, an empty title, a hidden and
// an owned window; the same editor installed classically, whose document
// has the focus.
constexpr const char* kDesktop = R"({
  "self": {"pid": 9000, "session_id": 3},
  "processes": [
    {"pid": 40, "image": "C:\\Program Files\\WindowsApps\\Microsoft.WindowsNotepad_11.2_x64__8wekyb3d8bbwe\\Notepad\\Notepad.exe"},
    {"pid": 41, "image": "C:\\Windows\\notepad.exe"}
  ],
  "windows": [
    {"id": "packaged", "hwnd": "0x100", "class": "Notepad", "title": "", "pid": 40, "rect": [0, 0, 400, 300],
     "children": [{"class": "Windows.UI.Core.CoreWindow", "rect": [0, 0, 200, 100]}]},
    {"id": "hidden", "hwnd": "0x200", "class": "Hidden", "title": "Hidden", "pid": 40, "visible": false},
    {"id": "owned", "hwnd": "0x300", "class": "Owned", "title": "Owned", "pid": 40, "owner": "packaged",
     "rect": [10, 10, 100, 100]},
    {"id": "plain", "hwnd": "0x400", "class": "Notepad", "title": "notes.txt - Notepad", "pid": 41,
     "rect": [500, 0, 900, 300],
     "uia": {"id": 1, "control_type": "Window", "name": "notes.txt - Notepad", "children": [
       {"id": 2, "control_type": "Edit", "name": "Text Editor", "class_name": "RichEditD2DPT", "focused": true,
        "read_only": true, "patterns": ["LegacyIAccessible", "Text", "Value"]}]}}
  ]})";

constexpr const char* kFocused = R"({"name": "Text Editor", "class_name": "RichEditD2DPT", "control_type_id": 50004,
  "supported_patterns": ["Value", "Text", "LegacyIAccessible"], "value_pattern_is_read_only": true})";

std::string text_of(const ToolResult& result) {
  if (result.content.size() != 1) return "(not one item)";
  const auto* item = std::get_if<contract::TextContent>(&result.content[0]);
  return item != nullptr ? item->text : "(not text)";
}

std::unique_ptr<SimDesktop> load(std::string_view text, Clock& clock) {
  auto loaded = SimDesktop::from_text(text, clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

TEST(DebugWindowInfoTool, DefinitionAsPublished) {
  const auto& definition = debug_window_info_definition();
  EXPECT_EQ(definition.name, "debug_window_info");
  EXPECT_EQ(definition.description.size(), 421u);
  EXPECT_TRUE(definition.description.ends_with("see ZOR-543."));
  EXPECT_EQ(definition.input_schema.dump(),
            R"({"type":"object","required":["pid"],"properties":{"pid":{"type":"integer","description":)"
            R"("PID of the process to inspect."}},"additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

TEST(DebugWindowInfoTool, ThePidArgument) {
  ManualClock clock;
  auto desktop = load(kDesktop, clock);
  for (const Json& arguments : {Json{{"pid", 0}}, Json{{"pid", -1}}, Json{{"pid", 4294967296ull}}, Json{{"pid", 5.0}},
                                Json{{"pid", "5"}}, Json::object(), Json::array({5})}) {
    SCOPED_TRACE(arguments.dump());
    const ToolResult result = debug_window_info_tool_run(*desktop, {}, arguments);
    EXPECT_EQ(text_of(result), "debug_window_info: missing or invalid `pid`");
    EXPECT_EQ(result.is_error, true);
    EXPECT_FALSE(result.structured_content);
  }
  // The largest pid passes and names no process; `session` is ignored.
  const ToolResult result =
      debug_window_info_tool_run(*desktop, {}, {{"pid", 4294967295ull}, {"session", "s"}});
  EXPECT_FALSE(result.is_error.has_value());
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->at("pid"), 4294967295ull);
}

TEST(DebugWindowInfoTool, ThePackagedEditorInFull) {
  ManualClock clock;
  auto desktop = load(kDesktop, clock);
  const ToolResult result = debug_window_info_tool_run(*desktop, {}, {{"pid", 40}});
  const Json expected = Json::parse(std::string(R"({
    "pid": 40, "session_id": 3, "daemon_pid": 9000, "daemon_session_id": 3,
    "exe_path": "C:\\Program Files\\WindowsApps\\Microsoft.WindowsNotepad_11.2_x64__8wekyb3d8bbwe\\Notepad\\Notepad.exe",
    "exe_basename": "notepad.exe", "exe_xaml_match": true,
    "exe_xaml_evidence": {"packaged_path": true, "xaml_descendant_class": true},
    "windows": [{"hwnd": 256, "class_name": "Notepad", "title": null, "xaml_class_match": false,
                 "xaml_descendant_match": true}],
    "focused_element": )") + kFocused + R"(,
    "xaml_routing_recommended": true})");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->dump(), expected.dump());
  // The text is the same object, pretty-printed with two spaces.
  EXPECT_EQ(text_of(result), expected.dump(2));
  EXPECT_FALSE(result.is_error.has_value());
  EXPECT_FALSE(result.action_record);
}

TEST(DebugWindowInfoTool, VerdictsByProcess) {
  ManualClock clock;
  auto demo = load(platform::sim::demo_fixture_text(), clock);
  auto ours = load(kDesktop, clock);
  struct Case {
    const char* label;
    SimDesktop* desktop;
    std::uint32_t pid;
    Json basename;
    bool packaged;
    bool descendant;
    bool xaml;
    bool routing;
    std::size_t windows;
  };
  const std::vector<Case> cases{
      // Its only window is a child of the frame's: nothing listed, and the
      // routing follows the image alone.
      {"the demo's calculator app", demo.get(), 6120, "calculatorapp.exe", true, false, true, true, 0},
      {"the demo's classic notepad", demo.get(), 5208, "notepad.exe", false, false, false, false, 1},
      {"the frame host, routed by its name", demo.get(), 3320, "applicationframehost.exe", false, true, true, true, 1},
      {"a classic notepad", ours.get(), 41, "notepad.exe", false, false, false, false, 1},
      {"a pid with no process", ours.get(), 4242, nullptr, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json dump = debug_window_info_dump(*c.desktop, c.pid);
    EXPECT_EQ(dump.at("exe_basename"), c.basename);
    EXPECT_EQ(dump.at("exe_xaml_evidence").at("packaged_path"), c.packaged);
    EXPECT_EQ(dump.at("exe_xaml_evidence").at("xaml_descendant_class"), c.descendant);
    EXPECT_EQ(dump.at("exe_xaml_match"), c.xaml);
    EXPECT_EQ(dump.at("xaml_routing_recommended"), c.routing);
    EXPECT_EQ(dump.at("windows").size(), c.windows);
  }
  const Json none = debug_window_info_dump(*ours, 4242);
  EXPECT_EQ(none.at("session_id"), 0);
  EXPECT_TRUE(none.at("exe_path").is_null());
  // The focused element is the desktop's, whichever process owns it.
  EXPECT_EQ(none.at("focused_element"), Json::parse(kFocused));
  const Json notepad = debug_window_info_dump(*demo, 5208);
  EXPECT_EQ(notepad.at("windows").at(0).at("title"), "notes.txt - Notepad");
  EXPECT_EQ(notepad.at("windows").at(0).at("class_name"), "Notepad");
}

TEST(DebugWindowInfoTool, TheFocusedElementStep) {
  ManualClock clock;
  // Notepad's edit focused: a window's own element, whose class is its
  // window's.
  auto demo = load(platform::sim::demo_fixture_text(), clock);
  ASSERT_TRUE(demo->set_focus(101));
  EXPECT_EQ(debug_window_info_dump(*demo, 5208).at("focused_element"),
            Json::parse(R"({"name": "Text Editor", "class_name": "Edit", "control_type_id": 50004,
              "supported_patterns": ["Value", "Text"], "value_pattern_is_read_only": false})"));
  // Without the Value pattern there is no read-only state.
  auto desktop = load(kDesktop, clock);
  ASSERT_TRUE(desktop->change_element(2, Json{{"patterns", {"Invoke"}}}));
  EXPECT_EQ(debug_window_info_dump(*desktop, 41).at("focused_element"),
            Json::parse(R"({"name": "Text Editor", "class_name": "RichEditD2DPT", "control_type_id": 50004,
              "supported_patterns": ["Invoke"], "value_pattern_is_read_only": null})"));
  // A pattern request that fails is skipped; a failed read-only read is null.
  ASSERT_TRUE(desktop->change_element(2, Json{{"patterns", {"Value", "Toggle"}}}));
  desktop->faults().add({Call::get_current_pattern, std::nullopt, 2, FaultAction::fail_hresult(
                                                                         static_cast<std::int32_t>(0x80004005u))});
  desktop->faults().add({Call::value_is_read_only, std::nullopt, std::nullopt,
                         FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005u))});
  const Json focused = debug_window_info_dump(*desktop, 41).at("focused_element");
  EXPECT_EQ(focused.at("supported_patterns"), Json::parse(R"(["Value", "Toggle"])"));
  EXPECT_TRUE(focused.at("value_pattern_is_read_only").is_null());

  // No automation, or no focus: null, and the apartment is left balanced.
  for (const Call failing : {Call::create_automation, Call::co_initialize}) {
    auto failed = load(kDesktop, clock);
    failed->faults().add({failing, std::nullopt, std::nullopt,
                          FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005u))});
    EXPECT_TRUE(debug_window_info_dump(*failed, 41).at("focused_element").is_null());
    EXPECT_EQ(platform::sim::thread_com_state(), platform::sim::ComState{});
  }
  EXPECT_EQ(platform::sim::thread_com_state(), platform::sim::ComState{});
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::debug_window_info
