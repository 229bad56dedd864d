#include "driver/platform-windows/tools/zoom/zoom_tool.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/base64.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::zoom {
namespace {

using contract::ToolResult;

constexpr std::string_view kZoomName = "zoom";
constexpr std::string_view kZoomDescription =
    "Zoom into a rectangular region of a window screenshot at full (native) resolution. Use this when "
    "`get_window_state` returned a resized image and you need to read small text, identify icons, or verify UI "
    "details.\n\nCorners, not a size: x1,y1 is the top-left and x2,y2 the bottom-right (x,y,width,height is also "
    "accepted and converted). Coordinates `x1, y1, x2, y2` are in the same pixel space as the screenshot returned by "
    "`get_window_state` (i.e. the resized image if `max_image_dimension` is active). The maximum zoom region width is "
    "500 px in scaled-image coordinates.\n\nA 20% padding is automatically added on every side of the requested "
    "region so the target remains visible even if the caller's coordinates are slightly off.\n\nAfter a zoom, pass "
    "`from_zoom=true` to click/type_text to auto-translate coordinates back to full-window space. Coordinate actions "
    "return `screenshot_context_missing` when no current snapshot contains a screenshot owned by this session. "
    "`from_zoom` actions return `zoom_context_missing` when the zoom was never created or was replaced; call "
    "`get_window_state`, then `zoom`, again on the same connection.\n\nWindows-specific: `window_id` is the "
    "canonical addressing field (HWND). `pid` is preferred when available; otherwise the driver resolves the unique "
    "current snapshot owned by this session and window.";

constexpr std::string_view kWindowIdText = "Missing required integer field window_id.";
constexpr std::string_view kPidText = "pid must be a 32-bit integer";
constexpr std::string_view kCornersText = "Missing required region coordinates (x1, y1, x2, y2).";
constexpr std::string_view kInvalidRegionText = "Invalid region: x2 must be > x1 and y2 must be > y1.";
constexpr std::string_view kZoomedText =
    "✅ Zoomed region captured at native resolution. To click a target in this image, use `click(pid, x, y, "
    "from_zoom=true)` where x,y are pixel coordinates in THIS zoomed image — the driver maps them back "
    "automatically.";

ToolResult error_text(std::string_view text) { return contract::tool_error_result_from_str(text); }

const Json* member(const Json& arguments, std::string_view key) {
  const auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// Absent: no pid. Present: a JSON integer within the signed 32-bit range,
// negative values included; anything else is refused.
std::expected<std::optional<std::int32_t>, ToolResult> read_pid(const Json& arguments) {
  const Json* pid = member(arguments, "pid");
  if (pid == nullptr) return std::nullopt;
  if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(value);
    }
  } else if (pid->is_number_integer()) {
    const auto value = pid->get<std::int64_t>();
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(value);
    }
  }
  return std::unexpected(error_text(kPidText));
}

std::optional<std::uint64_t> read_window_id(const Json& arguments) {
  const Json* window = member(arguments, "window_id");
  if (window == nullptr) return std::nullopt;
  if (window->is_number_unsigned()) return window->get<std::uint64_t>();
  if (window->is_number_integer() && window->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(window->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<double> read_number(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// x2 − x1 as a signed 64-bit integer, truncated toward zero, saturating.
std::int64_t truncated_width(double width) {
  if (width >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(width);
}

std::optional<std::string_view> session_of(const Json& arguments) {
  const Json* session = member(arguments, "_session_id");
  if (session == nullptr || !session->is_string()) return std::nullopt;
  return std::string_view(session->get_ref<const std::string&>());
}

// Window pixels per screenshot pixel of a frame. The store keeps the
// frame's scale the other way round (screenshot pixels per window pixel),
// as the pointer tools read it; a frame without a usable scale counts as
// unscaled, as there.
double native_factor(double stored_scale) {
  if (!std::isfinite(stored_scale) || stored_scale <= 0) return 1.0;
  return 1.0 / stored_scale;
}

ToolResult zoomed_result(const ZoomCrop& crop) {
  ToolResult result;
  result.content.push_back(contract::new_jpeg_image_content(base64_encode(std::span<const std::uint8_t>(crop.jpeg))));
  result.content.emplace_back(contract::TextContent{std::string(kZoomedText), std::nullopt});
  Json structured = Json::object();
  structured["width"] = crop.width;
  structured["height"] = crop.height;
  structured["format"] = "jpeg";
  structured["mime_type"] = "image/jpeg";
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace

const core::tool::ToolDefinition& zoom_definition() {
  static const core::tool::ToolDefinition* definition = [] {
    using core::tool::described_property;
    return new core::tool::ToolDefinition(core::tool::hand_built_definition({
        .name = kZoomName,
        .description = kZoomDescription,
        .required = {"window_id", "x1", "y1", "x2", "y2"},
        .properties =
            {
                {"pid", described_property("integer",
                                           "Optional target process ID. When omitted, the unique current snapshot "
                                           "for this session and HWND is used.")},
                {"window_id", described_property("integer", "HWND of the target window.")},
                {"x1", described_property("number", "Left edge of the region (resized-image pixels).")},
                {"y1", described_property("number", "Top edge of the region (resized-image pixels).")},
                {"x2", described_property("number", "Right edge of the region (resized-image pixels).")},
                {"y2", described_property("number", "Bottom edge of the region (resized-image pixels).")},
            },
        .annotations = {.read_only_hint = true},
    }));
  }();
  return *definition;
}

ToolResult zoom_tool_run(const ZoomEnv& env, const core::tool::CallContext& context, const Json& arguments) {
  // 1 to 6: the arguments, before anything is looked up or captured.
  if (!arguments.is_object()) return error_text(kWindowIdText);
  auto pid = read_pid(arguments);
  if (!pid) return std::move(pid.error());
  const std::optional<std::uint64_t> window_id = read_window_id(arguments);
  if (!window_id) return error_text(kWindowIdText);
  const std::optional<double> x1 = read_number(arguments, "x1");
  const std::optional<double> y1 = read_number(arguments, "y1");
  const std::optional<double> x2 = read_number(arguments, "x2");
  const std::optional<double> y2 = read_number(arguments, "y2");
  if (!x1 || !y1 || !x2 || !y2) return error_text(kCornersText);
  if (*x1 >= *x2 || *y1 >= *y2) return error_text(kInvalidRegionText);
  if (*x2 - *x1 > kZoomMaxRegionWidth) {
    return contract::tool_error_result_from_string(
        fmt::format("Zoom region too wide: {} px > 500 px max. Use a narrower region (max 500 px in scaled-image "
                    "coordinates).",
                    truncated_width(*x2 - *x1)));
  }
  const std::optional<std::string_view> session = session_of(arguments);

  // 8: the frame the coordinates belong to, under the store's lock.
  if (!env.state || !env.state->snapshot_store || env.platform == nullptr) {
    return error_text("zoom: no snapshot store is available for this driver");
  }
  core::snapshot::SnapshotStore& store = *env.state->snapshot_store;
  std::int32_t target_pid = 0;
  core::snapshot::ScreenshotFrameAnswer frame;
  if (*pid) {
    auto found = store.resolve_screenshot_frame(**pid, *window_id, session);
    if (!found) return std::move(found.error());
    target_pid = **pid;
    frame = *found;
  } else {
    auto found = store.find_unique_session_snapshot(*window_id, session);
    if (!found) return std::move(found.error());
    target_pid = found->pid;
    frame = found->frame;
  }

  // 9 and 10: the native region, cropped on a blocking step. The step owns
  // everything it reads, since an abandoned call does not wait for it.
  const double factor = native_factor(frame.scale);
  const NativeRegion region{*x1 * factor, *y1 * factor, *x2 * factor, *y2 * factor};
  ZoomCropJob job = env.crop ? env.crop : ZoomCropJob([](platform::Platform& platform, platform::WindowId window,
                                                         const NativeRegion& native) {
    return crop_window_region(platform, window, native);
  });
  auto cropped = core::tool::run_blocking_step<std::expected<ZoomCrop, std::string>>(
      env.platform->clock(), context.stop, context.deadline,
      [platform = env.platform, job = std::move(job), window = platform::WindowId{frame.window_id}, region] {
        return job(*platform, window, region);
      });
  if (!cropped) return contract::tool_error_result_from_string(std::move(cropped.error().text));
  if (!*cropped) return contract::tool_error_result_from_string("Zoom failed: " + cropped->error());
  const ZoomCrop& crop = **cropped;

  // 11: the context, written only on the snapshot the region was read
  // against.
  const core::snapshot::ZoomContext zoom{frame.window_id, frame.frame_id,  frame.scale,    frame.snapshot_number,
                                         crop.origin_x,   crop.origin_y,   crop.zoom_scale};
  auto recorded = store.set_zoom_context(target_pid, *window_id, session, zoom);
  if (!recorded) return std::move(recorded.error());

  // 12.
  return zoomed_result(crop);
}

std::unique_ptr<core::tool::Tool> make_zoom_tool(const state::ToolMaterials& materials) {
  ZoomEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  return std::make_unique<ZoomTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::zoom
