#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>
#include <string>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/platform-windows/uia/dpi_context.h"
#include "driver/sdk/c_api/executor.h"
#include "driver/sdk/c_api/operation.h"
#include "platform/sim/desktop.h"

namespace zor::driver::sdk::c_api {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// What a task saw of its thread.
struct ExecutorThreadView {
  std::string name;
  platform::DpiAwarenessContext context;
};

ExecutorThreadView executor_view_of_this_thread(platform::Platform& platform) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return {name, platform.dpi().thread_dpi_awareness_context()};
}

// Runs `body` on the executor (a worker, or the blocking pool) and waits for
// what it returned.
template <class Body>
auto executor_run_and_wait(AbiExecutor& executor, bool blocking, Body body) {
  using Result = decltype(body());
  auto done = std::make_shared<std::pair<zor::testing_support::BoundedLatch, std::optional<Result>>>(1, std::nullopt);
  auto task = [done, body] {
    done->second = body();
    done->first.count_down();
  };
  if (blocking) {
    executor.spawn_blocking(task);
  } else {
    executor.spawn(task);
  }
  done->first.wait();
  return *done->second;
}

AbiExecutorHooks executor_hooks_on(const std::shared_ptr<SimDesktop>& desktop) {
  AbiExecutorHooks hooks;
  hooks.thread_start = [desktop](AbiThreadKind) {
    return platform_windows::uia::enter_per_monitor_v2_dpi_context(*desktop);
  };
  return hooks;
}

TEST(DpiContextTest, EntersPerMonitorV2OrSaysWhyNot) {
  SimDesktop desktop;
  EXPECT_EQ(desktop.dpi().thread_dpi_awareness_context(), platform::dpi_context::unaware);
  ASSERT_TRUE(platform_windows::uia::enter_per_monitor_v2_dpi_context(desktop));
  EXPECT_EQ(desktop.dpi().thread_dpi_awareness_context(), platform::dpi_context::per_monitor_aware_v2);

  // Each thread has its own context.
  std::thread([&] {
    EXPECT_EQ(desktop.dpi().thread_dpi_awareness_context(), platform::dpi_context::unaware);
    desktop.faults().add({Call::set_thread_dpi_awareness_context, std::nullopt, std::nullopt, FaultAction::fail(5)});
    auto failed = platform_windows::uia::enter_per_monitor_v2_dpi_context(desktop);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("SetThreadDpiAwarenessContext(PER_MONITOR_AWARE_V2) failed: "))
        << failed.error();
    EXPECT_TRUE(failed.error().ends_with("(os error 5)")) << failed.error();
    EXPECT_EQ(desktop.errors().last_error(), 5u);
    desktop.faults().clear();
    desktop.faults().add(
        {Call::set_thread_dpi_awareness_context, std::nullopt, std::nullopt, FaultAction::null_result()});
    EXPECT_EQ(platform_windows::uia::enter_per_monitor_v2_dpi_context(desktop),
              std::unexpected(std::string("the thread did not enter the PER_MONITOR_AWARE_V2 DPI context")));
    EXPECT_EQ(desktop.dpi().thread_dpi_awareness_context(), platform::dpi_context::unaware);
  }).join();
}

TEST(AbiExecutorTest, EveryThreadIsNamedAndInThePerMonitorV2Context) {
  auto desktop = std::make_shared<SimDesktop>();
  AbiExecutorCell cell(executor_hooks_on(desktop));
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;
  for (bool blocking : {false, true}) {
    for (int i = 0; i < 4; ++i) {
      auto view = executor_run_and_wait(**executor, blocking, [&] { return executor_view_of_this_thread(*desktop); });
      EXPECT_EQ(view.name, "zor-driver-abi");
      EXPECT_EQ(view.context, platform::dpi_context::per_monitor_aware_v2);
    }
  }
  // A pool thread that starts while another is busy passes the step too.
  auto hold = std::make_shared<zor::testing_support::BoundedLatch>(1);
  (*executor)->spawn_blocking([hold] { hold->wait(); });
  auto view = executor_run_and_wait(**executor, true, [&] { return executor_view_of_this_thread(*desktop); });
  hold->count_down();
  EXPECT_EQ(view.name, "zor-driver-abi");
  EXPECT_EQ(view.context, platform::dpi_context::per_monitor_aware_v2);
}

TEST(AbiExecutorTest, WorkHandedToThePoolRightAfterATaskAlwaysRuns) {
  // Each round starts once the previous one is done, so the pool thread that
  // ran it is usually still polling for the next task: a lone task must
  // reach it, and of two tasks at once, where the first waits for the
  // second, the second must reach another thread.
  AbiExecutorHooks hooks;
  hooks.thread_start = [](AbiThreadKind) -> std::expected<void, std::string> { return {}; };
  AbiExecutorCell cell(hooks);
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;
  for (int round = 0; round < 2000; ++round) {
    auto done = std::make_shared<zor::testing_support::BoundedLatch>(round % 3 == 0 ? 2 : 1);
    if (round % 3 == 0) {
      auto second_ran = std::make_shared<zor::testing_support::BoundedLatch>(1);
      (*executor)->spawn_blocking([done, second_ran] {
        second_ran->wait();
        done->count_down();
      });
      (*executor)->spawn_blocking([done, second_ran] {
        second_ran->count_down();
        done->count_down();
      });
    } else {
      (*executor)->spawn_blocking([done] { done->count_down(); });
    }
    done->wait();
  }
}

TEST(AbiExecutorTest, ADpiFailureDuringCreationStaysAndNamesOnlyTheFirst) {
  struct Case {
    const char* what;
    std::vector<FaultAction> actions;  // one rule per action, nth 1, 2, ...
    std::string dpi_text;
  };
  const std::string not_entered = "the thread did not enter the PER_MONITOR_AWARE_V2 DPI context";
  const std::vector<Case> cases = {
      {"one worker fails with a code", {FaultAction::fail(5)}, "SetThreadDpiAwarenessContext(PER_MONITOR_AWARE_V2) failed: "},
      {"one worker's set takes no effect", {FaultAction::null_result()}, not_entered},
      {"two threads fail", {FaultAction::null_result(), FaultAction::null_result()}, not_entered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto desktop = std::make_shared<SimDesktop>();
    std::uint32_t nth = 1;
    for (const auto& action : c.actions) {
      desktop->faults().add({Call::set_thread_dpi_awareness_context, std::nullopt, nth++, action});
    }
    auto hooks = executor_hooks_on(desktop);
    auto starts = std::make_shared<std::atomic<int>>(0);
    hooks.thread_start = [desktop, starts](AbiThreadKind) {
      ++*starts;
      return platform_windows::uia::enter_per_monitor_v2_dpi_context(*desktop);
    };
    AbiExecutorCell cell(hooks);
    auto first = cell.get();
    ASSERT_FALSE(first);
    const std::string prefix = "create Zor Driver ABI executor: initialize Windows physical-pixel context for Zor "
                               "Driver ABI threads: ";
    EXPECT_TRUE(first.error().message.starts_with(prefix + c.dpi_text)) << first.error().message;
    // One failure's text, not two joined.
    EXPECT_EQ(first.error().message.find("threads: ", prefix.size()), std::string::npos);
    EXPECT_EQ(starts->load(), 3);
    auto again = cell.get();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, first.error().message);
    EXPECT_EQ(starts->load(), 3);  // no second executor
  }
}

TEST(AbiExecutorTest, ALateWorkerTimesOutOnTheManualClock) {
  ManualClock clock;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::size_t seen = 0;
    std::atomic<int> order{0};
  };
  auto gate = std::make_shared<Gate>();
  AbiExecutorHooks hooks;
  hooks.clock = &clock;
  hooks.thread_start = [gate](AbiThreadKind) -> std::expected<void, std::string> {
    if (++gate->order == 2) {  // the second worker starts late
      std::unique_lock lock(gate->mutex);
      zor::testing_support::await_condition(gate->changed, lock, [&] { return gate->released; });
    }
    return {};
  };
  hooks.start_signal_seen = [gate](std::size_t n) {
    std::lock_guard lock(gate->mutex);
    gate->seen = n;
    gate->changed.notify_all();
  };
  AbiExecutorCell cell(hooks);
  std::optional<std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable>> result;
  std::thread creator([&] { result = cell.get(); });
  {
    std::unique_lock lock(gate->mutex);
    zor::testing_support::await_condition(gate->changed, lock, [&] { return gate->seen == 1; });
  }
  clock.await_waiters(1);
  clock.advance(kAbiStartWait);
  creator.join();
  {
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message,
            "create Zor Driver ABI executor: start Zor Driver ABI async worker: timed out waiting on channel");
}

TEST(AbiExecutorTest, ACreationThatThrowsLeavesNothingBehind) {
  auto throws = std::make_shared<std::atomic<bool>>(true);
  AbiExecutorHooks hooks;
  hooks.thread_start = [](AbiThreadKind) -> std::expected<void, std::string> { return {}; };
  hooks.start_signal_seen = [throws](std::size_t) {
    if (throws->exchange(false)) throw std::runtime_error("refused");
  };
  AbiExecutorCell cell(hooks);
  EXPECT_THROW((void)cell.get(), std::runtime_error);
  auto retried = cell.get();
  EXPECT_TRUE(retried) << retried.error().message;
}

TEST(AbiExecutorTest, APoolThreadFailingLaterRefusesNewCallsButRunningWorkEnds) {
  struct Shared {
    std::atomic<int> blocking_starts{0};
    zor::testing_support::BoundedLatch failure_kept{1};
  };
  auto shared = std::make_shared<Shared>();
  AbiExecutorHooks hooks;
  hooks.thread_start = [shared](AbiThreadKind kind) -> std::expected<void, std::string> {
    if (kind == AbiThreadKind::blocking && ++shared->blocking_starts == 2) {
      return std::unexpected(std::string("late failure"));
    }
    return {};
  };
  // The failing thread's text is kept before it takes a task; whichever pool
  // thread runs the test's tasks, the refusal is then certain.
  hooks.thread_ready = [shared](AbiThreadKind, bool failed) {
    if (failed) shared->failure_kept.count_down();
  };
  AbiExecutorCell cell(hooks);
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;

  // The one pool thread is busy, so the next blocking task needs a new one.
  auto release = std::make_shared<zor::testing_support::BoundedLatch>(1);
  auto finished = std::make_shared<zor::testing_support::BoundedLatch>(1);
  (*executor)->spawn_blocking([release, finished] {
    release->wait();
    finished->count_down();
  });
  auto second_ran = std::make_shared<zor::testing_support::BoundedLatch>(1);
  (*executor)->spawn_blocking([second_ran] { second_ran->count_down(); });
  shared->failure_kept.wait();
  second_ran->wait();

  auto refused = cell.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "initialize Windows physical-pixel context for Zor Driver ABI threads: late failure");
  release->count_down();
  finished->wait();  // the running work completes
}

// Counts the pool's thread starts and every thread's end, and refuses new
// threads of a kind when told to.
struct ThreadLedger {
  std::mutex mutex;
  std::condition_variable changed;
  int blocking_starts = 0;
  int ended = 0;
  std::atomic<bool> refuse_worker{false};
  std::atomic<bool> refuse_blocking{false};

  static AbiExecutorHooks hooks(const std::shared_ptr<ThreadLedger>& ledger, Clock* clock = nullptr) {
    AbiExecutorHooks hooks;
    hooks.clock = clock;
    hooks.thread_start = [ledger](AbiThreadKind kind) -> std::expected<void, std::string> {
      std::lock_guard lock(ledger->mutex);
      if (kind == AbiThreadKind::blocking) ++ledger->blocking_starts;
      return {};
    };
    hooks.thread_spawn = [ledger](AbiThreadKind kind) {
      if ((kind == AbiThreadKind::worker ? ledger->refuse_worker : ledger->refuse_blocking).load()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
    };
    hooks.thread_ended = [ledger](AbiThreadKind) {
      std::lock_guard lock(ledger->mutex);
      ++ledger->ended;
      ledger->changed.notify_all();
    };
    return hooks;
  }
  void await_ended(int count) {
    std::unique_lock lock(mutex);
    zor::testing_support::await_condition(changed, lock, [&] { return ended >= count; });
  }
  int starts() {
    std::lock_guard lock(mutex);
    return blocking_starts;
  }
};

TEST(AbiExecutorTest, IdlePoolThreadsEndAtTheLimitAndThePoolGrowsAgain) {
  using namespace std::chrono_literals;
  ManualClock clock;
  auto ledger = std::make_shared<ThreadLedger>();
  AbiExecutorCell cell(ThreadLedger::hooks(ledger, &clock));
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;

  // Three tasks at once need three pool threads.
  auto release = std::make_shared<zor::testing_support::BoundedLatch>(1);
  auto running = std::make_shared<zor::testing_support::BoundedLatch>(3);
  for (int i = 0; i < 3; ++i) {
    (*executor)->spawn_blocking([release, running] {
      running->count_down();
      release->wait();
    });
  }
  running->wait();
  const std::size_t pool = (*executor)->blocking_threads();
  ASSERT_GE(pool, 3u);
  release->count_down();

  // All of them parked: a moment short of the limit keeps them.
  clock.await_waiters(pool);
  clock.advance(kAbiBlockingIdleLimit - 1s);
  clock.await_waiters(pool);
  {
    std::lock_guard lock(ledger->mutex);
    EXPECT_EQ(ledger->ended, 0);
  }
  // At the limit every idle one ends; the workers stay.
  clock.advance(1s);
  ledger->await_ended(static_cast<int>(pool));
  EXPECT_EQ((*executor)->blocking_threads(), 0u);
  EXPECT_FALSE((*executor)->is_shut_down());

  // New work starts a new pool thread, through the start step.
  const int starts = ledger->starts();
  auto view = executor_run_and_wait(**executor, true, [] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name);
  });
  EXPECT_EQ(view, "zor-driver-abi");
  EXPECT_EQ(ledger->starts(), starts + 1);
}

TEST(AbiExecutorTest, ShuttingDownAbandonsWhatIsQueuedAndLetsRunningWorkEnd) {
  auto ledger = std::make_shared<ThreadLedger>();
  AbiExecutorCell cell(ThreadLedger::hooks(ledger));
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;

  // Both workers and the pool's one thread are busy, and the pool may not
  // grow: one more task of each kind waits in its queue.
  auto hold = std::make_shared<zor::testing_support::BoundedLatch>(1);
  auto busy = std::make_shared<zor::testing_support::BoundedLatch>(3);
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto occupy = [hold, busy, finished] {
    busy->count_down();
    hold->wait();
    ++*finished;
  };
  ledger->refuse_blocking = true;
  ASSERT_TRUE((*executor)->spawn(occupy));
  ASSERT_TRUE((*executor)->spawn(occupy));
  ASSERT_TRUE((*executor)->spawn_blocking(occupy));
  busy->wait();

  struct Abandoned {
    std::mutex mutex;
    std::vector<std::string> reasons;
    std::atomic<int> ran{0};
  };
  auto abandoned = std::make_shared<Abandoned>();
  auto run = [abandoned] { ++abandoned->ran; };
  auto abandon = [abandoned](std::string_view reason) {
    std::lock_guard lock(abandoned->mutex);
    abandoned->reasons.emplace_back(reason);
  };
  ASSERT_TRUE((*executor)->spawn(run, abandon));
  ASSERT_TRUE((*executor)->spawn_blocking(run, abandon));

  (*executor)->shut_down();
  EXPECT_TRUE((*executor)->is_shut_down());
  EXPECT_FALSE((*executor)->spawn(run, abandon));
  EXPECT_FALSE((*executor)->spawn_blocking(run, abandon));

  hold->count_down();
  ledger->await_ended(3);  // two workers and the pool thread
  EXPECT_EQ(finished->load(), 3);
  EXPECT_EQ(abandoned->ran.load(), 0);
  std::lock_guard lock(abandoned->mutex);
  ASSERT_EQ(abandoned->reasons.size(), 2u);
  for (const auto& reason : abandoned->reasons) {
    EXPECT_TRUE(std::regex_match(reason, std::regex("task [0-9]+ was cancelled"))) << reason;
  }
  EXPECT_NE(abandoned->reasons[0], abandoned->reasons[1]);
}

TEST(AbiExecutorTest, ARefusedThreadKeepsTheSystemsTextAndTheNextUseTriesAgain) {
  const std::string refused = std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
  struct Case {
    const char* what;
    bool worker;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a worker", true, "create Zor Driver ABI executor: start Zor Driver ABI async worker: " + refused},
      {"the pool's first thread", false,
       "create Zor Driver ABI executor: start Zor Driver ABI blocking worker: " + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ledger = std::make_shared<ThreadLedger>();
    (c.worker ? ledger->refuse_worker : ledger->refuse_blocking) = true;
    AbiExecutorCell cell(ThreadLedger::hooks(ledger));
    auto first = cell.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, c.message);
    auto leased = cell.lease();
    ASSERT_FALSE(leased);
    EXPECT_EQ(leased.error().message, c.message);
    // Not kept: once the system gives threads again, the executor is made.
    ledger->refuse_worker = false;
    ledger->refuse_blocking = false;
    auto again = cell.get();
    EXPECT_TRUE(again) << again.error().message;
  }
}

TEST(AbiExecutorTest, TheLastLeaseShutsTheExecutorDownAndTheNextUseMakesANewOne) {
  auto ledger = std::make_shared<ThreadLedger>();
  AbiExecutorCell cell(ThreadLedger::hooks(ledger));
  auto first = cell.lease();
  ASSERT_TRUE(first) << first.error().message;
  auto second = cell.lease();
  ASSERT_TRUE(second) << second.error().message;
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;

  first->reset();
  EXPECT_FALSE((*executor)->is_shut_down());
  EXPECT_EQ(cell.get()->get(), executor->get());
  second->reset();
  EXPECT_TRUE((*executor)->is_shut_down());
  ledger->await_ended(3);  // its two workers and its pool thread end

  auto next = cell.lease();
  ASSERT_TRUE(next) << next.error().message;
  auto replacement = cell.get();
  ASSERT_TRUE(replacement) << replacement.error().message;
  EXPECT_NE(replacement->get(), executor->get());
  EXPECT_FALSE((*replacement)->is_shut_down());
  EXPECT_EQ(executor_run_and_wait(**replacement, true, [] { return 7; }), 7);
  next->reset();
  EXPECT_TRUE((*replacement)->is_shut_down());
}

}  // namespace
}  // namespace zor::driver::sdk::c_api
