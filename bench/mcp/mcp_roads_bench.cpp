// One MCP round trip on each of the program's two roads, in one run, each
// call timed on its own (median and 99th percentile as counters, ns):
//  - `zor mcp`: one line written to the program's standard input, its answer
//    line read from its standard output (the stdio transport);
//  - `zor --listen 0`: one POST of the same message to the device agent's
//    "/mcp" route over a kept-alive loopback connection, with its token.
// Both are the real program as ./run.sh builds it, on its demo desktop, for
// `ping` (the surface alone) and for `get_cursor_position` (a tool call
// through the driver), and for `tools/list` (the whole tool list). Targets: stdio at most half the "/mcp" time, and a
// stdio ping's median at most 200 µs.
//
// The program is $ZOR_BENCH_PROGRAM, else build/app/src/zor (./run.sh builds
// it: build that first).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/timed_calls.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kList = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
constexpr std::string_view kCursor =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_cursor_position","arguments":{}}})";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "mcp_roads_bench: %s\n", why.c_str());
  std::abort();
}

std::string program_path() {
  if (const char* named = std::getenv("ZOR_BENCH_PROGRAM"); named != nullptr && *named != '\0') return named;
  return zor::build_paths::bench_default_program;
}

struct Child;
std::vector<Child*>& started_programs();
void stop_started_programs();

// A started program: its standard input and output as pipes, standard error
// to the null device, in a home folder of its own.
struct Child {
  Child(std::vector<std::string> args) {
    char pattern[] = "/tmp/zor-bench-mcp-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("no home folder");
    home = pattern;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("HOME=")) continue;
      environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string path = program_path();
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) fail("cannot start " + path);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input = in[1];
    output = out[0];
    if (started_programs().empty()) std::atexit(stop_started_programs);
    started_programs().push_back(this);
  }

  void write_line(std::string_view line) {
    std::string framed(line);
    framed.push_back('\n');
    std::string_view left = framed;
    while (!left.empty()) {
      const ssize_t wrote = ::write(input, left.data(), left.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        fail("the program's input closed");
      }
      left.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }

  std::string read_line() {
    for (;;) {
      if (const auto end = buffered.find('\n'); end != std::string::npos) {
        std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t got = ::read(output, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail("the program's output ended");
      buffered.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The end of the run: input closed (which ends `zor mcp`), SIGTERM (which
  // ends `zor --listen`), the program waited for and its home removed.
  void stop() {
    if (pid <= 0) return;
    ::close(input);
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(output);
    pid = -1;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string home;
  std::string buffered;
};

// The programs started, ended when the benchmark program exits.
std::vector<Child*>& started_programs() {
  static std::vector<Child*> started;
  return started;
}

void stop_started_programs() {
  for (Child* child : started_programs()) child->stop();
}

// `zor mcp`, one line in, one line out.
struct StdioRoad {
  StdioRoad() : child({"mcp"}) {
    for (std::string_view message : {kPing, kCursor}) {
      if (call(message).find("\"result\"") == std::string::npos) fail("zor mcp did not answer");
    }
  }
  std::string call(std::string_view message) {
    child.write_line(message);
    return child.read_line();
  }
  Child child;
};

// `zor --listen 0`: its address and token from what it prints, one kept
// connection.
struct HttpRoad {
  HttpRoad() : child({"--listen", "0"}) {
    const std::regex served(R"(serves http://127\.0\.0\.1:(\d+)/mcp)");
    const std::regex bearer(R"(^Bearer token: ([0-9a-f]+)$)");
    std::string port;
    std::string token;
    while (port.empty() || token.empty()) {
      const std::string line = child.read_line();
      std::smatch match;
      if (std::regex_search(line, match, served)) port = match[1];
      if (std::regex_search(line, match, bearer)) token = match[1];
    }
    asio::ip::tcp::resolver resolver(io);
    asio::connect(socket, resolver.resolve("127.0.0.1", port));
    request.method(http::verb::post);
    request.target("/mcp");
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + token);
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    buffer.reserve(std::size_t{1} << 20);
    for (std::string_view message : {kPing, kCursor}) {
      if (call(message).find("\"result\"") == std::string::npos) fail("/mcp did not answer");
    }
  }
  std::string call(std::string_view message) {
    request.body() = "{\"message\": " + std::string(message) + "}";
    request.prepare_payload();
    http::write(socket, request);
    // The buffer is kept from call to call with room for the whole list
    // answer: a fresh one grows from 512 bytes, reading the answer in many
    // small pieces, which cost this client more CPU than the program spent
    // answering.
    http::response<http::string_body> response;
    buffer.clear();
    http::read(socket, buffer, response);
    if (response.result() != http::status::ok) fail("status " + std::to_string(response.result_int()));
    return std::move(response.body());
  }
  Child child;
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  http::request<http::string_body> request;
  beast::flat_buffer buffer;
};

StdioRoad& stdio_road() {
  static StdioRoad* made = new StdioRoad();  // kept for the process's life; the program ends with it
  return *made;
}

HttpRoad& http_road() {
  static HttpRoad* made = new HttpRoad();
  return *made;
}

template <class Road>
void round_trip(benchmark::State& state, Road& road, std::string_view message) {
  zor::bench::timed_calls(state, [&] {
    auto answer = road.call(message);
    benchmark::DoNotOptimize(answer);
  });
}

// tools/list: the whole list (about 167 KB) each time; the answer's size as
// a counter.
template <class Road>
void list_round_trip(benchmark::State& state, Road& road) {
  std::size_t bytes = 0;
  zor::bench::timed_calls(state, [&] {
    auto answer = road.call(kList);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  });
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_PingOverStdio(benchmark::State& state) { round_trip(state, stdio_road(), kPing); }
void BM_PingOverMcpRoute(benchmark::State& state) { round_trip(state, http_road(), kPing); }
void BM_CursorPositionOverStdio(benchmark::State& state) { round_trip(state, stdio_road(), kCursor); }
void BM_CursorPositionOverMcpRoute(benchmark::State& state) { round_trip(state, http_road(), kCursor); }

void BM_ToolsListOverStdio(benchmark::State& state) { list_round_trip(state, stdio_road()); }
void BM_ToolsListOverMcpRoute(benchmark::State& state) { list_round_trip(state, http_road()); }

BENCHMARK(BM_PingOverStdio)->UseRealTime();
BENCHMARK(BM_PingOverMcpRoute)->UseRealTime();
BENCHMARK(BM_CursorPositionOverStdio)->UseRealTime();
BENCHMARK(BM_CursorPositionOverMcpRoute)->UseRealTime();
BENCHMARK(BM_ToolsListOverStdio)->UseRealTime();
BENCHMARK(BM_ToolsListOverMcpRoute)->UseRealTime();

}  // namespace
