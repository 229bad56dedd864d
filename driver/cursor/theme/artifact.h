#pragma once

// Cursor-theme artifacts: a 46-byte header (the magic "ZORTHEM3", the format
// version 3 as 16 bits, the decoded payload length as 32 bits, both little-
// endian, and the 32-byte source hash) followed by the payload compressed
// with Zstandard. The program only decodes them; the build's compiler
// writes the built-in one.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/cursor/settings.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {

inline constexpr std::size_t kCursorThemeHeaderBytes = 46;
inline constexpr std::size_t kCursorThemeMaxDecodedBytes = 25'165'824;  // 24 MiB
inline constexpr std::size_t kCursorThemeMaxArtifactBytes = kCursorThemeMaxDecodedBytes + kCursorThemeHeaderBytes;
// The Zstandard window a decoder accepts: enough for a whole payload of the
// largest size, and no more.
inline constexpr int kCursorThemeWindowLog = 25;

// A failure: the message, and for some the cause behind it. The plain form
// is the message alone; the detailed form appends ": " and the cause.
struct CursorThemeError {
  std::string message;
  std::optional<std::string> cause;

  const std::string& plain() const { return message; }
  std::string detailed() const { return cause ? message + ": " + *cause : message; }
  bool operator==(const CursorThemeError&) const = default;
};

// Decodes and validates one artifact held in memory (the full profile
// exactly when the theme's profile is the full one).
std::expected<CursorTheme, CursorThemeError> decode_cursor_theme_artifact(std::span<const std::uint8_t> bytes);

// An artifact of `payload`: the header with `source_hash` and the payload
// compressed in one frame at `level`. For the build's compiler and tests.
std::string make_cursor_theme_artifact(const std::string& payload, const std::array<std::uint8_t, 32>& source_hash,
                                       int level = 19);

// The built-in theme "zor.default", decoded from the program's own artifact
// on first use (concurrent first callers wait for the one decoding) and
// shared for the life of the process. A built-in artifact that does not
// decode is a fault of the build: the process stops.
std::shared_ptr<const CursorTheme> embedded_default_cursor_theme();

// The program's own artifact.
std::span<const std::uint8_t> embedded_default_cursor_theme_artifact();

}  // namespace zor::driver::cursor
