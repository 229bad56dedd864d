#include "infra/device-agent/audio/speak_ws.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/asio_frame_warning.h"
#include "common/json.h"
#include "infra/device-agent/screen/ws_session.h"
#include "infra/device-agent/server/blocking_pool.h"
#include "infra/device-agent/server/connection_limits.h"
#include "infra/device-agent/server/session_loop.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/error.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::audio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using server::LoopWake;
using server::random_start;

namespace {

constexpr std::chrono::milliseconds kPausedTick{500};
// Text messages are small JSON objects; a longer one is no mark or flush.
constexpr std::size_t kSpeakTextMax = 64u * 1024u;

// The I/O context an executor runs on, through the strands the sessions use.
asio::io_context* io_context_of(const asio::any_io_executor& executor) {
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return &io->context();
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return &strand->get_inner_executor().context();
  }
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return io_context_of(strand->get_inner_executor());
  }
  return nullptr;
}

// The receiving half: one message at a time is handed to the loop, and the
// next is read only once the loop is done with it. All on the session's
// strand.
struct Incoming {
  std::optional<std::pair<bool, AudioChunk>> message;  // binary?, payload
  bool ended = false;    // a close, a read error or the end of the stream
  bool done = false;     // the reading task has finished
  bool discard = false;  // the loop has ended: read on and drop
  std::shared_ptr<asio::steady_timer> resume;
};

void spawn_reader(screen::AgentWebSocket& ws, const asio::any_io_executor& executor, std::shared_ptr<Incoming> in,
                  std::function<void()> wake) {
  in->resume = std::make_shared<asio::steady_timer>(executor);
  asio::co_spawn(
      executor,
      [&ws, in, wake]() -> asio::awaitable<void> {
        for (;;) {
          beast::flat_buffer buffer;
          auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
          (void)n;
          if (ec) break;
          if (in->discard) continue;
          const auto data = buffer.cdata();
          const auto* bytes = static_cast<const std::uint8_t*>(data.data());
          in->message.emplace(ws.got_binary(), AudioChunk(bytes, bytes + data.size()));
          wake();
          while (in->message && !in->discard) {
            in->resume->expires_at(asio::steady_timer::time_point::max());
            co_await in->resume->async_wait(asio::as_tuple(asio::use_awaitable));
          }
        }
        in->ended = true;
      },
      [in, wake](const std::exception_ptr&) {
        in->ended = true;
        in->done = true;
        wake();
      });
}

asio::awaitable<void> send_close(screen::AgentWebSocket& ws, std::uint16_t code, std::string_view reason) {
  auto [ignored] = co_await ws.async_close(screen::close_message(code, reason), asio::as_tuple(asio::use_awaitable));
  (void)ignored;
}

// The clock the pump polls on: the desktop's, on which the voice plays.
Clock& pump_clock(const shared::AgentState& agent) {
  return agent.desktop != nullptr ? agent.desktop->clock() : system_clock();
}

}  // namespace

std::string_view voice_name(SpeakKind kind) { return kind == SpeakKind::mic ? "Vorn's mic" : "the speakers"; }

std::optional<SpeakInput> speak_message(bool binary, std::string_view payload) {
  if (binary) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    return SpeakInput{SpeakAudio{AudioChunk(bytes, bytes + payload.size())}};
  }
  if (payload.size() > kSpeakTextMax) return std::nullopt;
  JsonLimits limits;
  limits.max_bytes = kSpeakTextMax;
  limits.max_depth = 16;
  const auto parsed = parse_json(payload, limits);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* t = find_member(*parsed, "t");
  if (t == nullptr || !t->is_string()) return std::nullopt;
  const auto& kind = t->get_ref<const std::string&>();
  if (kind == "flush") return SpeakInput{SpeakFlush{}};
  if (kind != "mark") return std::nullopt;
  const Json* id = find_member(*parsed, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return SpeakInput{SpeakMark{id->get<std::string>()}};
}

std::shared_ptr<AudioPlatform> MicHold::take() {
  give_back_.disarm();
  if (!box_) return nullptr;
  auto audio = std::move(*box_);
  box_.reset();
  return audio;
}

MicHold mic_hold(std::shared_ptr<AudioPlatform> audio, const asio::any_io_executor& executor) {
  auto box = std::make_shared<std::shared_ptr<AudioPlatform>>(std::move(audio));
  auto give_back = [box] {
    if (auto held = std::move(*box)) (void)held->give_mic_back();
  };
  asio::io_context* io = io_context_of(executor);
  // Without a context of its own the guard never finds itself on an I/O
  // thread: it gives the mic back at once.
  static asio::io_context never_run;
  return MicHold(box, server::DeferredCleanup(std::move(give_back), io != nullptr ? *io : never_run,
                                              server::stream_blocking_pool()));
}

asio::awaitable<std::expected<void, std::string>> audio_speak_ws(screen::AgentWebSocket& ws,
                                                                std::shared_ptr<shared::AgentState> agent,
                                                                SpeakKind kind) {
  if (kind == SpeakKind::speakers) {
    asio::awaitable<std::expected<void, std::string>> session = audio_session(ws, std::move(agent), kind);
    co_return co_await std::move(session);
  }
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<AudioPlatform> audio = agent_audio(*agent);
  std::function<std::expected<void, AgentError>()> take = [audio] { return audio->take_mic(); };
  auto taking = server::await_blocking(server::stream_blocking_pool(), std::move(take));
  std::expected<std::expected<void, AgentError>, std::string> taken = co_await std::move(taking);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  if (!*taken) {
    const std::string text = shared::agent_error_text(taken->error());
    co_await send_close(ws, websocket::close_code::internal_error, text);
    co_return std::unexpected("audio: " + text);
  }
  MicHold hold = mic_hold(std::move(audio), executor);
  asio::awaitable<std::expected<void, std::string>> session = audio_session(ws, std::move(agent), kind);
  std::expected<void, std::string> result = co_await std::move(session);
  if (std::shared_ptr<AudioPlatform> held = hold.take()) {
    std::function<std::expected<void, AgentError>()> give = [held = std::move(held)] { return held->give_mic_back(); };
    auto giving = server::await_blocking(server::stream_blocking_pool(), std::move(give));
    (void)co_await std::move(giving);
  }
  co_return result;
}

namespace {

// The coroutine of `audio_session` (below, which hands it out): g++ gives a
// coroutine's frame the linkage of its function and, in a unity batch,
// warns of a frame of external linkage that holds a lambda or a type of
// this file's own (-Wsubobject-linkage).
ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
asio::awaitable<std::expected<void, std::string>> audio_session_body(screen::AgentWebSocket& ws,
                                                                    std::shared_ptr<shared::AgentState> agent,
                                                                    SpeakKind kind) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<AudioPlatform> audio = agent_audio(*agent);
  std::function<std::expected<std::unique_ptr<VoiceSink>, AgentError>()> open = [audio = std::move(audio), kind] {
    return kind == SpeakKind::mic ? audio->speak_mic() : audio->speak_speakers();
  };
  auto opening = server::await_blocking(server::stream_blocking_pool(), std::move(open));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (!*opened) {
    const std::string text = shared::agent_error_text(opened->error());
    co_await send_close(ws, websocket::close_code::internal_error, text);
    co_return std::unexpected("audio: " + text);
  }

  LoopWake wake(executor);
  const std::function<void()> waker = wake.waker();
  auto [input, input_end] = SpeakChannel::make(kSpeakInputRoom);
  auto [reply_end, replies] = ReplyChannel::make(kReplyRoom);
  replies.set_wake(waker);
  auto flush_requests = std::make_shared<FlushRequests>(0);
  std::shared_ptr<MarksJoin> pump = spawn_audio_marks_task(executor, std::move(**opened), std::move(input_end),
                                                           std::move(reply_end), flush_requests, pump_clock(*agent),
                                                           waker);

  auto incoming = std::make_shared<Incoming>();
  spawn_reader(ws, executor, incoming, waker);

  // The tick: first at once, then every 500 ms on the agent's clock.
  auto ticks = std::make_shared<std::atomic<std::uint64_t>>(1);
  auto watcher = std::make_unique<server::DeadlineWatcher>(*agent->clock);
  auto arm = std::make_shared<std::function<void(Clock::Steady)>>();
  *arm = [watcher = watcher.get(), ticks, waker, weak = std::weak_ptr(arm)](Clock::Steady at) {
    watcher->schedule(at, [at, ticks, waker, weak] {
      if (auto again = weak.lock()) (*again)(at + kPausedTick);
      ticks->fetch_add(1);
      waker();
    });
  };
  (*arm)(agent->clock->now() + kPausedTick);

  std::optional<std::string> reason;
  bool open_loop = true;
  while (open_loop) {
    const std::array<bool, 3> ready{incoming->message.has_value() || incoming->ended, replies.ready(),
                                    ticks->load() != 0};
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
      if (!incoming->message) break;  // the service closed, or the stream ended
      auto& [binary, payload] = *incoming->message;
      std::optional<SpeakInput> item = speak_message(
          binary, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      if (item) {
        if (std::holds_alternative<SpeakFlush>(*item)) flush_requests->fetch_add(1);
        // While this waits for room nothing else happens: no message is
        // read, no reply sent, no tick looked at.
        asio::awaitable<bool> sending = input.send(std::move(*item));
        if (!co_await std::move(sending)) {
          reason = std::string(voice_name(kind)) + " stopped taking sound";
          open_loop = false;
        }
      }
      incoming->message.reset();
      incoming->resume->cancel();
      continue;
    }
    if (*chosen == 1) {
      std::string text;
      if (replies.try_receive(text) != ReplyChannel::Look::value) {
        // Closed: the pump has ended. Empty: nothing after all.
        if (!replies.ready()) continue;
        break;
      }
      ws.text(true);
      auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
      continue;
    }
    ticks->fetch_sub(1);
    if (agent->paused.load()) {
      co_await send_close(ws, websocket::close_code::policy_error, screen::kPausedText);
      break;
    }
  }

  // The pump drains what is queued and ends; what it answers meanwhile is
  // not read.
  input.reset();
  watcher.reset();
  while (!pump->done) co_await wake.wait();
  if (pump->outcome && *pump->outcome) reason = std::move(**pump->outcome);
  replies.reset();

  // The reader reads on and drops what comes, until the closing handshake
  // ends the stream.
  incoming->discard = true;
  incoming->resume->cancel();
  std::expected<void, std::string> result;
  if (reason) {
    co_await send_close(ws, websocket::close_code::internal_error, *reason);
    result = std::unexpected("audio: " + *reason);
  } else {
    auto [ignored] = co_await ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
    (void)ignored;
  }
  while (!incoming->done) co_await wake.wait();
  co_return result;
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace

asio::awaitable<std::expected<void, std::string>> audio_session(screen::AgentWebSocket& ws,
                                                               std::shared_ptr<shared::AgentState> agent,
                                                               SpeakKind kind) {
  return audio_session_body(ws, std::move(agent), kind);
}

}  // namespace zor::infra::device_agent::audio
