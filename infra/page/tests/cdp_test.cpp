// The DevTools connection and session against scripted DevTools servers on
// loopback addresses: the address checks, the connection's failures, the
// command envelope, replies and their errors, and the event bookkeeping.

#include "infra/page/cdp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "lib/devtools/tests/script_server.h"

namespace zor::infra::page {
namespace {

using namespace std::chrono_literals;
using devtools::kMaxDevToolsMessageBytes;
using devtools::testing::Frame;
using devtools::testing::reply;
using devtools::testing::ScriptServer;
using devtools::testing::SilentListener;

std::unique_ptr<PageLoop> start_loop() {
  auto loop = PageLoop::start();
  EXPECT_TRUE(loop.has_value());
  return std::move(loop).value();
}

Json event(const std::string& method, Json params, std::optional<std::string> session = "S") {
  Json out = Json::object();
  out["method"] = method;
  out["params"] = std::move(params);
  if (session) {
    out["sessionId"] = *session;
  }
  return out;
}

TEST(ConnectDevtools, RefusesAddressesOffThisMachineBeforeAnySocket) {
  auto loop = start_loop();
  SilentListener loopback;
  SilentListener other("127.0.0.2");
  const std::string p = std::to_string(loopback.port());
  const std::string q = std::to_string(other.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.2:" + q + "/devtools/browser/x", "ws://127.0.0.2:" + q + "/devtools/browser/x isn't a browser on this machine"},
      {"ws://192.168.1.20:" + p + "/x", "ws://192.168.1.20:" + p + "/x isn't a browser on this machine"},
      {"wss://127.0.0.1:" + p + "/x", "wss://127.0.0.1:" + p + "/x isn't a browser on this machine"},
      {"http://127.0.0.1:" + p + "/x", "http://127.0.0.1:" + p + "/x isn't a browser on this machine"},
      {"ws://localhost.:" + p + "/x", "ws://localhost.:" + p + "/x isn't a browser on this machine"},
      {"ws://[::2]:" + p + "/x", "ws://[::2]:" + p + "/x isn't a browser on this machine"},
      {"ws://127.0.0.1/devtools", "the browser's address has no port"},
      {"ws://127.0.0.1:80/devtools", "the browser's address has no port"},
      {"ws://[::1:" + p + "/x", "the browser's address: ipv6_unclosed"},
      {"devtools/browser", "the browser's address: missing_scheme"},
      {"ws://127.0.0.1:99999/x", "the browser's address: port_out_of_range"},
  };
  for (const auto& [endpoint, text] : cases) {
    auto session = connect_devtools(*loop, endpoint, 5s, PageWait{});
    ASSERT_FALSE(session.has_value()) << endpoint;
    EXPECT_EQ(session.error(), text) << endpoint;
  }
  EXPECT_EQ(loopback.accepted(), 0);
  EXPECT_EQ(other.accepted(), 0);
}

TEST(ConnectDevtools, LocalhostResolvesAndTheHandshakeIsPlain) {
  auto loop = start_loop();
  ScriptServer server([](const Json& command) { return std::vector{reply(command, {{"n", 1}})}; });
  auto session = connect_devtools(*loop, server.endpoint("localhost"), 5s, PageWait{});
  ASSERT_TRUE(session.has_value()) << session.error();
  auto result = cdp_call(**session, "Browser.getVersion", Json::object(), false, PageWait{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(server.commands().at(0), (Json{{"id", 1}, {"method", "Browser.getVersion"}, {"params", Json::object()}}));
  EXPECT_EQ(server.request_target(), "/devtools/browser/test");
  EXPECT_FALSE(server.has_user_agent());
}

TEST(ConnectDevtools, BracketedIpv6LoopbackConnects) {
  std::unique_ptr<ScriptServer> server;
  try {
    server = std::make_unique<ScriptServer>([](const Json& command) { return std::vector{reply(command)}; }, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto loop = start_loop();
  auto session = connect_devtools(*loop, server->endpoint("[::1]"), 5s, PageWait{});
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_TRUE(cdp_call(**session, "X", Json::object(), false, PageWait{}).has_value());
}

TEST(ConnectDevtools, APortNobodyListensOnFailsAtOnce) {
  auto loop = start_loop();
  std::uint16_t port = 0;
  {
    SilentListener gone;
    port = gone.port();
  }
  ManualClock clock;  // never advanced: the refusal cannot wait for the limit
  auto session = connect_devtools(*loop, "ws://127.0.0.1:" + std::to_string(port) + "/x", 100s, PageWait{&clock});
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), "couldn't reach the browser: Connection refused");
}

TEST(ConnectDevtools, AListenerThatNeverAnswersTimesOutAndIsHungUpOn) {
  auto loop = start_loop();
  SilentListener listener;
  ManualClock clock;
  auto attempt = std::async(std::launch::async, [&] {
    return connect_devtools(*loop, "ws://127.0.0.1:" + std::to_string(listener.port()) + "/x", 200ms,
                            PageWait{&clock});
  });
  clock.await_waiters(1);
  clock.advance(199ms);
  EXPECT_EQ(attempt.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  auto session = attempt.get();
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), "the browser didn't take the connection in time");
  listener.join();
  EXPECT_EQ(listener.accepted(), 1);
  EXPECT_TRUE(listener.peer_closed());
}

TEST(ConnectDevtools, AHandshakeRefusalNamesTheStep) {
  // A listener that answers the upgrade with a plain HTTP refusal.
  auto loop = start_loop();
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::thread refuser([&] {
    boost::asio::ip::tcp::socket socket(context);
    acceptor.accept(socket);
    char buffer[4096];
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(buffer), ec);
    const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(answer), ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  });
  auto session = connect_devtools(*loop, "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/x",
                                  5s, PageWait{});
  refuser.join();
  ASSERT_FALSE(session.has_value());
  EXPECT_TRUE(session.error().starts_with("the browser didn't let this connection in: ")) << session.error();
}

// A session connected to a server that answers each method as `table` says
// (a plain reply for methods it does not list).
struct Scripted {
  using Table = std::map<std::string, std::function<std::vector<Frame>(const Json&)>>;
  explicit Scripted(Table table, const Clock* clock = &system_clock())
      : loop(start_loop()),
        server([table = std::move(table)](const Json& command) {
          const Json* method = find_member(command, "method");
          if (method != nullptr && method->is_string()) {
            if (auto found = table.find(method->get<std::string>()); found != table.end()) {
              return found->second(command);
            }
          }
          return std::vector{reply(command)};
        }) {
    auto connected = connect_devtools(*loop, server.endpoint(), 5s, PageWait{clock});
    EXPECT_TRUE(connected.has_value());
    session = std::move(connected).value();
  }
  std::unique_ptr<PageLoop> loop;
  ScriptServer server;
  std::unique_ptr<CdpSession> session;
};

Json with_id(const Json& command, Json id, Json body) {
  Json out = Json::object();
  out["id"] = std::move(id);
  for (auto& [key, value] : body.items()) {
    out[key] = value;
  }
  (void)command;
  return out;
}

TEST(CdpCall, RepliesAndTheirErrors) {
  Scripted scripted({
      {"NullError", [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], {{"error", nullptr}}))}; }},
      {"TextError",
       [](const Json& c) {
         return std::vector{Frame::json(with_id(c, c["id"], {{"error", {{"code", -32000}, {"message", "No target"}}}}))};
       }},
      {"NumberMessage",
       [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], {{"error", {{"message", 5}}}}))}; }},
      {"StringError", [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], {{"error", "no"}}))}; }},
      {"NoResult", [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], Json::object()))}; }},
      {"Seven", [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], {{"result", 7}}))}; }},
      {"FloatId",
       [](const Json& c) {
         return std::vector{Frame::text(R"({"id":)" + std::to_string(c["id"].get<int>()) + R"(.0,"result":"float"})"),
                            Frame::json(with_id(c, c["id"], {{"result", "exact"}}))};
       }},
      {"Noise",
       [](const Json& c) {
         return std::vector{Frame::json(with_id(c, Json(-1), {{"result", "negative"}})),
                            Frame::json(with_id(c, "7", {{"result", "text id"}})), Frame::text("[1,2]"),
                            Frame::json(with_id(c, c["id"], {{"result", "after noise"}}))};
       }},
  });
  const std::vector<std::pair<std::string, std::expected<Json, std::string>>> cases = {
      {"NullError", std::unexpected("the browser refused")},
      {"TextError", std::unexpected("No target")},
      {"NumberMessage", std::unexpected("the browser refused")},
      {"StringError", std::unexpected("the browser refused")},
      {"NoResult", Json::object()},
      {"Seven", Json(7)},
      {"FloatId", Json("exact")},
      {"Noise", Json("after noise")},
  };
  for (const auto& [method, expected] : cases) {
    auto got = cdp_call(*scripted.session, method, Json::object(), false, PageWait{});
    if (expected) {
      ASSERT_TRUE(got.has_value()) << method << ": " << got.error().text;
      EXPECT_TRUE(strict_equal(*got, *expected)) << method << ": " << got->dump();
    } else {
      ASSERT_FALSE(got.has_value()) << method;
      EXPECT_EQ(got.error().kind, CdpError::Kind::failed);
      EXPECT_EQ(got.error().text, expected.error()) << method;
    }
  }
}

// A message the reader cannot read answers the waiting call at once with
// an error: a reply whose text holds half of a surrogate pair (a page text
// cut inside an emoji), text that is not JSON, a binary frame. The call is
// not left to wait out its time (the clock here is never moved: a skipped
// reply would keep it waiting), and the connection stays for the next call.
TEST(CdpCall, AMessageThatCannotBeReadIsAnErrorAtOnce) {
  ManualClock clock;
  Scripted scripted(
      {
          {"LoneHalf",
           [](const Json& c) {
             return std::vector{Frame::text(R"({"id":)" + std::to_string(c["id"].get<int>()) +
                                            R"(,"result":{"value":"ab\ud83d"}})")};
           }},
          {"NotJson", [](const Json&) { return std::vector{Frame::text("not json {")}; }},
          {"Binary", [](const Json&) { return std::vector{Frame::binary(R"({"id":1})")}; }},
          {"Fine", [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], {{"result", "fine"}}))}; }},
      },
      &clock);
  for (const char* method : {"LoneHalf", "NotJson", "Binary"}) {
    SCOPED_TRACE(method);
    auto answered = std::async(std::launch::async, [&] {
      return cdp_call(*scripted.session, method, Json::object(), false, PageWait{&clock}.within(5s));
    });
    const bool in_time = answered.wait_for(30s) == std::future_status::ready;
    if (!in_time) clock.advance(5s);  // frees the call, then the test fails
    auto got = answered.get();
    ASSERT_TRUE(in_time) << "the call waited for a reply it had been sent";
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, CdpError::Kind::failed);
    EXPECT_TRUE(got.error().text.starts_with(kUnreadableMessage)) << got.error().text;
    if (std::string_view(method) == "Binary") {
      EXPECT_EQ(got.error().text, "the browser sent a message that could not be read: a binary message");
    }
  }
  auto after = cdp_call(*scripted.session, "Fine", Json::object(), false, PageWait{&clock});
  ASSERT_TRUE(after.has_value()) << after.error().text;
  EXPECT_EQ(*after, "fine");
}

TEST(CdpCall, IdsCountOnAndALateReplyIsDroppedByTheNextCall) {
  ManualClock clock;
  Scripted scripted(
      {
          {"Slow", [](const Json&) { return std::vector<Frame>{}; }},
          {"Next",
           [](const Json& c) {
             return std::vector{Frame::json(with_id(c, 1, {{"result", "late"}})),
                                Frame::json(with_id(c, c["id"], {{"result", "next"}}))};
           }},
      },
      &clock);
  auto abandoned = std::async(std::launch::async, [&] {
    return cdp_call(*scripted.session, "Slow", Json::object(), false, PageWait{&clock}.within(3s));
  });
  clock.await_waiters(1);
  clock.advance(3s);
  auto first = abandoned.get();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, CdpError::Kind::timed_out);
  auto second = cdp_call(*scripted.session, "Next", Json::object(), false, PageWait{&clock});
  ASSERT_TRUE(second.has_value()) << static_cast<int>(second.error().kind) << second.error().text;
  EXPECT_EQ(*second, "next");
  const auto commands = scripted.server.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]["id"], 1);
  EXPECT_EQ(commands[1]["id"], 2);
}

TEST(CdpCalls, SentTogetherAndAnsweredInAnyOrder) {
  // "Held" gets no reply of its own: the command after it answers both,
  // its own first.
  Scripted scripted({
      {"Held", [](const Json&) { return std::vector<Frame>{}; }},
      {"Answers",
       [](const Json& c) {
         const int id = c["id"].get<int>();
         return std::vector{Frame::json(with_id(c, id, {{"result", "second"}})),
                            Frame::json(with_id(c, id - 1, {{"result", "first"}}))};
       }},
      {"Refused",
       [](const Json& c) { return std::vector{Frame::json(with_id(c, c["id"], {{"error", {{"message", "no"}}}}))}; }},
  });
  const CdpCommand both[] = {{"Held", Json::object()}, {"Answers", Json::object()}};
  auto got = cdp_calls_each(*scripted.session, both, false, PageWait{});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].has_value()) << got[0].error().text;
  ASSERT_TRUE(got[1].has_value()) << got[1].error().text;
  EXPECT_EQ(*got[0], "first");
  EXPECT_EQ(*got[1], "second");

  // A failure in the middle is that command's own outcome; the command
  // after it was sent all the same and has its answer, and the next call is
  // not confused by any reply.
  const CdpCommand three[] = {{"Plain", Json::object()}, {"Refused", Json::object()}, {"Plain", Json::object()}};
  auto each = cdp_calls_each(*scripted.session, three, false, PageWait{});
  ASSERT_EQ(each.size(), 3u);
  EXPECT_TRUE(each[0].has_value());
  ASSERT_FALSE(each[1].has_value());
  EXPECT_EQ(each[1].error().text, "no");
  EXPECT_TRUE(each[2].has_value());
  auto next = cdp_call(*scripted.session, "Plain", Json::object(), false, PageWait{});
  ASSERT_TRUE(next.has_value());
  const auto commands = scripted.server.commands();
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[3]["method"], "Refused");
  EXPECT_EQ(commands[4]["method"], "Plain");
  EXPECT_EQ(commands[5]["id"], 6);
}

TEST(CdpCall, ATabCommandWithoutATabCarriesANullSessionId) {
  Scripted scripted({});
  ASSERT_TRUE(cdp_call(*scripted.session, "Page.enable", Json::object(), true, PageWait{}).has_value());
  scripted.session->session_id = "S1";
  ASSERT_TRUE(cdp_call(*scripted.session, "Page.enable", {{"a", 1}}, true, PageWait{}).has_value());
  const auto commands = scripted.server.commands();
  EXPECT_EQ(compact(commands.at(0)), R"({"id":1,"method":"Page.enable","params":{},"sessionId":null})");
  EXPECT_EQ(compact(commands.at(1)), R"({"id":2,"method":"Page.enable","params":{"a":1},"sessionId":"S1"})");
}

TEST(CdpCall, AfterACloseEveryCallFailsAtOnce) {
  Scripted scripted({{"Bye", [](const Json&) { return std::vector{Frame::close()}; }}});
  auto closed = cdp_call(*scripted.session, "Bye", Json::object(), false, PageWait{});
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().text, "the browser closed");
  ManualClock clock;  // never advanced
  for (int i = 0; i < 2; ++i) {
    auto again = cdp_call(*scripted.session, "Any", Json::object(), false, PageWait{&clock});
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().text.starts_with("the browser closed")) << again.error().text;
    EXPECT_TRUE(marks_browser_closed(cdp_error_text(again.error())));
  }
  auto message = cdp_next_message(*scripted.session, PageWait{&clock});
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().text, "the browser closed");
}

TEST(CdpNextMessage, TheAttachedTabsEventsKeepTheLoadState) {
  ManualClock clock;
  std::vector<Frame> pending;
  Scripted scripted(
      {{"Fire",
        [&pending](const Json& c) {
          auto frames = std::exchange(pending, {});
          frames.push_back(reply(c));
          return frames;
        }}},
      &clock);
  CdpSession& session = *scripted.session;
  const Clock::Steady connected = clock.now();
  EXPECT_EQ(session.last_network_activity, connected);
  session.session_id = "S";
  session.main_frame_id = "main";
  auto fire = [&](std::vector<Json> events) {
    for (const Json& e : events) {
      pending.push_back(Frame::json(e));
    }
    ASSERT_TRUE(cdp_call(session, "Fire", Json::object(), false, PageWait{&clock}).has_value());
  };

  // Another session's events, the browser's own, and values without a method.
  fire({event("Page.loadEventFired", Json::object(), "other"), event("Page.loadEventFired", Json::object(), std::nullopt),
        Json{{"sessionId", "S"}, {"params", Json::object()}}, event("Page.domContentEventFired", Json::object(), "other")});
  EXPECT_FALSE(session.loaded);
  EXPECT_FALSE(session.content_loaded);

  // A child frame's navigation leaves the main frame; a bad frame id clears it.
  fire({event("Page.frameNavigated", {{"frame", {{"id", "child"}, {"parentId", "main"}}}})});
  EXPECT_EQ(session.main_frame_id, "main");
  fire({event("Page.frameNavigated", {{"frame", {{"id", "M2"}, {"parentId", nullptr}}}, {"type", "BackForwardCacheRestore"}})});
  EXPECT_EQ(session.main_frame_id, "M2");
  EXPECT_TRUE(session.loaded);
  EXPECT_TRUE(session.content_loaded);
  fire({event("Page.navigatedWithinDocument", {{"frameId", "main"}})});
  EXPECT_FALSE(session.same_document);
  fire({event("Page.navigatedWithinDocument", {{"frameId", "M2"}}), event("Page.frameStartedLoading", {{"frameId", "x"}})});
  EXPECT_TRUE(session.same_document);
  EXPECT_TRUE(session.started_loading);

  // A document request is not tracked, but its end still stamps activity.
  clock.advance(1s);
  fire({event("Network.requestWillBeSent", {{"requestId", "doc"}, {"type", "Document"}}),
        event("Network.requestWillBeSent", {{"requestId", "ws"}, {"type", "WebSocket"}})});
  EXPECT_TRUE(session.in_flight_requests.empty());
  EXPECT_EQ(session.last_network_activity, connected);
  clock.advance(1s);
  fire({event("Network.requestWillBeSent", {{"requestId", "xhr"}, {"type", "XHR"}})});
  EXPECT_EQ(session.in_flight_requests, std::set<std::string>{"xhr"});
  EXPECT_EQ(session.last_network_activity, connected + 2s);
  clock.advance(1s);
  fire({event("Network.loadingFinished", {{"requestId", "doc"}})});
  EXPECT_EQ(session.last_network_activity, connected + 3s);
  EXPECT_EQ(session.in_flight_requests.size(), 1u);
  fire({event("Network.loadingFailed", {{"requestId", "xhr"}})});
  EXPECT_TRUE(session.in_flight_requests.empty());

  // The document's status: an integer sets it, anything else clears it.
  const std::vector<std::pair<Json, std::optional<std::uint16_t>>> statuses = {
      {404, 404}, {404.5, std::nullopt}, {200, 200}, {"200", std::nullopt}, {-1, std::nullopt}, {65536 + 301, 301}};
  for (const auto& [status, expected] : statuses) {
    fire({event("Network.responseReceived", {{"type", "Document"}, {"response", {{"status", status}}}})});
    EXPECT_EQ(session.document_status, expected) << status.dump();
  }
  fire({event("Network.responseReceived", {{"type", "XHR"}, {"response", {{"status", 500}}}})});
  EXPECT_EQ(session.document_status, 301);

  // Without an attached tab nothing counts.
  session.session_id.reset();
  session.loaded = false;
  fire({event("Page.loadEventFired", Json::object())});
  EXPECT_FALSE(session.loaded);
}

TEST(CdpNextMessage, TrackedRequestsAreBounded) {
  ManualClock clock;
  std::vector<Frame> pending;
  Scripted scripted(
      {{"Fire",
        [&pending](const Json& c) {
          auto frames = std::exchange(pending, {});
          frames.push_back(reply(c));
          return frames;
        }}},
      &clock);
  CdpSession& session = *scripted.session;
  session.session_id = "S";
  const Clock::Steady connected = clock.now();
  auto fire = [&](const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      pending.push_back(Frame::json(event("Network.requestWillBeSent", {{"requestId", id}, {"type", "Fetch"}})));
    }
    ASSERT_TRUE(cdp_call(session, "Fire", Json::object(), false, PageWait{&clock}).has_value());
  };
  // An id of 256 bytes is tracked, one of 257 is not, though its start counts.
  clock.advance(1s);
  fire({std::string(257, 'x')});
  EXPECT_TRUE(session.in_flight_requests.empty());
  EXPECT_EQ(session.last_network_activity, connected + 1s);
  fire({std::string(256, 'x')});
  EXPECT_EQ(session.in_flight_requests, std::set<std::string>{std::string(256, 'x')});

  // 1,000 in flight at most; the one past them is not added.
  std::vector<std::string> ids;
  for (int i = 1; i < 1'000; ++i) {
    ids.push_back("r" + std::to_string(i));
  }
  fire(ids);
  EXPECT_EQ(session.in_flight_requests.size(), 1'000u);
  clock.advance(1s);
  fire({"past"});
  EXPECT_EQ(session.in_flight_requests.size(), 1'000u);
  EXPECT_FALSE(session.in_flight_requests.contains("past"));
  EXPECT_EQ(session.last_network_activity, connected + 2s);
  // Once one has finished, there is room again.
  pending.push_back(Frame::json(event("Network.loadingFinished", {{"requestId", "r1"}})));
  fire({"past"});
  EXPECT_TRUE(session.in_flight_requests.contains("past"));
  EXPECT_EQ(session.in_flight_requests.size(), 1'000u);
}

// A reply to `command` as exactly `bytes` bytes of text.
std::string reply_of_size(const Json& command, std::size_t bytes) {
  const std::string head = R"({"id":)" + std::to_string(command["id"].get<std::uint64_t>()) + R"(,"result":")";
  const std::string tail = R"("})";
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

// A reply to `command` whose nesting is `depth` deep (the reply's object
// counts one).
std::string reply_of_depth(const Json& command, std::size_t depth) {
  return R"({"id":)" + std::to_string(command["id"].get<std::uint64_t>()) + R"(,"result":)" +
         std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(CdpNextMessage, BoundsOnWhatTheBrowserSends) {
  Scripted scripted({
      {"Deep128", [](const Json& c) { return std::vector{Frame::text(reply_of_depth(c, 128))}; }},
      // Too deep to read: an error at once, like any text that is not JSON.
      {"Deep129", [](const Json& c) { return std::vector{Frame::text(reply_of_depth(c, 129)), reply(c, "shallow")}; }},
      {"AtLimit", [](const Json& c) { return std::vector{Frame::text(reply_of_size(c, kMaxDevToolsMessageBytes))}; }},
      {"PastLimit",
       [](const Json& c) { return std::vector{Frame::text(reply_of_size(c, kMaxDevToolsMessageBytes + 1))}; }},
  });
  CdpSession& session = *scripted.session;
  auto deep = cdp_call(session, "Deep128", Json::object(), false, PageWait{});
  ASSERT_TRUE(deep.has_value()) << deep.error().text;
  EXPECT_EQ(json_depth(*deep), 127u);
  auto too_deep = cdp_call(session, "Deep129", Json::object(), false, PageWait{});
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind, CdpError::Kind::failed);
  EXPECT_TRUE(too_deep.error().text.starts_with(kUnreadableMessage)) << too_deep.error().text;

  auto at_limit = cdp_call(session, "AtLimit", Json::object(), false, PageWait{});
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text;
  EXPECT_EQ(at_limit->get_ref<const std::string&>().size(), kMaxDevToolsMessageBytes - 20);  // {"id":3,"result":"…"}
  // One byte more is never read in part: the session ends as with a lost
  // browser, and stays ended.
  auto past = cdp_call(session, "PastLimit", Json::object(), false, PageWait{});
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(past.error().text.starts_with("the browser closed: ")) << past.error().text;
  ManualClock clock;  // never advanced
  auto after = cdp_call(session, "Any", Json::object(), false, PageWait{&clock});
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text, "the browser closed");
}

TEST(PageEvaluate, ValuesThrowsAndTheLimit) {
  ManualClock clock;
  Scripted scripted(
      {{"Runtime.evaluate",
        [](const Json& c) -> std::vector<Frame> {
          const std::string expression = c["params"]["expression"];
          if (expression == "value") {
            return {reply(c, {{"result", {{"type", "number"}, {"value", 3}}}})};
          }
          if (expression == "absent") {
            return {reply(c, {{"result", {{"type", "undefined"}}}})};
          }
          if (expression == "throw") {
            return {reply(c, {{"result", Json::object()},
                              {"exceptionDetails",
                               {{"text", "Uncaught"}, {"exception", {{"description", "Error: boom\n    at <anonymous>:1:7"}}}}}})};
          }
          if (expression == "text only") {
            return {reply(c, {{"exceptionDetails", {{"text", "Uncaught SyntaxError"}}}})};
          }
          if (expression == "bare") {
            return {reply(c, {{"exceptionDetails", {{"text", 3}}}})};
          }
          return {};
        }}},
      &clock);
  CdpSession& session = *scripted.session;
  EXPECT_EQ(page_evaluate(session, "value", 5s, PageWait{&clock}), Json(3));
  EXPECT_EQ(page_evaluate(session, "absent", 5s, PageWait{&clock}), Json(nullptr));
  EXPECT_EQ(page_evaluate(session, "throw", 5s, PageWait{&clock}), std::unexpected("the script failed: Error: boom"));
  EXPECT_EQ(page_evaluate(session, "text only", 5s, PageWait{&clock}),
            std::unexpected("the script failed: Uncaught SyntaxError"));
  EXPECT_EQ(page_evaluate(session, "bare", 5s, PageWait{&clock}), std::unexpected("the script failed: it threw"));
  const Json params = scripted.server.commands().at(0)["params"];
  EXPECT_EQ(compact(params), R"({"expression":"value","awaitPromise":true,"returnByValue":true,"userGesture":true})");

  auto never = std::async(std::launch::async,
                          [&] { return page_evaluate(session, "never", 12500ms, PageWait{&clock}); });
  clock.await_waiters(1);
  clock.advance(12500ms);
  EXPECT_EQ(never.get(), std::unexpected("the script didn't finish in 12 seconds"));
}

TEST(WaitPageLoaded, EndsOnTheLoadEventTheLimitOrAClose) {
  ManualClock clock;
  Scripted scripted(
      {{"Load", [](const Json& c) { return std::vector{reply(c), Frame::json(event("Page.loadEventFired", Json::object()))}; }},
       {"Bye", [](const Json& c) { return std::vector{reply(c), Frame::close()}; }}},
      &clock);
  CdpSession& session = *scripted.session;
  session.session_id = "S";
  // Nothing arrives: the wait ends when the limit passes.
  auto waiting = std::async(std::launch::async, [&] { wait_page_loaded(session, 2s, PageWait{&clock}); });
  clock.await_waiters(1);
  clock.advance(2s);
  waiting.get();
  EXPECT_FALSE(session.loaded);
  ASSERT_TRUE(cdp_call(session, "Load", Json::object(), false, PageWait{&clock}).has_value());
  wait_page_loaded(session, 2s, PageWait{&clock});
  EXPECT_TRUE(session.loaded);
  session.loaded = false;
  ASSERT_TRUE(cdp_call(session, "Bye", Json::object(), false, PageWait{&clock}).has_value());
  wait_page_loaded(session, 2s, PageWait{&clock});
  EXPECT_FALSE(session.loaded);
}

}  // namespace
}  // namespace zor::infra::page
