#include "driver/platform-windows/win32/window_classification.h"

#include <array>

#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::WindowId;

constexpr std::array<std::string_view, 4> kXamlWindowClasses{
    "ApplicationFrameWindow",
    "Windows.UI.Core.CoreWindow",
    "WinUIDesktopWin32WindowClass",
    "Microsoft.UI.Content.DesktopChildSiteBridge",
};

constexpr std::array<std::string_view, 5> kXamlHostProcessNames{
    "calc.exe", "photos.exe", "calculatorapp.exe", "systemsettings.exe", "applicationframehost.exe",
};

// The class-name buffers of the two questions, in UTF-16 units.
constexpr std::size_t kXamlClassNameUnits = 256;
constexpr std::size_t kChromiumClassNameUnits = 64;
constexpr std::size_t kImagePathUnits = 1024;

std::optional<std::string> read_class_name(platform::Platform& platform, WindowId hwnd, std::size_t units) {
  const auto name = platform.windows().class_name(hwnd, units);
  // An empty answer is what the desktop gives for a failed read.
  if (!name || name->empty()) {
    return std::nullopt;
  }
  return platform::utf16_to_utf8(*name);
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_xaml_window_class(std::string_view class_name) {
  for (std::string_view xaml : kXamlWindowClasses) {
    if (class_name == xaml) {
      return true;
    }
  }
  return false;
}

bool is_xaml_host_process_name(std::string_view file_name) {
  const std::string lowered = platform::ascii_lowercase(file_name);
  for (std::string_view host : kXamlHostProcessNames) {
    if (lowered == host) {
      return true;
    }
  }
  return false;
}

bool is_notepad_process_name(std::string_view file_name) { return platform::ascii_lowercase(file_name) == "notepad.exe"; }

bool is_windowsapps_install_path(std::string_view path) {
  const std::string lowered = platform::ascii_lowercase(path);
  return lowered.find("\\windowsapps\\") != std::string::npos || lowered.find("/windowsapps/") != std::string::npos;
}

bool has_xaml_child_window(platform::Platform& platform, WindowId child, bool& found) {
  const auto name = read_class_name(platform, child, kXamlClassNameUnits);
  if (name && is_xaml_window_class(*name)) {
    found = true;
    return false;
  }
  return true;
}

std::optional<std::string> window_process_image_path(platform::Platform& platform, WindowId hwnd) {
  const auto owner = platform.windows().thread_process(hwnd);
  if (!owner || owner->thread == 0 || owner->process == 0) {
    return std::nullopt;
  }
  platform::Processes& processes = platform.processes();
  const auto opened = processes.open_process(owner->process, platform::process_access::query_limited_information);
  if (!opened || !*opened) {
    return std::nullopt;
  }
  // Closed whatever the query answers.
  const platform::UniqueProcessHandle handle(processes, *opened);
  const auto path = processes.image_path(handle.get(), platform::ImagePathForm::win32, kImagePathUnits);
  if (!path || path->empty()) {
    return std::nullopt;
  }
  return platform::utf16_to_utf8(*path);
}

bool is_xaml_app_window(platform::Platform& platform, WindowId hwnd) {
  if (const auto name = read_class_name(platform, hwnd, kXamlClassNameUnits); name && is_xaml_window_class(*name)) {
    return true;
  }
  const auto path = window_process_image_path(platform, hwnd);
  if (!path) {
    return false;
  }
  // Both name tests lower-case the name themselves.
  const std::string_view file_name = file_name_of(*path);
  if (is_xaml_host_process_name(file_name)) {
    return true;
  }
  if (is_notepad_process_name(file_name)) {
    if (is_windowsapps_install_path(*path)) {
      return true;
    }
    if (!hwnd) {
      return false;
    }
    bool found = false;
    (void)platform.windows().enum_children(hwnd,
                                           [&](WindowId child) { return has_xaml_child_window(platform, child, found); });
    return found;
  }
  return false;
}

bool is_chromium_widget_window(platform::Platform& platform, WindowId hwnd) {
  if (!hwnd) {
    return false;
  }
  const auto name = read_class_name(platform, hwnd, kChromiumClassNameUnits);
  if (!name) {
    return false;
  }
  return name->starts_with("Chrome_WidgetWin_") || name->starts_with("CefBrowser");
}

}  // namespace zor::driver::platform_windows::win32
