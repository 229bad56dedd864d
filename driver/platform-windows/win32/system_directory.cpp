#include "driver/platform-windows/win32/system_directory.h"

#include <cstddef>
#include <utility>

#include "platform/path.h"

namespace zor::driver::platform_windows::win32 {

std::optional<std::u16string> system_directory_path(platform::System& system) {
  constexpr std::size_t kFirstCapacity = 260;
  constexpr std::size_t kLongestPath = 32768;
  auto answer = system.system_directory(kFirstCapacity);
  if (answer.result == 0) return std::nullopt;
  if (answer.result >= kFirstCapacity) {
    if (answer.result > kLongestPath) return std::nullopt;
    const std::size_t capacity = answer.result;
    answer = system.system_directory(capacity);
    if (answer.result == 0 || answer.result >= capacity) return std::nullopt;
  }
  if (answer.text.size() != answer.result || answer.text.empty()) return std::nullopt;
  return std::move(answer.text);
}

std::optional<std::u16string> system_program_path(platform::System& system, std::u16string_view relative) {
  auto directory = system_directory_path(system);
  if (!directory) return std::nullopt;
  std::u16string path = std::move(*directory);
  if (!platform::is_path_separator(path.back())) path.push_back(u'\\');
  path += relative;
  return path;
}

}  // namespace zor::driver::platform_windows::win32
