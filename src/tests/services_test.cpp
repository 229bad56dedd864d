// The device services: the ports offered, the storage host of connect
// answers, futures that start nothing until awaited, and curl reaching the
// agent's health route through a loopback socket spliced into a pipe end
// that `open` serves.
#include "src/device/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "src/tests/agent_fixture.h"

namespace zor::app::device {
namespace {

namespace asio = boost::asio;
using infra::device_agent::shared::AgentState;
using infra::device_agent::shared::StorageHost;
using infra::device_core::Connection;
using infra::device_core::InternetShare;

using testing_support::agent_state;

TEST(DeviceServices, PortsAndTheStorageHostOfEachAnswer) {
  auto agent = agent_state();
  AgentDeviceServices services(agent, std::make_shared<InternetShare>());
  EXPECT_EQ(services.ports(), (std::vector<std::uint16_t>{4000, 6080}));
  services.connected(Connection{"https://hub.test", "g", "files.test:8443"});
  EXPECT_EQ(infra::device_agent::shared::agent_storage_host(*agent),
            (StorageHost{StorageHost::Kind::one, "files.test:8443"}));
  // An answer without one clears the earlier one.
  services.connected(Connection{"https://hub.test", "g", std::nullopt});
  EXPECT_EQ(infra::device_agent::shared::agent_storage_host(*agent).kind, StorageHost::Kind::unset);
}

TEST(DeviceServices, DialReadsNothingBeforeItIsAwaited) {
  auto share = std::make_shared<InternetShare>();
  AgentDeviceServices services(agent_state(), share);
  // Made while sharing is off; sharing is on by the time it runs.
  auto dial = services.dial("10.0.0.1", 80);
  share->sharing->store(true);
  asio::io_context io;
  auto outcome = asio::co_spawn(io, std::move(dial), asio::use_future);
  io.run();
  const auto result = outcome.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "10.0.0.1 is on a private network");
}

asio::awaitable<void> copy(infra::device_agent::server::AgentStream& from, infra::device_agent::server::AgentStream& to) {
  std::array<char, 4096> buffer;
  while (true) {
    auto [error, got] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error || got == 0) break;
    auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), got),
                                                             asio::as_tuple(asio::use_awaitable));
    if (write_error) break;
  }
  to.shutdown_send();
}

// Splices one accepted loopback connection into `end` both ways.
asio::awaitable<void> splice(asio::ip::tcp::acceptor& acceptor, infra::device_core::PipeEndPtr end) {
  using namespace asio::experimental::awaitable_operators;
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  auto stream = infra::device_agent::server::make_socket_agent_stream(std::move(socket));
  co_await (copy(*stream, *end) && copy(*end, *stream));
}

// Runs curl against a loopback port spliced into `near` and answers the
// status it printed; `io` runs until curl has hung up and the agent's job
// let go of its end.
std::string curl_through(asio::io_context& io, infra::device_core::PipeEndPtr near) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(io, splice(acceptor, std::move(near)), asio::detached);
  auto curl = std::async(std::launch::async, [port] {
    std::string out;
    const std::string command = "curl -s -m 20 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/health";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[64];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    return out;
  });
  io.run();
  return curl.get();
}

TEST(DeviceServices, OpenServesTheAgentOnlyOnceAwaitedAndCurlReachesItsHealthRoute) {
  asio::io_context io;
  AgentDeviceServices services(agent_state(), std::make_shared<InternetShare>());
  {
    auto [ours, agents] = infra::device_core::make_pipe(io.get_executor(), io.get_executor());
    auto served = services.open(kAgentHttpPort, std::move(agents));
    // Not awaited yet: a request written into our end gets no answer.
    const std::string early = "GET /health HTTP/1.1\r\nHost: device\r\n\r\n";
    asio::async_write(*ours, asio::buffer(early), [](boost::system::error_code, std::size_t) {});
    std::array<char, 64> nothing;
    bool answered = false;
    ours->async_read_some(asio::buffer(nothing), [&](boost::system::error_code, std::size_t) { answered = true; });
    io.poll();
    EXPECT_FALSE(answered);
    ours.reset();  // the unanswered request goes with it
    io.restart();
    io.poll();
  }  // the future, never awaited, goes with its end
  io.restart();

  // Now through curl: a loopback socket spliced into a pipe end `open` serves.
  auto [near, far] = infra::device_core::make_pipe(io.get_executor(), io.get_executor());
  bool ended = false;
  asio::co_spawn(io, services.open(kAgentHttpPort, std::move(far)), [&](std::exception_ptr) { ended = true; });
  EXPECT_EQ(curl_through(io, std::move(near)), "200");
  EXPECT_TRUE(ended);
}

TEST(DeviceServices, AStreamStartedBeforeTheServicesAreDroppedIsStillServed) {
  asio::io_context io;
  auto services = std::make_unique<AgentDeviceServices>(agent_state(), std::make_shared<InternetShare>());
  auto [near, far] = infra::device_core::make_pipe(io.get_executor(), io.get_executor());
  bool ended = false;
  asio::co_spawn(io, services->open(kAgentHttpPort, std::move(far)), [&](std::exception_ptr) { ended = true; });
  io.poll();  // the stream job has started
  services.reset();
  EXPECT_EQ(curl_through(io, std::move(near)), "200");
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace zor::app::device
