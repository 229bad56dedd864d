// What one hostile request costs the device agent, whole: the body posted to
// "/mcp" with the token over the loopback listener, read, parsed, dispatched
// and answered, timed from the first byte sent to the last byte of the
// answer. The bodies are the largest of their kind the agent takes (and two
// it refuses): small numbers, one long text, nesting at the depth limit,
// many members, and a refused tool call carrying them. The target: every
// accepted body answered within 2 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/stop.h"
#include "platform/sim/desktop.h"

namespace {

namespace server = zor::infra::device_agent::server;
namespace shared = zor::infra::device_agent::shared;

struct Agent {
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  server::LoopbackAgent served;
};

Agent& agent() {
  static Agent* const running = [] {
    auto* made = new Agent;
    auto desktop = zor::platform::sim::SimDesktop::from_text("{}");
    if (!desktop) {
      std::fprintf(stderr, "%s\n", desktop.error().c_str());
      std::abort();
    }
    made->desktop = std::move(*desktop);
    auto served = server::start_loopback_agent(*made->desktop, 0);
    if (!served) {
      std::fprintf(stderr, "%s\n", served.error().c_str());
      std::abort();
    }
    made->served = std::move(*served);
    return made;
  }();
  return *running;
}

// Posts the body to /mcp on a fresh connection and reads the whole answer.
std::string post_mcp(std::string_view body) {
  Agent& served = agent();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(served.served.listener->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: agent\r\nAuthorization: Bearer " + served.served.token +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  for (std::string_view part : {std::string_view(head), body}) {
    while (!part.empty()) {
      const ssize_t sent = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        ::close(fd);
        return {};
      }
      part.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  std::string answer;
  char buffer[65'536];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

std::string message(std::string_view method, std::string_view params) {
  return R"({"message": {"jsonrpc": "2.0", "id": 1, "method": ")" + std::string(method) + R"(", "params": )" +
         std::string(params) + "}}";
}

// `count` zeros in an array.
std::string zeros(std::size_t count) {
  std::string text = "[";
  text.reserve(2 * count + 2);
  for (std::size_t i = 0; i < count; ++i) {
    text += i == 0 ? "0" : ",0";
  }
  return text + "]";
}

// Values and names a message counts besides what its params hold: the body,
// the message, jsonrpc's, id's and method's values, the params, and five
// names (message, jsonrpc, id, method, params).
constexpr std::size_t kEnvelopeValues = 11;

void run(benchmark::State& state, const std::string& body, std::string_view expected_status) {
  const std::string first = post_mcp(body);
  if (!first.starts_with(expected_status)) {
    state.SkipWithError(("unexpected answer: " + first.substr(0, 200)).c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(post_mcp(body));
  }
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
}

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\n";

// The most values a body may hold, all small numbers.
void BM_PingNumbersAtTheValueLimit(benchmark::State& state) {
  // The name "x" and the array.
  run(state, message("ping", "{\"x\": " + zeros(shared::kMaxRequestValues - kEnvelopeValues - 2) + "}"), kOk);
}

// The case that took 30 s: 32 MiB of small numbers, refused now.
void BM_PingNumbers32MiB(benchmark::State& state) {
  run(state, message("ping", "{\"x\": " + zeros((32u << 20) / 2 - 64) + "}"), "HTTP/1.1 500 ");
}

// One text filling the largest body.
void BM_PingLongText(benchmark::State& state) {
  const std::size_t room = server::kMaxRequestBody - message("ping", "{\"x\": \"\"}").size();
  run(state, message("ping", "{\"x\": \"" + std::string(room, 'a') + "\"}"), kOk);
}

// Arrays nested to the depth limit, side by side up to the value limit.
void BM_PingNestedAtTheDepthLimit(benchmark::State& state) {
  // The body, message and params objects and the array "x" hold the rest.
  const std::size_t depth = zor::JsonTextOptions{}.max_depth - 4;
  const std::string nest = std::string(depth, '[') + std::string(depth, ']');
  const std::size_t count = (shared::kMaxRequestValues - kEnvelopeValues - 2) / depth;
  std::string x = "[";
  for (std::size_t i = 0; i < count; ++i) {
    x += i == 0 ? nest : "," + nest;
  }
  run(state, message("ping", "{\"x\": " + x + "]}"), kOk);
}

// One object with as many members as the limit allows (a name and a value
// each).
void BM_PingManyMembers(benchmark::State& state) {
  const std::size_t count = (shared::kMaxRequestValues - kEnvelopeValues - 2) / 2;
  std::string x = "{";
  for (std::size_t i = 0; i < count; ++i) {
    x += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
  }
  run(state, message("ping", "{\"x\": " + x + "}}"), kOk);
}

// A tool call the agent refuses before the driver, its arguments at the
// value limit: what the request task and the tool gates do with them.
void BM_RefusedToolCallAtTheValueLimit(benchmark::State& state) {
  // Two names, the tool's name, the arguments, the name "x" and the array.
  const std::size_t count = shared::kMaxRequestValues - kEnvelopeValues - 6;
  run(state, message("tools/call", "{\"name\": \"start_recording\", \"arguments\": {\"x\": " + zeros(count) + "}}"),
      kOk);
}

}  // namespace

BENCHMARK(BM_PingNumbersAtTheValueLimit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PingNumbers32MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PingLongText)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PingNestedAtTheDepthLimit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PingManyMembers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RefusedToolCallAtTheValueLimit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

namespace {

// The reading alone, ours against the library's, on the longest text and on
// the most small numbers a body may hold.
const std::string& long_text_body() {
  static const std::string body = "{\"x\": \"" + std::string(64u << 20, 'a') + "\"}";
  return body;
}
const std::string& numbers_body() {
  static const std::string body = "{\"x\": " + zeros(shared::kMaxRequestValues - 2) + "}";
  return body;
}

void BM_ReadOurs(benchmark::State& state, const std::string& (*body)()) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zor::detail::build_json_tree_fast(body(), 128, false));
  }
}
void BM_ReadLibrary(benchmark::State& state, const std::string& (*body)()) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zor::detail::build_json_tree_by_library(body(), 128, false));
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadOurs, long_text, long_text_body)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadLibrary, long_text, long_text_body)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadOurs, numbers, numbers_body)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadLibrary, numbers, numbers_body)->Unit(benchmark::kMillisecond)->Iterations(5);
