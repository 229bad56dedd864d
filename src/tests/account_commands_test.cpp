// The account and push commands through the command table on a running
// shell: `api`'s argument refusals (nothing sent) and its road to the
// stand-in service, the push commands' answers and records, `install_mic`
// failing and, with a succeeding step, answering the status, and
// `accounts` and `sign_out` reaching the pages' "session".
#include "src/commands/account_commands.h"
#include "src/tests/commands_fixture.h"

#include <gtest/gtest.h>

#include "src/app/status.h"
#include "src/push/push.h"
#include "src/tests/accounts_fixture.h"
#include "src/tests/hub_peer.h"

namespace zor::app::commands::account_tests {
namespace {

using namespace std::chrono_literals;
namespace web = shell::web;
using testing_support::HubPeer;
using testing_support::MemoryCredentials;
using testing_support::ServiceAt;

constexpr char kNothing[] = "There's nothing to install on this computer.";

TEST(ApiCommand, UnreadableCallsAreRefusedAndNothingIsSent) {
  HubPeer hub(Json{{"echo", Json::array({Json::object()})}});
  ServiceAt base(hub.base());
  Commands c;
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> repeated;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no call", Json::object(), {}, "command api missing required key call"},
      {"a text", Json{{"call", "GET"}}, {}, "invalid type: string \"GET\", expected a map"},
      {"null headers", Json{{"call", {{"method", "GET"}, {"path", "/api/x"}, {"headers", nullptr}}}}, {},
       "`headers`: invalid type: null, expected a map of texts"},
      {"three elements", Json{{"call", Json::array({"GET", "/api/x", Json::object()})}}, {},
       "invalid length 3, expected 4 elements"},
      {"method twice", Json{{"call", {{"method", "GET"}, {"path", "/api/x"}}}}, {"/call"},
       "a member of the call is given twice"},
      {"call twice", Json{{"call", {{"method", "GET"}, {"path", "/api/x"}}}}, {""}, "an argument is given twice"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto answered = std::make_shared<std::promise<Answer>>();
    web::Reply reply([answered](bool ok, Json value) { answered->set_value(Answer{ok, std::move(value)}); });
    web::PageCall call{.label = "main", .command = "api", .args = k.args, .bytes = false, .raw = "", .repeated = k.repeated};
    ASSERT_TRUE(invoke_handler(c.context, std::move(call), reply));
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), Commands::failed("invalid args `call` for command `api`: " + k.reason));
  }
  EXPECT_FALSE(hub.next_request(300ms).has_value());
  // A call that reads goes out, in either form.
  auto sent = c.call("api", Json{{"call", Json::array({"PUT", "/api/y", Json{{"x-a", "1"}}, "b"})}});
  ASSERT_TRUE(sent.has_value());
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], 200);
  const Json echoed = Json::parse(sent->value["body"].get<std::string>());
  EXPECT_EQ(echoed["method"], "PUT");
  EXPECT_EQ(echoed["url"], "/api/y");
  EXPECT_EQ(echoed["body"], "b");
  // Signed out, the shell's own host says so with the computer's name.
  bool named = false;
  for (const Json& pair : echoed["headers"]) named = named || (pair[0] == "x-vorn-device-name" && pair[1] == "My computer");
  EXPECT_TRUE(named) << echoed.dump();
}

TEST(PushCommands, AnswersAndRecords) {
  Commands c;
  push::PushRecords records;
  c.context.push = &records;
  EXPECT_EQ(c.call("push_opened"), (Answer{true, nullptr}));
  EXPECT_EQ(c.call("push_opened"), (Answer{true, nullptr}));
  const auto vorns = c.call("pushed_ask_vorns");
  ASSERT_TRUE(vorns.has_value());
  EXPECT_TRUE(vorns->ok);
  EXPECT_TRUE(vorns->value.is_array() && vorns->value.empty()) << vorns->value.dump();

  EXPECT_EQ(c.call("on_screen", Json{{"looking", false}}), (Answer{true, nullptr}));
  EXPECT_EQ(records.on_screen(), std::nullopt);
  EXPECT_EQ(c.call("on_screen", Json{{"vorn", "v"}, {"looking", true}}), (Answer{true, nullptr}));
  EXPECT_EQ(c.call("on_screen", Json{{"task", "t"}}),
            Commands::failed("invalid args `looking` for command `on_screen`: command on_screen missing required key looking"));
  EXPECT_EQ(c.call("on_screen", Json{{"vorn", 5}, {"looking", false}}),
            Commands::failed("invalid args `vorn` for command `on_screen`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(records.on_screen(), (push::OnScreen{"v", std::nullopt}));

  const std::string valid = "ak_" + std::string(32, 'f');
  for (const std::string& id : {valid, valid, "ak_" + std::string(32, 'F'), "ak_" + std::string(31, 'f'),
                                "ak_" + std::string(33, 'f'), "AK_" + std::string(32, 'f')}) {
    EXPECT_EQ(c.call("ask_settled", Json{{"id", id}}), (Answer{true, nullptr})) << id;
  }
  EXPECT_EQ(records.settled(), std::vector<std::string>{valid});
  EXPECT_EQ(c.call("ask_settled", Json::object()),
            Commands::failed("invalid args `id` for command `ask_settled`: command ask_settled missing required key id"));
}

TEST(InstallMic, FailsHereAndAnswersTheStatusWhenAStepSucceeds) {
  Commands c;
  ASSERT_EQ(std::string_view(kNothing).size(), 44u);
  const Json before = app_status_json(app_status_snapshot(*c.app));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(c.call("install_mic"), Commands::failed(kNothing));
  }
  EXPECT_EQ(app_status_json(app_status_snapshot(*c.app)), before);

  std::atomic<int> steps{0};
  c.context.mic_step = [&steps](std::shared_ptr<App> app) -> std::expected<void, std::string> {
    if (!app) return std::unexpected(std::string("no state"));
    ++steps;
    return {};
  };
  const auto got = c.call("install_mic");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->ok) << got->value.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : got->value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"noun", "asks", "shop", "permissions", "agent", "paused", "settings",
                                            "doing", "update", "mic", "internet"}));
  EXPECT_EQ(got->value["mic"], nullptr);
  EXPECT_EQ(steps.load(), 1);

  c.context.mic_step = [](std::shared_ptr<App>) -> std::expected<void, std::string> {
    throw std::runtime_error("the driver went away");
  };
  EXPECT_EQ(c.call("install_mic"), Commands::failed("the installation ended abnormally: the driver went away"));
}

TEST(AccountCommands, AccountsAndSignOutReachThePages) {
  HubPeer hub(Json{{"scripts", {{"GET /api/auth/get-session",
                                 {{"tok", Json::array({Json{{"status", 200},
                                                            {"body", R"({"user":{"id":"u1","name":"Ana"}})"}}})}}}}}});
  ServiceAt base(hub.base());
  Commands c;
  MemoryCredentials store;
  testing_support::fill_session(*c.session, store, {"tok"}, 0);
  const auto listed = c.call("accounts");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->value, Json::parse(R"([{"key":")" + session_account_key("tok") +
                                       R"(","userId":"u1","name":"Ana","email":"","image":null,"active":true}])"));
  EXPECT_EQ(c.call("sign_out"), (Answer{true, nullptr}));
  EXPECT_EQ(session_state_clone(*c.session).tokens.size(), 0u);
  EXPECT_EQ(store.text(), std::nullopt);
  std::lock_guard lock(c.events_mutex);
  EXPECT_NE(std::ranges::find(c.page_events, std::pair<std::string, std::string>{"main", "session"}), c.page_events.end());
}

}  // namespace
}  // namespace zor::app::commands::account_tests
