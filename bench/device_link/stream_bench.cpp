// The device link's stream path: a 100 MB download from a local service
// through the in-memory pipe, the stream task and its websocket to a hub,
// beside a direct loopback TCP copy of the same bytes; and the memory each
// idle stream costs this computer, at 1,000 streams.
//
// The hub runs in a child process of its own (forked before any thread
// starts), so this process's resident memory holds only the computer's
// side: per stream a pipe, a websocket, the stream task and its service's
// read.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "infra/device-core/device_services.h"
#include "infra/device-core/hub_protocol.h"
#include "infra/device-core/link_context.h"
#include "infra/device-core/pipe.h"
#include "infra/device-core/streams.h"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
namespace link = zor::infra::device_core;

constexpr std::size_t kDownloadBytes = 100'000'000;
constexpr std::size_t kChunk = 65'536;
constexpr int kIdleStreams = 1000;

// --- the hub, in its own process -------------------------------------------

// Each websocket session reads until its close and reports the bytes it
// got as a line "<bytes>\n" on `report`; the plain port writes
// kDownloadBytes to each connection and closes it.
[[noreturn]] void hub_main(int report, int ports) {
  asio::io_context io;
  tcp::acceptor hub(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::acceptor plain(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string line =
      std::to_string(hub.local_endpoint().port()) + " " + std::to_string(plain.local_endpoint().port()) + "\n";
  (void)!::write(ports, line.data(), line.size());
  std::thread([&plain] {
    const std::string bytes(kChunk, 'x');
    while (true) {
      tcp::socket socket = plain.accept();
      std::size_t left = kDownloadBytes;
      boost::system::error_code error;
      while (left > 0 && !error) {
        const std::size_t n = std::min(left, bytes.size());
        asio::write(socket, asio::buffer(bytes.data(), n), error);
        left -= n;
      }
    }
  }).detach();
  while (true) {
    auto socket = std::make_shared<tcp::socket>(hub.accept());
    std::thread([socket, report] {
      websocket::stream<tcp::socket> ws(std::move(*socket));
      ws.read_message_max(64u << 20);
      boost::system::error_code error;
      ws.accept(error);
      if (error) return;
      boost::beast::flat_buffer buffer;
      std::uint64_t got = 0;
      while (true) {
        ws.read(buffer, error);
        if (error) break;
        got += buffer.size();
        buffer.consume(buffer.size());
      }
      const std::string done = std::to_string(got) + "\n";
      (void)!::write(report, done.data(), done.size());
    }).detach();
  }
}

struct Hub {
  pid_t pid = -1;
  std::uint16_t ws_port = 0;
  std::uint16_t plain_port = 0;
  FILE* reports = nullptr;

  static Hub& get() {
    static Hub hub = start();
    return hub;
  }
  static Hub start() {
    int report[2];
    int ports[2];
    if (::pipe(report) != 0 || ::pipe(ports) != 0) std::abort();
    Hub hub;
    hub.pid = ::fork();
    if (hub.pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the hub ends with the benchmark
      ::close(report[0]);
      ::close(ports[0]);
      hub_main(report[1], ports[1]);
    }
    ::close(report[1]);
    ::close(ports[1]);
    FILE* port_lines = ::fdopen(ports[0], "r");
    unsigned ws = 0;
    unsigned plain = 0;
    if (std::fscanf(port_lines, "%u %u", &ws, &plain) != 2) std::abort();
    std::fclose(port_lines);
    hub.ws_port = static_cast<std::uint16_t>(ws);
    hub.plain_port = static_cast<std::uint16_t>(plain);
    hub.reports = ::fdopen(report[0], "r");
    return hub;
  }
  std::uint64_t next_report() const {
    unsigned long long bytes = 0;
    if (std::fscanf(reports, "%llu", &bytes) != 1) std::abort();
    return bytes;
  }
  std::string stream_url(std::uint64_t s) const {
    return link::hub_ws_url("http://127.0.0.1:" + std::to_string(ws_port), "/v1/devices/c-1/streams/" + std::to_string(s));
  }
};

// --- the computer's side --------------------------------------------------------

// A local service: either sends kDownloadBytes and ends its direction, or
// stays idle reading until the stream ends.
class BenchServices final : public link::DeviceServices {
 public:
  explicit BenchServices(bool download) : download_(download) {}
  std::vector<std::uint16_t> ports() override { return {4000}; }
  asio::awaitable<void> open(std::uint16_t, link::PipeEndPtr end) override {
    opened.fetch_add(1);
    if (download_) {
      const std::string bytes(kChunk, 'x');
      std::size_t left = kDownloadBytes;
      while (left > 0) {
        const std::size_t n = std::min(left, bytes.size());
        auto [error, written] =
            co_await asio::async_write(*end, asio::buffer(bytes.data(), n), asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        left -= n;
      }
      end->shutdown_send();
    }
    char byte;
    (void)co_await end->async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
  }
  void connected(const link::Connection&) override {}
  asio::awaitable<std::expected<link::PipeEndPtr, std::string>> dial(std::string, std::uint16_t) override {
    co_return std::unexpected(std::string("not sharing"));
  }
  std::atomic<int> opened{0};

 private:
  bool download_;
};

struct Runtime {
  Runtime() : work(io.get_executor()), thread([this] { io.run(); }) {}
  ~Runtime() {
    work.reset();
    io.stop();
    thread.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

std::size_t resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0;
  unsigned long resident = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu %lu", &size, &resident) != 2) std::abort();
  std::fclose(statm);
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_StreamDownload100MB(benchmark::State& state) {
  const Hub& hub = Hub::get();
  Runtime runtime;
  auto services = std::make_shared<BenchServices>(true);
  std::uint64_t s = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(runtime.io, link::stream_open_task(hub.stream_url(s), "g", services, s, 4000, link::LinkContext{}),
                   asio::detached);
    const std::uint64_t got = hub.next_report();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (got != kDownloadBytes) state.SkipWithError("the hub got a different byte count");
    state.SetIterationTime(took.count());
    ++s;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_StreamDownload100MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DirectLoopbackCopy100MB(benchmark::State& state) {
  const Hub& hub = Hub::get();
  asio::io_context io;
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), hub.plain_port));
    std::size_t got = 0;
    boost::system::error_code error;
    while (!error) got += socket.read_some(asio::buffer(buffer), error);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (got != kDownloadBytes) state.SkipWithError("the copy got a different byte count");
    state.SetIterationTime(took.count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_DirectLoopbackCopy100MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleStreamMemory(benchmark::State& state) {
  const Hub& hub = Hub::get();
  for (auto _ : state) {
    Runtime runtime;
    auto services = std::make_shared<BenchServices>(false);
    // One stream first, so what every stream shares (the runtime's first
    // allocations, the resolver) is not counted per stream.
    asio::co_spawn(runtime.io, link::stream_open_task(hub.stream_url(0), "g", services, 0, 4000, link::LinkContext{}),
                   asio::detached);
    while (services->opened.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t before = resident_bytes();
    for (int s = 1; s <= kIdleStreams; ++s) {
      asio::co_spawn(runtime.io,
                     link::stream_open_task(hub.stream_url(static_cast<std::uint64_t>(s)), "g", services,
                                            static_cast<std::uint64_t>(s), 4000, link::LinkContext{}),
                     asio::detached);
    }
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (services->opened.load() < kIdleStreams + 1) {
      if (std::chrono::steady_clock::now() > guard) {
        state.SkipWithError("the streams did not all open within 60 s");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t after = resident_bytes();
    state.counters["KiB_per_idle_stream"] =
        static_cast<double>(after - before) / 1024.0 / static_cast<double>(kIdleStreams);
    state.counters["streams"] = services->opened.load();
    // The hub reports each session's end as its stream goes with the runtime.
    runtime.io.stop();
  }
}
BENCHMARK(BM_IdleStreamMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
