#pragma once

// Starting a desktop application without activating it: through the shell
// (ShellExecuteExW) or, for a direct launch of an executable, by creating
// the process (CreateProcessW, or CreateProcessAsUserW with the
// standard-user token when the driver runs elevated); then the call's
// remaining URLs. Also the URL job that follows a packaged activation, and
// the foreground hand-back left behind by a launch.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform-windows/launch/standard_user_token.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::launch {

inline constexpr std::string_view kElevatedShellRefusal =
    "The Driver is elevated and this process cannot start its standard-user shell launch helper, so no app was "
    "started. Launch the app by executable path with start_minimized, or run this host without elevation.";

// What the desktop launch job is given. A direct launch always has a path:
// the two ways of making a request keep it so.
class DesktopLaunchRequest {
 public:
  // Through the shell: `path` (absent when the call names only URLs), the
  // parameters as one string (empty: none), the URLs, the show command.
  static DesktopLaunchRequest through_shell(std::optional<std::string> path, std::string parameters,
                                            std::vector<std::string> urls, std::uint32_t show_command,
                                            std::optional<StandardUserToken> token);
  // By creating the process of the executable at `path`.
  static DesktopLaunchRequest direct(std::string path, std::string parameters, std::vector<std::string> urls,
                                     std::uint32_t show_command, std::optional<StandardUserToken> token);

  const std::vector<std::string>& urls() const { return urls_; }
  const std::string& parameters() const { return parameters_; }
  const std::optional<std::string>& path() const { return path_; }
  const std::optional<StandardUserToken>& standard_user_token() const { return token_; }
  std::uint32_t show_command() const { return show_command_; }
  bool is_direct() const { return direct_; }

 private:
  friend struct DesktopLaunchRequestTestAccess;
  DesktopLaunchRequest() = default;

  std::vector<std::string> urls_;
  std::string parameters_;
  std::optional<std::string> path_;
  std::optional<StandardUserToken> token_;
  std::uint32_t show_command_ = 4;
  bool direct_ = false;
};

// The desktop launch job: the pid of what started (0 when the shell handed
// the file to a process already running, or reported none), or the error
// text. Blocks on the shell; runs on a blocking worker. A direct request
// without a path breaks the request's invariant: the job throws
// std::logic_error("checked executable path") instead of launching.
std::expected<std::uint32_t, std::string> launch_desktop_process(platform::Platform& platform,
                                                                 DesktopLaunchRequest request);

// What the URL job is given.
struct UrlOpenRequest {
  std::vector<std::string> urls;
  std::uint32_t show_command = 4;
};

// Opens each URL with its default handler (the shell's own error dialogs
// left on); failures are ignored. Blocks; runs on a blocking worker.
void open_urls_with_shell(platform::Platform& platform, const UrlOpenRequest& request);

// Leaves behind a detached task that hands the foreground back to
// `previous_foreground` if a window of `pid` takes it soon after the launch
// (the foreground settle); returns at once and is never waited for. With no
// previous window or pid 0 nothing is started.
void foreground_restore_task(platform::Platform& platform, platform::WindowId previous_foreground, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::launch
