#include "driver/platform-windows/tools/set_window_frame/set_window_frame_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/tool/action_record.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::set_window_frame {
namespace {

using contract::ToolResult;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;
using platform::WindowId;
using platform::sim::SimDesktop;

constexpr const char* kDesktop = R"({
  "processes": [{"pid": 3320, "image": "C:\\frame.exe"}],
  "windows": [
    {"id": "calc", "hwnd": "0x100", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 3320,
     "rect": [1240, 120, 1580, 660], "frame": [1247, 120, 1573, 653]}
  ]})";

std::string text_of(const ToolResult& result) {
  if (result.content.size() != 1) return "(not one item)";
  const auto* item = std::get_if<contract::TextContent>(&result.content[0]);
  return item != nullptr ? item->text : "(not text)";
}

class SetWindowFrameToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    env_.platform = desktop_.get();
  }
  ToolResult call(const Json& arguments) { return set_window_frame_tool_run(env_, {}, arguments); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  SetWindowFrameEnv env_;
};

TEST_F(SetWindowFrameToolTest, ArgumentsThatCannotBeReadAreInvalid) {
  Json duplicate = {{"pid", 3320}, {"window_id", 256}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
  duplicate.get_ref<Json::object_t&>().push_back({"x", 5});
  struct Case {
    const char* label;
    Json arguments;
    const char* detail;
  };
  const std::vector<Case> cases{
      {"an unknown key", {{"pid", 3320}, {"window_id", 256}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1},
                          {"z", 1}},
       "unknown field `z`, expected one of `pid`, `window_id`, `x`, `y`, `width`, `height`, `session`"},
      {"a duplicate key", duplicate, "duplicate field `x`"},
      {"no height", {{"pid", 3320}, {"window_id", 256}, {"x", 0}, {"y", 0}, {"width", 1}}, "missing field `height`"},
      {"five elements", Json::array({3320, 256, 0, 0, 1}),
       "invalid length 5, expected struct SetWindowFrameInput with 7 elements"},
      {"eight elements", Json::array({3320, 256, 0, 0, 1, 1, "s", 1}),
       "invalid length 8, expected fewer elements in array"},
      {"pid -1", {{"pid", -1}, {"window_id", 256}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid value: integer `-1`, expected u32"},
      {"pid 2^32", {{"pid", 4294967296ull}, {"window_id", 256}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid value: integer `4294967296`, expected u32"},
      {"window_id 1.5", {{"pid", 3320}, {"window_id", 1.5}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid type: floating point `1.5`, expected u64"},
      {"window_id -1", {{"pid", 3320}, {"window_id", -1}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid value: integer `-1`, expected u64"},
      {"a number", 5, "invalid type: integer `5`, expected struct SetWindowFrameInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolResult result = call(c.arguments);
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), std::string("set_window_frame: invalid arguments: ") + c.detail);
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(result.structured_content->dump(),
              (Json{{"code", "invalid_arguments"}, {"tool", "set_window_frame"}, {"detail", c.detail}}).dump());
    EXPECT_FALSE(result.action_record);
  }
}

TEST_F(SetWindowFrameToolTest, SetsTheFrameAndHandsOverTheCheckedRecord) {
  // Six and seven elements, and the pipeline's own members dropped.
  for (const Json& arguments :
       {Json{{"pid", 3320}, {"window_id", 256}, {"x", 100}, {"y", 40}, {"width", 800}, {"height", 600},
             {"_session_id", "s"}, {"_x", "not a number"}, {"session", nullptr}},
        Json::array({3320, 256, 100, 40, 800, 600}), Json::array({3320, 256, 100, 40, 800, 600, "label"})}) {
    SCOPED_TRACE(arguments.dump());
    SetUp();
    const ToolResult result = call(arguments);
    EXPECT_EQ(text_of(result), "Set and verified the requested window frame.");
    EXPECT_FALSE(result.is_error);
    EXPECT_FALSE(result.structured_content);
    ASSERT_TRUE(result.action_record);
    const auto& record = *result.action_record;
    EXPECT_EQ(record.effect, ActionEffect::confirmed);
    EXPECT_EQ(record.transport, ActionTransport::windows_set_window_pos);
    EXPECT_EQ(record.requested_delivery, ActionDeliveryMode::not_applicable);
    EXPECT_EQ(record.actual_delivery, ActionDeliveryMode::not_applicable);
    EXPECT_FALSE(record.delivered_count);
    EXPECT_TRUE(record.attempts.empty());
    EXPECT_TRUE(record.fallbacks.empty());
    ASSERT_EQ(record.evidence.size(), 1u);
    EXPECT_EQ(record.evidence[0].kind, ActionRecordEvidenceKind::window_change);
    EXPECT_EQ(record.evidence[0].detail, "DWM visible-frame bounds matched the requested frame");
    EXPECT_FALSE(record.escalation);
    EXPECT_FALSE(record.refusal);
    EXPECT_EQ(record.detail,
              "requested_visible=(100, 40, 800, 600) requested_outer=(93, 40, 814, 607) "
              "observed_visible=Some((100, 40, 800, 600)) mutation_error=None");
  }
  // A job message and a job that ends abnormally.
  const ToolResult refused = call({{"pid", 3320}, {"window_id", 0}, {"x", 0}, {"y", 0}, {"width", 0.4}, {"height", 1}});
  EXPECT_EQ(text_of(refused), "set_window_frame: width/height must round to positive Windows window sizes");
  EXPECT_EQ(refused.is_error, true);
  EXPECT_FALSE(refused.structured_content);
  EXPECT_FALSE(refused.action_record);
  env_.job = [](platform::Platform&, WindowId, std::uint32_t, double, double, double,
                double) -> std::expected<WindowFrameOutcome, std::string> { throw std::runtime_error("lost"); };
  const ToolResult lost = call(Json::array({3320, 256, 100, 40, 800, 600}));
  EXPECT_EQ(text_of(lost), "set_window_frame: blocking task failed: Task error: lost");
  EXPECT_EQ(lost.is_error, true);
}

TEST(WindowFrameResult, EffectEvidenceAndTextFollowTheReadBack) {
  const Frame asked{100, 40, 800, 600};
  struct Case {
    const char* label;
    std::optional<Frame> observed;
    bool changed;
    ActionEffect effect;
    const char* evidence;
    const char* text;
  };
  const std::vector<Case> cases{
      {"matched", asked, true, ActionEffect::confirmed, "DWM visible-frame bounds matched the requested frame",
       "Set and verified the requested window frame."},
      {"moved elsewhere", Frame{100, 40, 801, 600}, true, ActionEffect::unverifiable,
       "DWM visible-frame bounds did not match the requested frame",
       "The window frame did not settle at the requested geometry."},
      {"did not move", Frame{0, 0, 10, 10}, false, ActionEffect::suspected_noop,
       "DWM visible-frame bounds did not match the requested frame",
       "The window frame did not settle at the requested geometry."},
      {"never read back", std::nullopt, false, ActionEffect::unverifiable, nullptr,
       "The native window mutation was attempted, but its resulting frame could not be read back."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WindowFrameOutcome outcome;
    outcome.requested_visible = asked;
    outcome.requested_outer = asked;
    outcome.observed_visible = c.observed;
    outcome.changed = c.changed;
    outcome.mutation_error = "SetWindowPos failed: \"x\"";
    const ToolResult result = window_frame_result(outcome);
    EXPECT_EQ(text_of(result), c.text);
    ASSERT_TRUE(result.action_record);
    EXPECT_EQ(result.action_record->effect, c.effect);
    if (c.evidence != nullptr) {
      ASSERT_EQ(result.action_record->evidence.size(), 1u);
      EXPECT_EQ(result.action_record->evidence[0].detail, c.evidence);
    } else {
      EXPECT_TRUE(result.action_record->evidence.empty());
    }
    EXPECT_TRUE(result.action_record->detail->ends_with("mutation_error=Some(\"SetWindowPos failed: \\\"x\\\"\")"));
    EXPECT_FALSE(core::tool::action_record_contract_violation(*result.action_record));
  }
}

TEST(SetWindowFrameDefinition, IsTheContractEntry) {
  const auto& definition = set_window_frame_definition();
  EXPECT_EQ(&definition, &set_window_frame_definition());
  EXPECT_EQ(definition.name, "set_window_frame");
  EXPECT_EQ(definition.description,
            "Set one exact top-level window's frame in the desktop-coordinate space reported by list_windows and "
            "verify the resulting geometry through an independent readback.");
  EXPECT_EQ(definition.input_schema["additionalProperties"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : definition.input_schema["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "window_id", "x", "y", "width", "height", "session"}));

  const auto& factory = state::windows_tool_factories().at("set_window_frame");
  EXPECT_EQ(factory(state::ToolMaterials{}), nullptr);
  auto desktop = SimDesktop::from_text(kDesktop);
  ASSERT_TRUE(desktop) << desktop.error();
  state::ToolMaterials materials;
  materials.platform = desktop->get();
  const auto tool = factory(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(&tool->definition(), &definition);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::set_window_frame
