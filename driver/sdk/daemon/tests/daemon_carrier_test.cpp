#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/daemon/tests/python_daemon.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/daemon/daemon_carrier.h"

namespace zor::driver::sdk {
namespace {

using namespace std::chrono_literals;
using core::daemon::IoError;
using core::daemon::IoErrorKind;
using core::daemon::PipeRequestError;
using core::daemon::PipeRequestErrorKind;
using core::daemon::testing_daemon::PythonDaemon;

constexpr std::string_view kEndpoint = R"(\\.\pipe\zor-carrier-test)";

std::string error_text(const auto& outcome) { return outcome ? std::string("succeeded") : outcome.error().text(); }

// A clock whose waits end at once by moving it to their end, recording each
// wait: the connect loop's pauses run without sleeping.
class SteppingClock final : public Clock {
 public:
  Steady now() const override { return now_; }
  System wall_now() const override { return System{}; }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token,
                  const std::function<bool()>& ready) const override {
    waits.push_back(until - now_);
    now_ = std::max(now_, until);
    return ready();
  }
  mutable std::vector<std::chrono::nanoseconds> waits;

 private:
  mutable Steady now_{std::chrono::hours(1)};
};

// Steps of the daemon's script.
Json send(std::string text) { return Json{{"send", std::move(text)}}; }
Json ok(const Json& result) { return send(Json{{"ok", true}, {"result", result}}.dump() + "\n"); }
Json credential(std::string value) { return Json{{"resume_credential", std::move(value)}}; }
Json metadata_step(std::string contract = "0.9.0", std::string schema = "1") {
  return ok(Json{{"driver_version", "0.73.1"}, {"contract_version", std::move(contract)},
                 {"tools_list_schema_version", std::move(schema)}, {"capability_version", "1"},
                 {"mcp_protocol_version", "2025-06-18"}, {"pid", 4242}, {"embedded", false}});
}

class DaemonCarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zor-carrier-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);  // mode 0700
    folder = name;
    socket = folder + "/zor-carrier-test";
    options.socket_folder = folder;
    options.slices = {.write = 10ms, .read = 10ms};
  }
  void TearDown() override {
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A daemon answering metadata and begin as a compatible one does, and
  // the other methods with `steps`.
  void serve(Json steps) {
    if (!steps.contains("metadata")) steps["metadata"] = Json::array({metadata_step()});
    if (!steps.contains("trusted_session_begin")) steps["trusted_session_begin"] = Json::array({ok(credential("c1"))});
    daemon.emplace(socket, steps);
  }

  std::shared_ptr<DaemonTrustedServiceConnection> bind() {
    auto bound = bind_daemon_trusted_session(kEndpoint, ClientKind::python_sdk, session_options(), options);
    if (!bound) {
      ADD_FAILURE() << bound.error().text();
      return nullptr;
    }
    return std::static_pointer_cast<DaemonTrustedServiceConnection>(*bound);
  }

  static TrustedSessionOptions session_options() {
    TrustedSessionOptions session;
    session.public_session = "work";
    session.ttl_seconds = 60;
    session.idle_ttl_seconds = 30;
    return session;
  }
  static DaemonRequest tool_call(std::string tool) {
    return {.method = "trusted_session_call", .name = std::move(tool), .args = Json::object()};
  }

  std::string folder;
  std::string socket;
  DaemonCarrierOptions options;
  std::optional<PythonDaemon> daemon;
};

TEST(DaemonEnvelope, TransportFailureTexts) {
  const IoError reset{IoErrorKind::broken_pipe, "Connection reset by peer", 104};
  struct Case {
    PipeRequestError failure;
    std::string_view operation;
    std::string want;
  };
  const std::vector<Case> cases{
      {{PipeRequestErrorKind::write_failed, reset, 0, {}}, kTrustedServiceRequest,
       "write trusted service request: Connection reset by peer (os error 104)"},
      {{PipeRequestErrorKind::read_failed, reset, 0, {}}, kTrustedSessionResume,
       "read reply to trusted session resume: Connection reset by peer (os error 104)"},
      // The fixed limit, not the time waited.
      {{PipeRequestErrorKind::timed_out, std::nullopt, 12, {}}, kTrustedServiceRequest,
       "timed out after 150s waiting for the reply to trusted service request"},
      {{PipeRequestErrorKind::closed, std::nullopt, 0, {}}, kTrustedServiceRequest,
       "trusted service closed the connection during trusted service request"},
      {{PipeRequestErrorKind::too_large, std::nullopt, 99, {}}, kTrustedServiceRequest,
       "read reply to trusted service request: daemon response exceeds the size limit (99 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_transport_failure(c.failure, c.operation), c.want);
}

TEST(DaemonEnvelope, ReadsRepliesStrictlyWithLineAndColumn) {
  struct Case {
    std::string line;
    std::string want;  // "ok:<result>" / "refused:<error>:<code>", or a fragment of the error
  };
  const auto describe = [](const std::expected<DaemonResponse, std::string>& read) -> std::string {
    if (!read) return read.error();
    if (read->ok) return "ok:" + (read->result ? compact(*read->result) : std::string("none"));
    return "refused:" + read->error.value_or("none") + ":" +
           (read->exit_code ? std::to_string(*read->exit_code) : std::string("none"));
  };
  const std::vector<Case> cases{
      {R"({"ok":true})", "ok:none"},
      {R"({"ok":true,"result":null})", "ok:none"},
      {R"({"ok":false,"error":null,"exit_code":null,"extra":[1,[2]]})", "refused:none:none"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_daemon_response(c.line)), c.want) << c.line;
  for (const std::string line :
       {R"({"result":1})", R"({"ok":true,"ok":true})", R"({"ok":true,"exit_code":2147483648})", R"({"ok":true} x)"}) {
    auto read = parse_daemon_response(line);
    ASSERT_FALSE(read.has_value()) << line;
    EXPECT_NE(read.error().find("line 1 column"), std::string::npos) << line << " -> " << read.error();
  }
}

TEST_F(DaemonCarrierTest, WritesTheEnvelopeOnOneLineAndKeepsBytesAfterTheReply) {
  serve({{"trusted_session_call", Json::array({send("{\"ok\":true,\"result\":1}\n{\"ok\":true,\"result\":2}\n"),
                                               ok(3)})},
         {"trusted_session_end", Json::array({ok(nullptr)})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  // The second reply is the rest of the first answer; the third the daemon's
  // answer to the second request.
  for (int want : {1, 2, 3}) {
    auto result = connection->call_now(tool_call("say \"hi\"\nthen"));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, want);
  }
  connection->end();
  daemon->wait_for_requests(6);
  const auto lines = daemon->requests();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"method":"metadata"})");
  EXPECT_EQ(lines[1],
            R"({"method":"trusted_session_begin","args":{"public_session":"work","mode":"standard","ttl_seconds":60,)"
            R"("idle_ttl_seconds":30,"capability_manifest_path":null,"bounded_manifest_path":null},)"
            R"("client_kind":"python_sdk"})");
  EXPECT_EQ(lines[2], R"({"method":"trusted_session_call","name":"say \"hi\"\nthen","args":{}})");
  EXPECT_EQ(lines[5], R"({"method":"trusted_session_end"})");
  // One connection for the metadata, one for the session.
  EXPECT_EQ(daemon->request_connections(), (std::vector<int>{1, 2, 2, 2, 2, 2}));
  EXPECT_EQ(connection->resume_credential(), "c1");
}

TEST_F(DaemonCarrierTest, BindChecksTheDaemonAndRequiresACredential) {
  struct Case {
    Json steps;
    std::string want;
  };
  const std::vector<Case> cases{
      {{{"metadata", Json::array({metadata_step("0.9.1", "2")})}},
       "invalid daemon response: incompatible daemon: contract version 0.9.1 does not match SDK 0.9.0"},
      {{{"metadata", Json::array({metadata_step("0.9.0", "2")})}},
       "invalid daemon response: incompatible daemon: tools-list schema version 2 does not match SDK 1"},
      {{{"metadata", Json::array({send("{\"ok\":false,\"error\":\"gate\"}\n")})}},
       "daemon transport error on \\\\.\\pipe\\zor-carrier-test: read service compatibility metadata: daemon metadata "
       "request failed: gate"},
      {{{"trusted_session_begin", Json::array({ok(credential(""))})}},
       "invalid daemon response: trusted service bind omitted resume credential"},
      {{{"trusted_session_begin", Json::array({ok(Json{{"resume_credential", 7}})})}},
       "invalid daemon response: trusted service bind omitted resume credential"},
      {{{"trusted_session_begin", Json::array({send("{\"ok\":false,\"exit_code\":3}\n")})}},
       "trusted_session_begin failed: trusted service request failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    serve(c.steps);
    auto bound = bind_daemon_trusted_session(kEndpoint, ClientKind::cli, session_options(), options);
    EXPECT_EQ(error_text(bound), c.want);
    // Every connection the bind opened is closed again.
    daemon->wait_for_closed(daemon->accepted());
    daemon.reset();
    std::filesystem::remove(socket);
  }
}

TEST_F(DaemonCarrierTest, ASocketThatNeverOpensFailsAfterThreeSecondsOfRetries) {
  SteppingClock clock;
  options.clock = &clock;
  auto bound = bind_daemon_trusted_session(kEndpoint, ClientKind::cli, session_options(), options);
  ASSERT_FALSE(bound.has_value());
  const auto* transport = std::get_if<SdkError::DaemonTransport>(&bound.error().value);
  ASSERT_NE(transport, nullptr) << bound.error().text();
  EXPECT_EQ(transport->endpoint, kEndpoint);
  EXPECT_TRUE(transport->message.starts_with("read service compatibility metadata: connect to ")) << transport->message;
  EXPECT_EQ(clock.waits.size(), 60u);

  clock.waits.clear();
  auto pipe = connect_trusted_service(kEndpoint, options);
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text(),
            "daemon transport error on \\\\.\\pipe\\zor-carrier-test: connect trusted service session: No such file or "
            "directory (os error 2)");
  EXPECT_EQ(clock.waits.size(), 60u);
  for (const auto wait : clock.waits) EXPECT_EQ(wait, 50ms);
}

TEST_F(DaemonCarrierTest, AToolCallWithoutAReplyIsInterruptedAndTheNextCallResumes) {
  ManualClock clock;
  options.clock = &clock;
  serve({{"trusted_session_call", Json::array({Json{{"silent", true}}, ok("second")})},
         {"trusted_session_resume", Json::array({ok(credential("c2"))})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  auto outcome = std::async(std::launch::async, [&] { return connection->call(tool_call("click"), {}); });
  ASSERT_TRUE(daemon->wait_for_requests(3));
  clock.advance(149s);
  EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  auto timed_out = outcome.get();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), (SdkError{SdkError::Interrupted{
                                   "timed out after 150s waiting for the reply to trusted service request",
                                   ActionCompletion::unknown}}));
  EXPECT_TRUE(connection->needs_resume());

  auto next = connection->call(tool_call("click"), {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(*next, "second");
  daemon->wait_for_requests(5);
  const auto lines = daemon->requests();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], R"({"method":"trusted_session_resume","args":{"resume_credential":"c1"}})");
  EXPECT_EQ(daemon->request_connections(), (std::vector<int>{1, 2, 2, 3, 3}));
  EXPECT_EQ(connection->resume_credential(), "c2");
}

TEST_F(DaemonCarrierTest, FailuresSplitByWhetherTheRequestWasAToolCall) {
  serve({{"trusted_session_call",
          Json::array({send("{\"ok\":false,\"exit_code\":-2}\n"), ok("still in step"), send("not json\n")})},
         {"ping", Json::array({send("{\"ok\":tru}\n")})},
         {"trusted_session_resume", Json::array({ok(credential("c2")), ok(credential("c3"))})},
         {"pong", Json::array({Json{{"close", true}}})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  // Refused: the connection stays in step.
  EXPECT_EQ(connection->call_now(tool_call("click")).error(),
            (SdkError{SdkError::Failed{"click", "trusted service request failed", "-2"}}));
  EXPECT_FALSE(connection->needs_resume());
  EXPECT_EQ(connection->call_now(tool_call("click")).value_or(nullptr), "still in step");
  // Unreadable: a tool call is interrupted, another request an invalid response.
  auto unreadable = connection->call_now(tool_call("click"));
  ASSERT_FALSE(unreadable.has_value());
  const auto* interrupted = std::get_if<SdkError::Interrupted>(&unreadable.error().value);
  ASSERT_NE(interrupted, nullptr) << unreadable.error().text();
  EXPECT_EQ(interrupted->completion, ActionCompletion::unknown);
  EXPECT_TRUE(interrupted->message.starts_with("parse trusted service response: ")) << interrupted->message;
  EXPECT_TRUE(connection->needs_resume());
  auto ping = connection->call_now({.method = "ping"});
  ASSERT_FALSE(ping.has_value());
  EXPECT_EQ(ping.error().kind(), SdkErrorKind::invalid_daemon_response);
  EXPECT_TRUE(ping.error().text().starts_with("invalid daemon response: parse trusted service response: "));
  // A closed socket: a plain transport failure for a request that is not a
  // tool call.
  EXPECT_EQ(connection->call_now({.method = "pong"}).error(),
            (SdkError{SdkError::DaemonTransport{
                std::string(kEndpoint), "trusted service closed the connection during trusted service request"}}));
}

TEST_F(DaemonCarrierTest, CallsOnOneSessionAreSerialised) {
  serve({{"trusted_session_call", Json::array({Json{{"send", "{\"ok\":true,\"result\":1}\n"}, {"delay_ms", 200}},
                                               ok(2)})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  auto first = std::async(std::launch::async, [&] { return connection->call(tool_call("a"), {}); });
  ASSERT_TRUE(daemon->wait_for_requests(3));
  auto second = std::async(std::launch::async, [&] { return connection->call(tool_call("b"), {}); });
  EXPECT_EQ(first.get().value_or(nullptr), 1);
  EXPECT_EQ(second.get().value_or(nullptr), 2);
  daemon->wait_for_sent(4);
  // The second request reached the daemon only after the first was answered.
  const auto events = daemon->events();
  std::vector<std::string> order;
  for (const Json& event : events) {
    const std::string kind = event.value("event", "");
    // A reply's "answering" comes before its bytes go ("sent" after them,
    // when the client may already have sent its next request).
    if (kind == "request" || kind == "answering") order.push_back(kind + ":" + std::to_string(event.value("conn", 0)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"request:1", "answering:1", "request:2", "answering:2", "request:2",
                                             "answering:2", "request:2", "answering:2"}));
}

TEST_F(DaemonCarrierTest, ResumptionRetriesAnUnavailableCredentialOnFreshPipes) {
  ManualClock clock;
  options.clock = &clock;
  const Json unavailable = send("{\"ok\":false,\"error\":\"credential unavailable or already used\"}\n");
  serve({{"trusted_session_resume", Json::array({unavailable, unavailable, unavailable, ok(credential("c2"))})},
         {"trusted_session_call", Json::array({ok("done")})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  const Clock::Steady before = clock.now();
  auto result = connection->call(tool_call("click"), {});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(clock.now() - before, 30ms) << "three pauses of 10 ms";
  daemon->wait_for_requests(7);
  EXPECT_EQ(daemon->request_connections(), (std::vector<int>{1, 2, 3, 4, 5, 6, 6}));
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(daemon->requests()[i], R"({"method":"trusted_session_resume","args":{"resume_credential":"c1"}})");
  }
  EXPECT_EQ(connection->resume_credential(), "c2");
}

TEST_F(DaemonCarrierTest, ResumptionGivesUpAfterTwentyOneUnavailableAnswers) {
  ManualClock clock;
  options.clock = &clock;
  serve({{"trusted_session_resume",
          Json::array({send("{\"ok\":false,\"error\":\"credential unavailable or already used\"}\n")})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  EXPECT_EQ(connection->call_now(tool_call("click")).error(),
            (SdkError{SdkError::DaemonTransport{std::string(kEndpoint), "credential unavailable or already used"}}));
  daemon->wait_for_requests(2 + 21);
  EXPECT_EQ(daemon->requests().size(), 2u + 21u);
  EXPECT_EQ(connection->resume_credential(), "");
}

TEST_F(DaemonCarrierTest, ARefusedResumptionSpendsTheSession) {
  serve({{"trusted_session_resume",
          Json::array({send("{\"ok\":false,\"error\":\"session expired\"}\n"), ok(Json{{"other", 1}})})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  EXPECT_EQ(connection->call_now(tool_call("click")).error(),
            (SdkError{SdkError::DaemonTransport{std::string(kEndpoint), "session expired"}}));
  EXPECT_EQ(connection->resume_credential(), "");
  ASSERT_TRUE(daemon->wait_for_requests(3));
  const std::size_t accepted = daemon->accepted();
  EXPECT_EQ(connection->call_now(tool_call("click")).error(), (SdkError{SdkError::ShutDown{}}));
  daemon->wait_for_requests(3);
  EXPECT_EQ(daemon->accepted(), accepted) << "the socket is not touched";
  EXPECT_EQ(daemon->requests().size(), 3u);
}

TEST_F(DaemonCarrierTest, AResumptionWithoutANewCredentialKeepsTheSpentOne) {
  serve({{"trusted_session_resume", Json::array({ok(Json{{"other", 1}})})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  EXPECT_EQ(connection->call_now(tool_call("click")).error(),
            (SdkError{SdkError::InvalidDaemonResponse{"trusted session resume omitted rotated credential"}}));
  EXPECT_EQ(connection->resume_credential(), "c1");
  EXPECT_TRUE(connection->needs_resume());
}

TEST_F(DaemonCarrierTest, ACallerThatGivesUpReturnsAtOnceAndTheReplyIsDropped) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  serve({{"trusted_session_call", Json::array({Json{{"send", "{\"ok\":true,\"result\":\"late\"}\n"}, {"delay_ms", 300}},
                                               ok("own")})},
         {"ping", Json::array({send("{\"ok\":false}\n")})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  std::stop_source stop;
  auto given_up = std::async(std::launch::async, [&] { return connection->call(tool_call("click"), stop.get_token()); });
  ASSERT_TRUE(daemon->wait_for_requests(3));
  stop.request_stop();
  ASSERT_EQ(given_up.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(error_text(given_up.get()), "invalid daemon response: click: Zor Driver operation was cancelled");
  // The exchange ran on: the late reply is read and dropped, and the next
  // call gets its own.
  auto next = connection->call(tool_call("click"), {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(*next, "own");
  daemon->wait_for_requests(4);
  EXPECT_EQ(daemon->request_connections(), (std::vector<int>{1, 2, 2, 2}));
  // A caller that gave up before the call sends nothing.
  EXPECT_EQ(error_text(connection->call(tool_call("click"), stop.get_token())),
            "invalid daemon response: click: Zor Driver operation was cancelled");
  EXPECT_EQ(connection->call_now({.method = "ping"}).error().kind(), SdkErrorKind::failed);
  ASSERT_TRUE(daemon->wait_for_requests(5));
  ASSERT_EQ(daemon->requests().size(), 5u);
  EXPECT_EQ(Json::parse(daemon->requests().back()).value("method", ""), "ping");
}

// A clock that breaks once a session is bound: the task's exception.
class BreakingClock final : public Clock {
 public:
  Steady now() const override {
    if (broken) throw std::runtime_error("clock broke");
    return std::chrono::steady_clock::now();
  }
  System wall_now() const override { return std::chrono::system_clock::now(); }
  std::atomic<bool> broken{false};
};

TEST_F(DaemonCarrierTest, BoundSessionsRunUnchangedOverTheCarrier) {
  BreakingClock clock;
  options.clock = &clock;
  const Json reply = {{"content", {{{"type", "text"}, {"text", "done"}}}}};
  const Json tools = {{"tools", {{{"name", "click"}}}}};
  serve({{"trusted_session_call", Json::array({ok(reply)})},
         {"list", Json::array({ok(tools)})},
         {"session_end", Json::array({ok(nullptr)})}});
  {
    auto backend = make_driver_backend(DriverBackend::Daemon{std::make_shared<PipeDaemonClient>(options),
                                                             std::string(kEndpoint), "d-1", ClientKind::python_sdk});
    auto session = sdk_service_bind_session(*backend, session_options());
    ASSERT_TRUE(session) << session.error().text();
    auto called = session_call_tool(**session, "snap", Json{{"x", 1}});
    ASSERT_TRUE(called) << called.error().text();
    EXPECT_EQ(called->text, "done");
    EXPECT_EQ(driver_list_tools(*backend).value_or("failed"), R"({"tools":[{"name":"click"}]})");
    // A task that throws reaches the caller as the failed join.
    clock.broken = true;
    EXPECT_EQ(error_text(session_call_tool(**session, "snap", Json::object())),
              "invalid daemon response: join trusted service request: clock broke");
    clock.broken = false;
  }
  // The backend's last reference sends its "session_end".
  ASSERT_TRUE(daemon->wait_for_requests(6));
  const auto lines = daemon->requests();
  EXPECT_EQ(lines[2], R"({"method":"trusted_session_call","name":"snap","args":{"x":1}})");
  EXPECT_EQ(lines[4], R"({"method":"list","session_id":"d-1","observation_origin":"direct","client_kind":"python_sdk"})");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], R"({"method":"session_end","session_id":"d-1","observation_origin":"direct","client_kind":"unknown"})");
}

TEST_F(DaemonCarrierTest, EndingABrokenSessionResumesFirstAndTwiceResumesTwice) {
  serve({{"trusted_session_resume", Json::array({ok(credential("c2")), ok(credential("c3"))})},
         {"trusted_session_end", Json::array({ok(nullptr)})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  connection->end();
  EXPECT_TRUE(connection->needs_resume());
  connection->end();
  ASSERT_TRUE(daemon->wait_for_requests(6));
  const std::string resume = R"({"method":"trusted_session_resume","args":{"resume_credential":")";
  const auto lines = daemon->requests();
  EXPECT_EQ(lines, (std::vector<std::string>{lines[0], lines[1], resume + "c1\"}}", R"({"method":"trusted_session_end"})",
                                             resume + "c2\"}}", R"({"method":"trusted_session_end"})"}));
  EXPECT_EQ(daemon->request_connections(), (std::vector<int>{1, 2, 3, 3, 4, 4}));
  EXPECT_EQ(connection->resume_credential(), "c3");
}

TEST_F(DaemonCarrierTest, EndingAfterAFailedResumeSendsNothing) {
  serve({{"trusted_session_resume", Json::array({send("{\"ok\":false,\"error\":\"gone\"}\n")})},
         {"trusted_session_end", Json::array({ok(nullptr)})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  connection->end();
  EXPECT_TRUE(connection->needs_resume());
  ASSERT_TRUE(daemon->wait_for_requests(3));
  connection->end();  // the credential is spent: not even a resume now
  EXPECT_EQ(daemon->accepted(), 3u);
  const auto lines = daemon->requests();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with(R"({"method":"trusted_session_resume")")) << lines[2];
}

TEST_F(DaemonCarrierTest, NoRequestSlipsBetweenTheResumeAndTheEnd) {
  serve({{"trusted_session_resume",
          Json::array({Json{{"resume_credential", "c2"}, {"delay_ms", 200}}, ok(credential("c3"))})},
         {"trusted_session_end", Json::array({ok(nullptr)})},
         {"trusted_session_call", Json::array({ok("after")})}});
  auto connection = bind();
  ASSERT_TRUE(connection);
  connection->mark_needs_resume();
  auto ending = std::async(std::launch::async, [&] { connection->end(); });
  ASSERT_TRUE(daemon->wait_for_requests(3));  // the resume is under way
  auto calling = std::async(std::launch::async, [&] { return connection->call(tool_call("click"), {}); });
  ending.get();
  EXPECT_EQ(calling.get().value_or(nullptr), "after");
  ASSERT_TRUE(daemon->wait_for_requests(6));
  std::vector<std::string> methods;
  for (const std::string& line : daemon->requests()) methods.push_back(Json::parse(line).value("method", ""));
  EXPECT_EQ(methods, (std::vector<std::string>{"metadata", "trusted_session_begin", "trusted_session_resume",
                                               "trusted_session_end", "trusted_session_resume",
                                               "trusted_session_call"}));
}

TEST_F(DaemonCarrierTest, TheBoundSessionEndRunsOverTheConnection) {
  serve({{"trusted_session_call",
          Json::array({ok(Json{{"content", Json::array()},
                               {"structuredContent", {{"session", "work"}, {"active", false}}},
                               {"isError", false}})})},
         {"trusted_session_end", Json::array({ok(nullptr)})}});
  auto backend = make_driver_backend(DriverBackend::Daemon{std::make_shared<PipeDaemonClient>(options),
                                                           std::string(kEndpoint), "d-1", ClientKind::cli});
  auto session = sdk_service_bind_session(*backend, session_options());
  ASSERT_TRUE(session) << session.error().text();
  auto ended = session_end(**session, std::nullopt);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(error_text(session_call_tool(**session, "snap", Json::object())), "the Zor Driver SDK has been shut down");
  ASSERT_TRUE(daemon->wait_for_requests(4));
  const auto lines = daemon->requests();
  EXPECT_EQ(lines[2], R"({"method":"trusted_session_call","name":"end_session","args":{}})");
  EXPECT_EQ(lines[3], R"({"method":"trusted_session_end"})");
}

}  // namespace
}  // namespace zor::driver::sdk
