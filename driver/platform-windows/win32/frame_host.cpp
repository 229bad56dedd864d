#include "driver/platform-windows/win32/frame_host.h"

#include <limits>
#include <string>

#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::WindowId;

bool frame_host_is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// The window's class name, exactly as the desktop reports it; nothing when
// the read fails or reports no name.
std::optional<std::u16string> frame_host_class_name(platform::Platform& platform, WindowId window) {
  auto name = platform.windows().class_name(window, kFrameHostClassNameUnits);
  if (!name || name->empty()) {
    return std::nullopt;
  }
  return std::move(*name);
}

// The pid that owns the window; 0 when the read fails, as the call answers.
std::uint32_t frame_host_window_pid(platform::Platform& platform, WindowId window) {
  const auto owner = platform.windows().thread_process(window);
  return owner ? owner->process : 0;
}

// The image path of `pid`, read with the least access; the handle is closed
// before this returns.
std::optional<std::u16string> frame_host_image_path(platform::Platform& platform, std::uint32_t pid) {
  platform::Processes& processes = platform.processes();
  const auto opened = processes.open_process(pid, platform::process_access::query_limited_information);
  if (!opened || !*opened) {
    return std::nullopt;
  }
  platform::UniqueProcessHandle handle(processes, *opened);
  auto path = processes.image_path(handle.get(), platform::ImagePathForm::win32, kFrameHostImagePathUnits);
  handle.reset();
  if (!path) {
    return std::nullopt;
  }
  return std::move(*path);
}

// The system's ApplicationFrameHost.exe; nothing while the system directory
// does not resolve.
std::optional<std::u16string> system_frame_host_path(platform::Platform& platform) {
  const platform::SystemDirectory directory = platform.system().system_directory(kFrameHostSystemDirectoryUnits);
  if (directory.result == 0 || directory.result >= kFrameHostSystemDirectoryUnits) {
    return std::nullopt;
  }
  return join_frame_host_path(directory.text);
}

std::optional<std::uint32_t> resolve_frame_host_owner(platform::Platform& platform, std::uint64_t pid,
                                                      std::uint64_t window_id) {
  if (pid > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const auto host_pid = static_cast<std::uint32_t>(pid);
  const auto image = frame_host_image_path(platform, host_pid);
  // The check comes first: the UTF-8 conversion would hide an unpaired
  // surrogate behind U+FFFD.
  if (!image || platform::has_unpaired_surrogate(*image)) {
    return std::nullopt;
  }
  const auto expected = system_frame_host_path(platform);
  // A process of the same file name anywhere else is not the frame host.
  if (!expected || !equal_ignoring_ascii_case(*image, *expected)) {
    return std::nullopt;
  }
  return find_frame_host_core_window(platform, host_pid, WindowId{window_id});
}

}  // namespace

std::u16string join_frame_host_path(std::u16string_view directory) {
  while (!directory.empty() && frame_host_is_separator(directory.back())) {
    directory.remove_suffix(1);
  }
  std::u16string joined;
  joined.reserve(directory.size() + 1 + kFrameHostExecutable.size());
  joined.append(directory);
  joined.push_back(u'\\');
  joined.append(kFrameHostExecutable);
  return joined;
}

bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  const auto fold = [](char16_t unit) -> char16_t {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

bool core_window_enum_proc(platform::Platform& platform, WindowId child, CoreWindowSearch& search) {
  const std::uint32_t child_pid = frame_host_window_pid(platform, child);
  if (child_pid == 0 || child_pid == search.host_pid) {
    return true;
  }
  const auto name = frame_host_class_name(platform, child);
  if (!name || *name != kCoreWindowClass) {
    return true;
  }
  search.found = true;
  search.found_pid = child_pid;
  return false;
}

std::optional<std::uint32_t> find_frame_host_core_window(platform::Platform& platform, std::uint32_t pid,
                                                         WindowId window) {
  if (!platform.windows().is_window(window)) {
    return std::nullopt;
  }
  const auto name = frame_host_class_name(platform, window);
  if (!name || *name != kFrameHostFrameClass) {
    return std::nullopt;
  }
  if (frame_host_window_pid(platform, window) != pid) {
    return std::nullopt;
  }
  CoreWindowSearch search{.found = false, .found_pid = 0, .host_pid = pid};
  (void)platform.windows().enum_children(
      window, [&](WindowId child) { return core_window_enum_proc(platform, child, search); });
  if (!search.found) {
    return std::nullopt;
  }
  return search.found_pid;
}

std::optional<std::uint32_t> frame_host_window_owner(platform::Platform& platform, std::uint64_t pid,
                                                     std::uint64_t window_id) noexcept {
  // The resolver runs inside the call's process fingerprint, which must not
  // fail: running out of memory for a buffer answers nothing as well.
  try {
    return resolve_frame_host_owner(platform, pid, window_id);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zor::driver::platform_windows::win32
