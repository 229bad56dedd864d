// The vault fill through the real driver chain: the bridge over the SDK's
// embedded driver (the bound session, the C entries and their executor,
// the runtime call and its pipeline), with the runtime's `set_value`
// replaced in the runtime's registry by a scripted tool whose effect each
// call chooses. The agent and the driver work on the same desktop, the
// process's demo desktop, as they do in the program. The element tokens
// have the published form ("s" and eight hex digits, ":" and the row), as
// set_value's schema asks before any call reaches the tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "driver/sdk/runtime/runtime.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"
#include "infra/device-agent/shared/driver_bridge/fill.h"
#include "infra/device-agent/tests/scripted_set_value.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/tests/peer_run.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::server {
namespace {

namespace vc = vault_crypto;
using testing_support::SetValueScript;
using shared::AgentError;

constexpr std::string_view kUse = "bank sign-in";
constexpr std::string_view kFields = R"(, "fields": ["code", "password", "username"], "held": true})";

class VaultFillDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = shared::start_driver_bridge(shared::sdk_driver_host(), clock_);
    ASSERT_FALSE(bridge_->failure()) << *bridge_->failure();
    const auto runtime = testing_support::host_driver_runtime(*bridge_->driver());
    ASSERT_NE(runtime, nullptr);
    runtime_ = runtime;
    recordings_ = runtime->state->recordings;
    // In place before the bridge's first call.
    script_ = std::make_shared<SetValueScript>();
    ASSERT_TRUE(testing_support::script_runtime_set_value(*runtime, script_)) << "the runtime offers set_value";

    desktop_ = dynamic_cast<::zor::platform::sim::SimDesktop*>(&::zor::platform::default_platform());
    ASSERT_NE(desktop_, nullptr);
    agent_ = std::make_shared<shared::AgentState>();
    agent_->clock = &clock_;
    agent_->platform = std::make_shared<platform::WindowsPlatform>(*desktop_);
    agent_->desktop = desktop_;
    agent_->random = &desktop_->random();
    agent_->vault.state = shared::vault_state_new(desktop_->random());
    agent_->fill_bridge = [this]() -> std::expected<std::shared_ptr<shared::DriverBridge>, AgentError> {
      return bridge_;
    };
    notes_id_ = platform::window_id_text(desktop_->window("notepad"));
  }

  void TearDown() override {
    agent_.reset();
    bridge_.reset();
    // The executor's threads may let go of their references a moment after
    // the last completion (bounded, so a leak fails instead of hanging).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!recordings_.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(runtime_.expired());
  }

  DispatchResult dispatch(AgentRoute route, const Json& body) {
    return agent_dispatch_route(*agent_, route, body, std::nullopt, shared::RequestContext{});
  }

  // The item "login" (fields password, totp as "code", username) held
  // from a fresh key, sealed by the JavaScript sealer.
  void put_item() {
    const auto key = dispatch(31, Json{{"use", kUse}});
    ASSERT_TRUE(key) << shared::agent_error_text(key.error());
    const std::string place = key->contains("place") && (*key)["place"].is_string()
                                  ? (*key)["place"].get<std::string>()
                                  : std::string("computer");
    const std::string binding = "use\n" + std::string(kUse) + "\nlogin\npc-1\n" + place;
    const std::string item = R"({"fields":{"password":"pw-9h4x","totp":"JBSWY3DPEHPK3PXP","username":"ana"}})";
    const Json request{
        {"requests",
         Json::array({Json{{"op", "seal"}, {"version", 2}, {"public", (*key)["public"]},
                           {"publicPq", (*key)["publicPq"]}, {"binding", binding},
                           {"plaintext", vc::base64url_encode(std::span(
                                             reinterpret_cast<const std::uint8_t*>(item.data()), item.size()))}}})}};
    const Json answers = vc::testing::run_vault_peer("vault_sealer.mjs", request);
    ASSERT_TRUE(answers.contains("answers")) << answers.dump();
    const auto put = dispatch(32, Json{{"use", kUse}, {"item", "login"}, {"to", "pc-1"}, {"place", place},
                                       {"name", "bank"}, {"sealed", answers["answers"][0]["text"]}});
    ASSERT_TRUE(put) << shared::agent_error_text(put.error());
  }

  Json fill_body(std::string_view fields) {
    return *read_json_text(R"({"item": "login", "fill": {"window": {"pid": 5208, "windowId": )" + notes_id_ +
                           R"(}, "fields": )" + std::string(fields) + "}}");
  }

  std::string fill(const Json& body) {
    const auto answer = dispatch(35, body);
    EXPECT_TRUE(answer) << (answer ? "" : shared::agent_error_text(answer.error()));
    return answer ? shared::py_json_dumps(*answer) : std::string();
  }

  std::vector<std::string> on_screen() {
    std::lock_guard lock(agent_->vault.lock);
    return shared::vault_typed_surfaces(agent_->vault.state, shared::vault_instant(clock_.now()));
  }

  // How often the placeholder has been filled; -1 when it is not held.
  int typed(std::string_view name) {
    std::lock_guard lock(agent_->vault.lock);
    const auto* entry = shared::vault_find_placeholder(agent_->vault.state, name);
    return entry != nullptr ? entry->typed : -1;
  }

  ManualClock clock_;
  std::shared_ptr<shared::DriverBridge> bridge_;
  std::weak_ptr<driver::sdk::runtime::EmbeddedRuntime> runtime_;
  std::weak_ptr<const driver::core::recording::RecordingHolder> recordings_;
  std::shared_ptr<SetValueScript> script_;
  ::zor::platform::sim::SimDesktop* desktop_ = nullptr;
  std::shared_ptr<shared::AgentState> agent_;
  std::string notes_id_;
};

// Two fields filled through the driver: a "confirmed" one and a
// "suspected_noop" one; the field the item lacks is missed. Each call
// takes the vault lock on the driver's thread (so the fill holds it across
// no call) and finds the window already in the on-screen set.
TEST_F(VaultFillDriverTest, FillsThroughTheDriversSetValue) {
  ASSERT_NO_FATAL_FAILURE(put_item());
  EXPECT_TRUE(on_screen().empty());
  std::vector<bool> took_lock;
  std::vector<std::vector<std::string>> seen_on_screen;
  script_->during = [&] {
    // Bounded: a fill that held the lock across the call fails here after
    // the guard instead of hanging.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool locked = false;
    while (!(locked = agent_->vault.lock.try_lock()) && std::chrono::steady_clock::now() < guard) {
      std::this_thread::yield();
    }
    took_lock.push_back(locked);
    if (locked) {
      seen_on_screen.push_back(
          shared::vault_typed_surfaces(agent_->vault.state, shared::vault_instant(clock_.now())));
      agent_->vault.lock.unlock();
    }
  };
  script_->effects = {"confirmed", "suspected_noop"};
  EXPECT_EQ(fill(fill_body(R"([{"field": "username", "into": "s0000000a:1"}, {"field": "pin", "into": "s0000000a:3"},
                               {"field": "password", "into": "s0000000a:2"}])")),
            R"({"filled": [{"field": "username", "into": "s0000000a:1"}, {"field": "password", "into": "s0000000a:2"}], )"
            R"("missed": [{"field": "pin", "into": "s0000000a:3", "why": "that item has no pin: its fields are code, )"
            R"(password, username"}])" + std::string(kFields));
  const auto calls = script_->calls_copy();
  ASSERT_EQ(calls.size(), 2u);
  // What the tool got: the fill's arguments, the bound session's label
  // added by the runtime.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].at("pid"), 5208);
    EXPECT_EQ(calls[i].at("window_id"), std::stoull(notes_id_));
    EXPECT_EQ(calls[i].at("element_token"), i == 0 ? "s0000000a:1" : "s0000000a:2");
    EXPECT_EQ(calls[i].at("value"), i == 0 ? "ana" : "pw-9h4x");
    EXPECT_FALSE(calls[i].contains("delivery_mode"));
    EXPECT_TRUE(calls[i].contains("session"));
  }
  EXPECT_EQ(took_lock, (std::vector<bool>{true, true})) << "the vault lock is never held across a driver call";
  EXPECT_EQ(seen_on_screen, (std::vector<std::vector<std::string>>{{notes_id_}, {notes_id_}}));
  EXPECT_EQ(typed("bank_username"), 1);
  EXPECT_EQ(typed("bank_password"), 1);
  EXPECT_EQ(shared::agent_use_state(*agent_), shared::UseState::person) << "filled from behind: the front stays";
}

// From behind, then in front: a refusal from behind and "confirmed" in
// front fills, with the front taken; "partial" counts in neither place, and
// a field that took it in neither is missed, its count unchanged.
TEST_F(VaultFillDriverTest, FromBehindThenInFront) {
  ASSERT_NO_FATAL_FAILURE(put_item());
  const Json one = fill_body(R"([{"field": "username", "into": "s0000000a:1"}])");
  const std::string filled = R"({"filled": [{"field": "username", "into": "s0000000a:1"}], "missed": [])" + std::string(kFields);
  const std::string neither = R"({"filled": [], "missed": [{"field": "username", "into": "s0000000a:1", "why": )"
                              R"("the field didn't take it, from behind or in front"}])" + std::string(kFields);

  script_->effects = {"refused", "confirmed"};
  EXPECT_EQ(fill(one), filled);
  auto calls = script_->calls_copy();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].contains("delivery_mode"));
  EXPECT_EQ(calls[1].at("delivery_mode"), "foreground");
  EXPECT_EQ(shared::agent_use_state(*agent_), shared::UseState::agent) << "the front was taken for the second try";
  EXPECT_EQ(typed("bank_username"), 1);

  script_->effects = {"partial", "partial"};
  EXPECT_EQ(fill(one), neither);
  script_->effects = {"refused", "refused"};
  EXPECT_EQ(fill(one), neither);
  EXPECT_EQ(script_->calls_copy().size(), 6u);
  EXPECT_EQ(typed("bank_username"), 1) << "a fill that did not land is not counted";

  script_->effects = {"partial", "unverifiable"};
  EXPECT_EQ(fill(one), filled);
  EXPECT_EQ(typed("bank_username"), 2);
}

// Through the driver, a placeholder the vault does not hold is refused
// before anything is called, and a value is wiped before it is let go.
TEST_F(VaultFillDriverTest, AnUnknownPlaceholderCallsNothing) {
  ASSERT_NO_FATAL_FAILURE(put_item());
  std::vector<std::vector<char>> released;
  shared::FillValue::release_hook() = [&](std::span<const char> bytes) {
    released.emplace_back(bytes.begin(), bytes.end());
  };
  const shared::FillHost host{.platform = *agent_->platform,
                              .limits = {},
                              .vault = agent_->vault,
                              .clock = clock_,
                              .bridge = agent_->fill_bridge,
                              .take_front = {}};
  const auto windows = agent_->platform->list_windows();
  ASSERT_TRUE(windows);
  const auto notes = std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.id == notes_id_; });
  ASSERT_NE(notes, windows->end());
  EXPECT_EQ(shared::fill_field_with_placeholder(host, *bridge_, *notes, "s0000000a:1", "{{bank_pin}}").error(),
            AgentError::bad_request("there is no {{bank_pin}} here; the person has not given one"));
  EXPECT_TRUE(script_->calls_copy().empty());
  script_->effects = {"confirmed"};
  EXPECT_EQ(shared::fill_field_with_placeholder(host, *bridge_, *notes, "s0000000a:1", "{{bank_password}}"),
            shared::FillOutcome::filled);
  shared::FillValue::release_hook() = nullptr;
  const auto calls = script_->calls_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at("value"), "pw-9h4x");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_TRUE(std::all_of(released[0].begin(), released[0].end(), [](char c) { return c == 0; }));
}

}  // namespace
}  // namespace zor::infra::device_agent::server
