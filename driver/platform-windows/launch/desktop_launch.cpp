#include "driver/platform-windows/launch/desktop_launch.h"

#include <stdexcept>
#include <utility>

#include "driver/platform-windows/desktop_session/session_facts.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::launch {
namespace {

std::string last_error_text(platform::Platform& platform, const platform::OsError& error) {
  return desktop_session::windows_error_text(platform.errors(), error.code);
}

platform::ShellExecuteRequest shell_request(std::u16string file, std::uint32_t mask, std::uint32_t show) {
  platform::ShellExecuteRequest request;
  request.size = platform::kShellExecuteInfoSize;
  request.mask = mask;
  request.verb = u"open";
  request.file = std::move(file);
  request.show = static_cast<std::int32_t>(show);
  return request;
}

}  // namespace

DesktopLaunchRequest DesktopLaunchRequest::through_shell(std::optional<std::string> path, std::string parameters,
                                                         std::vector<std::string> urls, std::uint32_t show_command,
                                                         std::optional<StandardUserToken> token) {
  DesktopLaunchRequest request;
  request.path_ = std::move(path);
  request.parameters_ = std::move(parameters);
  request.urls_ = std::move(urls);
  request.show_command_ = show_command;
  request.token_ = std::move(token);
  return request;
}

DesktopLaunchRequest DesktopLaunchRequest::direct(std::string path, std::string parameters,
                                                  std::vector<std::string> urls, std::uint32_t show_command,
                                                  std::optional<StandardUserToken> token) {
  DesktopLaunchRequest request =
      through_shell(std::move(path), std::move(parameters), std::move(urls), show_command, std::move(token));
  request.direct_ = true;
  return request;
}

std::expected<std::uint32_t, std::string> launch_desktop_process(platform::Platform& platform,
                                                                 DesktopLaunchRequest request) {
  const auto& urls = request.urls();
  const auto& path = request.path();
  const bool has_token = request.standard_user_token().has_value() && *request.standard_user_token() != nullptr;
  const std::uint32_t show = request.show_command();
  std::uint32_t pid = 0;

  if (request.is_direct()) {
    if (!path) throw std::logic_error("checked executable path");
    std::string command_line = "\"" + *path + "\"";
    if (!request.parameters().empty()) command_line += " " + request.parameters();
    platform::CommandLineCreation creation;
    creation.application = platform::utf8_to_utf16(*path);
    creation.command_line = platform::utf8_to_utf16(command_line);
    creation.startup_info_size = platform::kStartupInfoSize;
    creation.startup_flags = platform::startf_use_show_window;
    creation.show_window = static_cast<std::uint16_t>(show & 0xFFFFu);
    auto& processes = platform.processes();
    auto started = has_token ? processes.create_process_as_user((*request.standard_user_token())->get(), creation)
                             : processes.create_process_command_line(creation);
    if (!started) {
      const std::string text = last_error_text(platform, started.error());
      return std::unexpected(has_token ? "CreateProcessAsUserW failed: " + text : text);
    }
    (void)processes.close_handle(started->thread);
    (void)processes.close_handle(started->process);
    pid = started->pid;
  } else {
    if (has_token) return std::unexpected(std::string(kElevatedShellRefusal));
    std::u16string target;
    if (path) {
      target = platform::utf8_to_utf16(*path);
    } else if (!urls.empty()) {
      target = platform::utf8_to_utf16(urls.front());
    }
    auto call =
        shell_request(std::move(target),
                      platform::shell_execute_mask::no_close_process | platform::shell_execute_mask::flag_no_ui, show);
    if (!request.parameters().empty()) call.parameters = platform::utf8_to_utf16(request.parameters());
    auto handle = platform.shell().shell_execute_ex(call);
    if (!handle) return std::unexpected(last_error_text(platform, handle.error()));
    // INVALID_HANDLE_VALUE counts as no process, as null does.
    if (*handle && handle->value != ~std::uint64_t{0}) {
      if (const auto id = platform.processes().process_id(*handle)) pid = *id;
      (void)platform.processes().close_handle(*handle);
    }
  }

  // The remaining URLs: never with the standard-user token, which the
  // shell cannot use.
  if (!has_token) {
    for (std::size_t i = path ? 0 : 1; i < urls.size(); ++i) {
      (void)platform.shell().shell_execute_ex(
          shell_request(platform::utf8_to_utf16(urls[i]), platform::shell_execute_mask::flag_no_ui, show));
    }
  }
  return pid;
}

void open_urls_with_shell(platform::Platform& platform, const UrlOpenRequest& request) {
  for (const auto& url : request.urls) {
    (void)platform.shell().shell_execute_ex(shell_request(platform::utf8_to_utf16(url), 0, request.show_command));
  }
}

void foreground_restore_task(platform::Platform& platform, platform::WindowId previous_foreground, std::uint32_t pid) {
  if (!previous_foreground || pid == 0) return;
  input::foreground_guard_task(platform, previous_foreground, pid);
}

}  // namespace zor::driver::platform_windows::launch
