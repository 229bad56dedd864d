// `get_screen_size` on the demo desktop, three ways, each call timed on its
// own (median and 99th percentile as counters, ns):
//  - through the program's road: a POST of one tools/call message to the
//    device agent's "/mcp" route over a kept-alive loopback connection (the
//    HTTP/1 connection, the agent's request task, its driver bridge, the
//    SDK's bound session, the C interface and its executor, the embedded
//    runtime and the whole call sequence), as `zor --listen` serves it;
//  - through the embedded runtime's entry alone (`runtime_tool_call`: the
//    gate, the session binding, the post-action wait and the call sequence)
//    on the caller's thread;
//  - the tool's own `call`.
// The call sequence's own cost is the runtime entry's median minus the
// tool's; the target is at most 50 µs.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench/common/embedded_runtime.h"
#include "bench/common/timed_calls.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/session_fixture.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace sdk = zor::driver::sdk;
using zor::Json;

constexpr std::string_view kCallMessage =
    R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "get_screen_size", )"
    R"("arguments": {}}}})";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "program_call_bench: %s\n", why.c_str());
  std::abort();
}

// The program's device agent on the demo desktop, and one client connection.
struct ProgramRoad {
  ProgramRoad() {
    auto served = zor::infra::device_agent::server::start_loopback_agent(zor::platform::default_platform(), 0);
    if (!served) fail(served.error());
    agent.emplace(std::move(*served));
    asio::ip::tcp::resolver resolver(io);
    asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(agent->listener->port())));
    request.method(http::verb::post);
    request.target("/mcp");
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + agent->token);
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = std::string(kCallMessage);
    request.prepare_payload();
    // The first call makes the driver's session.
    const std::string first = call();
    if (first.find("\"width\"") == std::string::npos) fail("the program answered " + first);
  }

  std::string call() {
    http::write(socket, request);
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    http::read(socket, buffer, response);
    if (response.result() != http::status::ok) fail("status " + std::to_string(response.result_int()));
    return std::move(response.body());
  }

  std::optional<zor::infra::device_agent::server::LoopbackAgent> agent;
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  http::request<http::string_body> request;
};

ProgramRoad& program_road() {
  static ProgramRoad* made = new ProgramRoad();  // kept for the process's life
  return *made;
}

// An embedded runtime of its own over another copy of the demo desktop, with
// a session entered directly.
struct RuntimeRoad : zor::bench::EmbeddedRuntimeBench {
  RuntimeRoad() {
    auto loaded = zor::platform::sim::SimDesktop::from_text(zor::platform::sim::demo_fixture_text(), zor::system_clock());
    if (!loaded) fail(loaded.error());
    demo = std::move(*loaded);
    services.platform = demo.get();
    services.build_state = [this](const zor::driver::core::session::RuntimeId&) {
      zor::driver::platform_windows::state::DriverBuildInputs inputs;
      inputs.sessions = &sessions;
      inputs.clock = &zor::system_clock();
      inputs.platform = demo.get();
      inputs.factories = &factories;
      return zor::driver::platform_windows::state::build_windows_driver_state(nullptr, std::nullopt, inputs);
    };
    auto created = sdk::runtime::create_embedded_runtime({}, services);
    if (!created) fail(created.error().text);
    runtime = std::move(*created);
    session = sdk::runtime::testing::open_session(runtime, "bench", zor::system_clock());
    screen_size = runtime->state->tools().lookup("get_screen_size");
    if (screen_size == nullptr) fail("no get_screen_size");
  }

  std::unique_ptr<zor::platform::sim::SimDesktop> demo;
  std::shared_ptr<sdk::runtime::EmbeddedRuntime> runtime;
  std::shared_ptr<sdk::runtime::TrustedRuntimeSession> session;
  const zor::driver::core::tool::Tool* screen_size = nullptr;
};

RuntimeRoad& runtime_road() {
  static RuntimeRoad* made = new RuntimeRoad();  // kept for the process's life
  return *made;
}

void BM_ThroughTheProgram(benchmark::State& state) {
  ProgramRoad& road = program_road();
  zor::bench::timed_calls(state, [&] {
    auto body = road.call();
    benchmark::DoNotOptimize(body);
  });
}

void BM_ThroughTheRuntimeEntry(benchmark::State& state) {
  RuntimeRoad& road = runtime_road();
  zor::bench::timed_calls(state, [&] {
    auto outcome = sdk::runtime::runtime_tool_call(road.session, "get_screen_size", Json::object());
    if (outcome.status != sdk::kAbiOk || outcome.text.find("\"isError\"") != std::string::npos) {
      fail("the runtime answered " + outcome.text);
    }
    benchmark::DoNotOptimize(outcome);
  });
}

void BM_TheToolAlone(benchmark::State& state) {
  RuntimeRoad& road = runtime_road();
  zor::bench::timed_calls(state, [&] {
    zor::driver::core::tool::CallContext context;
    auto result = road.screen_size->call(context, Json::object());
    benchmark::DoNotOptimize(result);
  });
}

BENCHMARK(BM_ThroughTheProgram)->UseRealTime();
BENCHMARK(BM_ThroughTheRuntimeEntry)->UseRealTime();
BENCHMARK(BM_TheToolAlone)->UseRealTime();

}  // namespace
