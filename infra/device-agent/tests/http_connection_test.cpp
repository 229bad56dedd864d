// The stream entry and its HTTP/1 connection over real TCP streams on the
// loopback interface: a blocking client on the test thread, the agent's side
// on two I/O threads, a router the test drives.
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
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/clock.h"
#include "infra/device-agent/server/router.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/server/stream_entry.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::server {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A guard against a hang, not a timing assertion: a test that waits this long
// has failed anyway.
constexpr auto kGuard = 30s;
constexpr std::string_view kDate = "date: Thu, 29 Feb 2024 12:34:56 GMT\r\n";

// A blocking client on a plain socket, with receive and send time-outs as a
// guard against hangs.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval guard{static_cast<time_t>(kGuard.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  Client(const Client&) = delete;
  ~Client() { close(); }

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
  // One byte, or nothing at the end of the stream.
  std::optional<char> read_byte() {
    char byte = 0;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got < 0) {
      ADD_FAILURE() << "recv failed (or the guard ran out): " << errno;
    }
    return got == 1 ? std::optional<char>(byte) : std::nullopt;
  }
  std::string read_until_close() {
    std::string bytes;
    while (const auto byte = read_byte()) {
      bytes.push_back(*byte);
    }
    return bytes;
  }
  std::string read_exactly(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      const auto byte = read_byte();
      if (!byte) {
        ADD_FAILURE() << "the stream ended after " << bytes;
        break;
      }
      bytes.push_back(*byte);
    }
    return bytes;
  }
  std::string read_head() {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      const auto byte = read_byte();
      if (!byte) {
        break;
      }
      head.push_back(*byte);
    }
    return head;
  }
  // Head and body of one answer framed by content-length or chunked coding.
  std::string read_response() {
    std::string message = read_head();
    if (const auto at = message.find("content-length: "); at != std::string::npos) {
      const std::size_t length = std::stoul(message.substr(at + 16));
      return message + read_exactly(length);
    }
    if (message.find("transfer-encoding: chunked") != std::string::npos) {
      while (!message.ends_with("\r\n0\r\n\r\n")) {
        const auto byte = read_byte();
        if (!byte) {
          break;
        }
        message.push_back(*byte);
      }
    }
    return message;
  }
  // Whether nothing has arrived (yet).
  bool nothing_arrived() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

class TestRouter final : public AgentRouter {
 public:
  // Runs on the I/O thread for each request, before the test sees it.
  std::function<void(const std::shared_ptr<RequestExchange>&)> on_route;

  void route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState>) override {
    if (on_route) {
      on_route(exchange);
    }
    std::lock_guard lock(mutex_);
    arrived_.push_back(std::move(exchange));
    changed_.notify_all();
  }
  std::shared_ptr<RequestExchange> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kGuard, [&] { return arrived_.size() > taken_; })) {
      ADD_FAILURE() << "no request reached the router";
      return nullptr;
    }
    return arrived_[taken_++];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return arrived_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<RequestExchange>> arrived_;
  std::size_t taken_ = 0;
};

struct CollectedBody {
  std::string bytes;
  std::promise<std::expected<std::string, std::string>> done;
};

// Reads the whole body through the exchange, piece by piece.
struct BodyCollector {
  std::shared_ptr<RequestExchange> exchange;
  std::shared_ptr<CollectedBody> state;
  void operator()(BodyPiece piece) const {
    if (!piece) {
      state->done.set_value(std::unexpected(piece.error().text()));
    } else if (!*piece) {
      state->done.set_value(state->bytes);
    } else {
      state->bytes += **piece;
      exchange->read_body(*this);
    }
  }
};

std::future<std::expected<std::string, std::string>> collect_body(const std::shared_ptr<RequestExchange>& exchange) {
  auto state = std::make_shared<CollectedBody>();
  auto future = state->done.get_future();
  exchange->read_body(BodyCollector{exchange, state});
  return future;
}

template <class T>
T await(std::future<T> future) {
  if (future.wait_for(kGuard) != std::future_status::ready) {
    ADD_FAILURE() << "waited too long";
    std::abort();
  }
  return future.get();
}

// Fulfilled when the caller-gone stop of an exchange is requested.
std::future<void> when_caller_gone(const std::shared_ptr<RequestExchange>& exchange,
                                   std::optional<std::stop_callback<std::function<void()>>>& callback) {
  auto gone = std::make_shared<std::promise<void>>();
  auto future = gone->get_future();
  callback.emplace(exchange->caller_gone(), std::function<void()>([gone] { gone->set_value(); }));
  return future;
}

HttpResponse text_response(std::string body, HttpHeaders headers = {}) {
  HttpResponse response;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

class AgentStreamTest : public testing::Test {
 protected:
  AgentStreamTest() : clock_(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 12h + 34min + 56s) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~AgentStreamTest() override {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  struct Served {
    std::unique_ptr<Client> client;
    // Ready once the stream job has ended and let go of its shared state.
    std::future<void> job_done;
  };

  // A client connected to a stream job for `port`.
  Served serve(std::uint16_t port = kAgentHttpPort) {
    auto client = std::make_unique<Client>(acceptor_.local_endpoint().port());
    asio::ip::tcp::socket socket = acceptor_.accept();
    auto released = std::make_shared<std::promise<void>>();
    auto job_done = released->get_future();
    std::shared_ptr<shared::AgentState> shared(new shared::AgentState{router_, &clock_},
                                                [released](shared::AgentState* state) {
                                                  delete state;
                                                  released->set_value();
                                                });
    serve_agent_stream(port, make_socket_agent_stream(std::move(socket)), std::move(shared));
    return {std::move(client), std::move(job_done)};
  }

  ManualClock clock_;
  std::shared_ptr<TestRouter> router_ = std::make_shared<TestRouter>();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::ip::tcp::acceptor acceptor_{io_};
  std::vector<std::thread> threads_;
};

TEST_F(AgentStreamTest, TheRouterGetsTheRequestAsReceivedAndTheAnswerIsDated) {
  auto served = serve();
  served.client->send("GET /health?verbose=1 HTTP/1.1\r\nHost: agent\r\nX-Trace: a\r\nx-trace: b\r\n\r\n");
  const auto exchange = router_->next();
  const HttpRequest& request = exchange->request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/health?verbose=1");
  EXPECT_EQ(request.version, 11u);
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[1].name, "X-Trace");
  EXPECT_EQ(request.headers[2].value, "b");
  EXPECT_EQ(*find_header(request.headers, "x-TRACE"), "a");

  exchange->respond(shared::agent_json_response(200, Json{{"ok", true}}));
  EXPECT_EQ(served.client->read_response(),
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 12\r\n" + std::string(kDate) +
                "\r\n{\"ok\": true}");
  // A second answer to the same request is ignored; the connection stays for
  // the next request.
  exchange->respond(text_response("again"));
  served.client->send("GET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(router_->next()->request().target, "/b");
  EXPECT_EQ(router_->count(), 2u);
}

TEST_F(AgentStreamTest, PipelinedRequestsReachTheRouterOnlyAfterTheAnswerBeforeIsWritten) {
  std::atomic<bool> first_body_ended = false;
  std::vector<bool> first_done_when_routed;
  router_->on_route = [&](const std::shared_ptr<RequestExchange>&) {
    first_done_when_routed.push_back(first_body_ended.load());
  };
  auto served = serve();
  served.client->send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
  const auto first = router_->next();
  EXPECT_EQ(first->request().target, "/1");

  auto [sender, receiver] = make_body_channel();
  HttpResponse streamed;
  streamed.body = std::move(receiver);
  first->respond(std::move(streamed));
  ASSERT_TRUE(sender.send("part"));
  EXPECT_EQ(served.client->read_head(),
            "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "transfer-encoding: chunked\r\n\r\n");
  EXPECT_EQ(served.client->read_exactly(9), "4\r\npart\r\n");
  EXPECT_EQ(router_->count(), 1u);
  first_body_ended = true;
  sender.close();
  EXPECT_EQ(served.client->read_exactly(5), "0\r\n\r\n");

  const auto second = router_->next();
  EXPECT_EQ(second->request().target, "/2");
  second->respond(text_response("two"));
  EXPECT_EQ(served.client->read_response(), "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 3\r\n\r\ntwo");
  EXPECT_EQ(first_done_when_routed, (std::vector<bool>{false, true}));
}

TEST_F(AgentStreamTest, ExpectContinueIsAnsweredWhenTheRouterFirstReadsTheBody) {
  auto served = serve();
  served.client->send("POST /echo HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n");
  const auto exchange = router_->next();
  EXPECT_TRUE(served.client->nothing_arrived());
  auto body = collect_body(exchange);
  EXPECT_EQ(served.client->read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  served.client->send("hello");
  EXPECT_EQ(await(std::move(body)), "hello");
  exchange->respond(text_response(""));
  EXPECT_EQ(served.client->read_response(), "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 0\r\n\r\n");

  // Answered without reading: no "100 Continue", and the connection ends,
  // since the client may never send the body.
  served.client->send("POST /skip HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  router_->next()->respond(text_response("no"));
  EXPECT_EQ(served.client->read_until_close(),
            "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 2\r\nconnection: close\r\n\r\nno");
}

TEST_F(AgentStreamTest, AnAnswerBeforeTheBodyDropsABodyThatIsHereAndOtherwiseEnds) {
  auto served = serve();
  served.client->send("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /b HTTP/1.1\r\n\r\n");
  router_->next()->respond(text_response("a"));
  EXPECT_EQ(served.client->read_response(), "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 1\r\n\r\na");
  const auto second = router_->next();
  EXPECT_EQ(second->request().target, "/b");  // not read out of the old body
  second->respond(text_response("b"));
  served.client->read_response();

  served.client->send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
  router_->next()->respond(text_response("c"));
  EXPECT_EQ(served.client->read_until_close(),
            "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 1\r\nconnection: close\r\n\r\nc");
  EXPECT_EQ(router_->count(), 3u);
}

TEST_F(AgentStreamTest, AChunkedBodyIsFedAsItComesAndBadFramingIsABodyError) {
  auto served = serve();
  served.client->send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n wor");
  const auto exchange = router_->next();
  auto body = collect_body(exchange);
  served.client->send("ld\r\n0\r\nTrailer: dropped\r\n\r\n");
  EXPECT_EQ(await(std::move(body)), "hello world");
  EXPECT_EQ(exchange->request().headers.size(), 1u);
  exchange->respond(text_response("ok"));
  served.client->read_response();

  served.client->send("POST /bad HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  const auto bad = router_->next();
  const auto failure = await(collect_body(bad));
  ASSERT_FALSE(failure.has_value());
  EXPECT_TRUE(failure.error().starts_with("error reading a body from connection: ")) << failure.error();
  bad->respond(text_response("answered"));
  EXPECT_EQ(served.client->read_until_close(),
            "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 8\r\nconnection: close\r\n\r\nanswered");
}

TEST_F(AgentStreamTest, ChunkFramingThatCannotFitTheBufferIsABodyError) {
  // A chunk extension, or a trailer section, that never ends: the connection
  // stops at its buffer's bound instead of reading on.
  const std::string framings[] = {
      "5;ext=" + std::string(500'000, 'x'),
      "5\r\nhello\r\n0\r\nTrailer: " + std::string(500'000, 'v'),
  };
  for (const auto& framing : framings) {
    auto served = serve();
    served.client->send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + framing);
    const auto exchange = router_->next();
    const auto body = await(collect_body(exchange));
    ASSERT_FALSE(body.has_value());
    EXPECT_TRUE(body.error().starts_with("error reading a body from connection: ")) << body.error();
    exchange->respond(text_response("refused"));
    EXPECT_EQ(served.client->read_head(), "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
                                              "content-length: 7\r\nconnection: close\r\n\r\n");
    served.client->close();
    await(std::move(served.job_done));
  }
}

TEST_F(AgentStreamTest, APeerThatGoesAwayStopsTheRequestAndFailsItsBodyRead) {
  auto served = serve();
  served.client->send("POST /long HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  const auto exchange = router_->next();
  std::optional<std::stop_callback<std::function<void()>>> watch;
  auto gone = when_caller_gone(exchange, watch);
  auto body = collect_body(exchange);
  served.client->close();
  EXPECT_EQ(await(std::move(body)), std::unexpected(std::string("error reading a body from connection: connection error")));
  await(std::move(gone));
  exchange->respond(text_response("too late"));  // ignored
  await(std::move(served.job_done));
}

TEST_F(AgentStreamTest, AHalfClosedPeerEndsTheRequestInFlightWithoutAnAnswer) {
  auto served = serve();
  served.client->send("GET /slow HTTP/1.1\r\n\r\n");
  const auto exchange = router_->next();
  std::optional<std::stop_callback<std::function<void()>>> watch;
  auto gone = when_caller_gone(exchange, watch);
  served.client->shutdown_send();
  await(std::move(gone));
  exchange->respond(text_response("ignored"));
  EXPECT_EQ(served.client->read_until_close(), "");
  await(std::move(served.job_done));
}

TEST_F(AgentStreamTest, AStreamedAnswerStopsItsSenderWhenThePeerLeaves) {
  auto served = serve();
  served.client->send("GET /stream HTTP/1.1\r\n\r\n");
  auto [sender, receiver] = make_body_channel(8);
  HttpResponse streamed;
  streamed.body = std::move(receiver);
  const auto exchange = router_->next();
  ASSERT_NE(exchange, nullptr);
  exchange->respond(std::move(streamed));
  // The producer reports how many chunks were taken before send answered
  // false; a producer still sending fails the wait below instead of hanging.
  std::promise<std::size_t> stopped;
  auto sends_taken = stopped.get_future();
  std::jthread producer([sender = std::move(sender), &stopped]() mutable {
    std::size_t taken = 0;
    while (sender.send("chunk...")) {
      ++taken;
    }
    stopped.set_value(taken);
  });
  EXPECT_EQ(served.client->read_head(),
            "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "transfer-encoding: chunked\r\n\r\n");
  EXPECT_EQ(served.client->read_exactly(13), "8\r\nchunk...\r\n");
  served.client->close();
  // send answered false: nobody reads any more.
  EXPECT_GE(await(std::move(sends_taken)), 1u);
  producer.join();
  await(std::move(served.job_done));
}

TEST_F(AgentStreamTest, Http10ClosesUnlessItAsksToKeepTheConnection) {
  auto served = serve();
  served.client->send("GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
  router_->next()->respond(text_response("a"));
  EXPECT_EQ(served.client->read_response(),
            "HTTP/1.0 200 OK\r\n" + std::string(kDate) + "content-length: 1\r\nconnection: keep-alive\r\n\r\na");

  // A streamed body has no length to give an HTTP/1.0 peer: it ends with the
  // connection.
  served.client->send("GET /b HTTP/1.0\r\n\r\n");
  auto [sender, receiver] = make_body_channel();
  HttpResponse streamed;
  streamed.body = std::move(receiver);
  router_->next()->respond(std::move(streamed));
  ASSERT_TRUE(sender.send("abc"));
  sender.close();
  EXPECT_EQ(served.client->read_until_close(), "HTTP/1.0 200 OK\r\n" + std::string(kDate) + "\r\nabc");
  EXPECT_EQ(router_->count(), 2u);
}

TEST_F(AgentStreamTest, A101IsTheLastMessageOnTheStream) {
  auto served = serve();
  served.client->send("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  HttpResponse upgrade;
  upgrade.status = 101;
  upgrade.headers = {{"upgrade", "websocket"}, {"connection", "upgrade"}};
  router_->next()->respond(std::move(upgrade));
  EXPECT_EQ(served.client->read_head(), "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\n" +
                                            std::string(kDate) + "\r\n");
  served.client->send("GET /after HTTP/1.1\r\n\r\n");
  EXPECT_EQ(served.client->read_until_close(), "");
  EXPECT_EQ(router_->count(), 1u);
}

TEST_F(AgentStreamTest, HeadsTheServerRefusesAreAnsweredWithAnEmptyBodyThenTheEnd) {
  const std::string name(65'536, 'n');
  std::string fields_101;
  for (int i = 0; i < 101; ++i) {
    fields_101 += "F" + std::to_string(i) + ": v\r\n";
  }
  struct Case {
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\x16\x03\x01\x02", "HTTP/1.1 400 Bad Request"},  // a TLS client hello
      {"GET / HTTP/1.2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /" + std::string(65'534, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET / HTTP/1.1\r\n" + fields_101 + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\n" + name + ": v\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nBig: " + std::string(417'792, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // A head one byte past its limit: 417,793 bytes, 25 around the value.
      {"GET / HTTP/1.1\r\nBig: " + std::string(417'793 - 25, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    auto served = serve();
    served.client->send(c.request);
    EXPECT_EQ(served.client->read_until_close(),
              c.status_line + "\r\ncontent-length: 0\r\nconnection: close\r\n" + std::string(kDate) + "\r\n")
        << c.request.substr(0, 40);
    served.client->close();  // the job reads what is left until the peer closes
    await(std::move(served.job_done));
  }
  EXPECT_EQ(router_->count(), 0u);
}

TEST_F(AgentStreamTest, TheLimitsThemselvesAreServed) {
  std::string fields_100;
  for (int i = 0; i < 100; ++i) {
    fields_100 += "F" + std::to_string(i) + ": v\r\n";
  }
  const std::string target = "/" + std::string(65'533, 'a');
  const std::string long_name(65'535, 'n');
  auto served = serve();
  served.client->send("GET / HTTP/1.1\r\n" + fields_100 + "\r\n");
  auto exchange = router_->next();
  EXPECT_EQ(exchange->request().headers.size(), 100u);
  exchange->respond(text_response(""));
  served.client->read_response();

  served.client->send("GET " + target + " HTTP/1.1\r\n" + long_name + ": v\r\n\r\n");
  exchange = router_->next();
  EXPECT_EQ(exchange->request().target.size(), 65'534u);
  EXPECT_EQ(exchange->request().headers.at(0).name.size(), 65'535u);
  exchange->respond(text_response(""));
  served.client->read_response();

  // A head of 417,792 bytes: 25 around the value.
  const std::string head = "GET / HTTP/1.1\r\nBig: " + std::string(417'792 - 25, 'v') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 417'792u);
  served.client->send(head);
  exchange = router_->next();
  ASSERT_NE(exchange, nullptr);
  EXPECT_EQ(exchange->request().headers.at(0).value.size(), 417'767u);
  exchange->respond(text_response(""));
  EXPECT_EQ(served.client->read_response(),
            "HTTP/1.1 200 OK\r\n" + std::string(kDate) + "content-length: 0\r\n\r\n");
}

TEST_F(AgentStreamTest, AnHttp2PrefaceGetsNoBytesEvenInPieces) {
  testing::internal::CaptureStderr();
  {
    auto served = serve();
    served.client->send("PRI * HTTP/2.0\r\n");
    served.client->send("\r\nSM\r");
    served.client->send("\n\r\n");
    EXPECT_EQ(served.client->read_until_close(), "");
    served.client->close();
    await(std::move(served.job_done));
  }
  {
    // Closed before its first byte: it ends the same way.
    auto served = serve();
    served.client->close();
    await(std::move(served.job_done));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(router_->count(), 0u);
}

TEST_F(AgentStreamTest, AnswersThatWouldBreakTheFramingBecomeABare500) {
  const HttpResponse broken[] = {
      text_response("x", {{"x-injected", "a\r\nset-cookie: b"}}),
      text_response("four", {{"content-length", "3"}}),
      text_response("x", {{"transfer-encoding", "chunked"}}),
      text_response("x", {{"bad name", "v"}}),
  };
  for (const auto& response : broken) {
    auto served = serve();
    served.client->send("GET / HTTP/1.1\r\n\r\n");
    HttpResponse copy;
    copy.headers = response.headers;
    copy.body = std::get<std::string>(response.body);
    router_->next()->respond(std::move(copy));
    EXPECT_EQ(served.client->read_until_close(), "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n"
                                                 "connection: close\r\n" + std::string(kDate) + "\r\n");
  }
}

TEST_F(AgentStreamTest, OtherPortsGoToTheWebsocketSessionWhoseErrorIsLoggedOnce) {
  testing::internal::CaptureStderr();
  for (const std::uint16_t port : {std::uint16_t{6080}, std::uint16_t{1234}}) {
    auto served = serve(port);
    // An HTTP request there is no websocket upgrade: no answer, one line.
    served.client->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(served.client->read_until_close(), "");
    await(std::move(served.job_done));
  }
  const std::string line = "vorn-agent: screen: websocket: the request's Connection does not list upgrade\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  EXPECT_EQ(router_->count(), 0u);
}

}  // namespace
}  // namespace zor::infra::device_agent::server
