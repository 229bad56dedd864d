// The loopback listener's bounds on its peers: the number of connections, a
// failed accept, the head, idle, write and linger limits. Real TCP peers on
// a blocking socket; time is a ManualClock the tests move once the listener
// reports that a limit is set.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "common/clock.h"
#include "infra/device-agent/server/body_channel.h"
#include "infra/device-agent/server/connection_limits.h"
#include "infra/device-agent/server/http_connection.h"
#include "infra/device-agent/server/loopback_listener.h"
#include "infra/device-agent/server/router.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::server {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A guard against a hang, not a timing assertion: a test that waits this long
// has failed anyway.
constexpr auto kHangGuard = 30s;
const std::string kPeerToken(64, 'c');
constexpr std::string_view kOkBody = "{\"ok\": true}";

std::string authorized_get(std::string_view path, std::string_view extra_fields = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nAuthorization: Bearer " + kPeerToken + "\r\n" +
         std::string(extra_fields) + "\r\n";
}

// A blocking peer on a plain socket; every receive and send is bounded by
// the guard.
class LimitsPeer {
 public:
  explicit LimitsPeer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd_, 0) << "socket: " << errno;
    timeval guard{static_cast<time_t>(kHangGuard.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
  }
  LimitsPeer(const LimitsPeer&) = delete;
  LimitsPeer& operator=(const LimitsPeer&) = delete;
  ~LimitsPeer() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        ADD_FAILURE() << "send failed: " << errno;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Up to `count` bytes, fewer when the stream ends (or breaks) first.
  std::string read_up_to(std::size_t count) {
    std::string bytes;
    char buffer[65'536];
    while (bytes.size() < count) {
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (got < 0 && errno != ECONNRESET) {
        ADD_FAILURE() << "recv failed (or the guard ran out): " << errno;
      }
      if (got <= 0) {
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // Everything until the listener ends the stream.
  std::string read_until_close() { return read_up_to(std::string::npos); }
  std::string read_head() {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      const std::string byte = read_up_to(1);
      if (byte.empty()) {
        break;
      }
      head += byte;
    }
    return head;
  }
  // One answer framed by content-length, or a chunked one to its last chunk.
  std::string read_response() {
    std::string message = read_head();
    if (const auto at = message.find("content-length: "); at != std::string::npos) {
      return message + read_up_to(std::stoul(message.substr(at + 16)));
    }
    while (message.find("transfer-encoding: chunked") != std::string::npos && !message.ends_with("\r\n0\r\n\r\n")) {
      const std::string byte = read_up_to(1);
      if (byte.empty()) {
        break;
      }
      message += byte;
    }
    return message;
  }

 private:
  int fd_ = -1;
};

bool answered_ok(const std::string& response) {
  return response.starts_with("HTTP/1.1 200 OK\r\n") && response.ends_with(kOkBody);
}

// What the listener and its connections report, counted, with bounded waits.
class ListenerSignals {
 public:
  void told(ListenerEvent event) { note(key(event)); }
  void told(ConnectionWait wait) { note(key(wait)); }

  template <class Event>
  std::size_t count(Event event) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(key(event));
    return it == counts_.end() ? 0 : it->second;
  }
  // Whether `event` was told at least `count` times within the guard.
  template <class Event>
  bool await(Event event, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return counts_[key(event)] >= count; });
  }

 private:
  static int key(ListenerEvent event) { return static_cast<int>(event); }
  static int key(ConnectionWait wait) { return 100 + static_cast<int>(wait); }
  void note(int key) {
    std::lock_guard lock(mutex_);
    ++counts_[key];
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::size_t> counts_;
};

// Behind the token: "/" answers {"ok": true} at once; "/held" is kept for
// the test to answer; "/big" answers `big_body`.
class LimitsRouter final : public AgentRouter {
 public:
  explicit LimitsRouter(std::string big_body = {}) : big_body_(std::move(big_body)) {}

  void route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState>) override {
    const std::string& target = exchange->request().target;
    if (target == "/held") {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(exchange));
      changed_.notify_all();
      return;
    }
    HttpResponse response;
    response.body = target == "/big" ? big_body_ : std::string(kOkBody);
    exchange->respond(std::move(response));
  }
  std::shared_ptr<RequestExchange> next_held() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kHangGuard, [&] { return !held_.empty(); })) {
      return nullptr;
    }
    auto exchange = std::move(held_.front());
    held_.pop_front();
    return exchange;
  }

 private:
  const std::string big_body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<RequestExchange>> held_;
};

class LoopbackLimitsTest : public testing::Test {
 protected:
  ~LoopbackLimitsTest() override {
    if (listener_) {
      listener_->stop();
    }
  }

  void start(LoopbackOptions options = {}) {
    options.on_event = [this](ListenerEvent event) { signals_.told(event); };
    options.on_wait = [this](ConnectionWait wait) { signals_.told(wait); };
    agent_->clock = &clock_;
    agent_->router = std::make_shared<BearerTokenRouter>(router_, kPeerToken);
    auto started = LoopbackListener::start(0, agent_, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    listener_ = std::move(*started);
  }
  std::uint16_t port() const { return listener_->port(); }

  ManualClock clock_;
  ListenerSignals signals_;
  std::shared_ptr<LimitsRouter> router_ = std::make_shared<LimitsRouter>();
  std::shared_ptr<shared::AgentState> agent_ = std::make_shared<shared::AgentState>();
  std::unique_ptr<LoopbackListener> listener_;
};

TEST_F(LoopbackLimitsTest, TheFirstHeadIsDueWithinTheHeadLimitOfTheAccept) {
  start({.head_limit = 10s});
  // At the limit's last moment the head may still complete.
  LimitsPeer slow(port());
  ASSERT_TRUE(signals_.await(ListenerEvent::accepted, 1));
  slow.send("GET / HTTP/1.1\r\nAuthorization: Bearer ");
  clock_.advance(10s - 1ms);
  slow.send(kPeerToken + "\r\n\r\n");
  EXPECT_TRUE(answered_ok(slow.read_response()));

  // At the limit a peer that sent nothing, or part of a head, is closed
  // without an answer.
  const std::string_view partial_heads[] = {"", "GET / HT", "GET / HTTP/1.1\r\nAuthorization: Bearer "};
  std::size_t accepted = 1;
  for (const std::string_view partial : partial_heads) {
    LimitsPeer late(port());
    ASSERT_TRUE(signals_.await(ListenerEvent::accepted, ++accepted));
    late.send(partial);
    clock_.advance(10s);
    EXPECT_EQ(late.read_until_close(), "") << partial;
  }
  // The peer that made it in time is still served.
  slow.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(slow.read_response()));
}

TEST_F(LoopbackLimitsTest, BetweenRequestsTheIdleLimitHoldsThenTheHeadLimitFromTheFirstByte) {
  start({.head_limit = 10s, .idle_limit = 60s});
  LimitsPeer peer(port());
  peer.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(peer.read_response()));
  ASSERT_TRUE(signals_.await(ConnectionWait::idle, 1));
  clock_.advance(60s - 1ms);
  // The first byte ends the idle wait; the head is then due 10 s later,
  // whatever the idle limit would have said.
  peer.send("GET / HT");
  ASSERT_TRUE(signals_.await(ConnectionWait::head, 2));
  clock_.advance(10s - 1ms);
  peer.send("TP/1.1\r\nAuthorization: Bearer " + kPeerToken + "\r\n\r\n");
  EXPECT_TRUE(answered_ok(peer.read_response()));

  // Past the idle limit with nothing received: closed.
  ASSERT_TRUE(signals_.await(ConnectionWait::idle, 2));
  clock_.advance(60s);
  EXPECT_EQ(peer.read_until_close(), "");

  // Past the head limit of a later request: closed, without an answer.
  LimitsPeer other(port());
  other.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(other.read_response()));
  ASSERT_TRUE(signals_.await(ConnectionWait::idle, 3));
  other.send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(signals_.await(ConnectionWait::head, 4));
  clock_.advance(10s);
  EXPECT_EQ(other.read_until_close(), "");
}

TEST_F(LoopbackLimitsTest, AfterTheLastAnswerThePeerHasTheHeadLimitToLeave) {
  start({.head_limit = 10s});
  LimitsPeer peer(port());
  peer.send(authorized_get("/", "Connection: close\r\n"));
  EXPECT_TRUE(answered_ok(peer.read_until_close()));
  ASSERT_TRUE(signals_.await(ConnectionWait::linger, 1));
  clock_.advance(10s - 1ms);
  EXPECT_EQ(listener_->connections(), 1u);
  clock_.advance(1ms);
  ASSERT_TRUE(signals_.await(ListenerEvent::ended, 1));
  EXPECT_EQ(listener_->connections(), 0u);
}

TEST_F(LoopbackLimitsTest, WorkOnARequestAndAStreamedAnswerAreNeverTimed) {
  start({.head_limit = 10s, .idle_limit = 60s});
  LimitsPeer peer(port());
  peer.send(authorized_get("/held"));
  const auto working = router_->next_held();
  ASSERT_NE(working, nullptr);
  clock_.advance(1h);
  HttpResponse answer;
  answer.body = std::string(kOkBody);
  working->respond(std::move(answer));
  EXPECT_TRUE(answered_ok(peer.read_response()));

  peer.send(authorized_get("/held"));
  const auto streaming = router_->next_held();
  ASSERT_NE(streaming, nullptr);
  auto [sender, receiver] = make_body_channel();
  HttpResponse streamed;
  streamed.body = std::move(receiver);
  streaming->respond(std::move(streamed));
  // Nothing sent yet: the answer waits for its first piece.
  ASSERT_TRUE(signals_.await(ConnectionWait::body, 1));
  ASSERT_TRUE(sender.send("one"));
  EXPECT_TRUE(peer.read_head().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(peer.read_up_to(8), "3\r\none\r\n");
  // The clock moves only once the connection has seen its write end and
  // waits for the next piece (the peer can read the bytes before that).
  ASSERT_TRUE(signals_.await(ConnectionWait::body, 2));
  clock_.advance(1h);
  ASSERT_TRUE(sender.send("two"));
  sender.close();
  EXPECT_EQ(peer.read_up_to(13), "3\r\ntwo\r\n0\r\n\r\n");
  // And the connection is still there for the next request.
  peer.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(peer.read_response()));
}

// Idle and half-sent peers fill the listener past its bound, and accepts
// fail (as they do when the process is out of descriptors); a request with
// the token is still answered once the peers' time is up.
TEST_F(LoopbackLimitsTest, TheListenerOutlivesPeersPastItsBoundAndFailedAccepts) {
  // Asked by the accept loop alone, whenever a connection waits.
  std::atomic<int> failing_accepts = 0;
  start({.max_connections = 4,
         .head_limit = 10s,
         .accept_backoff = 100ms,
         .accept_fails = [&failing_accepts] {
           if (failing_accepts.load() == 0) {
             return false;
           }
           failing_accepts.fetch_sub(1);
           return true;
         }});
  std::vector<std::unique_ptr<LimitsPeer>> holding;
  for (const std::string_view sent : {"", "", "GET / HTTP/1.1\r\n", "POST /mcp HTTP/1.1\r\nContent-Le"}) {
    holding.push_back(std::make_unique<LimitsPeer>(port()));
    holding.back()->send(sent);
  }
  ASSERT_TRUE(signals_.await(ListenerEvent::accepted, 4));
  // Past the bound: closed at once.
  {
    LimitsPeer refused(port());
    ASSERT_TRUE(signals_.await(ListenerEvent::refused, 1));
    EXPECT_EQ(refused.read_until_close(), "");
  }
  EXPECT_EQ(signals_.count(ListenerEvent::accepted), 4u);
  EXPECT_EQ(listener_->connections(), 4u);

  {
    // Two accepts fail; each next try waits for the back-off on the clock.
    failing_accepts = 2;
    LimitsPeer starved(port());
    ASSERT_TRUE(signals_.await(ListenerEvent::accept_failed, 1));
    clock_.advance(100ms - 1ns);
    clock_.advance(1ns);
    ASSERT_TRUE(signals_.await(ListenerEvent::accept_failed, 2));
    EXPECT_EQ(signals_.count(ListenerEvent::accept_failed), 2u);
    clock_.advance(100ms);
    // Taken now, and closed: the listener is still full.
    ASSERT_TRUE(signals_.await(ListenerEvent::refused, 2));
    EXPECT_EQ(starved.read_until_close(), "");
    EXPECT_EQ(signals_.count(ListenerEvent::accept_failed), 2u);
  }

  clock_.advance(10s);
  ASSERT_TRUE(signals_.await(ListenerEvent::ended, 4));
  for (const auto& peer : holding) {
    EXPECT_EQ(peer->read_until_close(), "");
  }
  LimitsPeer owner(port());
  owner.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(owner.read_response()));
  EXPECT_TRUE(signals_.await(ListenerEvent::accepted, 5));
}

// The listener's own bounds, as written: 256 connections, a head within 10 s,
// 60 s of nothing between requests, a failed accept retried after 100 ms.
TEST(LoopbackDefaults, TheBoundsAsWritten) {
  const LoopbackOptions defaults;
  EXPECT_EQ(defaults.max_connections, 256u);
  EXPECT_EQ(defaults.head_limit, std::chrono::seconds(10));
  EXPECT_EQ(defaults.idle_limit, std::chrono::seconds(60));
  EXPECT_EQ(defaults.accept_backoff, std::chrono::milliseconds(100));
}

// With the default bound: the 256th connection is taken, the 257th closed at
// once.
TEST_F(LoopbackLimitsTest, TheDefaultBoundAtItsEdge) {
  start();
  std::vector<std::unique_ptr<LimitsPeer>> holding;
  for (int i = 0; i < 256; ++i) {
    holding.push_back(std::make_unique<LimitsPeer>(port()));
  }
  ASSERT_TRUE(signals_.await(ListenerEvent::accepted, 256));
  EXPECT_EQ(listener_->connections(), 256u);
  EXPECT_EQ(signals_.count(ListenerEvent::refused), 0u);
  {
    LimitsPeer refused(port());
    ASSERT_TRUE(signals_.await(ListenerEvent::refused, 1));
    EXPECT_EQ(refused.read_until_close(), "");
  }
  EXPECT_EQ(signals_.count(ListenerEvent::accepted), 256u);
  // Their time up, the held peers are closed and the listener serves again.
  clock_.advance(std::chrono::seconds(10));
  ASSERT_TRUE(signals_.await(ListenerEvent::ended, 256));
  LimitsPeer owner(port());
  owner.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(owner.read_response()));
}

// A stream whose writes the test holds back, as a peer that takes nothing
// would; over a TCP socket, on a one-thread context.
class HeldWritesStream final : public AgentStream {
 public:
  explicit HeldWritesStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() override { return socket_.get_executor(); }
  void shutdown_send() override {
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (held_) {
      auto held = std::move(*held_);
      held_.reset();
      asio::post(socket_.get_executor(), [handler = std::move(held.handler)]() mutable {
        std::move(handler)(asio::error::operation_aborted, 0);
      });
    }
  }

  // On the stream's executor.
  void hold(bool holding) {
    holding_ = holding;
    if (!holding_ && held_) {
      auto held = std::move(*held_);
      held_.reset();
      socket_.async_write_some(held.buffers, std::move(held.handler));
    }
  }
  // Whether a write is held now, within the guard.
  bool await_held() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kHangGuard, [&] { return holds_ > seen_holds_; })) {
      return false;
    }
    ++seen_holds_;
    return true;
  }

 protected:
  void start_read(asio::mutable_buffer buffer, IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void start_write(const WriteBuffers& buffers, IoHandler handler) override {
    if (!holding_) {
      socket_.async_write_some(buffers, std::move(handler));
      return;
    }
    held_.emplace(Held{buffers, std::move(handler)});
    std::lock_guard lock(mutex_);
    ++holds_;
    changed_.notify_all();
  }

 private:
  struct Held {
    WriteBuffers buffers;
    IoHandler handler;
  };
  asio::ip::tcp::socket socket_;
  bool holding_ = true;
  std::optional<Held> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t holds_ = 0;
  std::size_t seen_holds_ = 0;
};

// Runs a context on one thread; stops the watcher (which posts into the
// context), then the context, and joins, on every way out of a test.
class OneIoThread {
 public:
  OneIoThread(asio::io_context& io, DeadlineWatcher& watcher)
      : io_(io), watcher_(watcher), work_(asio::make_work_guard(io)), thread_([&io] { io.run(); }) {}
  OneIoThread(const OneIoThread&) = delete;
  OneIoThread& operator=(const OneIoThread&) = delete;
  ~OneIoThread() {
    watcher_.stop();
    io_.stop();
    thread_.join();
  }

 private:
  asio::io_context& io_;
  DeadlineWatcher& watcher_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST(LoopbackWriteLimit, APeerThatTakesNothingOfAnAnswerIsCutAfterTheIdleLimit) {
  ManualClock clock;
  ListenerSignals signals;
  auto agent = std::make_shared<shared::AgentState>();
  agent->clock = &clock;
  agent->router = std::make_shared<LimitsRouter>(std::string(1 << 20, 'x'));
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  LimitsPeer peer(acceptor.local_endpoint().port());
  auto stream = std::make_unique<HeldWritesStream>(acceptor.accept());
  HeldWritesStream& writes = *stream;
  auto watcher = std::make_shared<DeadlineWatcher>(clock);
  ConnectionLimits limits{.watcher = watcher,
                          .head = 10s,
                          .idle = 60s,
                          .accepted = clock.now(),
                          .on_wait = [&signals](ConnectionWait wait) { signals.told(wait); }};
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> job_done = ended->get_future();
  asio::co_spawn(io, agent_http_connection(std::move(stream), agent, std::move(limits)),
                 [ended](const std::exception_ptr&) { ended->set_value(); });
  OneIoThread running(io, *watcher);

  // Held until the limit's last moment, then taken: the answer is whole.
  peer.send("GET /big HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(writes.await_held());
  ASSERT_TRUE(signals.await(ConnectionWait::write, 1));
  clock.advance(60s - 1ms);
  asio::post(io, [&writes] { writes.hold(false); });
  const std::string head = peer.read_head();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_EQ(peer.read_up_to(1 << 20), std::string(1 << 20, 'x'));

  // Held past the limit: the connection ends without the answer.
  ASSERT_TRUE(signals.await(ConnectionWait::idle, 1));
  asio::post(io, [&writes] { writes.hold(true); });
  peer.send("GET /big HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(writes.await_held());
  const std::size_t writes_before = signals.count(ConnectionWait::write);
  ASSERT_GE(writes_before, 2u);
  clock.advance(60s);
  EXPECT_EQ(peer.read_until_close(), "");
  EXPECT_EQ(job_done.wait_for(kHangGuard), std::future_status::ready);
}

// ---- connections that never present the token --------------------------------

TEST(ConnectionRoster, UnprovenPlacesMakeRoomOldestIdleFirstAndOwnersHaveTheirOwn) {
  ConnectionRoster roster(2, 2);
  std::vector<int> closed;
  const auto closer = [&](int label) { return [&closed, label] { closed.push_back(label); }; };
  const auto a = roster.admit();
  const auto b = roster.admit();
  ASSERT_TRUE(a && b);
  roster.set_closer(*a, closer(1));
  roster.set_closer(*b, closer(2));
  EXPECT_TRUE(closed.empty());  // at the bound: nobody closed
  EXPECT_EQ(roster.unproven(), 2u);
  // One past it: the oldest goes.
  const auto c = roster.admit();
  ASSERT_TRUE(c);
  roster.set_closer(*c, closer(3));
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_EQ(roster.unproven(), 2u);
  roster.leave(*a);  // its end, after it was closed, changes nothing
  EXPECT_EQ(roster.unproven(), 2u);
  // One being answered is passed over for the next oldest.
  roster.set_busy(*b, true);
  const auto d = roster.admit();
  ASSERT_TRUE(d);
  roster.set_closer(*d, closer(4));
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
  // All being answered: the new one is refused.
  roster.set_busy(*d, true);
  EXPECT_FALSE(roster.admit().has_value());
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
  // Presenting the token moves a connection to the owners' places.
  EXPECT_TRUE(roster.prove(*b));
  EXPECT_TRUE(roster.prove(*b));
  EXPECT_EQ(roster.owners(), 1u);
  EXPECT_EQ(roster.unproven(), 1u);
  const auto e = roster.admit();
  ASSERT_TRUE(e);
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
  EXPECT_TRUE(roster.prove(*d));  // the second owner: at the owners' bound
  const auto f = roster.admit();
  ASSERT_TRUE(f);
  EXPECT_FALSE(roster.prove(*f));  // one past it
  EXPECT_EQ(roster.owners(), 2u);
  // Owners are never closed to make room.
  roster.set_closer(*e, closer(5));
  roster.set_closer(*f, closer(6));
  const auto g = roster.admit();
  ASSERT_TRUE(g);
  EXPECT_EQ(closed, (std::vector<int>{1, 3, 5}));
  roster.leave(*b);
  EXPECT_EQ(roster.owners(), 1u);
  EXPECT_TRUE(roster.prove(*f));
  // A connection chosen before it gave its closer is closed when it gives it,
  // and can no longer become an owner's.
  ConnectionRoster small(1, 1);
  const auto h = small.admit();
  ASSERT_TRUE(h);
  ASSERT_TRUE(small.admit().has_value());
  EXPECT_FALSE(small.prove(*h));
  small.set_closer(*h, closer(7));
  EXPECT_EQ(closed.back(), 7);
}

// Whether the listener has ended the peer's stream (a read sees its end),
// without waiting.
bool ended_by_listener(int fd) {
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

class TokenlessFlood : public LoopbackLimitsTest {
 protected:
  // Opens `count` connections that never send a byte and waits until the
  // listener took each of them.
  void flood(std::size_t count) {
    const std::size_t before = signals_.count(ListenerEvent::accepted);
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
      idle_.push_back(fd);
    }
    ASSERT_TRUE(signals_.await(ListenerEvent::accepted, before + count));
  }
  ~TokenlessFlood() override {
    for (const int fd : idle_) ::close(fd);
  }
  // Waits (bounded) until the first `closed` flood connections are ended
  // by the listener, then tells whether the rest are still open.
  void expect_oldest_closed(std::size_t closed) {
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    std::size_t seen = 0;
    while (seen < closed && std::chrono::steady_clock::now() < guard) {
      seen = 0;
      for (std::size_t i = 0; i < closed; ++i) seen += ended_by_listener(idle_[i]) ? 1 : 0;
    }
    EXPECT_EQ(seen, closed);
    for (std::size_t i = closed; i < idle_.size(); ++i) EXPECT_FALSE(ended_by_listener(idle_[i])) << i;
  }

  std::vector<int> idle_;
};

TEST_F(TokenlessFlood, ThreeHundredIdlePeersWithoutTheTokenLeaveTheOwnerServed) {
  start({.owner_token = kPeerToken});
  flood(300);
  // 64 of them may stay; the 236 oldest were closed to make room.
  EXPECT_TRUE(signals_.await(ListenerEvent::evicted, 236));
  expect_oldest_closed(236);
  EXPECT_EQ(signals_.count(ListenerEvent::refused), 0u);
  // Each of the owner's requests, on a connection of its own, is answered
  // within 1 s.
  std::size_t answered = 0;
  for (int i = 0; i < 100; ++i) {
    const auto began = std::chrono::steady_clock::now();
    LimitsPeer owner(port());
    owner.send(authorized_get("/"));
    const std::string response = owner.read_response();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(answered_ok(response)) << i << ": " << response;
    EXPECT_LT(took, 1s) << i;
    answered += answered_ok(response) && took < 1s ? 1 : 0;
  }
  EXPECT_EQ(answered, 100u);
  // The first owner's connection took the place of the oldest flood one
  // left; once it had presented the token it no longer counted among the
  // unproven, so the others found a free place.
  expect_oldest_closed(237);
}

TEST_F(TokenlessFlood, APeerWithoutTheTokenStaysUnprovenAndTheOwnersBoundCountsOnlyTheOwners) {
  start({.max_connections = 2, .max_unproven = 2, .owner_token = kPeerToken});
  // A token-less request is answered 401 and leaves its connection unproven.
  LimitsPeer stranger(port());
  stranger.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(stranger.read_response().starts_with("HTTP/1.1 401 "));
  // Two owners at their bound, and a third owner's connection closed
  // unanswered.
  LimitsPeer first(port());
  first.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(first.read_response()));
  LimitsPeer second(port());
  second.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(second.read_response()));
  {
    LimitsPeer third(port());
    third.send(authorized_get("/"));
    EXPECT_EQ(third.read_until_close(), "");
  }
  ASSERT_TRUE(signals_.await(ListenerEvent::ended, 1));
  // The stranger is the oldest unproven connection: one more beside it is
  // at the unproven bound, the next one past it closes the stranger.
  LimitsPeer idle_one(port());
  ASSERT_TRUE(signals_.await(ListenerEvent::accepted, 5));
  EXPECT_EQ(signals_.count(ListenerEvent::evicted), 0u);
  LimitsPeer idle_two(port());
  EXPECT_EQ(stranger.read_until_close(), "");
  EXPECT_EQ(signals_.count(ListenerEvent::evicted), 1u);
  // The owners keep their connections.
  first.send(authorized_get("/"));
  EXPECT_TRUE(answered_ok(first.read_response()));
}

TEST_F(TokenlessFlood, TheStreamPortMakesRoomTheSameWay) {
  start({.owner_token = kPeerToken, .stream_token = kPeerToken});
  flood(300);
  EXPECT_TRUE(signals_.await(ListenerEvent::evicted, 236));
  expect_oldest_closed(236);
  // A viewer with the token gets its websocket, never refused or closed
  // unread.
  for (int i = 0; i < 20; ++i) {
    const auto began = std::chrono::steady_clock::now();
    LimitsPeer owner(port());
    owner.send(authorized_get("/events", "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                         "Sec-WebSocket-Version: 13\r\n"));
    const std::string head = owner.read_head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << i << ": " << head;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << i;
  }
  expect_oldest_closed(237);
}

}  // namespace
}  // namespace zor::infra::device_agent::server
