#include "driver/core/args/internal_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"

namespace zor::driver::core::args {
namespace {

constexpr std::string_view kInternalPrefix = "__zor_runtime_000102030405060708090a0b0c0d0e0f:";
constexpr std::string_view kOtherPrefix = "__zor_runtime_ffffffffffffffffffffffffffffffff:";

std::string qualified(std::string_view label) { return std::string(kInternalPrefix) + std::string(label); }

session::CallSessionIdentity binding_with(std::optional<std::string> session_label,
                                          std::optional<std::string> transport_label,
                                          std::optional<std::string> public_label) {
  session::CallSessionIdentity binding;
  binding.runtime_id_text = "000102030405060708090a0b0c0d0e0f";
  binding.namespace_prefix = std::string(kInternalPrefix);
  binding.session_label = std::move(session_label);
  binding.transport_label = std::move(transport_label);
  binding.public_label = std::move(public_label);
  return binding;
}

class InternalCallArguments : public ::testing::Test {
 protected:
  ManualClock clock_;
  authz::SessionAuthorization no_idle_{clock_, {}};
};

TEST_F(InternalCallArguments, WritesTheBindingAndQualifiesLabels) {
  const auto binding = binding_with(qualified("work"), qualified("conn-1"), "work");
  Json arguments = Json::parse(R"({"session":"work","x":1,"cursor_id":"pointer"})");
  apply_internal_call_arguments(arguments, binding, no_idle_, true, {});
  const std::string expected = R"({"session":")" + qualified("work") + R"(","x":1,"cursor_id":")" +
                               qualified("pointer") + R"(","_session_id":")" + qualified("work") +
                               R"(","_transport_session_id":")" + qualified("conn-1") +
                               R"(","_public_session_label":"work"})";
  EXPECT_EQ(compact(arguments), expected);

  // A second application changes nothing.
  apply_internal_call_arguments(arguments, binding, no_idle_, true, {});
  EXPECT_EQ(compact(arguments), expected);
}

TEST_F(InternalCallArguments, RemovesWhatTheBindingLacks) {
  // An earlier application wrote all three; the binding now has only a
  // session. The removed keys' places go to the last member.
  Json arguments = Json::parse(R"({"_public_session_label":"old","a":1,"_transport_session_id":"t","b":2})");
  apply_internal_call_arguments(arguments, binding_with(qualified("s"), std::nullopt, std::nullopt), no_idle_, true,
                                {});
  EXPECT_EQ(compact(arguments), R"({"b":2,"a":1,"_session_id":")" + qualified("s") + R"("})");

  apply_internal_call_arguments(arguments, binding_with(std::nullopt, std::nullopt, std::nullopt), no_idle_, true, {});
  EXPECT_EQ(compact(arguments), R"({"b":2,"a":1})");
}

TEST_F(InternalCallArguments, SessionLabelsAreQualifiedOnce) {
  const auto binding = binding_with(std::nullopt, std::nullopt, std::nullopt);
  const std::vector<std::pair<Json, Json>> cases = {
      {"work", qualified("work")},
      {qualified("work"), qualified("work")},
      {"default", "default"},
      {"", ""},
      {"Default", qualified("Default")},
      // Another runtime's label is not this runtime's: it gets our prefix too.
      {std::string(kOtherPrefix) + "work", std::string(kInternalPrefix) + std::string(kOtherPrefix) + "work"},
      {7, 7},
      {nullptr, nullptr},
  };
  for (const auto& [given, expected] : cases) {
    Json arguments = Json::object();
    arguments["session"] = given;
    arguments["cursor_id"] = given;
    apply_internal_call_arguments(arguments, binding, no_idle_, true, {});
    EXPECT_TRUE(strict_equal(arguments["session"], expected)) << compact(given);
    EXPECT_TRUE(strict_equal(arguments["cursor_id"], expected)) << compact(given);
  }
}

TEST_F(InternalCallArguments, OptionFlagsWriteOnlyWhenSet) {
  const auto binding = binding_with(std::nullopt, std::nullopt, std::nullopt);
  Json arguments = Json::parse(R"({"_native_window_pixels":false})");
  apply_internal_call_arguments(arguments, binding, no_idle_, false, {});
  EXPECT_EQ(compact(arguments), R"({"_native_window_pixels":false})");

  apply_internal_call_arguments(arguments, binding, no_idle_, false,
                                {.browser_download_host_approved = true, .native_window_pixels = true});
  EXPECT_EQ(compact(arguments), R"({"_native_window_pixels":true,"_zor_browser_download_mcp_host_approved":true})");
}

TEST_F(InternalCallArguments, IdleTimeoutOfABoundContext) {
  const auto binding = binding_with(std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    std::optional<authz::SecondsNanos> idle_timeout;
    bool bound;
    std::string expected;  // starting from {"_session_idle_ttl_ms":7}
  };
  const std::vector<Case> cases = {
      {authz::SecondsNanos{1, 500'000'000}, true, R"({"_session_idle_ttl_ms":1500})"},
      {authz::SecondsNanos{0, 999'999}, true, R"({"_session_idle_ttl_ms":0})"},
      {authz::SecondsNanos{18446744073709551u, 615'999'999}, true,
       R"({"_session_idle_ttl_ms":18446744073709551615})"},
      {authz::SecondsNanos{UINT64_MAX, 999'999'999}, true, R"({"_session_idle_ttl_ms":18446744073709551615})"},
      {authz::SecondsNanos{1, 500'000'000}, false, R"({"_session_idle_ttl_ms":7})"},
      {std::nullopt, true, R"({"_session_idle_ttl_ms":7})"},
  };
  for (const auto& c : cases) {
    authz::SessionAuthorization record(clock_, {.idle_timeout = c.idle_timeout});
    Json arguments = Json::parse(R"({"_session_idle_ttl_ms":7})");
    apply_internal_call_arguments(arguments, binding, record, c.bound, {});
    EXPECT_EQ(compact(arguments), c.expected) << c.bound;
  }
}

TEST_F(InternalCallArguments, LeavesNonObjectsAlone) {
  const auto binding = binding_with(qualified("s"), std::nullopt, std::nullopt);
  for (const char* text : {R"(["session"])", "null", R"("work")"}) {
    Json arguments = Json::parse(text);
    apply_internal_call_arguments(arguments, binding, no_idle_, true, {.native_window_pixels = true});
    EXPECT_EQ(compact(arguments), text);
  }
}

}  // namespace
}  // namespace zor::driver::core::args
