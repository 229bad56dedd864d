#include "driver/platform-windows/uia/chromium_widget.h"

#include <cstdint>
#include <optional>

#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/win32/window_classification.h"

namespace zor::driver::platform_windows::uia {
namespace {

// The element's native window; nothing when it has none or the read fails.
std::optional<platform::WindowId> element_native_window(const platform::ElementRef& element) {
  const auto value = element->current_property(platform::uia_property::native_window_handle);
  if (!value) return std::nullopt;
  const auto handle = value->as_int32();
  if (!handle || *handle == 0) return std::nullopt;
  // The property carries the handle's 32 significant bits.
  return platform::WindowId{static_cast<std::uint32_t>(*handle)};
}

// The native window of the nearest raw-view ancestor that has one.
std::optional<platform::WindowId> ancestor_native_window(platform::Platform& platform,
                                                         const platform::ElementRef& element) {
  if (!ensure_com_mta(platform)) return std::nullopt;
  auto automation = platform.accessibility().create_automation();
  if (!automation || !*automation) return std::nullopt;
  auto walker = (*automation)->raw_view_walker();
  if (!walker || !*walker) return std::nullopt;
  platform::ElementRef current = element;
  for (int step = 0; step < kChromiumWidgetWalkLimit; ++step) {
    auto parent = (*walker)->parent_element(current);
    if (!parent || !*parent) return std::nullopt;
    current = std::move(*parent);
    if (auto window = element_native_window(current)) return window;
  }
  return std::nullopt;
}

}  // namespace

bool element_in_chromium_widget_job(platform::Platform& platform, const platform::ElementRef& element, bool from_msaa,
                                    platform::WindowId target) {
  if (from_msaa || !element) return false;
  std::optional<platform::WindowId> start = element_native_window(element);
  if (!start) start = ancestor_native_window(platform, element);
  if (!start) return false;
  platform::WindowId window = *start;
  for (int tested = 0; tested < kChromiumWidgetWalkLimit; ++tested) {
    if (!window) return false;
    if (win32::is_chromium_widget_window(platform, window)) return true;
    if (window == target) return false;
    window = platform.windows().ancestor(window, platform::Ancestor::parent);
  }
  return false;
}

}  // namespace zor::driver::platform_windows::uia
