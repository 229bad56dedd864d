#include "driver/core/browser/input/focus_guard.h"

#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/input/tests/scripted_tab.h"

namespace zor::driver::core::browser {
namespace focus_guard_test {

using namespace std::chrono_literals;
using testing::ScriptedTab;

constexpr const char* kOn = R"({"enabled":true})";
constexpr const char* kOff = R"({"enabled":false})";

std::vector<std::string> emulation_params(const ScriptedTab& tab) {
  std::vector<std::string> rows;
  for (const auto& [method, params] : tab.sent) {
    EXPECT_EQ(method, "Emulation.setFocusEmulationEnabled");
    rows.push_back(params.dump());
  }
  return rows;
}

CdpCommandError error_of(CdpCommandError::Kind kind, std::string text) { return CdpCommandError{kind, std::move(text)}; }

class StoppedTab final : public TabCommands {
 public:
  std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) override {
    sent.emplace_back(std::string(method), params);
    return std::unexpected(error_of(CdpCommandError::Kind::stopped, "CDP " + std::string(method) + " was stopped by its call"));
  }
  std::string_view session_id() const override { return "S1"; }
  std::vector<std::pair<std::string, Json>> sent;
};

TEST(FocusEmulationGuardTest, WhatEachScopeSendsOnTheCallAndOnTheClosingSender) {
  struct Case {
    const char* name;
    std::vector<const char*> replies;  // the call tab's replies in order: "ok", or a failure text
    bool disable;                       // the scope switches emulation off itself
    std::vector<std::string> call_sent;
    std::vector<std::string> closing_sent;
  };
  const std::string refused = "CDP Emulation.setFocusEmulationEnabled failed (-32000): Not allowed";
  const std::vector<Case> cases = {
      {"switched off by the scope", {"ok", "ok"}, true, {kOn, kOff}, {}},
      {"left on by an early return", {"ok"}, false, {kOn}, {kOff}},
      {"enabling refused by the browser", {refused.c_str()}, false, {kOn}, {}},
      {"enabling timed out", {"CDP Emulation.setFocusEmulationEnabled timed out after 20s"}, false, {kOn}, {kOff}},
      {"switching off failed", {"ok", "CDP socket closed during Emulation.setFocusEmulationEnabled"}, true,
       {kOn, kOff}, {kOff}},
      {"nothing enabled", {}, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTab call;
    ScriptedTab closing;
    for (const char* reply : c.replies) {
      if (std::string_view(reply) == "ok") {
        call.answer("Emulation.setFocusEmulationEnabled", Json::object());
      } else {
        call.fail("Emulation.setFocusEmulationEnabled", reply);
      }
    }
    // A script that ends repeats its last reply; the closing sender always
    // answers.
    closing.answer("Emulation.setFocusEmulationEnabled", Json::object());
    {
      FocusEmulationGuard guard(call, closing);
      if (!c.replies.empty()) (void)guard.enable();
      if (c.disable) (void)guard.disable();
    }
    EXPECT_EQ(emulation_params(call), c.call_sent);
    EXPECT_EQ(emulation_params(closing), c.closing_sent);
  }
}

TEST(FocusEmulationGuardTest, AThrownExceptionStillSwitchesEmulationOff) {
  ScriptedTab call;
  ScriptedTab closing;
  call.answer("Emulation.setFocusEmulationEnabled", Json::object());
  closing.answer("Emulation.setFocusEmulationEnabled", Json::object());
  EXPECT_THROW(
      {
        FocusEmulationGuard guard(call, closing);
        ASSERT_TRUE(guard.enable().has_value());
        EXPECT_TRUE(guard.held());
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(emulation_params(closing), std::vector<std::string>{kOff});
}

TEST(FocusEmulationGuardTest, AStoppedCallLeavesTheClosingCommandToTheClosingSender) {
  StoppedTab call;
  ScriptedTab closing;
  closing.answer("Emulation.setFocusEmulationEnabled", Json::object());
  {
    FocusEmulationGuard guard(call, closing);
    const auto on = guard.enable();
    ASSERT_FALSE(on.has_value());
    EXPECT_EQ(on.error().kind, CdpCommandError::Kind::stopped);
    EXPECT_TRUE(guard.held());  // the browser may have acted before the stop
    const auto off = guard.disable();
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error().text, "CDP Emulation.setFocusEmulationEnabled was stopped by its call");
  }
  EXPECT_EQ(emulation_params(closing), std::vector<std::string>{kOff});
}

TEST(FocusEmulationGuardTest, RestoringThroughTheGuardAmendsTheRefusalOnlyWhenSwitchingOffFails) {
  const BrowserRefusal refusal = new_browser_error(BrowserRefusalKind::input_trust_unavailable, "the point moved.");
  {
    ScriptedTab call;
    ScriptedTab closing;
    call.answer("Emulation.setFocusEmulationEnabled", Json::object());
    FocusEmulationGuard guard(call, closing);
    ASSERT_TRUE(guard.enable().has_value());
    const BrowserRefusal kept = restore_focus_emulation(guard, refusal);
    EXPECT_EQ(kept.message, "the point moved.");
    EXPECT_FALSE(kept.detail.has_value());
    EXPECT_FALSE(guard.held());
  }
  {
    ScriptedTab call;
    ScriptedTab closing;
    call.answer("Emulation.setFocusEmulationEnabled", Json::object());
    call.fail("Emulation.setFocusEmulationEnabled", "CDP socket closed during Emulation.setFocusEmulationEnabled");
    closing.answer("Emulation.setFocusEmulationEnabled", Json::object());
    {
      FocusEmulationGuard guard(call, closing);
      ASSERT_TRUE(guard.enable().has_value());
      const BrowserRefusal amended = restore_focus_emulation(guard, refusal);
      EXPECT_EQ(amended.message,
                "the point moved. Focus emulation could not be restored afterwards (CDP socket closed during "
                "Emulation.setFocusEmulationEnabled).");
      ASSERT_TRUE(amended.detail.has_value());
      EXPECT_EQ(amended.detail->dump(), R"({"focus_emulation_restored":false})");
    }
    EXPECT_EQ(emulation_params(closing), std::vector<std::string>{kOff});
  }
}

// ---- on a connection ----

// A peer that answers every command with an empty result, except the
// methods it is told to leave unanswered. The peer's thread may still be
// answering while the fixture is torn down, so what it reads is shared with
// it rather than a member of the fixture.
class FocusGuardOnConnection : public testing::PeerFixture {
 protected:
  FocusGuardOnConnection() : FocusGuardOnConnection(std::make_shared<std::atomic<bool>>(false)) {}
  explicit FocusGuardOnConnection(std::shared_ptr<std::atomic<bool>> silent)
      : testing::PeerFixture([silent](const std::string& text) -> std::vector<std::string> {
          auto command = parse_json(text);
          if (!command || !command->is_object() || !command->contains("id")) return {};
          if (silent->load() && (*command)["method"] == "Emulation.setFocusEmulationEnabled") return {};
          return {R"({"id":)" + std::to_string((*command)["id"].get<std::uint64_t>()) +
                  R"(,"result":{},"sessionId":"S1"})"};
        }),
        silent_(std::move(silent)) {}
  std::shared_ptr<std::atomic<bool>> silent_;
};

TEST_F(FocusGuardOnConnection, AfterTheCallIsStoppedTheLastCommandTheSessionGetsSwitchesEmulationOff) {
  ASSERT_NE(connection_, nullptr);
  std::stop_source stop;
  CdpTabSession call(*connection_, "S1", CdpCallWait{stop.get_token(), std::nullopt});
  CdpFocusRestoreTab closing(*connection_, "S1");
  {
    FocusEmulationGuard guard(call, closing);
    ASSERT_TRUE(guard.enable().has_value());
    ASSERT_TRUE(call.send("Input.insertText", Json{{"text", "a"}}).has_value());
    stop.request_stop();
    const auto stopped = call.send("Input.insertText", Json{{"text", "b"}});
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, CdpCommandError::Kind::stopped);
  }
  const auto got = server_.await_messages(3);
  ASSERT_EQ(got.size(), 3u);
  // The stopped command took an id but was never written.
  EXPECT_EQ(got[2], R"({"id":4,"method":"Emulation.setFocusEmulationEnabled","params":{"enabled":false},"sessionId":"S1"})");
}

TEST_F(FocusGuardOnConnection, TheClosingCommandGivesUpAtItsOwnLimit) {
  ASSERT_NE(connection_, nullptr);
  *silent_ = true;
  std::expected<Json, CdpCommandError> outcome;
  {
    CdpFocusRestoreTab closing(*connection_, "S1");
    std::jthread sender([&] { outcome = closing.send("Emulation.setFocusEmulationEnabled", Json{{"enabled", false}}); });
    // Once the command waits for its reply (not while it is written).
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (connection_->awaiting_replies() < 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_EQ(connection_->awaiting_replies(), 1u);  // the advance below frees the sender either way
    clock_.await_waiters(1);
    clock_.advance(kFocusEmulationRestoreLimit);
  }
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "CDP Emulation.setFocusEmulationEnabled timed out after 2s");
}

}  // namespace focus_guard_test
}  // namespace zor::driver::core::browser
