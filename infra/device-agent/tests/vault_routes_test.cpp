// The vault routes through the agent's dispatcher over a simulated desktop:
// the place a key is bound to, read from the browser in front; puts of items
// sealed by the JavaScript sealer to the keys the route gave; secrets,
// drops and fills; the screen location route.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/tests/peer_run.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::server {
namespace {

namespace vc = vault_crypto;
using shared::AgentError;
using shared::AgentErrorKind;

// A browser in front (its address field in the tool bar; a field of the same
// name inside the page, which is never searched) and a notepad behind it.
constexpr std::string_view kDesktop = R"({
  "processes": [{"pid": 7344, "image": "C:\\Apps\\browser.exe"}, {"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
  "windows": [
    {"id": "browser", "class": "Chrome_WidgetWin_1", "title": "Sign in - Browser", "pid": 7344,
     "rect": [0, 0, 1200, 900], "style": ["caption"], "foreground": true,
     "uia": {"id": 300, "children": [
       {"control_type": "Pane", "children": [
         {"control_type": "ToolBar", "name": "App bar", "children": [
           {"id": 301, "control_type": "Edit", "name": "Address and search bar",
            "value": "https://bank.example:8443/sign-in", "patterns": ["Value"]}]},
         {"control_type": "Document", "name": "Sign in", "framework_id": "Chrome", "children": [
           {"id": 302, "control_type": "Edit", "name": "Address and search bar", "value": "https://elsewhere.example",
            "patterns": ["Value"]}]}]}]}},
    {"id": "notes", "class": "Notepad", "title": "notes - Notepad", "pid": 100, "rect": [0, 0, 800, 600],
     "style": ["caption"]}]})";

std::string b64(std::string_view text) {
  return vc::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class VaultRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = ::zor::platform::sim::SimDesktop::from_text(kDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    agent_ = std::make_shared<shared::AgentState>();
    agent_->clock = &clock_;
    agent_->platform = std::make_shared<platform::WindowsPlatform>(*desktop_);
    agent_->desktop = desktop_.get();
    agent_->random = &desktop_->random();
    agent_->vault.state = shared::vault_state_new(desktop_->random());
  }

  DispatchResult dispatch(AgentRoute route, const Json& body) {
    return agent_dispatch_route(*agent_, route, body, std::nullopt, shared::RequestContext{});
  }

  // The sealer's text of `item` for a key the route gave, under the binding
  // of use, item "login", computer "pc-1" and `place`.
  std::string seal(const Json& key, std::string_view use, std::string_view place, std::string_view item) {
    const std::string binding = "use\n" + std::string(use) + "\nlogin\npc-1\n" + std::string(place);
    const Json request{{"requests", Json::array({Json{{"op", "seal"}, {"version", 2}, {"public", key["public"]},
                                                      {"publicPq", key["publicPq"]}, {"binding", binding},
                                                      {"plaintext", b64(item)}}})}};
    const Json answers = vc::testing::run_vault_peer("vault_sealer.mjs", request);
    EXPECT_TRUE(answers.contains("answers")) << answers.dump();
    return answers.contains("answers") ? answers["answers"][0]["text"].get<std::string>() : std::string();
  }

  Json put_body(std::string_view use, std::string_view place, std::string_view name, std::string_view sealed) {
    return Json{{"use", use}, {"item", "login"}, {"to", "pc-1"}, {"place", place}, {"name", name}, {"sealed", sealed}};
  }

  ManualClock clock_;
  std::unique_ptr<::zor::platform::sim::SimDesktop> desktop_;
  std::shared_ptr<shared::AgentState> agent_;
};

TEST_F(VaultRoutesTest, TheKeysPlaceComesFromTheBrowserInFront) {
  EXPECT_EQ(shared::py_json_dumps(dispatch(4, Json::object()).value()),
            R"({"window": "Sign in - Browser", "address": "https://bank.example:8443/sign-in"})");
  const auto key = dispatch(31, Json{{"use", "bank sign-in"}});
  ASSERT_TRUE(key) << shared::agent_error_text(key.error());
  EXPECT_EQ((*key)["place"], "web:https://bank.example:8443");
  EXPECT_EQ((*key)["public"].get<std::string>().size(), 43u);
  EXPECT_EQ((*key)["publicPq"].get<std::string>().size(), 1579u);
  EXPECT_EQ(std::vector<std::string>({"public", "publicPq", "place"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& [name, value] : key->items()) keys.push_back(name);
              return keys;
            }());

  // A plain-http page, an empty field, or a window that is no browser: the
  // whole computer.
  for (const std::string_view address : {"http://bank.example/", "   "}) {
    ASSERT_TRUE(desktop_->change_element(301, Json{{"value", address}}));
    EXPECT_EQ(dispatch(31, Json{{"use", "bank sign-in"}}).value()["place"], nullptr) << address;
  }
  ASSERT_TRUE(desktop_->set_foreground(desktop_->window("notes")));
  EXPECT_EQ(shared::py_json_dumps(dispatch(4, Json::object()).value()), R"({"window": "notes - Notepad", "address": null})");
  EXPECT_EQ(dispatch(31, Json{{"use", "bank sign-in"}}).value()["place"], nullptr);

  // The use's bounds.
  EXPECT_EQ(dispatch(31, Json::object()).error(), AgentError::bad_request("use: 1 to 200 characters, no line breaks"));
  EXPECT_EQ(dispatch(31, Json{{"use", nullptr}}).error().kind(), AgentErrorKind::bad_request);
  EXPECT_EQ(dispatch(31, Json{{"use", 7}}).error().exception(), "TypeError");
  EXPECT_TRUE(dispatch(31, Json{{"use", std::string(200, 'u')}}));
  EXPECT_EQ(dispatch(31, Json{{"use", std::string(201, 'u')}}).error().kind(), AgentErrorKind::bad_request);
  EXPECT_EQ(dispatch(31, Json{{"use", "a\nb"}}).error().kind(), AgentErrorKind::bad_request);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(dispatch(31, Json{{"use", "use " + std::to_string(i)}}));
  EXPECT_EQ(dispatch(31, Json{{"use", "ninth"}}).error(),
            AgentError::conflict("too many uses of the vault are waiting on this computer; try again in a few minutes"));
  EXPECT_TRUE(dispatch(31, Json{{"use", "use 4"}})) << "asking again for a waiting use replaces its key";
}

TEST_F(VaultRoutesTest, PutsOfItemsSealedToTheRoutesKeys) {
  const std::string place = "web:https://bank.example:8443";
  const auto key = dispatch(31, Json{{"use", "bank sign-in"}});
  ASSERT_TRUE(key);
  const std::string sealed =
      seal(*key, "bank sign-in", place, R"({"fields":{"password":"pw-9h4x","totp":"JBSWY3DPEHPK3PXP","username":"ana"}})");

  // Arguments in their order, each needed; the wrong type fails first.
  Json body = put_body("bank sign-in", place, "bank", sealed);
  for (const std::string_view name : {"sealed", "name", "place", "to", "item", "use"}) {
    Json without = body;
    without.erase(std::string(name));
    EXPECT_EQ(dispatch(32, without).error(), AgentError::bad_request("a vault item needs " + std::string(name)));
  }
  Json typed = body;
  typed["place"] = 5;
  EXPECT_EQ(dispatch(32, typed).error().exception(), "TypeError");

  EXPECT_EQ(dispatch(32, put_body("bank sign-in", "computer", "bank", sealed)).error(),
            AgentError::conflict("that isn't the use this key was made for"));
  EXPECT_EQ(dispatch(32, body).error(),
            AgentError::conflict(
                "there is no key for this use here: it was used, it ran out, or it was made on another screen or computer"));

  const auto again = dispatch(31, Json{{"use", "bank sign-in"}});
  ASSERT_TRUE(again);
  const auto put = dispatch(32, put_body("bank sign-in", place, "bank",
                                         seal(*again, "bank sign-in", place,
                                              R"({"fields":{"password":"pw-9h4x","totp":"JBSWY3DPEHPK3PXP","username":"ana"}})")));
  ASSERT_TRUE(put) << shared::agent_error_text(put.error());
  EXPECT_EQ(shared::py_json_dumps(*put),
            R"({"placeholders": [{"name": "bank_password", "kind": "password"}, {"name": "bank_code", "kind": "code"}, )"
            R"({"name": "bank_username", "kind": "text"}]})");

  // The fill finds the item by its item text (the fill itself:
  // vault_fill_test.cpp).
  EXPECT_EQ(shared::py_json_dumps(dispatch(35, Json{{"item", "other"}}).value()),
            R"({"held": false, "filled": [], "missed": [], "fields": []})");

  // A key made at T is gone for a put at T + 900 s.
  const auto late = dispatch(31, Json{{"use", "late"}});
  ASSERT_TRUE(late);
  const std::string late_sealed = seal(*late, "late", place, R"({"fields":{"password":"pw-late"}})");
  clock_.advance(std::chrono::seconds(900));
  EXPECT_EQ(dispatch(32, put_body("late", place, "late", late_sealed)).error().kind(), AgentErrorKind::conflict);
  EXPECT_EQ(shared::py_json_dumps(dispatch(35, Json{{"item", "login"}}).value()),
            R"({"held": false, "filled": [], "missed": [], "fields": []})")
      << "the held item went at T + 300 s";
}

TEST_F(VaultRoutesTest, SecretsAndDrops) {
  for (int i = 0; i < 2; ++i) {
    const auto given = dispatch(33, Json{{"name", "pin"}, {"value", "2468"}, {"kind", "password"}});
    ASSERT_TRUE(given) << shared::agent_error_text(given.error());
    EXPECT_EQ(shared::py_json_dumps(*given), R"({"placeholders": [{"name": "pin", "kind": "password"}]})");
  }
  {
    std::lock_guard lock(agent_->vault.lock);
    ASSERT_EQ(agent_->vault.state.held.size(), 1u);
    EXPECT_EQ(agent_->vault.state.held.begin()->second.use, "given:pin");
  }
  EXPECT_EQ(dispatch(33, Json{{"name", "pin"}, {"value", "2468"}, {"kind", "Password"}}).error(),
            AgentError::bad_request("a secret: a name of a-z 0-9 _ up to 40, a value of 1 to 2000 characters, and its kind "
                                    "(password, code or text)"));
  EXPECT_EQ(dispatch(33, Json{{"name", "pin"}, {"kind", "password"}}).error(), AgentError::bad_request("a secret needs value"));
  EXPECT_EQ(shared::py_json_dumps(dispatch(34, Json{{"use", "given:pin"}}).value()), R"({"dropped": true})");
  EXPECT_EQ(shared::py_json_dumps(dispatch(34, Json{{"use", "given:pin"}}).value()), R"({"dropped": false})");
  EXPECT_EQ(shared::py_json_dumps(dispatch(34, Json::object()).value()), R"({"dropped": false})");
  EXPECT_EQ(dispatch(34, Json{{"use", 1}}).error().exception(), "TypeError");
}

TEST_F(VaultRoutesTest, WithoutRandomnessNoKeyIsMade) {
  agent_->random = nullptr;
  EXPECT_EQ(dispatch(31, Json::object()).error().kind(), AgentErrorKind::bad_request) << "the use is checked first";
  EXPECT_EQ(dispatch(31, Json{{"use", "u"}}).error(), AgentError::py("RuntimeError", "couldn't make a key"));
  EXPECT_EQ(dispatch(33, Json{{"name", "pin"}, {"value", "2468"}, {"kind", "text"}}).error(),
            AgentError::py("RuntimeError", "couldn't make a key"));
}

}  // namespace
}  // namespace zor::infra::device_agent::server
