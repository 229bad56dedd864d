// Connecting (the address checks, the deadline, the handshake), sending
// commands (the request, the policy of existing-profile connections, every
// failure text, time-outs, a stalled write, stopped callers, concurrent
// senders), the connection's tables, its destruction, and the same against
// Debian's Chromium.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <type_traits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "lib/devtools/socket_asio.h"

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "lib/devtools/tests/script_server.h"
#include "tests/support/chromium.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using devtools::testing::Frame;
using devtools::testing::ScriptServer;
using devtools::testing::SilentListener;
using testing::PeerFixture;
using testing::PeerServer;
using testing::test_loop;

TEST(BrowserCdpLoop, RunsOneThreadNamedBrowserCdp) {
  auto count_named = [] {
    int named = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      named += name == "browser-cdp" ? 1 : 0;
    }
    return named;
  };
  const int before = count_named();
  {
    auto loop = start_browser_cdp_loop();
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(count_named(), before + 1);
  }
  EXPECT_EQ(count_named(), before);
}

// ---- connect ----

TEST(CdpConnect, RefusesOtherSchemesAndHostsBeforeAnySocket) {
  SilentListener listener("0.0.0.0");
  const std::string port = std::to_string(listener.port());
  struct Row {
    std::string url;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"wss://127.0.0.1:" + port + "/devtools/browser/x",
       "endpoint URL must use the ws:// scheme: wss://127.0.0.1:" + port + "/devtools/browser/x"},
      {"WS://127.0.0.1:" + port + "/x", "endpoint URL must use the ws:// scheme: WS://127.0.0.1:" + port + "/x"},
      {"ws:/", "endpoint URL must use the ws:// scheme: ws:/"},
      {"http://127.0.0.1:" + port, "endpoint URL must use the ws:// scheme: http://127.0.0.1:" + port},
      {"ws://127.0.0.2:" + port + "/x", "endpoint host 127.0.0.2 is not loopback: ws://127.0.0.2:" + port + "/x"},
      {"ws://LOCALHOST:" + port + "/x", "endpoint host LOCALHOST is not loopback: ws://LOCALHOST:" + port + "/x"},
      {"ws://127.0.0.1.example:" + port + "/x",
       "endpoint host 127.0.0.1.example is not loopback: ws://127.0.0.1.example:" + port + "/x"},
      {"ws://u@127.0.0.1:" + port + "/x", "endpoint host u@127.0.0.1 is not loopback: ws://u@127.0.0.1:" + port + "/x"},
      {"ws://0.0.0.0:" + port + "/x", "endpoint host 0.0.0.0 is not loopback: ws://0.0.0.0:" + port + "/x"},
      {"ws://localhost.:" + port + "/x", "endpoint host localhost. is not loopback: ws://localhost.:" + port + "/x"},
      {"ws://[::2]:" + port + "/x", "endpoint host ::2 is not loopback: ws://[::2]:" + port + "/x"},
      {"ws://[::1:" + port + "/x", "endpoint host ::1:" + port + " is not loopback: ws://[::1:" + port + "/x"},
      {"ws://", "endpoint host  is not loopback: ws://"},
  };
  ManualClock clock;
  for (const Row& row : rows) {
    auto connected = cdp_connect_websocket(test_loop(), row.url, 200ms, clock);
    ASSERT_FALSE(connected.has_value()) << row.url;
    EXPECT_EQ(connected.error(), row.error);
  }
  EXPECT_EQ(listener.accepted(), 0);
}

TEST(CdpConnect, AHostWithoutAPortPassesTheHostCheck) {
  ManualClock clock;
  // Port 80 here has no listener (or one that is not DevTools): whatever
  // the socket says, it is not the address refusal.
  auto connected = cdp_connect_websocket(test_loop(), "ws://localhost/devtools/page/x", 0ns, clock);
  if (!connected) {
    EXPECT_FALSE(connected.error().starts_with("endpoint ")) << connected.error();
  }
}

TEST(CdpConnect, ReachesTheIpv6Loopback) {
  PeerServer server("::1");
  ManualClock clock;
  auto connected = cdp_connect_websocket(test_loop(), "ws://[::1]:" + std::to_string(server.port()) + "/devtools/x",
                                         10s, clock);
  ASSERT_TRUE(connected.has_value()) << connected.error();
  EXPECT_EQ(server.accepted(), 1);
}

TEST(CdpConnect, AListenerThatNeverAnswersTimesOutAtTheLimitAndIsClosed) {
  SilentListener listener;
  ManualClock clock;
  const std::string url = "ws://127.0.0.1:" + std::to_string(listener.port()) + "/devtools/browser/x";
  std::optional<std::expected<std::shared_ptr<CdpConnection>, std::string>> outcome;
  std::atomic<bool> finished{false};
  std::thread connecting([&] {
    outcome = cdp_connect_websocket(test_loop(), url, 200ms, clock);
    finished = true;
  });
  clock.await_waiters(1);
  clock.advance(199ms);
  clock.await_waiters(1);  // one millisecond short: still waiting
  EXPECT_FALSE(finished.load());
  clock.advance(1ms);
  connecting.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), "CDP connect to " + url + " timed out");
  listener.join();
  EXPECT_TRUE(listener.peer_closed());
}

TEST(CdpConnect, ARefusedConnectionGivesTheSocketsOwnText) {
  boost::asio::io_context context;
  std::uint16_t port = 0;
  {
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  ManualClock clock;
  auto connected = cdp_connect_websocket(test_loop(), "ws://127.0.0.1:" + std::to_string(port) + "/x", 10s, clock);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error(), "Connection refused");
}

TEST(CdpConnect, TheHandshakeSendsTheFiveHeadersOnly) {
  PeerServer server;
  ManualClock clock;
  auto connected = cdp_connect_websocket(test_loop(), server.url(), 10s, clock);
  ASSERT_TRUE(connected.has_value()) << connected.error();
  auto names = server.header_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                             "Upgrade"}));
}

// ---- sending ----

// A peer that answers each command through `answer(method, id)`.
class CdpSending : public PeerFixture {
 protected:
  using Reply = std::function<std::vector<std::string>(const std::string& method, std::uint64_t id)>;
  explicit CdpSending(Reply reply = default_reply())
      : PeerFixture([reply](const std::string& text) {
          auto command = parse_json(text);
          if (!command || !command->is_object() || !command->contains("id")) {
            return std::vector<std::string>{};
          }
          return reply((*command)["method"].get<std::string>(), (*command)["id"].get<std::uint64_t>());
        }) {}

  static Reply default_reply() {
    return [](const std::string& method, std::uint64_t id) -> std::vector<std::string> {
      const std::string head = R"({"id":)" + std::to_string(id);
      static const std::map<std::string, std::string> bodies = {
          {"Ok.result", R"(,"result":{"v":1}})"},
          {"No.result", "}"},
          {"Minus.code", R"(,"error":{"code":-32601,"message":"'Foo.bar' wasn't found"}})"},
          {"Plus.code", R"(,"error":{"code":5,"message":"five"}})"},
          {"Fraction.code", R"(,"error":{"code":1.5,"message":"frac"}})"},
          {"Huge.code", R"(,"error":{"code":9223372036854775808,"message":"huge"}})"},
          {"No.message", R"(,"error":{"code":-32000}})"},
          {"Bare.error", R"(,"error":{}})"},
          {"Broken.reply", R"(,"result":[)"},
      };
      if (auto found = bodies.find(method); found != bodies.end()) {
        return {head + found->second};
      }
      return {};  // no answer
    };
  }

  std::expected<Json, CdpCommandError> send(const std::string& method, const Json& params = Json::object(),
                                            std::optional<std::string_view> session = std::nullopt,
                                            std::chrono::nanoseconds timeout = 20s, const CdpCallWait& wait = {}) {
    return cdp_send_command(*connection_, method, params, session, timeout, wait);
  }

  // Runs `send` on a thread and, once it waits for its reply, moves the
  // clock by `by`.
  std::expected<Json, CdpCommandError> send_then_advance(const std::string& method, std::chrono::nanoseconds timeout,
                                                         std::chrono::nanoseconds by) {
    std::expected<Json, CdpCommandError> outcome;
    std::thread sender([&] { outcome = send(method, Json::object(), std::nullopt, timeout); });
    await_reply_waits(1);
    clock_.advance(by);
    sender.join();
    return outcome;
  }

  void await_reply_waits(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (connection_->awaiting_replies() < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    ASSERT_GE(connection_->awaiting_replies(), count);
    clock_.await_waiters(count);
  }
};

TEST_F(CdpSending, TheRequestIsCompactJsonWithTheSessionLastOnlyWhenGiven) {
  Json params = Json::object();
  params["z"] = 1;
  params["a"] = Json::parse(R"({"k":[true,null]})");
  (void)send("Ok.result", params);
  (void)send("Ok.result", Json::object(), "S-1");
  (void)send("Ok.result", Json(nullptr));
  auto got = server_.await_messages(3);
  EXPECT_EQ(got[0], R"({"id":1,"method":"Ok.result","params":{"z":1,"a":{"k":[true,null]}}})");
  EXPECT_EQ(got[1], R"({"id":2,"method":"Ok.result","params":{},"sessionId":"S-1"})");
  EXPECT_EQ(got[2], R"({"id":3,"method":"Ok.result","params":null})");
}

TEST_F(CdpSending, AnExistingProfileConnectionSendsOnlyTheReviewedMethods) {
  connection_->existing_profile.exchange(true);
  for (const char* refused : {"Runtime.enable", "page.navigate", "Network.enable", "Page.navigat", ""}) {
    auto outcome = send(refused);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text, std::string("existing-profile CDP policy refused method ") + refused +
                                        "; the reviewed personal-profile command set cannot be bypassed");
  }
  std::thread sender([&] { (void)send("Page.navigate", Json::object(), std::nullopt, 20s); });
  auto got = server_.await_messages(1);
  EXPECT_EQ(got[0], R"({"id":1,"method":"Page.navigate","params":{}})");
  connection_.reset();  // fails the waiting command
  sender.join();
}

TEST(ExistingProfileMethods, AreSortedAndSearchedByTheirExactNames) {
  EXPECT_TRUE(std::is_sorted(std::begin(EXISTING_PROFILE_CDP_METHODS), std::end(EXISTING_PROFILE_CDP_METHODS)));
  EXPECT_EQ(std::set<std::string_view>(std::begin(EXISTING_PROFILE_CDP_METHODS), std::end(EXISTING_PROFILE_CDP_METHODS))
                .size(),
            33u);
  for (std::string_view method : EXISTING_PROFILE_CDP_METHODS) {
    EXPECT_TRUE(existing_profile_method_allowed(method)) << method;
  }
  EXPECT_TRUE(existing_profile_method_allowed("Accessibility.getFullAXTree"));
  EXPECT_TRUE(existing_profile_method_allowed("Target.setAutoAttach"));
  EXPECT_TRUE(existing_profile_method_allowed("Browser.cancelDownload"));
  EXPECT_FALSE(existing_profile_method_allowed("Emulation.setEmulatedMedia"));
  EXPECT_FALSE(existing_profile_method_allowed("Fetch.enable"));
  EXPECT_FALSE(existing_profile_method_allowed("dom.focus"));
}

TEST_F(CdpSending, RepliesBecomeResultsOrTheirFailureTexts) {
  struct Row {
    std::string method;
    std::optional<Json> result;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"Ok.result", Json::parse(R"({"v":1})"), ""},
      {"No.result", Json(nullptr), ""},
      {"Minus.code", {}, "CDP Minus.code failed (-32601): 'Foo.bar' wasn't found"},
      {"Plus.code", {}, "CDP Plus.code failed (5): five"},
      {"Fraction.code", {}, "CDP Fraction.code failed: frac"},
      {"Huge.code", {}, "CDP Huge.code failed: huge"},
      {"No.message", {}, "CDP No.message failed (-32000): unknown CDP error"},
      {"Bare.error", {}, "CDP Bare.error failed: unknown CDP error"},
  };
  for (const Row& row : rows) {
    auto outcome = send(row.method);
    if (row.result) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
      EXPECT_EQ(*outcome, *row.result);
    } else {
      ASSERT_FALSE(outcome.has_value()) << row.method;
      EXPECT_EQ(outcome.error().kind, CdpCommandError::Kind::failed);
      EXPECT_EQ(outcome.error().text, row.error);
    }
  }
  auto broken = send("Broken.reply");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text.starts_with("CDP Broken.reply reply could not be decoded: ")) << broken.error().text;
  EXPECT_NE(broken.error().text.find("line 1 column"), std::string::npos);
}

TEST_F(CdpSending, ACommandTimesOutAtItsLimitAndALateReplyIsDropped) {
  std::expected<Json, CdpCommandError> outcome;
  std::thread sender([&] { outcome = send("Silent.one", Json::object(), std::nullopt, 2s); });
  await_reply_waits(1);
  clock_.advance(2s - 1ns);
  clock_.await_waiters(1);
  EXPECT_EQ(connection_->awaiting_replies(), 1u);
  clock_.advance(1ns);
  sender.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "CDP Silent.one timed out after 2s");
  EXPECT_FALSE(pending_has(1));
  server_.send_text(R"({"id":1,"result":"late"})");
  auto next = send("Ok.result");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, Json::parse(R"({"v":1})"));
  EXPECT_EQ(server_.await_messages(2)[1], R"({"id":2,"method":"Ok.result","params":{}})");
}

TEST(CdpDuration, IsWrittenShort) {
  EXPECT_EQ(format_cdp_duration(20s), "20s");
  EXPECT_EQ(format_cdp_duration(2s), "2s");
  EXPECT_EQ(format_cdp_duration(500ms), "500ms");
  EXPECT_EQ(format_cdp_duration(1500ms), "1.5s");
  EXPECT_EQ(format_cdp_duration(1001ms), "1.001s");
  EXPECT_EQ(format_cdp_duration(1500us), "1.5ms");
  EXPECT_EQ(format_cdp_duration(250us), "250µs");
  EXPECT_EQ(format_cdp_duration(10ns), "10ns");
  EXPECT_EQ(format_cdp_duration(1s + 1ns), "1.000000001s");
  EXPECT_EQ(format_cdp_duration(0ns), "0ns");
}

TEST_F(CdpSending, AStoppedOrLateCallerLeavesAndTakesItsEntryWithIt) {
  std::stop_source stop;
  std::expected<Json, CdpCommandError> stopped;
  std::thread sender([&] { stopped = send("Silent.one", Json::object(), std::nullopt, 20s, CdpCallWait{stop.get_token(), {}}); });
  await_reply_waits(1);
  stop.request_stop();
  sender.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, CdpCommandError::Kind::stopped);
  EXPECT_EQ(stopped.error().text, "CDP Silent.one was stopped by its call");
  EXPECT_FALSE(pending_has(1));

  std::expected<Json, CdpCommandError> late;
  const CdpCallWait deadline{{}, clock_.now() + 1s};
  std::thread second([&] { late = send("Silent.two", Json::object(), std::nullopt, 20s, deadline); });
  await_reply_waits(1);
  clock_.advance(1s);
  second.join();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, CdpCommandError::Kind::deadline);
  EXPECT_EQ(late.error().text, "CDP Silent.two ran past its call's deadline");
  EXPECT_FALSE(pending_has(2));
}

TEST_F(CdpSending, AWriteOnASocketThatWentAwayFailsWithTheSocketsText) {
  // The loop is held while the socket is closed and the write is queued
  // behind the close, so the write meets a closed socket before the reader
  // has seen it end.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  boost::asio::post(test_loop()->impl().context, [&] {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
  }
  connection_->close_socket();
  std::expected<Json, CdpCommandError> outcome;
  std::thread sender([&] { outcome = send("Ok.result"); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!connection_->writing() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  sender.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().text.starts_with("CDP send failed during Ok.result: ")) << outcome.error().text;
  EXPECT_GT(outcome.error().text.size(), std::string("CDP send failed during Ok.result: ").size());
  EXPECT_FALSE(pending_has(1));
}

TEST_F(CdpSending, ConcurrentCommandsAnsweredInReverseOrderReachTheirOwnCallers) {
  // Sixty-four senders; the peer holds every reply back, then answers the
  // last first.
  constexpr int kSenders = 64;
  std::vector<std::expected<Json, CdpCommandError>> outcomes(kSenders);
  std::vector<std::thread> senders;
  for (int k = 0; k < kSenders; ++k) {
    senders.emplace_back([&, k] {
      Json params = Json::object();
      params["k"] = k;
      outcomes[static_cast<std::size_t>(k)] = send("Silent.tagged", params);
    });
  }
  auto got = server_.await_messages(kSenders);
  std::set<std::uint64_t> ids;
  for (auto it = got.rbegin(); it != got.rend(); ++it) {
    Json command = Json::parse(*it);
    ids.insert(command["id"].get<std::uint64_t>());
    server_.send_text(R"({"id":)" + std::to_string(command["id"].get<std::uint64_t>()) + R"(,"result":{"k":)" +
                      std::to_string(command["params"]["k"].get<int>()) + "}}");
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSenders));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), static_cast<std::uint64_t>(kSenders));
  for (int k = 0; k < kSenders; ++k) {
    const auto& outcome = outcomes[static_cast<std::size_t>(k)];
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ((*outcome)["k"].get<int>(), k);
  }
}

TEST_F(CdpSending, DestroyingTheLastHandleFailsTheWaiterAndEndsTheQueues) {
  CdpEventStream events = cdp_subscribe_events(*connection_);
  std::expected<Json, CdpCommandError> outcome;
  std::thread sender([&] { outcome = send("Silent.one"); });
  await_reply_waits(1);
  connection_.reset();
  sender.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "CDP socket closed during Silent.one");
  CdpEvent event;
  EXPECT_EQ(events.next(event, {}, clock_.now()), CdpEventQueue::Next::ended);
  server_.await_client_gone();
}

TEST(CdpIds, StartAtOneOnEveryConnection) {
  for (int round = 0; round < 2; ++round) {
    PeerServer server("127.0.0.1", [](const std::string& text) {
      auto command = parse_json(text);
      return std::vector<std::string>{R"({"id":)" + std::to_string((*command)["id"].get<std::uint64_t>()) + "}"};
    });
    ManualClock clock;
    auto connection = cdp_connect_websocket(test_loop(), server.url(), 10s, clock);
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(cdp_send_command(**connection, "A.b", Json::object(), {}, 20s).has_value());
    EXPECT_EQ(server.await_messages(1)[0], R"({"id":1,"method":"A.b","params":{}})");
  }
}

// A peer that reads nothing after the handshake: a large command fills the
// socket's buffers and its write cannot finish.
class CdpStalledPeer : public PeerFixture {
 protected:
  CdpStalledPeer() : PeerFixture({}, false) {}
};

TEST_F(CdpStalledPeer, AWriteThatCannotFinishTimesOutAndClosesTheSocket) {
  Json params = Json::object();
  params["blob"] = std::string(16u * 1024u * 1024u, 'x');  // past the socket buffers of both ends
  std::expected<Json, CdpCommandError> big;
  std::expected<Json, CdpCommandError> queued;
  std::thread first([&] { big = cdp_send_command(*connection_, "Big.write", params, {}, 2s); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!connection_->writing() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  clock_.await_waiters(1);
  std::thread second([&] { queued = cdp_send_command(*connection_, "Small.one", Json::object(), {}, 2s); });
  clock_.await_waiters(2);
  clock_.advance(2s);
  first.join();
  second.join();
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text, "CDP Big.write timed out after 2s");
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().text, "CDP Small.one timed out after 2s");
  // The socket was closed: the reader ends the connection.
  CdpEventStream events = cdp_subscribe_events(*connection_);
  (void)events;
  const auto closing = std::chrono::steady_clock::now() + 10s;
  while ((!shared().closed.load() || connection_->writing()) && std::chrono::steady_clock::now() < closing) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(shared().closed.load());
  EXPECT_FALSE(connection_->writing());  // the cut write let the writer go
  auto after = cdp_send_command(*connection_, "After.one", Json::object(), {}, 2s);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text, "CDP socket closed before After.one");
}

// ---- tables ----

class CdpTables : public PeerFixture {};

TEST_F(CdpTables, SessionsKeepOneSessionPerTarget) {
  cdp_sessions_insert(*connection_, "S1", "T");
  cdp_sessions_insert(*connection_, "S2", "T");
  {
    std::lock_guard lock(shared().sessions.mutex);
    EXPECT_EQ(shared().sessions.map, (std::unordered_map<std::string, std::string>{{"S2", "T"}}));
  }
  cdp_sessions_insert(*connection_, "S2", "U");  // a session moves to another target
  EXPECT_FALSE(cdp_sessions_contains(*connection_, "T"));
  EXPECT_TRUE(cdp_sessions_contains(*connection_, "U"));
  cdp_sessions_remove(*connection_, "S2", "T");  // recorded for U: unchanged
  EXPECT_TRUE(cdp_sessions_contains(*connection_, "U"));
  cdp_sessions_remove(*connection_, "S2", "U");
  EXPECT_FALSE(cdp_sessions_contains(*connection_, "U"));
  cdp_map_insert(shared().sessions, "S3", "V");
  {
    std::lock_guard lock(shared().sessions.mutex);
    cdp_session_remove_locked(shared().sessions.map, "S3");
    cdp_session_remove_locked(shared().sessions.map, "absent");
  }
  EXPECT_FALSE(cdp_sessions_contains(*connection_, "V"));
}

TEST_F(CdpTables, ADialogIsClearedOnlyByItsOwnNumber) {
  cdp_sessions_insert(*connection_, "S", "T");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S","params":{"type":"alert"}})");
  sync();
  {
    std::lock_guard lock(shared().dialogs.mutex);
    shared().dialogs.map["T"].seq = 6;
  }
  cdp_dialogs_remove_if_seq(*connection_, "T", 5);
  ASSERT_TRUE(cdp_dialogs_get(*connection_, "T").has_value());
  EXPECT_EQ(cdp_dialogs_get(*connection_, "T")->seq, 6u);
  cdp_dialogs_remove_if_seq(*connection_, "T", 6);
  EXPECT_FALSE(cdp_dialogs_get(*connection_, "T").has_value());
}

TEST_F(CdpTables, TheShutdownEmptiesEverythingAndASecondRunChangesNothing) {
  cdp_sessions_insert(*connection_, "S", "T");
  cdp_map_insert(shared().motion_sessions, "T", "S");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S","params":{"type":"alert"}})");
  sync();
  CdpEventStream events = cdp_subscribe_events(*connection_);
  auto slot = expect_reply(41);
  cdp_connection_shutdown_state(shared());
  cdp_connection_shutdown_state(shared());
  std::optional<CdpReply> none;
  EXPECT_EQ(slot->wait(clock_, clock_.now(), {}, none), CdpReplySlot::Wait::closed);
  CdpEvent event;
  EXPECT_EQ(events.next(event, {}, clock_.now()), CdpEventQueue::Next::ended);
  EXPECT_TRUE(shared().closed.load());
  EXPECT_TRUE(shared().pending.map.empty());
  EXPECT_TRUE(shared().subscribers.map.empty());
  EXPECT_TRUE(shared().sessions.map.empty());
  EXPECT_TRUE(shared().dialogs.map.empty());
  EXPECT_TRUE(shared().motion_sessions.map.empty());
}

// ---- Chromium ----

// One browser for this test program, every row in turn, killed last.
TEST(CdpChromium, CommandsRepliesErrorsAndTheBrowsersEnd) {
  if (!Chromium::installed()) {
    GTEST_SKIP() << "Debian's Chromium is not installed";
  }
  auto browser = Chromium::start();
  ASSERT_TRUE(browser.has_value());
  auto connected = cdp_connect_websocket(test_loop(), browser->endpoint(), 10s);
  ASSERT_TRUE(connected.has_value()) << connected.error();
  CdpConnection& connection = **connected;

  auto unknown = cdp_send_command(connection, "Foo.bar", Json::object(), {}, 20s);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().text.starts_with("CDP Foo.bar failed (-32601): ")) << unknown.error().text;

  // A page session: an evaluation, a dialog answered once, and a second
  // answer refused.
  auto targets = cdp_send_command(connection, "Target.getTargets", Json::object(), {}, 20s);
  ASSERT_TRUE(targets.has_value()) << targets.error().text;
  std::string target_id;
  for (const Json& info : (*targets)["targetInfos"]) {
    if (info["type"] == "page") {
      target_id = info["targetId"].get<std::string>();
    }
  }
  ASSERT_FALSE(target_id.empty());
  Json attach = Json::object();
  attach["targetId"] = target_id;
  attach["flatten"] = true;
  auto attached = cdp_send_command(connection, "Target.attachToTarget", attach, {}, 20s);
  ASSERT_TRUE(attached.has_value()) << attached.error().text;
  const std::string session = (*attached)["sessionId"].get<std::string>();
  cdp_sessions_insert(connection, session, target_id);
  Json evaluate = Json::object();
  evaluate["expression"] = "1+1";
  evaluate["returnByValue"] = true;
  auto two = cdp_send_command(connection, "Runtime.evaluate", evaluate, session, 20s);
  ASSERT_TRUE(two.has_value()) << two.error().text;
  EXPECT_EQ((*two)["result"]["value"], 2);
  CdpEventStream events = cdp_subscribe_events(connection);
  ASSERT_TRUE(cdp_send_command(connection, "Page.enable", Json::object(), session, 2s).has_value());
  Json open_alert = Json::object();
  open_alert["expression"] = "setTimeout(() => alert('hi'), 0); 1";
  ASSERT_TRUE(cdp_send_command(connection, "Runtime.evaluate", open_alert, session, 20s).has_value());
  CdpEvent event;
  bool opened = false;
  while (!opened && events.next(event, {}, system_clock().now() + 10s) == CdpEventQueue::Next::event) {
    opened = event.method == "Page.javascriptDialogOpening";
  }
  ASSERT_TRUE(opened);
  auto dialog = cdp_dialogs_get(connection, target_id);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->kind, "alert");
  EXPECT_EQ(dialog->session_id, session);
  EXPECT_EQ(dialog->seq, 1u);
  Json accept = Json::object();
  accept["accept"] = true;
  ASSERT_TRUE(cdp_send_command(connection, "Page.handleJavaScriptDialog", accept, session, 20s).has_value());
  auto again = cdp_send_command(connection, "Page.handleJavaScriptDialog", accept, session, 20s);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().text.find("(-32602)"), std::string::npos) << again.error().text;

  // The browser goes away under a command that never answers by itself.
  Json forever = Json::object();
  forever["expression"] = "new Promise(() => {})";
  forever["awaitPromise"] = true;
  std::expected<Json, CdpCommandError> lost;
  std::thread waiting([&] { lost = cdp_send_command(connection, "Runtime.evaluate", forever, session, 20s); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (connection.awaiting_replies() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  browser->kill_now();
  waiting.join();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().text, "CDP socket closed during Runtime.evaluate");
}

}  // namespace
}  // namespace zor::driver::core::browser
