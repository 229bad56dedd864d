#include <gtest/gtest.h>

#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/sdk/bound_session.h"
#include "driver/sdk/remote/remote_carrier.h"

namespace zor::driver::sdk::remote {
namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = 5s;  // a wait this long has failed

// A carrier scripted by the test, logging what it was asked.
class FakeCarrier final : public RemoteCarrier {
 public:
  using Answer = std::function<std::expected<RemoteResponse, std::string>(const RemoteRequest&, std::stop_token)>;

  std::expected<RemoteCapabilities, std::string> capabilities(std::stop_token) override {
    std::lock_guard lock(mutex_);
    ++capability_calls;
    return caps;
  }
  std::expected<RemoteResponse, std::string> request(RemoteRequest request, std::stop_token stop) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests.push_back(request);
      answer = this->answer;
    }
    changed_.notify_all();
    if (!answer) return echo(request);
    return answer(request, stop);
  }
  void release() override {
    {
      std::lock_guard lock(mutex_);
      ++releases;
    }
    changed_.notify_all();
  }
  void cancel(std::string request_id) override {
    {
      std::lock_guard lock(mutex_);
      cancels.push_back(std::move(request_id));
    }
    changed_.notify_all();
  }

  // A correct answer to `request`.
  static RemoteResponse echo(const RemoteRequest& request) {
    RemoteResponse response;
    response.request_id = request.request_id;
    response.ok = true;
    response.result = Json{{"operation", request.operation}, {"name", request.name.value_or("")}};
    return response;
  }

  bool await(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, kGuard, ready);
    if (!seen) ADD_FAILURE() << "waited in vain";
    return seen;
  }
  template <class T>
  T read(const T& field) {
    std::lock_guard lock(mutex_);
    return field;
  }

  std::expected<RemoteCapabilities, std::string> caps = RemoteCapabilities{1, 1, true};
  Answer answer;
  int capability_calls = 0;
  std::vector<RemoteRequest> requests;
  std::vector<std::string> cancels;
  int releases = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

std::string error_text(const std::expected<Json, SdkError>& outcome) {
  return outcome ? "ok:" + compact(*outcome) : outcome.error().text();
}

std::expected<Json, SdkError> ask(const std::shared_ptr<FakeCarrier>& carrier, std::string operation = "call",
                                  std::optional<std::string> name = "click", std::stop_token stop = {},
                                  const RemoteRequestOptions& options = {}) {
  return remote_request(carrier, operation, std::move(name), Json::object(), std::move(stop), options);
}

TEST(RemoteRequest, CapabilitiesAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::expected<RemoteCapabilities, std::string> caps;
    std::string want;
  };
  const std::vector<Case> cases{
      {std::unexpected(std::string("carrier down")), "remote Driver error: carrier down"},
      {RemoteCapabilities{2, 3, true},
       "invalid daemon response: remote Driver envelope version 1 is outside carrier range 2..=3"},
      {RemoteCapabilities{0, 0, true},
       "invalid daemon response: remote Driver envelope version 1 is outside carrier range 0..=0"},
      {RemoteCapabilities{0, 1, true}, R"(ok:{"operation":"call","name":"click"})"},
      {RemoteCapabilities{1, 5, true}, R"(ok:{"operation":"call","name":"click"})"},
      {RemoteCapabilities{1, 1, false}, "invalid daemon response: remote Driver carrier does not support request cancellation"},
  };
  for (const Case& c : cases) {
    auto carrier = std::make_shared<FakeCarrier>();
    carrier->caps = c.caps;
    EXPECT_EQ(error_text(ask(carrier)), c.want);
    EXPECT_EQ(carrier->read(carrier->requests).size(), c.want.starts_with("ok:") ? 1u : 0u) << c.want;
  }
  // Every request asks for the capabilities itself.
  auto carrier = std::make_shared<FakeCarrier>();
  ASSERT_TRUE(ask(carrier));
  ASSERT_TRUE(ask(carrier, "list", std::nullopt));
  EXPECT_EQ(carrier->read(carrier->capability_calls), 2);
}

TEST(RemoteRequest, RequestsCarryAFreshUuidEnvelopeOneAndAWallClockDeadline) {
  ManualClock clock(Clock::System(std::chrono::milliseconds(1'700'000'000'123)) + std::chrono::microseconds(900));
  auto carrier = std::make_shared<FakeCarrier>();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ask(carrier, "call", "click", {}, {.clock = &clock}));
  const auto requests = carrier->read(carrier->requests);
  ASSERT_EQ(requests.size(), 200u);
  EXPECT_EQ(requests[0].envelope_version, 1u);
  EXPECT_EQ(requests[0].operation, "call");
  EXPECT_EQ(requests[0].name, "click");
  EXPECT_EQ(requests[0].deadline_unix_ms, 1'700'000'000'123u + 120'000u);
  EXPECT_NE(requests[0].request_id, requests[1].request_id);

  // Python's reading of every id: a version-4 UUID whose text is ours.
  char name[] = "/tmp/zor-remote-ids-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string path = std::string(name) + "/ids";
  {
    std::ofstream file(path);
    for (const RemoteRequest& request : requests) file << request.request_id << "\n";
  }
  const std::string check =
      "/usr/bin/python3 -c \"import sys, uuid; ids = open(sys.argv[1]).read().split(); "
      "sys.exit(0 if len(ids) == 200 and all(uuid.UUID(i).version == 4 and str(uuid.UUID(i)) == i and "
      "uuid.UUID(i).variant == uuid.RFC_4122 for i in ids) else 1)\" " + path;
  const int status = std::system(check.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove_all(name);

  // Before 1970 the deadline is the two minutes alone.
  clock.set_wall(Clock::System(-std::chrono::hours(24)));
  ASSERT_TRUE(ask(carrier, "call", "click", {}, {.clock = &clock}));
  EXPECT_EQ(carrier->read(carrier->requests).back().deadline_unix_ms, 120'000u);
  EXPECT_EQ(remote_deadline_unix_ms(Clock::System{}), 120'000u);
}

TEST(RemoteRequest, ACarrierFailureCancelsThatRequestOnce) {
  for (const std::string operation : {"call", "list"}) {
    SCOPED_TRACE(operation);
    auto carrier = std::make_shared<FakeCarrier>();
    carrier->answer = [](const RemoteRequest&, std::stop_token) -> std::expected<RemoteResponse, std::string> {
      return std::unexpected(std::string("link lost"));
    };
    auto outcome = ask(carrier, operation, operation == "call" ? std::optional<std::string>("click") : std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    if (operation == "call") {
      EXPECT_EQ(outcome.error(), (SdkError{SdkError::Interrupted{"link lost", ActionCompletion::unknown}}));
    } else {
      EXPECT_EQ(outcome.error(), (SdkError{SdkError::RemoteDriver{"link lost"}}));
    }
    ASSERT_TRUE(carrier->await([&] { return !carrier->cancels.empty(); }));
    EXPECT_EQ(carrier->read(carrier->cancels), std::vector<std::string>{carrier->read(carrier->requests)[0].request_id});
  }
}

TEST(RemoteRequest, ResponsesAreCheckedAndNeverCancelled) {
  struct Case {
    std::function<void(RemoteResponse&)> change;
    std::string want;
  };
  const std::vector<Case> cases{
      {[](RemoteResponse& r) { r.request_id = "00000000-0000-4000-8000-000000000000"; },
       "invalid daemon response: remote Driver response identity mismatch"},
      {[](RemoteResponse& r) { r.envelope_version = 2; },
       "invalid daemon response: remote Driver response identity mismatch"},
      {[](RemoteResponse& r) { r.completion_known = false; },
       "driver action was interrupted (Unknown): remote completion is unknown"},
      {[](RemoteResponse& r) {
         r.completion_known = false;
         r.error = "half done";
       },
       "driver action was interrupted (Unknown): half done"},
      {[](RemoteResponse& r) {
         r.ok = false;
         r.result.reset();
       },
       "click failed: remote Driver request failed"},
      {[](RemoteResponse& r) { r.result.reset(); }, "ok:null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto carrier = std::make_shared<FakeCarrier>();
    carrier->answer = [&](const RemoteRequest& request, std::stop_token) -> std::expected<RemoteResponse, std::string> {
      if (request.operation == "fail") return std::unexpected(std::string("x"));
      RemoteResponse response = FakeCarrier::echo(request);
      c.change(response);
      return response;
    };
    EXPECT_EQ(error_text(ask(carrier)), c.want);
    // A failing request afterwards is the only one cancelled.
    (void)ask(carrier, "fail", std::nullopt);
    ASSERT_TRUE(carrier->await([&] { return !carrier->cancels.empty(); }));
    EXPECT_EQ(carrier->read(carrier->cancels), std::vector<std::string>{carrier->read(carrier->requests)[1].request_id});
  }
  auto carrier = std::make_shared<FakeCarrier>();
  carrier->answer = [](const RemoteRequest& request, std::stop_token) -> std::expected<RemoteResponse, std::string> {
    RemoteResponse response = FakeCarrier::echo(request);
    response.ok = false;
    return response;
  };
  EXPECT_EQ(ask(carrier).error(), (SdkError{SdkError::Failed{"click", "remote Driver request failed", ""}}));
}

TEST(RemoteRequest, ACallerThatGivesUpReturnsAtOnceAndTheCancelIsSentOnce) {
  auto carrier = std::make_shared<FakeCarrier>();
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  // The carrier ignores the stop token and answers only when let go.
  carrier->answer = [released](const RemoteRequest& request, std::stop_token) -> std::expected<RemoteResponse, std::string> {
    released.wait();
    return FakeCarrier::echo(request);
  };
  std::stop_source stop;
  std::expected<Json, SdkError> outcome;
  std::thread caller([&] { outcome = ask(carrier, "call", "click", stop.get_token()); });
  ASSERT_TRUE(carrier->await([&] { return !carrier->requests.empty(); }));
  stop.request_stop();
  caller.join();  // returned at once, and the giving-up thread is gone
  EXPECT_EQ(error_text(outcome), "invalid daemon response: click: Zor Driver operation was cancelled");
  ASSERT_TRUE(carrier->await([&] { return !carrier->cancels.empty(); }));
  EXPECT_EQ(carrier->read(carrier->cancels), std::vector<std::string>{carrier->read(carrier->requests)[0].request_id});
  let_go.set_value();
  // Given up before the request: nothing is sent and nothing cancelled.
  EXPECT_EQ(error_text(ask(carrier, "call", "click", stop.get_token())),
            "invalid daemon response: click: Zor Driver operation was cancelled");
  EXPECT_EQ(carrier->read(carrier->requests).size(), 1u);
  // The late response changes nothing; a later failure is the second cancel.
  carrier->answer = [](const RemoteRequest&, std::stop_token) -> std::expected<RemoteResponse, std::string> {
    return std::unexpected(std::string("x"));
  };
  (void)ask(carrier, "list", std::nullopt);
  ASSERT_TRUE(carrier->await([&] { return carrier->cancels.size() == 2; }));
  EXPECT_EQ(carrier->read(carrier->cancels)[1], carrier->read(carrier->requests)[1].request_id);
}

TEST(RemoteRequest, ConcurrentRequestsAreToldApartByTheirIds) {
  auto carrier = std::make_shared<FakeCarrier>();
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  std::string answered_first;
  carrier->answer = [&](const RemoteRequest& request, std::stop_token) -> std::expected<RemoteResponse, std::string> {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // "b" answers first, then "a".
    changed.wait_for(lock, kGuard, [&] { return arrived == 2 && (request.name == "b" || !answered_first.empty()); });
    if (answered_first.empty()) answered_first = *request.name;
    changed.notify_all();
    return FakeCarrier::echo(request);
  };
  auto a = std::async(std::launch::async, [&] { return ask(carrier, "call", "a"); });
  auto b = std::async(std::launch::async, [&] { return ask(carrier, "call", "b"); });
  EXPECT_EQ(error_text(a.get()), R"(ok:{"operation":"call","name":"a"})");
  EXPECT_EQ(error_text(b.get()), R"(ok:{"operation":"call","name":"b"})");
  EXPECT_EQ(answered_first, "b");
}

TEST(RemoteRequest, BoundSessionsRunUnchangedOverTheCarrier) {
  auto carrier = std::make_shared<FakeCarrier>();
  carrier->answer = [](const RemoteRequest& request, std::stop_token) -> std::expected<RemoteResponse, std::string> {
    RemoteResponse response = FakeCarrier::echo(request);
    response.result = request.operation == "list" ? Json{{"tools", Json::array()}}
                                                  : Json{{"content", {{{"type", "text"}, {"text", "done"}}}}};
    return response;
  };
  auto backend = make_driver_backend(DriverBackend::Remote{std::make_shared<RemoteCarrierSession>(carrier)});
  // A remote bind is refused at once, without any I/O.
  TrustedSessionOptions options;
  options.public_session = "work";
  EXPECT_FALSE(sdk_service_bind_session(*backend, options));
  EXPECT_EQ(carrier->read(carrier->capability_calls), 0);
  EXPECT_EQ(driver_list_tools(*backend).value_or("failed"), R"({"tools":[]})");
  {
    auto session = make_remote_bound_session(std::make_shared<RemoteCarrierSession>(carrier));
    auto called = session_call_tool(*session, "snap", Json{{"x", 1}});
    ASSERT_TRUE(called) << called.error().text();
    EXPECT_EQ(called->text, "done");
  }
  // Dropped without an end: released once, on a detached thread.
  ASSERT_TRUE(carrier->await([&] { return carrier->releases == 1; }));
  const auto requests = carrier->read(carrier->requests);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].operation, "list");
  EXPECT_EQ(requests[1].name, "snap");
  EXPECT_EQ(compact(requests[1].arguments), R"({"x":1})");
}

}  // namespace
}  // namespace zor::driver::sdk::remote
