// The records and results of browser actions: the refused record by
// refusal kind, the dialog-blocked click, the raw route and delivery, the
// shared result builders and the isolated-launch back-off.
#include "driver/core/browser/outcome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/core/browser/backoff.h"
#include "driver/core/browser/result_fields.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
namespace outputs = contract::outputs;
using E = outputs::ActionRecordEscalationKind;

TEST(BrowserRefusalRecord, EachKindsEscalationAndTheRefusedRecord) {
  const std::optional<E> expected[] = {
      E::prepare_session,    E::prepare_session,    E::refresh_page_state, E::refresh_page_state, E::refresh_page_state,
      E::refresh_page_state, E::refresh_page_state, E::refresh_page_state, E::refresh_page_state, E::prepare_session,
      E::request_permission, E::request_permission, E::prepare_session,    std::nullopt,          E::refresh_page_state,
      E::request_permission, std::nullopt,
  };
  static_assert(std::size(expected) == kBrowserRefusalCodes.size());
  for (std::size_t i = 0; i < kBrowserRefusalCodes.size(); ++i) {
    const auto kind = static_cast<BrowserRefusalKind>(i);
    const auto result = browser_refusal_record(InputDeliveryMode::background, ActionTransport::browser_cdp_input_mouse,
                                               new_browser_error(kind, "refused here"));
    ASSERT_TRUE(result.action_record.has_value()) << kBrowserRefusalCodes[i];
    const ActionRecord& record = *result.action_record;
    EXPECT_EQ(record.effect, outputs::ActionEffect::refused);
    EXPECT_FALSE(record.actual_delivery.has_value());
    EXPECT_FALSE(record.delivered_count.has_value());
    EXPECT_TRUE(record.evidence.empty());
    ASSERT_TRUE(record.refusal.has_value());
    EXPECT_EQ(record.refusal->code, kBrowserRefusalCodes[i]);
    EXPECT_EQ(record.refusal->hint, std::optional<std::string>("refused here"));
    EXPECT_EQ(record.escalation.has_value(), expected[i].has_value()) << kBrowserRefusalCodes[i];
    if (record.escalation) {
      EXPECT_EQ(record.escalation->kind, *expected[i]) << kBrowserRefusalCodes[i];
      EXPECT_FALSE(record.escalation->detail.has_value());
    }
    // The refused result of the refusal itself, no error flag.
    EXPECT_FALSE(result.is_error.has_value());
    EXPECT_EQ((*result.structured_content)["status"], "refused");
    EXPECT_TRUE(tool::public_action_record(record).has_value());
  }
}

TEST(BrowserRefusalRecord, RouteDeliveryAndAFinishedResult) {
  struct Case {
    BrowserInputTool tool;
    const char* arguments;
    ActionTransport route;
    std::optional<InputDeliveryMode> delivery;
  };
  const Case cases[] = {
      {BrowserInputTool::pointer, R"({})", ActionTransport::browser_cdp_input_mouse, std::nullopt},
      {BrowserInputTool::pointer, R"({"input_route": "dom_event"})", ActionTransport::browser_cdp_runtime_function,
       std::nullopt},
      {BrowserInputTool::click, R"({"input_route": "DOM_EVENT", "delivery_mode": "foreground"})",
       ActionTransport::browser_cdp_input_mouse, InputDeliveryMode::foreground},
      {BrowserInputTool::click, R"({"delivery_mode": "Foreground"})", ActionTransport::browser_cdp_input_mouse,
       std::nullopt},
      {BrowserInputTool::type, R"({"input_route": "dom_event", "delivery_mode": "background"})",
       ActionTransport::browser_cdp_input_key, InputDeliveryMode::background},
      {BrowserInputTool::type, R"([1, 2])", ActionTransport::browser_cdp_input_key, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto [route, delivery] = raw_action_route_and_delivery_mode(c.tool, Json::parse(c.arguments));
    EXPECT_EQ(route, c.route) << c.arguments;
    EXPECT_EQ(delivery, c.delivery) << c.arguments;
  }
  // "Foreground" leaves the record's requested delivery empty.
  const auto refused = browser_refusal_record(std::nullopt, ActionTransport::browser_cdp_runtime_function,
                                              new_browser_error(BrowserRefusalKind::ref_stale, "stale"));
  EXPECT_EQ(refused.action_record->requested_delivery, outputs::ActionDeliveryMode::not_applicable);
  EXPECT_EQ(refused.action_record->transport, ActionTransport::browser_cdp_runtime_function);

  auto finished = contract::tool_result_text("clicked");
  finished.action_record = dialog_blocked_click_outcome(ActionTransport::browser_cdp_input_mouse, {});
  const auto passed = browser_refusal_record(InputDeliveryMode::foreground, ActionTransport::browser_cdp_input_key,
                                             finished);
  ASSERT_TRUE(passed.action_record.has_value());
  EXPECT_EQ(passed.action_record->effect, outputs::ActionEffect::unverifiable);
  EXPECT_EQ(passed.action_record->transport, ActionTransport::browser_cdp_input_mouse);
}

TEST(DialogBlockedClick, KeepsTheContractWithAndWithoutADelivery) {
  for (const bool delivered : {false, true}) {
    BrowserDelivery delivery{InputDeliveryMode::background, std::nullopt};
    if (delivered) delivery.delivered = InputDeliveryMode::background;
    const ActionRecord record = dialog_blocked_click_outcome(ActionTransport::browser_cdp_input_mouse, delivery);
    EXPECT_EQ(record.effect, outputs::ActionEffect::unverifiable);
    EXPECT_EQ(record.actual_delivery.has_value(), delivered);
    EXPECT_FALSE(record.delivered_count.has_value());
    EXPECT_TRUE(record.evidence.empty());
    ASSERT_TRUE(record.escalation.has_value());
    EXPECT_EQ(record.escalation->kind, E::retry_with_page_action);
    EXPECT_EQ(record.escalation->detail,
              std::optional<std::string>(
                  "the click opened a page-owned JavaScript dialog; resolve it with browser_dialog, then refresh page state"));
    EXPECT_TRUE(checked_action_record(record).has_value());
    EXPECT_TRUE(tool::public_action_record(record).has_value());
  }
  ActionRecord broken;
  broken.effect = outputs::ActionEffect::refused;
  broken.actual_delivery = outputs::ActionDeliveryMode::background;
  const auto checked = checked_action_record(broken);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(tool::action_record_violation_name(checked.error()), "RefusedCannotHaveDelivery");
}

TEST(BrowserResultFields, ArgumentReaders) {
  EXPECT_EQ(require_string_argument(Json{{"tab_id", ""}}, "tab_id").value_or("x"), "");
  for (const Json& arguments : {Json{{"tab_id", 7}}, Json{{"tab_id", nullptr}}, Json::object(), Json::array()}) {
    const auto missing = require_string_argument(arguments, "tab_id");
    ASSERT_FALSE(missing.has_value()) << arguments.dump();
    EXPECT_EQ(compact(contract::tool_result_to_mcp_json(missing.error())),
              R"({"content":[{"type":"text","text":"Missing required string field: tab_id"}],"isError":true})");
  }
  using M = InputDeliveryMode;
  struct Case {
    Json arguments;
    std::variant<M, std::string> expected;
  };
  const Case cases[] = {
      {Json{{"delivery_mode", "FOREGROUND"}}, M::foreground},
      {Json{{"delivery_mode", "Background"}}, M::background},
      {Json{{"delivery_mode", 1}}, M::background},
      {Json{{"delivery_mode", nullptr}}, M::background},
      {Json::object(), M::background},
      {Json("x"), M::background},
      {Json{{"delivery_mode", "fore"}}, std::string(R"(delivery_mode must be "background" or "foreground", got "fore")")},
      {Json{{"delivery_mode", "a\"b\\c\n"}},
       std::string(R"(delivery_mode must be "background" or "foreground", got "a\"b\\c\n")")},
      {Json{{"delivery_mode", "foregroundx"}},
       std::string(R"(delivery_mode must be "background" or "foreground", got "foregroundx")")},
  };
  for (const Case& c : cases) {
    const auto got = parse_delivery_mode(c.arguments);
    if (const auto* mode = std::get_if<M>(&c.expected)) {
      ASSERT_TRUE(got.has_value()) << c.arguments.dump();
      EXPECT_EQ(*got, *mode) << c.arguments.dump();
    } else {
      ASSERT_FALSE(got.has_value()) << c.arguments.dump();
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(BrowserResultFields, TheTrustedInputRefusals) {
  const auto covered = trusted_point_miss_refusal(true, 120.4, 80.6);
  EXPECT_EQ(covered.kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(covered.message,
            "the ref's trusted input point (120, 81) does not hit the ref's element (another element covers it), so a "
            "trusted event would land elsewhere; nothing was sent. Refresh page state, or use input_route=\"dom_event\" "
            "to dispatch on the element itself");
  EXPECT_EQ(compact(*covered.detail),
            R"({"requested_route":"trusted","hit_test":"covered","x":120.4,"y":80.6,"alternative_route":"dom_event",)"
            R"("alternative_requires_ref":true,"trusted_delivery_attempted":false})");
  const auto outside = trusted_point_miss_refusal(false, std::nan(""), 3);
  EXPECT_NE(outside.message.find(") is outside the visible viewport, so"), std::string::npos);
  EXPECT_EQ((*outside.detail)["hit_test"], "outside_viewport");
  EXPECT_TRUE((*outside.detail)["x"].is_null());
  const auto failed = trusted_hit_test_failed_refusal("no layout");
  EXPECT_EQ(failed.message, "the trusted input hit test could not run (no layout); nothing was sent");
  EXPECT_EQ(compact(*failed.detail), R"({"trusted_delivery_attempted":false})");
}

TEST(BrowserResultFields, DialogKeyAndInvalidArguments) {
  EXPECT_EQ(compact(dialog_state_fields(DialogRecord{"confirm", "S", 3, false})),
            R"({"present":true,"kind":"confirm","dialog_id":"dialog-3","resolvable":true})");
  EXPECT_EQ(dialog_state_fields(DialogRecord{"other", "S", 4, true})["resolvable"], false);
  EXPECT_EQ(compact(cdp_key_event_params("keyDown")),
            R"({"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})");
  EXPECT_EQ(compact(cdp_key_event_params("char")),
            R"({"type":"char","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,)"
            R"("text":"\r","unmodifiedText":"\r"})");
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(browser_invalid_arguments_error("bad tab"))),
            R"({"content":[{"type":"text","text":"get_browser_state: bad tab"}],"isError":true,)"
            R"("structuredContent":{"code":"invalid_arguments","tool":"get_browser_state","detail":"bad tab"}})");
}

TEST(BrowserResultFields, TheScreenshotFields) {
  BrowserScreenshot shot;
  shot.data = "iVBORw0KGgo=";
  shot.mime_type = "image/jpeg";
  shot.width = 800;
  shot.height = 600;
  shot.viewport_css_width = 800;
  shot.viewport_css_height = std::numeric_limits<double>::infinity();
  auto plain = serialize_browser_screenshot_result(contract::tool_result_text("read"), shot);
  ASSERT_EQ(plain.content.size(), 2u);
  EXPECT_EQ(std::get<contract::ImageContent>(plain.content[0]).mime_type, "image/jpeg");
  EXPECT_FALSE(plain.structured_content.has_value());

  auto read = contract::tool_result_text("read");
  read.structured_content = Json{{"screenshot", "old"}, {"screenshot_width", 1}};
  const auto viewport = serialize_browser_screenshot_result(read, shot);
  const Json& s = (*viewport.structured_content)["screenshot"];
  EXPECT_EQ(compact(s),
            R"({"source":"cdp_tab","scope":"viewport","mime_type":"image/jpeg","width":800,"height":600,)"
            R"("coordinate_space":"viewport_css_px","viewport_css_width":800.0,"viewport_css_height":null,)"
            R"("pixel_to_css_scale_x":1.0,"pixel_to_css_scale_y":1.0,"tab_activation":"not_requested",)"
            R"("window_foregrounding":"not_requested"})");
  EXPECT_EQ((*viewport.structured_content)["screenshot_width"], 800);
  EXPECT_EQ((*viewport.structured_content)["screenshot_mime_type"], "image/jpeg");

  shot.mime_type = "image/png";
  shot.clip_state = 1;
  shot.clip_width = 10;
  shot.clip_height = 20;
  const auto clipped = serialize_browser_screenshot_result(read, shot);
  const Json& c = (*clipped.structured_content)["screenshot"];
  EXPECT_EQ(c["scope"], "clip");
  EXPECT_EQ(compact(c["clip"]), R"({"x":0.0,"y":0.0,"width":10.0,"height":20.0})");
  EXPECT_EQ(c["clip_clamped"], true);
  EXPECT_EQ(std::get<contract::ImageContent>(clipped.content[0]).mime_type, "image/png");
  shot.clip_state = 0;
  EXPECT_EQ((*serialize_browser_screenshot_result(read, shot).structured_content)["screenshot"]["clip_clamped"], false);
}

TEST(IsolatedLaunchBackoff, TheWaitingTimes) {
  ManualClock clock;
  const auto retry_after = [&](const IsolatedLaunchBackoff& b) -> std::optional<std::uint64_t> {
    const auto refusal = check_isolated_launch_backoff(b, clock.now());
    if (!refusal) return std::nullopt;
    return (*refusal->detail)["retry_after_seconds"].get<std::uint64_t>();
  };
  IsolatedLaunchBackoff backoff;
  record_isolated_launch_failure(backoff, clock.now(), false, "one");
  record_isolated_launch_failure(backoff, clock.now(), false, "two");
  EXPECT_FALSE(retry_after(backoff).has_value());
  record_isolated_launch_failure(backoff, clock.now(), false, "three");
  EXPECT_EQ(retry_after(backoff), std::optional<std::uint64_t>(30));
  const auto refusal = check_isolated_launch_backoff(backoff, clock.now());
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->kind, BrowserRefusalKind::route_unavailable);
  EXPECT_EQ(refusal->message,
            "Zor Driver stopped launching isolated browsers after 3 failed launches in a row (last failure: three). "
            "Fix the cause before retrying; the next launch is allowed in 30s.");
  EXPECT_EQ(compact(*refusal->detail),
            R"({"reason":"isolated_launch_backoff","consecutive_failures":3,"retry_after_seconds":30,)"
            R"("last_failure":"three"})");
  clock.advance(400ms);
  EXPECT_EQ(retry_after(backoff), std::optional<std::uint64_t>(29));
  clock.advance(29s);
  clock.advance(200ms);
  EXPECT_EQ(retry_after(backoff), std::optional<std::uint64_t>(1));  // 0.4 s left
  clock.advance(400ms);
  EXPECT_FALSE(retry_after(backoff).has_value());

  IsolatedLaunchBackoff immediate;
  record_isolated_launch_failure(immediate, clock.now(), true, "prompt");
  EXPECT_EQ(immediate.snapshot().consecutive_failures, 3u);
  EXPECT_EQ(retry_after(immediate), std::optional<std::uint64_t>(30));
  for (int i = 0; i < 2; ++i) record_isolated_launch_failure(immediate, clock.now(), false, "x");
  record_isolated_launch_failure(immediate, clock.now(), true, "prompt");
  EXPECT_EQ(immediate.snapshot().consecutive_failures, 6u);
  EXPECT_EQ(retry_after(immediate), std::optional<std::uint64_t>(240));

  const std::pair<std::uint32_t, std::uint64_t> waits[] = {{4, 60}, {5, 120}, {7, 480}, {8, 600}, {40, 600}};
  for (const auto& [count, seconds] : waits) {
    IsolatedLaunchBackoff many;
    many.restore_for_tests({count - 1, "x", std::nullopt});
    record_isolated_launch_failure(many, clock.now(), false, "x");
    EXPECT_EQ(retry_after(many), std::optional<std::uint64_t>(seconds)) << count;
  }
  IsolatedLaunchBackoff saturated;
  saturated.restore_for_tests({4294967295u, "x", std::nullopt});
  record_isolated_launch_failure(saturated, clock.now(), false, "x");
  EXPECT_EQ(saturated.snapshot().consecutive_failures, 4294967295u);
  EXPECT_EQ(retry_after(saturated), std::optional<std::uint64_t>(600));

  IsolatedLaunchBackoff unnamed;
  unnamed.restore_for_tests({3, std::nullopt, clock.now() + 10s});
  const auto unknown = check_isolated_launch_backoff(unnamed, clock.now());
  ASSERT_TRUE(unknown.has_value());
  EXPECT_NE(unknown->message.find("(last failure: unknown)"), std::string::npos);
  EXPECT_EQ((*unknown->detail)["last_failure"], "unknown");

  reset_isolated_launch_backoff(backoff);
  record_isolated_launch_failure(backoff, clock.now(), false, "again");
  EXPECT_EQ(backoff.snapshot().consecutive_failures, 1u);
  EXPECT_FALSE(retry_after(backoff).has_value());
}

}  // namespace
}  // namespace zor::driver::core::browser
