#include "infra/device-agent/server/loopback_listener.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "infra/device-agent/server/http_connection.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/server/stream_entry.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

}  // namespace

bool system_random_bytes(std::span<unsigned char> bytes) {
  return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

std::expected<std::string, std::string> make_bearer_token(const RandomBytes& random) {
  std::array<unsigned char, 32> bits{};
  if (!random || !random(bits)) {
    return std::unexpected(std::string("the bearer token cannot be made: the cryptographic random source failed"));
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bits.size());
  for (const unsigned char byte : bits) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xF];
  }
  bits.fill(0);
  return token;
}

bool bearer_token_matches(const HttpHeaders& headers, std::string_view token) {
  const std::string* value = find_header(headers, "authorization");
  if (value == nullptr || token.empty() || value->size() != kBearerPrefix.size() + token.size()) {
    return false;
  }
  unsigned char differ = 0;
  for (std::size_t i = 0; i < kBearerPrefix.size(); ++i) {
    differ |= static_cast<unsigned char>((*value)[i] ^ kBearerPrefix[i]);
  }
  for (std::size_t i = 0; i < token.size(); ++i) {
    differ |= static_cast<unsigned char>((*value)[kBearerPrefix.size() + i] ^ token[i]);
  }
  return differ == 0;
}

namespace {

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || b.empty()) {
    return false;
  }
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool name_is(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool stream_head_authorized(std::string_view head, std::string_view token) {
  if (token.empty()) {
    return false;
  }
  const std::string bearer = "Bearer " + std::string(token);
  const std::string item = "bearer." + std::string(token);
  bool authorized = false;
  bool authorization_seen = false;
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name_is(name, "authorization")) {
      // The first Authorization field counts, as on the HTTP port.
      if (!authorization_seen) authorized |= same_bytes(value, bearer);
      authorization_seen = true;
    } else if (name_is(name, "sec-websocket-protocol")) {
      std::size_t from = 0;
      for (;;) {
        const std::size_t comma = value.find(',', from);
        const std::string_view piece =
            trim_blanks(value.substr(from, comma == std::string_view::npos ? comma : comma - from));
        authorized |= same_bytes(piece, item);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
    }
  }
  return authorized;
}

void BearerTokenRouter::route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState> agent) {
  if (!bearer_token_matches(exchange->request().headers, token_)) {
    HttpResponse response = shared::agent_json_response(
        401, Json{{"error", "this agent answers only requests that carry its bearer token"}});
    response.headers.push_back({"www-authenticate", "Bearer"});
    exchange->respond(std::move(response));
    return;
  }
  inner_->route(std::move(exchange), std::move(agent));
}

struct LoopbackListener::Impl {
  explicit Impl(LoopbackOptions given, const Clock& clock)
      : options(std::move(given)),
        roster(options.owner_token
                   ? std::make_shared<ConnectionRoster>(options.max_connections, options.max_unproven)
                   : nullptr),
        watcher(std::make_shared<DeadlineWatcher>(clock)) {}

  const LoopbackOptions options;
  // With an owner's token: which connections presented it.
  const std::shared_ptr<ConnectionRoster> roster;
  // Declared before the I/O context: connections that end while it is
  // destroyed still give back their place and their limit.
  std::atomic<std::size_t> live{0};
  const std::shared_ptr<DeadlineWatcher> watcher;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;

  void tell(ListenerEvent event) const {
    if (options.on_event) {
      options.on_event(event);
    }
  }
};

namespace {

// One place among the listener's connections, given back when the
// connection's job ends (or is dropped with the I/O context).
class ConnectionPlace {
 public:
  ConnectionPlace(LoopbackListener::Impl& impl, std::optional<ConnectionRoster::Id> id)
      : impl_(&impl), roster_(impl.roster), id_(id) {
    impl.live.fetch_add(1);
  }
  ConnectionPlace(ConnectionPlace&& other) noexcept
      : impl_(std::exchange(other.impl_, nullptr)), roster_(std::move(other.roster_)), id_(other.id_) {}
  ConnectionPlace(const ConnectionPlace&) = delete;
  ConnectionPlace& operator=(const ConnectionPlace&) = delete;
  ConnectionPlace& operator=(ConnectionPlace&&) = delete;
  ~ConnectionPlace() {
    if (impl_ != nullptr) {
      if (roster_ && id_) roster_->leave(*id_);
      impl_->live.fetch_sub(1);
      impl_->tell(ListenerEvent::ended);
    }
  }

 private:
  LoopbackListener::Impl* impl_;
  std::shared_ptr<ConnectionRoster> roster_;
  std::optional<ConnectionRoster::Id> id_;
};

asio::awaitable<void> loopback_connection(std::unique_ptr<AgentStream> stream, std::shared_ptr<shared::AgentState> agent,
                                          ConnectionLimits limits, [[maybe_unused]] ConnectionPlace place) {
  // `place` lives in the frame to the job's end.
  co_await agent_http_connection(std::move(stream), std::move(agent), std::move(limits));
}

// A stream whose first reads give back bytes already read from `inner`.
class ReplayAgentStream final : public AgentStream {
 public:
  ReplayAgentStream(std::unique_ptr<AgentStream> inner, std::string replay)
      : inner_(std::move(inner)), replay_(std::move(replay)) {}
  executor_type get_executor() override { return inner_->get_executor(); }
  void shutdown_send() override { inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 protected:
  void start_read(asio::mutable_buffer buffer, IoHandler handler) override {
    if (at_ < replay_.size() && buffer.size() != 0) {
      const std::size_t n = std::min(buffer.size(), replay_.size() - at_);
      std::memcpy(buffer.data(), replay_.data() + at_, n);
      at_ += n;
      if (at_ == replay_.size()) {
        replay_.clear();
        at_ = 0;
      }
      asio::post(inner_->get_executor(),
                 [handler = std::move(handler), n]() mutable { std::move(handler)(boost::system::error_code{}, n); });
      return;
    }
    inner_->async_read_some(buffer, std::move(handler));
  }
  void start_write(const WriteBuffers& buffers, IoHandler handler) override {
    inner_->async_write_some(buffers, std::move(handler));
  }

 private:
  std::unique_ptr<AgentStream> inner_;
  std::string replay_;
  std::size_t at_ = 0;
};

constexpr std::string_view kStreamRefusal =
    "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 61\r\nConnection: close\r\n\r\n"
    "this agent serves its streams only to requests with its token";

asio::awaitable<void> loopback_stream_connection(std::unique_ptr<AgentStream> stream,
                                                 std::shared_ptr<shared::AgentState> agent, std::string token,
                                                 std::shared_ptr<ConnectionRoster> roster,
                                                 std::optional<ConnectionRoster::Id> id,
                                                 std::function<void(std::function<void()>)> closer,
                                                 [[maybe_unused]] ConnectionPlace place) {
  // Until its head carries the token, the listener may close it to make
  // room for another.
  const auto reading_head = std::make_shared<AgentStream*>(stream.get());
  if (closer) {
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    closer([weak = std::weak_ptr(reading_head), strand] {
      asio::post(strand, [weak] {
        if (const auto open = weak.lock(); open && *open != nullptr) (*open)->close();
      });
    });
  }
  std::string head;
  std::array<char, 4096> chunk{};
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    auto [error, n] =
        co_await stream->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return;
    }
    head.append(chunk.data(), n);
    end = head.find("\r\n\r\n");
    if (end == std::string::npos && head.size() > kStreamGateHeadLimit) {
      co_return;  // no head within the limit: closed unread
    }
  }
  if (end + 4 > kStreamGateHeadLimit) {
    co_return;  // closed unanswered
  }
  if (!stream_head_authorized(std::string_view(head).substr(0, end + 4), token)) {
    auto [error, n] = co_await asio::async_write(*stream, asio::buffer(kStreamRefusal),
                                                 asio::as_tuple(asio::use_awaitable));
    (void)error;
    (void)n;
    stream->shutdown_send();
    co_return;
  }
  if (roster && id && !roster->prove(*id)) {
    co_return;  // the owner's places are all taken: closed unanswered
  }
  // Handing the stream on: no closer may reach it from here.
  *reading_head = nullptr;
  co_await agent_stream_job(kAgentStreamPort, std::make_unique<ReplayAgentStream>(std::move(stream), std::move(head)),
                            std::move(agent));
}

// Waits until `until` on the agent's clock: the watcher wakes the accept
// loop through a channel on the loop's strand.
asio::awaitable<void> loopback_wait_until(LoopbackListener::Impl& impl, Clock::Steady until) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  auto wake = std::make_shared<asio::experimental::channel<void(boost::system::error_code)>>(strand, 1);
  const DeadlineWatcher::Ticket ticket = impl.watcher->schedule(until, [weak = std::weak_ptr(wake)] {
    if (const auto channel = weak.lock()) {
      asio::post(channel->get_executor(), [channel] { channel->try_send(boost::system::error_code()); });
    }
  });
  co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  impl.watcher->cancel(ticket);
}

asio::awaitable<void> loopback_accept_loop(LoopbackListener::Impl& impl, std::shared_ptr<shared::AgentState> agent) {
  for (;;) {
    // Wait for a connection, then take it (the acceptor does not block).
    auto [error] = co_await impl.acceptor.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
    if (!impl.acceptor.is_open()) {
      co_return;
    }
    asio::ip::tcp::socket socket(impl.io);
    if (!error) {
      if (impl.options.accept_fails && impl.options.accept_fails()) {
        error = asio::error::no_descriptors;
      } else {
        impl.acceptor.accept(socket, error);
      }
    }
    if (error == asio::error::would_block || error == asio::error::try_again) {
      continue;  // the connection went before it was taken
    }
    if (error) {
      // Out of file descriptors or memory, say: the connection stays queued
      // and none of this ends the listener.
      const Clock::Steady retry = impl.watcher->clock().now() + impl.options.accept_backoff;
      impl.tell(ListenerEvent::accept_failed);
      co_await loopback_wait_until(impl, retry);
      continue;
    }
    {
      // An answer's last short segment goes out at once rather than after
      // the peer's delayed acknowledgement of the ones before it (40 ms on
      // this host's loopback for a large answer).
      boost::system::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    std::optional<ConnectionRoster::Id> id;
    if (impl.roster) {
      id = impl.roster->admit();
    }
    if (impl.roster ? !id : impl.live.load() >= impl.options.max_connections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      impl.tell(ListenerEvent::refused);
      continue;
    }
    ConnectionLimits limits{.watcher = impl.watcher,
                            .head = impl.options.head_limit,
                            .idle = impl.options.idle_limit,
                            .accepted = impl.watcher->clock().now(),
                            .on_wait = impl.options.on_wait};
    if (impl.roster) {
      const std::shared_ptr<ConnectionRoster> roster = impl.roster;
      const ConnectionRoster::Id place_id = *id;
      LoopbackListener::Impl* listener = &impl;
      limits.request_began = [roster, place_id, token = *impl.options.owner_token](const HttpHeaders& headers) {
        roster->set_busy(place_id, true);
        return !bearer_token_matches(headers, token) || roster->prove(place_id);
      };
      limits.request_ended = [roster, place_id] { roster->set_busy(place_id, false); };
      limits.closer = [roster, place_id, listener](std::function<void()> close) {
        roster->set_closer(place_id, [close = std::move(close), listener] {
          listener->tell(ListenerEvent::evicted);
          close();
        });
      };
    }
    ConnectionPlace place(impl, id);
    impl.tell(ListenerEvent::accepted);
    const auto strand = asio::make_strand(impl.io);
    // A job reports nothing; an exception that escapes it ends it like any
    // other end of the stream.
    if (impl.options.stream_token) {
      asio::co_spawn(strand,
                     loopback_stream_connection(make_socket_agent_stream(std::move(socket)), agent,
                                                *impl.options.stream_token, impl.roster, id,
                                                std::move(limits.closer), std::move(place)),
                     [](const std::exception_ptr&) {});
      continue;
    }
    asio::co_spawn(strand,
                   loopback_connection(make_socket_agent_stream(std::move(socket)), agent, std::move(limits),
                                       std::move(place)),
                   [](const std::exception_ptr&) {});
  }
}

}  // namespace

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackListener::~LoopbackListener() { stop(); }

std::expected<std::unique_ptr<LoopbackListener>, std::string> LoopbackListener::start(
    std::uint16_t port, std::shared_ptr<shared::AgentState> agent, LoopbackOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options), *agent->clock);
  boost::system::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) {
    impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    impl->acceptor.bind(endpoint, error);
  }
  if (!error) {
    impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (!error) {
    impl->acceptor.non_blocking(true, error);
  }
  if (error) {
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  }
  impl->port = impl->acceptor.local_endpoint(error).port();
  asio::co_spawn(asio::make_strand(impl->io), loopback_accept_loop(*impl, std::move(agent)), asio::detached);
  Impl* raw = impl.get();
  for (int i = 0; i < 2; ++i) {
    raw->threads.emplace_back([raw] {
      auto work = asio::make_work_guard(raw->io);
      raw->io.run();
    });
  }
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

std::uint16_t LoopbackListener::port() const { return impl_->port; }

std::size_t LoopbackListener::connections() const { return impl_->live.load(); }

void LoopbackListener::stop() {
  if (!impl_ || impl_->stopped) {
    return;
  }
  impl_->stopped = true;
  // No limit fires into the I/O context from here on.
  impl_->watcher->stop();
  impl_->io.stop();
  for (auto& thread : impl_->threads) {
    thread.join();
  }
  impl_->threads.clear();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace zor::infra::device_agent::server
