#pragma once

// The program as the application: the permission report mode, and
// `run_app`, which builds the shell, its page host, the managed accounts and
// held files, registers the set-up step, the window rules, the command
// handler and the exit handling, builds the configuration on a thread with
// an 8 MiB stack, and gives the main thread to the shell's loop until the
// application ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::app {

// Exit code of a start that could not be made.
inline constexpr int kStartFailedCode = 101;
inline constexpr std::size_t kConfigThreadStack = 8u * 1024u * 1024u;

// The report mode: the first argument (after the program) equal to
// "--permissions-out" selects it. With a path after it, writes
// {"screen":true,"input":true,"user":USER} there (errors ignored); answers
// the exit code (0). None: not report mode.
std::optional<int> permissions_report_mode(const std::vector<std::string>& argv);
// The report's text; `user` none or not UTF-8 gives "".
std::string permissions_report(const char* user);

struct RunOptions {
  std::uint16_t listen_port = 0;
  std::uint16_t streams_port = 0;
  std::uint16_t windows_port = 0;
  // The whole command line, the program first (a second start hands it on;
  // a restart runs it again).
  std::vector<std::string> argv;
};

// Runs the application; answers the exit code.
int run_app(const RunOptions& options);

}  // namespace zor::app
