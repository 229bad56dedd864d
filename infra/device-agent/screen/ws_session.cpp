#include "infra/device-agent/screen/ws_session.h"

#include <array>
#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/utf8.h"
#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/pump.h"
#include "infra/device-agent/audio/speak_ws.h"
#include "infra/device-agent/screen/events.h"
#include "infra/device-agent/screen/rfb/server.h"
#include "infra/device-agent/server/blocking_pool.h"
#include "infra/device-agent/server/connection_limits.h"
#include "infra/device-agent/server/session_loop.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::screen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using server::LoopWake;
using server::random_start;

namespace {

constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::size_t kCloseReasonMax = 123;
constexpr std::chrono::milliseconds kCaptureTick{500};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The well-formed UTF-8 sequence at `at`: its length, or 0 with `bad` set
// to the length of the maximal ill-formed part to replace.
std::size_t utf8_length(std::string_view text, std::size_t at, std::size_t& bad) {
  const Utf8Step step = decode_utf8_step(text, at);
  bad = step.length;
  return step.valid ? step.length : 0;
}

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  std::string decoded;
  decoded.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 1;
    const std::size_t length = utf8_length(bytes, at, bad);
    if (length == 0) {
      decoded += "\xEF\xBF\xBD";
      at += bad;
      continue;
    }
    decoded.append(bytes, at, length);
    at += length;
  }
  return decoded;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool lists_token_ignoring_case(std::string_view value, std::string_view token) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    if (iequals(trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)),
                token)) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

std::string cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t kept = limit;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  return std::string(text.substr(0, kept));
}

}  // namespace

bool header_list_contains(std::string_view token, std::string_view value) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (trim(piece) == token) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

std::optional<std::string> capture_from_query(std::string_view query) {
  std::vector<std::string> names;
  std::optional<std::string> from;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && equals + 1 < piece.size()) {
      std::string name = decode_component(piece.substr(0, equals));
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        if (name == "from") from = decode_component(piece.substr(equals + 1));
        names.push_back(std::move(name));
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return from;
}

RouteDecision agent_route(const UpgradeRequest& request, RouteRecord& record) {
  const std::string_view target(request.target().data(), request.target().size());
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  record.events = path == "/events";
  record.audio.reset();
  if (path == "/audio/mic") {
    record.audio = AudioRoute{AudioRoute::Kind::mic, std::nullopt};
  } else if (path == "/audio/speakers") {
    record.audio = AudioRoute{AudioRoute::Kind::speakers, std::nullopt};
  } else if (path == "/audio/capture") {
    std::optional<std::string> from;
    if (question != std::string_view::npos) from = capture_from_query(target.substr(question + 1));
    record.audio = AudioRoute{AudioRoute::Kind::capture, std::move(from)};
  }
  RouteDecision decision;
  if (record.audio && record.paused) {
    decision.refused = true;
    return decision;
  }
  const std::string_view token = record.events ? "events" : "binary";
  for (auto [it, end] = request.equal_range(http::field::sec_websocket_protocol); it != end; ++it) {
    const std::string_view value(it->value().data(), it->value().size());
    if (!visible_ascii(value)) continue;
    if (header_list_contains(token, value)) {
      decision.subprotocol = std::string(token);
      break;
    }
  }
  return decision;
}

std::expected<void, std::string> check_upgrade_request(const UpgradeRequest& request) {
  const auto field = [&](http::field name) {
    const auto value = request[name];
    return std::string_view(value.data(), value.size());
  };
  if (request.method() != http::verb::get) return std::unexpected(std::string("the request is not a GET"));
  if (request.version() < 11) return std::unexpected(std::string("the request is older than HTTP/1.1"));
  if (!lists_token_ignoring_case(field(http::field::connection), "upgrade")) {
    return std::unexpected(std::string("the request's Connection does not list upgrade"));
  }
  if (!iequals(trim(field(http::field::upgrade)), "websocket")) {
    return std::unexpected(std::string("the request does not upgrade to websocket"));
  }
  if (field(http::field::sec_websocket_version) != "13") {
    return std::unexpected(std::string("the request's Sec-WebSocket-Version is not 13"));
  }
  const std::string_view key = field(http::field::sec_websocket_key);
  if (key.empty() || key.size() > 24) {
    return std::unexpected(std::string("the request has no usable Sec-WebSocket-Key"));
  }
  return {};
}

asio::awaitable<std::expected<void, std::string>> agent_ws_accept(AgentWebSocket& ws, RouteRecord& record) {
  beast::flat_buffer buffer(kHeadLimit + 1);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeadLimit);
  parser.eager(false);
  auto [read_error, read] =
      co_await http::async_read_header(ws.next_layer(), buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (read_error) {
    co_return std::unexpected("the request head could not be read: " + read_error.message());
  }
  const UpgradeRequest& request = parser.get();
  // A request that fails the checks gets no answer at all.
  if (auto checked = check_upgrade_request(request); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  if (parser.content_length().value_or(0) != 0 || parser.chunked()) {
    co_return std::unexpected(std::string("the upgrade request carries a body"));
  }

  const RouteDecision decision = agent_route(request, record);
  if (decision.refused) {
    auto [write_error, written] = co_await asio::async_write(ws.next_layer(), asio::buffer(kPausedRefusal),
                                                             asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error) {
      co_return std::unexpected("the refusal could not be written: " + write_error.message());
    }
    co_return std::unexpected("refused with 423: " + std::string(kPausedText));
  }
  set_agent_websocket_limits(ws);
  ws.set_option(websocket::stream_base::decorator([subprotocol = decision.subprotocol](websocket::response_type& response) {
    response.erase(http::field::server);
    if (subprotocol) response.set(http::field::sec_websocket_protocol, *subprotocol);
  }));
  auto [accept_error] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (accept_error) {
    co_return std::unexpected(accept_error.message());
  }
  co_return std::expected<void, std::string>{};
}

websocket::close_reason close_message(std::uint16_t code, std::string_view reason) {
  websocket::close_reason message(code);
  const std::string cut = cut_at_character(reason, kCloseReasonMax);
  message.reason.assign(cut.data(), cut.size());
  return message;
}

namespace {

// Reads the websocket and drops every message, until a close, an error or
// the end; then sets `ended`.
void spawn_dropping_reader(AgentWebSocket& ws, const asio::any_io_executor& executor, std::shared_ptr<bool> ended,
                           std::shared_ptr<bool> done, std::function<void()> wake) {
  asio::co_spawn(
      executor,
      [&ws, ended, wake]() -> asio::awaitable<void> {
        for (;;) {
          beast::flat_buffer buffer;
          auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
          if (ec) break;
        }
        *ended = true;
        wake();
      },
      [done, wake](const std::exception_ptr&) {
        *done = true;
        wake();
      });
}

// The screen session's websocket as the remote-framebuffer session reads
// it: each message in turn, binary ones with their payload.
class WsViewerIncoming final : public rfb::ViewerIncoming {
 public:
  explicit WsViewerIncoming(AgentWebSocket& ws) : ws_(ws) {}
  asio::awaitable<rfb::ViewerMessage> next() override {
    buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return rfb::ViewerMessage{rfb::ViewerMessage::Kind::end, {}};
    if (!ws_.got_binary()) co_return rfb::ViewerMessage{rfb::ViewerMessage::Kind::other, {}};
    co_return rfb::ViewerMessage{rfb::ViewerMessage::Kind::binary, beast::buffers_to_string(buffer_.data())};
  }

 private:
  AgentWebSocket& ws_;
  beast::flat_buffer buffer_;
};

asio::awaitable<std::expected<void, std::string>> screen_session(AgentWebSocket& ws,
                                                                 std::shared_ptr<shared::AgentState> agent) {
  const auto executor = co_await asio::this_coro::executor;
  LoopWake wake(executor);
  auto [sender, receiver] = rfb::make_viewer_channel(rfb::kViewerChannelRoom);
  auto writer_done = std::make_shared<bool>(false);
  asio::co_spawn(executor, audio::ws_binary_forwarder(std::move(receiver), ws),
                 [writer_done, waker = wake.waker()](const std::exception_ptr&) {
                   *writer_done = true;
                   waker();
                 });
  WsViewerIncoming incoming(ws);
  rfb::ViewerReader reader(incoming);
  auto serve = rfb::rfb_server(reader, std::move(sender), agent);
  std::expected<void, std::string> result = co_await std::move(serve);
  // What it queued still goes out: its senders are gone once it returns,
  // so the writer drains the channel, then closes the websocket.
  sender.reset();
  while (!*writer_done) co_await wake.wait();
  co_return result;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> audio_capture_ws(AgentWebSocket& ws,
                                                                  std::shared_ptr<shared::AgentState> agent,
                                                                  std::optional<std::string> from) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<audio::AudioPlatform> platform = audio::agent_audio(*agent);
  auto listen = audio::audio_listen_task(platform, from);
  platform.reset();
  auto listened = co_await std::move(listen);
  if (!listened) {
    const std::string text = shared::agent_error_text(listened.error());
    auto [ignored] = co_await ws.async_close(close_message(websocket::close_code::internal_error, text),
                                             asio::as_tuple(asio::use_awaitable));
    (void)ignored;
    co_return std::unexpected("audio: " + text);
  }

  LoopWake wake(executor);
  const std::function<void()> waker = wake.waker();
  auto [sender, receiver] = audio::CaptureChannel::make(audio::kCaptureChannelRoom);
  receiver.set_wake(waker);
  // The pump runs on the blocking pool and is awaited, so the session's
  // end follows its job's last touch of the session (its sends, its
  // channel's close), never the pool thread still posting to the strand.
  auto pump_done = std::make_shared<bool>(false);
  {
    // The pool's jobs are copyable: the stream and the sender travel in a box.
    struct Owned {
      std::unique_ptr<audio::CaptureStream> stream;
      audio::CaptureChannel::Sender sender;
    };
    auto owned = std::make_shared<Owned>(Owned{std::move(*listened), std::move(sender)});
    std::function<bool()> pump = [owned] {
      audio::audio_capture_pump(std::move(owned->stream), std::move(owned->sender));
      return true;
    };
    asio::co_spawn(
        executor,
        [pump = std::move(pump)]() mutable -> asio::awaitable<void> {
          auto task = server::await_blocking(server::stream_blocking_pool(), std::move(pump));
          (void)co_await std::move(task);
        },
        [pump_done, waker](const std::exception_ptr&) {
          *pump_done = true;
          waker();
        });
  }

  // The tick: first at once, then every 500 ms on the agent's clock.
  std::atomic<std::uint64_t> ticks{1};
  auto pinger = std::make_unique<server::DeadlineWatcher>(*agent->clock);
  {
    server::DeadlineWatcher* watcher = pinger.get();
    auto arm = std::make_shared<std::function<void(Clock::Steady)>>();
    *arm = [watcher, &ticks, waker, weak = std::weak_ptr(arm)](Clock::Steady at) {
      watcher->schedule(at, [at, &ticks, waker, weak] {
        if (auto again = weak.lock()) (*again)(at + kCaptureTick);
        ticks.fetch_add(1);
        waker();
      });
    };
    (*arm)(agent->clock->now() + kCaptureTick);
    // The watcher's callbacks hold the function weakly: keep it to the end.
    auto keep = arm;
    auto ended = std::make_shared<bool>(false);
    auto reader_done = std::make_shared<bool>(false);
    spawn_dropping_reader(ws, executor, ended, reader_done, waker);

    bool open = true;
    while (open) {
      const std::array<bool, 3> ready{receiver.ready(), *ended, ticks.load() != 0};
      const std::size_t start = random_start(ready.size());
      std::optional<std::size_t> chosen;
      for (std::size_t i = 0; i < ready.size(); ++i) {
        if (ready[(start + i) % ready.size()]) {
          chosen = (start + i) % ready.size();
          break;
        }
      }
      if (!chosen) {
        co_await wake.wait();
        continue;
      }
      if (*chosen == 0) {
        audio::CaptureMessage message;
        const auto look = receiver.try_receive(message);
        if (look == audio::CaptureChannel::Look::closed) break;
        if (look == audio::CaptureChannel::Look::empty) continue;
        if (message.kind == audio::CaptureMessage::Kind::frame) {
          ws.binary(true);
          auto [ec, n] = co_await ws.async_write(asio::buffer(message.bytes), asio::as_tuple(asio::use_awaitable));
          if (ec) open = false;
          continue;
        }
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(std::string_view(R"({"t":"gone"})")),
                                               asio::as_tuple(asio::use_awaitable));
        if (!ec) {
          auto [ignored] = co_await ws.async_close(close_message(websocket::close_code::normal, "the source stopped"),
                                                   asio::as_tuple(asio::use_awaitable));
          (void)ignored;
        }
        break;
      }
      if (*chosen == 1) break;
      ticks.fetch_sub(1);
      if (agent->paused.load()) {
        auto [ignored] = co_await ws.async_close(close_message(websocket::close_code::policy_error, kPausedText),
                                                 asio::as_tuple(asio::use_awaitable));
        (void)ignored;
        break;
      }
    }

    // The pump sees the channel gone before its next read (or its next
    // send fails) and lets go of the stream.
    receiver.reset();
    pinger.reset();
    while (!*pump_done) co_await wake.wait();
    ws.next_layer().close();
    while (!*reader_done) co_await wake.wait();
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> agent_ws_session(std::unique_ptr<server::AgentStream> stream,
                                                                  std::shared_ptr<shared::AgentState> agent) {
  RouteRecord record;
  record.paused = agent->paused.load();
  record.events = false;
  record.audio.reset();
  AgentWebSocket ws(*stream);
  if (auto accepted = co_await agent_ws_accept(ws, record); !accepted) {
    co_return std::unexpected("websocket: " + accepted.error());
  }
  // Each session's task is made first and then awaited: no temporary is
  // an argument inside the awaiting expression (g++ 12 destroys such
  // temporaries of a coroutine call too early).
  if (record.events) {
    asio::awaitable<void> events = events_stream(ws, agent);
    co_await std::move(events);
    co_return std::expected<void, std::string>{};
  }
  std::expected<void, std::string> result;
  if (!record.audio) {
    asio::awaitable<std::expected<void, std::string>> session = screen_session(ws, agent);
    result = co_await std::move(session);
  } else if (record.audio->kind == AudioRoute::Kind::capture) {
    std::optional<std::string> from = std::move(record.audio->from);
    asio::awaitable<std::expected<void, std::string>> session = audio_capture_ws(ws, agent, from);
    result = co_await std::move(session);
  } else {
    const audio::SpeakKind kind =
        record.audio->kind == AudioRoute::Kind::mic ? audio::SpeakKind::mic : audio::SpeakKind::speakers;
    asio::awaitable<std::expected<void, std::string>> session = audio::audio_speak_ws(ws, agent, kind);
    result = co_await std::move(session);
  }
  co_return result;
}

}  // namespace zor::infra::device_agent::screen
