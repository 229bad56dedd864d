// Cursor-theme payloads and artifacts: the parser and the decoder never
// crash, never read past their input and never reserve what the input
// cannot fill; a payload that parses encodes back to a payload that parses
// to the same theme.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "driver/cursor/theme/artifact.h"
#include "driver/cursor/theme/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zor::driver::cursor;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto theme = parse_cursor_theme_payload(bytes)) {
    (void)validate_cursor_theme(*theme, theme->profile == kFullCursorThemeProfile);
    const std::string again = encode_cursor_theme_payload(*theme);
    auto reparsed = parse_cursor_theme_payload(
        std::span(reinterpret_cast<const std::uint8_t*>(again.data()), again.size()));
    // NaN never equals itself, so compare the encodings.
    if (!reparsed || encode_cursor_theme_payload(*reparsed) != again) std::abort();
  }
  (void)decode_cursor_theme_artifact(bytes);
  return 0;
}
