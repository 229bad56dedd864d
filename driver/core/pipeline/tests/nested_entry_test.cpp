#include "driver/core/pipeline/nested_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/pipeline/tests/entry_fixture.h"

namespace zor::driver::core::pipeline {
namespace {

using entry_testing::EntryFixture;

// `text` with "@" standing for the runtime's prefix of session labels.
std::string with_prefix(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '@') {
      out += entry_testing::kScopedPrefix;
    } else {
      out += c;
    }
  }
  return out;
}

class NestedEntryTest : public ::testing::Test, public EntryFixture {
 protected:
  NestedEntryTest() { add_tool("probe", entry_testing::confirmed_action); }

  // The context a running tool received: this fixture's authority, confined
  // to `label` when given.
  tool::CallContext calling(std::optional<std::string> label) {
    tool::CallContext context;
    context.authority = make_authority(std::move(label));
    context.authority_bound = true;
    context.runtime_namespace = authz::runtime_id_hex(*context.authority);
    return context;
  }

  static std::string refusal_of(const contract::ToolResult& result) {
    return result.structured_content ? compact(*result.structured_content) : "";
  }
};

std::string permission_denied_json(std::string_view message) {
  return compact(Json{{"status", "refused"}, {"refusal", {{"code", "permission_denied"}, {"message", message}}}});
}

TEST_F(NestedEntryTest, ACallerBoundToALabelConfinesItsNestedCalls) {
  const tool::CallContext caller = calling("a");
  struct Case {
    const char* arguments;
    const char* runs_with;  // null: refused with `refusal`
    std::string_view refusal;
  };
  const std::vector<Case> cases = {
      {R"({"session":"a","x":1})", R"({"session":"@a","x":1})", {}},
      {R"({"x":1})", R"({"x":1,"session":"@a"})", {}},
      {R"({"session":5})", R"({"session":"@a"})", {}},
      {R"({"session":null,"x":[1]})", R"({"session":"@a","x":[1]})", {}},
      {R"({"session":"b"})", nullptr, kNestedSessionMismatchText},
      {R"({"session":"A"})", nullptr, kNestedSessionMismatchText},
      {R"([{"session":"a"}])", nullptr, kNestedObjectRequiredText},
      {R"("a")", nullptr, kNestedObjectRequiredText},
      {R"(null)", nullptr, kNestedObjectRequiredText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::size_t before = tool("probe")->calls().size();
    auto result = bind_nested_action_to_session(driver, "probe", Json::parse(c.arguments), &caller);
    ASSERT_TRUE(result.has_value());
    const auto calls = tool("probe")->calls();
    if (c.runs_with != nullptr) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(compact(calls.back().arguments), with_prefix(c.runs_with));
      EXPECT_FALSE(result->is_error.value_or(false));
    } else {
      EXPECT_EQ(calls.size(), before);
      EXPECT_TRUE(result->is_error.value_or(false));
      // Refused before the post-action wait: no advice is added.
      EXPECT_EQ(refusal_of(*result), permission_denied_json(c.refusal));
      ASSERT_EQ(result->content.size(), 1u);
      EXPECT_EQ(std::get<contract::TextContent>(result->content[0]).text, c.refusal);
    }
  }
}

TEST_F(NestedEntryTest, AnInheritedAuthorityWithoutALabelDropsInternalMembersOnly) {
  const tool::CallContext caller = calling(std::nullopt);
  auto result = bind_nested_action_to_session(
      driver, "probe", Json::parse(R"({"_session_id":"x","_":1,"pid":7,"":2,"_native_window_pixels":true})"),
      &caller);
  ASSERT_TRUE(result.has_value());
  const auto calls = tool("probe")->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(compact(calls[0].arguments), R"({"pid":7,"":2})");
  // Not an object: handed on for the sequence to refuse.
  auto refused = bind_nested_action_to_session(driver, "probe", Json::array({1}), &caller);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->is_error.value_or(false));
  EXPECT_NE(refusal_of(*refused), permission_denied_json(kNestedObjectRequiredText));
}

TEST_F(NestedEntryTest, ANestedCallInheritsItsCallersContextButNeverNativePixels) {
  tool::CallContext caller = calling("a");
  caller.batch_step = true;
  caller.inherited.bound_session = session::BoundSession{"a", "conn-a"};
  caller.inherited.transport_label = "transport-a";
  caller.inherited.options.browser_download_host_approved = true;
  caller.inherited.options.native_window_pixels = true;
  caller.inherited.options.overlay_mode = session::OverlayExclusionMode::exclude;

  ASSERT_TRUE(bind_nested_action_to_session(driver, "probe", Json{{"x", 1}}, &caller).has_value());
  const auto calls = tool("probe")->calls();
  ASSERT_EQ(calls.size(), 1u);
  const entry_testing::SeenCall& seen = calls[0];
  EXPECT_EQ(seen.authority, caller.authority);
  EXPECT_EQ(seen.runtime_namespace, authz::runtime_id_hex(*caller.authority));
  EXPECT_TRUE(seen.batch_step);
  EXPECT_EQ(seen.inherited.bound_session.label, "a");
  EXPECT_EQ(seen.inherited.bound_session.transport_label, "conn-a");
  EXPECT_EQ(seen.inherited.transport_label, "transport-a");
  EXPECT_TRUE(seen.inherited.options.browser_download_host_approved);
  EXPECT_FALSE(seen.inherited.options.native_window_pixels);
  EXPECT_EQ(seen.inherited.options.overlay_mode, session::OverlayExclusionMode::exclude);
}

TEST_F(NestedEntryTest, AFailedConfigurationLoadIsReadOnceAndRefusesEveryOwnAuthorityCall) {
  int loads = 0;
  int derivations = 0;
  AuthorizationConfigCache configs(
      [&]() -> std::expected<AuthorizationConfig, std::string> {
        ++loads;
        return std::unexpected("unknown permission mode `sideways`");
      },
      [&](const AuthorizationConfig&) -> authz::ContextOutcome {
        ++derivations;
        return std::unexpected("not reached");
      });
  const std::string expected =
      permission_denied_json("authorization configuration is invalid: unknown permission mode `sideways`");
  for (int i = 0; i < 3; ++i) {
    auto result = bind_nested_action_to_session(driver, "probe", Json{{"x", i}}, nullptr, &configs);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(refusal_of(*result), expected);
  }
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(derivations, 0);
  EXPECT_TRUE(tool("probe")->calls().empty());
}

TEST_F(NestedEntryTest, OwnAuthorityDerivesAContextForEveryCallAndPassesArgumentsUnchanged) {
  int loads = 0;
  std::vector<std::shared_ptr<const authz::SessionAuthorizationContext>> derived;
  bool refuse_next = false;
  AuthorizationConfigCache configs(
      [&]() -> std::expected<AuthorizationConfig, std::string> {
        ++loads;
        return AuthorizationConfig{};
      },
      [&](const AuthorizationConfig&) -> authz::ContextOutcome {
        if (refuse_next) return std::unexpected("mode bounded is outside the runtime ceiling");
        derived.push_back(make_authority(std::nullopt));
        return derived.back();
      });
  for (int i = 0; i < 2; ++i) {
    auto result = bind_nested_action_to_session(driver, "probe", Json{{"x", i}, {"session", "own"}}, nullptr, &configs);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->is_error.value_or(false));
  }
  const auto calls = tool("probe")->calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_NE(derived[0], derived[1]);
  EXPECT_EQ(calls[0].authority, derived[0]);
  EXPECT_EQ(calls[1].authority, derived[1]);
  EXPECT_EQ(compact(calls[1].arguments), with_prefix(R"({"x":1,"session":"@own"})"));
  EXPECT_FALSE(calls[1].inherited.options.native_window_pixels);
  EXPECT_FALSE(calls[1].inherited.options.browser_download_host_approved);
  EXPECT_FALSE(calls[1].inherited.bound_session.label.has_value());

  refuse_next = true;
  auto refused = bind_nested_action_to_session(driver, "probe", Json::object(), nullptr, &configs);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refusal_of(*refused), permission_denied_json("authorization configuration is invalid: mode bounded is "
                                                         "outside the runtime ceiling"));
  EXPECT_EQ(loads, 1);
}

TEST_F(NestedEntryTest, ANestedActionGetsTheFollowUpReadOfItsOwnEntry) {
  const tool::CallContext caller = calling("a");
  ASSERT_TRUE(bind_nested_action_to_session(driver, "click", Json{{"pid", 42}, {"window_id", "9"}}, &caller));
  ASSERT_EQ(read->calls().size(), 1u);
  EXPECT_EQ(compact(read->calls()[0].arguments),
            with_prefix(R"({"pid":42,"window_id":9,"since":"latest","session":"@a"})"));
}

}  // namespace
}  // namespace zor::driver::core::pipeline
