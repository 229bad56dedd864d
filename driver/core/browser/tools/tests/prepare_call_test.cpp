// browser_prepare's argument rules in order and the outcome as a result.

#include <gtest/gtest.h>

#include "driver/core/browser/tools/prepare_call.h"

namespace zor::driver::core::browser {
namespace {

std::string text_of(const tool::ToolResult& result) {
  return std::get<contract::TextContent>(result.content.at(0)).text;
}

TEST(PrepareCallArgumentsTest, RulesInOrder) {
  const std::string session_text =
      "Browser targets and page refs are session-scoped capabilities \u2014 declare an explicit session "
      "(start_session) and pass its id on this call.";
  const std::string pid_text = "Missing required integer field: pid";
  const std::string strategy_text =
      "invalid browser preparation strategy (expected an object, found string). Pass an object: \"strategy\": "
      "{\"kind\": \"existing_profile\"}, with pid and window_id from list_windows.";
  struct Case {
    const char* arguments;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"([1])", session_text},
      {R"({"session": "", "_session_id": "s1", "pid": 1})", session_text},
      {R"({"session": "default", "pid": 1})", session_text},
      {R"({"pid": 1, "profile": 7})", session_text},  // nothing else is read first
      {R"({"_session_id": "s1", "pid": 1})", ""},
      {R"({"session": "s1", "profile": null, "allow_launch": true})", pid_text},
      {R"({"session": "s1", "profile": {"mode": "isolated_new"}, "allow_launch": true})", ""},
      {R"({"session": "s1", "profile": {"mode": "isolated_new"}, "allow_launch": true,
          "strategy": {"kind": "existing_profile"}})", pid_text},
      {R"({"session": "s1", "pid": 1, "strategy": "existing_profile"})", strategy_text},
      {R"({"session": "s1", "pid": "12"})", pid_text},
      {R"({"session": "s1", "pid": 12.0})", pid_text},
      {R"({"session": "s1", "pid": -7})", ""},
      {R"({"session": "s1", "profile": {"name": "w"}, "allow_launch": true})",
       "invalid browser profile request: missing field `mode`"},
      {R"({"session": "s1", "profile": {"mode": "isolated_new", "extra": 1}, "allow_launch": true})", ""},
      {R"({"session": "s1", "profile": {"mode": "isolated_new"}, "allow_launch": "yes"})", pid_text},
      {R"({"session": "s1", "pid": 1, "delivery_mode": "sideways"})",
       R"(delivery_mode must be "background" or "foreground", got "sideways")"},
  };
  for (const auto& c : cases) {
    const auto request = read_prepare_request(Json::parse(c.arguments));
    if (c.error.empty()) {
      EXPECT_TRUE(request) << c.arguments << ": " << (request ? "" : text_of(request.error()));
      continue;
    }
    ASSERT_FALSE(request) << c.arguments;
    EXPECT_EQ(text_of(request.error()), c.error) << c.arguments;
    EXPECT_EQ(request.error().is_error, std::optional<bool>(true));
    EXPECT_FALSE(request.error().structured_content.has_value());
  }

  const auto read = *read_prepare_request(Json::parse(
      R"({"session": "s1", "pid": -7, "window_id": -1, "allow_launch": "yes", "delivery_mode": "FOREGROUND",
          "_transport_session_id": "t9"})"));
  EXPECT_EQ(read.pid, std::optional<std::int64_t>(-7));
  EXPECT_EQ(read.window_id, std::nullopt);
  EXPECT_FALSE(read.allow_launch);
  EXPECT_EQ(read.delivery_mode, contract::inputs::InputDeliveryMode::foreground);
  EXPECT_EQ(read.transport_session_id, std::optional<std::string>("t9"));
  const auto numeric = *read_prepare_request(Json::parse(R"({"session": "s1", "pid": 3, "delivery_mode": 5})"));
  EXPECT_EQ(numeric.delivery_mode, contract::inputs::InputDeliveryMode::background);
  EXPECT_EQ(read_prepare_request(Json::parse(R"({"session": "s1", "pid": 3, "window_id": "4"})"))->window_id,
            std::nullopt);
}

TEST(PrepareCallResultTest, OutcomesAsResults) {
  PrepareSuccess launched;
  launched.prepared_pid = 4100;
  EndpointOwnershipProof proof;
  proof.method = EndpointOwnershipMethod::spawned_by_driver;
  proof.owner_pid = 4100;
  proof.detail = "driver-owned profile port file plus live loopback socket owner";
  proof.websocket_url = "ws://127.0.0.1:9222/devtools/browser/secret-path";
  launched.endpoint_ownership = proof;
  launched.message = "Launched.";
  launched.side_effects.launched_browser = true;
  launched.side_effects.created_profile = true;
  launched.action = PrepareAction::launched_isolated_browser;
  const Json lifecycle{{"owner", "session"},
                       {"idle_expires_in_seconds", 3600},
                       {"process_ends_with_session", true},
                       {"profile_persists_after_session", false}};
  const auto ok = prepare_outcome_result(launched, lifecycle);
  EXPECT_EQ(text_of(ok), "browser_prepare: endpoint available \u2014 Launched.");
  EXPECT_EQ(ok.is_error, std::nullopt);
  EXPECT_EQ(ok.structured_content->dump(),
            R"({"status":"ok","prepared":true,"action":"launched_isolated_browser","message":"Launched.",)"
            R"("endpoint_ownership":{"method":"spawned_by_driver","owner_pid":4100,"detail":"driver-owned profile )"
            R"(port file plus live loopback socket owner"},"prepared_pid":4100,"side_effects":{"launched_browser":)"
            R"(true,"restarted_browser":false,"created_profile":true,"reused_driver_profile":false,)"
            R"("copied_profile_data":false,"changed_preferences":false,"displayed_consent_prompt":false,)"
            R"("opened_setup_page":false,"closed_setup_page":false,"enabled_remote_debugging":false,)"
            R"("used_bounded_pixel_fallback":false,"focused_setup_address_field":false,"foregrounded_window":false,)"
            R"("injected_global_input":false,"restored_frontmost_app":false},"attachment":null,"lifecycle":)"
            R"({"owner":"session","idle_expires_in_seconds":3600,"process_ends_with_session":true,)"
            R"("profile_persists_after_session":false}})");
  // No endpoint URL reaches the result.
  EXPECT_EQ(ok.structured_content->dump().find("secret-path"), std::string::npos);

  PrepareSuccess none;
  none.message = "Nothing.";
  const auto without = prepare_outcome_result(none, lifecycle);
  EXPECT_EQ(text_of(without), "browser_prepare: no endpoint \u2014 Nothing.");
  EXPECT_EQ(without.structured_content->at("prepared"), false);
  EXPECT_TRUE(without.structured_content->at("endpoint_ownership").is_null());
  EXPECT_FALSE(without.structured_content->contains("lifecycle"));  // not a launch

  const auto refused = prepare_outcome_result(
      std::unexpected(new_browser_error(BrowserRefusalKind::requires_setup, "no owned endpoint")), std::nullopt);
  EXPECT_EQ(refused.is_error, std::nullopt);
  EXPECT_EQ(text_of(refused), "refused (browser_requires_setup): no owned endpoint");

  auto background = new_browser_error(BrowserRefusalKind::background_unavailable, "would come to the front");
  const auto unavailable = prepare_outcome_result(std::unexpected(background), std::nullopt);
  EXPECT_EQ(unavailable.is_error, std::optional<bool>(true));
  EXPECT_EQ(text_of(unavailable), "browser_prepare refused: attaching would bring the browser to the front");
  EXPECT_EQ(unavailable.structured_content->at("escalation").dump(),
            R"({"recommended":"foreground","reason":"attaching would bring the browser to the front"})");
  background.detail = Json{{"limitation", "the window is on this Space"}};
  const auto limited = prepare_outcome_result(std::unexpected(background), std::nullopt);
  EXPECT_EQ(text_of(limited), "browser_prepare refused: the window is on this Space");
  EXPECT_EQ(limited.structured_content->at("code"), "background_unavailable");
}

}  // namespace
}  // namespace zor::driver::core::browser
