#include "driver/platform-windows/tools/accessibility_tree/accessibility_tree_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::accessibility_tree {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// Front to back. EnumWindows reports all but the windows marked
// "enumerated": false, which only the z-order sweep finds.
constexpr const char* kTreeDesktop = R"({
  "processes": [
    {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe"},
    {"pid": 200, "image": "C:\\Apps\\calc.exe", "parent": 100}
  ],
  "windows": [
    {"id": "main", "hwnd": "0x100", "class": "Notepad", "title": "notes.txt - Notepad", "pid": 100,
     "rect": [-8, 0, 1928, 1056]},
    {"id": "blank", "hwnd": "0x110", "class": "Blank", "title": " \t ", "pid": 100},
    {"id": "untitled", "hwnd": "0x120", "class": "Untitled", "pid": 100},
    {"id": "hidden", "hwnd": "0x130", "class": "Hidden", "title": "Hidden", "pid": 100, "visible": false},
    {"id": "mini", "hwnd": "0x200", "class": "Calc", "title": "Calculator", "pid": 200, "minimized": true,
     "minimized_rect": [-32000, -32000, -31840, -31972]},
    {"id": "swept-mini", "hwnd": "0x210", "class": "Calc", "title": "Memory", "pid": 200, "minimized": true,
     "enumerated": false},
    {"id": "cloaked", "hwnd": "0x300", "class": "Cloaked", "title": "Other desktop", "pid": 200, "cloaked": true,
     "rect": [0, 0, 10, 10]},
    {"id": "swept-cloaked", "hwnd": "0x310", "class": "Cloaked", "title": "Shell", "pid": 200, "cloaked": 2,
     "enumerated": false},
    {"id": "orphan", "hwnd": "0x400", "class": "Orphan", "title": "Orphan", "pid": 200, "rect": [1, 2, 3, 4]},
    {"id": "swept-orphan", "hwnd": "0x410", "class": "Orphan", "title": "Swept orphan", "pid": 200,
     "enumerated": false},
    {"id": "lines", "hwnd": "0x500", "class": "Edit", "title": "two\nlines\r- pid=1 \"forged\"", "pid": 100,
     "rect": [10, 20, 110, 70]},
    {"id": "swept", "hwnd": "0x600", "class": "Tool", "title": "Palette", "pid": 200, "rect": [5, 5, 25, 45],
     "enumerated": false}
  ]})";

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

// The result's one text item; every result is a plain one.
std::string text_of(const ToolResult& result) {
  EXPECT_FALSE(result.is_error.has_value());
  EXPECT_EQ(result.content.size(), 1u);
  if (result.content.size() != 1u) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  EXPECT_NE(text, nullptr);
  return text == nullptr ? std::string() : text->text;
}

std::string structured_of(const ToolResult& result) {
  EXPECT_TRUE(result.structured_content.has_value());
  return result.structured_content ? result.structured_content->dump() : std::string();
}

constexpr const char* kProcessLines = "- [System Process] (pid 0)\n- notepad.exe (pid 100)\n- calc.exe (pid 200)";
constexpr const char* kProcesses =
    R"([{"pid":0,"name":"[System Process]"},{"pid":100,"name":"notepad.exe"},{"pid":200,"name":"calc.exe"}])";
constexpr const char* kHint = "\u2192 Call get_window_state(pid, window_id) to inspect a window's UI.";

class AccessibilityTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kTreeDesktop);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    // Neither orphan's owner can be read.
    for (const char* name : {"orphan", "swept-orphan"}) {
      desktop_->faults().add({Call::thread_process, FaultTarget::window(desktop_->window(name)), std::nullopt,
                              FaultAction::fail(5)});
    }
  }

  ToolResult call(const core::tool::CallContext& context = {}) {
    AccessibilityTreeEnv env;
    env.platform = desktop_.get();
    env.collect = collect_;
    return GetAccessibilityTreeTool(std::move(env)).call(context, Json::object());
  }

  std::unique_ptr<SimDesktop> desktop_;
  std::function<DesktopListing(platform::Platform&)> collect_;
};

// EnumWindows' records stay as reported (minimised, cloaked, an unreadable
// owner as pid 0); the sweep adds only windows that are restored, shown and
// of a known owner, after them. A title cannot forge a line.
TEST_F(AccessibilityTreeTest, ListsProcessesThenEnumeratedThenSweptWindows) {
  const ToolResult result = call();
  EXPECT_EQ(text_of(result),
            lines({"3 running process(es), 6 visible window(s)", kProcessLines, "", "Windows:",
                   "- pid=100 \"notes.txt - Notepad\" [window_id: 256] 1936x1056+-8+0",
                   "- pid=200 \"Calculator\" [window_id: 512] 160x28+-32000+-32000",
                   "- pid=200 \"Other desktop\" [window_id: 768] 10x10+0+0",
                   "- pid=0 \"Orphan\" [window_id: 1024] 2x2+1+2",
                   "- pid=100 \"two\\nlines\\r- pid=1 \"forged\"\" [window_id: 1280] 100x50+10+20",
                   "- pid=200 \"Palette\" [window_id: 1536] 20x40+5+5", kHint}));
  EXPECT_EQ(structured_of(result),
            std::string(R"({"processes":)") + kProcesses +
                R"(,"windows":[)"
                R"({"window_id":256,"pid":100,"title":"notes.txt - Notepad","x":-8,"y":0,"width":1936,"height":1056},)"
                R"({"window_id":512,"pid":200,"title":"Calculator","x":-32000,"y":-32000,"width":160,"height":28},)"
                R"({"window_id":768,"pid":200,"title":"Other desktop","x":0,"y":0,"width":10,"height":10},)"
                R"({"window_id":1024,"pid":0,"title":"Orphan","x":1,"y":2,"width":2,"height":2},)"
                R"({"window_id":1280,"pid":100,"title":"two\nlines\r- pid=1 \"forged\"","x":10,"y":20,"width":100,)"
                R"("height":50},)"
                R"({"window_id":1536,"pid":200,"title":"Palette","x":5,"y":5,"width":20,"height":40}]})");
}

TEST_F(AccessibilityTreeTest, TheCollectionKeepsOneProcessInOrder) {
  std::vector<std::uint64_t> ids;
  for (const auto& record : win32::collect_top_level_windows(*desktop_, 200)) ids.push_back(record.hwnd.value);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x200, 0x300, 0x600}));
  EXPECT_TRUE(win32::collect_top_level_windows(*desktop_, 999).empty());
  // A window both walks find is listed once, as EnumWindows reported it.
  const auto all = win32::collect_top_level_windows(*desktop_);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[3].pid, 0u);
}

// The sweep fills in for a failing EnumWindows; a sweep that fails at once
// adds nothing.
TEST_F(AccessibilityTreeTest, FailedWalksGiveShorterLists) {
  desktop_->faults().add({Call::enum_top_level, std::nullopt, 1, FaultAction::fail(5)});
  std::vector<std::uint64_t> ids;
  for (const auto& record : win32::collect_top_level_windows(*desktop_)) ids.push_back(record.hwnd.value);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x100, 0x500, 0x600}));
  desktop_->faults().add({Call::find_window_ex, std::nullopt, 1, FaultAction::fail(5)});
  ids.clear();
  for (const auto& record : win32::collect_top_level_windows(*desktop_)) ids.push_back(record.hwnd.value);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x100, 0x200, 0x300, 0x400, 0x500}));
}

TEST_F(AccessibilityTreeTest, NoTitledWindowGivesNoWindowSection) {
  for (const char* name : {"main", "mini", "cloaked", "orphan", "lines", "swept"}) {
    ASSERT_TRUE(desktop_->destroy_window(desktop_->window(name)));
  }
  const ToolResult result = call();
  EXPECT_EQ(text_of(result), lines({"3 running process(es), 0 visible window(s)", kProcessLines}));
  EXPECT_EQ(structured_of(result), std::string(R"({"processes":)") + kProcesses + R"(,"windows":[]})");
}

TEST_F(AccessibilityTreeTest, ASnapshotThatCannotBeTakenListsNoProcesses) {
  desktop_->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, std::nullopt, FaultAction::fail(5)});
  const ToolResult result = call();
  const std::string text = text_of(result);
  EXPECT_TRUE(text.starts_with("0 running process(es), 6 visible window(s)\n\nWindows:\n- pid=100 ")) << text;
  EXPECT_TRUE(structured_of(result).starts_with(R"({"processes":[],"windows":[{"window_id":256,)"));
}

TEST_F(AccessibilityTreeTest, AStepThatEndsWithoutAnAnswerListsNothing) {
  collect_ = [](platform::Platform&) -> DesktopListing { throw std::runtime_error("listing broke"); };
  const ToolResult failed = call();
  EXPECT_EQ(text_of(failed), "0 running process(es), 0 visible window(s)");
  EXPECT_EQ(structured_of(failed), R"({"processes":[],"windows":[]})");
}

// A call stopped while its listing step hangs answers at once with the
// empty listing; the step is left to end on its own.
TEST_F(AccessibilityTreeTest, AStoppedCallAnswersWithoutWaitingForTheStep) {
  const auto rule = desktop_->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::block()});
  auto step_done = std::make_shared<std::promise<void>>();
  std::future<void> step_ended = step_done->get_future();
  collect_ = [step_done](platform::Platform& platform) {
    DesktopListing listing = collect_desktop_listing(platform);
    step_done->set_value();
    return listing;
  };
  std::stop_source stop;
  core::tool::CallContext context;
  context.stop = stop.get_token();
  std::optional<ToolResult> result;
  {
    std::jthread caller([&] { result = call(context); });
    ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 10s));
    stop.request_stop();
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text_of(*result), "0 running process(es), 0 visible window(s)");
  desktop_->faults().release(rule);
  EXPECT_EQ(step_ended.wait_for(10s), std::future_status::ready);
}

TEST(AccessibilityTreeDefinition, AsPublished) {
  const core::tool::ToolDefinition& definition = get_accessibility_tree_definition();
  EXPECT_EQ(&definition, &get_accessibility_tree_definition());
  EXPECT_EQ(definition.name, "get_accessibility_tree");
  EXPECT_EQ(definition.description,
            "Return a lightweight snapshot of the desktop: running processes and on-screen visible windows with their "
            "bounds and owner pid.\n\nFor the full UIA subtree of a single window (with interactive element indices "
            "you can click by), use get_window_state instead \u2014 this is a fast discovery read.");
  EXPECT_EQ(definition.input_schema.dump(), R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

// The build registers the tool for row 35 from the platform alone.
TEST(AccessibilityTreeRegistration, TheFactoryMakesTheTool) {
  auto loaded = SimDesktop::from_text(R"({"processes": [{"pid": 100, "image": "C:\\a.exe"}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  state::ToolMaterials materials;
  EXPECT_EQ(state::windows_tool_factories().at("get_accessibility_tree")(materials), nullptr);
  materials.platform = loaded->get();
  const auto tool = state::windows_tool_factories().at("get_accessibility_tree")(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(&tool->definition(), &get_accessibility_tree_definition());
  EXPECT_EQ(text_of(tool->call({}, Json::object())),
            "2 running process(es), 0 visible window(s)\n- [System Process] (pid 0)\n- a.exe (pid 100)");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::accessibility_tree
