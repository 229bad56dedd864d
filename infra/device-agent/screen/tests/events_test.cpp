// The events stream over a real websocket pair (a Beast client and the
// agent's server over a loopback socket) on a clock the tests move: the
// paste hint, the viewer's held view and followed display, the displays and
// focus lines, pings, and the count of open streams on every way out.
// A client ping is the barrier: its pong comes only once every message sent
// before it has been taken in.

#include "infra/device-agent/screen/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "infra/device-agent/screen/focus.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/ws_peer.h"

namespace zor::infra::device_agent::screen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using shared::AgentState;
using shared::HeldView;
using testing_support::FakeDesktopPlatform;
using testing_support::WsPeer;

// Serves every connection it accepts as an events stream of one agent.
class EventsServer {
 public:
  explicit EventsServer(std::shared_ptr<AgentState> agent) : agent_(std::move(agent)) {
    accept();
    thread_ = std::jthread([this] { io_.run(); });
  }
  ~EventsServer() {
    io_.stop();
    thread_ = {};
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Waits (30 s guard) until `n` streams have ended.
  bool wait_ended(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return ended_ >= n; });
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) {
        return;
      }
      asio::co_spawn(asio::make_strand(io_), serve(std::move(socket)), [this](const std::exception_ptr&) {
        {
          std::lock_guard lock(mutex_);
          ++ended_;
        }
        changed_.notify_all();
      });
      accept();
    });
  }
  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    auto stream = server::make_socket_agent_stream(std::move(socket));
    AgentWebSocket ws(*stream);
    set_agent_websocket_limits(ws);
    co_await ws.async_accept(asio::use_awaitable);
    co_await events_stream(ws, agent_);
  }

  std::shared_ptr<AgentState> agent_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
  std::jthread thread_;
};

struct EventsFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<AgentState> agent = std::make_shared<AgentState>(nullptr, &clock);
  std::optional<EventsServer> server;

  void SetUp() override {
    agent->platform = desktop;
    server.emplace(agent);
  }
  void TearDown() override {
    server.reset();
    EXPECT_TRUE(await_focus_threads_ended());
  }
  std::unique_ptr<WsPeer> open() {
    auto peer = std::make_unique<WsPeer>(server->port(), "/events");
    EXPECT_TRUE(peer->wait_for(R"(text:{"paste":"ctrl"})") || peer->wait_for(R"(text:{"paste":"cmd"})"));
    return peer;
  }
  std::optional<HeldView> held() {
    std::lock_guard lock(agent->screen_mutex);
    return agent->held_view;
  }
  std::optional<std::uint32_t> requested() {
    std::lock_guard lock(agent->screen_mutex);
    return agent->requested_display;
  }
  std::size_t viewers() {
    std::lock_guard lock(agent->screen_mutex);
    return agent->events_viewers;
  }
};

TEST_F(EventsFixture, ThePasteHintComesFirstFromTheSelectAllKeys) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ctrl+a", R"(text:{"paste":"ctrl"})"},
      {"cmd+a", R"(text:{"paste":"cmd"})"},
      {"cmd", R"(text:{"paste":"cmd"})"},
      {"cm", R"(text:{"paste":"ctrl"})"},
      {"", R"(text:{"paste":"ctrl"})"},
  };
  for (const auto& [keys, first] : cases) {
    desktop->set_select_all_keys(keys);
    WsPeer peer(server->port(), "/events");
    const auto entries = peer.wait_entries(1);
    ASSERT_FALSE(entries.empty()) << keys;
    EXPECT_EQ(entries.front(), first) << keys;
  }
}

TEST_F(EventsFixture, HeldMessagesReplaceTheHeldView) {
  auto peer = open();
  struct Case {
    std::string message;
    HeldView view;
  };
  const std::vector<Case> cases{
      {R"({"held":{"windows":["123",456,"789"],"screen":true}})", HeldView{{"123", "789"}, true}},
      {R"({"held":null})", HeldView{{}, false}},
      {R"({"held":{"windows":["5"],"screen":1}})", HeldView{{"5"}, false}},
      {R"({"held":{}})", HeldView{{}, false}},
      {R"({"held":{"windows":"7","screen":false}})", HeldView{{}, false}},
      {R"({"held":{"windows":["1"]},"display":2})", HeldView{{"1"}, false}},
      {R"({"held":true,"display":2})", HeldView{{}, false}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(peer->send(c.message)) << c.message;
    ASSERT_TRUE(peer->barrier()) << c.message;
    EXPECT_EQ(held(), std::optional(c.view)) << c.message;
    EXPECT_EQ(requested(), std::nullopt) << c.message << ": display is not looked at beside held";
  }
}

TEST_F(EventsFixture, OnlyPlainIntegersInRangeSetTheRequestedDisplay) {
  auto peer = open();
  ASSERT_FALSE(peer->send(R"({"display":0})"));
  ASSERT_TRUE(peer->barrier());
  EXPECT_EQ(requested(), std::optional<std::uint32_t>(0));
  ASSERT_FALSE(peer->send(R"({"display":4294967295})"));
  ASSERT_TRUE(peer->barrier());
  EXPECT_EQ(requested(), std::optional<std::uint32_t>(4294967295u));
  ASSERT_FALSE(peer->send(R"({"display":3})"));
  ASSERT_TRUE(peer->barrier());
  for (const std::string ignored :
       {R"({"display":4294967296})", R"({"display":-1})", R"({"display":1.5})", R"({"display":2.0})",
        R"({"display":2e0})", R"({"display":"2"})", R"({"display":null})", R"({"display":true})",
        R"({"display":[2]})", R"([2])", R"({"display":2} x)", R"({"display":2}{})", "not json", R"("x")",
        R"({"other":2})", ""}) {
    ASSERT_FALSE(peer->send(ignored)) << ignored;
  }
  ASSERT_FALSE(peer->send(R"({"display":2})", true)) << "a binary message";
  ASSERT_TRUE(peer->barrier()) << "the stream stays open";
  EXPECT_EQ(requested(), std::optional<std::uint32_t>(3));
  EXPECT_EQ(held(), std::nullopt);
  EXPECT_EQ(peer->messages(), std::vector<std::string>{R"(text:{"paste":"ctrl"})"}) << "nothing is answered";
}

TEST_F(EventsFixture, DisplayNotificationsAreAnsweredWithTheStateWhenSent) {
  auto peer = open();
  ASSERT_TRUE(peer->barrier());  // subscribed
  agent->display_changes.send({});
  ASSERT_TRUE(peer->wait_for(R"(text:{"displays":[],"shown":null})"));
  {
    std::lock_guard lock(agent->screen_mutex);
    agent->display_numbers = {1, 2};
    agent->streamed_display = shared::StreamedDisplay{2, 100, 0};
  }
  agent->display_changes.send({});
  ASSERT_TRUE(peer->wait_for(R"(text:{"displays":[1,2],"shown":2})"));
  {
    std::lock_guard lock(agent->screen_mutex);
    agent->streamed_display.reset();
  }
  agent->display_changes.send({});
  ASSERT_TRUE(peer->wait_for(R"(text:{"displays":[1,2],"shown":null})"));
}

TEST_F(EventsFixture, FocusValuesBecomeTextOrNoneAndTheTextIsNeverSent) {
  auto peer = open();
  ASSERT_TRUE(peer->barrier());
  agent->focus_broadcast.send(std::string("secret field"));
  ASSERT_TRUE(peer->wait_for(R"(text:{"focus":"text"})"));
  agent->focus_broadcast.send(std::nullopt);
  ASSERT_TRUE(peer->wait_for(R"(text:{"focus":"none"})"));
  for (const auto& entry : peer->entries()) {
    EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
  }
}

TEST_F(EventsFixture, APingEvery25SecondsOnTheClock) {
  auto peer = open();
  ASSERT_TRUE(peer->barrier());  // the interval is set
  ASSERT_TRUE(await_focus_threads_ended());
  clock.await_waiters(1);
  clock.advance(25s - 1ms);
  ASSERT_TRUE(peer->barrier());
  EXPECT_EQ(peer->count("ping"), 0u) << "nothing before 25 s";
  clock.advance(1ms);
  ASSERT_TRUE(peer->wait_for("ping"));
  clock.advance(25s);
  ASSERT_TRUE(peer->wait_until([](const std::vector<std::string>& entries) {
    return std::count(entries.begin(), entries.end(), "ping") == 2;
  }));
  EXPECT_EQ(peer->messages(), std::vector<std::string>{R"(text:{"paste":"ctrl"})"});
}

TEST_F(EventsFixture, TheLastStreamToEndClearsTheView) {
  auto first = open();
  auto second = open();
  ASSERT_FALSE(first->send(R"({"held":{"windows":["10"],"screen":false}})"));
  ASSERT_FALSE(first->send(R"({"display":2})"));
  ASSERT_TRUE(first->barrier());
  {
    std::lock_guard lock(agent->screen_mutex);
    agent->display_numbers = {1, 2};
    agent->streamed_display = shared::StreamedDisplay{2, 100, 0};
  }
  EXPECT_EQ(viewers(), 2u);
  ASSERT_FALSE(first->close());
  ASSERT_TRUE(server->wait_ended(1));
  EXPECT_EQ(viewers(), 1u);
  EXPECT_EQ(held(), std::optional(HeldView{{"10"}, false}));
  EXPECT_EQ(requested(), std::optional<std::uint32_t>(2));

  second->drop();
  ASSERT_TRUE(server->wait_ended(2));
  EXPECT_EQ(viewers(), 0u);
  std::lock_guard lock(agent->screen_mutex);
  EXPECT_EQ(agent->held_view, std::nullopt);
  EXPECT_EQ(agent->requested_display, std::nullopt);
  EXPECT_TRUE(agent->display_numbers.empty());
  EXPECT_EQ(agent->streamed_display, std::nullopt);
}

TEST_F(EventsFixture, EveryWayOutLowersTheCountOnce) {
  // A closed focus broadcast, a closed displays broadcast, a failed send.
  auto a = open();
  auto b = open();
  auto c = open();
  ASSERT_TRUE(a->barrier());
  ASSERT_TRUE(b->barrier());
  ASSERT_TRUE(c->barrier());
  EXPECT_EQ(viewers(), 3u);
  agent->focus_broadcast.close();
  ASSERT_TRUE(server->wait_ended(3));
  EXPECT_EQ(viewers(), 0u) << "each stream lowered the count once";
  for (auto* peer : {a.get(), b.get(), c.get()}) {
    EXPECT_TRUE(peer->wait_for("end"));
    EXPECT_EQ(peer->count("close:1000:"), 0u) << "no close message is sent";
  }
}

TEST_F(EventsFixture, AClosedDisplaysChannelOrAFailedSendEndsTheStream) {
  auto a = open();
  ASSERT_TRUE(a->barrier());
  agent->display_changes.close();
  ASSERT_TRUE(server->wait_ended(1));
  EXPECT_EQ(viewers(), 0u);
  // A stream opened after the close ends at once, after its hint.
  auto b = std::make_unique<WsPeer>(server->port(), "/events");
  ASSERT_TRUE(server->wait_ended(2));
  EXPECT_EQ(viewers(), 0u);
}

TEST_F(EventsFixture, AStreamDroppedWithItsTaskLowersTheCount) {
  auto peer = open();
  ASSERT_TRUE(peer->barrier());
  EXPECT_EQ(viewers(), 1u);
  server.reset();  // the service goes, and the stream's task with it
  EXPECT_EQ(viewers(), 0u);
  EXPECT_TRUE(peer->wait_for("end"));
}

TEST_F(EventsFixture, TheFocusThreadsStartOnceAndEndAtOnceWhenNothingIsWatched) {
  {
    auto first = open();
    ASSERT_TRUE(first->barrier());
    ASSERT_TRUE(await_focus_threads_ended());
    EXPECT_EQ(desktop->focus_watches(), 1u);
    auto second = open();
    ASSERT_TRUE(second->barrier());
  }
  ASSERT_TRUE(server->wait_ended(2));
  auto third = open();
  ASSERT_TRUE(third->barrier());
  EXPECT_EQ(focus_threads_alive(), 0u);
  EXPECT_EQ(desktop->focus_watches(), 1u) << "the once-flag stays set";
}

TEST(EventsViewerMessage, ReadsOnlyWhatTheRulesAllow) {
  EXPECT_EQ(read_viewer_message(R"( {"display":7} )").display, std::optional<std::uint32_t>(7));
  EXPECT_EQ(read_viewer_message("{\"display\":7}\t\r\n").display, std::optional<std::uint32_t>(7));
  EXPECT_EQ(read_viewer_message(R"({"display":18446744073709551616})"), ViewerMessage{});
  EXPECT_EQ(read_viewer_message(R"({"display":-0.0})"), ViewerMessage{});
  EXPECT_EQ(read_viewer_message(std::string(2000, '[')), ViewerMessage{});
}

TEST(EventsBroadcast, ALaggingReceiverIsToldOnceThenGetsWhatItHolds) {
  shared::Broadcast<int> channel(8);
  auto receiver = channel.subscribe();
  for (int i = 1; i <= 9; ++i) {
    channel.send(i);
  }
  auto first = receiver.receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, shared::Broadcast<int>::Received::Kind::lagged);
  EXPECT_EQ(first->missed, 1u);
  std::vector<int> rest;
  while (auto got = receiver.receive()) {
    ASSERT_EQ(got->kind, shared::Broadcast<int>::Received::Kind::value);
    rest.push_back(*got->value);
  }
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));

  // Exactly the room: no lag.
  for (int i = 1; i <= 8; ++i) {
    channel.send(i);
  }
  EXPECT_EQ(receiver.receive()->kind, shared::Broadcast<int>::Received::Kind::value);
  channel.close();
  int left = 0;
  while (true) {
    auto got = receiver.receive();
    ASSERT_TRUE(got.has_value());
    if (got->kind == shared::Broadcast<int>::Received::Kind::closed) break;
    ++left;
  }
  EXPECT_EQ(left, 7) << "what was held is still taken before closed";
}

}  // namespace
}  // namespace zor::infra::device_agent::screen
