#include "infra/device-agent/shared/console.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "common/utf8.h"

namespace zor::infra::device_agent::shared {

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const Utf8Step step = decode_utf8_step(text, at);
  return step.valid ? step.length : 0;
}

}  // namespace

std::string console_line_text(std::string_view text) {
  std::size_t kept = text.size();
  if (kept > kMaxConsoleLineBytes) {
    kept = kMaxConsoleLineBytes;
    // Not inside a character: back to the start of the one that is cut.
    for (int back = 0; back < 3 && kept > 0 && (static_cast<std::uint8_t>(text[kept]) & 0xC0) == 0x80; ++back) {
      --kept;
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(kept + 32);
  for (std::size_t at = 0; at < kept;) {
    const std::size_t length = utf8_sequence(text.substr(0, kept), at);
    if (length == 0) {
      const auto byte = static_cast<std::uint8_t>(text[at]);
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
      ++at;
      continue;
    }
    line.append(text.substr(at, length));
    at += length;
  }
  if (kept < text.size()) {
    line += " [" + std::to_string(text.size() - kept) + " more bytes]";
  }
  return line;
}

void agent_console_line(std::string_view text) {
  static std::mutex mutex;
  std::string line = console_line_text(text);
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zor::infra::device_agent::shared
