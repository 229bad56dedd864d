#include <cstdio>
#include <cstdlib>

#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {

// Written by the build's theme compiler from the theme's source form.
extern const std::uint8_t kEmbeddedDefaultThemeArtifact[];
extern const std::size_t kEmbeddedDefaultThemeArtifactSize;

namespace {

[[noreturn]] void builtin_stop(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::shared_ptr<const CursorTheme> builtin_decode() {
  auto theme = decode_cursor_theme_artifact(embedded_default_cursor_theme_artifact());
  if (!theme) builtin_stop("embedded zor.default theme must be valid");
  if (theme->id != kBuiltInCursorThemeId) builtin_stop("embedded default theme id must remain stable");
  return std::make_shared<const CursorTheme>(std::move(*theme));
}

}  // namespace

std::span<const std::uint8_t> embedded_default_cursor_theme_artifact() {
  return {kEmbeddedDefaultThemeArtifact, kEmbeddedDefaultThemeArtifactSize};
}

std::shared_ptr<const CursorTheme> embedded_default_cursor_theme() {
  // One decoding; concurrent first callers wait for it. Never destroyed, so
  // a holder may outlive the statics.
  static const auto* theme = new std::shared_ptr<const CursorTheme>(builtin_decode());
  return *theme;
}

}  // namespace zor::driver::cursor
