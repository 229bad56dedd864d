#pragma once

// Two questions the input, capture and diagnostic code asks before it picks a
// way to reach a window: does it belong to a XAML-based application (UWP,
// WinUI, the packaged system apps), and is it a Chromium widget window
// (browsers, Electron and CEF applications)? Answered from the class name,
// the owning process's image path and the child windows only.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

bool is_xaml_app_window(platform::Platform& platform, platform::WindowId hwnd);
bool is_chromium_widget_window(platform::Platform& platform, platform::WindowId hwnd);

// The class name is exactly one of the XAML window classes (case-sensitive).
bool is_xaml_window_class(std::string_view class_name);
// The full image path of the process that owns the window.
std::optional<std::string> window_process_image_path(platform::Platform& platform, platform::WindowId hwnd);
// The file name, ASCII lower-cased, is one of the XAML host processes.
bool is_xaml_host_process_name(std::string_view file_name);
bool is_notepad_process_name(std::string_view file_name);
// The path, ASCII lower-cased, lies under a packaged-install folder.
bool is_windowsapps_install_path(std::string_view path);
// The child-window walk's step: sets `found` and stops at the first
// descendant with a XAML class.
bool has_xaml_child_window(platform::Platform& platform, platform::WindowId child, bool& found);

}  // namespace zor::driver::platform_windows::win32
