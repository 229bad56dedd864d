#include "infra/device-agent/screen/events.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "common/asio_frame_warning.h"
#include "common/json.h"
#include "infra/device-agent/screen/focus.h"
#include "infra/device-agent/server/connection_limits.h"
#include "infra/device-agent/server/session_loop.h"

namespace zor::infra::device_agent::screen {

namespace asio = boost::asio;
namespace beast = boost::beast;
using server::random_start;

namespace {

constexpr std::chrono::seconds kPingEvery{25};
// A viewer message is small; a larger text is no message of ours.
constexpr JsonLimits kViewerJsonLimits{.max_bytes = 1024u * 1024u, .max_depth = 64};

shared::HeldView held_view_from(const Json& held) {
  shared::HeldView view;
  if (held.is_object()) {
    if (const Json* windows = find_member(held, "windows"); windows && windows->is_array()) {
      for (const Json& element : *windows) {
        if (element.is_string()) {
          view.windows.push_back(element.get<std::string>());
        }
      }
    }
    if (const Json* screen = find_member(held, "screen"); screen && screen->is_boolean()) {
      view.screen = screen->get<bool>();
    }
  }
  return view;
}

}  // namespace

ViewerMessage read_viewer_message(std::string_view text) {
  ViewerMessage message;
  auto parsed = parse_json(text, kViewerJsonLimits);
  if (!parsed || !parsed->is_object()) {
    return message;
  }
  if (const Json* held = find_member(*parsed, "held")) {
    message.held = held_view_from(*held);
    return message;
  }
  if (const Json* display = find_member(*parsed, "display")) {
    // A fraction or an exponent is a float here, so only integers written
    // plainly pass.
    if (display->is_number_unsigned()) {
      const auto value = display->get<std::uint64_t>();
      if (value <= std::numeric_limits<std::uint32_t>::max()) {
        message.display = static_cast<std::uint32_t>(value);
      }
    } else if (display->is_number_integer() && display->get<std::int64_t>() == 0) {
      message.display = 0;
    }
  }
  return message;
}

void screen_follow_display(shared::AgentState& agent, std::uint32_t display) {
  std::lock_guard lock(agent.screen_mutex);
  agent.requested_display = display;
}

void apply_viewer_message(shared::AgentState& agent, ViewerMessage message) {
  if (message.held) {
    std::optional<shared::HeldView> old;
    {
      std::lock_guard lock(agent.screen_mutex);
      old = std::exchange(agent.held_view, std::move(message.held));
    }
    return;
  }
  if (message.display) {
    screen_follow_display(agent, *message.display);
  }
}

std::string paste_hint_text(std::string_view select_all_keys) {
  return select_all_keys.starts_with("cmd") ? R"({"paste":"cmd"})" : R"({"paste":"ctrl"})";
}

std::string displays_text(shared::AgentState& agent) {
  Json message = Json::object();
  std::lock_guard lock(agent.screen_mutex);
  Json numbers = Json::array();
  for (const std::uint32_t number : agent.display_numbers) {
    numbers.push_back(number);
  }
  message["displays"] = std::move(numbers);
  message["shown"] = agent.streamed_display ? Json(agent.streamed_display->number) : Json(nullptr);
  return compact(message);
}

void events_viewer_left(shared::AgentState& agent) {
  std::optional<shared::HeldView> old;
  std::vector<std::uint32_t> old_numbers;
  std::lock_guard lock(agent.screen_mutex);
  if (agent.events_viewers > 0) {
    --agent.events_viewers;
  }
  if (agent.events_viewers == 0) {
    old = std::exchange(agent.held_view, std::nullopt);
    old_numbers = std::exchange(agent.display_numbers, {});
    agent.streamed_display.reset();
    agent.requested_display.reset();
  }
}

namespace {

// What wakes the stream's loop: a broadcast value, the reader's message,
// a ping tick. Every source changes state first, then posts a cancel of
// the loop's wait to its strand; the loop looks at every state before it
// waits, so no wake-up is lost.
struct Wake {
  explicit Wake(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
};

// The reader's mailbox: one message at a time, taken by the loop.
struct Mailbox {
  enum class Kind : std::uint8_t { none, text, ended };
  Kind kind = Kind::none;
  std::string text;
};

// The coroutine of `events_stream` (below, which hands it out): g++ gives a
// coroutine's frame the linkage of its function and, in a unity batch,
// warns of a frame of external linkage that holds a lambda or a type of
// this file's own (-Wsubobject-linkage).
ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
asio::awaitable<void> events_stream_body(AgentWebSocket& ws, std::shared_ptr<shared::AgentState> agent) {
  {
    std::lock_guard lock(agent->screen_mutex);
    ++agent->events_viewers;
  }
  // Lowers the count once on every way out, a stream dropped with its task
  // included.
  struct Left {
    shared::AgentState& agent;
    ~Left() { events_viewer_left(agent); }
  } left{*agent};
  const auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(executor);
  const auto wake_up = [weak = std::weak_ptr<Wake>(wake)] {
    if (auto held = weak.lock()) {
      asio::post(held->timer.get_executor(), [held] { held->timer.cancel(); });
    }
  };

  auto displays = agent->display_changes.subscribe();
  displays.set_wake(wake_up);
  ws.text(true);

  bool open = true;
  {
    const std::string hint = paste_hint_text(agent->platform ? agent->platform->select_all_keys() : std::string());
    auto [ec, n] = co_await ws.async_write(asio::buffer(hint), asio::as_tuple(asio::use_awaitable));
    open = !ec;
  }

  std::optional<shared::Broadcast<std::optional<std::string>>::Receiver> focus;
  std::unique_ptr<server::DeadlineWatcher> pinger;
  std::atomic<std::uint64_t> pings_due{0};
  auto mailbox = std::make_shared<Mailbox>();
  auto reader_done = std::make_shared<bool>(false);
  // The reader waits here while its message is not taken.
  auto taken = std::make_shared<asio::steady_timer>(executor);
  bool reader_started = false;

  if (open) {
    focus = agent->focus_broadcast.subscribe();
    focus->set_wake(wake_up);
    if (agent->platform) {
      std::call_once(agent->focus_threads_once, [&] { spawn_focus_threads(agent->platform, agent); });
    }
    // The interval's first tick is due at once and taken here: the first
    // ping goes 25 s after the start.
    pinger = std::make_unique<server::DeadlineWatcher>(*agent->clock);
    server::DeadlineWatcher* watcher = pinger.get();
    auto arm_holder = std::make_shared<std::function<void(Clock::Steady)>>();
    *arm_holder = [watcher, &pings_due, wake_up, weak = std::weak_ptr(arm_holder)](Clock::Steady at) {
      watcher->schedule(at, [at, &pings_due, wake_up, weak] {
        pings_due.fetch_add(1);
        wake_up();
        if (auto again = weak.lock()) {
          (*again)(at + kPingEvery);
        }
      });
    };
    (*arm_holder)(agent->clock->now() + kPingEvery);

    reader_started = true;
    asio::co_spawn(
        executor,
        [&ws, mailbox, wake, taken]() -> asio::awaitable<void> {
          for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) {
              mailbox->kind = Mailbox::Kind::ended;
              wake->timer.cancel();
              co_return;
            }
            // Binary messages ask nothing; pings and pongs are answered by
            // the websocket itself and never surface here.
            if (!ws.got_text()) {
              continue;
            }
            mailbox->kind = Mailbox::Kind::text;
            mailbox->text = beast::buffers_to_string(buffer.data());
            wake->timer.cancel();
            while (mailbox->kind == Mailbox::Kind::text) {
              taken->expires_at(asio::steady_timer::time_point::max());
              co_await taken->async_wait(asio::as_tuple(asio::use_awaitable));
            }
          }
        },
        [reader_done, wake](const std::exception_ptr&) {
          *reader_done = true;
          wake->timer.cancel();
        });

    // Loop over the branches: 0 focus, 1 the viewer, 2 displays, 3 pings.
    while (open) {
      const std::array<bool, 4> ready{focus->ready(), mailbox->kind != Mailbox::Kind::none, displays.ready(),
                                      pings_due.load() != 0};
      const std::size_t start = random_start(ready.size());
      std::optional<std::size_t> chosen;
      for (std::size_t i = 0; i < ready.size(); ++i) {
        const std::size_t branch = (start + i) % ready.size();
        if (ready[branch]) {
          chosen = branch;
          break;
        }
      }
      if (!chosen) {
        wake->timer.expires_at(asio::steady_timer::time_point::max());
        co_await wake->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      std::string text;
      bool ping = false;
      switch (*chosen) {
        case 0: {
          auto got = focus->receive();
          if (!got || got->kind == shared::Broadcast<std::optional<std::string>>::Received::Kind::lagged) {
            continue;
          }
          if (got->kind == shared::Broadcast<std::optional<std::string>>::Received::Kind::closed) {
            open = false;
            continue;
          }
          text = got->value->has_value() ? R"({"focus":"text"})" : R"({"focus":"none"})";
          break;
        }
        case 1: {
          if (mailbox->kind == Mailbox::Kind::ended) {
            open = false;
            continue;
          }
          apply_viewer_message(*agent, read_viewer_message(mailbox->text));
          mailbox->kind = Mailbox::Kind::none;
          mailbox->text.clear();
          taken->cancel();
          continue;
        }
        case 2: {
          auto got = displays.receive();
          if (!got) {
            continue;
          }
          if (got->kind == shared::Broadcast<shared::DisplayChange>::Received::Kind::closed) {
            open = false;
            continue;
          }
          // A lag is answered like a notification: one message of the
          // state now.
          text = displays_text(*agent);
          break;
        }
        default:
          pings_due.fetch_sub(1);
          ping = true;
          break;
      }
      boost::system::error_code ec;
      if (ping) {
        std::tie(ec) = co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
      } else {
        std::size_t written = 0;
        std::tie(ec, written) = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      }
      if (ec) {
        open = false;
      }
    }
  }

  // The end: the ticks stop, the subscriptions go, and the connection is
  // ended under the reader (no close message), which is waited for since
  // it uses the websocket.
  pinger.reset();
  focus.reset();
  displays = {};
  if (reader_started) {
    ws.next_layer().close();
    taken->cancel();
    while (!*reader_done) {
      wake->timer.expires_at(asio::steady_timer::time_point::max());
      co_await wake->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace

asio::awaitable<void> events_stream(AgentWebSocket& ws, std::shared_ptr<shared::AgentState> agent) {
  return events_stream_body(ws, std::move(agent));
}

}  // namespace zor::infra::device_agent::screen
