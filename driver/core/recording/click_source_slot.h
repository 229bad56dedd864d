#pragma once

// The click-source slot of a recorded click: the recorder makes one for a
// turn of "click", "right_click" or "double_click" whose target window and
// process are known, and the pipeline hands it to the call
// (`CallContext::pointer_capture`). When the click tool had to bring its
// element into view before coordinate input, it captures the target window
// again and deposits the image with the click point in it, or the reason the
// capture failed; closing the turn takes the contents out for the click
// marker and the turn's evidence.
//
// The first pointer action of a call fills the slot; later ones find it
// filled and leave it alone.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zor::driver::core::recording {

// The captured window and where the pointer went, relative to the image.
struct PointerCaptureImage {
  std::vector<std::uint8_t> png;
  double x = 0;
  double y = 0;
};

class ClickSourceSlot {
 public:
  // Error codes a failed capture leaves.
  static constexpr std::string_view kCaptureFailed = "capture_failed";
  static constexpr std::string_view kInvalidCapture = "invalid_capture";

  ClickSourceSlot(std::uint64_t window_id, std::uint32_t pid) : window_id_(window_id), pid_(pid) {}
  ClickSourceSlot(const ClickSourceSlot&) = delete;
  ClickSourceSlot& operator=(const ClickSourceSlot&) = delete;

  std::uint64_t window_id() const { return window_id_; }
  std::uint32_t pid() const { return pid_; }

  // Held from the look at the slot to its filling, so two pointer actions
  // of one call never both capture.
  std::mutex& mutex() const { return mutex_; }

  // The rest need `mutex()` held.
  bool filled() const { return !std::holds_alternative<std::monostate>(contents_); }
  void store_image(PointerCaptureImage image) { contents_ = std::move(image); }
  void store_error(std::string_view code) { contents_ = std::string(code); }
  const PointerCaptureImage* image() const { return std::get_if<PointerCaptureImage>(&contents_); }
  const std::string* error() const { return std::get_if<std::string>(&contents_); }
  // Takes the contents out, leaving the slot empty.
  std::variant<std::monostate, PointerCaptureImage, std::string> take() { return std::exchange(contents_, {}); }

 private:
  const std::uint64_t window_id_;
  const std::uint32_t pid_;
  mutable std::mutex mutex_;
  std::variant<std::monostate, PointerCaptureImage, std::string> contents_;
};

}  // namespace zor::driver::core::recording
