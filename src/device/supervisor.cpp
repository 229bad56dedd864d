#include "src/device/supervisor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/asio_frame_warning.h"
#include "common/clock_wait.h"
#include "infra/device-core/connect.h"
#include "infra/device-core/hub_loop.h"
#include "infra/vault-crypto/tls_hybrid.h"

namespace zor::app::device {

namespace asio = boost::asio;
namespace core = infra::device_core;

namespace {

asio::awaitable<void> wait_for(const Clock& clock, std::chrono::nanoseconds duration) {
  const auto executor = co_await asio::this_coro::executor;
  (void)co_await async_wait_until(clock, clock.now() + std::chrono::duration_cast<Clock::Steady::duration>(duration),
                                  executor, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

std::chrono::seconds delay_after_session(std::chrono::seconds delay, bool failed, std::chrono::nanoseconds lasted) {
  if (!failed || lasted > kLongSession) return std::chrono::seconds(1);
  return delay;
}

std::chrono::seconds doubled_delay(std::chrono::seconds delay) { return std::min(delay * 2, kLongestBackOff); }

ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
asio::awaitable<void> device_tunnel_supervisor(std::string computer_id,
                                               std::shared_ptr<infra::device_agent::shared::AgentState> agent,
                                               std::shared_ptr<core::DeviceLinkState> link, SupervisorContext context) {
  const Clock& clock = *context.link.clock;
  // 1: the key, retried every 30 s for ever.
  std::optional<DeviceKey> key;
  while (!key) {
    auto got = context.key();
    if (got) {
      key = std::move(*got);
      break;
    }
    context.link.log("vorn: no key yet (" + got.error() + "); trying again in " + std::to_string(kKeyRetry.count()) +
                     "s");
    co_await wait_for(clock, kKeyRetry);
  }
  // 2–6: set up once.
  infra::vault_crypto::install_tls_crypto_provider();
  auto config = build_tunnel_config(computer_id, *key, std::move(agent), *link, context.inputs());
  key.reset();
  std::chrono::seconds delay{1};
  while (true) {
    // 7.
    auto answer = co_await core::device_connect(config->base_address, config->signer, config->http, config->computer,
                                                config->extra_identity, clock, *context.link.random);
    if (!answer && answer.error().kind == core::ConnectError::Kind::not_paired) {
      // 8.
      link->tunnel_up->store(false);
      config.reset();
      core::set_unpaired(*link, computer_id);
      co_return;
    }
    if (!answer) {
      // 9.
      context.link.log("vorn-device: no host yet (" + answer.error().message + "); trying again in " +
                       std::to_string(delay.count()) + "s");
    } else {
      // 10–11.
      const Clock::Steady started = clock.now();
      auto ended = co_await core::hub_loop(*config, std::move(*answer), context.link);
      if (!ended) context.link.log("vorn-device: the tunnel dropped: " + ended.error());
      delay = delay_after_session(delay, !ended, clock.now() - started);
    }
    // 12.
    link->tunnel_up->store(false);
    co_await wait_for(clock, delay);
    delay = doubled_delay(delay);
  }
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

void spawn_device_tunnel(App& app, std::string computer_id, SupervisorContext context) {
  std::shared_ptr<infra::device_agent::shared::AgentState> agent;
  {
    std::lock_guard lock(app.agent_mutex);
    if (!app.device_agent) return;
    agent = app.device_agent;
  }
  {
    std::lock_guard lock(app.tunnels_mutex);
    if (!app.tunnels.insert(computer_id).second) return;
  }
  if (context.link.random == nullptr) context.link.random = &platform::default_platform().random();
  if (!context.link.runtime) context.link.runtime = app.runtime;
  auto link = app.link;
  // The id leaves the running set when the supervisor ends (not paired).
  // The app lives as long as the process, beyond its runtime's tasks.
  const std::string id = computer_id;
  auto done = [&app, id](std::exception_ptr) {
    std::lock_guard lock(app.tunnels_mutex);
    app.tunnels.erase(id);
  };
  asio::co_spawn(asio::make_strand(app.runtime),
                 device_tunnel_supervisor(std::move(computer_id), std::move(agent), std::move(link), std::move(context)),
                 std::move(done));
}

}  // namespace zor::app::device
