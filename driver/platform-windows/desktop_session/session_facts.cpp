#include "driver/platform-windows/desktop_session/session_facts.h"

#include "platform/text.h"

namespace zor::driver::platform_windows::desktop_session {

std::string windows_error_text(const platform::Errors& errors, std::uint32_t code) {
  const auto hr = static_cast<std::uint32_t>(platform::hresult_from_os_error(code).value);
  const std::string shown = "(" + platform::hex_code(hr) + ")";
  auto message = platform::system_message_text(errors, hr);
  if (!message) {
    return shown;
  }
  return *message + " " + shown;
}

std::expected<std::string, std::string> read_user_object_name(platform::Platform& platform,
                                                             platform::UserObjectHandle handle) {
  auto name = platform.station().user_object_name(handle);
  if (!name) return std::unexpected(windows_error_text(platform.errors(), name.error().code));
  return platform::utf16_to_utf8(*name);
}

DesktopSessionFacts check_interactive_window_station(platform::Platform& platform) {
  DesktopSessionFacts facts;
  auto& station = platform.station();
  const platform::Errors& errors = platform.errors();

  // 1. The session of this process.
  if (auto session = station.process_session_id(platform.threads().current_process_id())) {
    facts.session_id = *session;
  }

  // 2. The window station. A null handle that came with a code is a
  // failure; one without is recorded without a text, so the caller can say
  // that the call answered null.
  auto window_station = station.process_window_station();
  if (!window_station) {
    facts.window_station_error = "GetProcessWindowStation: " + windows_error_text(errors, window_station.error().code);
  } else {
    facts.window_station_ok = !window_station->is_null();
  }

  // 3. The calling thread's desktop and its name; the handle is not closed.
  auto desktop = station.thread_desktop(platform.threads().current_thread_id());
  if (!desktop || desktop->is_null()) {
    const std::uint32_t code = desktop ? 0 : desktop.error().code;
    facts.thread_desktop_error = "GetThreadDesktop: " + windows_error_text(errors, code);
  } else if (auto name = read_user_object_name(platform, *desktop)) {
    facts.thread_desktop_name = std::move(*name);
  } else {
    facts.thread_desktop_error = "GetThreadDesktop name: " + name.error();
  }

  // 4. The desktop receiving input: it cannot be opened while the secure
  // desktop has the input (the lock screen). A null handle without an
  // error is a failure with whatever the last error says (0).
  auto input = station.open_input_desktop(0, false, platform::kDesktopReadObjects);
  if (!input || input->is_null()) {
    const std::uint32_t code = input ? 0 : input.error().code;
    facts.input_desktop_error = "OpenInputDesktop: " + windows_error_text(errors, code);
  } else {
    if (auto name = read_user_object_name(platform, *input)) {
      facts.input_desktop_name = std::move(*name);
    } else {
      facts.input_desktop_error = "OpenInputDesktop name: " + name.error();
    }
    (void)station.close_desktop(*input);
  }

  // 5. The foreground window.
  if (const platform::WindowId foreground = platform.windows().foreground_window(); foreground) {
    facts.foreground_window = foreground;
  }
  return facts;
}

}  // namespace zor::driver::platform_windows::desktop_session
