// The program's entry point. Its main job is the device agent, served on
// this host's loopback interface over the simulated demo desktop, and, when
// the settings hold a computer id, the device link that makes it reachable
// by the service (the application shell is not built yet):
//
//   zor [--listen PORT] [--streams PORT]
//                         serves until SIGINT or SIGTERM: the HTTP agent,
//                         and its screen, events and audio websockets on a
//                         second port (an ephemeral one unless named)
//   zor --tools-list      prints the driver's tool contract as an MCP client
//                         sees it in a tools list
//   zor mcp               serves the driver's MCP surface on standard input
//                         and output (MCP's stdio transport) until the end of
//                         input, on the same demo desktop: every tool the
//                         driver registers, no token (the pipe is the
//                         person's who started it), logs on standard error
//
// The listener controls the desktop, so it is never open: it binds
// 127.0.0.1 only, and every request must carry the random bearer token made
// at start, printed once and written, readable by this user alone, to
// "agent-token" in the driver's data folder. The agent's home folder is its
// data root, "agent-home" in that folder: its "~", its file routes and the
// working folder of its commands are there, never the person's own home.
// The owner's limits come from "settings.json" in the data folder, read at
// start ("folders", "terminal", "apps"); without a file that names its
// folders, the agent may use only its home's "Documents" and "Downloads"
// (made at start), runs no command and may use every application. A
// setting that lets the agent reach the data folder stops the start.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <span>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/mcp/embedded_host.h"
#include "driver/sdk/mcp/stdio_server.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/zor/bridge.h"
#include "infra/vault-crypto/tls_hybrid.h"
#include "platform/platform.h"
#include "platform/sim/credentials.h"
#include "platform/sim/desktop.h"
#include "src/app/agent_limits.h"
#include "src/app/app.h"
#include "src/device/supervisor.h"
#include "src/service/client.h"

namespace {

constexpr std::string_view kUsage = "usage: zor [--listen PORT] [--streams PORT] | zor mcp | zor --tools-list\n";

std::optional<std::uint16_t> port_argument(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Writes the token to <data folder>/agent-token, owner read and write only;
// the folder, when this creates it, is the owner's alone too. Answers the
// path, or the reason it could not.
std::string write_token_file(const std::string& token, std::string& error) {
  const std::filesystem::path folder =
      zor::driver::core::home::resolve_driver_home_paths(zor::driver::core::home::kDriverApplicationName)
          .local_data_folder;
  std::error_code code;
  if (std::filesystem::create_directories(folder, code)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, code);
  }
  if (code) {
    error = folder.string() + ": " + code.message();
    return {};
  }
  const std::filesystem::path path = folder / "agent-token";
  ::unlink(path.c_str());  // a file left by another run may have looser bits
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = path.string() + ": " + std::generic_category().message(errno);
    return {};
  }
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) {
    error = path.string() + ": the token could not be written";
    return {};
  }
  return path.string();
}

// The agent's data root, <data folder>/agent-home: the home folder the
// agent sees (its "~", its file routes, the working folder of its
// commands), made when missing, the owner's alone. Answers the folder, or
// the reason it could not.
std::optional<std::string> agent_data_root(std::string& error) {
  const std::filesystem::path folder =
      std::filesystem::path(zor::driver::core::home::resolve_driver_home_paths(
                                zor::driver::core::home::kDriverApplicationName)
                                .local_data_folder) /
      "agent-home";
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (!code) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, code);
  if (code || !std::filesystem::is_directory(folder, code)) {
    error = folder.string() + ": " + (code ? code.message() : std::string("not a folder"));
    return std::nullopt;
  }
  return folder.string();
}

// The allowed folders as the start-up lines name them.
std::string allowed_folders_text(const zor::infra::device_agent::shared::OwnerLimits& limits) {
  if (!limits.folders || limits.folders->empty()) return "no folder";
  std::string text;
  for (const auto& folder : *limits.folders) {
    text += text.empty() ? "" : ", ";
    text += folder.path;
  }
  return text;
}

int serve(std::uint16_t port, std::uint16_t streams_port) {
  // The signals that end the service are taken by sigwait below, never by a
  // handler; the listener's threads inherit the blocked mask.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  std::string root_error;
  const auto root = agent_data_root(root_error);
  if (!root) {
    std::fprintf(stderr, "zor: the agent's data root cannot be made: %s\n", root_error.c_str());
    return 1;
  }
  // Its home is the data root; every other variable is the process's.
  static const zor::infra::device_agent::shared::HostPathsWithEnvironment agent_paths({{"HOME", *root}});
  // The owner's limits, from the settings file (the default record without
  // one: the agent's own Documents and Downloads, no command, every
  // application), applied from the first request on.
  const std::string data_folder =
      zor::driver::core::home::resolve_driver_home_paths(zor::driver::core::home::kDriverApplicationName)
          .local_data_folder;
  auto limits = zor::app::agent_limits_at_start(std::filesystem::path(data_folder) / "settings.json", agent_paths,
                                                data_folder, *root);
  if (!limits) {
    std::fprintf(stderr, "zor: the agent does not start: %s\n", limits.error().c_str());
    return 1;
  }
  zor::infra::device_agent::server::LoopbackAgentOptions options;
  options.paths = &agent_paths;
  options.limits = *limits;
  options.streams_port = streams_port;
  auto served =
      zor::infra::device_agent::server::start_loopback_agent(zor::platform::default_platform(), port, std::move(options));
  if (!served) {
    std::fprintf(stderr, "zor: %s\n", served.error().c_str());
    return 1;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(served->listener->port());
  std::string error;
  const std::string token_file = write_token_file(served->token, error);
  std::printf("The device agent serves %s/mcp on the demo desktop.\n", address.c_str());
  std::printf("Bearer token: %s\n", served->token.c_str());
  std::printf("The agent's home folder: %s\n", root->c_str());
  std::printf("It may use %s; running commands is %s (the settings file %s/settings.json changes that at the "
              "next start).\n",
              allowed_folders_text(*limits).c_str(), limits->terminal ? "on" : "off", data_folder.c_str());
  if (served->streams) {
    std::printf("Its screen, events and audio websockets: ws://127.0.0.1:%u/ (the token as "
                "'Authorization: Bearer', or the subprotocol 'bearer.<token>')\n",
                static_cast<unsigned>(served->streams->port()));
  }
  if (!token_file.empty()) {
    std::printf("(also in %s, readable by you alone)\n", token_file.c_str());
  } else {
    std::fprintf(stderr, "zor: the token file was not written: %s\n", error.c_str());
  }
  std::printf("Try: curl -s -H 'Authorization: Bearer %s' -d '{\"message\": {\"jsonrpc\": \"2.0\", \"id\": 1, "
              "\"method\": \"tools/list\"}}' %s/mcp\n",
              served->token.c_str(), address.c_str());
  std::printf("Ctrl+C ends it.\n");
  std::fflush(stdout);

  // The driver is made now rather than at the first call, so that a setting
  // it cannot start with (a permission policy that does not load, say) is
  // told at once; every call is then refused with the same text.
  if (auto bridge = zor::infra::device_agent::shared::driver_bridge_get(); !bridge) {
    std::fprintf(stderr, "zor: the driver refuses every call: %s\n",
                 zor::infra::device_agent::shared::agent_error_text(bridge.error()).c_str());
  }

  // The device link: when the settings hold a computer id, a tunnel
  // supervisor keeps this computer reachable by the service (VORN_APP_URL
  // names it) on a runtime of its own.
  boost::asio::io_context link_runtime;
  auto link_work = boost::asio::make_work_guard(link_runtime);
  auto app = zor::app::make_app(zor::app::kAppVersion, link_runtime.get_executor());
  app->settings_path = std::filesystem::path(zor::driver::core::home::resolve_driver_home_paths(
                                                 zor::driver::core::home::kDriverApplicationName)
                                                 .local_data_folder) /
                       "settings.json";
  app->settings = zor::app::load_app_settings(app->settings_path, *root);
  app->link->share->sharing->store(app->settings.share_internet);
  {
    std::lock_guard lock(app->agent_mutex);
    app->device_agent = served->agent;
  }
  std::vector<std::thread> link_threads;
  for (int i = 0; i < 2; ++i) link_threads.emplace_back([&link_runtime] { link_runtime.run(); });
  {
    std::lock_guard settings(app->settings_mutex);
    if (app->settings.computer_id) {
      std::printf("The device link connects computer %s to %s.\n", app->settings.computer_id->c_str(),
                  zor::app::service::app_base_url().c_str());
      std::fflush(stdout);
      zor::app::device::spawn_device_tunnel(*app, *app->settings.computer_id);
    }
  }

  int signal_number = 0;
  sigwait(&ending, &signal_number);
  link_work.reset();
  link_runtime.stop();
  for (auto& thread : link_threads) thread.join();
  served->stop();
  std::printf("The device agent stopped.\n");
  return 0;
}

// Writes all of `text` to `fd`; a reader that went away ends nothing.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// `zor mcp`: the messages go to a private copy of standard output, and
// standard output itself becomes standard error, so a stray print anywhere
// in the process lands in the log, never between two messages.
int serve_stdio() {
  ::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int messages = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (messages < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "zor mcp: standard output cannot be kept for messages\n");
    return 1;
  }
  std::fprintf(stderr, "zor mcp: the driver serves MCP on standard input and output (one message per line) on the "
                       "demo desktop; the end of input ends it.\n");
  auto host = zor::driver::sdk::mcp::make_embedded_mcp_host(zor::driver::sdk::c_api::process_host_runtime_entries(),
                                                            zor::driver::core::home::process_environment());
  if (auto listed = host->list_tools(); !listed) {
    std::fprintf(stderr, "zor mcp: the driver refuses every call: %s\n", listed.error().message.c_str());
  }
  zor::Clock& clock = zor::system_clock();
  zor::Clock::Steady input_ended = clock.now();
  const bool ended = zor::driver::sdk::mcp::serve_mcp_stdio(
      *host,
      [&clock, &input_ended](std::span<char> buffer) -> std::ptrdiff_t {
        for (;;) {
          const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) input_ended = clock.now();
          return got;
        }
      },
      [messages](std::string_view line) {
        std::string framed(line);
        framed.push_back('\n');
        write_all(messages, framed);
      },
      zor::driver::sdk::mcp::StdioServerOptions{
          .log = [](std::string_view text) { std::fprintf(stderr, "zor mcp: %.*s\n", int(text.size()), text.data()); }});
  if (!ended) {
    // A call that did not stop in time holds the server's state: the
    // process ends without unwinding it.
    std::fprintf(stderr, "zor mcp: a call did not stop within its grace; ending now\n");
    std::fflush(stderr);
    ::close(messages);
    std::_Exit(0);
  }
  // The whole end, from the end of input, stays within 5 s.
  if (auto failed = host->end(clock, input_ended + std::chrono::milliseconds(4500))) {
    std::fprintf(stderr, "zor mcp: the session did not end: %s\n", failed->c_str());
  }
  host.reset();
  ::close(messages);
  std::fprintf(stderr, "zor mcp: end of input; stopped.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can make a TLS context: a context made earlier would not
  // offer the hybrid group.
  zor::infra::vault_crypto::install_tls_crypto_provider();
  std::optional<std::uint16_t> port = 0;
  if (argc == 2 && std::string_view(argv[1]) == "--tools-list") {
    std::puts(zor::driver::contract::contract_tools_list().dump(2).c_str());
    return 0;
  }
  std::optional<std::uint16_t> streams_port = 0;
  const bool stdio_mode = argc == 2 && std::string_view(argv[1]) == "mcp";
  for (int i = 1; i < argc && port && streams_port && !stdio_mode; i += 2) {
    const std::string_view flag(argv[i]);
    if (i + 1 >= argc) {
      port.reset();
    } else if (flag == "--listen") {
      port = port_argument(argv[i + 1]);
    } else if (flag == "--streams") {
      streams_port = port_argument(argv[i + 1]);
    } else {
      port.reset();
    }
  }
  if (!port || !streams_port) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  // The simulated desktop's credential store (the device key's home until
  // the system's credential manager is reached) lives in the data folder.
  if (auto* desktop = dynamic_cast<zor::platform::sim::SimDesktop*>(&zor::platform::default_platform())) {
    desktop->credentials().persist_to(
        std::filesystem::path(
            zor::driver::core::home::resolve_driver_home_paths(zor::driver::core::home::kDriverApplicationName)
                .local_data_folder) /
        "credentials");
  }
  if (stdio_mode) {
    return serve_stdio();
  }
  return serve(*port, *streams_port);
}
