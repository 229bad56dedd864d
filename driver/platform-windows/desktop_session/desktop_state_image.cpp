#include "driver/platform-windows/desktop_session/desktop_state_image.h"

#include <mutex>
#include <span>
#include <utility>

#include "common/base64.h"
#include "lib/image/png_header.h"
#include "lib/image/screenshot_image.h"
#include "driver/platform-windows/capture/records.h"
#include "driver/platform-windows/capture/screenshot_out_file.h"
#include "driver/platform-windows/desktop_session/desktop_capture.h"
#include "driver/platform-windows/overlay/senders.h"

namespace zor::driver::platform_windows::desktop_session {
namespace {

namespace pf = zor::platform;

using CaptureOutcome = std::expected<std::vector<std::uint8_t>, std::string>;

// Puts the overlay back to WDA_NONE when it goes, whatever ended the
// capture.
struct OverlayAffinityRestore {
  OverlayAffinityRestore(pf::Platform& platform, pf::WindowId overlay) : platform(platform), overlay(overlay) {}
  OverlayAffinityRestore(const OverlayAffinityRestore&) = delete;
  OverlayAffinityRestore& operator=(const OverlayAffinityRestore&) = delete;
  ~OverlayAffinityRestore() { capture::restore_window_display_affinity(platform, overlay); }
  pf::Platform& platform;
  pf::WindowId overlay;
};

// The capture with the overlay kept out of it where that works; under the
// process's capture lock from the exclusion to the restore.
CaptureOutcome capture_without_overlay(pf::Platform& platform, DesktopImageCapture capture,
                                       AgentOverlayCapture& report) {
  std::lock_guard hold(capture::capture_lock());
  const pf::WindowId overlay{overlay::overlay_window_handle()};
  if (!overlay) {
    report.status = "not_present";
    return capture();
  }
  auto excluded = capture::set_window_display_affinity(platform, overlay, true);
  if (!excluded) {
    report.status = "not_excluded";
    report.reason = std::move(excluded.error());
    return capture();
  }
  OverlayAffinityRestore restore(platform, overlay);
  report.status = "excluded";
  report.method = std::string(kOverlayExclusionMethod);
  return capture();
}

}  // namespace

Json AgentOverlayCapture::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  if (method) out["method"] = *method;
  if (reason) out["reason"] = *reason;
  return out;
}

std::expected<DesktopStateImage, std::string> capture_desktop_state_image(pf::Platform& platform,
                                                                          const DesktopStateImageRequest& request) {
  const auto capture = [&]() { return capture_desktop_image(platform); };
  return capture_desktop_state_image(platform, request, capture);
}

std::expected<DesktopStateImage, std::string> capture_desktop_state_image(pf::Platform& platform,
                                                                          const DesktopStateImageRequest& request,
                                                                          DesktopImageCapture capture) {
  DesktopStateImage image;
  auto captured = capture_without_overlay(platform, capture, image.agent_overlay_capture);
  if (!captured) return std::unexpected(std::move(captured.error()));

  const auto original = image::png_dimensions(*captured);
  if (!original) return std::unexpected(original.error());
  image.original_width = original->width;
  image.original_height = original->height;

  std::vector<std::uint8_t> png = std::move(*captured);
  const std::uint32_t cap = request.max_image_dimension.value_or(0);
  if (cap != 0 && cap < std::max(original->width, original->height)) {
    auto scaled = image::encode_screenshot_image(image::PngSource{std::move(png)}, cap, false, 0);
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    png = std::move(scaled->bytes);
  }
  const auto final_size = image::png_dimensions(png);
  if (!final_size) return std::unexpected(final_size.error());
  image.width = final_size->width;
  image.height = final_size->height;

  if (request.to_file) {
    core::tool::CallContext context;
    context.confirmed_path = request.confirmed_path;
    auto written = capture::write_screenshot_out_file(platform, context, png);
    if (!written) return std::unexpected(std::move(written.error()));
    image.written_path = std::move(*written);
  } else {
    image.image_base64 = base64_encode(std::span<const std::uint8_t>(png));
  }
  image.png = std::move(png);
  return image;
}

}  // namespace zor::driver::platform_windows::desktop_session
