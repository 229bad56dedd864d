#include "driver/platform-windows/tools/click/capture_binding.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "driver/core/capture/capture_id.h"
#include "lib/image/png_header.h"
#include "driver/platform-windows/tools/click/click_facilities.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

namespace cc = core::capture;

// The size in the live image's header; the bytes are let go by the caller
// right after.
std::expected<image::PngSize, std::string> binding_frame_size(const std::vector<std::uint8_t>& png) {
  auto size = image::png_dimensions(png);
  if (!size) return size;
  if (size->width == 0 || size->height == 0) return std::unexpected(std::string("capture dimensions must be positive"));
  return size;
}

std::string binding_window_hex(platform::WindowId window) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(window.value));
  return buffer;
}

std::expected<std::vector<std::uint8_t>, std::string> binding_live_capture(ClickFacilities& facilities,
                                                                          const CaptureActionTarget& target) {
  if (target.desktop) return facilities.capture_desktop();
  platform::Windows& windows = facilities.platform().windows();
  if (!windows.is_window(target.window)) return std::unexpected(std::string("native window was replaced"));
  const auto owner = windows.thread_process(target.window);
  if (!owner || owner->process != target.pid) {
    return std::unexpected(std::string("native window owner changed after capture"));
  }
  auto image = facilities.capture_window(target.window);
  if (!image) return std::unexpected(image.error().message());
  if (image->occluded) return std::unexpected("cannot capture occluded window 0x" + binding_window_hex(target.window));
  return std::move(image->png);
}

}  // namespace

CaptureAdmissionError CaptureAdmissionError::invalid_id() {
  CaptureAdmissionError error;
  error.invalid_id_ = true;
  return error;
}

CaptureAdmissionError CaptureAdmissionError::registry(cc::CaptureResolveError kind) {
  CaptureAdmissionError error;
  error.kind_ = kind;
  return error;
}

CaptureAdmissionError CaptureAdmissionError::message(std::string text) {
  CaptureAdmissionError error;
  error.text_ = std::move(text);
  return error;
}

std::string CaptureAdmissionError::display() const {
  if (invalid_id_) return "capture id has an invalid format";
  if (kind_) return std::string(cc::capture_resolve_error_display(*kind_));
  return text_;
}

std::string_view CaptureAdmissionError::code() const {
  if (invalid_id_) return "capture_id_invalid";
  if (!kind_) return "capture_action_refused";
  switch (*kind_) {
    case cc::CaptureResolveError::not_found: return "capture_not_found";
    case cc::CaptureResolveError::expired: return "capture_expired";
    case cc::CaptureResolveError::generation_mismatch: return "capture_generation_mismatch";
    case cc::CaptureResolveError::target_mismatch: return "capture_target_mismatch";
    case cc::CaptureResolveError::invalid_screenshot_point:
    case cc::CaptureResolveError::invalid_mapped_point: return "capture_coordinate_invalid";
    case cc::CaptureResolveError::native_action_frame_mismatch: return "capture_frame_mismatch";
  }
  return "capture_action_refused";
}

std::expected<std::optional<CapturePoint>, CaptureAdmissionError> admit_capture_point(
    ClickFacilities& facilities, cc::CaptureRegistry& registry, const Json& arguments,
    const CaptureActionTarget& target, CapturePoint point) {
  const Json* id_text = find_member(arguments, "capture_id");
  if (id_text == nullptr || !id_text->is_string()) return std::optional<CapturePoint>();

  image::PngSize size;
  {
    auto png = binding_live_capture(facilities, target);
    if (!png) return std::unexpected(CaptureAdmissionError::message(std::move(png.error())));
    auto read = binding_frame_size(*png);
    if (!read) return std::unexpected(CaptureAdmissionError::message(std::move(read.error())));
    size = *read;
  }

  auto key = registry.capture_session_key(arguments);
  if (!key) {
    return std::unexpected(CaptureAdmissionError::message(
        std::string(cc::capture_registry_error_display(cc::CaptureRegistryError::invalid_binding))));
  }
  const auto id = cc::parse_capture_id(id_text->get_ref<const std::string&>());
  if (!id) return std::unexpected(CaptureAdmissionError::invalid_id());

  const cc::CaptureResolveRequest request{
      .target = target.desktop ? cc::CaptureTarget::desktop()
                               : cc::CaptureTarget::window(target.pid, target.window.value),
      .key = std::move(*key),
      .id = *id,
      .native_width = size.width,
      .native_height = size.height,
      .x = point.x,
      .y = point.y,
  };
  auto resolved = registry.resolve_capture_point(request);
  if (!resolved) return std::unexpected(CaptureAdmissionError::registry(resolved.error()));
  return std::optional<CapturePoint>(CapturePoint{resolved->x, resolved->y});
}

std::expected<platform::Point, std::string> capture_point_to_i32(CapturePoint point) {
  const double x = std::round(point.x);
  const double y = std::round(point.y);
  const auto fits = [](double v) { return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0; };
  if (!fits(x) || !fits(y)) {
    return std::unexpected(std::string("capture action coordinate is outside the Windows pixel range"));
  }
  return platform::Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

contract::ToolResult capture_refusal_result(const CaptureAdmissionError& error) {
  const std::string display = error.display();
  Json structured = Json::object();
  structured["code"] = error.code();
  structured["effect"] = "refused";
  structured["detail"] = display;
  return contract::tool_result_set_structured(
      contract::tool_error_result_from_string("Capture-bound click refused: " + display), std::move(structured));
}

}  // namespace zor::driver::platform_windows::tools::click
