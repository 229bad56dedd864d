// One render of the activity windows with 100 covering frames over a window
// target, on the shell's main thread over a simulated desktop, the
// "aura.log" write included (log folder on tmpfs, /dev/shm). Each iteration
// is timed inside the main thread. Target: under 2 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "src/activity/render.h"
#include "src/app/context.h"

namespace {

namespace pf = ::zor::platform;
namespace act = ::zor::app::activity;
namespace fs = std::filesystem;

void BM_AuraRender(benchmark::State& state) {
  auto made = pf::sim::SimDesktop::from_json(zor::Json::parse(pf::sim::demo_fixture_text()));
  if (!made) std::abort();
  auto desktop = std::move(*made);
  const fs::path logs = fs::path("/dev/shm") / ("zor-render-bench-" + std::to_string(::getpid()));
  boost::asio::thread_pool runtime{1};
  zor::app::shell::Shell::Options options;
  options.platform = desktop.get();
  options.runtime = runtime.get_executor();
  options.context = zor::app::app_context();
  options.record_lifecycle = true;
  options.log_folder = logs;
  zor::app::shell::Shell shell(std::move(options));
  shell.set_page_sink([](std::string_view, std::string_view, const zor::Json&) {});
  auto ready = std::make_shared<std::promise<void>>();
  auto started = ready->get_future();
  shell.set_setup([ready](zor::app::shell::Shell&) { ready->set_value(); });
  std::thread main([&shell] { (void)shell.run(); });
  started.wait();

  std::mutex lock;
  act::AuraState record;
  record.target = act::AuraTarget::window("4242", "Notepad");
  record.ring_frame = act::WindowFrame{100, 200, 800, 600, 1.5};
  record.text = "Typing";
  record.esc_offered = true;
  for (int i = 0; i < 100; ++i) {
    record.covering.push_back({static_cast<double>(i * 9), static_cast<double>(i * 5), 200, 150, 1.0});
  }
  act::AuraHost host{shell, lock, record, zor::system_clock()};
  const act::EscSwitch esc = [](bool) {};

  for (auto _ : state) {
    std::promise<double> took;
    auto answer = took.get_future();
    (void)shell.run_on_main_thread([&] {
      const auto begin = std::chrono::steady_clock::now();
      act::aura_render(host, esc);
      took.set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    });
    state.SetIterationTime(answer.get());
  }
  shell.exit(0);
  main.join();
  runtime.join();
  std::error_code ignored;
  fs::remove_all(logs, ignored);
}
BENCHMARK(BM_AuraRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
