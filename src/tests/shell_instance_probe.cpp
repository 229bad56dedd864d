// A program for the single-instance tests: `probe <folder> [arguments]`.
// The first instance prints "first", starts a shell with its windows on the
// demo desktop, prints "windows <n>", then "got <line>" for every second
// start until its standard input closes. A later instance hands over its
// arguments and working folder and ends 0 without printing anything. Given
// "--restart-once", the first restarts itself once after its set-up step
// (ZOR_PROBE_RESTARTED marks the new program).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "src/shell/shell.h"
#include "src/shell/single_instance.h"

namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zor::app::shell;
  if (argc < 2) return 2;
  SecondStart start;
  for (int i = 2; i < argc; ++i) start.args.emplace_back(argv[i]);
  start.cwd = std::filesystem::current_path().string();
  auto acquired = SingleInstance::acquire(argv[1], "dev.zor.desktop", start, zor::system_clock());
  if (!acquired) {
    std::cerr << acquired.error() << std::endl;
    return 3;
  }
  if (std::holds_alternative<SingleInstance::Handed>(*acquired)) return 0;
  std::unique_ptr<SingleInstance> instance = std::move(std::get<SingleInstance::First>(*acquired).instance);
  say("first");

  auto desktop = *zor::platform::sim::SimDesktop::from_text(zor::platform::sim::demo_fixture_text());
  boost::asio::thread_pool runtime{1};
  Shell::Options options;
  options.platform = desktop.get();
  options.runtime = runtime.get_executor();
  options.context = zor::app::app_context();
  options.argv.assign(argv, argv + argc);
  const bool restart_once = argc > 2 && std::string(argv[2]) == "--restart-once" &&
                            std::getenv("ZOR_PROBE_RESTARTED") == nullptr;
  Shell shell(std::move(options));
  shell.on_restart([&instance] { instance->close(); });
  shell.set_setup([&](Shell& s) {
    say("windows " + std::to_string(s.window_labels().size()));
    instance->listen([&s](SecondStart second) {
      s.run_on_main_thread([second] { say("got " + second_start_line(second).substr(0, second_start_line(second).size() - 1)); });
    });
    if (restart_once) {
      ::setenv("ZOR_PROBE_RESTARTED", "1", 1);
      s.restart();
    }
  });
  std::thread input;
  if (!restart_once) {
    input = std::thread([&shell] {
      char c;
      while (::read(0, &c, 1) > 0) {
      }
      shell.exit(0);
    });
  }
  const int code = shell.run();
  instance->close();
  if (input.joinable()) input.join();
  runtime.join();
  return code;
}
