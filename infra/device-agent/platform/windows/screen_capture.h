#pragma once

// Reading the screen with GDI: a rectangle of the virtual screen copied as
// it is now (layered windows included) and handed back as 8-bit RGB rows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "infra/device-agent/platform/desktop_platform.h"
#include "platform/errors.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// The OSError of a failed Windows call: `what` (the call or what was being
// done), ": " and the system's text for the code, trailing white space cut;
// the code itself is not in the message. A code the system has no text for
// gives "what: ".
shared::AgentError py_os_error_from_windows(const zor::platform::Errors& errors, std::string_view what,
                                            zor::platform::HResult code);

// Rows of 32-bit pixels (blue, green, red, a byte that is ignored), each
// `stride` bytes from the last, to width × height × 3 bytes of red, green,
// blue without padding. Rows that do not lie whole within `source` stay
// zero.
std::vector<std::uint8_t> bgra_rows_to_rgb(std::span<const std::byte> source, std::uint32_t width,
                                           std::uint32_t height, std::size_t stride);
// The same for the part of the rows from pixel `left` to `right` and row
// `top` to `bottom`, written over those pixels of `rgb` (a picture `width`
// pixels wide, rows packed); nothing is written outside `rgb`, and rows
// that do not lie whole within `source` are left as they were.
void bgra_rows_to_rgb_into(std::span<const std::byte> source, std::size_t stride, std::uint32_t width,
                           std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom,
                           std::span<std::uint8_t> rgb);

// The most bytes a GDI capture reads back at once (256 MiB: a 4 × 8K
// desktop); a larger rectangle fails as pixels that did not come back.
inline constexpr std::uint64_t kMaxGdiCaptureBytes = std::uint64_t{1} << 28;

// Copies width × height pixels of the screen at (x, y), in virtual-screen
// pixels (negative left of and above the primary monitor), with BitBlt and
// GetDIBits. OSError "no screen" for a size that is not positive, "the
// screen gave no picture" when the screen has no DC to give, the OSError of
// "BitBlt" with the last error when the copy fails, and "the screen's
// pixels did not come back" when fewer rows than asked are read. Every GDI
// object made is given back, in reverse order, on every path.
std::expected<ScreenPicture, shared::AgentError> agent_capture_screen_gdi(zor::platform::Platform& platform,
                                                                          std::int32_t x, std::int32_t y,
                                                                          std::int32_t width, std::int32_t height);

}  // namespace zor::infra::device_agent::platform
