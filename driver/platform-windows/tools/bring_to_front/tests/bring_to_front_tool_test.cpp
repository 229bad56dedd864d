#include "driver/platform-windows/tools/bring_to_front/bring_to_front_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::tools::bring_to_front {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

// Front to back: another process's window (the foreground), the app's two
// windows, a minimised window whose restore takes three polls and one whose
// restore never lands.
constexpr const char* kDesktop = R"({
  "desktop": {"foreground": "other", "foreground_lock": "allow"},
  "processes": [
    {"pid": 200, "image": "C:\\other.exe"}, {"pid": 100, "image": "C:\\app.exe"},
    {"pid": 400, "image": "C:\\slow.exe"}, {"pid": 500, "image": "C:\\stuck.exe"},
    {"pid": 300, "image": "C:\\windowless.exe"}
  ],
  "windows": [
    {"id": "other", "hwnd": "0x2a0", "class": "O", "title": "Other", "pid": 200, "rect": [0, 0, 500, 500]},
    {"id": "front", "hwnd": "0x1f0", "class": "A", "title": "App front", "pid": 100, "rect": [10, 10, 400, 400]},
    {"id": "back", "hwnd": "0x1b0", "class": "A", "title": "App back", "pid": 100, "rect": [20, 20, 300, 300]},
    {"id": "slow", "hwnd": "0x400", "class": "S", "title": "Slow", "pid": 400, "minimized": true, "restore_lag": 3},
    {"id": "stuck", "hwnd": "0x500", "class": "S", "title": "Stuck", "pid": 500, "minimized": true,
     "restore_lag": "never"}
  ]})";

Json success(const char* previous, const char* now, const char* target, bool restored) {
  return Json{{"previous_fg_hwnd", previous}, {"now_fg_hwnd", now},       {"target_hwnd", target},
              {"landed_on_target", true},     {"raised", true},           {"restored", restored}};
}

class BringToFrontTest : public ::testing::Test {
 protected:
  void load(const char* lock = "allow") {
    Json fixture = Json::parse(kDesktop);
    fixture["desktop"]["foreground_lock"] = lock;
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    env_.platform = desktop_.get();
  }
  ToolResult call(const Json& arguments) { return bring_to_front_tool_run(env_, {}, arguments); }
  WindowId id(const char* name) const { return desktop_->window(name); }
  // Counts the calls without changing them.
  platform::sim::RuleId count(Call call) {
    return desktop_->faults().add(FaultRule{call, std::nullopt, std::nullopt, FaultAction::delay({})});
  }
  static std::string text(const ToolResult& result) {
    if (result.content.size() != 1) return "(not one item)";
    const auto* item = std::get_if<contract::TextContent>(&result.content[0]);
    return item != nullptr ? item->text : "(not text)";
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  BringToFrontEnv env_;
};

TEST_F(BringToFrontTest, ActivatesTheTargetAndSaysWhatWasInFront) {
  struct Case {
    const char* label;
    Json arguments;
    const char* front;
    Json structured;
    const char* text;
  };
  const std::vector<Case> cases{
      {"pid only: the process's first listed window", {{"pid", 100}}, "front",
       success("0x2a0", "0x1f0", "0x1f0", false),
       "\u2705 bring_to_front: pid 100 hwnd 0x1f0 is now foreground (was 0x2a0)."},
      {"a window behind the process's other one", {{"pid", 100}, {"window_id", 0x1b0}}, "back",
       success("0x2a0", "0x1b0", "0x1b0", false),
       "\u2705 bring_to_front: pid 100 hwnd 0x1b0 is now foreground (was 0x2a0)."},
      {"a negative window_id is searched for", {{"pid", 100}, {"window_id", -1}}, "front",
       success("0x2a0", "0x1f0", "0x1f0", false),
       "\u2705 bring_to_front: pid 100 hwnd 0x1f0 is now foreground (was 0x2a0)."},
      {"a fractional window_id is searched for", {{"pid", 100}, {"window_id", 432.5}}, "front",
       success("0x2a0", "0x1f0", "0x1f0", false),
       "\u2705 bring_to_front: pid 100 hwnd 0x1f0 is now foreground (was 0x2a0)."},
      {"already in front", {{"pid", 200}}, "other", success("0x2a0", "0x2a0", "0x2a0", false),
       "\u2705 bring_to_front: pid 200 hwnd 0x2a0 is now foreground (was 0x2a0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load();
    const ToolResult result = call(c.arguments);
    EXPECT_EQ(text(result), c.text);
    EXPECT_FALSE(result.is_error.has_value());
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(result.structured_content->dump(), c.structured.dump());
    EXPECT_EQ(desktop_->windows().foreground_window(), id(c.front));
    EXPECT_EQ(desktop_->windows().top_window({}), id(c.front));
  }
}

// "is now foreground" is said only when the window is also in front on the
// desktop's z-order. Here its own z-order moves fail: whether the
// activation still brings it to the top is the desktop's affair (today's
// simulated desktop leaves the other process's window above it), and the
// answer must say what the z-order shows either way.
TEST_F(BringToFrontTest, AWindowStillPaintedBehindAnotherIsNotReportedInFront) {
  load();
  desktop_->faults().add(FaultRule{Call::set_window_pos, platform::sim::FaultTarget::window(id("back")), std::nullopt,
                                   FaultAction::fail(5)});
  const ToolResult result = call({{"pid", 100}, {"window_id", 0x1b0}});
  const WindowId top = desktop_->windows().top_window({});
  const bool in_front = top == id("back") && desktop_->windows().foreground_window() == id("back");
  EXPECT_EQ(text(result) == "\u2705 bring_to_front: pid 100 hwnd 0x1b0 is now foreground (was 0x2a0).", in_front)
      << text(result);
  EXPECT_EQ(result.is_error.value_or(false), !in_front) << text(result);
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->at("landed_on_target"), in_front);
  if (!in_front && desktop_->windows().foreground_window() == id("back")) {
    EXPECT_EQ(text(result), "bring_to_front: hwnd 0x1b0 took the foreground, but hwnd " +
                                platform_windows::input::hwnd_text(top) +
                                " is still painted above it; the window is not in front.");
    EXPECT_EQ(result.structured_content->at("covered_by_window_id"), top.value);
  }
}

TEST_F(BringToFrontTest, AMinimisedTargetIsRestoredWhileItsRestoreLands) {
  load();
  const auto sleeps = count(Call::sleep);
  const auto start = clock_.now();
  const ToolResult result = call({{"pid", 400}});
  EXPECT_EQ(text(result), "\u2705 bring_to_front: pid 400 hwnd 0x400 is now foreground (was 0x2a0).");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->dump(), success("0x2a0", "0x400", "0x400", true).dump());
  EXPECT_FALSE(desktop_->windows().is_minimized(id("slow")));
  EXPECT_EQ(desktop_->faults().hits(sleeps), 3u);
  EXPECT_EQ(clock_.now() - start, 75ms);
  EXPECT_EQ(desktop_->capture_side().dwm_flushes(), 1u);

  // A window that was not minimised costs no flush.
  (void)call({{"pid", 100}});
  EXPECT_EQ(desktop_->capture_side().dwm_flushes(), 1u);
}

TEST_F(BringToFrontTest, ARestoreThatNeverLandsFailsAfterTwentyWaits) {
  load();
  const auto sleeps = count(Call::sleep);
  const auto moves = count(Call::set_window_pos);
  const auto start = clock_.now();
  const ToolResult result = call({{"pid", 500}, {"window_id", 0x500}});
  EXPECT_EQ(text(result), "bring_to_front: restore request did not complete for minimized hwnd 0x500");
  EXPECT_EQ(result.is_error, true);
  EXPECT_FALSE(result.structured_content);
  EXPECT_EQ(desktop_->faults().hits(sleeps), 20u);
  EXPECT_EQ(clock_.now() - start, 500ms);
  EXPECT_EQ(desktop_->faults().hits(moves), 0u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

TEST_F(BringToFrontTest, WhenWindowsKeepsTheForegroundTheCallIsRefused) {
  struct Case {
    const char* label;
    bool first_move_fails;
    bool raised;
    const char* text;
  };
  const std::vector<Case> cases{
      {"raised, not activated", false, true,
       "bring_to_front: exact target hwnd 0x1b0 was raised in z-order, but Windows kept foreground on hwnd 0x2a0; "
       "foreground activation failed."},
      {"neither raised nor activated", true, false,
       "bring_to_front could neither focus nor raise target 0x1b0 (current foreground 0x2a0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load("refuse");
    std::optional<platform::sim::RuleId> failing;
    if (c.first_move_fails) {
      failing = desktop_->faults().add(FaultRule{Call::set_window_pos, std::nullopt, 1u, FaultAction::fail(5)});
    }
    const auto moves = count(Call::set_window_pos);
    const ToolResult result = call({{"pid", 100}, {"window_id", 0x1b0}});
    EXPECT_EQ(text(result), c.text);
    EXPECT_EQ(result.is_error, true);
    const Json expected{{"code", "foreground_unavailable"},
                        {"effect", "refused"},
                        {"pid", 100},
                        {"window_id", 0x1b0},
                        {"actual_foreground_window_id", 0x2a0},
                        {"previous_fg_hwnd", "0x2a0"},
                        {"now_fg_hwnd", "0x2a0"},
                        {"target_hwnd", "0x1b0"},
                        {"landed_on_target", false},
                        {"raised", c.raised},
                        {"restored", false}};
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(result.structured_content->dump(), expected.dump());
    // The second move is made even after the first failed.
    EXPECT_EQ(desktop_->faults().hits(moves) + (failing ? desktop_->faults().hits(*failing) : 0), 2u);
    EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  }
}

TEST_F(BringToFrontTest, FailuresAreErrorTextsWithoutStructuredContent) {
  struct Case {
    const char* label;
    Json arguments;
    const char* text;
  };
  const std::vector<Case> cases{
      {"no windows", {{"pid", 300}}, "bring_to_front: no windows found for pid 300. Provide window_id."},
      {"pid as text", {{"pid", "12"}}, "Missing required integer field: pid"},
      {"pid missing", Json::object(), "Missing required integer field: pid"},
      {"pid past 32 bits", {{"pid", 4294967296ull}}, "Field pid is out of range for u32: 4294967296"},
      {"a closed window", {{"pid", 100}, {"window_id", 0xdead}}, "bring_to_front: hwnd 0xdead is not a valid window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load();
    const ToolResult result = call(c.arguments);
    EXPECT_EQ(text(result), c.text);
    EXPECT_EQ(result.is_error, true);
    EXPECT_FALSE(result.structured_content);
    EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  }

  // A search that ends abnormally counts as no window found.
  load();
  desktop_->faults().add(FaultRule{Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  desktop_->faults().add(FaultRule{Call::find_window_ex, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(text(call({{"pid", 100}})), "bring_to_front: no windows found for pid 100. Provide window_id.");

  // An activation step that ends abnormally.
  env_.activate = [](platform::Platform&, WindowId) -> std::expected<BringToFrontOutcome, std::string> {
    throw std::runtime_error("worker lost");
  };
  const ToolResult lost = call({{"pid", 100}, {"window_id", 0x1f0}});
  EXPECT_EQ(text(lost), "bring_to_front: blocking-task join error: Task error: worker lost");
  EXPECT_EQ(lost.is_error, true);
  EXPECT_FALSE(lost.structured_content);
}

TEST(BringToFrontDefinition, IsPublishedAsWritten) {
  const auto& definition = bring_to_front_definition();
  EXPECT_EQ(&definition, &bring_to_front_definition());
  EXPECT_EQ(definition.name, "bring_to_front");
  EXPECT_EQ(definition.description.size(), 910u);
  EXPECT_TRUE(definition.description.starts_with(
      "Activate `pid`'s window (or `window_id` if specified) -- bring it to the OS foreground. \n\n**This "
      "deliberately breaks the no-foreground contract.**"));
  EXPECT_TRUE(definition.description.ends_with(
      "Windows only; macOS / Linux return an error pointing at platform-native alternatives."));
  EXPECT_EQ(definition.input_schema.dump(),
            R"({"type":"object","required":["pid"],"properties":{"pid":{"type":"integer","description":"Target )"
            R"(process ID."},"window_id":{"type":"integer","description":"Optional HWND. Defaults to pid's first )"
            R"(visible top-level window."}},"additionalProperties":false})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

TEST(BringToFrontFactory, MakesTheToolFromThePlatformOnly) {
  const auto& factory = state::windows_tool_factories().at("bring_to_front");
  EXPECT_EQ(factory(state::ToolMaterials{}), nullptr);
  auto desktop = SimDesktop::from_text(kDesktop);
  ASSERT_TRUE(desktop) << desktop.error();
  state::ToolMaterials materials;
  materials.platform = desktop->get();
  const auto tool = factory(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(&tool->definition(), &bring_to_front_definition());
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::bring_to_front
