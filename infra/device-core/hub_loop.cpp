#include "infra/device-core/hub_loop.h"

#include <array>
#include <atomic>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/asio_frame_warning.h"
#include "common/clock_wait.h"
#include "infra/device-core/hub_protocol.h"
#include "infra/device-core/streams.h"
#include "infra/vault-crypto/tls_hybrid.h"

namespace zor::infra::device_core {

namespace asio = boost::asio;
using boost::system::error_code;
using Outcome = std::expected<void, std::string>;
using WakeChannel = asio::experimental::concurrent_channel<void(error_code)>;

namespace {

// What the reading side hands the loop: one message at a time, the next
// read only after the loop has taken it.
struct ReadSlot {
  std::mutex mutex;
  std::optional<std::expected<WsMessage, std::string>> message;
};

asio::awaitable<void> read_frames(std::shared_ptr<WsConnection> socket, std::shared_ptr<ReadSlot> slot,
                                  std::shared_ptr<WakeChannel> wake, std::shared_ptr<WakeChannel> taken) {
  while (true) {
    auto message = co_await socket->receive();
    const bool last = !message || message->kind == WsMessage::Kind::close || message->kind == WsMessage::Kind::ended;
    {
      std::lock_guard lock(slot->mutex);
      slot->message = std::move(message);
    }
    wake->try_send(error_code{});
    if (last) co_return;
    auto [closed] = co_await taken->async_receive(asio::as_tuple(asio::use_awaitable));
    if (closed) co_return;  // the loop has ended
  }
}

enum class Source { frame, tick, queue, share };

}  // namespace

TickOutcome hub_tick(HubTimes& times, Clock::Steady now, Clock::System wall) {
  TickOutcome outcome;
  const auto wall_step = wall > times.last_tick_wall
                             ? std::chrono::duration_cast<std::chrono::nanoseconds>(wall - times.last_tick_wall)
                             : std::chrono::nanoseconds::zero();
  const auto steady_step = std::chrono::duration_cast<std::chrono::nanoseconds>(now - times.last_tick);
  times.last_tick = now;
  times.last_tick_wall = wall;
  if (wall_step > steady_step + kHubSleepSlack) {
    outcome.end = "the device slept";
    return outcome;
  }
  if (now - times.last_heard > kHubSilence) {
    // Always 45, whatever the silence was.
    outcome.end = "nothing from the host for " + std::to_string(kHubSilence.count()) + "s";
    return outcome;
  }
  if (now - times.last_ping >= kHubPingEvery) {
    times.last_ping = now;
    outcome.ping = true;
  }
  return outcome;
}

ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
asio::awaitable<Outcome> hub_loop(const TunnelConfig& config, Connection connection, LinkContext context) {
  const auto executor = co_await asio::this_coro::executor;
  const Clock& clock = *context.clock;

  // 1–3: the services hear of the answer; the grant and the address.
  config.services->connected(connection);
  const std::string hub_address = connection.host_url;
  auto grant = std::make_shared<SharedGrant>(connection.grant);
  const std::string url = hub_ws_url(hub_address, "/v1/devices/" + config.computer + "/connect");
  // 4: the handshake request, under the grant's read side.
  auto request = hub_ws_request(url, grant->copy());
  if (!request) co_return std::unexpected(request.error());
  // 5–6.
  vault_crypto::install_tls_crypto_provider();
  WsLimits limits;
  limits.message_bytes = 1u << 20;  // control messages only
  auto opened = co_await ws_connect(*request, clock, limits);
  if (!opened) co_return std::unexpected(opened.error());
  std::shared_ptr<WsConnection> socket(std::move(*opened));

  // Every frame of any kind refreshes "last heard": pings and pongs too.
  auto last_heard = std::make_shared<std::atomic<Clock::Steady::rep>>(clock.now().time_since_epoch().count());
  socket->on_control_frame([last_heard, &clock] { last_heard->store(clock.now().time_since_epoch().count()); });

  // 8: the hello; a sharing watch's current value is marked seen.
  std::optional<bool> shares;
  std::shared_ptr<WatchedSubscription<bool>> watch;
  if (config.sharing_watch) {
    watch = std::make_shared<WatchedSubscription<bool>>(*config.sharing_watch);
    shares = watch->borrow_and_update();
  }
  auto hello = co_await with_deadline(*socket, clock, clock.now() + kHubSendLimit,
                                      socket->send_text(hello_message(config.name, config.platform, config.version, shares)),
                                      "the hello couldn't be sent");
  if (!hello) co_return std::unexpected(hello.error());

  // 9–10.
  config.tunnel_up->store(true);
  ConnectInputs inputs{config.base_address, config.signer, config.http, config.computer, config.extra_identity};
  // The signal lives as long as the task it can cancel, and is emitted
  // only while that task runs (both on this executor).
  auto stop_refresh = std::make_shared<asio::cancellation_signal>();
  auto refresher_ended = std::make_shared<bool>(false);
  asio::co_spawn(executor, grant_refresh_task(std::move(inputs), grant, context),
                 asio::bind_cancellation_slot(stop_refresh->slot(), [stop_refresh, refresher_ended](std::exception_ptr) {
                   *refresher_ended = true;
                 }));

  // 11–12.
  const std::vector<std::uint16_t> ports = config.services->ports();
  auto wake = std::make_shared<WakeChannel>(executor, 1);
  auto taken = std::make_shared<WakeChannel>(executor, 1);
  auto outgoing = std::make_shared<OutgoingQueue>();
  std::weak_ptr<WakeChannel> weak_wake = wake;
  outgoing->on_send([weak_wake] {
    if (auto channel = weak_wake.lock()) channel->try_send(error_code{});
  });
  std::optional<std::uint64_t> share_listener;
  if (watch) {
    share_listener = watch->watched()->listen([weak_wake] {
      if (auto channel = weak_wake.lock()) channel->try_send(error_code{});
    });
  }
  auto slot = std::make_shared<ReadSlot>();
  asio::co_spawn(executor, read_frames(socket, slot, wake, taken), asio::detached);

  Clock::Steady next_tick = clock.now();
  last_heard->store(clock.now().time_since_epoch().count());
  HubTimes times{clock.now(), clock.now(), clock.now(), clock.wall_now()};

  std::array<std::uint8_t, 8> seed_bytes{};
  if (context.random != nullptr) (void)context.random->system_preferred(seed_bytes);
  std::uint64_t seed = 0;
  for (const auto byte : seed_bytes) seed = (seed << 8) | byte;
  std::mt19937_64 order_random(seed);

  Outcome result;
  bool running = true;
  while (running) {
    // The sources ready now, taken in a random order.
    std::vector<Source> ready;
    {
      std::lock_guard lock(slot->mutex);
      if (slot->message) ready.push_back(Source::frame);
    }
    if (clock.now() >= next_tick) ready.push_back(Source::tick);
    if (!outgoing->empty()) ready.push_back(Source::queue);
    if (watch && watch->has_changed()) ready.push_back(Source::share);
    if (ready.empty()) {
      using namespace asio::experimental::awaitable_operators;
      (void)co_await (wake->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                      async_wait_until(clock, next_tick, executor, asio::as_tuple(asio::use_awaitable)));
      continue;
    }
    const Source chosen = ready[order_random() % ready.size()];
    switch (chosen) {
      case Source::frame: {
        std::expected<WsMessage, std::string> message;
        {
          std::lock_guard lock(slot->mutex);
          message = std::move(*slot->message);
          slot->message.reset();
        }
        last_heard->store(clock.now().time_since_epoch().count());
        if (!message) {
          result = std::unexpected(message.error());
          running = false;
          break;
        }
        if (message->kind == WsMessage::Kind::close || message->kind == WsMessage::Kind::ended) {
          running = false;
          break;
        }
        taken->try_send(error_code{});
        if (message->kind != WsMessage::Kind::text) break;
        const auto ask = parse_ask(message->data);
        if (!ask) break;
        const std::string stream_url =
            hub_ws_url(hub_address, "/v1/devices/" + config.computer + "/streams/" + std::to_string(ask->s));
        const auto task_executor = asio::make_strand(context.runtime ? context.runtime : executor);
        if (ask->t == "open" && std::find(ports.begin(), ports.end(), ask->port) != ports.end()) {
          asio::co_spawn(task_executor,
                         stream_open_task(stream_url, grant->copy(), config.services, ask->s, ask->port, context),
                         asio::detached);
        } else if (ask->t == "dial" && ask->addr) {
          asio::co_spawn(task_executor,
                         stream_dial_task(*ask->addr, stream_url, grant->copy(), config.services, outgoing, ask->s,
                                          ask->port, context),
                         asio::detached);
        }
        break;
      }
      case Source::tick: {
        const Clock::Steady now = clock.now();
        // A late tick delays the ones after it.
        next_tick = now > next_tick ? now + kHubTick : next_tick + kHubTick;
        times.last_heard = Clock::Steady(Clock::Steady::duration(last_heard->load()));
        const TickOutcome tick = hub_tick(times, now, clock.wall_now());
        if (tick.end) {
          result = std::unexpected(*tick.end);
          running = false;
          break;
        }
        if (tick.ping) {
          auto pinged =
              co_await with_deadline(*socket, clock, now + kHubSendLimit, socket->send_ping(), "the ping couldn't be sent");
          if (!pinged) {
            result = std::unexpected(pinged.error());
            running = false;
          }
        }
        break;
      }
      case Source::queue: {
        auto message = outgoing->take();
        if (!message) break;
        auto sent = co_await with_deadline(*socket, clock, clock.now() + kHubSendLimit, socket->send_text(*message),
                                           "a notice couldn't be sent");
        if (!sent) {
          result = std::unexpected(sent.error());
          running = false;
        }
        break;
      }
      case Source::share: {
        const bool on = watch->borrow_and_update();
        auto sent = co_await with_deadline(*socket, clock, clock.now() + kHubSendLimit,
                                           socket->send_text(share_message(on)), "a notice couldn't be sent");
        if (!sent) {
          result = std::unexpected(sent.error());
          running = false;
        }
        break;
      }
    }
  }

  // The end: the refresher cancelled, then everything of this connection
  // dropped; no close frame. Stream and dial tasks go on.
  if (!*refresher_ended) stop_refresh->emit(asio::cancellation_type::all);
  if (share_listener) watch->watched()->unlisten(*share_listener);
  outgoing->close();
  taken->close();
  socket->abort();
  co_return result;
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace zor::infra::device_core
