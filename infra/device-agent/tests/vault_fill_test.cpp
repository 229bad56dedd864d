// The vault fill (/vault/fill and /vault/put with "fill") through the
// dispatcher, over the simulated desktop, with items sealed by the
// JavaScript sealer and the driver's `set_value` scripted per call.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/hold.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/driver_bridge/fill.h"
#include "infra/device-agent/shared/driver_bridge/tests/fake_driver_host.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/tests/peer_run.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::server {
namespace {

namespace vc = vault_crypto;
using shared::AgentError;
using shared::testing::FakeDriverLog;

// The bank's sign-in page in front (where the key's place is read) and a
// notepad behind it, the window the fills go into.
constexpr std::string_view kFillDesktop = R"({
  "processes": [{"pid": 7344, "image": "C:\\Apps\\browser.exe"},
                {"pid": 100, "image": "C:\\Apps\\notepad.exe", "version": {"file_description": {"040904b0": "Notepad"}}}],
  "windows": [
    {"id": "browser", "class": "Chrome_WidgetWin_1", "title": "Sign in - Browser", "pid": 7344,
     "rect": [0, 0, 1200, 900], "style": ["caption"], "foreground": true,
     "uia": {"id": 300, "children": [
       {"control_type": "Pane", "children": [
         {"control_type": "ToolBar", "name": "App bar", "children": [
           {"id": 301, "control_type": "Edit", "name": "Address and search bar",
            "value": "https://bank.example:8443/sign-in", "patterns": ["Value"]}]}]}]}},
    {"id": "notes", "class": "Notepad", "title": "sign in", "pid": 100, "rect": [0, 0, 800, 600],
     "style": ["caption"]}]})";

constexpr std::string_view kPlace = "web:https://bank.example:8443";

class VaultFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = ::zor::platform::sim::SimDesktop::from_text(kFillDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    agent_ = std::make_shared<shared::AgentState>();
    agent_->clock = &clock_;
    agent_->platform = std::make_shared<platform::WindowsPlatform>(*desktop_);
    agent_->desktop = desktop_.get();
    agent_->random = &desktop_->random();
    agent_->vault.state = shared::vault_state_new(desktop_->random());
    log_ = std::make_shared<FakeDriverLog>();
    log_->during_call = [this] {
      lock_free_in_calls_ = lock_free_in_calls_ && testing_support::vault_lock_free(agent_->vault);
      std::lock_guard lock(log_->mutex);
      shared::DriverCallOutput output;
      output.raw_result = effects_.empty() ? R"({"content":[],"isError":true})" : effects_.front();
      if (!effects_.empty()) effects_.pop_front();
      log_->answer = output;
    };
    bridge_ = shared::testing::fake_bridge(log_, clock_);
    agent_->fill_bridge = [this]() -> std::expected<std::shared_ptr<shared::DriverBridge>, AgentError> {
      return bridge_;
    };
    notes_id_ = platform::window_id_text(desktop_->window("notes"));
  }

  DispatchResult dispatch(AgentRoute route, const Json& body) {
    return agent_dispatch_route(*agent_, route, body, std::nullopt, shared::RequestContext{});
  }

  // The item "login" (fields code, password, username) held from a fresh
  // key; with `fill`, the put goes on as that fill.
  DispatchResult put_item(const Json* fill = nullptr) {
    const auto key = dispatch(31, Json{{"use", "bank sign-in"}});
    EXPECT_TRUE(key);
    if (!key) return key;
    const std::string binding = "use\nbank sign-in\nlogin\npc-1\n" + std::string(kPlace);
    const std::string item = R"({"fields":{"password":"pw-9h4x","totp":"JBSWY3DPEHPK3PXP","username":"ana"}})";
    const Json request{
        {"requests",
         Json::array({Json{{"op", "seal"}, {"version", 2}, {"public", (*key)["public"]},
                           {"publicPq", (*key)["publicPq"]}, {"binding", binding},
                           {"plaintext", vc::base64url_encode(std::span(
                                             reinterpret_cast<const std::uint8_t*>(item.data()), item.size()))}}})}};
    const Json answers = vc::testing::run_vault_peer("vault_sealer.mjs", request);
    EXPECT_TRUE(answers.contains("answers")) << answers.dump();
    Json body{{"use", "bank sign-in"}, {"item", "login"}, {"to", "pc-1"}, {"place", kPlace}, {"name", "bank"},
              {"sealed", answers.contains("answers") ? answers["answers"][0]["text"] : Json("")}};
    if (fill != nullptr) body["fill"] = *fill;
    return dispatch(32, body);
  }

  Json fill_body(std::string fields, std::string window = "") {
    if (window.empty()) window = R"({"pid": 100, "windowId": )" + notes_id_ + "}";
    return *read_json_text(R"({"item": "login", "fill": {"window": )" + window + R"(, "fields": )" + fields + "}}");
  }

  std::string fill(const Json& body) {
    const auto answer = dispatch(35, body);
    EXPECT_TRUE(answer) << (answer ? "" : shared::agent_error_text(answer.error()));
    return answer ? shared::py_json_dumps(*answer) : std::string();
  }

  static std::string effect(std::string_view effect) {
    return R"({"content":[],"isError":false,"structuredContent":{"effect":")" + std::string(effect) + R"("}})";
  }

  // A fill holds the person's input on a hook thread of the desktop; the
  // desktop goes only once that thread has ended (it outlived the case and
  // read a freed desktop when the next case ran in the same process).
  void TearDown() override {
    bridge_.reset();
    agent_.reset();
    EXPECT_TRUE(platform::wait_for_hold_threads(std::chrono::seconds(20)));
  }

  std::vector<std::string> on_screen() {
    std::lock_guard lock(agent_->vault.lock);
    return shared::vault_typed_surfaces(agent_->vault.state, shared::vault_instant(clock_.now()));
  }

  ManualClock clock_;
  std::unique_ptr<::zor::platform::sim::SimDesktop> desktop_;
  std::shared_ptr<shared::AgentState> agent_;
  std::shared_ptr<FakeDriverLog> log_;
  std::shared_ptr<shared::DriverBridge> bridge_;
  std::deque<std::string> effects_;
  bool lock_free_in_calls_ = true;
  std::string notes_id_;
};

constexpr std::string_view kFields = R"(, "fields": ["code", "password", "username"], "held": true})";

TEST_F(VaultFillTest, PairsFillOrMissEachInOneList) {
  ASSERT_TRUE(put_item());
  EXPECT_TRUE(on_screen().empty());
  effects_ = {effect("confirmed"), effect("suspected_noop")};
  EXPECT_EQ(fill(fill_body(R"([{"field": "username", "into": "t1"}, {"field": "password"},
                               {"field": "pin", "into": "t3"}, {"field": "password", "into": "t2"}])")),
            R"({"filled": [{"field": "username", "into": "t1"}, {"field": "password", "into": "t2"}], )"
            R"("missed": [{"field": "pin", "into": "t3", "why": "that item has no pin: its fields are code, )"
            R"(password, username"}])" + std::string(kFields));
  const auto calls = log_->calls_copy();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "set_value");
  EXPECT_EQ(*read_json_text(calls[0].arguments),
            *read_json_text(R"({"pid": 100, "window_id": )" + notes_id_ +
                            R"(, "element_token": "t1", "value": "ana"})"));
  EXPECT_EQ(read_json_text(calls[1].arguments)->at("value"), "pw-9h4x");
  EXPECT_EQ(on_screen(), std::vector<std::string>{notes_id_});
  EXPECT_TRUE(lock_free_in_calls_) << "the vault lock is never held across a driver call";
}

TEST_F(VaultFillTest, FromBehindThenInFrontAndWhatDoesNotCount) {
  ASSERT_TRUE(put_item());
  const Json one = fill_body(R"([{"field": "username", "into": "t1"}])");
  const std::string filled = R"({"filled": [{"field": "username", "into": "t1"}], "missed": [])" + std::string(kFields);
  const std::string refused = R"({"filled": [], "missed": [{"field": "username", "into": "t1", "why": ")";
  // "partial" from behind, taken in front: filled, the second call in the
  // foreground.
  effects_ = {effect("partial"), effect("confirmed")};
  EXPECT_EQ(fill(one), filled);
  auto calls = log_->calls_copy();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(read_json_text(calls[0].arguments)->contains("delivery_mode"));
  EXPECT_EQ(read_json_text(calls[1].arguments)->at("delivery_mode"), "foreground");
  // Neither: missed, the marks cleared, nothing counted.
  effects_ = {effect("refused"), effect("partial")};
  EXPECT_EQ(fill(one), refused + R"(the field didn't take it, from behind or in front"}])" + std::string(kFields));
  // Two more fills land (the first counted, the failed one not), then the
  // fourth is refused.
  effects_ = {effect("unverifiable"), effect("confirmed")};
  EXPECT_EQ(fill(one), filled);
  EXPECT_EQ(fill(one), filled);
  EXPECT_EQ(fill(one),
            refused + R"(nothing of the item is here to fill it with now: its five minutes are up, or it was )"
                      R"(filled three times; use the vault again"}])" + std::string(kFields));
  EXPECT_EQ(log_->calls_copy().size(), 6u) << "the refused fourth fill calls nothing";
}

TEST_F(VaultFillTest, FailuresBeforeThePairsAnswerOneMissedEntry) {
  ASSERT_TRUE(put_item());
  const std::string head = R"({"filled": [], "missed": [{"field": "", "into": "", "why": ")";
  const std::string pair = R"([{"field": "username", "into": "t1"}])";
  struct Row {
    Json body;
    std::string why;
  };
  const Row rows[] = {
      {fill_body(pair, R"({"pid": 100, "windowId": ")" + notes_id_ + R"("})"),
       "a fill names its window: window {pid, windowId}, as list_windows gives them"},
      {fill_body(pair, R"({"pid": -1, "windowId": 5})"),
       "a fill names its window: window {pid, windowId}, as list_windows gives them"},
      {fill_body(pair, R"({"pid": 100, "windowId": 42})"), "no window 42 is open now; list_windows says which are"},
      {fill_body(R"([{"field": "username"}, 5])"),
       "a fill names its fields: fields [{field: <the item's field>, into: <the element_token of the field it goes "
       "in, from your get_window_state read of the window>}]"},
      {*read_json_text(R"({"item": "login"})"),
       "a fill names its window: window {pid, windowId}, as list_windows gives them"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(fill(row.body), head + row.why + R"("}])" + std::string(kFields));
  }
  shared::set_owner_limits(*agent_, {.folders = std::nullopt, .apps = std::vector<std::string>{"Paint"},
                                     .terminal = false});
  const auto refusal = shared::limits_apps_refusal(shared::owner_limits_snapshot(*agent_), "Notepad");
  ASSERT_FALSE(refusal);
  EXPECT_EQ(fill(fill_body(pair)), head + shared::agent_error_text(refusal.error()) + R"("}])" + std::string(kFields));
  shared::set_owner_limits(*agent_, {});
  auto locked = ::zor::platform::sim::SimDesktop::from_text(R"({"self": {"input_desktop": "Winlogon"}})", clock_);
  ASSERT_TRUE(locked) << locked.error();
  agent_->platform = std::make_shared<platform::WindowsPlatform>(**locked);
  const auto screen_refusal = agent_->platform->secure_desktop_refusal();
  ASSERT_FALSE(screen_refusal);
  EXPECT_EQ(fill(fill_body(pair)),
            head + shared::agent_error_text(screen_refusal.error()) + R"("}])" + std::string(kFields));
  EXPECT_TRUE(log_->calls_copy().empty());
  EXPECT_TRUE(on_screen().empty()) << "no pair was tried";
  agent_->platform.reset();  // before the locked desktop goes
}

TEST_F(VaultFillTest, APutWithAFillAnswersTheFill) {
  effects_ = {effect("confirmed")};
  const Json fill = *read_json_text(R"({"window": {"pid": 100, "windowId": )" + notes_id_ +
                                    R"(}, "fields": [{"field": "password", "into": "pw"}]})");
  const auto answer = put_item(&fill);
  ASSERT_TRUE(answer) << shared::agent_error_text(answer.error());
  EXPECT_EQ(shared::py_json_dumps(*answer),
            R"({"filled": [{"field": "password", "into": "pw"}], "missed": [])" + std::string(kFields));
}

TEST_F(VaultFillTest, TheValueIsWipedAndAnUnknownPlaceholderRefused) {
  ASSERT_TRUE(put_item());
  std::vector<std::vector<char>> released;
  shared::FillValue::release_hook() = [&](std::span<const char> bytes) { released.emplace_back(bytes.begin(), bytes.end()); };
  effects_ = {effect("confirmed")};
  const shared::FillHost host{.platform = *agent_->platform,
                              .limits = {},
                              .vault = agent_->vault,
                              .clock = clock_,
                              .bridge = agent_->fill_bridge,
                              .take_front = {}};
  auto windows = agent_->platform->list_windows();
  ASSERT_TRUE(windows && !windows->empty());
  EXPECT_EQ(shared::fill_field_with_placeholder(host, *bridge_, windows->front(), "t", "{{bank_password}}"),
            shared::FillOutcome::filled);
  EXPECT_EQ(shared::fill_field_with_placeholder(host, *bridge_, windows->front(), "t", "{{bank_pin}}").error(),
            AgentError::bad_request("there is no {{bank_pin}} here; the person has not given one"));
  EXPECT_EQ(shared::fill_field_with_placeholder(host, *bridge_, windows->front(), "t", "no braces"),
            shared::FillOutcome::no_placeholder);
  shared::FillValue::release_hook() = nullptr;
  ASSERT_EQ(released.size(), 1u);
  EXPECT_GE(released[0].size(), std::string_view("pw-9h4x").size());
  EXPECT_TRUE(std::all_of(released[0].begin(), released[0].end(), [](char c) { return c == 0; }));
}

TEST(SetValueArguments, TheWindowIdReadAsAnUnsignedDecimal) {
  struct Row {
    const char* id;
    std::uint64_t window_id;
  };
  const Row rows[] = {{"1234", 1234}, {"+77", 77}, {"-5", 0}, {"", 0}, {"12a", 0},
                      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    platform::WindowRecord window;
    window.id = row.id;
    window.pid = 9;
    const Json arguments = shared::set_value_arguments(window, "tok", "v");
    EXPECT_EQ(shared::py_json_dumps(arguments), R"({"pid": 9, "window_id": )" + std::to_string(row.window_id) +
                                                    R"(, "element_token": "tok", "value": "v"})");
  }
  platform::WindowRecord window;
  EXPECT_EQ(shared::set_value_arguments(window, "t", "v", "foreground").at("delivery_mode"), "foreground");
}

TEST(FieldTookValue, TheEffectsThatCount) {
  for (const auto& [text, took] : std::vector<std::pair<std::string, bool>>{
           {R"({"structuredContent":{"effect":"confirmed"}})", true},
           {R"({"isError":false,"structuredContent":{"effect":"unverifiable"}})", true},
           {R"({"structuredContent":{"effect":"suspected_noop"}})", true},
           {R"({"isError":true,"structuredContent":{"effect":"confirmed"}})", false},
           {R"({"isError":"true","structuredContent":{"effect":"confirmed"}})", true},
           {R"({"structuredContent":{"effect":"partial"}})", false},
           {R"({"structuredContent":{"effect":"refused"}})", false},
           {R"({"structuredContent":{}})", false},
           {R"({"content":[]})", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shared::field_took_value(*read_json_text(text)), took);
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::server
