#include "driver/core/browser/pointer/outcome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/clock.h"
#include "driver/core/browser/pointer/dom_event.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/browser/tests/quiet_platform.h"

namespace zor::driver::core::browser {
namespace {

// A platform whose trusted input names a background limitation (or none).
class LimitedPlatform final : public testing::QuietBrowserPlatform {
 public:
  std::optional<std::string> limitation;
  mutable std::vector<std::string> asked;
  std::optional<std::string> trusted_input_background_limitation(std::string_view binding) const override {
    asked.emplace_back(binding);
    return limitation;
  }
  std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t, std::uint64_t,
                                                                         std::stop_token) override {
    return NativeWindowProof{};
  }
  std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t,
                                                                                 std::stop_token) override {
    return NativeWindowProof{};
  }
  std::expected<bool, BrowserRefusal> check_browser_windows(std::int64_t, std::uint64_t, std::stop_token) override {
    return true;
  }
};

TEST(BrowserPointerDefinition, PublishedFace) {
  const auto definition = browser_pointer_definition();
  EXPECT_EQ(definition.name, "browser_pointer");
  EXPECT_EQ(definition.description.size(), 470u);
  EXPECT_EQ(definition.description.substr(0, 40), "Perform hover, right-click, double-click");
  EXPECT_EQ(definition.description.substr(420), "Never activates or brings a tab to the foreground.");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
  const auto& schema = definition.input_schema;
  std::vector<std::string> keys;
  for (const auto& [key, value] : schema.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  std::vector<std::string> properties;
  for (const auto& [key, value] : schema["properties"].items()) properties.push_back(key);
  EXPECT_EQ(properties, (std::vector<std::string>{"target_id", "tab_id", "session", "action", "input_route",
                                                  "delivery_mode", "ref", "x", "y", "destination_ref", "to_x",
                                                  "to_y", "delta_x", "delta_y"}));
  EXPECT_EQ(compact(schema["required"]), R"(["target_id","tab_id","session","action"])");
  EXPECT_EQ(schema["additionalProperties"], true);
  EXPECT_EQ(compact(schema["properties"]["input_route"]),
            R"({"type":"string","enum":["trusted","dom_event"],"default":"trusted","description":"trusted sends CDP )"
            R"(Input events; dom_event synthesizes DOM events in the page and requires ref."})");
  EXPECT_EQ(compact(schema["properties"]["to_y"]),
            R"({"type":"number","description":"Drag destination viewport y in CSS pixels."})");
}

TEST(BrowserPointerOutcome, Objects) {
  BrowserPointerArgs hover;
  PointerOutcomeParts point{"tg-1", "tab-1", "", BrowserFrameKind::main, std::nullopt, ViewportPoint{10, 20},
                            std::nullopt};
  EXPECT_EQ(compact(serialize_browser_action_outcome(hover, point)),
            R"({"status":"ok","action":"hover","route":"trusted","delivery_mode":"background","target_id":"tg-1",)"
            R"("tab_id":"tab-1","ref":null,"frame":"main","destination_ref":null,"x":10.0,"y":20.0,"to_x":null,)"
            R"("to_y":null,"delta_x":null,"delta_y":null})");

  BrowserPointerArgs scroll;
  scroll.action = BrowserPointerAction::scroll;
  scroll.delta_y = 120;
  scroll.delivery_mode = contract::inputs::InputDeliveryMode::foreground;
  PointerOutcomeParts ref{"tg-1", "tab-1", "p3:7", BrowserFrameKind::oopif, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(compact(serialize_browser_action_outcome(scroll, ref)),
            R"({"status":"ok","action":"scroll","route":"trusted","delivery_mode":"foreground","target_id":"tg-1",)"
            R"("tab_id":"tab-1","ref":"p3:7","frame":"oopif","destination_ref":null,"x":null,"y":null,"to_x":null,)"
            R"("to_y":null,"delta_x":0.0,"delta_y":120.0})");

  BrowserPointerArgs dom_drag;
  dom_drag.action = BrowserPointerAction::drag;
  dom_drag.input_route = BrowserInputRoute::dom_event;
  dom_drag.delivery_mode = contract::inputs::InputDeliveryMode::foreground;
  PointerOutcomeParts drag{"t", "b", "p1:1", BrowserFrameKind::iframe, std::string(),
                           ViewportPoint{std::numeric_limits<double>::infinity(), 1.5},
                           ViewportPoint{std::nan(""), 2}};
  EXPECT_EQ(compact(serialize_browser_action_outcome(dom_drag, drag)),
            R"({"status":"ok","action":"drag","route":"dom_event","delivery_mode":"background","target_id":"t",)"
            R"("tab_id":"b","ref":"p1:1","frame":"iframe","destination_ref":"","x":null,"y":1.5,"to_x":null,)"
            R"("to_y":2.0,"delta_x":null,"delta_y":null})");
}

TEST(BrowserPointerOutcome, BackgroundRefusalOnlyWhenThePlatformNamesALimitation) {
  ManualClock clock;
  auto platform = std::make_shared<LimitedPlatform>();
  auto state = make_browser_tool_state(platform, clock);
  EXPECT_FALSE(browser_route_refusal_detail(state, 5).has_value());
  platform->limitation = "this browser activates its window for trusted input";
  EXPECT_FALSE(browser_route_refusal_detail(state, 0).has_value());
  EXPECT_EQ(platform->asked.size(), 1u);  // zero asks nothing
  const auto refusal = browser_route_refusal_detail(state, 5);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(refusal->message,
            "this browser activates its window for trusted input; use input_route=\"dom_event\" with refs to "
            "explicitly request synthetic full-background pointer delivery, or delivery_mode=\"foreground\" to accept "
            "that the browser window may activate");
  EXPECT_EQ(compact(*refusal->detail),
            R"({"requested_route":"trusted","limitation":"this browser activates its window for trusted input",)"
            R"("alternative_route":"dom_event","alternative_requires_ref":true,"alternative_delivery_mode":)"
            R"("foreground","trusted_delivery_attempted":false})");
}

TEST(BrowserPointerDomEvent, CallParamsAndVerdicts) {
  BrowserPointerArgs scroll;
  scroll.action = BrowserPointerAction::scroll;
  scroll.delta_x = -3;
  scroll.delta_y = 120;
  auto params = dom_event_call_params(scroll, "obj-1", std::nullopt);
  EXPECT_EQ(compact(params["arguments"]), R"([{"value":-3.0},{"value":120.0}])");
  EXPECT_EQ(params["awaitPromise"], true);
  EXPECT_EQ(params["returnByValue"], true);
  EXPECT_EQ(params["objectId"], "obj-1");

  BrowserPointerArgs drag;
  drag.action = BrowserPointerAction::drag;
  drag.destination = ViewportPoint{4, 5};
  EXPECT_EQ(compact(dom_event_call_params(drag, "o", std::nullopt)["arguments"]),
            R"([{"value":null},{"value":4.0},{"value":5.0}])");
  EXPECT_EQ(compact(dom_event_call_params(drag, "o", std::string("d"))["arguments"]),
            R"([{"objectId":"d"},{"value":null},{"value":null}])");
  EXPECT_EQ(dom_event_call_params(drag, "o", std::nullopt)["awaitPromise"], false);
  EXPECT_EQ(dom_event_call_params(BrowserPointerArgs{}, "o", std::nullopt)["functionDeclaration"],
            std::string(kDomHoverFunction));

  using A = BrowserPointerAction;
  struct Case {
    A action;
    std::expected<Json, std::string> reply;
    std::string expected;  // "ok", "failed: <text>" or the refusal's code and message
  };
  const std::vector<Case> cases = {
      {A::hover, std::unexpected(std::string("socket closed")), "failed: synthetic hover failed: socket closed"},
      {A::hover, Json::parse(R"({"result":{},"exceptionDetails":{}})"),
       "browser_action_unavailable synthetic hover raised a page-side exception and delivery was not proven"},
      {A::scroll, Json::parse(R"({"result":{"type":"boolean","value":false}})"),
       "browser_action_unavailable the synthetic scroll target did not move, so delivery was not proven"},
      {A::drag, Json::parse(R"({"result":{"type":"boolean","value":false}})"),
       "browser_wrong_target_refused the drag destination did not resolve in the origin ref's exact document"},
      {A::hover, Json::parse(R"({"result":{"type":"boolean","value":false}})"), "ok"},
      {A::scroll, Json::parse(R"({"result":{"type":"number","value":0}})"), "ok"},
      {A::drag, Json::parse(R"({"result":{"type":"undefined"}})"), "ok"},
  };
  for (const auto& c : cases) {
    const auto verdict = judge_dom_event_reply(c.action, c.reply);
    std::string got = "ok";
    if (const auto* failed = std::get_if<DomEventFailed>(&verdict)) got = "failed: " + failed->text;
    if (const auto* refusal = std::get_if<BrowserRefusal>(&verdict)) {
      got = std::string(browser_refusal_code(refusal->kind)) + " " + refusal->message;
      EXPECT_FALSE(refusal->detail.has_value());
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
