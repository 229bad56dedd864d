#pragma once

// The clipboard on the person's desktop, through the seam's clipboard:
// reading what it holds (a picture as PNG, else text) and writing text or a
// PNG picture.
//
// The clipboard layer opens the clipboard with no owner window, trying 6
// times 5 ms apart (the seam's sleep), and closes it while the thread wears
// the anonymous token. Every path closes what it opened and frees the
// blocks the clipboard did not take. Pictures are decoded under a 512 MiB
// budget (a picture whose pixels would pass it is refused from its header)
// and go on the clipboard both as CF_DIBV5 and in the registered "PNG"
// format after one empty.
//
// Reading degrades: a picture that cannot be read falls back to the text,
// text that cannot be read to empty text. Writing reports every failure:
// BadRequest for what the caller can correct (the media type, bytes that
// are not a PNG), OSError with the layer's text for what the computer
// refused.

#include <expected>
#include <string_view>

#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// The layer's failure texts.
inline constexpr std::string_view kClipboardHeld =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardFormatMissing =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kClipboardUnsupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view kClipboardConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
inline constexpr std::string_view kClipboardUnknownPrefix = "Unknown error while interacting with the clipboard: ";

inline constexpr int kClipboardOpenAttempts = 6;
inline constexpr std::uint32_t kClipboardOpenPauseMs = 5;
inline constexpr std::uint64_t kClipboardPictureBudget = 536870912;  // 512 MiB

// A picture ("image/png", 8-bit RGBA) when the registered "PNG" format or
// CF_DIBV5 holds one that reads, else the CF_UNICODETEXT text, else empty
// text. Errs only when the PNG encoder fails.
std::expected<ClipboardContent, shared::AgentError> clipboard_read(zor::platform::Platform& desktop);

// No media type: the bytes as text (ill-formed UTF-8 as U+FFFD) under
// CF_UNICODETEXT. Exactly "image/png": the PNG decoded, turned into 8-bit
// RGBA, and placed as CF_DIBV5 and "PNG". Any other media type is refused
// with the clipboard untouched.
std::expected<void, shared::AgentError> clipboard_write(zor::platform::Platform& desktop,
                                                        const ClipboardContent& content);

}  // namespace zor::infra::device_agent::platform
