#pragma once

// The capture step of `get_desktop_state`: the primary screen without the
// agent cursor's overlay, checked, brought down to the requested long edge
// and handed back as base64 text or written to the call's confirmed output
// file, with a report of what became of the overlay.
//
// `capture::capture_lock` is held only from the overlay's exclusion to its
// restore (the restore guard runs on every exit, a failed capture
// included); the PNG checks, the resize, the encoding and the write happen
// after the lock is released. The step blocks for as long as the capture
// takes; a dropped call leaves it running to its end on its worker, which
// restores the overlay itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/tool/tool.h"
#include "platform/function_ref.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::desktop_session {

inline constexpr std::string_view kOverlayExclusionMethod = "win32_display_affinity_exclude_from_capture";

// What became of the agent cursor's overlay: "excluded" (with `method`),
// "not_excluded" (with `reason`, the affinity error) or "not_present".
struct AgentOverlayCapture {
  std::string status;
  std::optional<std::string> method;
  std::optional<std::string> reason;

  // {"status", then "method" and "reason" when present}.
  Json to_json() const;
};

struct DesktopStateImage {
  std::vector<std::uint8_t> png;             // the final picture
  std::optional<std::string> image_base64;   // without an output file
  std::optional<std::string> written_path;   // with one: the path written
  std::uint32_t original_width = 0;          // captured, from its PNG header
  std::uint32_t original_height = 0;
  std::uint32_t width = 0;                   // of `png`, from its header
  std::uint32_t height = 0;
  AgentOverlayCapture agent_overlay_capture;
};

struct DesktopStateImageRequest {
  // The long-edge cap; absent or 0 keeps the captured size.
  std::optional<std::uint32_t> max_image_dimension;
  // Write the picture to the call's confirmed output path
  // (`capture::write_screenshot_out_file`) instead of encoding it as text.
  bool to_file = false;
  // The confirmed output path, as the call's context carries it.
  std::optional<std::string> confirmed_path;
};

// How the screen is captured: `capture_desktop_image` (tests put their
// own picture in its place).
using DesktopImageCapture = platform::FunctionRef<std::expected<std::vector<std::uint8_t>, std::string>()>;

// Fails with the capture's text, "PNG data too small", "not a PNG:
// signature mismatch", "not a PNG: missing IHDR chunk", "unsupported color
// type for resize: {type}", or the file writer's text.
std::expected<DesktopStateImage, std::string> capture_desktop_state_image(platform::Platform& platform,
                                                                          const DesktopStateImageRequest& request);
std::expected<DesktopStateImage, std::string> capture_desktop_state_image(platform::Platform& platform,
                                                                          const DesktopStateImageRequest& request,
                                                                          DesktopImageCapture capture);

}  // namespace zor::driver::platform_windows::desktop_session
