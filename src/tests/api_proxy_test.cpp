// The pages' service API proxy against the stand-in service's echo route:
// what may be sent, what the service receives header by header and byte by
// byte, what the page gets back, the sign-in and sign-out routes' effect
// on the accounts, and the failures.
#include "src/service/api_proxy.h"

#include <gtest/gtest.h>

#include "src/tests/accounts_fixture.h"
#include "src/tests/hub_peer.h"

namespace zor::app::service::proxy_tests {
using namespace zor::app::service;
namespace {

using namespace std::chrono_literals;
using testing_support::ServiceAt;
using testing_support::HubPeer;
using testing_support::MemoryCredentials;
using testing_support::RecordingAccountsHost;
using testing_support::run_to_end;

std::string b64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s : {18, 12, 6, 0}) out.push_back(kDigits[(n >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = (unsigned char)bytes[i] << 16;
    out += std::string{kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += std::string{kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

// One account side: accounts in memory, a recording host, the stand-in.
struct Proxy {
  MemoryCredentials store;
  Session session;
  RecordingAccountsHost host;
  HubPeer hub;
  ServiceAt base;
  ApiProxyContext context;

  explicit Proxy(Json config, std::vector<std::string> tokens = {}, std::size_t active = 0)
      : hub(config), base(hub.base()) {
    testing_support::fill_session(session, store, std::move(tokens), active);
    context.session = &session;
    context.accounts = &host;
    auto client = std::make_shared<infra::device_core::HttpClient>();
    client->request_limit = kSharedClientLimit;
    context.road.client = client;
    context.device_name = "Studio PC";
  }
  std::expected<CallReply, std::string> call(std::string method, std::string path, Json more = Json::object()) {
    Json value = more;
    value["method"] = method;
    value["path"] = path;
    auto read = read_call(value);
    if (!read) return std::unexpected("unreadable: " + read.error());
    return run_to_end(proxy_api_call(context, std::move(*read)));
  }
  Ring ring() { return session_state_clone(session); }
};

Json echo_config(Json answers = Json::array({Json::object()})) { return Json{{"echo", std::move(answers)}}; }

// The header values of `name` the service received, in order.
std::vector<std::string> received(const Json& kept, std::string_view name) {
  std::vector<std::string> out;
  for (const Json& pair : kept["headerPairs"]) {
    if (pair[0] == name) out.push_back(pair[1].get<std::string>());
  }
  return out;
}

TEST(ReadCall, ObjectAndArrayFormsAndWhatIsRefused) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> repeated;
    std::optional<std::string> error;  // none: read
  };
  const std::vector<Case> cases = {
      {"object, least", R"({"method":"GET","path":"/api/x"})", {}, std::nullopt},
      {"object, all and more", R"({"x":1,"body":"b","headers":{"a":"1"},"path":"/api/x","method":"POST"})", {}, std::nullopt},
      {"null body", R"({"method":"GET","path":"/api/x","body":null})", {}, std::nullopt},
      {"array of four", R"(["GET","/api/x",{},null])", {}, std::nullopt},
      {"array of three", R"(["GET","/api/x",{}])", {}, "invalid length 3, expected 4 elements"},
      {"array of five", R"(["GET","/api/x",{},null,1])", {}, "invalid length 5, expected 4 elements"},
      {"array, null headers", R"(["GET","/api/x",null,null])", {}, "`headers`: invalid type: null, expected a map of texts"},
      {"missing method", R"({"path":"/api/x"})", {}, "missing field `method`"},
      {"missing path", R"({"method":"GET"})", {}, "missing field `path`"},
      {"null headers", R"({"method":"GET","path":"/api/x","headers":null})", {}, "`headers`: invalid type: null, expected a map of texts"},
      {"header not text", R"({"method":"GET","path":"/api/x","headers":{"a":1}})", {}, "`headers`: invalid type: a number, expected a string"},
      {"method a number", R"({"method":1,"path":"/api/x"})", {}, "`method`: invalid type: a number, expected a string"},
      {"body an object", R"({"method":"GET","path":"/api/x","body":{}})", {}, "`body`: invalid type: a map, expected a string or null"},
      {"a string", R"("GET")", {}, "invalid type: a string, expected a map"},
      {"a member twice", R"({"method":"GET","path":"/api/x"})", {""}, "a member of the call is given twice"},
      {"a header twice", R"({"method":"GET","path":"/api/x","headers":{}})", {"/headers"}, "`headers`: a member is given twice"},
      {"array's headers twice", R"(["GET","/api/x",{},null])", {"/2"}, "`headers`: a member is given twice"},
      {"an ignored member's repeat", R"({"method":"GET","path":"/api/x","x":{}})", {"/x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_call(Json::parse(c.json), c.repeated);
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->method, Json::parse(c.json).is_array() ? "GET" : Json::parse(c.json)["method"].get<std::string>());
    }
  }
  auto full = read_call(Json::parse(R"({"method":"POST","path":"/api/p","headers":{"a":"1","b":"2"},"body":""})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->path, "/api/p");
  EXPECT_EQ(full->headers, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(full->body, std::optional<std::string>(""));
  EXPECT_EQ(read_call(Json::parse(R"({"method":"GET","path":"/api/p"})"))->body, std::nullopt);
}

TEST(ApiProxy, PathAndMethodAsTheServiceSeesThem) {
  struct Case {
    const char* path;
    const char* method;
    std::optional<std::string> error;  // none: sent
  };
  const std::vector<Case> cases = {
      {"/api", "GET", kNotOwnApi},
      {"/apix/y", "GET", kNotOwnApi},
      {"/ap", "GET", kNotOwnApi},
      {"/api/", "GET", std::nullopt},
      {"/x", "", kNotOwnApi},
      {"/api/trpc/a", "get", std::nullopt},
      {"/api/trpc/a", "", kBadMethod},
      {"/api/trpc/a", "GE T", kBadMethod},
      {"/api/trpc/a", "GET\n", kBadMethod},
      {"/api/../x", "GET", kNotOwnApi},
      {"/api/%2E%2e/x", "GET", kNotOwnApi},
      {"/api/.%2E", "GET", kNotOwnApi},
      {"/api/./x", "GET", kNotOwnApi},
      {"/api/a/..", "GET", kNotOwnApi},
      {"/api/a/..b?x=../y", "GET", std::nullopt},
      {"/api/a/.../%2e%2e%2e?/../", "PATCH", std::nullopt},
  };
  Proxy proxy(echo_config());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.method);
    auto got = proxy.call(c.method, c.path);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    auto kept = proxy.hub.next_request();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["method"], c.method);
    EXPECT_EQ((*kept)["url"], c.path);
  }
  // Nothing else reached the service: the next request is this one.
  ASSERT_TRUE(proxy.call("GET", "/api/last").has_value());
  EXPECT_EQ((*proxy.hub.next_request())["url"], "/api/last");
}

TEST(ApiProxy, RequestHeadersSignedInAndOut) {
  const Json page{{"Origin", "https://evil.example"}, {"COOKIE", "a=1"}, {"AuThOrIzAtIoN", "Bearer page"},
                  {"content-type", "application/json"}, {"x-vorn-device-id", "page-id"},
                  {"content-length", "99"}, {"Host", "elsewhere"}};
  for (const bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    Proxy proxy(echo_config(), signed_in ? std::vector<std::string>{"old", "tok-active"} : std::vector<std::string>{},
                1);
    auto got = proxy.call("POST", "/api/trpc/x", Json{{"headers", page}, {"body", "{}"}});
    ASSERT_TRUE(got.has_value()) << got.error();
    auto kept = proxy.hub.next_request();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(received(*kept, "origin"), std::vector<std::string>{proxy.hub.base()});
    EXPECT_TRUE(received(*kept, "cookie").empty());
    EXPECT_EQ(received(*kept, "content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(received(*kept, "x-vorn-device-id"),
              (std::vector<std::string>{testing_support::kTestInstallId, "page-id"}));
    EXPECT_EQ(received(*kept, "x-vorn-device-name"), std::vector<std::string>{"Studio PC"});
    EXPECT_EQ(received(*kept, "content-length"), std::vector<std::string>{"2"});
    EXPECT_EQ(received(*kept, "host").size(), 1u);
    if (signed_in) {
      EXPECT_EQ(received(*kept, "authorization"), std::vector<std::string>{"Bearer tok-active"});
    } else {
      EXPECT_TRUE(received(*kept, "authorization").empty());
    }
  }
}

TEST(ApiProxy, TheBodyAsSentByteForByte) {
  struct Case {
    const char* name;
    Json more;
    std::optional<std::string> length;  // none: no content-length
    std::string body;
  };
  const std::string bytes = "caf\xC3\xA9\r\n{\"a\":[1]}\t\x01";
  const std::vector<Case> cases = {
      {"null", Json{{"body", nullptr}}, std::nullopt, ""},
      {"absent", Json::object(), std::nullopt, ""},
      {"empty", Json{{"body", ""}}, "0", ""},
      {"bytes", Json{{"body", bytes}}, std::to_string(bytes.size()), bytes},
  };
  Proxy proxy(echo_config());
  for (const char* method : {"POST", "GET"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.name);
      ASSERT_TRUE(proxy.call(method, "/api/trpc/b", c.more).has_value());
      auto kept = proxy.hub.next_request();
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(received(*kept, "content-length"),
                c.length ? std::vector<std::string>{*c.length} : std::vector<std::string>{});
      EXPECT_TRUE(received(*kept, "transfer-encoding").empty());
      EXPECT_EQ((*kept)["body"], c.body);
    }
  }
}

TEST(ApiProxy, ReplyHeadersStatusAndDecoding) {
  const Json raw{{"status", 401},
                 {"raw", true},
                 {"headers", Json::array({Json::array({"X-Twice", "first"}), Json::array({"x-twice", "second"}),
                                          Json::array({"x-latin", "ok"}), Json::array({"x-latin", "caf\u00e9"}),
                                          Json::array({"set-cookie", "s=1"}), Json::array({"Set-Auth-Token", "T"}),
                                          Json::array({"x-tab", "a\tb"})})},
                 {"bodyBase64", b64("\xC3\x28!")}};
  // Byte 0x7F in a value: the HTTP parser refuses the whole answer.
  const Json del{{"status", 200},
                 {"raw", true},
                 {"headers", Json::array({Json::array({"x-kept", "valid"}), Json::array({"x-kept", "del\x7f"})})},
                 {"body", "{}"}};
  Proxy proxy(echo_config(Json::array({raw, del})), {"tok"}, 0);
  auto got = proxy.call("GET", "/api/trpc/h");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->status, 401u);
  Json expected = Json::object();
  expected["x-twice"] = "second";
  expected["x-latin"] = "ok";
  expected["x-tab"] = "a\tb";
  expected["content-length"] = "3";
  expected["connection"] = "close";
  EXPECT_TRUE(strict_equal(got->headers, expected)) << got->headers.dump();
  EXPECT_EQ(got->body, "\xEF\xBF\xBD(!");
  // A token header off the sign-in routes changes nothing.
  EXPECT_EQ(proxy.ring(), (Ring{{"tok"}, 0}));
  EXPECT_TRUE(proxy.host.sessions().empty());
  EXPECT_EQ(compact(call_reply_json(*got)).substr(0, 22), R"({"status":401,"headers)");

  auto refused = proxy.call("GET", "/api/trpc/h");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "network: reading the answer failed: bad value");

  // The filter alone, on values the parser lets through.
  EXPECT_TRUE(strict_equal(visible_reply_headers({{"A", "1"}, {"a", "2"}, {"a", "bad\x7f"}, {"a", "caf\xC3\xA9"},
                                                  {"set-cookie", "x"}, {"SET-AUTH-TOKEN", "y"}, {"b", ""}}),
                           Json{{"a", "2"}, {"b", ""}}));
}

TEST(DecodeUtf8Lossy, EachBrokenPartIsOneReplacement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC3\x28", "\xEF\xBF\xBD("},
      {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out) << in;
}

TEST(ApiProxy, SignInCaptureByPathStatusAndAnswer) {
  struct Case {
    const char* name;
    const char* path;
    int status;
    std::optional<std::string> header;
    std::string body;
    std::vector<std::string> tokens_after;  // from {"old"}, the last active
    std::optional<std::string> reply_body;  // none: unchanged
  };
  const std::vector<Case> cases = {
      {"header and body", "/api/auth/sign-in/email", 200, "H", R"({"token":"B","user":{}})", {"old", "H"},
       R"({"token":null,"user":{}})"},
      {"body only", "/api/auth/sign-in/email", 200, std::nullopt, R"({"user":{"a":1}, "token":"B"})", {"old", "B"},
       R"({"user":{"a":1},"token":null})"},
      {"401", "/api/auth/sign-in/email", 401, std::nullopt, R"({"token":"B"})", {"old"}, std::nullopt},
      {"not JSON", "/api/auth/sign-in/email", 200, "H", "<html>", {"old", "H"}, std::nullopt},
      {"token a number", "/api/auth/sign-in/email", 200, std::nullopt, R"({"token":5})", {"old"}, std::nullopt},
      {"the route itself", "/api/auth/sign-in/", 200, "H", "{}", {"old", "H"}, std::nullopt},
      {"another route", "/api/auth/other", 200, "H", R"({"token":"B"})", {"old"}, std::nullopt},
      {"no slash after", "/api/auth/sign-in", 200, "H", R"({"token":"B"})", {"old"}, std::nullopt},
      {"already held", "/api/auth/sign-in/email", 200, "old", "{}", {"old"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer{{"status", c.status}, {"body", c.body}, {"headers", Json::array({Json::array({"content-type", "application/json"})})}};
    if (c.header) answer["headers"].push_back(Json::array({"set-auth-token", *c.header}));
    Json scripts = Json::object();
    scripts[std::string("POST ") + c.path] = Json{{"*", Json::array({answer})}};
    Proxy proxy(Json{{"scripts", scripts}}, {"old"}, 0);
    auto got = proxy.call("POST", c.path, Json{{"body", "{}"}});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->body, c.reply_body.value_or(c.body));
    EXPECT_FALSE(got->headers.contains("set-auth-token"));
    const Ring ring = proxy.ring();
    EXPECT_EQ(ring.tokens, c.tokens_after);
    EXPECT_EQ(ring.active, c.tokens_after.size() - 1);
    const bool changed = c.tokens_after.size() == 2 || std::string(c.name) == "already held";
    if (changed) {
      EXPECT_EQ(proxy.host.sessions(), std::vector<Json>{Json(session_account_key(c.tokens_after.back()))});
      EXPECT_EQ(proxy.store.text(), session_state_to_json(ring));
    } else {
      EXPECT_TRUE(proxy.host.sessions().empty());
    }
  }
}

TEST(ApiProxy, ASixthSignInPushesOutTheOldestInactive) {
  Json scripts{{"POST /api/auth/sign-in/email",
                {{"*", Json::array({Json{{"status", 200}, {"body", R"({"token":"t6"})"}}})}}}};
  Proxy proxy(Json{{"scripts", scripts}}, {"t1", "t2", "t3", "t4", "t5"}, 0);
  ASSERT_TRUE(proxy.call("POST", "/api/auth/sign-in/email", Json{{"body", "{}"}}).has_value());
  EXPECT_EQ(proxy.ring(), (Ring{{"t1", "t3", "t4", "t5", "t6"}, 4}));
  EXPECT_EQ(proxy.host.sessions(), std::vector<Json>{Json(session_account_key("t6"))});
}

TEST(ApiProxy, SignOutRouteAndCutAnswers) {
  const Json cut{{"status", 200}, {"body", R"({"token":"NEW-TOKEN-IN-A-LONG-BODY"})"}, {"closeMidBody", true},
                 {"headers", Json::array({Json::array({"set-auth-token", "H"})})}};
  Json scripts{{"POST /api/auth/sign-out", {{"*", Json::array({Json{{"status", 500}, {"body", "{}"}}})}}},
               {"POST /api/auth/sign-in/email", {{"*", Json::array({cut})}}},
               {"POST /api/auth/cut", {{"*", Json::array({cut})}}}};
  {
    SCOPED_TRACE("500, still out");
    Proxy proxy(Json{{"scripts", scripts}}, {"a", "b"}, 1);
    auto got = proxy.call("POST", "/api/auth/sign-out", Json{{"body", "{}"}});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->status, 500u);
    EXPECT_EQ(proxy.ring(), (Ring{{"a"}, 0}));
    EXPECT_EQ(proxy.host.sessions(), std::vector<Json>{Json(session_account_key("a"))});
    EXPECT_EQ(proxy.store.text(), R"({"tokens":["a"],"active":0})");
  }
  {
    SCOPED_TRACE("a query after it");
    Proxy proxy(Json{{"scripts", scripts}}, {"a", "b"}, 1);
    ASSERT_TRUE(proxy.call("POST", "/api/auth/sign-out?x=1").has_value());
    EXPECT_EQ(proxy.ring(), (Ring{{"a", "b"}, 1}));
    EXPECT_TRUE(proxy.host.sessions().empty());
  }
  for (const char* path : {"/api/auth/sign-in/email", "/api/auth/sign-out"}) {
    SCOPED_TRACE(std::string("cut mid-body: ") + path);
    Json cut_scripts = scripts;
    cut_scripts[std::string("POST ") + path] = Json{{"*", Json::array({cut})}};
    Proxy proxy(Json{{"scripts", cut_scripts}}, {"a"}, 0);
    auto got = proxy.call("POST", path, Json{{"body", "{}"}});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(kNetworkPrefix)) << got.error();
    EXPECT_EQ(proxy.ring(), (Ring{{"a"}, 0}));
    EXPECT_TRUE(proxy.host.sessions().empty());
  }
}

TEST(ApiProxy, NetworkFailuresSendNothingAndChangeNothing) {
  {
    SCOPED_TRACE("a page header holding a line feed");
    Proxy proxy(echo_config(), {"a"}, 0);
    auto got = proxy.call("GET", "/api/trpc/x", Json{{"headers", {{"x-evil", "a\nb: c"}}}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "network: a header value holds a character HTTP doesn't allow");
    ASSERT_TRUE(proxy.call("GET", "/api/next").has_value());
    EXPECT_EQ((*proxy.hub.next_request())["url"], "/api/next");
  }
  {
    SCOPED_TRACE("port closed, on the sign-in and sign-out routes");
    MemoryCredentials store;
    Session session;
    testing_support::fill_session(session, store, {"a"}, 0);
    RecordingAccountsHost host;
    ServiceAt base("http://127.0.0.1:1");
    ApiProxyContext context{&session, &host, {}, "PC"};
    context.road.client = std::make_shared<infra::device_core::HttpClient>();
    for (const char* path : {"/api/auth/sign-in/email", "/api/auth/sign-out"}) {
      auto got = run_to_end(proxy_api_call(context, Call{"POST", path, {}, "{}"}));
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().starts_with("network: couldn't connect: ")) << got.error();
    }
    EXPECT_EQ(session_state_clone(session), (Ring{{"a"}, 0}));
    EXPECT_TRUE(host.sessions().empty());
  }
}

TEST(ApiProxy, ACallKeepsTheTokenItWasBuiltWith) {
  Json scripts{{"GET /api/auth/held", {{"*", Json::array({Json{{"status", 200}, {"body", "{}"}, {"hold", true}}})}}}};
  Proxy proxy(Json{{"scripts", scripts}}, {"first"}, 0);
  auto running = testing_support::start_work(proxy_api_call(proxy.context, Call{"GET", "/api/auth/held", {}, {}}));
  auto kept = proxy.hub.next_request();
  ASSERT_TRUE(kept.has_value());
  session_add_and_save(proxy.session, "second");
  proxy.hub.release();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(running.get().has_value());
  EXPECT_EQ(received(*kept, "authorization"), std::vector<std::string>{"Bearer first"});
}

}  // namespace
}  // namespace zor::app::service::proxy_tests
