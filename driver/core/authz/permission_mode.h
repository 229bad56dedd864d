#pragma once

// The permission mode a driver session runs under: chosen when the driver is
// launched, never by the agent. Its text form is what every record and
// request writes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zor::driver::core::authz {

enum class PermissionMode : std::uint8_t { standard = 0, bounded = 1, unrestricted = 2 };

constexpr std::string_view permission_mode_text(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::standard: return "standard";
    case PermissionMode::bounded: return "bounded";
    case PermissionMode::unrestricted: return "unrestricted";
  }
  return "standard";
}

// Exact text only: no case folding, no trimming.
constexpr std::optional<PermissionMode> permission_mode_from_text(std::string_view text) {
  if (text == "standard") return PermissionMode::standard;
  if (text == "bounded") return PermissionMode::bounded;
  if (text == "unrestricted") return PermissionMode::unrestricted;
  return std::nullopt;
}

}  // namespace zor::driver::core::authz
