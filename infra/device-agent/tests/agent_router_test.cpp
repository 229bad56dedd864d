// The agent's router against a hand-driven exchange: the method gate, the
// route lookup, the pause gate, the body, the request's stop, redaction and
// the log of Python errors.
#include "infra/device-agent/server/agent_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::server {
namespace {

using namespace std::chrono_literals;
using shared::AgentError;
using shared::AgentState;

// A guard against hangs, never a timing check.
constexpr auto kRouterGuard = 30s;

// An exchange the test drives: body pieces are handed out one per read, only
// when the test says so.
class DrivenExchange final : public RequestExchange {
 public:
  DrivenExchange(std::string method, std::string target, HttpHeaders headers = {}) {
    request_.method = std::move(method);
    request_.target = std::move(target);
    request_.headers = std::move(headers);
  }

  const HttpRequest& request() const override { return request_; }
  void read_body(std::function<void(BodyPiece)> done) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    pending_ = std::move(done);
  }
  void respond(HttpResponse response) override {
    std::lock_guard lock(mutex_);
    if (!response_) {
      response_ = std::move(response);
      changed_.notify_all();
    }
  }
  std::stop_token caller_gone() const override { return gone_.get_token(); }

  // Feeds the waiting read; false when none waits.
  bool feed(BodyPiece piece) {
    std::function<void(BodyPiece)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(pending_);
      pending_ = nullptr;
    }
    if (!done) {
      return false;
    }
    done(std::move(piece));
    return true;
  }
  void feed_body(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      ASSERT_TRUE(feed(std::optional<std::string>(piece)));
    }
    ASSERT_TRUE(feed(std::optional<std::string>()));
  }
  void leave() { gone_.request_stop(); }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  // The answer, taken once.
  HttpResponse await_response() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kRouterGuard, [this] { return response_.has_value(); })) {
      ADD_FAILURE() << "no answer";
      std::abort();
    }
    return std::move(*response_);
  }

 private:
  HttpRequest request_;
  mutable std::stop_source gone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(BodyPiece)> pending_;
  std::optional<HttpResponse> response_;
  int reads_ = 0;
};

std::string body_of(const HttpResponse& response) {
  const auto* text = std::get_if<std::string>(&response.body);
  return text == nullptr ? std::string() : *text;
}

std::string header_of(const HttpResponse& response, std::string_view name) {
  const std::string* value = find_header(response.headers, name);
  return value == nullptr ? std::string() : *value;
}

struct RouterSeen {
  AgentRoute route;
  Json body;
};

class AgentRouterTest : public testing::Test {
 protected:
  AgentRouterTest() : agent_(std::make_shared<AgentState>()) {
    agent_->clock = &clock_;
    agent_->platform = std::make_shared<testing_support::FakeDesktopPlatform>();
    router_ = std::make_shared<AgentRequestRouter>(
        [this](AgentState&, AgentRoute route, const Json& body, const std::optional<platform::WindowRecord>&,
               const shared::RequestContext& context) -> DispatchResult {
          {
            std::lock_guard lock(mutex_);
            seen_.push_back({route, body});
          }
          return handler_(route, body, context);
        },
        4);
  }

  std::shared_ptr<DrivenExchange> send(std::string method, std::string target, HttpHeaders headers = {}) {
    auto exchange = std::make_shared<DrivenExchange>(std::move(method), std::move(target), std::move(headers));
    router_->route(exchange, agent_);
    return exchange;
  }
  // A request whose body is given whole; the answer.
  HttpResponse ask(std::string method, std::string target, const std::vector<std::string>& body = {}) {
    auto exchange = send(std::move(method), std::move(target));
    exchange->feed_body(body);
    return exchange->await_response();
  }
  std::vector<RouterSeen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  ManualClock clock_;
  std::shared_ptr<AgentState> agent_;
  std::function<DispatchResult(AgentRoute, const Json&, const shared::RequestContext&)> handler_ =
      [](AgentRoute route, const Json&, const shared::RequestContext&) -> DispatchResult {
    return Json{{"route", route}};
  };
  std::shared_ptr<AgentRequestRouter> router_;
  std::mutex mutex_;
  std::vector<RouterSeen> seen_;
};

TEST_F(AgentRouterTest, OnlyGetAndPostAsReceived) {
  for (const char* method : {"PUT", "get", "HEAD", "OPTIONS", "Post"}) {
    auto exchange = send(method, "/health");
    const HttpResponse response = exchange->await_response();
    EXPECT_EQ(response.status, 501) << method;
    EXPECT_EQ(header_of(response, "content-type"), "text/html;charset=utf-8");
    EXPECT_EQ(body_of(response), unsupported_method_page(method));
    EXPECT_EQ(header_of(response, "content-length"), std::to_string(body_of(response).size()));
    EXPECT_EQ(exchange->reads(), 0);
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(AgentRouterTest, NoRouteNamesMethodAndTarget) {
  const std::pair<const char*, const char*> cases[] = {
      {"POST", "/health"}, {"GET", "/mcp"},         {"GET", "/health/"},  {"GET", "/Health"},
      {"GET", "//health"}, {"GET", "/files%2Fraw"}, {"POST", "/use?x=1"}, {"GET", "/nowhere?a=b"},
  };
  for (const auto& [method, target] : cases) {
    auto exchange = send(method, target);
    const HttpResponse response = exchange->await_response();
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(body_of(response),
              std::string(R"({"error": "no route )") + method + " " + target + R"(", "code": "no_route"})");
  }
  EXPECT_EQ(body_of(send("POST", "")->await_response()), R"({"error": "no route POST /", "code": "no_route"})");
  EXPECT_TRUE(seen().empty());
}

TEST_F(AgentRouterTest, QueryIsIgnoredAndBothMethodsReachAudioSources) {
  EXPECT_EQ(body_of(ask("GET", "/health?verbose=1")), R"({"route": 0})");
  EXPECT_EQ(body_of(ask("GET", "http://agent:4000/health?verbose=1")), R"({"route": 0})");
  EXPECT_EQ(body_of(ask("GET", "/audio/sources")), R"({"route": 26})");
  EXPECT_EQ(body_of(ask("POST", "/audio/sources")), R"({"route": 26})");
}

TEST_F(AgentRouterTest, PauseGate) {
  agent_->paused = true;
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/health", 200},  {"GET", "/ready", 200},        {"GET", "/app/version", 200},
      {"GET", "/use", 200},     {"POST", "/use/release", 423}, {"GET", "/files/raw?path=a", 423},
      {"POST", "/mcp", 423},    {"POST", "/sync", 423},        {"GET", "/nowhere", 404},
      {"POST", "/health", 404},
  };
  for (const Case& c : cases) {
    auto exchange = send(c.method, c.target);
    if (c.status == 200) {
      exchange->feed_body({});
    }
    const HttpResponse response = exchange->await_response();
    EXPECT_EQ(response.status, c.status) << c.target;
    if (c.status == 423) {
      EXPECT_EQ(body_of(response), R"({"error": "the person has paused Vorn on this computer"})");
      EXPECT_EQ(exchange->reads(), 0);
    }
  }
}

TEST_F(AgentRouterTest, RawFileRouteReadsNoBody) {
  auto exchange = send("GET", "/files/raw?path=a.txt");
  const HttpResponse response = exchange->await_response();
  // The router's own raw-file step answers (here: no such file), never the
  // dispatcher.
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(exchange->reads(), 0);
  EXPECT_TRUE(seen().empty());
}

TEST_F(AgentRouterTest, BodyIsCollectedAndParsedByTheTask) {
  EXPECT_EQ(ask("POST", "/sync", {"{\"a\"", ": [1, ", "2]}"}).status, 200);
  EXPECT_EQ(ask("POST", "/sync", {}).status, 200);
  const HttpResponse bad = ask("POST", "/use/release", {"{\"a\": }"});
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(body_of(bad).starts_with(R"({"error": "JSONDecodeError: )")) << body_of(bad);
  EXPECT_TRUE(body_of(bad).ends_with(R"( at line 1 column 7"})")) << body_of(bad);

  // A body that cannot be read counts as empty.
  auto broken = send("POST", "/sync");
  ASSERT_TRUE(broken->feed(std::optional<std::string>("{\"a\"")));
  ASSERT_TRUE(broken->feed(std::unexpected(BodyReadError{"connection error"})));
  EXPECT_EQ(broken->await_response().status, 200);

  const std::vector<RouterSeen> dispatched = seen();
  ASSERT_EQ(dispatched.size(), 3u);
  EXPECT_EQ(compact(dispatched[0].body), R"({"a":[1,2]})");
  EXPECT_EQ(compact(dispatched[1].body), "{}");
  EXPECT_EQ(compact(dispatched[2].body), "{}");
}

TEST_F(AgentRouterTest, BodyPastTheLimitIsRefusedWithoutReadingOn) {
  auto declared = send("POST", "/files/write", {{"Content-Length", std::to_string(kMaxRequestBody + 1)}});
  EXPECT_EQ(declared->await_response().status, 413);
  EXPECT_EQ(declared->reads(), 0);
  auto huge = send("POST", "/files/write", {{"content-length", "99999999999999999999999"}});
  EXPECT_EQ(huge->await_response().status, 413);

  auto streamed = send("POST", "/files/write");
  const std::string mebibyte(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(streamed->feed(std::optional<std::string>(mebibyte)));
  }
  ASSERT_TRUE(streamed->feed(std::optional<std::string>("y")));
  const HttpResponse response = streamed->await_response();
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(body_of(response), R"({"error": "the request body is larger than 67108864 bytes"})");
  EXPECT_FALSE(streamed->feed(std::optional<std::string>("more")));
  EXPECT_EQ(streamed->reads(), 65);
  EXPECT_TRUE(seen().empty());
}

// The declared length alone decides: 64 MiB is collected (here a short body
// stands for it), one byte more is refused before any read.
TEST_F(AgentRouterTest, DeclaredLengthAtTheLimitIsReadAndOnePastIsRefused) {
  auto at_limit = send("POST", "/sync", {{"Content-Length", "67108864"}});
  at_limit->feed_body({"{\"a\": 1}"});
  const HttpResponse read = at_limit->await_response();
  EXPECT_EQ(read.status, 200) << body_of(read);
  EXPECT_EQ(body_of(read), R"({"route": 23})");
  EXPECT_EQ(at_limit->reads(), 2);
  const std::vector<RouterSeen> dispatched = seen();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(compact(dispatched[0].body), R"({"a":1})");

  auto past = send("POST", "/sync", {{"Content-Length", "67108865"}});
  const HttpResponse refused = past->await_response();
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(body_of(refused), R"({"error": "the request body is larger than 67108864 bytes"})");
  EXPECT_EQ(past->reads(), 0);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(AgentRouterTest, BodyOfExactlyTheLimitIsRead) {
  auto exchange = send("POST", "/files/write");
  const std::string mebibyte(1 << 20, ' ');
  ASSERT_TRUE(exchange->feed(std::optional<std::string>("x")));
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(exchange->feed(std::optional<std::string>(mebibyte.substr(i == 0 ? 1 : 0))));
  }
  ASSERT_TRUE(exchange->feed(std::optional<std::string>()));
  // Read whole and handed to the task, whose reader stops at the "x".
  const HttpResponse response = exchange->await_response();
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(body_of(response).starts_with(R"({"error": "JSONDecodeError: )"));
  EXPECT_TRUE(body_of(response).ends_with(R"( at line 1 column 1"})")) << body_of(response);
}

TEST_F(AgentRouterTest, HeldSecretsAreHiddenUntilTheHoldEnds) {
  handler_ = [](AgentRoute route, const Json&, const shared::RequestContext&) -> DispatchResult {
    if (route == routes::shell_exec) {
      return std::unexpected(AgentError::py("RuntimeError", "typed hunter22 into the prompt"));
    }
    if (route == routes::windows_focus) {
      return std::unexpected(AgentError::bad_request("no window hunter22"));
    }
    return Json{{"hunter22", "the password is hunter22"}};
  };
  ASSERT_TRUE(testing_support::hold_secret(agent_->vault, clock_, "bank", "hunter22"));

  testing::internal::CaptureStderr();
  EXPECT_EQ(body_of(ask("POST", "/files/read")), R"({"{{bank}}": "the password is {{bank}}"})");
  const HttpResponse failed = ask("POST", "/shell/exec?hunter22");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_of(failed), R"({"error": "RuntimeError: typed {{bank}} into the prompt"})");
  const HttpResponse refused = ask("POST", "/windows/focus");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_of(refused), R"({"error": "no window {{bank}}"})");
  // The router's own answer repeats the path it does not know.
  const HttpResponse unknown = send("GET", "/no/hunter22")->await_response();
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(body_of(unknown), R"({"error": "no route GET /no/{{bank}}", "code": "no_route"})");
  clock_.advance(300s);
  EXPECT_EQ(body_of(ask("POST", "/files/read")), R"({"hunter22": "the password is hunter22"})");
  EXPECT_EQ(body_of(ask("POST", "/shell/exec?x=1")), R"({"error": "RuntimeError: typed hunter22 into the prompt"})");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "vorn-agent: POST /shell/exec?{{bank}}: RuntimeError: typed {{bank}} into the prompt\n"
            "vorn-agent: POST /shell/exec?x=1: RuntimeError: typed hunter22 into the prompt\n");
  std::lock_guard lock(agent_->vault.lock);
  EXPECT_TRUE(agent_->vault.state.held.empty());
}

TEST_F(AgentRouterTest, WorkThatThrowsIsAFailedRequest) {
  handler_ = [](AgentRoute, const Json&, const shared::RequestContext&) -> DispatchResult {
    throw std::runtime_error("hunter22");
  };
  ASSERT_TRUE(testing_support::hold_secret(agent_->vault, clock_, "bank", "hunter22"));
  auto records = agent_->activity_sender.subscribe();
  testing::internal::CaptureStderr();
  const HttpResponse response = ask("POST", "/windows/focus");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(body_of(response),
            R"({"error": "RuntimeError: the request failed: the request's work ended with an exception"})");
  ASSERT_TRUE(records.try_receive());
  const auto end = records.try_receive();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->phase, shared::kActivityFailed);
  EXPECT_EQ(shared::agent_busy_count(*agent_), 0u);
}

TEST_F(AgentRouterTest, CallerLeavingStopsTheRequestWhichRunsToItsEnd) {
  std::promise<std::stop_token> started;
  std::promise<void> ended;
  handler_ = [&](AgentRoute, const Json&, const shared::RequestContext& context) -> DispatchResult {
    started.set_value(context.stop);
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    const bool stopped =
        changed.wait_for(lock, context.stop, kRouterGuard, [] { return false; }) || context.stop.stop_requested();
    EXPECT_TRUE(stopped);
    ended.set_value();
    return Json{{"late", true}};
  };
  auto exchange = send("POST", "/sync");
  exchange->feed_body({});
  auto token = started.get_future();
  ASSERT_EQ(token.wait_for(kRouterGuard), std::future_status::ready);
  const std::stop_token stop = token.get();
  EXPECT_FALSE(stop.stop_requested());
  exchange->leave();
  EXPECT_TRUE(stop.stop_requested());
  auto finished = ended.get_future();
  ASSERT_EQ(finished.wait_for(kRouterGuard), std::future_status::ready);
  // The exchange still takes the late answer; a real connection drops it.
  EXPECT_EQ(exchange->await_response().status, 200);
}

TEST_F(AgentRouterTest, StopIsRequestedOnceTheAnswerIsReady) {
  std::optional<std::stop_token> token;
  handler_ = [&](AgentRoute, const Json&, const shared::RequestContext& context) -> DispatchResult {
    token = context.stop;
    return Json::object();
  };
  EXPECT_EQ(ask("POST", "/sync").status, 200);
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->stop_requested());
}

TEST_F(AgentRouterTest, ManyRequestsAtOnceShareTheWorkers) {
  std::vector<std::shared_ptr<DrivenExchange>> exchanges;
  for (int i = 0; i < 32; ++i) {
    exchanges.push_back(send("POST", "/windows/focus"));
  }
  for (auto& exchange : exchanges) {
    exchange->feed_body({"{}"});
  }
  for (auto& exchange : exchanges) {
    EXPECT_EQ(exchange->await_response().status, 200);
  }
  EXPECT_EQ(seen().size(), 32u);
  EXPECT_EQ(shared::agent_busy_count(*agent_), 0u);
  EXPECT_EQ(agent_->next_activity_id.load(), 32u);
}

}  // namespace
}  // namespace zor::infra::device_agent::server
