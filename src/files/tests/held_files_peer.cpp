// The held files behind the page host, for the curl and Chromium checks
// (tests/peers/check_held_files.mjs): the stand-in service with its storage
// side serving STORAGE-FOLDER (its "/media/" folder under signed cookies),
// the page host over the fixture pages with "vornfile" registered, and one
// signed-in account whose pass opens "/media/". The pages' commands go
// through the program's command table (its `save_download`, `upload_file`
// and `file_facts` rows for `main`'s page only) over a shell on the
// simulated demo desktop (HOME is a
// folder of the peer's with a Downloads folder; the service answers
// GET /files/report.pdf and PUT /upload/photo.png over HTTPS). Prints one
// JSON line: the main and tray windows' addresses, the files port, the
// storage's and the service's ports, main's files key (the capabilities
// of the files origin's addresses are made with it), the window's token,
// the asset cookie and HOME. Then reads
// JSON lines from standard input:
//   {"account": "peer" | "failing" | null}  the active account (answers {"done": true})
//   {"storage": true}                       answers {"storage": [requests the storage kept since]}
// End of input stops everything.
//   held_files_peer STORAGE-FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "common/json.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "platform/sim/desktop.h"
#include "src/app/app.h"
#include "src/app/context.h"
#include "src/app/settings.h"
#include "src/commands/commands.h"
#include "src/files/held_files_protocol.h"
#include "src/shell/web/page_host.h"
#include "src/tests/hub_peer.h"

const zor::app::AssetTable& fixture_web_assets();

int main(int argc, char** argv) {
  using zor::Json;
  namespace files = zor::app::files;
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::fprintf(stderr, "usage: held_files_peer STORAGE-FOLDER\n");
    return 2;
  }
  const auto certificates = zor::infra::vault_crypto::testing::make_test_certificates();
  zor::infra::vault_crypto::testing::trust_through_environment(certificates);
  const fs::path tls = fs::temp_directory_path() / ("zor-held-peer-" + std::to_string(::getpid()));
  fs::create_directories(tls);
  std::ofstream(tls / "cert.pem") << certificates.leaf_pem;
  std::ofstream(tls / "key.pem") << certificates.leaf_key_pem;

  const Json folder = {{"path", "/media/"}, {"policy", "peer-policy"}, {"signature", "peer-signature"},
                       {"keyPairId", "peer-key"}};
  const Json pass = {{"base", "https://127.0.0.1:{{storagePort}}/"}, {"expires", 4102444800},
                     {"folders", Json::array({folder})}};
  const fs::path home = tls / "home";
  fs::create_directories(home / "Downloads");
  ::setenv("HOME", home.c_str(), 1);
  const Json tls_files = {{"cert", (tls / "cert.pem").string()}, {"key", (tls / "key.pem").string()}};
  const Json config = {
      {"tls", tls_files},
      {"storage",
       {{"root", argv[1]},
        {"tls", {{"cert", (tls / "cert.pem").string()}, {"key", (tls / "key.pem").string()}}},
        {"folders", Json::array({folder})}}},
      {"scripts",
       {{"vorn.files.pass",
         {{"peer", Json::array({{{"status", 200}, {"body", zor::compact(Json{{"result", {{"data", {{"json", pass}}}}}})}}})},
          {"failing", Json::array({{{"status", 500}, {"body", "{}"}}})}}},
        {"GET /files/report.pdf", {{"*", Json::array({{{"status", 200}, {"body", "REPORT"}}})}}},
        {"PUT /upload/photo.png", {{"*", Json::array({{{"status", 201}, {"body", ""}}})}}}}}};
  zor::app::testing_support::HubPeer hub(config);
  if (hub.port == 0 || hub.storage_port == 0) {
    std::fprintf(stderr, "held_files_peer: the stand-in service did not start\n");
    return 1;
  }
  ::setenv("VORN_APP_URL", hub.secure_base().c_str(), 1);

  auto session = std::make_shared<zor::app::Session>();
  session->ring = zor::app::Ring{{"peer"}, 0};
  auto held = std::make_shared<files::Held>();
  boost::asio::thread_pool runtime(2);

  zor::app::shell::web::PageHostOptions options;
  options.assets = &fixture_web_assets();
  const auto executor = runtime.get_executor();
  // The pages' commands through the program's own table, over a shell on
  // the simulated demo desktop with the application's state.
  auto desktop = zor::platform::sim::SimDesktop::from_json(Json::parse(zor::platform::sim::demo_fixture_text()));
  if (!desktop) {
    std::fprintf(stderr, "held_files_peer: %s\n", desktop.error().c_str());
    return 1;
  }
  zor::app::shell::Shell::Options shell_options;
  shell_options.platform = desktop->get();
  shell_options.runtime = executor;
  shell_options.context = zor::app::app_context();
  shell_options.record_lifecycle = true;
  zor::app::shell::Shell shell(std::move(shell_options));
  shell.manage(zor::app::make_app(tls / "settings.json", zor::app::default_settings(home.string()), "0.1.0", executor));
  auto set_up = std::make_shared<std::promise<void>>();
  auto ready = set_up->get_future();
  shell.set_setup([set_up](zor::app::shell::Shell&) { set_up->set_value(); });
  std::thread shell_main([&shell] { (void)shell.run(); });
  if (ready.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "held_files_peer: the shell did not start\n");
    return 1;
  }
  zor::app::commands::CommandContext command_context;
  command_context.shell = &shell;
  options.commands = [&command_context](zor::app::shell::web::PageCall call, zor::app::shell::web::Reply reply) {
    const std::string name = call.command;
    if (!zor::app::commands::invoke_handler(command_context, std::move(call), reply)) {
      reply.error("Command " + name + " not found");
    }
  };
  auto started = zor::app::shell::web::PageHost::start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "held_files_peer: %s\n", started.error().c_str());
    return 1;
  }
  auto& host = **started;
  files::register_held_files(host, runtime.get_executor(), [session, held] { return files::HeldStates{session, held}; });

  std::cout << zor::compact(Json{{"main", host.window_address("main", "index.html")},
                                 {"tray", host.window_address("tray", "tray.html")},
                                 {"service_port", hub.port},
                                 {"home", home.string()},
                                 {"files_port", host.files_port()},
                                 {"storage_port", hub.storage_port},
                                 {"files_key", host.files_key_of("main")},
                                 {"token", host.token_of("main")},
                                 {"cookie", host.cookie_name() + "=" + host.cookie_value()}})
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    auto command = zor::parse_json(line);
    if (!command || !command->is_object()) continue;
    if (command->contains("account")) {
      const Json& account = (*command)["account"];
      std::lock_guard lock(session->mutex);
      session->ring = account.is_string() ? zor::app::Ring{{account.get<std::string>()}, 0} : zor::app::Ring{};
      std::cout << R"({"done":true})" << std::endl;
    } else if (command->contains("storage")) {
      Json kept = Json::array();
      while (auto next = hub.next_request(std::chrono::milliseconds(50))) {
        if (next->contains("storage")) kept.push_back((*next)["storage"]);
      }
      std::cout << zor::compact(Json{{"storage", kept}}) << std::endl;
    }
  }
  host.stop();
  shell.exit(0);
  shell_main.join();
  runtime.join();
  std::error_code ignored;
  fs::remove_all(tls, ignored);
  return 0;
}
