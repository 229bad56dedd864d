#include "platform/host/exit_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "common/tests/bounded_wait.h"

extern char** environ;

namespace zor::platform::host {
namespace {

using namespace std::chrono_literals;
using testing_support::BoundedLatch;

// A child of the test that runs until it is killed.
pid_t start_sleeper() {
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "1000";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

TEST(ExitWatch, AKilledProcessIsSeenAtOnceAndOnlyOnce) {
  ExitWatch watch;
  const pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  std::atomic<int> calls = 0;
  BoundedLatch ended(1);
  const auto token = watch.watch(pid, [&] {
    ++calls;
    ended.count_down();
  });
  ASSERT_TRUE(token.has_value());
  const auto killed = std::chrono::steady_clock::now();
  // Not reaped: a zombie has ended too.
  ::kill(pid, SIGKILL);
  ended.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  kill_and_reap(pid);
  // The same token again, and one that never was, change nothing.
  watch.cancel(*token);
  watch.cancel(*token + 100);
  EXPECT_EQ(calls.load(), 1);
}

TEST(ExitWatch, ACancelledWatchNeverRunsAndAPidOfNoProcessIsNotWatched) {
  ExitWatch watch;
  const pid_t cancelled = start_sleeper();
  const pid_t later = start_sleeper();
  ASSERT_GT(cancelled, 0);
  ASSERT_GT(later, 0);
  std::atomic<int> cancelled_calls = 0;
  const auto token = watch.watch(cancelled, [&] { ++cancelled_calls; });
  ASSERT_TRUE(token.has_value());
  watch.cancel(*token);
  kill_and_reap(cancelled);
  // A watch that ends afterwards runs; the cancelled one stayed quiet.
  BoundedLatch ended(1);
  ASSERT_TRUE(watch.watch(later, [&] { ended.count_down(); }).has_value());
  kill_and_reap(later);
  ended.wait();
  EXPECT_EQ(cancelled_calls.load(), 0);
  // Reaped: no process has the pid (or another that a check would find).
  EXPECT_FALSE(watch.watch(-1, [] {}).has_value());
  EXPECT_FALSE(watch.watch(0, [] {}).has_value());
}

TEST(ExitWatch, ACallbackMayCancelItselfAndStartAnotherWatch) {
  ExitWatch watch;
  const pid_t first = start_sleeper();
  const pid_t second = start_sleeper();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  BoundedLatch second_watched(1);
  BoundedLatch second_ended(1);
  std::optional<ExitWatch::Token> own;
  std::promise<void> registered;
  std::shared_future<void> own_known = registered.get_future().share();
  std::atomic<bool> watched_from_callback = false;
  own = watch.watch(first, [&] {
    own_known.wait();
    watch.cancel(*own);  // from the callback: returns at once
    watched_from_callback = watch.watch(second, [&] { second_ended.count_down(); }).has_value();
    second_watched.count_down();
  });
  ASSERT_TRUE(own.has_value());
  registered.set_value();
  kill_and_reap(first);
  second_watched.wait();
  kill_and_reap(second);
  EXPECT_TRUE(watched_from_callback.load());
  if (watched_from_callback) second_ended.wait();
}

}  // namespace
}  // namespace zor::platform::host
