// A parse request for a 20 MB PNG: assembled (the record around its Base64
// text in one buffer), framed and written whole on a request pipe's server
// end while a peer thread reads the client end to the frame's last byte.
// Counters: the frame buffer against the Base64 text (the only allocation
// of the request; target under 1.5), and the bytes moved.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "driver/core/perception/worker/protocol.h"
#include "platform/sim/pipes.h"

namespace {

using namespace zor::driver::core::perception;
namespace platform = zor::platform;

const std::string kCapture = "capture_00112233445566778899aabbccddeeff_0000000000000007";

void BM_ParseRequestToAReadingPeer(benchmark::State& state) {
  std::vector<std::uint8_t> png(20u * 1000u * 1000u);
  std::mt19937_64 random(1);
  for (auto& byte : png) byte = static_cast<std::uint8_t>(random());

  platform::sim::SimNamedPipes pipes;
  platform::NamedPipeCreation creation;
  creation.name = u"\\\\.\\pipe\\zor-perception-bench-in";
  creation.open_mode = platform::pipe_flags::access_outbound | platform::pipe_flags::first_pipe_instance |
                       platform::pipe_flags::overlapped;
  creation.pipe_mode = platform::pipe_flags::reject_remote_clients;
  creation.out_buffer_size = creation.in_buffer_size = 65536;
  auto server = pipes.create_named_pipe(creation);
  auto client = pipes.open_pipe_client({creation.name, platform::pipe_flags::generic_read, 0, std::nullopt, 3, 0});
  if (!server || !client) {
    state.SkipWithError("no pipe");
    return;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t received = 0;
  std::jthread peer([&] {
    std::vector<std::byte> buffer(1 << 20);
    while (true) {
      auto got = pipes.read_file(*client, buffer);
      if (!got) return;
      std::lock_guard lock(mutex);
      received += *got;
      changed.notify_all();
    }
  });
  std::uint64_t sent = 0;
  double ratio = 0;
  for (auto _ : state) {
    WorkerRequest request{new_request_id("parse"), "parse", ParseImage{kCapture, 1920, 1080, png}};
    auto frame = request_frame(request, 64u << 20);
    if (!frame) {
      state.SkipWithError("request refused");
      break;
    }
    ratio = static_cast<double>(frame->capacity()) / static_cast<double>(zor::base64_padded_length(png.size()));
    platform::sim::SimNamedPipes* p = &pipes;
    PipeSink sink(*p, *server, nullptr);
    if (!write_frame_bytes(sink, *frame)) {
      state.SkipWithError("write failed");
      break;
    }
    sent += frame->size();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return received == sent; });
  }
  (void)pipes.close_handle(*server);
  (void)pipes.close_handle(*client);
  peer.join();
  state.counters["buffer_over_base64"] = ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_ParseRequestToAReadingPeer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
