#include "driver/platform-windows/tools/click/pointer_checks.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "lib/image/png_check.h"
#include "driver/core/recording/click_source_slot.h"
#include "driver/platform-windows/tools/click/click_facilities.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

std::string pointer_window_hex(platform::WindowId window) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(window.value));
  return buffer;
}

std::string pointer_point_text(platform::Point point) {
  return "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
}

contract::ToolResult pointer_refusal(std::string_view code, std::string text_item, const std::string& message) {
  Json refusal = Json::object();
  refusal["code"] = code;
  refusal["message"] = message;
  Json structured = Json::object();
  structured["status"] = "refused";
  structured["code"] = code;
  structured["effect"] = "refused";
  structured["refusal"] = std::move(refusal);
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(text_item)),
                                              std::move(structured));
}

// Message A: the point is on no display.
contract::ToolResult off_desktop_refusal(platform::WindowId window, std::uint64_t row, platform::Point point,
                                         std::string_view verb) {
  std::string message = "Element [" + std::to_string(row) + "] resolves to " + pointer_point_text(point) +
                        " inside window 0x" + pointer_window_hex(window) +
                        ", but that point is outside the live Windows virtual desktop. The bounds may be a stale "
                        "iconic position, so " +
                        std::string(verb) +
                        " was refused before input dispatch. Restore or move the window onto a display, then "
                        "re-snapshot with get_window_state before retrying.";
  return pointer_refusal("element_not_visible", message, message);
}

// Message B: the element cannot be brought into view.
contract::ToolResult not_actionable_refusal(std::uint64_t row, platform::Point point, std::string_view verb) {
  std::string message = "Element [" + std::to_string(row) + "] resolves to " + pointer_point_text(point) +
                        " but is not visibly actionable — tried UIA ScrollIntoView but it is still off-screen, so " +
                        std::string(verb) +
                        " would land on whatever covers that point. Make the window taller or scroll the region "
                        "into view, then retry.";
  return pointer_refusal("element_not_visible", message, message);
}

bool rect_holds(const platform::Rect& rect, platform::Point point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The window's rectangle, when it can be read (no window: none).
std::optional<platform::Rect> readable_window_rect(platform::Platform& platform, platform::WindowId window) {
  if (!window) return std::nullopt;
  auto rect = platform.windows().window_rect(window);
  if (!rect) return std::nullopt;
  return *rect;
}

bool on_virtual_desktop(platform::Platform& platform, platform::Point point) {
  platform::Windows& windows = platform.windows();
  const std::int64_t left = windows.system_metric(platform::system_metric::x_virtual_screen);
  const std::int64_t top = windows.system_metric(platform::system_metric::y_virtual_screen);
  const std::int64_t width = windows.system_metric(platform::system_metric::cx_virtual_screen);
  const std::int64_t height = windows.system_metric(platform::system_metric::cy_virtual_screen);
  if (width < 1 || height < 1) return false;
  return left <= point.x && point.x < left + width && top <= point.y && point.y < top + height;
}

std::expected<platform::Point, contract::ToolResult> scroll_into_view(ClickFacilities& facilities,
                                                                      const ResolvedElement& element,
                                                                      platform::WindowId window, std::uint64_t row,
                                                                      platform::Point point, std::string_view verb) {
  const platform::ElementRef* uia = element.uia_element();
  std::optional<platform::Point> scrolled;
  if (uia != nullptr) scrolled = facilities.element_visible_point(window, *uia);
  if (!scrolled) return std::unexpected(not_actionable_refusal(row, point, verb));
  if (const auto rect = readable_window_rect(facilities.platform(), window); rect && !rect_holds(*rect, *scrolled)) {
    return std::unexpected(not_actionable_refusal(row, point, verb));
  }
  return *scrolled;
}

std::optional<std::string_view> session_of_call(const Json& arguments) {
  const Json* session = find_member(arguments, "_session_id");
  if (session == nullptr || !session->is_string()) return std::nullopt;
  return std::string_view(session->get_ref<const std::string&>());
}

}  // namespace

std::optional<contract::ToolResult> refuse_if_window_minimized(platform::Platform& platform, platform::WindowId window,
                                                               std::uint64_t row, platform::Point point,
                                                               std::string_view verb) {
  if (!window || !platform.windows().is_minimized(window)) return std::nullopt;
  const std::string message =
      "Element [" + std::to_string(row) + "] resolves to " + pointer_point_text(point) +
      ", which is the Win32 iconic sentinel rather than a location on any display — window 0x" +
      pointer_window_hex(window) + " is minimized, so " + std::string(verb) +
      " would be posted off-screen and silently do nothing. Call bring_to_front with this window_id to restore it, "
      "then re-snapshot with get_window_state before retrying.";
  return pointer_refusal("window_minimized", "refused (window_minimized): " + message, message);
}

std::expected<platform::Point, contract::ToolResult> check_element_visible(ClickFacilities& facilities,
                                                                           const ResolvedElement& element,
                                                                           platform::WindowId window,
                                                                           std::uint64_t row, platform::Point point,
                                                                           std::string_view verb) {
  platform::Platform& platform = facilities.platform();
  if (auto refusal = refuse_if_window_minimized(platform, window, row, point, verb)) {
    return std::unexpected(std::move(*refusal));
  }
  if (const auto rect = readable_window_rect(platform, window); rect && !rect_holds(*rect, point)) {
    if (!element.in_cache() || element.msaa) return std::unexpected(not_actionable_refusal(row, point, verb));
    return scroll_into_view(facilities, element, window, row, point, verb);
  }
  if (!on_virtual_desktop(platform, point)) return std::unexpected(off_desktop_refusal(window, row, point, verb));
  if (!element.in_cache()) return point;
  if (element.msaa) {
    if (element.read_while_minimized) return std::unexpected(not_actionable_refusal(row, point, verb));
    return point;
  }
  const platform::ElementRef* uia = element.uia_element();
  // A failed read counts as on-screen.
  const bool offscreen = uia != nullptr && facilities.element_is_offscreen(*uia).value_or(false);
  if (offscreen || element.read_while_minimized) return scroll_into_view(facilities, element, window, row, point, verb);
  return point;
}

std::optional<platform::Point> reread_element_click_point(ClickFacilities& facilities, ResolvedElement element,
                                                          platform::WindowId window) {
  const platform::ElementRef* uia = element.uia_element();
  if (uia == nullptr) return std::nullopt;
  return facilities.element_visible_point(window, *uia);
}

std::expected<double, contract::ToolResult> action_coordinate_scale(const core::snapshot::SnapshotStore& store,
                                                                    const Json& arguments, std::uint32_t pid,
                                                                    platform::WindowId window) {
  const Json* native = find_member(arguments, "_native_window_pixels");
  if (native != nullptr && native->is_boolean() && native->get<bool>()) return 1.0;
  auto frame = store.resolve_screenshot_frame(static_cast<std::int32_t>(pid), window.value, session_of_call(arguments));
  if (!frame) return std::unexpected(std::move(frame.error()));
  // The store keeps screenshot pixels per window pixel; a frame without a
  // usable scale is taken as unscaled.
  if (!std::isfinite(frame->scale) || frame->scale <= 0) return 1.0;
  return 1.0 / frame->scale;
}

std::expected<ZoomPointMapping, contract::ToolResult> zoom_point_mapping(const core::snapshot::SnapshotStore& store,
                                                                         const Json& arguments, std::uint32_t pid,
                                                                         platform::WindowId window) {
  auto zoom = store.find_zoom_context(static_cast<std::int32_t>(pid), window.value, session_of_call(arguments));
  if (!zoom) return std::unexpected(std::move(zoom.error()));
  return ZoomPointMapping{zoom->zoom_scale, zoom->origin_x, zoom->origin_y};
}

void capture_window_for_pointer_action(ClickFacilities& facilities, const core::tool::CallContext& context,
                                       platform::WindowId window, std::uint32_t pid, platform::Point screen) {
  const std::shared_ptr<core::recording::ClickSourceSlot>& slot = context.pointer_capture;
  if (!slot || slot->window_id() != window.value || slot->pid() != pid) return;
  std::lock_guard lock(slot->mutex());
  if (slot->filled()) return;
  using Slot = core::recording::ClickSourceSlot;

  auto image = facilities.capture_window(window);
  if (!image || image->occluded || !image->screen_rect) {
    slot->store_error(Slot::kCaptureFailed);
    return;
  }
  const capture::ScreenRect& rect = *image->screen_rect;
  const std::int64_t rx = std::int64_t{screen.x} - rect.x;
  const std::int64_t ry = std::int64_t{screen.y} - rect.y;
  if (rx < 0 || ry < 0 || rx >= rect.width || ry >= rect.height) {
    slot->store_error(Slot::kCaptureFailed);
    return;
  }
  const auto header =
      image::read_png_header(std::span<const std::uint8_t>(image->png), image::PngLimits{});
  if (!header || rx >= header->width || ry >= header->height) {
    slot->store_error(Slot::kInvalidCapture);
    return;
  }
  slot->store_image(core::recording::PointerCaptureImage{std::move(image->png), static_cast<double>(rx),
                                                         static_cast<double>(ry)});
}

bool window_gone_or_hidden(platform::Platform& platform, platform::WindowId window) {
  return !platform.windows().is_window(window) || !platform.windows().is_visible(window);
}

}  // namespace zor::driver::platform_windows::tools::click
