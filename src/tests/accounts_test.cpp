// The account list against the stand-in service's get-session route, the
// sign-out command and the push registration against its sign-out and
// notification routes, and the push commands' records.
#include "src/session/accounts.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "src/push/push.h"
#include "src/tests/accounts_fixture.h"
#include "src/tests/hub_peer.h"

namespace zor::app::accounts_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::ServiceAt;
using testing_support::HubPeer;
using testing_support::MemoryCredentials;
using testing_support::RecordingAccountsHost;
using testing_support::run_to_end;
using testing_support::start_work;

Json answer(int status, std::string body, Json more = Json::object()) {
  Json out = more;
  out["status"] = status;
  out["body"] = std::move(body);
  return out;
}

// get-session scripted per token.
Json sessions(const std::vector<std::pair<std::string, Json>>& by_token) {
  Json tokens = Json::object();
  for (const auto& [token, a] : by_token) tokens[token] = Json::array({a});
  return Json{{"scripts", {{"GET /api/auth/get-session", tokens}}}};
}

Json user(std::string id, std::string name = "A") {
  return Json{{"user", {{"id", std::move(id)}, {"name", std::move(name)}, {"email", "a@x"}, {"image", "i"}}}};
}

struct Accounts {
  MemoryCredentials store;
  Session session;
  RecordingAccountsHost host;
  std::optional<HubPeer> hub;
  std::optional<ServiceAt> base;
  service::ServiceRoad road;
  std::vector<std::string> lines;
  std::mutex lines_mutex;

  Accounts(std::optional<Json> config, std::vector<std::string> tokens, std::size_t active,
           const Clock& clock = system_clock()) {
    if (config) {
      hub.emplace(*config);
      base.emplace(hub->base());
    } else {
      base.emplace("http://127.0.0.1:1");
    }
    testing_support::fill_session(session, store, std::move(tokens), active);
    auto client = std::make_shared<infra::device_core::HttpClient>(clock);
    client->request_limit = service::kSharedClientLimit;
    road.client = client;
    road.clock = &clock;
    road.log = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
  }
  Json list() { return run_to_end(account_list_task(session, host, road)); }
  std::string key(const std::string& token) { return session_account_key(token); }
};

Json entry(const std::string& token, std::string id, std::string name, std::string email, Json image, bool active) {
  return Json{{"key", session_account_key(token)}, {"userId", std::move(id)}, {"name", std::move(name)},
              {"email", std::move(email)}, {"image", std::move(image)}, {"active", active}};
}

TEST(AccountList, HowOneAnswerIsClassified) {
  struct Case {
    const char* name;
    std::optional<Json> answer;  // none: the port is closed
    std::optional<Json> listed;  // none: dropped
  };
  const std::string t = "tok";
  const std::vector<Case> cases = {
      {"signed in", answer(200, user("u1").dump()), entry(t, "u1", "A", "a@x", "i", true)},
      {"numbers and empty texts", answer(200, R"({"user":{"id":7,"image":""}})"), entry(t, "", "", "", "", true)},
      {"null image", answer(200, R"({"user":{"image":null}})"), entry(t, "", "", "", nullptr, true)},
      {"null", answer(200, "null"), std::nullopt},
      {"no user", answer(200, "{}"), std::nullopt},
      {"user a text", answer(200, R"({"user":"x"})"), std::nullopt},
      {"not JSON", answer(200, "<html>"), entry(t, "", "", "", nullptr, true)},
      {"401", answer(401, user("u1").dump()), std::nullopt},
      {"403", answer(403, "{}"), std::nullopt},
      {"404", answer(404, "{}"), std::nullopt},
      {"500", answer(500, user("u1").dump()), entry(t, "", "", "", nullptr, true)},
      {"503", answer(503, "{}"), entry(t, "", "", "", nullptr, true)},
      {"cut mid-body", answer(200, user("u1").dump(), {{"closeMidBody", true}}), entry(t, "", "", "", nullptr, true)},
      {"port closed", std::nullopt, entry(t, "", "", "", nullptr, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts a(c.answer ? std::optional<Json>(sessions({{t, *c.answer}})) : std::nullopt, {t}, 0);
    const Json got = a.list();
    EXPECT_EQ(got, c.listed ? Json::array({*c.listed}) : Json::array()) << got.dump();
    EXPECT_EQ(session_state_clone(a.session).tokens.size(), c.listed ? 1u : 0u);
    // What a page sees never holds a token.
    EXPECT_EQ(got.dump().find("\"tok\""), std::string::npos);
  }
  // Classification of what the checks above cannot show.
  EXPECT_EQ(classify_session_answer(299, R"({"user":{}})").kind, SessionCheck::signed_in);
  EXPECT_EQ(classify_session_answer(300, R"({"user":{}})").kind, SessionCheck::signed_out);
  EXPECT_EQ(classify_session_answer(199, "{}").kind, SessionCheck::signed_out);
  EXPECT_EQ(classify_session_answer(599, "{}").kind, SessionCheck::undecided);
  EXPECT_EQ(classify_session_answer(200, std::string(70, '[')).kind, SessionCheck::undecided);
}

TEST(AccountList, NoAnswerWithinFifteenSecondsIsUndecided) {
  ManualClock clock;
  Accounts a(sessions({{"tok", answer(200, user("u1").dump(), {{"hold", true}})}}), {"tok"}, 0, clock);
  auto running = start_work(account_list_task(a.session, a.host, a.road));
  ASSERT_TRUE(a.hub->next_request().has_value());
  clock.await_waiters(1);
  clock.advance(14999ms);
  EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get(), Json::array({entry("tok", "", "", "", nullptr, true)}));
  EXPECT_EQ(session_state_clone(a.session), (Ring{{"tok"}, 0}));
  a.hub->release();
}

TEST(AccountList, ChecksOneAfterAnotherNewestFirstActiveFrontOnOneConnection) {
  const std::vector<std::string> tokens{"t0", "t1", "t2", "t3", "t4"};
  std::vector<std::pair<std::string, Json>> by;
  for (const std::string& t : tokens) by.emplace_back(t, answer(200, user("u-" + t, t).dump()));
  Accounts a(sessions(by), tokens, 2);
  const Json got = a.list();
  std::vector<std::string> asked;
  std::set<int> connections;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto kept = a.hub->next_request(5s);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["method"], "GET");
    EXPECT_EQ((*kept)["url"], "/api/auth/get-session");
    EXPECT_EQ((*kept)["headers"]["origin"], a.hub->base());
    asked.push_back((*kept)["headers"]["authorization"].get<std::string>());
    connections.insert((*kept)["connection"].get<int>());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"Bearer t2", "Bearer t4", "Bearer t3", "Bearer t1", "Bearer t0"}));
  EXPECT_EQ(connections.size(), 1u);
  ASSERT_EQ(got.size(), 5u);
  std::vector<std::string> names;
  for (const Json& e : got) names.push_back(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"t2", "t4", "t3", "t1", "t0"}));
  EXPECT_EQ(got[0]["active"], true);
  EXPECT_EQ(check_order(0, 0), std::vector<std::size_t>{});
  EXPECT_EQ(check_order(3, 7), (std::vector<std::size_t>{2, 1, 0}));
}

TEST(AccountList, Pruning) {
  {
    SCOPED_TRACE("two tokens of one person, the older active");
    Accounts a(sessions({{"old", answer(200, user("u1", "Old").dump())}, {"new", answer(200, user("u1", "New").dump())}}),
               {"old", "new"}, 0);
    EXPECT_EQ(a.list(), Json::array({entry("old", "u1", "Old", "a@x", "i", true)}));
    EXPECT_EQ(session_state_clone(a.session), (Ring{{"old"}, 0}));
    EXPECT_EQ(a.store.text(), R"({"tokens":["old"],"active":0})");
    EXPECT_TRUE(a.host.sessions().empty());
  }
  {
    SCOPED_TRACE("the active one answered 401");
    Accounts a(sessions({{"a", answer(200, user("ua", "A").dump())},
                         {"b", answer(200, user("ub", "B").dump())},
                         {"c", answer(401, "{}")}}),
               {"a", "b", "c"}, 2);
    EXPECT_EQ(a.list(), Json::array({entry("a", "ua", "A", "a@x", "i", true), entry("b", "ub", "B", "a@x", "i", false)}));
    EXPECT_EQ(a.store.text(), R"({"tokens":["a","b"],"active":0})");
    EXPECT_EQ(a.host.sessions(), std::vector<Json>{Json(a.key("a"))});
  }
  {
    SCOPED_TRACE("every token answered 401");
    Accounts a(sessions({{"a", answer(401, "{}")}, {"b", answer(401, "{}")}}), {"a", "b"}, 1);
    EXPECT_EQ(a.list(), Json::array());
    EXPECT_EQ(a.store.text(), std::nullopt);
    EXPECT_EQ(a.host.sessions(), std::vector<Json>{Json(nullptr)});
  }
  {
    SCOPED_TRACE("the service unreachable");
    Accounts a(std::nullopt, {"a", "b"}, 0);
    EXPECT_EQ(a.list(), Json::array({entry("a", "", "", "", nullptr, true), entry("b", "", "", "", nullptr, false)}));
    EXPECT_EQ(session_state_clone(a.session), (Ring{{"a", "b"}, 0}));
    EXPECT_TRUE(a.host.events.empty());
  }
}

TEST(AccountList, ATokenAddedWhileTheChecksRunSurvives) {
  Accounts a(sessions({{"t0", answer(401, "{}")}, {"t1", answer(200, user("u1").dump(), {{"hold", true}})}}),
             {"t0", "t1"}, 0);
  auto running = start_work(account_list_task(a.session, a.host, a.road));
  ASSERT_TRUE(a.hub->next_request().has_value());
  ASSERT_TRUE(a.hub->next_request().has_value());  // t1's, held
  session_add_and_save(a.session, "t2");
  a.hub->release();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get(), Json::array({entry("t1", "u1", "A", "a@x", "i", false)}));
  EXPECT_EQ(session_state_clone(a.session), (Ring{{"t1", "t2"}, 1}));
  // The active key did not change across the cleaning.
  EXPECT_TRUE(a.host.sessions().empty());
}

// Sign-out's requests as the stand-in kept them.
void expect_sign_out_requests(HubPeer& hub, const std::string& token) {
  auto revoke = hub.next_request(5s);
  ASSERT_TRUE(revoke.has_value());
  EXPECT_EQ((*revoke)["url"], "/api/trpc/app.notifications.revokeDevice");
  EXPECT_EQ((*revoke)["body"], std::string(R"({"json":{"installId":")") + testing_support::kTestInstallId + "\"}}");
  EXPECT_EQ((*revoke)["headers"]["authorization"], "Bearer " + token);
  auto out = hub.next_request(5s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)["method"], "POST");
  EXPECT_EQ((*out)["url"], "/api/auth/sign-out");
  EXPECT_EQ((*out)["body"], "{}");
  std::vector<std::string> names;
  for (const Json& pair : (*out)["headerPairs"]) names.push_back(pair[0].get<std::string>());
  const std::vector<std::string> ours{"origin", "authorization", "content-type"};
  std::vector<std::string> seen;
  for (const std::string& n : names) {
    if (std::ranges::find(ours, n) != ours.end()) seen.push_back(n);
  }
  EXPECT_EQ(seen, ours);
  EXPECT_EQ((*out)["headers"]["origin"], hub.base());
  EXPECT_EQ((*out)["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ((*out)["headers"]["content-type"], "application/json");
}

TEST(SignOut, WhatIsSentAndWhatIsLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::size_t active;
    std::optional<std::string> stored;
    Json session;
  };
  const std::vector<Case> cases = {
      {"two, the second active", {"first", "second"}, 1, R"({"tokens":["first"],"active":0})",
       Json(session_account_key("first"))},
      {"two, the first active", {"first", "second"}, 0, R"({"tokens":["second"],"active":0})",
       Json(session_account_key("second"))},
      {"one", {"only"}, 0, std::nullopt, Json(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts a(Json::object(), c.tokens, c.active);
    run_to_end(push::sign_out(a.session, a.host, a.road));
    expect_sign_out_requests(*a.hub, c.tokens[c.active]);
    EXPECT_EQ(a.store.text(), c.stored);
    EXPECT_EQ(a.host.sessions(), std::vector<Json>{c.session});
    EXPECT_TRUE(a.lines.empty());
  }
  {
    SCOPED_TRACE("none");
    Accounts a(Json::object(), {}, 0);
    run_to_end(push::sign_out(a.session, a.host, a.road));
    EXPECT_EQ(a.host.sessions(), std::vector<Json>{Json(nullptr)});
    EXPECT_FALSE(a.hub->next_request(300ms).has_value());
  }
}

TEST(SignOut, AFailedRevokeIsLoggedAndTheSignOutAbandonedAtEightSeconds) {
  ManualClock clock;
  Json config{{"scripts",
               {{"app.notifications.revokeDevice", {{"*", Json::array({answer(500, "{}")})}}},
                {"POST /api/auth/sign-out", {{"*", Json::array({answer(200, "{}", {{"hold", true}})})}}}}}};
  Accounts a(config, {"only"}, 0, clock);
  auto running = start_work(push::sign_out(a.session, a.host, a.road));
  ASSERT_TRUE(a.hub->next_request().has_value());
  ASSERT_TRUE(a.hub->next_request().has_value());  // the sign-out, held
  clock.await_waiters(1);
  clock.advance(7999ms);
  EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  running.get();
  a.hub->release();
  EXPECT_EQ(a.lines, std::vector<std::string>{
                         "vorn: push wasn't let go of: app.notifications.revokeDevice: 500 Internal Server Error"});
  EXPECT_EQ(a.store.text(), std::nullopt);
  EXPECT_EQ(a.host.sessions(), std::vector<Json>{Json(nullptr)});
}

TEST(SignOut, UnreachableStillRemovesTheAccount) {
  Accounts a(std::nullopt, {"only"}, 0);
  run_to_end(push::sign_out(a.session, a.host, a.road));
  ASSERT_EQ(a.lines.size(), 1u);
  EXPECT_TRUE(a.lines[0].starts_with("vorn: push wasn't let go of: couldn't connect: ")) << a.lines[0];
  EXPECT_EQ(session_state_clone(a.session).tokens.size(), 0u);
  EXPECT_EQ(a.host.sessions(), std::vector<Json>{Json(nullptr)});
}

TEST(PushRegistration, ItsRequestAndItsFailureLine) {
  Json config{{"scripts", {{"app.notifications.registerDevice", {{"tok", Json::array({answer(200, "{}")})},
                                                                 {"*", Json::array({answer(401, "{}")})}}}}}};
  Accounts a(config, {}, 0);
  const Json body{{"token", "push-1"}, {"platform", "macos"}, {"installId", "id"}, {"appVersion", "0.1.0"}};
  run_to_end(push::push_register_task("tok", body, a.road));
  auto kept = a.hub->next_request(5s);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["body"], R"({"json":{"token":"push-1","platform":"macos","installId":"id","appVersion":"0.1.0"}})");
  EXPECT_TRUE(a.lines.empty());
  run_to_end(push::push_register_task("other", body, a.road));
  EXPECT_EQ(a.lines, std::vector<std::string>{
                         "vorn: push wasn't registered: app.notifications.registerDevice: 401 Unauthorized"});
}

// A host whose push registration runs at once on the test's road.
class RegisteringHost final : public AccountsHost {
 public:
  explicit RegisteringHost(service::ServiceRoad road) : road_(std::move(road)) {}
  void emit(std::string_view, const Json&) override {}
  void show_and_focus_main() override {}
  void start_pairing_check() override {}
  void start_push_registration(std::string token, Json body) override {
    run_to_end(push::push_register_task(std::move(token), std::move(body), road_));
  }
  std::string app_version() override { return "0.1.0"; }
  std::string install_id() override { return testing_support::kTestInstallId; }

 private:
  service::ServiceRoad road_;
};

TEST(PushRegistration, AFilledPushSlotRegistersAfterAChangeAndAFailureIsOneLine) {
  Json config{{"scripts", {{"app.notifications.registerDevice", {{"*", Json::array({answer(500, "{}")})}}}}}};
  Accounts a(config, {"tok"}, 0);
  RegisteringHost host(a.road);
  {
    std::lock_guard lock(a.session.push_mutex);
    a.session.push_token = "push-token";
  }
  session_changed_broadcast(a.session, host);
  auto kept = a.hub->next_request(5s);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["headers"]["authorization"], "Bearer tok");
  EXPECT_EQ((*kept)["body"], std::string(R"({"json":{"token":"push-token","platform":"macos","installId":")") +
                                 testing_support::kTestInstallId + R"(","appVersion":"0.1.0"}})");
  EXPECT_EQ(a.lines, std::vector<std::string>{
                         "vorn: push wasn't registered: app.notifications.registerDevice: 500 Internal Server Error"});
}

TEST(PushRecords, TheThreeRecords) {
  push::PushRecords records;
  EXPECT_EQ(records.take_opened(), Json(nullptr));
  records.set_opened(Json{{"vorn", "v"}});
  EXPECT_EQ(records.take_opened(), (Json{{"vorn", "v"}}));
  EXPECT_EQ(records.take_opened(), Json(nullptr));

  records.set_on_screen(true, {"v", std::nullopt});
  EXPECT_EQ(records.on_screen(), (push::OnScreen{"v", std::nullopt}));
  records.set_on_screen(false, {"x", "y"});
  EXPECT_EQ(records.on_screen(), std::nullopt);

  const std::string valid = "ak_0123456789abcdef0123456789abcdef";
  ASSERT_EQ(valid.size(), 35u);
  for (const std::string& id : {valid, valid, std::string("ak_0123456789ABCDEF0123456789abcdef"),
                                valid.substr(0, 34), valid + "0", "AK_" + valid.substr(3), "ak-" + valid.substr(3),
                                std::string("ak_0123456789abcdef0123456789abcdeg")}) {
    records.ask_settled(id);
  }
  EXPECT_EQ(records.settled(), std::vector<std::string>{valid});
  EXPECT_EQ(push::pushed_ask_vorns(), Json::array());
}

}  // namespace
}  // namespace zor::app::accounts_tests
