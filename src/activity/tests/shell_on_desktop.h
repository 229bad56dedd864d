#pragma once

// The shell running its loop on a simulated desktop, for the activity
// windows' tests: its windows, its request log and the events its pages
// would receive.

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "src/shell/shell.h"

namespace zor::app::activity::testing {

struct PageEvent {
  std::string label;
  std::string event;
  Json payload;
};

inline Json demo_fixture() { return Json::parse(platform::sim::demo_fixture_text()); }

struct ShellOnDesktop {
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  boost::asio::thread_pool runtime{1};
  std::unique_ptr<shell::Shell> shell;
  std::thread main;

  std::mutex events_mutex;
  std::vector<PageEvent> events;

  // `without`: labels of windows the shell does not create.
  explicit ShellOnDesktop(const Json& fixture, std::optional<std::filesystem::path> log_folder = std::nullopt,
                          std::vector<std::string> without = {}) {
    auto made = platform::sim::SimDesktop::from_json(fixture);
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app::app_context();
    for (app::WindowConfig& config : options.context.windows) {
      for (const std::string& label : without) {
        if (config.label == label) config.create = false;
      }
    }
    options.record_lifecycle = true;
    options.log_folder = log_folder;
    shell = std::make_unique<shell::Shell>(std::move(options));
    shell->set_page_sink([this](std::string_view label, std::string_view event, const Json& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back({std::string(label), std::string(event), payload});
    });
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    shell->set_setup([ready](shell::Shell&) { ready->set_value(); });
    main = std::thread([this] { (void)shell->run(); });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("the shell did not start");
    }
  }
  ~ShellOnDesktop() {
    shell->exit(0);
    if (main.joinable()) main.join();
    runtime.join();
  }

  std::vector<PageEvent> take_events() {
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
  }
  // The request log from entry `from` on.
  std::vector<std::string> requests_since(std::size_t from) const {
    const auto log = shell->request_log();
    return {log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end()};
  }
  std::size_t request_count() const { return shell->request_log().size(); }
};

}  // namespace zor::app::activity::testing
