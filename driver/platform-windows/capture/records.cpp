#include "driver/platform-windows/capture/records.h"

#include <limits>

#include "platform/compositor.h"

namespace zor::driver::platform_windows::capture {
namespace {

// The 32-bit result of a - b or a + b, nothing when it overflows.
std::optional<std::int32_t> cap_checked_sub(std::int32_t a, std::int32_t b) {
  std::int32_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}
std::optional<std::int32_t> cap_checked_add(std::int32_t a, std::int32_t b) {
  std::int32_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

ScreenRect cap_window_rect_of(const WindowCaptureBounds& bounds) {
  return ScreenRect{bounds.left, bounds.top, bounds.width, bounds.height};
}

}  // namespace

std::optional<platform::HResult> CaptureError::hresult() const {
  if (const auto* code = std::get_if<platform::HResult>(&cause_)) return *code;
  return std::nullopt;
}

const CaptureError* CaptureError::inner() const {
  if (const auto* inner = std::get_if<std::shared_ptr<const CaptureError>>(&cause_)) return inner->get();
  return nullptr;
}

std::string system_error_text(const platform::Errors& errors, platform::HResult code) {
  std::string hex = platform::hex_code(code.bits());
  auto message = platform::system_message_text(errors, code.bits());
  if (!message || message->empty()) return hex;
  message->append(" (");
  message->append(hex);
  message->push_back(')');
  return std::move(*message);
}

platform::HResult last_error_hresult(const platform::Errors& errors) {
  const std::uint32_t code = errors.last_error();
  if (code == 0) return platform::HResult{platform::hresult::fail};
  return platform::hresult_from_os_error(code);
}

CaptureError system_capture_error(const platform::Errors& errors, platform::HResult code) {
  return CaptureError(system_error_text(errors, code), code);
}

CaptureResult<WindowCaptureBounds> window_capture_bounds(platform::Platform& platform, platform::WindowId window) {
  auto rect = platform.windows().window_rect(window);
  if (!rect) {
    return std::unexpected(system_capture_error(platform.errors(), last_error_hresult(platform.errors())));
  }
  const auto width = cap_checked_sub(rect->right, rect->left);
  const auto height = cap_checked_sub(rect->bottom, rect->top);
  if (!width || !height || *width <= 0 || *height <= 0) {
    return std::unexpected(CaptureError("window has invalid bounds"));
  }
  WindowCaptureBounds bounds{rect->left, rect->top, *width, *height, std::nullopt};
  if (auto frame = platform.windows().frame_bounds(window)) bounds.frame = *frame;
  return bounds;
}

ScreenRect visible_capture_rect(const WindowCaptureBounds& bounds) {
  if (!bounds.frame) return cap_window_rect_of(bounds);
  const platform::Rect& f = *bounds.frame;
  const auto l = cap_checked_add(f.left, 1);
  const auto t = cap_checked_add(f.top, 1);
  const auto r = cap_checked_sub(f.right, 1);
  const auto b = cap_checked_sub(f.bottom, 1);
  if (!l || !t || !r || !b) return cap_window_rect_of(bounds);
  const auto w = cap_checked_sub(*r, *l);
  const auto h = cap_checked_sub(*b, *t);
  if (!w || !h || *w <= 0 || *h <= 0 || *l < bounds.left || *t < bounds.top) return cap_window_rect_of(bounds);
  // In 64 bits: the offsets and the window's far edges may not fit 32.
  const std::int64_t right_inset = std::int64_t{*l} - bounds.left + *w;
  const std::int64_t bottom_inset = std::int64_t{*t} - bounds.top + *h;
  if (right_inset > bounds.width || bottom_inset > bounds.height) return cap_window_rect_of(bounds);
  return ScreenRect{*l, *t, *w, *h};
}

std::mutex& capture_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<void, std::string> set_window_display_affinity(platform::Platform& platform, platform::WindowId window,
                                                             bool exclude) {
  const std::uint32_t affinity =
      exclude ? platform::display_affinity::exclude_from_capture : platform::display_affinity::none;
  if (auto set = platform.compositor().set_window_display_affinity(window, affinity); !set) {
    const std::string reason = system_error_text(platform.errors(), last_error_hresult(platform.errors()));
    return std::unexpected(std::string("SetWindowDisplayAffinity(") +
                           (exclude ? "WDA_EXCLUDEFROMCAPTURE" : "WDA_NONE") +
                           ") failed on the agent cursor overlay: " + reason +
                           "; excluding it from desktop captures requires Windows 10 version 2004 or later");
  }
  if (exclude) {
    // Two composed frames before the capture starts, so none still shows
    // the overlay.
    if (!platform.compositor().flush().failed()) {
      (void)platform.compositor().flush();
    }
  }
  return {};
}

void restore_window_display_affinity(platform::Platform& platform, platform::WindowId window) {
  (void)set_window_display_affinity(platform, window, false);
}

}  // namespace zor::driver::platform_windows::capture
