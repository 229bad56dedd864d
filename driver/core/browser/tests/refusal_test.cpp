#include "driver/core/browser/refusal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "common/json.h"

namespace zor::driver::core::browser {
namespace {

constexpr std::string_view kStaleMessage = "the ref's node no longer resolves in the live page";

std::string only_text(const contract::ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return {};
  EXPECT_FALSE(text->annotations.has_value());
  return text->text;
}

TEST(BrowserRefusal, AStaleRefWithoutDetailIsANormalResultWithTwoRefusalKeys) {
  const BrowserRefusal refusal = new_browser_error(BrowserRefusalKind::ref_stale, kStaleMessage);
  EXPECT_FALSE(refusal.detail.has_value());
  const auto result = build_browser_refusal(refusal);
  EXPECT_EQ(only_text(result), "refused (browser_ref_stale): the ref's node no longer resolves in the live page");
  EXPECT_FALSE(result.is_error.has_value());
  EXPECT_FALSE(result.action_record.has_value());
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"refused","refusal":{"code":"browser_ref_stale","message":"the ref's node no longer resolves in the live page"}})");
}

TEST(BrowserRefusal, ADetailIsTheThirdKeyAndIsCopiedWhole) {
  BrowserRefusal refusal = new_browser_error(BrowserRefusalKind::input_incomplete, "typing stopped after 3 of 5 characters");
  refusal.detail = Json::parse(R"({"delivered_chars":3,"requested_chars":5,"next_call":{"tool":"browser_type","arguments":{}}})");
  EXPECT_EQ(compact(refusal_to_json(refusal)),
            R"({"code":"browser_input_incomplete","message":"typing stopped after 3 of 5 characters",)"
            R"("detail":{"delivered_chars":3,"requested_chars":5,"next_call":{"tool":"browser_type","arguments":{}}}})");
  const auto result = build_browser_refusal(refusal);
  EXPECT_EQ(only_text(result), "refused (browser_input_incomplete): typing stopped after 3 of 5 characters");
  EXPECT_FALSE(result.is_error.has_value());
}

TEST(BrowserRefusal, EveryKindHasItsStableCode) {
  const char* expected[] = {
      "browser_route_unavailable",       "browser_requires_setup",          "browser_binding_ambiguous",
      "browser_binding_stale",           "browser_wrong_target_refused",    "browser_tab_required",
      "browser_tab_not_found",           "browser_ref_stale",               "browser_input_trust_unavailable",
      "browser_endpoint_owner_mismatch", "browser_consent_required",        "browser_consent_revoked",
      "browser_reconnect_exhausted",     "browser_input_incomplete",        "browser_action_unavailable",
      "browser_origin_outside_scope",    "background_unavailable",
  };
  static_assert(std::size(expected) == kBrowserRefusalCodes.size());
  for (std::size_t kind = 0; kind < kBrowserRefusalCodes.size(); ++kind) {
    const auto refusal = new_browser_error(static_cast<BrowserRefusalKind>(kind), "m");
    EXPECT_EQ(refusal_to_json(refusal)["code"], expected[kind]) << kind;
  }
  EXPECT_EQ(only_text(build_browser_refusal(new_browser_error(BrowserRefusalKind::background_unavailable,
                                                              "background delivery is not possible here"))),
            "refused (background_unavailable): background delivery is not possible here");
}

}  // namespace
}  // namespace zor::driver::core::browser
