#pragma once

// STAND-IN for the recording scope's pointer-capture slot, which the
// trajectory recording replaces when it wraps recorded calls: the recording
// puts one slot into the context of each recorded call that names the
// window and process it expects, and reads the slot back for the turn's
// evidence (the click image). Until then nothing puts a slot in a call's
// context, and pointer actions capture nothing.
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

class PointerCaptureSlot {
 public:
  // Error codes a failed capture leaves.
  static constexpr std::string_view kCaptureFailed = "capture_failed";
  static constexpr std::string_view kInvalidCapture = "invalid_capture";

  PointerCaptureSlot(std::uint64_t window_id, std::uint32_t pid) : window_id_(window_id), pid_(pid) {}
  PointerCaptureSlot(const PointerCaptureSlot&) = delete;
  PointerCaptureSlot& operator=(const PointerCaptureSlot&) = delete;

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

 private:
  const std::uint64_t window_id_;
  const std::uint32_t pid_;
  mutable std::mutex mutex_;
  std::variant<std::monostate, PointerCaptureImage, std::string> contents_;
};

}  // namespace zor::driver::core::recording
