#include "driver/platform-windows/tools/cursor_position/cursor_position_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "driver/core/tool/action_record.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::cursor_position {
namespace {

using contract::ToolResult;
using platform::Point;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// A primary screen and a second one above it, so the desktop reaches
// negative coordinates; the pointer starts at (3, 4).
constexpr const char* kTwoScreens = R"json({
  "desktop": {"rect": [0, 0, 1920, 1080], "cursor": [3, 4]},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}, {"rect": [0, -1080, 1920, 0]}]
})json";

std::string text_of(const ToolResult& result) { return std::get<contract::TextContent>(result.content.at(0)).text; }

class CursorPositionTools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = SimDesktop::from_text(kTwoScreens, clock_);
    ASSERT_TRUE(made) << made.error();
    desktop_ = std::move(*made);
    state_ = std::make_shared<state::WindowsDriverState>();
    state_->cursor_registry = cursor::cursor_registry_new();
  }

  ToolResult move(const char* arguments) {
    return move_cursor_run(MoveCursorEnv{desktop_.get(), state_}, Json::parse(arguments));
  }
  Point pointer() { return *desktop_->input().cursor_pos(); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::shared_ptr<state::WindowsDriverState> state_;
};

TEST(CursorCoordinates, TruncatedClampedAndPrinted) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const std::pair<double, std::int32_t> coordinates[] = {
      {12.34, 12},  {-3.0, -3},   {-3.9, -3},         {-0.5, 0},           {5e10, kMax},
      {-5e10, kMin}, {2147483647.9, kMax}, {-2147483648.9, kMin}, {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& [value, want] : coordinates) EXPECT_EQ(cursor_coordinate(value), want) << value;

  const std::pair<double, const char*> texts[] = {
      {12.34, "12.3"}, {-3.0, "-3.0"}, {10.0, "10.0"}, {5e10, "50000000000.0"}, {0.96, "1.0"}, {-0.04, "-0.0"},
  };
  for (const auto& [value, want] : texts) EXPECT_EQ(one_decimal_text(value), want) << value;
}

TEST(CursorPositionDefinitions, BuiltByHand) {
  const auto& move = move_cursor_definition();
  EXPECT_EQ(move.name, "move_cursor");
  EXPECT_EQ(move.description, "Move the agent cursor overlay to (x, y). Does NOT move the real mouse cursor.");
  EXPECT_EQ(compact(move.input_schema),
            R"({"type":"object","required":["x","y"],"properties":{"session":{"type":"string","description":)"
            R"("For multi-call work, prefer a short public session label and repeat it on every call that accepts )"
            R"(it."},"scope":{"type":"string","enum":["window","desktop"],"description":"desktop moves the real OS )"
            R"(pointer; window moves only the agent overlay."},"x":{"type":"number","description":"Destination X. )"
            R"(Window scope: screen coordinates of the agent cursor overlay. Desktop scope: get_desktop_state )"
            R"(screenshot pixels."},"y":{"type":"number","description":"Destination Y, in the same space as x."},)"
            R"("cursor_id":{"type":"string","description":"Cursor instance to move. Default: 'default'."}},)"
            R"("additionalProperties":false})");
  EXPECT_FALSE(move.annotations.read_only_hint);
  EXPECT_FALSE(move.annotations.destructive_hint);
  EXPECT_TRUE(move.annotations.idempotent_hint);
  EXPECT_FALSE(move.annotations.open_world_hint);

  const auto& get = get_cursor_position_definition();
  EXPECT_EQ(get.description, "Return the current mouse cursor position in screen points (origin top-left).");
  EXPECT_EQ(compact(get.input_schema),
            R"({"type":"object","properties":{"session":{"type":"string","description":"For multi-call work, )"
            R"(prefer a short public session label and repeat it on every call that accepts it."}},)"
            R"("additionalProperties":false})");
  EXPECT_TRUE(get.annotations.read_only_hint);
  EXPECT_TRUE(get.annotations.idempotent_hint);
  EXPECT_FALSE(get.annotations.destructive_hint || get.annotations.open_world_hint);
  EXPECT_EQ(&move_cursor_definition(), &move);
}

TEST_F(CursorPositionTools, MovesTheAgentCursorOrThePointer) {
  struct Case {
    const char* arguments;
    const char* text;
    const char* route;                       // the published route
    std::optional<Point> pointer;            // where the real pointer ends; none: unmoved
    const char* recorded_label = nullptr;    // whose position the registry recorded
    double recorded_x = 0, recorded_y = 0;
  };
  const Case cases[] = {
      {R"({"x": 10, "y": 20, "session": "s1"})", "Agent cursor 's1' moved to (10.0, 20.0).", "synthetic_events",
       std::nullopt, "s1", 10, 20},
      {R"({"x": 10, "y": 20})", "Agent cursor 'default' moved to (10.0, 20.0).", "synthetic_events", std::nullopt},
      {R"({"x": 10, "y": 20, "session": "", "_session_id": "s2"})", "Agent cursor 's2' moved to (10.0, 20.0).",
       "synthetic_events", std::nullopt, "s2", 10, 20},
      {R"({"x": 1.26, "y": 2, "cursor_id": "c"})", "Agent cursor 'c' moved to (1.3, 2.0).", "synthetic_events",
       std::nullopt, "c", 1.26, 2},
      // The overlay reads leniently: what is not a number is 0.0.
      {R"({"x": "7", "y": null, "session": "s3"})", "Agent cursor 's3' moved to (0.0, 0.0).", "synthetic_events",
       std::nullopt, "s3", 0, 0},
      {R"({"x": 12.34, "y": -3, "scope": "Desktop", "session": "s4"})", "Agent cursor 's4' moved to (12.3, -3.0).",
       "synthetic_events", std::nullopt, "s4", 12.34, -3},
      {R"({"x": 12.34, "y": -3, "scope": "window"})", "Agent cursor 'default' moved to (12.3, -3.0).",
       "synthetic_events", std::nullopt},
      {R"({"x": 12.34, "y": -3, "scope": "desktop"})", "Moved the OS pointer to (12.3, -3.0) (scope:desktop).",
       "global_input", Point{12, -3}},
      // Members the contract does not declare are dropped before reading.
      {R"({"x": 1, "y": 2, "scope": "desktop", "cursor_id": "c", "_session_id": "s"})",
       "Moved the OS pointer to (1.0, 2.0) (scope:desktop).", "global_input", Point{1, 2}},
      {R"({"x": 5e10, "y": 0, "scope": "desktop", "target": null})",
       "Moved the OS pointer to (50000000000.0, 0.0) (scope:desktop).", "global_input", Point{1919, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    ToolResult result = move(c.arguments);
    EXPECT_EQ(text_of(result), c.text) << c.arguments;
    EXPECT_FALSE(result.is_error) << c.arguments;
    EXPECT_FALSE(result.structured_content) << c.arguments;
    EXPECT_EQ(pointer(), c.pointer.value_or(Point{3, 4})) << c.arguments;

    const auto entries = state_->cursor_registry->list();
    if (c.recorded_label != nullptr) {
      const auto entry = state_->cursor_registry->get(c.recorded_label);
      ASSERT_TRUE(entry && entry->position) << c.arguments;
      EXPECT_EQ(entry->position->x, c.recorded_x) << c.arguments;
      EXPECT_EQ(entry->position->y, c.recorded_y) << c.arguments;
      EXPECT_EQ(entries.size(), 2u) << c.arguments;
    } else {
      ASSERT_EQ(entries.size(), 1u) << c.arguments;
      EXPECT_FALSE(entries[0].position) << c.arguments;
    }

    // The record keeps the rules and becomes the published action result.
    ASSERT_TRUE(result.action_record) << c.arguments;
    EXPECT_FALSE(core::tool::action_record_contract_violation(*result.action_record)) << c.arguments;
    ASSERT_TRUE(core::tool::action_result_summary_text(result)) << c.arguments;
    const Json& published = *result.structured_content;
    EXPECT_EQ(published.at("effect"), "unverifiable") << c.arguments;
    EXPECT_EQ(published.at("route"), c.route) << c.arguments;
    EXPECT_EQ(published.at("delivery").at("mode"), "not_applicable") << c.arguments;
    EXPECT_FALSE(published.contains("evidence")) << c.arguments;
  }
}

TEST_F(CursorPositionTools, TheDesktopRouteRefusesUnreadableArgumentsAndReportsAFailedMove) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"x": "a", "y": 1, "scope": "desktop"})",
       R"(move_cursor: invalid arguments: invalid type: string "a", expected f64)"},
      {R"({"y": 1, "scope": "desktop"})", "move_cursor: invalid arguments: missing field `x`"},
      {R"({"x": 1, "y": 2, "scope": "desktop", "target": true})",
       "move_cursor: invalid arguments: invalid type: boolean `true`, expected internally tagged enum ActionTarget"},
  };
  for (const auto& [arguments, text] : refused) {
    const ToolResult result = move(arguments);
    EXPECT_EQ(text_of(result), text) << arguments;
    EXPECT_EQ(result.is_error, true) << arguments;
    EXPECT_EQ(result.structured_content->at("code"), "invalid_arguments") << arguments;
    EXPECT_FALSE(result.action_record) << arguments;
    EXPECT_EQ(pointer(), (Point{3, 4})) << arguments;
  }

  desktop_->faults().add({Call::set_cursor_pos, std::nullopt, std::nullopt, FaultAction::fail(5)});
  const ToolResult failed = move(R"({"x": 100, "y": 200, "scope": "desktop"})");
  EXPECT_EQ(text_of(failed), "Access is denied. (0x80070005)");
  EXPECT_EQ(failed.is_error, true);
  EXPECT_FALSE(failed.structured_content);
  EXPECT_FALSE(failed.action_record);
  EXPECT_EQ(pointer(), (Point{3, 4}));
}

TEST_F(CursorPositionTools, ReadsThePointer) {
  ToolResult read = get_cursor_position_run(*desktop_, Json::parse(R"({"session": "s1", "_session_id": "x"})"));
  EXPECT_EQ(text_of(read), "\u2705 Cursor at (3, 4)");
  EXPECT_EQ(compact(*read.structured_content), R"({"x":3,"y":4})");
  EXPECT_FALSE(read.is_error);
  EXPECT_FALSE(read.action_record);

  // Where a desktop move put it, negative coordinates included.
  (void)move(R"({"x": 640.9, "y": -20.2, "scope": "desktop"})");
  read = get_cursor_position_run(*desktop_, Json::object());
  EXPECT_EQ(text_of(read), "\u2705 Cursor at (640, -20)");
  EXPECT_EQ(compact(*read.structured_content), R"({"x":640,"y":-20})");

  for (const auto& [arguments, detail] :
       {std::pair{R"({"foo": 1})", "unknown field `foo`, expected `session`"},
        std::pair{R"({"cursor_id": "c"})", "unknown field `cursor_id`, expected `session`"}}) {
    const ToolResult refused = get_cursor_position_run(*desktop_, Json::parse(arguments));
    EXPECT_EQ(text_of(refused), std::string("get_cursor_position: invalid arguments: ") + detail);
    EXPECT_EQ(refused.structured_content->at("detail"), detail);
    EXPECT_EQ(refused.is_error, true);
  }

  // A failed read is not looked at.
  desktop_->faults().add({Call::get_cursor_pos, std::nullopt, std::nullopt, FaultAction::fail(5)});
  read = get_cursor_position_run(*desktop_, Json::object());
  EXPECT_EQ(text_of(read), "\u2705 Cursor at (0, 0)");
  EXPECT_EQ(compact(*read.structured_content), R"({"x":0,"y":0})");
  EXPECT_FALSE(read.is_error);
}

TEST_F(CursorPositionTools, TheBuildMakesBothTools) {
  state::ToolMaterials materials;
  materials.state = state_;
  materials.platform = desktop_.get();
  const auto& factories = state::windows_tool_factories();
  const auto moved = factories.at("move_cursor")(materials);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(&moved->definition(), &move_cursor_definition());
  (void)moved->call(core::tool::CallContext{}, Json::parse(R"({"x": 5, "y": 6, "scope": "desktop"})"));
  EXPECT_EQ(pointer(), (Point{5, 6}));
  const auto read = factories.at("get_cursor_position")(materials);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(text_of(read->call(core::tool::CallContext{}, Json::object())), "\u2705 Cursor at (5, 6)");
  // Without a desktop or a driver state the rows are skipped.
  EXPECT_EQ(factories.at("move_cursor")(state::ToolMaterials{.platform = desktop_.get()}), nullptr);
  EXPECT_EQ(factories.at("get_cursor_position")(state::ToolMaterials{}), nullptr);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::cursor_position
