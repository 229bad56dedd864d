// The masking handshake for a page test: a shell on the demo desktop with an
// App, the page host over the built front end, wired as the program wires
// them (a page's emit to every window reaches the shell's listeners; the
// shell's page events go to the host). Prints one JSON line with the ring's
// and card's addresses; then each stdin line {"mask": true} runs the mask
// hook once, with the agent on one demo window and the person's on another,
// both activity windows placed, and prints {"ms", "timed_out", "log"}.
// The hook's 250 ms is counted on a clock that runs forty times slower than
// the process's (10 s; its time-out at 250 ms is the relay tests' to show):
// a run ends on the pages' answers however loaded the machine, and a page
// that never answers still ends it, with the hook's line. Ends at the end of
// its input.
//   mask_handshake_peer
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "src/activity/relay.h"
#include "src/activity/window_frames.h"
#include "src/app/app.h"
#include "src/app/assets.h"
#include "src/app/context.h"
#include "src/session/session.h"
#include "src/shell/shell.h"
#include "src/shell/web/page_host.h"

const zor::app::AssetTable& zor_web_assets();

namespace {

// The process's steady time from its start, slowed down `kSlowdown` times.
class SlowedClock final : public zor::Clock {
 public:
  static constexpr int kSlowdown = 40;
  Steady now() const override { return start_ + (std::chrono::steady_clock::now() - start_) / kSlowdown; }
  System wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override {
    return Clock::wait_until(lock, changed, start_ + (until - start_) * kSlowdown, std::move(stop), ready);
  }

 private:
  Steady start_ = std::chrono::steady_clock::now();
};

}  // namespace

int main() {
  using namespace zor;
  namespace fs = std::filesystem;
  auto made = platform::sim::SimDesktop::from_json(Json::parse(platform::sim::demo_fixture_text()));
  if (!made) {
    std::fprintf(stderr, "no desktop: %s\n", made.error().c_str());
    return 1;
  }
  std::unique_ptr<platform::sim::SimDesktop> desktop = std::move(*made);
  const fs::path folder = fs::temp_directory_path() / ("zor-mask-peer-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  boost::asio::thread_pool runtime{2};
  app::shell::Shell::Options options;
  options.platform = desktop.get();
  options.runtime = runtime.get_executor();
  options.context = app::app_context();
  app::shell::Shell shell(std::move(options));
  auto app = app::make_app(folder / "settings.json", app::default_settings("/tmp"), "0.1.72", runtime.get_executor());
  shell.manage(app);
  shell.manage(std::make_shared<app::Session>());
  auto ready = std::make_shared<std::promise<void>>();
  shell.set_setup([ready](app::shell::Shell&) { ready->set_value(); });
  auto started = ready->get_future();
  std::thread main_thread([&shell] { shell.run(); });
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 1;

  app::shell::web::PageHostOptions host_options;
  host_options.assets = &zor_web_assets();
  host_options.events = [&shell](const std::string&, const std::optional<std::string>& target, const std::string& event,
                                 const Json& payload) {
    if (!target) shell.deliver_page_emit(event, payload);
  };
  auto host = app::shell::web::PageHost::start(std::move(host_options));
  if (!host) {
    std::fprintf(stderr, "no page host: %s\n", host.error().c_str());
    return 1;
  }
  app::shell::web::PageHost& pages = **host;
  shell.set_page_sink([&pages](std::string_view label, std::string_view event, const Json& payload) {
    pages.emit_to_page(std::string(label), std::string(event), payload);
  });

  // Two windows of the demo desktop whose frames read: the agent's and the person's.
  std::vector<std::string> handles;
  (void)desktop->windows().enum_top_level([&](platform::WindowId id) {
    const std::string text = std::to_string(id.value);
    if (app::activity::read_target_window_frame(*desktop, text)) handles.push_back(text);
    return handles.size() < 2;
  });
  if (handles.size() < 2) {
    std::fprintf(stderr, "the demo desktop has fewer than two windows\n");
    return 1;
  }
  std::cout << compact(Json{{"ring", pages.window_address("ring", "ring.html")},
                            {"card", pages.window_address("card", "card.html")}})
            << std::endl;

  const SlowedClock slowed;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::mutex log_mutex;
    std::vector<std::string> logged;
    app::activity::MaskHooks hooks = app::activity::shell_mask_hooks(shell);
    hooks.log = [&](std::string_view text) {
      std::lock_guard lock(log_mutex);
      logged.emplace_back(text);
    };
    {
      std::lock_guard lock(app->activity_mutex);
      app->activity.target = app::activity::AuraTarget::window(handles[0], "notepad");
      app->activity.ring_frame = app::activity::WindowFrame{100, 100, 800, 600, 1};
      app->activity.card_frame = app::activity::WindowFrame{500, 700, 448, 112, 1};
      app->activity.covering.clear();
    }
    const auto begun = std::chrono::steady_clock::now();
    app::activity::mask_person_window_hook(*app, handles[1], slowed, hooks);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    std::lock_guard lock(log_mutex);
    Json log = Json::array();
    for (const std::string& text : logged) log.push_back(text);
    std::cout << compact(Json{{"ms", ms}, {"timed_out", !logged.empty()}, {"log", log}}) << std::endl;
  }
  pages.stop();
  shell.exit(0);
  main_thread.join();
  runtime.join();
  fs::remove_all(folder);
  return 0;
}
