// The hold poll on the test's clock against the stand-in service: the first
// request after 3 s, the held rule over the answers' shapes, the failures'
// lines with the answer kept, a service that never answers (one line per
// 13 s), and signing out.
#include "src/held/hold_poll.h"

#include <chrono>
#include <condition_variable>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "infra/device-core/tests/link_test_support.h"
#include "src/tests/hub_peer.h"

namespace zor::app::held {
namespace {

using namespace std::chrono_literals;
namespace core = infra::device_core;
using testing_support::HubPeer;

TEST(HoldPoll, TheHeldRuleAndTheRequestsAddress) {
  struct Case {
    const char* body;
    bool held;
  };
  const Case cases[] = {
      {R"({"result":{"data":{"json":{"screen":true,"windows":[]}}}})", true},
      {R"({"result":{"data":{"json":{"screen":false,"windows":[]}}}})", false},
      {R"({"result":{"data":{"json":{"screen":false,"windows":[{"id":1}]}}}})", true},
      {R"({"result":{"data":{"json":{"windows":[0]}}}})", true},
      {R"({"result":{"data":{"json":{"screen":"true","windows":{}}}}})", false},
      {R"({"result":{"data":{}}})", false},
      {R"({"result":[]})", false},
      {R"(7)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(held_from_answer(Json::parse(c.body)), c.held);
  }
  EXPECT_EQ(hold_url("https://v.test", "c 1/é"),
            "https://v.test/api/trpc/vorn.computer.inUse?input=%7B%22json%22%3A%7B%22id%22%3A%22c+1%2F%C3%A9%22%7D%7D");
  EXPECT_EQ(form_url_encode("aZ09*-._ ~"), "aZ09*-._+%7E");
}

// The poll on its own thread, each of its waits counted once its instant is
// fixed; cancelled at the end where it waits.
struct Poll {
  explicit Poll(const std::string& base) : app(make_app("test", io.io.get_executor())) {
    context.clock = &clock;
    context.log = log.sink();
    context.base_url = [base] { return base; };
    context.before_wait = [this] {
      {
        std::lock_guard lock(mutex);
        ++waits;
      }
      changed.notify_all();
    };
  }
  void start() {
    boost::asio::co_spawn(io.io, held_poll(*app, session, context),
                          boost::asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) { ended.set_value(); }));
  }
  ~Poll() {
    boost::asio::post(io.io, [this] { stop.emit(boost::asio::cancellation_type::terminal); });
    EXPECT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
  }
  // Waits (a 30 s guard) until the poll waits for the `count`-th time.
  bool await_wait(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return waits >= count; });
  }
  std::optional<HoldAnswer> hold() {
    std::lock_guard lock(app->hold_mutex);
    return app->hold;
  }

  // What the runtime's tasks use outlives the runtime.
  ManualClock clock;
  core::testing_support::KeptLog log;
  std::mutex mutex;
  std::condition_variable changed;
  int waits = 0;
  std::promise<void> ended;
  core::testing_support::IoThread io;
  std::shared_ptr<App> app;
  Session session;
  HoldContext context;
  boost::asio::cancellation_signal stop;
};

Json ok(const char* json) { return {{"status", 200}, {"body", std::string(R"({"result":{"data":)") + json + "}}"}}; }

TEST(HoldPoll, CyclesOnTheClock) {
  HubPeer hub(Json{{"inUse", Json::array({
                                 ok(R"({"json":{"screen":true,"windows":[]}})"),
                                 ok(R"({"json":{"screen":false,"windows":[]}})"),
                                 ok(R"({"json":{"windows":["w"]}})"),
                                 ok(R"({})"),
                                 {{"status", 401}, {"body", R"({"error":{"json":{"message":"Sign in again."}}})"}},
                                 {{"status", 502}, {"body", "<html>bad gateway</html>"}},
                                 {{"status", 404}, {"body", R"({"error":{"json":{"message":5}}})"}},
                                 {{"hang", true}},
                             })}});
  ASSERT_GT(hub.port, 0);
  Poll poll(hub.base());
  session_add_token(poll.session.ring, "tok");
  poll.app->settings.computer_id = "c-1";
  poll.start();
  ASSERT_TRUE(poll.await_wait(1));
  poll.clock.advance(3s - 1ns);
  EXPECT_EQ(hub.next_request(50ms), std::nullopt);
  poll.clock.advance(1ns);
  const auto first = hub.next_request();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["method"], "GET");
  EXPECT_EQ((*first)["url"], "/api/trpc/vorn.computer.inUse?input=%7B%22json%22%3A%7B%22id%22%3A%22c-1%22%7D%7D");
  EXPECT_EQ((*first)["headers"]["authorization"], "Bearer tok");

  // The answers in turn: each stored with its time, or logged with the
  // earlier answer kept.
  const std::optional<bool> held[] = {true, false, true, false, std::nullopt, std::nullopt, std::nullopt};
  std::optional<HoldAnswer> last;
  for (int cycle = 0; cycle < 7; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle > 0) {
      poll.clock.advance(3s);
      ASSERT_TRUE(hub.next_request().has_value());
    }
    ASSERT_TRUE(poll.await_wait(cycle + 2));
    const auto now = poll.hold();
    ASSERT_TRUE(now.has_value());
    if (held[cycle]) {
      EXPECT_EQ(now->held, *held[cycle]);
      EXPECT_EQ(now->arrived, poll.clock.now());
      last = now;
    } else {
      EXPECT_EQ(now->held, last->held);
      EXPECT_EQ(now->arrived, last->arrived);
    }
  }
  auto lines = poll.log.copy();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "vorn: what Vorn holds here wasn't read: 401 Unauthorized: Sign in again.");
  EXPECT_TRUE(lines[1].starts_with("vorn: what Vorn holds here wasn't read: ")) << lines[1];
  EXPECT_EQ(lines[1].find("502"), std::string::npos) << lines[1];  // the client's decode text, not the status
  EXPECT_EQ(lines[2], "vorn: what Vorn holds here wasn't read: 404 Not Found: ");

  // A service that never answers: one line per 13 s.
  for (int cycle = 0; cycle < 2; ++cycle) {
    poll.clock.advance(3s);
    ASSERT_TRUE(hub.next_request().has_value());
    poll.clock.advance(10s - 1ns);
    EXPECT_EQ(poll.log.copy().size(), 3u + cycle);
    poll.clock.advance(1ns);
    ASSERT_TRUE(poll.await_wait(9 + cycle));
    ASSERT_EQ(poll.log.copy().size(), 4u + cycle);
    EXPECT_TRUE(poll.log.copy().back().starts_with("vorn: what Vorn holds here wasn't read: "));
  }

  // Signed out: the next cycle asks nothing (it would wait on the hanging
  // service and not come round again) and the last answer stays.
  {
    std::lock_guard lock(poll.session.mutex);
    poll.session.ring = Ring{};
  }
  poll.clock.advance(3s);
  ASSERT_TRUE(poll.await_wait(11));
  poll.clock.advance(3s);
  ASSERT_TRUE(poll.await_wait(12));
  EXPECT_EQ(hub.next_request(0ms), std::nullopt);
  EXPECT_EQ(poll.hold()->arrived, last->arrived);
  // Without a computer id neither.
  {
    std::lock_guard lock(poll.session.mutex);
    session_add_token(poll.session.ring, "tok");
  }
  {
    std::lock_guard lock(poll.app->settings_mutex);
    poll.app->settings.computer_id.reset();
  }
  poll.clock.advance(3s);
  ASSERT_TRUE(poll.await_wait(13));
  EXPECT_EQ(poll.log.copy().size(), 5u);
}

}  // namespace
}  // namespace zor::app::held
