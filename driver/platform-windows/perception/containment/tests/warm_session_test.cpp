// The warm worker against the fixture worker for real: one worker per
// client state reused in arrival order, ended when idle, dropped on every
// failure, and cancelled by the session's end; nothing of it left behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "driver/core/perception/client.h"
#include "driver/core/perception/worker/session.h"
#include "driver/platform-windows/perception/containment/launch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/pipes.h"
#include "tests/support/build_paths.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using namespace std::chrono_literals;
using contract::visual::VisualParseErrorCode;
using core::perception::cancel_client_state;
using core::perception::parse_warm;
using core::perception::PerceptionClientState;
using core::perception::WarmWorkerSettings;
using platform::sim::SimDesktop;

std::string warm_fixture() {
  return R"({"environment": [{"name": "TEMP", "value": "C:\\Users\\Ana\\Temp"}],
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Temp", "kind": "directory"},
      {"path": "C:\\Ext", "kind": "directory"},
      {"path": "C:\\Ext\\bundle", "kind": "directory"},
      {"path": "C:\\Ext\\bundle\\worker.exe", "kind": "file", "host_program": ")" + std::string(zor::build_paths::perception_fixture_worker) + R"("},
      {"path": "C:\\Ext\\state", "kind": "directory"},
      {"path": "C:\\Ext\\state\\runtime-acl.lock", "kind": "file"}]}})";
}

const std::vector<std::uint8_t> kWarmPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

using WarmOutcome = std::expected<Json, VisualParseError>;

std::string warm_outcome(const WarmOutcome& outcome) {
  if (outcome) return "ok";
  return outcome.error().message + (outcome.error().detail ? " | " + *outcome.error().detail : "");
}

// Real time bound for what the children do on their own (start, exit).
bool warm_eventually(const std::function<bool()>& done, std::chrono::seconds within = 20s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Alive and not waiting to be reaped.
bool warm_running(std::uint32_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return false;
  const std::string text(buffer, static_cast<std::size_t>(got));
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

struct WarmRig {
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<platform::ChildProcesses> children;
  std::unique_ptr<platform::sim::SimNamedPipes> pipes;
  std::unique_ptr<ContainedWorkerLauncher> launcher;
  ManualClock clock;
  std::shared_ptr<PerceptionClientState> state = std::make_shared<PerceptionClientState>();

  WarmRig() {
    desktop = std::move(*SimDesktop::from_text(warm_fixture()));
    platform::ChildFaults faults;
    faults.programs = desktop->volume_programs();
    children = platform::make_host_child_processes(std::move(faults));
    pipes = std::make_unique<platform::sim::SimNamedPipes>(desktop->faults(), &desktop->errors());
    launcher = std::make_unique<ContainedWorkerLauncher>(*desktop, *children, *pipes);
  }
  // The clean-up the state's drop hands to the reaper uses the desktop.
  // The idle expiry's thread may hold the state for a moment as the rig
  // lets go of it, and then ends it (and its worker's pipes) on that thread
  // after the rig's pipes are gone: it is stopped first, so the state ends
  // here.
  ~WarmRig() {
    if (state && state->expiry_waiter.joinable()) {
      state->expiry_waiter.request_stop();
      state->expiry_waiter.join();
    }
    state.reset();
    (void)wait_for_reapers(20s);
  }

  static PerceptionInstallation installation(std::vector<std::string> arguments, WarmWorkerSettings warm = {
                                                                                   20s, 20s, 5s, 10s}) {
    PerceptionInstallation out;
    out.worker_executable = "C:\\Ext\\bundle\\worker.exe";
    for (auto& argument : arguments) out.worker_arguments.emplace_back(argument);
    out.acl_lease = "C:\\Ext\\state\\runtime-acl.lock";
    out.max_frame_length = 1 << 20;
    out.request_deadline = 20s;
    out.warm = warm;
    return out;
  }

  WarmOutcome call(const PerceptionInstallation& installation, std::string capture_id = "cap-1", std::stop_token stop = {}) {
    return parse_warm(*launcher, clock, installation, state, capture_id, kWarmPng, 2, 1, std::move(stop));
  }

  std::size_t launches() const { return children->process_creations().size(); }
  std::uint32_t pid(std::size_t launch) const { return children->process_creations().at(launch).pid; }

  // The slot's worker's use count, taken as a call takes the slot; none
  // when the slot is empty.
  std::optional<std::uint64_t> slot_use_count() {
    auto held = FifoLock::acquire(state->warm_slot, system_clock(), {}, system_clock().now() + 20s);
    if (!held) {
      ADD_FAILURE() << "the slot stayed held";
      return std::nullopt;
    }
    if (!state->warm_worker) return std::nullopt;
    return state->warm_worker->use_count;
  }

  // The state ended (its worker with it); no child, no profile, the lease
  // free.
  void expect_nothing_left(const std::string& row) {
    state.reset();
    EXPECT_TRUE(wait_for_reapers(20s)) << row;
    for (const auto& record : children->process_creations()) {
      if (record.succeeded) {
        EXPECT_TRUE(warm_eventually([&] { return !warm_running(record.pid); })) << row << ": the child is gone";
      }
    }
    // An expiry already ending the worker as the state ended starts its
    // reaper from the expiry's own thread, which may come just after.
    EXPECT_TRUE(warm_eventually([&] { return desktop->security().profiles().empty(); })) << row;
    EXPECT_TRUE(wait_for_reapers(20s)) << row;
    // The cleanup gives the lease back last, after the profile: free soon
    // after, from whichever thread ran it.
    EXPECT_TRUE(warm_eventually([&] {
      return acquire_acl_coordination_lease(*desktop, u"C:\\Ext\\state\\runtime-acl.lock").has_value();
    })) << row << ": the lease is free";
  }
};

// Lines a fixture worker appended to its capture file: one per request.
std::vector<std::string> warm_captured_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string warm_scratch(const std::string& name) {
  const std::string path = ::testing::TempDir() + "zor-warm-" + name + "-" + std::to_string(::getpid());
  std::remove(path.c_str());
  return path;
}

TEST(WarmWorker, TwoCallsAtOnceShareOneWorkerAndTheLaterSuccessOwnsTheExpiry) {
  WarmRig rig;
  const auto installation = WarmRig::installation({});
  // Both calls queue behind the test's hold, so they are in the slot's
  // queue at once when it is let go.
  ASSERT_TRUE(rig.state->warm_slot.try_lock());
  auto first = std::async(std::launch::async, [&] { return rig.call(installation); });
  ASSERT_TRUE(warm_eventually([&] { return rig.state->warm_slot.waiting() == 1; }));
  auto second = std::async(std::launch::async, [&] { return rig.call(installation); });
  ASSERT_TRUE(warm_eventually([&] { return rig.state->warm_slot.waiting() == 2; }));
  rig.state->warm_slot.unlock();
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(warm_outcome(first.get()), "ok");
  EXPECT_EQ(warm_outcome(second.get()), "ok");
  EXPECT_EQ(rig.launches(), 1u);
  EXPECT_EQ(rig.slot_use_count(), 2u);

  // A third success 3 s later moves the expiry: the worker is still there
  // when the earlier successes' idle timeout has passed, and ends when the
  // latest one's has.
  rig.clock.advance(3s);
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  EXPECT_EQ(rig.slot_use_count(), 3u);
  rig.clock.await_waiters(1);  // the expiry waiter
  rig.clock.advance(7s);
  rig.clock.await_waiters(1);  // waiting again, for the later instant
  EXPECT_EQ(rig.slot_use_count(), 3u);
  EXPECT_TRUE(warm_running(rig.pid(0)));
  rig.clock.advance(3s);
  // Ended gracefully: its input closed, it exits on its own.
  EXPECT_TRUE(warm_eventually([&] { return !warm_running(rig.pid(0)); }));
  EXPECT_TRUE(warm_eventually([&] { return !rig.slot_use_count().has_value(); }));
  EXPECT_EQ(rig.launches(), 1u);
  // The next call starts anew.
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  EXPECT_EQ(rig.launches(), 2u);
  rig.expect_nothing_left("shared worker");
}

TEST(WarmWorker, AWorkerUnusedForExactlyTheIdleTimeoutIsEndedByTheNextCall) {
  WarmRig rig;
  // Each success arms the expiry for 20 s from then, so within it only
  // the call's own check (the idle timeout of the call's installation) can
  // end the worker.
  EXPECT_EQ(warm_outcome(rig.call(WarmRig::installation({}, {20s, 20s, 5s, 20s}))), "ok");
  rig.clock.await_waiters(1);
  rig.clock.advance(9999ms);
  EXPECT_EQ(warm_outcome(rig.call(WarmRig::installation({}, {20s, 20s, 5s, 10s}))), "ok");
  EXPECT_EQ(rig.launches(), 1u) << "one short of the timeout the worker is reused";
  EXPECT_EQ(rig.slot_use_count(), 2u);
  rig.clock.advance(5s);
  EXPECT_EQ(warm_outcome(rig.call(WarmRig::installation({}, {20s, 20s, 5s, 5s}))), "ok");
  EXPECT_EQ(rig.launches(), 2u);
  EXPECT_TRUE(warm_eventually([&] { return !warm_running(rig.pid(0)); }));
  EXPECT_EQ(rig.slot_use_count(), 1u);
  rig.expect_nothing_left("stale worker");
}

TEST(WarmWorker, AWorkerThatDiedWhileIdleFailsTheNextRequestAndIsReplaced) {
  WarmRig rig;
  // The worker exits after its health answer and one parse answer.
  const auto installation = WarmRig::installation({"--exit-after", "2"});
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  ASSERT_TRUE(warm_eventually([&] { return !warm_running(rig.pid(0)); }));
  const auto failed = rig.call(installation);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, VisualParseErrorCode::worker_crashed) << warm_outcome(failed);
  // Writing to the pipe of a process that is gone.
  EXPECT_EQ(failed.error().message, "perception worker IPC failed");
  EXPECT_FALSE(rig.slot_use_count().has_value()) << "dropped";
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  EXPECT_EQ(rig.launches(), 2u);
  rig.expect_nothing_left("died while idle");
}

TEST(WarmWorker, TheStartupAndInferenceDeadlines) {
  // "silent": the health request is never answered; "silent-parse": the
  // parse request is read and never answered.
  struct Row {
    const char* mode;
    const char* message;
  };
  for (const Row row : {Row{"silent", "the perception worker exceeded its startup deadline"},
                        Row{"silent-parse", "the perception worker exceeded its inference deadline"}}) {
    WarmRig rig;
    const std::string capture = warm_scratch(row.mode);
    const auto installation = WarmRig::installation({"--mode", row.mode, "--capture", capture}, {4s, 3s, 1s, 10s});
    auto call = std::async(std::launch::async, [&] { return rig.call(installation); });
    // The worker has read the request it will not answer.
    const std::size_t read = std::string(row.mode) == "silent" ? 1 : 2;
    ASSERT_TRUE(warm_eventually([&] { return warm_captured_lines(capture).size() >= read; })) << row.mode;
    rig.clock.await_waiters(1);
    const auto deadline = std::string(row.mode) == "silent" ? 4s : 3s;
    rig.clock.advance(deadline - 1ms);
    rig.clock.await_waiters(1);
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << row.mode << ": one short of the deadline";
    rig.clock.advance(1ms);
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << row.mode;
    const auto outcome = call.get();
    ASSERT_FALSE(outcome.has_value()) << row.mode;
    EXPECT_EQ(outcome.error().message, row.message);
    EXPECT_EQ(outcome.error().code, VisualParseErrorCode::timeout);
    EXPECT_TRUE(outcome.error().retryable);
    EXPECT_FALSE(rig.slot_use_count().has_value()) << row.mode;
    rig.expect_nothing_left(row.mode);
    std::remove(capture.c_str());
  }
}

TEST(WarmWorker, TheSessionsEndCancelsAWaitingCallAndDropsAnIdleWorker) {
  WarmRig rig;
  const auto installation = WarmRig::installation({});
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  // A call queued for the slot ends at once, with no time passing.
  ASSERT_TRUE(rig.state->warm_slot.try_lock());
  auto queued = std::async(std::launch::async, [&] { return rig.call(installation); });
  ASSERT_TRUE(warm_eventually([&] { return rig.state->warm_slot.waiting() == 1; }));
  cancel_client_state(*rig.state);
  ASSERT_EQ(queued.wait_for(20s), std::future_status::ready);
  const auto cancelled = queued.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, VisualParseErrorCode::worker_cancelled);
  EXPECT_EQ(cancelled.error().message, "perception worker request was cancelled");
  EXPECT_TRUE(cancelled.error().retryable);
  // The slot was held: its worker stayed.
  EXPECT_TRUE(rig.state->warm_worker != nullptr);
  rig.state->warm_slot.unlock();
  // With the slot free the worker is dropped at once.
  EXPECT_TRUE(cancel_client_state(std::weak_ptr<PerceptionClientState>(rig.state)));
  EXPECT_FALSE(rig.slot_use_count().has_value());
  EXPECT_TRUE(warm_eventually([&] { return !warm_running(rig.pid(0)); }));
  // A call after the end starts anew (once the dropped worker's clean-up
  // has let go of the lease).
  ASSERT_TRUE(wait_for_reapers(20s));
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  EXPECT_EQ(rig.launches(), 2u);
  std::weak_ptr<PerceptionClientState> weak = rig.state;
  rig.expect_nothing_left("session end");
  EXPECT_FALSE(cancel_client_state(weak)) << "a state that is gone";
}

TEST(WarmWorker, ACallInTheMiddleOfItsRequestSeesTheSessionsEnd) {
  WarmRig rig;
  const std::string capture = warm_scratch("mid-request");
  const auto installation = WarmRig::installation({"--mode", "silent-parse", "--capture", capture});
  auto call = std::async(std::launch::async, [&] { return rig.call(installation); });
  ASSERT_TRUE(warm_eventually([&] { return warm_captured_lines(capture).size() >= 2; }));
  cancel_client_state(*rig.state);
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  const auto outcome = call.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, VisualParseErrorCode::worker_cancelled);
  EXPECT_FALSE(rig.slot_use_count().has_value()) << "the call dropped its worker";
  rig.expect_nothing_left("mid-request");
  std::remove(capture.c_str());
}

TEST(WarmWorker, ACallStoppedInTheMiddleOfItsRequestDropsTheWorkerAndTheNextCallSucceeds) {
  // Kept, the worker would answer the next request with the stopped one's
  // reply (or refuse it as abandoned).
  WarmRig rig;
  const std::string capture = warm_scratch("stopped");
  std::stop_source stop;
  auto call = std::async(std::launch::async, [&] {
    return rig.call(WarmRig::installation({"--mode", "silent-parse", "--capture", capture}), "cap-1", stop.get_token());
  });
  ASSERT_TRUE(warm_eventually([&] { return warm_captured_lines(capture).size() >= 2; }));
  stop.request_stop();
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  const auto outcome = call.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, VisualParseErrorCode::worker_cancelled);
  EXPECT_FALSE(rig.slot_use_count().has_value());
  ASSERT_TRUE(wait_for_reapers(20s));
  EXPECT_EQ(warm_outcome(rig.call(WarmRig::installation({}))), "ok");
  EXPECT_EQ(rig.launches(), 2u);
  EXPECT_EQ(rig.state->generation.load(), 0u) << "the caller's stop is not the session's";
  rig.expect_nothing_left("stopped");
  std::remove(capture.c_str());
}

TEST(WarmWorker, ACancellationBeforeTheCallTakesTheSlotIsNotSeenByALaterCall) {
  // The generation is noted when the call begins: an earlier end of the
  // session leaves it alone.
  WarmRig rig;
  cancel_client_state(*rig.state);
  EXPECT_EQ(warm_outcome(rig.call(WarmRig::installation({}))), "ok");
  rig.expect_nothing_left("earlier cancellation");
}

// Threads: eight calls and the session's end at once; the slot in arrival
// order; the expiry waiter against a new call.
TEST(WarmWorkerThreads, EightCallsAndTheSessionsEndAtOnce) {
  WarmRig rig;
  const auto installation = WarmRig::installation({});
  std::vector<std::future<WarmOutcome>> calls;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&, start, i] {
      start.wait();
      return rig.call(installation, "cap-" + std::to_string(i));
    }));
  }
  auto ending = std::async(std::launch::async, [&, start] {
    start.wait();
    cancel_client_state(*rig.state);
  });
  go.set_value();
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    const auto outcome = call.get();
    // Each call succeeds, is cancelled, or (arriving after the end) finds
    // the dropped worker's clean-up still holding the lease; a worker used
    // by two calls at once would refuse one of them ("abandoned") or mix
    // their replies.
    if (!outcome && outcome.error().code != VisualParseErrorCode::worker_cancelled) {
      EXPECT_EQ(outcome.error().message, "another perception worker is using the Windows ACL boundary");
    }
  }
  ending.get();
  ASSERT_TRUE(wait_for_reapers(20s));
  EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
  rig.expect_nothing_left("eight calls");
}

TEST(WarmWorkerThreads, TheSlotServesItsCallsInArrivalOrder) {
  WarmRig rig;
  const std::string capture = warm_scratch("order");
  const auto installation = WarmRig::installation({"--capture", capture});
  ASSERT_TRUE(rig.state->warm_slot.try_lock());
  std::vector<std::future<WarmOutcome>> calls;
  for (std::size_t i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] { return rig.call(installation, "cap-" + std::to_string(i)); }));
    ASSERT_TRUE(warm_eventually([&] { return rig.state->warm_slot.waiting() == i + 1; }));
  }
  rig.state->warm_slot.unlock();
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(warm_outcome(call.get()), "ok");
  }
  EXPECT_EQ(rig.launches(), 1u);
  const auto lines = warm_captured_lines(capture);
  ASSERT_EQ(lines.size(), 7u);  // the health request, then the six
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NE(lines[i + 1].find("\"cap-" + std::to_string(i) + "\""), std::string::npos) << lines[i + 1];
  }
  rig.expect_nothing_left("arrival order");
  std::remove(capture.c_str());
}

TEST(WarmWorkerThreads, TheExpiryRacesANewCall) {
  WarmRig rig;
  const auto installation = WarmRig::installation({});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(warm_outcome(rig.call(installation)), "ok");
    rig.clock.await_waiters(1);
    // The expiry is due as the next call arrives: either ends the worker
    // first, or the call reuses it and moves the expiry on.
    auto call = std::async(std::launch::async, [&] { return rig.call(installation); });
    rig.clock.advance(10s);
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(warm_outcome(call.get()), "ok");
  }
  rig.expect_nothing_left("expiry race");
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
