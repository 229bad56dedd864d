#include "infra/device-core/streams.h"

#include <cstdio>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/clock_wait.h"
#include "infra/device-core/connect.h"

namespace zor::infra::device_core {

namespace asio = boost::asio;
using boost::system::error_code;

void write_log_line_to_stderr(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

bool OutgoingQueue::send(std::string message) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    messages_.push_back(std::move(message));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<std::string> OutgoingQueue::take() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool OutgoingQueue::empty() const {
  std::lock_guard lock(mutex_);
  return messages_.empty();
}

void OutgoingQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
  wake_ = nullptr;
}

void OutgoingQueue::on_send(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

namespace {

using Outcome = std::expected<void, std::string>;

asio::any_io_executor task_executor(const LinkContext& context, const asio::any_io_executor& current) {
  return asio::make_strand(context.runtime ? context.runtime : current);
}

void log_stream(const LinkContext& context, std::uint64_t s, std::string_view text) {
  context.log("vorn-device: stream " + std::to_string(s) + ": " + std::string(text));
}

// Pipe to websocket: one buffer, one message per read, a close message
// without payload at the end of data.
asio::awaitable<Outcome> pump_up(WsConnection& socket, PipeEnd& end, const Clock& clock) {
  std::vector<char> buffer(kPipeBufferBytes, 0);
  while (true) {
    auto [error, got] = co_await end.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::eof || (!error && got == 0)) {
      // The peer's close reply is waited for a short while; whatever comes
      // of it, this direction ends well.
      (void)co_await with_deadline(socket, clock, clock.now() + std::chrono::seconds(5), socket.send_close(),
                                   "no close reply");
      co_return Outcome{};
    }
    if (error) co_return std::unexpected(error.message());
    auto sent = co_await socket.send_binary(std::span<const char>(buffer.data(), got));
    if (!sent) co_return std::unexpected(sent.error());
  }
}

// Websocket to pipe: binary payloads written whole, text dropped, a close
// or the end shuts the pipe's write side.
asio::awaitable<Outcome> pump_down(WsConnection& socket, PipeEnd& end) {
  while (true) {
    auto message = co_await socket.receive();
    if (!message) co_return std::unexpected(message.error());
    switch (message->kind) {
      case WsMessage::Kind::binary: {
        if (message->data.empty()) break;
        auto [error, written] =
            co_await asio::async_write(end, asio::buffer(message->data), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (error) co_return std::unexpected(error.message());
        break;
      }
      case WsMessage::Kind::text:
        break;
      case WsMessage::Kind::close:
      case WsMessage::Kind::ended:
        end.shutdown_send();
        co_return Outcome{};
    }
  }
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<WsConnection>, std::string>> stream_ws_connect(
    std::string url, std::string grant, const LinkContext& context) {
  auto request = hub_ws_request(url, grant);
  if (!request) co_return std::unexpected(request.error());
  co_return co_await ws_connect(*request, *context.clock);
}

asio::awaitable<Outcome> stream_pump(std::unique_ptr<WsConnection> socket, PipeEndPtr end) {
  return stream_pump_on(std::move(socket), std::move(end), system_clock());
}

asio::awaitable<Outcome> stream_pump_on(std::unique_ptr<WsConnection> socket, PipeEndPtr end, const Clock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  // The two directions run side by side on this task's executor; the first
  // to end decides the outcome and the other is abandoned where it stands:
  // the socket and the pipe end are closed under it, and its end awaited
  // before either is released.
  using Channel = asio::experimental::concurrent_channel<void(error_code, Outcome)>;
  auto ends = std::make_shared<Channel>(executor, 2);
  auto report = [ends](std::exception_ptr failure, Outcome outcome) {
    if (failure) outcome = std::unexpected(std::string("the stream failed"));
    ends->try_send(error_code{}, std::move(outcome));
  };
  asio::co_spawn(executor, pump_up(*socket, *end, clock), report);
  asio::co_spawn(executor, pump_down(*socket, *end), report);
  auto [first_error, first] = co_await ends->async_receive(asio::as_tuple(asio::use_awaitable));
  (void)first_error;
  socket->abort();
  end->close();
  (void)co_await ends->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return first;
}

asio::awaitable<void> stream_open_task(std::string url, std::string grant, std::shared_ptr<DeviceServices> services,
                                       std::uint64_t s, std::uint16_t port, LinkContext context) {
  const auto executor = co_await asio::this_coro::executor;
  auto [here, there] = make_pipe(executor, executor);
  auto socket = co_await stream_ws_connect(std::move(url), std::move(grant), context);
  if (!socket) {
    here.reset();
    there.reset();  // the local service never hears of it
    log_stream(context, s, socket.error());
    co_return;
  }
  asio::co_spawn(task_executor(context, executor), services->open(port, std::move(there)), asio::detached);
  auto pumped = co_await stream_pump_on(std::move(*socket), std::move(here), *context.clock);
  if (!pumped) log_stream(context, s, pumped.error());
}

asio::awaitable<void> stream_dial_task(std::string host, std::string url, std::string grant,
                                       std::shared_ptr<DeviceServices> services,
                                       std::shared_ptr<OutgoingQueue> outgoing, std::uint64_t s, std::uint16_t port,
                                       LinkContext context) {
  auto dialled = co_await services->dial(std::move(host), port);
  if (!dialled) {
    outgoing->send(refused_message(s, dialled.error()));  // dropped once the loop has ended
    co_return;
  }
  auto socket = co_await stream_ws_connect(std::move(url), std::move(grant), context);
  if (!socket) {
    dialled->reset();  // the relay behind it ends
    log_stream(context, s, socket.error());
    co_return;
  }
  auto pumped = co_await stream_pump_on(std::move(*socket), std::move(*dialled), *context.clock);
  if (!pumped) log_stream(context, s, pumped.error());
}

asio::awaitable<void> grant_refresh_task(ConnectInputs inputs, std::shared_ptr<SharedGrant> grant,
                                         LinkContext context) {
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto [waited] = co_await async_wait_until(*context.clock, context.clock->now() + kGrantRefreshPeriod, executor,
                                              asio::as_tuple(asio::use_awaitable));
    if (waited) co_return;  // cancelled
    auto answer = co_await device_connect(inputs.base_address, inputs.signer, inputs.http, inputs.computer,
                                          inputs.extra_identity, *context.clock, *context.random);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    if (answer) grant->replace(answer->grant);
  }
}

}  // namespace zor::infra::device_core
