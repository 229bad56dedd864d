// The service client against the stand-in service (tests/peers/device_hub.mjs)
// over HTTP and HTTPS: `trpc_post`'s answers and failures, what it sends
// byte for byte, the base address, hostile tokens, and the one HTTP
// client's limits, kept-alive connections, header order, streamed bodies
// and redirects.
#include "src/service/client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "src/tests/hub_peer.h"

namespace zor::app::service {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace core = infra::device_core;
using testing_support::HubPeer;

// Sets VORN_APP_URL for one scope, then puts back what was there.
class BaseUrl {
 public:
  explicit BaseUrl(std::optional<std::string> value) {
    if (const char* old = std::getenv("VORN_APP_URL")) old_ = old;
    set(value);
  }
  ~BaseUrl() { set(old_); }
  static void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("VORN_APP_URL", value->c_str(), 1);
    } else {
      ::unsetenv("VORN_APP_URL");
    }
  }

 private:
  std::optional<std::string> old_;
};

template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto outcome = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return outcome.get();
}

// The work on a thread of its own, so the test can move a manual clock.
template <class T>
std::future<T> start(asio::awaitable<T> work) {
  return std::async(std::launch::async, [work = std::move(work)]() mutable { return run(std::move(work)); });
}

struct Certificates {
  infra::vault_crypto::testing::TestCertificates trusted = infra::vault_crypto::testing::make_test_certificates();
  infra::vault_crypto::testing::TestCertificates stranger = infra::vault_crypto::testing::make_test_certificates();
  // The leaf's files, and the stranger's (a leaf no client here trusts).
  Json trusted_tls;
  Json stranger_tls;
  Certificates() {
    namespace ca = infra::vault_crypto::testing;
    ca::trust_through_environment(trusted);
    trusted_tls = Json{{"cert", ca::write_temporary("service-cert", trusted.leaf_pem).string()},
                       {"key", ca::write_temporary("service-key", trusted.leaf_key_pem).string()}};
    stranger_tls = Json{{"cert", ca::write_temporary("stranger-cert", stranger.leaf_pem).string()},
                        {"key", ca::write_temporary("stranger-key", stranger.leaf_key_pem).string()}};
  }
  Json tls(bool trusted_one = true) const { return trusted_one ? trusted_tls : stranger_tls; }
};

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

Json one_answer(const std::string& procedure, Json answer, const std::string& token = "*") {
  return Json{{procedure, {{token, Json::array({std::move(answer)})}}}};
}

TEST(TrpcPost, AnswersAndFailuresOverHttpAndHttps) {
  struct Case {
    const char* name;
    const char* procedure;
    Json answer;
    std::optional<std::string> error;  // none: success
  };
  const std::vector<Case> cases = {
      {"204 empty", "vorn.stopOn", {{"status", 204}, {"body", ""}}, std::nullopt},
      {"200 not JSON", "vorn.stopOn", {{"status", 200}, {"body", "<html>not json"}}, std::nullopt},
      {"500", "app.notifications.registerDevice", {{"status", 500}, {"body", "{}"}},
       "app.notifications.registerDevice: 500 Internal Server Error"},
      {"401", "vorn.stopOn", {{"status", 401}, {"body", "{}"}}, "vorn.stopOn: 401 Unauthorized"},
      // 200 to 299 is success, a code without a phrase included.
      {"299", "vorn.stopOn", {{"status", 299}, {"body", "{}"}}, std::nullopt},
      {"399", "vorn.stopOn", {{"status", 399}, {"body", "{}"}}, "vorn.stopOn: 399 <unknown status code>"},
      {"599", "vorn.stopOn", {{"status", 599}, {"body", "{}"}}, "vorn.stopOn: 599 <unknown status code>"},
  };
  for (const bool secure : {false, true}) {
    for (const Case& c : cases) {
      Json config{{"scripts", one_answer(c.procedure, c.answer)}};
      if (secure) config["tls"] = certificates().tls();
      HubPeer hub(config);
      ASSERT_GT(hub.port, 0);
      BaseUrl base(secure ? hub.secure_base() : hub.base());
      const auto outcome = run(trpc_post("T", c.procedure, Json{{"computer", "c1"}}));
      if (c.error) {
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), *c.error) << c.name << (secure ? " https" : " http");
      } else {
        EXPECT_TRUE(outcome.has_value()) << c.name << (secure ? " https" : " http") << ": "
                                         << (outcome ? "" : outcome.error());
      }
    }
  }
}

TEST(TrpcPost, WhatItSendsByteForByte) {
  HubPeer hub(Json{{"scripts", one_answer("vorn.stopOn", {{"status", 200}})}});
  ASSERT_GT(hub.port, 0);
  BaseUrl base(hub.base());
  ASSERT_TRUE(run(trpc_post("T", "vorn.stopOn", Json{{"computer", "c1"}, {"how", "esc"}})).has_value());
  const auto kept = hub.next_request();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["method"], "POST");
  EXPECT_EQ((*kept)["url"], "/api/trpc/vorn.stopOn");
  EXPECT_EQ((*kept)["headers"]["authorization"], "Bearer T");
  EXPECT_EQ((*kept)["headers"]["content-type"], "application/json");
  EXPECT_EQ((*kept)["body"], R"({"json":{"computer":"c1","how":"esc"}})");

  // The procedure is not escaped; a base ending in "/" keeps its slash.
  BaseUrl slash(hub.base() + "/");
  (void)run(trpc_post("T", "a/b?c=%41", Json(nullptr)));
  const auto odd = hub.next_request();
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ((*odd)["url"], "//api/trpc/a/b?c=%41");
  EXPECT_EQ((*odd)["body"], R"({"json":null})");
}

TEST(TrpcPost, TheLimitIsTenSecondsOnTheClock) {
  for (const bool answered : {false, true}) {
    HubPeer hub(Json{{"scripts", one_answer("vorn.stopOn", {{"status", 200}, {"hold", true}})}});
    ASSERT_GT(hub.port, 0);
    BaseUrl base(hub.base());
    ManualClock clock;
    auto outcome = start(trpc_post("T", "vorn.stopOn", Json::object(), clock));
    ASSERT_TRUE(hub.next_request().has_value());
    clock.await_waiters(1);
    if (answered) {
      clock.advance(9900ms);
      hub.release();
    } else {
      clock.advance(10s);
    }
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const auto got = outcome.get();
    if (answered) {
      EXPECT_TRUE(got.has_value()) << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "no answer within the limit");
    }
  }
}

TEST(TrpcPost, FailuresBeforeAStatusAreTheClientsOwnTexts) {
  // A port nobody listens on.
  std::uint16_t closed = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    closed = acceptor.local_endpoint().port();
  }
  {
    BaseUrl base("http://127.0.0.1:" + std::to_string(closed));
    const auto outcome = run(trpc_post("T", "vorn.stopOn", Json::object()));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with("couldn't connect: ")) << outcome.error();
  }
  // A certificate from a CA the process does not trust: refused, and the
  // service saw no request.
  HubPeer stranger(Json{{"tls", certificates().tls(false)}});
  ASSERT_GT(stranger.port, 0);
  BaseUrl base(stranger.secure_base());
  const auto outcome = run(trpc_post("T", "vorn.stopOn", Json::object()));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("TLS failed: ")) << outcome.error();
  EXPECT_FALSE(stranger.next_request(200ms).has_value());
}

TEST(TrpcPost, TokensThatCannotBeAHeaderFailBeforeAnythingIsSent) {
  HubPeer hub(Json{{"scripts", one_answer("vorn.stopOn", {{"status", 200}})}});
  ASSERT_GT(hub.port, 0);
  BaseUrl base(hub.base());
  const std::string marker = "SECRET-MARKER";
  for (const std::string& token : {marker + "\r\nx: y", marker + "\n", marker + std::string(1, '\0') + "z",
                                   marker + "\x7F"}) {
    const auto outcome = run(trpc_post(token, "vorn.stopOn", Json::object()));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "a header value holds a character HTTP doesn't allow");
    EXPECT_EQ(outcome.error().find(marker), std::string::npos);
  }
  EXPECT_FALSE(hub.next_request(200ms).has_value());
  // A tab is allowed in a header value.
  EXPECT_TRUE(run(trpc_post("a\tb", "vorn.stopOn", Json::object())).has_value());
}

TEST(AppBaseUrl, TheEnvironmentReadOnEveryCall) {
  {
    BaseUrl unset(std::nullopt);
    EXPECT_EQ(app_base_url(), "https://vorn.zor.dev");
    EXPECT_EQ(app_base_url(), built_in_origin());
  }
  {
    BaseUrl empty("");
    EXPECT_EQ(app_base_url(), "");
    const auto outcome = run(trpc_post("T", "vorn.stopOn", Json::object()));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "not an http or https address");
  }
  {
    BaseUrl not_utf8("https://\xC0\xAF.test");
    EXPECT_EQ(app_base_url(), "https://vorn.zor.dev");
  }
  BaseUrl first("https://one.test");
  EXPECT_EQ(app_base_url(), "https://one.test");
  BaseUrl::set("https://two.test/");
  EXPECT_EQ(app_base_url(), "https://two.test/");
}

TEST(ServiceClients, OneEachWhateverTheNumberOfFirstCallers) {
  std::vector<const core::HttpClient*> seen(16);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      callers.emplace_back([&seen, i] { seen[i] = shared_http_client().get(); });
    }
  }
  EXPECT_EQ(std::set<const core::HttpClient*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(shared_http_client()->request_limit, 90s);
  EXPECT_EQ(files_http_client()->request_limit, 120s);
  EXPECT_NE(files_http_client().get(), shared_http_client().get());
}

TEST(ServiceClients, FiftyConcurrentCallsOnFourThreads) {
  HubPeer hub(Json{{"scripts", one_answer("vorn.stopOn", {{"status", 204}})}});
  ASSERT_GT(hub.port, 0);
  BaseUrl base(hub.base());
  asio::io_context io;
  // A clock the test never moves: the calls' 10 s limit is not what this
  // test is about, and a loaded sanitizer run can take that long.
  ManualClock clock;
  std::vector<std::future<std::expected<void, std::string>>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(asio::co_spawn(io, trpc_post("T", "vorn.stopOn", Json{{"n", i}}, clock), asio::use_future));
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  }
  for (auto& call : calls) {
    const auto outcome = call.get();
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
  }
}

core::HttpRequest get(const HubPeer& hub, const std::string& procedure) {
  core::HttpRequest request;
  request.url = hub.base() + "/api/trpc/" + procedure;
  request.headers.push_back({"authorization", "Bearer T", true});
  return request;
}

TEST(HttpClient, KeptAliveHeadersInOrderAndTheHeadsFieldsAsReceived) {
  HubPeer hub(Json{{"scripts", one_answer("p", {{"status", 200},
                                                {"headers", Json::array({Json::array({"x-one", "1"}),
                                                                         Json::array({"set-cookie", "a=1"}),
                                                                         Json::array({"set-cookie", "b=2"})})},
                                                {"body", "ok"}})}});
  ASSERT_GT(hub.port, 0);
  core::HttpClient client;
  std::set<int> connections;
  for (int i = 0; i < 5; ++i) {
    auto request = get(hub, "p");
    request.headers.push_back({"x-twice", "first"});
    request.headers.push_back({"x-twice", "second"});
    const auto answer = run(client.send(request));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->body, "ok");
    ASSERT_EQ(answer->fields.size() >= 3, true);
    std::vector<std::string> cookies;
    for (const auto& field : answer->fields) {
      if (field.name == "set-cookie") cookies.push_back(field.value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    const auto kept = hub.next_request();
    ASSERT_TRUE(kept.has_value());
    connections.insert((*kept)["connection"].get<int>());
    // Node joins a repeated header with ", " in the order received.
    EXPECT_EQ((*kept)["headers"]["x-twice"], "first, second");
  }
  // Each run's context is its own, so each opens one connection; within a
  // context the five below share one.
  connections.clear();
  auto five = [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) {
      auto answer = co_await client.send(get(hub, "p"));
      if (!answer) co_return ids;
      auto kept = hub.next_request();
      if (kept) ids.push_back((*kept)["connection"].get<int>());
    }
    co_return ids;
  };
  const auto ids = run(five());
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 1u);
}

TEST(HttpClient, HeaderNamesAndValuesCheckedBeforeSending) {
  struct Case {
    std::string name;
    std::string value;
    bool sent;
  };
  const Case cases[] = {
      {"x-a", "plain value", true},
      {"x-a", "tab\tinside", true},
      {"x-a", "latin \x80 and \xFF", true},
      {"x-a", "", true},
      {"x-a", "cr\rlf", false},
      {"x-a", "lf\n", false},
      {"x-a", std::string("nul\0", 4), false},
      {"x-a", "del\x7F", false},
      {"x-a", "bell\a", false},
      {"bad name", "v", false},
      {"", "v", false},
      {"x:a", "v", false},
      {"!#$%&'*+-.^_`|~09azAZ", "v", true},
  };
  HubPeer hub(Json{{"scripts", one_answer("p", {{"status", 200}})}});
  ASSERT_GT(hub.port, 0);
  core::HttpClient client;
  for (const Case& c : cases) {
    auto request = get(hub, "p");
    request.headers.push_back({c.name, c.value});
    const auto answer = run(client.send(request));
    EXPECT_EQ(answer.has_value(), c.sent) << c.name << ": " << (answer ? "" : answer.error());
    if (!c.sent) {
      EXPECT_EQ(answer.error().find(c.value.empty() ? "\x01" : c.value), std::string::npos);
    }
    if (c.sent) {
      EXPECT_TRUE(hub.next_request().has_value());
    }
  }
  EXPECT_FALSE(hub.next_request(200ms).has_value());
}

TEST(HttpClient, ARequestsOwnLimitReplacesTheClientsBothWays) {
  struct Case {
    std::chrono::milliseconds own;
    std::chrono::milliseconds moved;  // then released
    bool answered;
  };
  const Case cases[] = {
      {15s, 15s, false},
      {15s, 14999ms, true},
      {100s, 99s, true},  // beyond the client's 90 s
      {100s, 100s, false},
  };
  for (const Case& c : cases) {
    HubPeer hub(Json{{"scripts", one_answer("p", {{"status", 200}, {"hold", true}, {"body", "late"}})}});
    ASSERT_GT(hub.port, 0);
    ManualClock clock;
    auto client = std::make_shared<core::HttpClient>(clock);
    client->request_limit = 90s;
    auto request = get(hub, "p");
    request.limit = c.own;
    auto outcome = start(client->send(request));
    ASSERT_TRUE(hub.next_request().has_value());
    clock.await_waiters(1);
    clock.advance(c.moved);
    if (c.answered) hub.release();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const auto got = outcome.get();
    EXPECT_EQ(got.has_value(), c.answered) << c.own.count() << " moved " << c.moved.count();
    if (got) {
      EXPECT_EQ(got->body, "late");
    }
  }
}

TEST(HttpClient, BodiesReadWholeBoundedOrPieceByPiece) {
  const std::string big(3u << 20, 'b');
  HubPeer hub(Json{{"scripts", Json{{"big", {{"*", Json::array({{{"status", 200}, {"body", big}}})}}},
                                    {"cut", {{"*", Json::array({{{"status", 200}, {"body", std::string(4096, 'c')},
                                                                 {"closeMidBody", true}}})}}}}}});
  ASSERT_GT(hub.port, 0);
  core::HttpClient client;
  // `send` keeps its 1 MiB bound.
  const auto refused = run(client.send(get(hub, "big")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the answer's body is larger than 1048576 bytes");
  auto streamed = [&]() -> asio::awaitable<std::pair<std::size_t, std::size_t>> {
    auto exchange = co_await client.open(get(hub, "big"));
    if (!exchange) co_return std::pair<std::size_t, std::size_t>{0, 0};
    std::size_t total = 0;
    std::size_t pieces = 0;
    for (;;) {
      auto piece = co_await exchange->read_some();
      if (!piece || piece->empty()) break;
      total += piece->size();
      ++pieces;
    }
    co_return std::pair{total, pieces};
  };
  const auto [total, pieces] = run(streamed());
  EXPECT_EQ(total, big.size());
  EXPECT_GT(pieces, 1u);
  // At the bound exactly, and one byte under it.
  auto bounded = [&](std::size_t max) -> asio::awaitable<std::expected<std::string, std::string>> {
    auto exchange = co_await client.open(get(hub, "big"));
    if (!exchange) co_return std::unexpected(exchange.error());
    co_return co_await exchange->read_all(max);
  };
  const auto whole = run(bounded(big.size()));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(*whole, big);
  EXPECT_FALSE(run(bounded(big.size() - 1)).has_value());
  // A body cut short is an error, not a shorter body.
  const auto cut = run(client.send(get(hub, "cut")));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("reading the answer failed: ")) << cut.error();
}

TEST(HttpClient, RedirectsOnlyWhenAskedAndSensitiveHeadersStayWithTheirOrigin) {
  const std::string same = "/api/trpc/to";
  HubPeer elsewhere(Json{{"scripts", one_answer("to", {{"status", 200}, {"body", "arrived"}})}});
  ASSERT_GT(elsewhere.port, 0);
  const std::string other = "http://localhost:" + std::to_string(elsewhere.port) + "/api/trpc/to";
  HubPeer scripted(Json{{"scripts",
                         Json{{"same", {{"*", Json::array({{{"status", 307},
                                                            {"headers", Json::array({Json::array({"location", same})})}}})}}},
                              {"other", {{"*", Json::array({{{"status", 302},
                                                             {"headers", Json::array({Json::array({"location", other})})}}})}}},
                              {"to", {{"*", Json::array({{{"status", 200}, {"body", "arrived"}}})}}}}}});
  ASSERT_GT(scripted.port, 0);
  core::HttpClient client;
  // Not asked: the redirect is the answer.
  const auto kept = run(client.send(get(scripted, "same")));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, 307u);
  ASSERT_TRUE(scripted.next_request().has_value());
  // Asked for one, same origin: followed with the token.
  auto once = get(scripted, "same");
  once.redirects = 1;
  const auto followed = run(client.send(once));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->body, "arrived");
  ASSERT_TRUE(scripted.next_request().has_value());
  const auto second = scripted.next_request();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["url"], "/api/trpc/to");
  EXPECT_EQ((*second)["headers"]["authorization"], "Bearer T");
  // To another origin (another host name): the sensitive header stays behind.
  auto across = get(scripted, "other");
  across.redirects = 1;
  const auto moved = run(client.send(across));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->body, "arrived");
  ASSERT_TRUE(scripted.next_request().has_value());
  const auto landed = elsewhere.next_request();
  ASSERT_TRUE(landed.has_value());
  EXPECT_FALSE(landed->at("headers").contains("authorization"));
}

TEST(ReasonPhrase, AsTheRegistryWritesThem) {
  struct Case {
    unsigned status;
    const char* phrase;
  };
  const Case cases[] = {
      {200, "OK"},
      {308, "Permanent Redirect"},
      {401, "Unauthorized"},
      {413, "Content Too Large"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {299, "<unknown status code>"},
      {306, "<unknown status code>"},
      {418, "<unknown status code>"},
      {599, "<unknown status code>"},
      {0, "<unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
}  // namespace zor::app::service
