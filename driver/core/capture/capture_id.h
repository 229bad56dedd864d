#pragma once

// Capture identifiers: the handle an agent gets with a screenshot and passes
// back to act on a point of it.
//
//   "capture_" + 32 hex digits (the registry's 16-byte id)
//              + "_" + 16 hex digits (the capture's sequence number)
//
// 57 characters, written in lower case; either letter case is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor::driver::core::capture {

using RegistryId = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kCaptureIdPrefix = "capture_";
inline constexpr std::size_t kCaptureIdLength = 57;

struct CaptureId {
  RegistryId registry_id{};
  std::uint64_t sequence = 0;
  bool operator==(const CaptureId&) const = default;
};

struct CaptureIdHash {
  std::size_t operator()(const CaptureId& id) const noexcept;
};

// The 57-character text form, lower case.
std::string capture_id_display(const CaptureId& id);

// Reads the text form; nothing for any other text (wrong length, prefix or
// separator position, non-hexadecimal or non-ASCII characters).
std::optional<CaptureId> parse_capture_id(std::string_view text);

}  // namespace zor::driver::core::capture
