#include "driver/platform-windows/win32/launch_command.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/utf8.h"
#include "lib/unicode/unicode.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

// The byte length of the white-space code point that starts at `at`, or 0.
// Every White_Space code point is below U+0800 or a three-byte sequence; an
// ill-formed byte is never white space.
std::size_t space_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::uint8_t lead = byte(0);
  const std::size_t left = text.size() - at;
  if (lead < 0x80) {
    return is_unicode_white_space(lead) ? 1 : 0;
  }
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (byte(1) & 0xC0) == 0x80) {
    return is_unicode_white_space(char32_t{lead & 0x1Fu} << 6 | (byte(1) & 0x3Fu)) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
    const char32_t c = char32_t{lead & 0x0Fu} << 12 | char32_t{byte(1) & 0x3Fu} << 6 | (byte(2) & 0x3Fu);
    return c >= 0x800 && is_unicode_white_space(c) ? 3 : 0;
  }
  return 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = space_length(text, at);
    if (n == 0) break;
    at += n;
  }
  return text.substr(at);
}

bool ends_with_exe(std::string_view word) {
  return word.size() >= 4 && platform::ascii_lowercase(word.substr(word.size() - 4)) == ".exe";
}

LaunchCommand whole(std::string_view text) { return LaunchCommand{std::string(text), {}}; }

}  // namespace

LaunchCommand split_launch_command(std::string_view text) {
  const std::string_view trimmed = unicode::trim_unicode_space(text);
  if (trimmed.empty()) {
    return {};
  }
  if (trimmed.size() > 5 && trimmed.starts_with("shell:")) {
    return whole(trimmed);
  }
  if (trimmed.find('!') != std::string_view::npos) {
    return whole(trimmed);
  }
  if (trimmed.front() == '"') {
    const std::size_t close = trimmed.find('"', 1);
    if (close == std::string_view::npos) {
      return whole(trimmed);
    }
    return LaunchCommand{std::string(trimmed.substr(1, close - 1)), std::string(trim_start(trimmed.substr(close + 1)))};
  }
  std::size_t at = 0;
  while (at < trimmed.size() && space_length(trimmed, at) == 0) {
    ++at;
  }
  if (at == trimmed.size()) {
    return whole(trimmed);
  }
  const std::string_view first = trimmed.substr(0, at);
  if (!ends_with_exe(first)) {
    return whole(trimmed);
  }
  return LaunchCommand{std::string(first), std::string(trim_start(trimmed.substr(at)))};
}

bool is_chromium_browser_target(std::string_view text) {
  const LaunchCommand split = split_launch_command(text);
  const std::string lowered = platform::ascii_lowercase(split.file.empty() ? text : std::string_view(split.file));
  std::string_view name = lowered;
  if (const std::size_t slash = name.rfind('\\'); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  } else if (const std::size_t forward = name.rfind('/'); forward != std::string_view::npos) {
    name = name.substr(forward + 1);
  }
  if (name.size() >= 4 && name.ends_with(".exe")) {
    name.remove_suffix(4);
  }
  return std::find(kChromiumExecutableNames.begin(), kChromiumExecutableNames.end(), name) !=
         kChromiumExecutableNames.end();
}

}  // namespace zor::driver::platform_windows::win32
