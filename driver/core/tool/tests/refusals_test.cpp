#include "driver/core/tool/refusals.h"

#include <gtest/gtest.h>

namespace zor::driver::core::tool {
namespace {

std::string wire(const ToolResult& result) { return contract::tool_result_to_mcp_text(result); }

TEST(LaneBusyRefusal, NamesTheLane) {
  EXPECT_EQ(wire(lane_busy_refusal(PidLane{4242})),
            R"({"content":[{"type":"text","text":"text input is already active for pid 4242"}],"isError":true,)"
            R"("structuredContent":{"status":"refused","refusal":{"code":"input_busy","message":"text input is )"
            R"(already active for pid 4242","lane":{"kind":"pid","pid":4242}}}})");
  EXPECT_EQ(wire(lane_busy_refusal(DesktopLane{})),
            R"({"content":[{"type":"text","text":"a previous call's input is still finishing: its call ended, but )"
            R"(its worker still holds the desktop; retry once it has stopped"}],"isError":true,"structuredContent":)"
            R"({"status":"refused","refusal":{"code":"input_busy","message":"a previous call's input is still )"
            R"(finishing: its call ended, but its worker still holds the desktop; retry once it has stopped",)"
            R"("lane":{"kind":"desktop"}}}})");
}

TEST(AuthorizationRefusal, NamesThePhase) {
  using Kind = authz::SessionAuthorizationState::Kind;
  EXPECT_FALSE(refuse_if_authorization_revoked({Kind::active, Clock::Steady{}}).has_value());
  EXPECT_FALSE(refuse_if_authorization_revoked({Kind::active, Clock::Steady{} + std::chrono::hours(5)}).has_value());

  struct Case {
    Kind kind;
    const char* code;
    const char* message;
    const char* phase;
  };
  const Case cases[] = {
      {Kind::idle_expired, "permission_denied", "authorization context idle timeout exceeded", "idle_expired"},
      {Kind::expired, "permission_denied", "authorization context expired", "expired"},
      {Kind::revoked, "authorization_revoked", "this session authorization context has been revoked", "revoked"},
  };
  for (const auto& c : cases) {
    auto refusal = refuse_if_authorization_revoked({c.kind, Clock::Steady{}});
    ASSERT_TRUE(refusal.has_value());
    const std::string expected = std::string(R"({"content":[{"type":"text","text":")") + c.message +
                                 R"("}],"isError":true,"structuredContent":{"status":"refused","refusal":{"code":")" +
                                 c.code + R"(","message":")" + c.message + R"(","authorization_phase":")" + c.phase +
                                 R"("}}})";
    EXPECT_EQ(wire(*refusal), expected);
  }
}

TEST(RevokedRuntimes, ExactMatchOnly) {
  RevokedRuntimes set;
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_FALSE(set.contains(id));
  set.add(id);
  EXPECT_TRUE(set.contains(id));
  EXPECT_FALSE(set.contains("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(set.contains(id.substr(1)));

  EXPECT_FALSE(runtime_revoked_by_revoke_all("ffffffffffffffffffffffffffffff01"));
  revoked_runtimes().add("ffffffffffffffffffffffffffffff01");
  EXPECT_TRUE(runtime_revoked_by_revoke_all("ffffffffffffffffffffffffffffff01"));
}

}  // namespace
}  // namespace zor::driver::core::tool
