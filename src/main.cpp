// The program's entry point. The program is the application: its shell
// (the five windows on the simulated demo desktop, their pages served on
// this host's loopback interface, the tray), the person's settings and
// accounts, and inside it the device agent, served on loopback, with the
// device link that makes it reachable by the service when the settings
// hold a computer id:
//
//   zor [--listen PORT] [--streams PORT] [--windows-listen PORT] [ARG...]
//                         runs until SIGINT or SIGTERM (or the quit
//                         command): the agent's HTTP listener and its
//                         screen, events and audio websockets on a second
//                         port, and the windows' pages on a third (ephemeral
//                         ports unless named); any other argument is the
//                         shell's (a "vorn-desktop:" address is a deep link)
//   zor --permissions-out PATH
//                         writes the permission report to PATH and ends
//   zor --tools-list      prints the driver's tool contract as an MCP client
//                         sees it in a tools list
//   zor mcp               serves the driver's MCP surface on standard input
//                         and output (MCP's stdio transport) until the end of
//                         input (or SIGINT, SIGTERM), on the same demo desktop: every tool the
//                         driver registers, no token (the pipe is the
//                         person's who started it), logs on standard error
//
// The agent's listener controls the desktop, so it is never open: it binds
// 127.0.0.1 only, and every request must carry the random bearer token made
// at start, printed once and written, readable by this user alone, to
// "agent-token" in the driver's data folder. The agent's home folder is its
// data root, "agent-home" in that folder: its "~", its file routes and the
// working folder of its commands are there, never the person's own home.
// The owner's limits come from "settings.json" in the data folder, read at
// start; without a usable file the agent may use only its home's
// "Documents" and "Downloads" (made at start), runs no command and may use
// every application. A setting that lets the agent reach the data folder
// stops the start.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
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


#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/mcp/embedded_host.h"
#include "driver/sdk/mcp/stdio_server.h"
#include "infra/vault-crypto/tls_hybrid.h"
#include "platform/platform.h"
#include "platform/sim/credentials.h"
#include "platform/sim/desktop.h"
#include "src/app/desktop_profile.h"
#include "src/app/run_app.h"

namespace {

constexpr std::string_view kUsage =
    "usage: zor [--listen PORT] [--streams PORT] [--windows-listen PORT] [ARG...] | zor --permissions-out PATH | "
    "zor mcp | zor --tools-list\n";

std::optional<std::uint16_t> port_argument(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Writes `line` and its line feed, in one call where the pipe takes them
// (no copy of the line to append the feed); a reader that went away ends
// nothing.
void write_line(int fd, std::string_view line) {
  char feed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&feed, 1}};
  iovec* at = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t wrote = ::writev(fd, at, count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto left = static_cast<std::size_t>(wrote);
    while (count > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + left;
      at->iov_len -= left;
    }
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
  // SIGINT and SIGTERM end it as the end of input does (main blocked them
  // before any thread was made): the calls stop, the session ends, the
  // person's browser closes.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
  if (signals < 0) {
    std::fprintf(stderr, "zor mcp: the end signals cannot be taken\n");
    return 1;
  }
  std::fprintf(stderr, "zor mcp: the driver serves MCP on standard input and output (one message per line) on the "
                       "demo desktop; the end of input (or SIGINT, SIGTERM) ends it.\n");
  // The desktop's profile is the agent's home, as on the agent's road.
  zor::app::back_program_desktop_profile();
  auto host = zor::driver::sdk::mcp::make_embedded_mcp_host(zor::driver::sdk::c_api::process_host_runtime_entries(),
                                                            zor::driver::core::home::process_environment());
  if (auto listed = host->list_tools(); !listed) {
    std::fprintf(stderr, "zor mcp: the driver refuses every call: %s\n", listed.error().message.c_str());
  }
  zor::Clock& clock = zor::system_clock();
  zor::Clock::Steady input_ended = clock.now();
  int signalled = 0;
  const bool ended = zor::driver::sdk::mcp::serve_mcp_stdio(
      *host,
      [&clock, &input_ended, &signalled, signals](std::span<char> buffer) -> std::ptrdiff_t {
        for (;;) {
          pollfd waiting[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
          if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            input_ended = clock.now();
            return -1;
          }
          if ((waiting[1].revents & POLLIN) != 0) {
            signalfd_siginfo taken{};
            if (::read(signals, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
              signalled = static_cast<int>(taken.ssi_signo);
            }
            input_ended = clock.now();
            return 0;
          }
          const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) input_ended = clock.now();
          return got;
        }
      },
      [messages](std::string_view line) { write_line(messages, line); },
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
  ::close(signals);
  if (signalled != 0) {
    std::fprintf(stderr, "zor mcp: %s; stopped.\n", signalled == SIGINT ? "SIGINT" : "SIGTERM");
  } else {
    std::fprintf(stderr, "zor mcp: end of input; stopped.\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // The report mode starts nothing: no TLS, no thread, no folder.
  if (auto reported = zor::app::permissions_report_mode(arguments)) return *reported;
  if (argc == 2 && std::string_view(argv[1]) == "--tools-list") {
    std::puts(zor::driver::contract::contract_tools_list().dump(2).c_str());
    return 0;
  }
  const bool stdio_mode = argc == 2 && std::string_view(argv[1]) == "mcp";
  if (stdio_mode) {
    // Taken by `zor mcp` itself (serve_stdio), never by a handler: blocked
    // before the first thread is made, so every thread inherits the mask.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  }
  zor::app::RunOptions options;
  options.argv = arguments;
  for (int i = 1; i < argc && !stdio_mode; ++i) {
    const std::string_view flag(argv[i]);
    std::uint16_t* port = flag == "--listen"           ? &options.listen_port
                          : flag == "--streams"        ? &options.streams_port
                          : flag == "--windows-listen" ? &options.windows_port
                                                       : nullptr;
    if (port == nullptr) continue;  // the shell's
    const auto value = i + 1 < argc ? port_argument(argv[i + 1]) : std::nullopt;
    if (!value) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
    *port = *value;
    ++i;
  }
  // The simulated desktop's credential store (the device key's and the
  // accounts' home until the system's credential manager is reached) lives
  // in the data folder.
  if (auto* desktop = dynamic_cast<zor::platform::sim::SimDesktop*>(&zor::platform::default_platform())) {
    desktop->credentials().persist_to(
        std::filesystem::path(
            zor::driver::core::home::resolve_driver_home_paths(zor::driver::core::home::kDriverApplicationName)
                .local_data_folder) /
        "credentials");
  }
  if (stdio_mode) {
    // Before anything can make a TLS context: a context made earlier would
    // not offer the hybrid group.
    zor::infra::vault_crypto::install_tls_crypto_provider();
    return serve_stdio();
  }
  return zor::app::run_app(options);
}
