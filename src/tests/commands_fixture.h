#pragma once
// A running shell on the demo desktop with the command table's context and
// (unless told otherwise) a managed `App` whose settings file lies in a
// folder of the test's own; pages' events are recorded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "src/app/app.h"
#include "src/app/setup.h"
#include "src/commands/commands.h"
#include "src/session/session.h"
#include "src/shell/dialogs.h"

namespace zor::app::commands {
namespace fixture {

namespace fs = std::filesystem;
namespace pf = ::zor::platform;
namespace web = shell::web;
using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  Json value;
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Commands {
  std::unique_ptr<pf::sim::SimDesktop> desktop;
  boost::asio::thread_pool runtime{2};
  std::unique_ptr<shell::Shell> shell;
  std::shared_ptr<App> app;
  // Signed out until a test adds a token.
  std::shared_ptr<Session> session;
  CommandContext context;
  fs::path folder;
  std::thread main;
  std::vector<std::pair<std::string, std::string>> page_events;  // label, event
  std::mutex events_mutex;

  explicit Commands(bool manage_app = true) {
    auto made = pf::sim::SimDesktop::from_json(Json::parse(pf::sim::demo_fixture_text()));
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    folder = fs::temp_directory_path() / ("zor-commands-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app_context();
    options.record_lifecycle = true;
    shell = std::make_unique<shell::Shell>(std::move(options));
    shell->set_page_sink([this](std::string_view label, std::string_view event, const Json&) {
      std::lock_guard lock(events_mutex);
      page_events.emplace_back(label, event);
    });
    // The accounts, managed from the start as the program does.
    session = std::make_shared<Session>();
    shell->manage(session);
    if (manage_app) {
      app = make_app(folder / "settings.json", default_settings("C:/Users/ana"), "0.1.0", runtime.get_executor());
      shell->manage(app);
    }
    context.shell = shell.get();
    context.vault.pick.dialog = &shell::nothing_picked_dialog();
    auto ready = std::make_shared<std::promise<void>>();
    shell->set_setup([ready](shell::Shell&) { ready->set_value(); });
    auto started = ready->get_future();
    main = std::thread([this] { shell->run(); });
    if (started.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no set-up");
  }
  ~Commands() {
    shell->exit(0);
    main.join();
    runtime.join();
    fs::remove_all(folder);
  }
  // One call; none when the handler declined it or nothing answered in 10 s.
  std::optional<Answer> call(std::string name, Json args = Json::object(), std::string label = "main",
                             bool bytes = false, std::chrono::milliseconds limit = 10s) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto once = std::make_shared<std::once_flag>();
    web::Reply reply([answered, once](bool ok, Json value) {
      std::call_once(*once, [&] { answered->set_value(Answer{ok, std::move(value)}); });
    });
    auto future = answered->get_future();
    web::PageCall page_call{.label = label, .command = name, .args = std::move(args), .bytes = bytes, .raw = ""};
    page_call.own_origin = own_origin;
    if (!invoke_handler(context, std::move(page_call), reply)) return std::nullopt;
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  // Whether the calls come from a page of the page host's own origin.
  bool own_origin = true;
  static Answer failed(std::string text) { return Answer{false, Json(std::move(text))}; }
};


}  // namespace fixture
using fixture::Answer;
using fixture::Commands;
}  // namespace zor::app::commands
