// The shell's main-thread loop, its managed state, events and lifecycle.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "src/shell/shell.h"

namespace zor::app::shell {
namespace {

using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};
struct Unmanaged {};

struct LoopTest : ::testing::Test {
  std::unique_ptr<platform::sim::SimDesktop> desktop = *platform::sim::SimDesktop::from_json(Json::object());
  boost::asio::thread_pool runtime{1};
  std::unique_ptr<Shell> shell;
  std::thread main;
  int code = -1;
  std::promise<void> ready;

  Shell& make(bool windows = false) {
    Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app::app_context();
    if (!windows) options.context.windows.clear();
    options.record_lifecycle = true;
    shell = std::make_unique<Shell>(std::move(options));
    shell->set_setup([this](Shell&) { ready.set_value(); });
    return *shell;
  }
  void start() {
    main = std::thread([this] { code = shell->run(); });
    ASSERT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);
  }
  // Runs `task` on the main thread and waits for it.
  void on_main(std::function<void()> task) {
    std::promise<void> done;
    ASSERT_TRUE(shell->run_on_main_thread([&] {
      task();
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }
  void join() {
    if (main.joinable()) main.join();
  }
  ~LoopTest() override {
    if (shell) shell->exit(0);
    join();
    runtime.join();
  }
};

TEST_F(LoopTest, PostsFromThreeThreadsRunInEachThreadsOrder) {
  make();
  start();
  constexpr int kPerThread = 1000;
  std::vector<std::pair<int, int>> ran;  // touched on the main thread only
  std::thread::id seen_thread;
  std::array<std::thread, 3> posters;
  for (int t = 0; t < 3; ++t) {
    posters[static_cast<std::size_t>(t)] = std::thread([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        shell->run_on_main_thread([&, t, i] {
          seen_thread = std::this_thread::get_id();
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  on_main([] {});
  const std::thread::id main_id = main.get_id();
  shell->exit(0);
  join();
  EXPECT_EQ(code, 0);
  ASSERT_EQ(ran.size(), 3u * kPerThread);
  std::array<int, 3> next{0, 0, 0};
  for (const auto& [t, i] : ran) {
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    ++next[static_cast<std::size_t>(t)];
  }
  EXPECT_EQ(seen_thread, main_id);
}

TEST_F(LoopTest, APostFromTheMainThreadRunsAtOnce) {
  make();
  start();
  bool inner = false, ran_before_return = false, on_main_seen = false;
  on_main([&] {
    on_main_seen = shell->on_main_thread();
    EXPECT_TRUE(shell->run_on_main_thread([&] { inner = true; }));
    ran_before_return = inner;
  });
  EXPECT_TRUE(on_main_seen);
  EXPECT_TRUE(ran_before_return);
  EXPECT_FALSE(shell->on_main_thread());
}

TEST_F(LoopTest, PostsAfterExitBeganNeverRunAndTheHandlerSeesTheExit) {
  make();
  std::vector<std::string> order;  // main thread only
  shell->set_run_event_handler([&](Shell&, const RunEvent& event) {
    order.push_back(event.kind == RunEvent::Kind::exit ? "exit " + std::to_string(event.code) : "ready");
  });
  start();
  bool late = false;
  on_main([&] {
    EXPECT_TRUE(shell->run_on_main_thread([&] { order.push_back("before"); }));
    shell->exit(3);
    // Also at once on the main thread: refused.
    EXPECT_FALSE(shell->run_on_main_thread([&] { late = true; }));
  });
  EXPECT_FALSE(shell->run_on_main_thread([&] { late = true; }));
  shell->exit(4);  // the first code decides
  join();
  EXPECT_FALSE(late);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "before", "exit 3"}));
  EXPECT_EQ(shell->exit_requests(), std::vector<int>{3});
}

TEST_F(LoopTest, QueuedBeforeExitStillRuns) {
  make();
  start();
  std::vector<int> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Hold the main thread, queue two tasks and the exit behind it.
  ASSERT_TRUE(shell->run_on_main_thread([released] { (void)released.wait_for(10s); }));
  ASSERT_TRUE(shell->run_on_main_thread([&] { ran.push_back(1); }));
  ASSERT_TRUE(shell->run_on_main_thread([&] { ran.push_back(2); }));
  shell->exit(0);
  EXPECT_FALSE(shell->run_on_main_thread([&] { ran.push_back(3); }));
  release.set_value();
  join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(LoopTest, RestartIsRecordedOnce) {
  make();
  start();
  shell->restart();
  shell->restart();
  shell->exit(1);
  join();
  EXPECT_EQ(shell->restart_requests(), 1);
  EXPECT_TRUE(shell->exit_requests().empty());
  EXPECT_EQ(code, 0);
}

TEST_F(LoopTest, SpawnRunsOnTheRuntime) {
  make();
  start();
  std::promise<bool> off_main;
  shell->spawn([&] { off_main.set_value(!shell->on_main_thread()); });
  auto answer = off_main.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(ShellExit, TheExitCodeReachesTheProcess) {
  // The shell starts threads: the child is a fresh run of this program, not
  // a fork of a process whose earlier tests left threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto desktop = *platform::sim::SimDesktop::from_json(Json::object());
        boost::asio::thread_pool runtime{1};
        Shell::Options options;
        options.platform = desktop.get();
        options.runtime = runtime.get_executor();
        options.context = app::app_context();
        options.context.windows.clear();
        Shell shell(std::move(options));
        shell.set_setup([](Shell& s) { s.run_on_main_thread([&s] { s.exit(7); }); });
        const int code = shell.run();
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(LoopTest, ManagedStateKeepsTheFirstAndAnUnmanagedTypeEndsTheProgram) {
  make();
  EXPECT_TRUE(shell->manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(shell->manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(shell->state<Counter>().value, 1);
  EXPECT_EQ(shell->try_state<Unmanaged>(), nullptr);
  EXPECT_DEATH((void)shell->state<Unmanaged>(), "zor::app::shell::\\(anonymous namespace\\)::Unmanaged");
}

TEST_F(LoopTest, EventsReachListenersAndPages) {
  make(true);
  std::vector<std::string> pages;
  shell->set_page_sink([&](std::string_view label, std::string_view event, const Json& payload) {
    pages.push_back(std::string(label) + " " + std::string(event) + " " + payload.dump());
  });
  start();
  std::vector<std::string> heard;
  const auto a = shell->listen("changed", [&](const Json& p) { heard.push_back("a " + p.dump()); });
  shell->listen("changed", [&](const Json& p) { heard.push_back("b " + p.dump()); });
  shell->listen("other", [&](const Json& p) { heard.push_back("other " + p.dump()); });
  on_main([&] {
    shell->emit("changed", Json(1));
    shell->unlisten(a);
    shell->emit("changed", Json(2));
    shell->emit_to("tray", "changed", Json(3));
    shell->emit_to("nobody", "changed", Json(4));
    // A page's emit: the listeners hear it, no page is sent it again.
    shell->deliver_page_emit("changed", Json(5));
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"a 1", "b 1", "b 2", "b 5"}));
  EXPECT_EQ(pages, (std::vector<std::string>{"main changed 1", "card changed 1", "ring changed 1", "aura changed 1",
                                             "tray changed 1", "main changed 2", "card changed 2", "ring changed 2",
                                             "aura changed 2", "tray changed 2", "tray changed 3"}));
}

}  // namespace
}  // namespace zor::app::shell
