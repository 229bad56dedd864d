// A test harness for the device agent's router: listens on 127.0.0.1 at a
// port the system picks, prints that port on a line of its own, and serves
// every accepted connection as a stream of the agent's HTTP port through the
// agent's own router and request task, until its standard input closes.
// Lines on standard input: "pause" and "resume" set the person's pause
// (answered by the line "paused" or "resumed" on standard output).
//
// The dispatcher is the harness's own:
//   /sync          holds the request until its stop is requested (or a
//                  30-second guard passes), then writes "held route: stopped"
//                  (or "held route: guard passed") and "held route: ended"
//                  on standard error and answers {"late": true}
//   /files/read    answers {"echo": <the body>}
//   /shell/exec    fails with RuntimeError "typed <the body's text>"
//   /windows/focus fails with BadRequest "no window <the body's text>"
//   /vault/secret  gives the vault the secret {"name", "value"} (300 s)
//   /vault/drop    moves the harness's clock on by the body's "seconds"
//   anything else  {"route": <index>}
// The desktop is a fake with two windows. Used by
// tests/peers/check_agent_router.py.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/server/stream_entry.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/console.h"
#include "infra/device-agent/shared/vault_state.h"
#include "platform/random.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace {

namespace asio = boost::asio;
namespace server = zor::infra::device_agent::server;
namespace shared = zor::infra::device_agent::shared;
namespace platform = zor::infra::device_agent::platform;
using zor::Json;

// Bytes from a counter, for the vault's marks.
class CountingRandom final : public zor::platform::Random {
 public:
  zor::platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(next_++ * 151u + 7u);
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override { return system_preferred(bytes).value == 0; }
  std::optional<std::string> status_description(zor::platform::NtStatus) const override { return std::nullopt; }

 private:
  std::mutex mutex_;
  std::uint32_t next_ = 0;
};

std::string body_text(const Json& body) {
  const Json* text = zor::find_member(body, "text");
  return text != nullptr && text->is_string() ? text->get<std::string>() : std::string();
}

server::DispatchResult harness_dispatch(zor::ManualClock& clock, shared::AgentState& agent, server::AgentRoute route,
                                        const Json& body, const shared::RequestContext& context) {
  switch (route) {
    case 23: {  // /sync
      std::mutex mutex;
      std::condition_variable_any changed;
      std::unique_lock lock(mutex);
      changed.wait_for(lock, context.stop, std::chrono::seconds(30), [] { return false; });
      shared::agent_console_line(context.stop.stop_requested() ? "held route: stopped" : "held route: guard passed");
      shared::agent_console_line("held route: ended");
      return Json{{"late", true}};
    }
    case 10:  // /files/read
      return Json{{"echo", body}};
    case 7:  // /shell/exec
      return std::unexpected(shared::AgentError::py("RuntimeError", "typed " + body_text(body)));
    case 6:  // /windows/focus
      return std::unexpected(shared::AgentError::bad_request("no window " + body_text(body)));
    case 33: {  // /vault/secret
      const Json* name = zor::find_member(body, "name");
      const Json* value = zor::find_member(body, "value");
      if (name == nullptr || !name->is_string() || value == nullptr || !value->is_string()) {
        return std::unexpected(shared::AgentError::bad_request("a secret needs name and value"));
      }
      static CountingRandom random;
      const auto now = shared::vault_instant(clock.now());
      std::lock_guard lock(agent.vault.lock);
      const auto held = shared::vault_put_secret(agent.vault.state, random, name->get<std::string>(),
                                                 value->get<std::string>(), "text", now);
      return Json{{"held", held.has_value()}};
    }
    case 34: {  // /vault/drop
      const Json* seconds = zor::find_member(body, "seconds");
      if (seconds != nullptr && seconds->is_number_unsigned()) {
        clock.advance(std::chrono::seconds(seconds->get<std::uint64_t>()));
      }
      return Json{{"moved", true}};
    }
    default:
      return Json{{"route", route}};
  }
}

platform::WindowRecord harness_window(std::string id, std::string app, std::string name, std::uint32_t pid) {
  platform::WindowRecord window;
  window.id = std::move(id);
  window.app = std::move(app);
  window.name = std::move(name);
  window.pid = pid;
  window.width = 640;
  window.height = 480;
  return window;
}

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor, std::shared_ptr<shared::AgentState> state) {
  for (;;) {
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    server::serve_agent_stream(server::kAgentHttpPort, server::make_socket_agent_stream(std::move(socket)), state);
  }
}

}  // namespace

int main() {
  zor::ManualClock clock;
  auto desktop = std::make_shared<zor::infra::device_agent::testing_support::FakeDesktopPlatform>();
  desktop->set_windows({harness_window("1001", "Notepad", "notes.txt - Notepad", 40),
                        harness_window("-2002", "Microsoft Word", "Report \"Q3\"", 41)});
  auto state = std::make_shared<shared::AgentState>();
  state->clock = &clock;
  state->platform = desktop;
  state->router = std::make_shared<server::AgentRequestRouter>(
      [&clock](shared::AgentState& agent, server::AgentRoute route, const Json& body,
               const std::optional<platform::WindowRecord>&, const shared::RequestContext& context) {
        return harness_dispatch(clock, agent, route, body, context);
      });
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    asio::co_spawn(io, accept_loop(acceptor, state), [](const std::exception_ptr&) {});

    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&io] { io.run(); });
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "pause" || line == "resume") {
        state->paused = line == "pause";
        std::printf("%s\n", line == "pause" ? "paused" : "resumed");
        std::fflush(stdout);
      }
    }
    io.stop();
    for (auto& thread : threads) {
      thread.join();
    }
  }
  // The router's workers end with their last request; dropping the router
  // waits for those still running.
  state->router.reset();
  state.reset();
  return 0;
}
