// The `status` command: one snapshot of the application's state (target
// under 20 µs), the same with its JSON, and a whole round trip from a page:
// an invoke over the page host's bridge websocket, the command table, the
// main thread of a running shell on the demo desktop, and the answer frame
// back (target under 1 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/json.h"
#include "platform/sim/desktop.h"
#include "src/app/app.h"
#include "src/app/context.h"
#include "src/app/status.h"
#include "src/commands/commands.h"
#include "src/session/session.h"
#include "src/shell/dialogs.h"
#include "src/shell/shell.h"
#include "src/shell/web/page_host.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace zor;
using namespace std::chrono_literals;

// An App as a signed-in computer has it: an identifier, folders, a
// relayed-traffic log of a day's pairs.
std::shared_ptr<app::App> typical_app(asio::any_io_executor runtime, const fs::path& folder) {
  app::AppSettings settings = app::default_settings("C:/Users/ana");
  settings.computer_id = "c-0123456789";
  settings.folders = {"C:/Users/ana/Documents", "C:/Users/ana/Pictures", "D:/Projects"};
  auto made = app::make_app(folder / "settings.json", settings, "0.1.72", std::move(runtime));
  return made;
}

void BM_StatusSnapshot(benchmark::State& state) {
  asio::thread_pool runtime{1};
  const fs::path folder = fs::temp_directory_path() / ("zor-status-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  auto app = typical_app(runtime.get_executor(), folder);
  for (auto _ : state) benchmark::DoNotOptimize(app::app_status_snapshot(*app));
  runtime.join();
  fs::remove_all(folder);
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMicrosecond);

void BM_StatusSnapshotJson(benchmark::State& state) {
  asio::thread_pool runtime{1};
  const fs::path folder = fs::temp_directory_path() / ("zor-status-json-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  auto app = typical_app(runtime.get_executor(), folder);
  for (auto _ : state) benchmark::DoNotOptimize(app::app_status_json(app::app_status_snapshot(*app)).dump());
  runtime.join();
  fs::remove_all(folder);
}
BENCHMARK(BM_StatusSnapshotJson)->Unit(benchmark::kMicrosecond);

// The program's pieces for one page: a shell on the demo desktop with the
// App managed, the page host with the command table as its handler.
struct Program {
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  asio::thread_pool runtime{2};
  std::unique_ptr<app::shell::Shell> shell;
  app::commands::CommandContext context;
  std::unique_ptr<app::shell::web::PageHost> host;
  fs::path folder = fs::temp_directory_path() / ("zor-status-trip-bench-" + std::to_string(::getpid()));
  std::thread main;

  Program() {
    auto made = platform::sim::SimDesktop::from_json(Json::parse(platform::sim::demo_fixture_text()));
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    fs::create_directories(folder);
    app::shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app::app_context();
    shell = std::make_unique<app::shell::Shell>(std::move(options));
    shell->manage(std::make_shared<app::Session>());
    shell->manage(typical_app(runtime.get_executor(), folder));
    context.shell = shell.get();
    context.vault.pick.dialog = &app::shell::nothing_picked_dialog();
    auto ready = std::make_shared<std::promise<void>>();
    shell->set_setup([ready](app::shell::Shell&) { ready->set_value(); });
    auto started = ready->get_future();
    main = std::thread([this] { shell->run(); });
    if (started.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the shell did not start");
    app::shell::web::PageHostOptions host_options;
    static const app::AssetRow kRows[] = {{"/index.html", {}, 0}};
    static const app::AssetTable kTable{kRows};
    host_options.assets = &kTable;
    host_options.commands = [this](app::shell::web::PageCall call, app::shell::web::Reply reply) {
      const std::string name = call.command;
      if (!app::commands::invoke_handler(context, std::move(call), reply)) {
        reply.error(Json("Command " + name + " not found"));
      }
    };
    auto started_host = app::shell::web::PageHost::start(std::move(host_options));
    if (!started_host) throw std::runtime_error(started_host.error());
    host = std::move(*started_host);
  }
  ~Program() {
    host->stop();
    shell->exit(0);
    main.join();
    runtime.join();
    fs::remove_all(folder);
  }
};

void BM_StatusRoundTrip(benchmark::State& state) {
  Program program;
  asio::io_context ioc;
  websocket::stream<asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), program.host->port()});
  const std::string where = "127.0.0.1:" + std::to_string(program.host->port());
  const std::string token = program.host->token_of("main");
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(beast::http::field::origin, "http://" + where);
    request.set(beast::http::field::sec_websocket_protocol, "bearer." + token);
  }));
  ws.handshake(where, "/__vorn/bridge");
  ws.text(true);
  beast::flat_buffer in;
  std::int64_t n = 0;
  for (auto _ : state) {
    ws.write(asio::buffer(R"({"invoke":)" + std::to_string(++n) + R"(,"cmd":"status","args":{}})"));
    in.clear();
    ws.read(in);
    const Json answer = Json::parse(beast::buffers_to_string(in.data()));
    if (answer.value("answer", std::int64_t{0}) != n || !answer.contains("ok")) {
      state.SkipWithError(("not a status answer: " + answer.dump()).c_str());
      break;
    }
  }
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace


