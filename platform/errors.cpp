#include "platform/errors.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace zor::platform {

std::string hex_code(std::uint32_t code) { return fmt::format("0x{:08X}", code); }

std::optional<std::string> system_message_text(const Errors& errors, std::uint32_t code) {
  auto message = errors.system_message(code);
  if (!message) {
    return std::nullopt;
  }
  std::string text = utf16_to_utf8(*message);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::optional<std::u16string> Errors::nt_status_message(std::uint32_t) const { return std::nullopt; }

}  // namespace zor::platform
