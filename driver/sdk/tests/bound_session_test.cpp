#include "driver/sdk/bound_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "driver/sdk/host_entries.h"
#include "driver/sdk/tests/bound_session_fakes.h"

namespace zor::driver::sdk {
namespace {

using testing::FakeConnection;
using testing::FakeDaemonClient;
using testing::FakeEmbeddedEntries;
using testing::FakeRemote;
using testing::FakeWorker;
using testing::bound_test_options;

std::string error_text(const auto& outcome) { return outcome ? std::string("ok") : outcome.error().text(); }

constexpr std::string_view kNullPathsOptions =
    R"({"public_session":"work","mode":"standard","ttl_seconds":86400,"idle_ttl_seconds":3600,)"
    R"("capability_manifest_path":null,"bounded_manifest_path":null})";

// ---- Bind ---------------------------------------------------------------------

TEST(BoundSessionBind, ARemoteBackendIsRefusedWithoutAnyRequest) {
  auto remote = std::make_shared<FakeRemote>();
  auto backend = make_driver_backend(DriverBackend::Remote{remote});
  auto bound = sdk_service_bind_session(*backend, bound_test_options());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), SdkError{SdkError::InvalidConfiguration{std::string(kRemoteBindRefusedText)}});
  EXPECT_TRUE(remote->requests.empty());
  EXPECT_EQ(remote->releases.get(), 0);
}

TEST(BoundSessionBind, EmbeddedSendsTheOptionsWithNullForAbsentPaths) {
  FakeEmbeddedEntries fake;
  auto backend = make_driver_backend(DriverBackend::Embedded{fake.driver()});
  auto bound = sdk_service_bind_session(*backend, bound_test_options());
  ASSERT_TRUE(bound) << bound.error().text();
  ASSERT_EQ(fake.options_texts.size(), 1u);
  EXPECT_EQ(fake.options_texts[0], kNullPathsOptions);
  ASSERT_TRUE(std::holds_alternative<BoundSession::Embedded>((*bound)->value()));

  // A label that is not UTF-8 has no JSON form: refused, never altered.
  auto bad = sdk_service_bind_session(*backend, bound_test_options("w\xff"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("invalid daemon response: serialize trusted session options: "))
      << bad.error().text();
  EXPECT_EQ(fake.options_texts.size(), 1u);
}

TEST(BoundSessionBind, EmbeddedStatusesBecomeSdkErrors) {
  struct Case {
    AbiStatus status;
    std::string error;
    std::string want;
  };
  const Case cases[] = {
      {kAbiPanicked, "the native Zor Driver core panicked; no panic crossed the C ABI",
       "invalid daemon response: create trusted session: the native Zor Driver core panicked; no panic crossed the "
       "C ABI"},
      {kAbiShutDown, "the owning runtime is gone", "the Zor Driver SDK has been shut down"},
      {kAbiInvalidArgument, "public_session \xff\xfe must not be empty",
       "invalid SDK configuration: public_session \xEF\xBF\xBD\xEF\xBF\xBD must not be empty"},
      {kAbiRuntimeAlreadyExists, "dropped", std::string(kRuntimeAlreadyExistsText)},
  };
  for (const Case& c : cases) {
    FakeEmbeddedEntries fake;
    fake.create_refusal = FakeEmbeddedEntries::Refusal{c.status, c.error};
    auto backend = make_driver_backend(DriverBackend::Embedded{fake.driver()});
    auto bound = sdk_service_bind_session(*backend, bound_test_options());
    EXPECT_EQ(error_text(bound), c.want) << c.status;
  }

  // A driver object made with the runtime entries alone cannot open one.
  auto bare = std::make_shared<EmbeddedDriver>(HostRuntimeEntries{}, std::string(32, 'a'), nullptr,
                                               ClientKind::unknown);
  auto backend = make_driver_backend(DriverBackend::Embedded{bare});
  EXPECT_EQ(error_text(sdk_service_bind_session(*backend, bound_test_options())),
            "invalid SDK configuration: the embedded driver was created without the trusted-session entries");
}

TEST(BoundSessionBind, AWorkerMustAnswerAStringSessionHandle) {
  struct Case {
    std::expected<Json, SdkError> answer;
    std::string want;  // "ok:" + the handle, or the error text
  };
  const std::string omitted = "invalid daemon response: " + std::string(kWorkerBindOmittedHandleText);
  const Case cases[] = {
      {Json{{"session_handle", "h-1"}}, "ok:h-1"},
      {Json{{"session_handle", ""}}, "ok:"},
      {Json{{"session_handle", 7}}, omitted},
      {Json{{"session_handle", nullptr}}, omitted},
      {Json::object(), omitted},
      {Json("h-1"), omitted},
      {std::unexpected(SdkError{SdkError::PrivateWorker{"worker exited"}}), "private worker error: worker exited"},
  };
  for (const Case& c : cases) {
    auto worker = std::make_shared<FakeWorker>();
    worker->answers.push_back(c.answer);
    auto backend = make_driver_backend(DriverBackend::PrivateWorker{worker});
    auto bound = sdk_service_bind_session(*backend, bound_test_options());
    if (bound) {
      const auto* held = std::get_if<BoundSession::PrivateWorker>(&(*bound)->value());
      ASSERT_NE(held, nullptr);
      EXPECT_EQ("ok:" + held->session_handle, c.want);
      bound->reset();
      worker->closes.await(1);  // the drop's close runs on its own thread
    } else {
      EXPECT_EQ(bound.error().text(), c.want);
    }
    ASSERT_EQ(worker->requests.size(), 1u);
    const PrivateWorkerRequest& request = worker->requests[0];
    EXPECT_EQ(request.operation, "bind_session");
    EXPECT_FALSE(request.name);
    EXPECT_FALSE(request.session_handle);
    EXPECT_EQ(compact(request.arguments), kNullPathsOptions);
  }
}

TEST(BoundSessionBind, ADaemonBindsThroughItsClient) {
  auto client = std::make_shared<FakeDaemonClient>();
  auto backend = make_driver_backend(DriverBackend::Daemon{client, R"(\\.\pipe\zor)", "d-1", ClientKind::cli});
  auto bound = sdk_service_bind_session(*backend, bound_test_options("lab"));
  ASSERT_TRUE(bound) << bound.error().text();
  EXPECT_EQ(client->paths, std::vector<std::string>{R"(\\.\pipe\zor)"});
  EXPECT_EQ(client->bound_kind, ClientKind::cli);
  ASSERT_TRUE(client->bound_options);
  EXPECT_EQ(client->bound_options->public_session, "lab");
  const auto* held = std::get_if<BoundSession::TrustedService>(&(*bound)->value());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->connection, client->connection);

  client->bind_error = SdkError{SdkError::InvalidDaemonResponse{"incompatible daemon: x"}};
  auto refused = sdk_service_bind_session(*backend, bound_test_options());
  EXPECT_EQ(error_text(refused), "invalid daemon response: incompatible daemon: x");
}

// ---- Drops and backend releases -------------------------------------------------

TEST(BoundSessionDrop, ATrustedServiceSessionIsMarkedOnceAndNothingIsSent) {
  auto client = std::make_shared<FakeDaemonClient>();
  auto backend = make_driver_backend(DriverBackend::Daemon{client, "p", "d-1", ClientKind::cli});
  auto bound = sdk_service_bind_session(*backend, bound_test_options());
  ASSERT_TRUE(bound);
  std::shared_ptr<BoundSession> first = std::move(*bound);
  std::shared_ptr<BoundSession> second = first;
  close_bound_session(*first);
  close_bound_session(*second);
  first.reset();
  second.reset();
  EXPECT_EQ(client->connection->marks.get(), 1);
  EXPECT_EQ(client->connection->ends.get(), 0);
  EXPECT_TRUE(client->connection->requests.empty());
  EXPECT_TRUE(client->requests.empty());
}

TEST(BoundSessionDrop, ADaemonBackendSendsExactlyOneSessionEnd) {
  for (const bool bind : {false, true}) {
    auto client = std::make_shared<FakeDaemonClient>();
    auto backend = make_driver_backend(DriverBackend::Daemon{client, "p", "d-7", ClientKind::python_sdk});
    if (bind) {
      auto bound = sdk_service_bind_session(*backend, bound_test_options());
      ASSERT_TRUE(bound);
    }
    client->response = std::unexpected(std::string("pipe closed"));  // ignored
    backend.reset();
    ASSERT_EQ(client->requests.size(), 1u) << bind;
    const DaemonRequest& sent = client->requests[0];
    EXPECT_EQ(sent.method, "session_end");
    EXPECT_EQ(sent.session_id, "d-7");
    EXPECT_EQ(sent.observation_origin, ObservationOrigin::direct);
    EXPECT_EQ(sent.client_kind, ClientKind::unknown);
    EXPECT_FALSE(sent.name);
    EXPECT_FALSE(sent.args);
  }
}

TEST(BoundSessionDrop, WorkerAndRemoteSessionsAreReleasedOnceOnTheirOwnThread) {
  auto worker = std::make_shared<FakeWorker>();
  worker->answers.push_back(Json{{"session_handle", "h-9"}});
  auto backend = make_driver_backend(DriverBackend::PrivateWorker{worker});
  auto bound = sdk_service_bind_session(*backend, bound_test_options());
  ASSERT_TRUE(bound);
  close_bound_session(**bound);
  bound->reset();
  EXPECT_EQ(worker->closes.await(1), 1);
  {
    std::lock_guard lock(worker->mutex);
    EXPECT_EQ(worker->closed, std::vector<std::string>{"h-9"});
  }

  auto remote = std::make_shared<FakeRemote>();
  auto session = make_remote_bound_session(remote);
  std::shared_ptr<BoundSession> other = session;
  close_bound_session(*session);
  session.reset();
  other.reset();
  EXPECT_EQ(remote->releases.await(1), 1);
  EXPECT_EQ(remote->releases.get(), 1);

  // A remote record whose last reference goes without a close releases too.
  auto lone = std::make_shared<FakeRemote>();
  std::make_shared<RemoteSessionRecord>(lone).reset();
  EXPECT_EQ(lone->releases.await(1), 1);
}

// ---- Calls ---------------------------------------------------------------------------

struct FakeSessions {
  FakeEmbeddedEntries embedded_entries;
  std::shared_ptr<FakeWorker> worker = std::make_shared<FakeWorker>();
  std::shared_ptr<FakeDaemonClient> daemon = std::make_shared<FakeDaemonClient>();
  std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();

  std::shared_ptr<BoundSession> embedded() {
    auto backend = make_driver_backend(DriverBackend::Embedded{embedded_entries.driver()});
    return sdk_service_bind_session(*backend, bound_test_options()).value();
  }
  std::shared_ptr<BoundSession> private_worker() {
    worker->answers.push_back(Json{{"session_handle", "h-1"}});
    auto backend = make_driver_backend(DriverBackend::PrivateWorker{worker});
    return sdk_service_bind_session(*backend, bound_test_options()).value();
  }
  std::shared_ptr<BoundSession> trusted() {
    auto backend = make_driver_backend(DriverBackend::Daemon{daemon, "p", "d", ClientKind::cli});
    return sdk_service_bind_session(*backend, bound_test_options()).value();
  }
  std::shared_ptr<BoundSession> remote_session() { return make_remote_bound_session(remote); }
};

TEST(BoundSessionCall, ArgumentsThatAreNotAnObjectFailFirstOnEveryKind) {
  FakeSessions fakes;
  std::vector<std::shared_ptr<BoundSession>> sessions = {fakes.embedded(), fakes.private_worker(), fakes.trusted(),
                                                         fakes.remote_session()};
  const SdkError want{SdkError::InvalidArguments{"click", std::string(kArgumentsNotObject)}};
  for (int closed = 0; closed < 2; ++closed) {
    for (auto& session : sessions) {
      if (closed) close_bound_session(*session);
      for (const Json& arguments : {Json::array({1}), Json("x"), Json(nullptr)}) {
        auto called = session_call_tool(*session, "click", arguments);
        ASSERT_FALSE(called);
        EXPECT_EQ(called.error(), want) << session->value().index() << " " << arguments.dump();
      }
      auto text = session_call_tool_json(*session, "click", "[1]");
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), want);
    }
  }
  EXPECT_TRUE(fakes.embedded_entries.calls.empty());
  EXPECT_EQ(fakes.worker->requests.size(), 1u);  // the bind
  EXPECT_TRUE(fakes.daemon->connection->requests.empty());
  EXPECT_TRUE(fakes.remote->requests.empty());
  fakes.worker->closes.await(1);
  fakes.remote->releases.await(1);
}

TEST(BoundSessionCall, EachCarrierIsAskedForTheToolWithItsArguments) {
  FakeSessions fakes;
  const Json answer = {{"content", {{{"type", "text"}, {"text", "done"}}}}};

  auto embedded = fakes.embedded();
  fakes.embedded_entries.completions.push_back({kAbiOk, R"( {"content":[{"type":"text","text":"done"}]} )", ""});
  auto result = session_call_tool_json(*embedded, "snap", "{}");
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->text, "done");
  ASSERT_EQ(fakes.embedded_entries.calls.size(), 1u);
  EXPECT_EQ(fakes.embedded_entries.calls[0].name, "snap");
  EXPECT_EQ(fakes.embedded_entries.calls[0].arguments, "{}");
  // A completed call releases its operation without cancelling it.
  EXPECT_EQ(fakes.embedded_entries.released, 1);
  EXPECT_EQ(fakes.embedded_entries.cancelled, 0);

  auto worker = fakes.private_worker();
  fakes.worker->answers.push_back(answer);
  ASSERT_TRUE(session_call_tool_json(*worker, "snap", R"({"a":1})"));
  const PrivateWorkerRequest& asked = fakes.worker->requests.back();
  EXPECT_EQ(asked.operation, "call");
  EXPECT_EQ(asked.name, "snap");
  EXPECT_EQ(asked.session_handle, "h-1");
  EXPECT_EQ(compact(asked.arguments), R"({"a":1})");

  auto trusted = fakes.trusted();
  fakes.daemon->connection->answers.push_back(answer);
  ASSERT_TRUE(session_call_tool(*trusted, "snap", Json{{"a", 1}}));
  const DaemonRequest& sent = fakes.daemon->connection->requests.back();
  EXPECT_EQ(sent.method, "trusted_session_call");
  EXPECT_EQ(sent.name, "snap");
  ASSERT_TRUE(sent.args);
  EXPECT_EQ(compact(*sent.args), R"({"a":1})");
  EXPECT_FALSE(sent.session_id || sent.observation_origin || sent.client_kind);

  auto remote = fakes.remote_session();
  fakes.remote->answers.push_back(answer);
  ASSERT_TRUE(session_call_tool(*remote, "snap", Json::object()));
  EXPECT_EQ(fakes.remote->requests.back().operation, "call");
  EXPECT_EQ(fakes.remote->requests.back().name, "snap");

  // Carrier errors pass unchanged; a result that breaks the contract is the
  // decoder's error.
  fakes.remote->answers.push_back(std::unexpected(SdkError{SdkError::Interrupted{"lost", ActionCompletion::unknown}}));
  EXPECT_EQ(error_text(session_call_tool(*remote, "snap", Json::object())),
            "driver action was interrupted (Unknown): lost");
  fakes.remote->answers.push_back(Json("not a result"));
  EXPECT_EQ(error_text(session_call_tool(*remote, "snap", Json::object())),
            "invalid daemon response: tool result must be a JSON object");
  worker.reset();
  remote.reset();
  fakes.worker->closes.await(1);
  fakes.remote->releases.await(1);
}

TEST(BoundSessionCall, EmbeddedCompletionsAndRefusalsMapToSdkErrors) {
  struct Case {
    std::optional<FakeEmbeddedEntries::Completion> completion;
    std::optional<FakeEmbeddedEntries::Refusal> refusal;
    bool drop = false;
    std::string want;
    int cancelled = 0;
    int released = 1;
  };
  const Case cases[] = {
      {FakeEmbeddedEntries::Completion{kAbiOk, "", ""}, {}, false,
       "invalid daemon response: click returned invalid session JSON: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal at line 1 column 0"},
      {FakeEmbeddedEntries::Completion{kAbiOk, R"({"content":[]} {})", ""}, {}, false,
       "invalid daemon response: click returned invalid session JSON: syntax error while parsing value - unexpected "
       "'{'; expected end of input at line 1 column 16"},
      {FakeEmbeddedEntries::Completion{kAbiExecutorUnavailable, "", "E"}, {}, false, "invalid daemon response: click: E"},
      {FakeEmbeddedEntries::Completion{kAbiShutDown, "", "E"}, {}, false, "the Zor Driver SDK has been shut down"},
      {FakeEmbeddedEntries::Completion{kAbiNullPointer, "", "E"}, {}, false, "invalid SDK configuration: E"},
      {{}, FakeEmbeddedEntries::Refusal{kAbiInvalidArgument, "tool name must not be empty"}, false,
       "invalid SDK configuration: tool name must not be empty", 0, 0},
      {{}, FakeEmbeddedEntries::Refusal{kAbiPanicked, "boom"}, false, "invalid daemon response: click: boom", 0, 0},
      {{}, {}, true, "invalid daemon response: click session ABI completion callback was dropped", 1, 1},
  };
  for (const Case& c : cases) {
    FakeEmbeddedEntries fake;
    auto backend = make_driver_backend(DriverBackend::Embedded{fake.driver()});
    auto session = sdk_service_bind_session(*backend, bound_test_options()).value();
    if (c.completion) fake.completions.push_back(*c.completion);
    fake.call_refusal = c.refusal;
    fake.drop_callback = c.drop;
    EXPECT_EQ(error_text(session_call_tool_json(*session, "click", "{}")), c.want);
    EXPECT_EQ(fake.cancelled, c.cancelled) << c.want;
    EXPECT_EQ(fake.released, c.released) << c.want;
  }

  // A result nested past the reader's depth bound is refused, not walked.
  FakeEmbeddedEntries fake;
  auto backend = make_driver_backend(DriverBackend::Embedded{fake.driver()});
  auto session = sdk_service_bind_session(*backend, bound_test_options()).value();
  const std::string deep = R"({"content":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  fake.completions.push_back({kAbiOk, deep, ""});
  const std::string refused = error_text(session_call_tool_json(*session, "click", "{}"));
  EXPECT_TRUE(refused.starts_with("invalid daemon response: click returned invalid session JSON: ")) << refused;
}

TEST(BoundSessionCall, ThrowingCarriersAreContained) {
  // A carrier that throws stands for a blocking task that failed to join.
  class ThrowingWorker final : public PrivateWorkerHandle {
   public:
    std::expected<Json, SdkError> call(PrivateWorkerRequest, std::stop_token) override {
      throw std::runtime_error("worker task died");
    }
    void close_session(std::string) override { throw std::runtime_error("close died"); }
  };
  class ThrowingConnection final : public TrustedServiceConnection {
   public:
    std::expected<Json, SdkError> call(DaemonRequest, std::stop_token) override {
      throw std::runtime_error("daemon task died");
    }
    void mark_needs_resume() override { throw std::runtime_error("mark died"); }
    void end() override { throw std::runtime_error("end died"); }
  };
  BoundSession worker(std::in_place_type<BoundSession::PrivateWorker>, "h", std::make_shared<ThrowingWorker>());
  EXPECT_EQ(error_text(session_call_tool(worker, "click", Json::object())),
            "private worker error: join private worker request: worker task died");
  BoundSession service(std::in_place_type<BoundSession::TrustedService>, std::make_shared<ThrowingConnection>());
  EXPECT_EQ(error_text(session_call_tool(service, "click", Json::object())),
            "invalid daemon response: join trusted service request: daemon task died");
  // Their clean-ups throw too, and nothing escapes the end or the drop.
  close_bound_session(service);
}

// ---- End ------------------------------------------------------------------------------

TEST(BoundSessionEnd, TheLabelIsTheOnlyArgument) {
  FakeEmbeddedEntries fake;
  auto backend = make_driver_backend(DriverBackend::Embedded{fake.driver()});
  for (const std::optional<std::string>& label : {std::optional<std::string>{}, std::optional<std::string>{"lab"}}) {
    auto session = sdk_service_bind_session(*backend, bound_test_options()).value();
    fake.completions.push_back({kAbiOk, compact(*testing::fake_end_reply()), ""});
    auto ended = session_end(*session, label);
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(ended->session, "work");
    EXPECT_FALSE(ended->active);
  }
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].name, "end_session");
  EXPECT_EQ(fake.calls[0].arguments, "{}");
  EXPECT_EQ(fake.calls[1].arguments, R"({"session":"lab"})");
  EXPECT_EQ(fake.destroyed, 2);
}

TEST(BoundSessionEnd, TheAnswerDecidesTheOutcomeAndTheTransportIsReleasedAnyway) {
  auto reply = [](Json structured, bool error = false, std::string text = "") {
    Json result = Json::object();
    result["content"] = Json::array({{{"type", "text"}, {"text", text}}});
    if (!structured.is_discarded()) result["structuredContent"] = std::move(structured);
    result["isError"] = error;
    return result;
  };
  const Json none(Json::value_t::discarded);
  const std::string invalid = "invalid daemon response: end_session returned an invalid typed result: ";
  const std::string omitted = "invalid daemon response: end_session response omitted structuredContent";
  struct Case {
    Json reply;
    std::string want;
  };
  const Case cases[] = {
      {reply({{"session", "work"}, {"active", false}, {"recording", nullptr}}), "ok:work"},
      {reply(Json::array({"work", false})), omitted},
      {reply({{"session", "work"}, {"active", true}}), invalid + "active must be false"},
      {reply({{"active", false}}), invalid + "missing field `session`"},
      {reply({{"session", nullptr}, {"active", false}}), invalid + "invalid type: null, expected a string"},
      {reply(none), omitted},
      {reply("work"), omitted},
      {reply({{"refusal", {{"code", "session_busy"}, {"message", "still recording"}}}}, true),
       "failed:end_session failed: still recording:session_busy"},
      {reply({{"message", "top"}, {"refusal", {{"message", "inner"}}}}, true), "failed:end_session failed: top:"},
      {reply(none, true, "plain text"), "failed:end_session failed: plain text:"},
  };
  for (const Case& c : cases) {
    auto worker = std::make_shared<FakeWorker>();
    worker->answers.push_back(Json{{"session_handle", "h-1"}});
    auto backend = make_driver_backend(DriverBackend::PrivateWorker{worker});
    auto session = sdk_service_bind_session(*backend, bound_test_options()).value();
    worker->answers.push_back(c.reply);
    auto ended = session_end(*session, std::nullopt);
    std::string got;
    if (ended) {
      got = "ok:" + ended->session;
    } else if (const auto* failed = std::get_if<SdkError::Failed>(&ended.error().value)) {
      got = "failed:" + ended.error().text() + ":" + failed->code;
    } else {
      got = ended.error().text();
    }
    EXPECT_EQ(got, c.want) << c.reply.dump();
    EXPECT_EQ(worker->closes.get(), 1) << c.want;  // released inline, before the end returns
    session.reset();
    EXPECT_EQ(worker->closes.get(), 1) << c.want;
  }
}

TEST(BoundSessionEnd, AFailedCallReleasesNothingAndASecondEndIsShutDown) {
  FakeSessions fakes;
  auto worker = fakes.private_worker();
  fakes.worker->answers.push_back(std::unexpected(SdkError{SdkError::PrivateWorker{"pipe broke"}}));
  EXPECT_EQ(error_text(session_end(*worker, std::nullopt)), "private worker error: pipe broke");
  EXPECT_EQ(fakes.worker->closes.get(), 0);
  fakes.worker->answers.push_back(*testing::fake_end_reply());
  ASSERT_TRUE(session_end(*worker, std::nullopt));
  EXPECT_EQ(fakes.worker->closes.get(), 1);

  auto embedded = fakes.embedded();
  fakes.embedded_entries.completions.push_back({kAbiOk, compact(*testing::fake_end_reply(true)), ""});
  EXPECT_EQ(error_text(session_end(*embedded, std::nullopt)),
            "invalid daemon response: end_session returned an invalid typed result: active must be false");
  EXPECT_EQ(fakes.embedded_entries.destroyed, 1);

  auto trusted = fakes.trusted();
  fakes.daemon->connection->answers.push_back(*testing::fake_end_reply());
  ASSERT_TRUE(session_end(*trusted, std::nullopt));
  EXPECT_EQ(fakes.daemon->connection->ends.get(), 1);

  auto remote = fakes.remote_session();
  fakes.remote->answers.push_back(*testing::fake_end_reply());
  ASSERT_TRUE(session_end(*remote, std::nullopt));
  EXPECT_EQ(fakes.remote->releases.await(1), 1);

  const std::size_t embedded_calls = fakes.embedded_entries.calls.size();
  const std::size_t worker_requests = fakes.worker->requests.size();
  for (auto* session : {&worker, &embedded, &trusted, &remote}) {
    EXPECT_EQ(error_text(session_end(**session, std::nullopt)), "the Zor Driver SDK has been shut down");
    EXPECT_EQ(error_text(session_call_tool_json(**session, "click", "{}")), "the Zor Driver SDK has been shut down");
    session->reset();
  }
  // The second ends reached no carrier, and the drops released nothing more.
  EXPECT_EQ(fakes.embedded_entries.calls.size(), embedded_calls);
  EXPECT_EQ(fakes.worker->requests.size(), worker_requests);
  EXPECT_EQ(fakes.worker->closes.get(), 1);
  EXPECT_EQ(fakes.embedded_entries.destroyed, 1);
  EXPECT_EQ(fakes.daemon->connection->ends.get(), 1);
  EXPECT_EQ(fakes.daemon->connection->marks.get(), 0);
  EXPECT_EQ(fakes.remote->releases.get(), 1);
}

TEST(BoundSessionEnd, OfConcurrentEndsExactlyOneReleases) {
  FakeSessions fakes;
  auto worker = fakes.private_worker();
  auto trusted = fakes.trusted();
  constexpr int kEnders = 8;
  for (int i = 0; i < kEnders; ++i) {
    fakes.worker->answers.push_back(*testing::fake_end_reply());
    fakes.daemon->connection->answers.push_back(*testing::fake_end_reply());
  }
  std::vector<std::thread> enders;
  for (int i = 0; i < kEnders; ++i) {
    enders.emplace_back([&] {
      (void)session_end(*worker, std::nullopt);
      (void)session_end(*trusted, std::nullopt);
    });
  }
  for (auto& ender : enders) ender.join();
  worker.reset();
  trusted.reset();
  EXPECT_EQ(fakes.worker->closes.get(), 1);
  EXPECT_EQ(fakes.daemon->connection->ends.get(), 1);
  EXPECT_EQ(fakes.daemon->connection->marks.get(), 0);
}

// ---- List -----------------------------------------------------------------------------

TEST(BoundSessionList, ADaemonIsCheckedThenAskedForTheList) {
  struct Case {
    std::expected<DaemonResponse, std::string> response;
    std::string want;
  };
  const Case cases[] = {
      {DaemonResponse{true, Json{{"tools", Json::array()}, {"b", 1}, {"a", 2}}, {}, {}}, R"({"tools":[],"b":1,"a":2})"},
      {DaemonResponse{true, std::nullopt, {}, {}}, "null"},
      {DaemonResponse{false, std::nullopt, std::nullopt, 3}, "invalid daemon response: list request failed"},
      {DaemonResponse{false, std::nullopt, "busy", {}}, "invalid daemon response: busy"},
      {std::unexpected(std::string("daemon closed connection without response")),
       R"(daemon transport error on \\.\pipe\zor: daemon closed connection without response)"},
  };
  for (const Case& c : cases) {
    auto client = std::make_shared<FakeDaemonClient>();
    client->response = c.response;
    auto backend = make_driver_backend(DriverBackend::Daemon{client, R"(\\.\pipe\zor)", "d-3", ClientKind::cli});
    auto listed = driver_list_tools(*backend);
    EXPECT_EQ(listed ? *listed : listed.error().text(), c.want);
    EXPECT_EQ(client->metadata_queries, 1);
    ASSERT_EQ(client->requests.size(), 1u);
    const DaemonRequest& sent = client->requests[0];
    EXPECT_EQ(sent.method, "list");
    EXPECT_FALSE(sent.name || sent.args);
    EXPECT_EQ(sent.session_id, "d-3");
    EXPECT_EQ(sent.observation_origin, ObservationOrigin::direct);
    EXPECT_EQ(sent.client_kind, ClientKind::cli);
  }
}

TEST(BoundSessionList, NoListRequestReachesADaemonThatFailsItsHandshake) {
  auto good = [] {
    return DaemonMetadata{.driver_version = "0.73.1",
                   .contract_version = std::string(kSdkContractVersion),
                   .tools_list_schema_version = std::string(kSdkToolsListSchemaVersion),
                   .capability_version = std::string(kSdkCapabilityVersion),
                   .mcp_protocol_version = std::string(kSdkMcpProtocolVersion)};
  };
  DaemonMetadata contract = good();
  contract.contract_version = "0.9.1";
  contract.mcp_protocol_version = "2024-11-05";  // only the first mismatch is named
  DaemonMetadata tools = good();
  tools.tools_list_schema_version = "2";
  DaemonMetadata capability = good();
  capability.capability_version = "";
  DaemonMetadata protocol = good();
  protocol.mcp_protocol_version = "2024-11-05";
  struct Case {
    std::expected<DaemonMetadata, std::string> metadata;
    std::string want;
  };
  const Case cases[] = {
      {contract, "invalid daemon response: incompatible daemon: contract version 0.9.1 does not match SDK 0.9.0"},
      {tools, "invalid daemon response: incompatible daemon: tools-list schema version 2 does not match SDK 1"},
      {capability, "invalid daemon response: incompatible daemon: capability version  does not match SDK 1"},
      {protocol,
       "invalid daemon response: incompatible daemon: MCP protocol version 2024-11-05 does not match SDK 2025-06-18"},
      {std::unexpected(std::string("open pipe: The system cannot find the file specified. (os error 2)")),
       R"(daemon transport error on \\.\pipe\gone: open pipe: The system cannot find the file specified. (os error 2))"},
  };
  for (const Case& c : cases) {
    auto client = std::make_shared<FakeDaemonClient>();
    client->metadata = c.metadata;
    auto backend = make_driver_backend(DriverBackend::Daemon{client, R"(\\.\pipe\gone)", "d", ClientKind::cli});
    EXPECT_EQ(error_text(driver_list_tools(*backend)), c.want);
    EXPECT_TRUE(client->requests.empty());
    EXPECT_EQ(client->paths, std::vector<std::string>{R"(\\.\pipe\gone)"});
  }
}

TEST(BoundSessionList, WorkerAndRemoteAreAskedListWithNothingElse) {
  auto worker = std::make_shared<FakeWorker>();
  worker->answers.push_back(Json{{"tools", Json::array({{{"name", "z"}, {"a", 1}}})}});
  auto worker_backend = make_driver_backend(DriverBackend::PrivateWorker{worker});
  EXPECT_EQ(driver_list_tools(*worker_backend).value_or("failed"), R"({"tools":[{"name":"z","a":1}]})");
  ASSERT_EQ(worker->requests.size(), 1u);
  EXPECT_EQ(worker->requests[0].operation, "list");
  EXPECT_FALSE(worker->requests[0].name || worker->requests[0].session_handle);
  EXPECT_TRUE(worker->requests[0].arguments.is_null());
  worker->answers.push_back(std::unexpected(SdkError{SdkError::ShutDown{}}));
  EXPECT_EQ(error_text(driver_list_tools(*worker_backend)), "the Zor Driver SDK has been shut down");

  auto remote = std::make_shared<FakeRemote>();
  auto remote_backend = make_driver_backend(DriverBackend::Remote{remote});
  EXPECT_EQ(driver_list_tools(*remote_backend).value_or("failed"), "null");
  ASSERT_EQ(remote->requests.size(), 1u);
  EXPECT_EQ(remote->requests[0].operation, "list");
  EXPECT_FALSE(remote->requests[0].name);
  EXPECT_TRUE(remote->requests[0].arguments.is_null());
  remote->answers.push_back(std::unexpected(SdkError{SdkError::RemoteDriver{"carrier down"}}));
  EXPECT_EQ(error_text(driver_list_tools(*remote_backend)), "remote Driver error: carrier down");
}

}  // namespace
}  // namespace zor::driver::sdk
