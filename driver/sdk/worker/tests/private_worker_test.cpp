#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/sdk/bound_session.h"
#include "driver/sdk/worker/private_worker.h"

namespace zor::driver::sdk::worker {
namespace {

using namespace std::chrono_literals;

std::string script_path() {
  const std::filesystem::path relative = "driver/sdk/worker/tests/fake_worker.py";
  std::error_code ignored;
  if (std::filesystem::exists(relative, ignored)) return std::filesystem::absolute(relative, ignored).string();
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
  for (; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / relative, ignored)) return (folder / relative).string();
  }
  return relative.string();
}

JobChild start(std::vector<std::string> argv) {
  auto child = JobChild::start(argv);
  if (!child) ADD_FAILURE() << child.error();
  return std::move(*child);
}

std::shared_ptr<PrivateWorkerClient> worker(const std::string& mode, PrivateWorkerOptions options = {},
                                            const std::string& log = "") {
  std::vector<std::string> argv{"/usr/bin/python3", script_path(), mode};
  if (!log.empty()) argv.push_back(log);
  return std::make_shared<PrivateWorkerClient>(start(argv), std::move(options));
}

// Waits until the process has exited, without reaping it.
void await_exit(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// Gone and reaped: no process and no zombie under the id.
bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

std::string error_text(const std::expected<Json, SdkError>& outcome) {
  return outcome ? "ok:" + compact(*outcome) : outcome.error().text();
}

std::expected<Json, SdkError> call(PrivateWorkerClient& client, std::string tool = "snap") {
  return client.private_worker_call("call", std::move(tool), Json::object(), "h-1");
}

TEST(ChannelRecords, WritesRequestsAndReadsResponsesStrictly) {
  ChannelRequest request{.request_id = 7, .generation = "g", .operation = "list"};
  EXPECT_EQ(channel_request_text(request).value_or("failed"),
            R"({"protocol_version":1,"request_id":7,"generation":"g","operation":"list"})");
  request.name = "snap";
  request.arguments = Json{{"b", 1}, {"a", 2}};
  request.session_handle = "h";
  EXPECT_EQ(channel_request_text(request).value_or("failed"),
            R"({"protocol_version":1,"request_id":7,"generation":"g","operation":"list","name":"snap",)"
            R"("arguments":{"b":1,"a":2},"session_handle":"h"})");

  const std::string head = R"("protocol_version":1,"request_id":18446744073709551615,"generation":"g",)";
  auto full = read_channel_response("{" + head + R"("ok":true,"completion":"completed","result":[1],"x":{}})" + "\n");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->request_id, UINT64_MAX);
  EXPECT_EQ(compact(*full->result), "[1]");
  auto array = read_channel_response(R"([1,2,"g",false,"unknown",null,"c","e"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->completion, ChannelCompletion::unknown);
  EXPECT_EQ(array->error_code, "c");
  for (const std::string& bad : std::vector<std::string>{
           "{" + head + R"("ok":true,"ok":true,"completion":"completed"})",  // repeated
           "{" + head + R"("completion":"completed"})",                     // no ok
           "{" + head + R"("ok":1,"completion":"completed"})",              // wrong type
           "{" + head + R"("ok":true,"completion":"done"})",                // another completion
           std::string(R"({"protocol_version":4294967296,"request_id":1,"generation":"g","ok":true,"completion":"completed"})"),
           R"({"protocol_version":1,"request_id":-1,"generation":"g","ok":true,"completion":"completed"})",
           R"([1,2,"g",false,"unknown",null,"c"])",
           std::string("\n"),
       }) {
    EXPECT_FALSE(read_channel_response(bad).has_value()) << bad;
  }
}

// Each step of the start that fails is the start's error, and the process
// it made is killed and reaped first.
TEST(JobChild, AFailedStepOfTheStartIsItsErrorAndLeavesNoProcess) {
  const struct {
    const char* what;
    platform::ChildFaults faults;
    std::string want;  // "{pid}" stands for the started process's id
  } cases[] = {
      {"the creation", {.failing = {platform::ChildStep::create}}, "Permission denied (os error 13)"},
      {"the job", {.failing = {platform::ChildStep::create_job}}, "Permission denied (os error 13)"},
      {"the assignment", {.failing = {platform::ChildStep::assign}}, "Permission denied (os error 13)"},
      {"the thread snapshot", {.failing = {platform::ChildStep::thread_snapshot}}, "Permission denied (os error 13)"},
      {"no thread in the snapshot", {.hide_threads = true}, "no thread found for suspended process {pid}"},
      {"the thread's opening", {.failing = {platform::ChildStep::open_thread}}, "Permission denied (os error 13)"},
      {"the resume", {.failing = {platform::ChildStep::resume}}, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto children = platform::make_host_child_processes(c.faults);
    auto started = JobChild::start({"sleep", "1000"}, *children);
    ASSERT_FALSE(started.has_value());
    const auto marker = c.want.find("{pid}");
    if (marker == std::string::npos) {
      EXPECT_EQ(started.error(), c.want);
      continue;
    }
    const std::string head = c.want.substr(0, marker);
    ASSERT_TRUE(started.error().starts_with(head)) << started.error();
    const pid_t pid = static_cast<pid_t>(std::stol(started.error().substr(head.size())));
    EXPECT_TRUE(reaped(pid)) << pid;
  }
  auto missing = JobChild::start({"zor-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(JobChild::start({}).error(), "no program to start");
}

// Dropping the record ends the job, so a process the worker started in its
// group goes with it.
TEST(JobChild, DroppingTheRecordEndsTheWorkerAndItsGroup) {
  auto started = JobChild::start({"/bin/sh", "-c", "sleep 1000 & echo $!; wait"});
  ASSERT_TRUE(started.has_value()) << started.error();
  JobChild child = std::move(*started);
  const pid_t pid = child.pid();
  ChildPipe out = child.take_stdout();
  std::string line;
  std::byte chunk[64];
  while (line.find('\n') == std::string::npos) {
    const auto got = out.read(chunk);
    ASSERT_TRUE(got && *got > 0) << "the shell ended before it named its child";
    line.append(reinterpret_cast<const char*>(chunk), *got);
  }
  const pid_t grandchild = static_cast<pid_t>(std::stol(line));
  // Not ours to wait for: its end is watched through a descriptor of its own.
  const int watched = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  ASSERT_GE(watched, 0) << std::strerror(errno);
  { JobChild dropped = std::move(child); }
  EXPECT_TRUE(reaped(pid));
  pollfd ended{watched, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "the worker's own child outlived the record";
  ::close(watched);
}

TEST(PrivateWorker, AWorkerThatExitedFirstIsNotStartedThenShutDown) {
  auto client = std::make_shared<PrivateWorkerClient>(start({"true"}));
  await_exit(client->pid());
  EXPECT_EQ(call(*client).error(),
            (SdkError{SdkError::Interrupted{"private worker exited before the request was written",
                                            ActionCompletion::not_started}}));
  EXPECT_EQ(call(*client).error(), (SdkError{SdkError::ShutDown{}}));
  EXPECT_TRUE(client->worker_gone());
}

TEST(PrivateWorker, AnEchoedRequestIsUnparsableAndKillsTheWorker) {
  auto client = std::make_shared<PrivateWorkerClient>(start({"cat"}));
  auto echoed = call(*client);
  ASSERT_FALSE(echoed.has_value());
  EXPECT_EQ(echoed.error().kind(), SdkErrorKind::invalid_daemon_response);
  EXPECT_TRUE(error_text(echoed).starts_with("invalid daemon response: parse private worker response: missing field `ok`"))
      << error_text(echoed);
  EXPECT_TRUE(client->worker_gone());
  EXPECT_TRUE(reaped(client->pid()));
}

TEST(PrivateWorker, AWorkerThatNeverAnswersIsKilledAtTheTimeout) {
  auto client = std::make_shared<PrivateWorkerClient>(start({"sleep", "1000"}), PrivateWorkerOptions{.timeout = 200ms});
  EXPECT_EQ(call(*client).error(), (SdkError{SdkError::Interrupted{"private worker did not answer request 1 within 200ms",
                                                                   ActionCompletion::unknown}}));
  EXPECT_TRUE(reaped(client->pid()));
  EXPECT_EQ(call(*client).error(), (SdkError{SdkError::ShutDown{}}));
}

TEST(PrivateWorker, AnswersOfScriptedWorkers) {
  struct Case {
    std::string mode;
    std::string want;  // "ok:<result>" or the error's text
    bool killed;
  };
  const std::vector<Case> cases{
      {"answer", R"(ok:{"content":[{"type":"text","text":"done"}]})", false},
      {"no_result", "ok:null", false},
      {"no_newline", R"(ok:{"content":[{"type":"text","text":"done"}]})", false},
      {"eof", "driver action was interrupted (Unknown): private worker channel closed before completion was reported",
       true},
      {"not_started", "invalid daemon response: private worker reported success without completed execution", false},
      {"unknown", "driver action was interrupted (Unknown): private worker completion is unknown", false},
      {"failed_bare", "private worker error: worker_error: request failed", false},
      {"huge", "invalid daemon response: parse private worker response: response line exceeds 67108864 bytes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto client = worker(c.mode);
    EXPECT_EQ(error_text(call(*client)), c.want);
    EXPECT_EQ(client->worker_gone(), c.killed);
    if (c.killed) {
      EXPECT_TRUE(reaped(client->pid()));
    }
  }
  // An empty line is unparsable.
  auto empty = worker("empty_line");
  EXPECT_TRUE(error_text(call(*empty)).starts_with("invalid daemon response: parse private worker response: "));
  EXPECT_TRUE(empty->worker_gone());
}

TEST(PrivateWorker, AnAnswerGivenTwiceFailsTheNextCallAndKills) {
  auto client = worker("twice");
  ASSERT_TRUE(call(*client));
  EXPECT_EQ(error_text(call(*client)), "invalid daemon response: private worker response identity mismatch");
  EXPECT_TRUE(client->worker_gone());
}

TEST(PrivateWorker, BytesAfterTheLineStartTheNextResponse) {
  auto client = worker("extra_bytes");
  EXPECT_EQ(error_text(call(*client)), "ok:1");
  EXPECT_EQ(error_text(call(*client)), "ok:2");
  EXPECT_EQ(error_text(call(*client)), "ok:3");
}

TEST(PrivateWorker, ConcurrentCallsQueueAndEachTimeoutStartsAfterItsWrite) {
  // Each answer takes 1500 ms: the second call waits 1500 ms for the lock
  // and 1500 ms for its answer, more than its 2500 ms in all but not after
  // its own write (a second of margin for a loaded machine).
  auto client = worker("slow", PrivateWorkerOptions{.timeout = 2500ms});
  auto first = std::async(std::launch::async, [&] { return call(*client); });
  auto second = std::async(std::launch::async, [&] { return call(*client); });
  EXPECT_TRUE(first.get()) << "first";
  EXPECT_TRUE(second.get()) << "second";
}

TEST(PrivateWorker, KillingAnExitedWorkerOnlyMarksItGone) {
  PrivateWorkerIo io;
  JobChild child = start({"true"});
  const pid_t pid = child.pid();
  io.stdin_pipe = child.take_stdin();
  io.child = std::make_shared<LockedJobChild>(std::move(child));
  await_exit(pid);
  kill_worker(io);
  EXPECT_TRUE(io.worker_gone);
  EXPECT_FALSE(io.stdin_pipe);
  EXPECT_TRUE(reaped(pid));
}

TEST(PrivateWorker, CleanupStartsOnceAndAFailedStartKillsAtOnce) {
  int starts = 0;
  bool fail = false;
  std::vector<std::function<void()>> bodies;
  PrivateWorkerOptions options;
  options.start_cleanup_thread = [&](std::function<void()> body) -> std::expected<void, std::string> {
    ++starts;
    if (fail) return std::unexpected(std::string("Resource temporarily unavailable"));
    bodies.push_back(std::move(body));
    return {};
  };
  auto client = std::make_shared<PrivateWorkerClient>(start({"sleep", "1000"}), options);
  ASSERT_TRUE(client->schedule_worker_cleanup());
  ASSERT_TRUE(client->schedule_worker_cleanup());
  EXPECT_EQ(starts, 1);
  bodies.front()();  // the clean-up thread's body
  EXPECT_TRUE(reaped(client->pid()));

  fail = true;
  auto other = std::make_shared<PrivateWorkerClient>(start({"sleep", "1000"}), options);
  EXPECT_EQ(other->schedule_worker_cleanup().error(),
            (SdkError{SdkError::PrivateWorker{"schedule private worker cleanup: Resource temporarily unavailable; the "
                                              "worker was killed and is reaped when the client is dropped"}}));
  EXPECT_FALSE(other->cleanup_scheduled());
  // Killed without waiting: it has exited, and may be reaped already by the
  // client's own look after the kill.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(other->pid()), &info, WEXITED | WNOWAIT) != 0) {
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(reaped(other->pid()));
  }
  (void)other->schedule_worker_cleanup();
  EXPECT_EQ(starts, 3) << "a later call tries again";
  const pid_t pid = other->pid();
  other.reset();
  EXPECT_TRUE(reaped(pid)) << "reaped by the drop";
}

TEST(PrivateWorker, DroppingTheLastClientReturnsAfterTheWorkerExited) {
  auto client = std::make_shared<PrivateWorkerClient>(start({"sleep", "1000"}));
  const pid_t pid = client->pid();
  client.reset();
  EXPECT_TRUE(reaped(pid));
}

TEST(PrivateWorker, AGrandchildHoldingThePipeDoesNotHoldTheShutdown) {
  auto client = worker("grandchild");
  auto outcome = std::async(std::launch::async, [&] { return client->shutdown(300ms); });
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().error(),
            (SdkError{SdkError::Interrupted{
                "private worker shutdown exceeded its deadline; graceful exit was not observed",
                ActionCompletion::unknown}}));
  EXPECT_EQ(call(*client).error(), (SdkError{SdkError::ShutDown{}})) << "the client is shut down";
}

TEST(PrivateWorker, BoundSessionsRunUnchangedOverTheClient) {
  char name[] = "/tmp/zor-worker-test-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string log = std::string(name) + "/requests.log";
  {
    auto client = worker("answer", {}, log);
    auto backend = make_driver_backend(DriverBackend::PrivateWorker{client});
    TrustedSessionOptions options;
    options.public_session = "work";
    auto session = sdk_service_bind_session(*backend, options);
    ASSERT_TRUE(session) << session.error().text();
    auto called = session_call_tool(**session, "snap", Json{{"x", 1}});
    ASSERT_TRUE(called) << called.error().text();
    EXPECT_EQ(called->text, "done");
    EXPECT_EQ(driver_list_tools(*backend).value_or("failed"), R"({"tools":[{"name":"snap"}]})");
    ASSERT_TRUE(session_end(**session, std::nullopt));
  }
  std::ifstream file(log);
  std::vector<Json> requests;
  for (std::string line; std::getline(file, line);) requests.push_back(Json::parse(line));
  ASSERT_EQ(requests.size(), 5u);
  const std::vector<std::string> operations{"bind_session", "call", "list", "call", "close_session"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["operation"], operations[i]);
    EXPECT_EQ(requests[i]["request_id"], i + 1);
  }
  EXPECT_EQ(requests[1]["name"], "snap");
  EXPECT_EQ(requests[1]["session_handle"], "h-1");
  EXPECT_EQ(requests[3]["name"], "end_session");
  EXPECT_EQ(requests[4]["session_handle"], "h-1");
  EXPECT_FALSE(requests[4].contains("arguments"));
  std::filesystem::remove_all(name);
}

}  // namespace
}  // namespace zor::driver::sdk::worker
