#pragma once

// GDI on the simulated desktop: device contexts and bitmaps in the world's
// `gdi` state, pixels from the screen painter (World::compose_screen:
// windows whose display affinity excludes them from capture are left out,
// layered ones unless CAPTUREBLT) and each window's own content
// (World::render_window). As on the real system, BitBlt from the screen
// or a window DC and PrintWindow write colour only: the fourth byte of
// every pixel they put into a bitmap is 0.
//
// Fault plan: every call is a rule's call ("get_dc", "get_window_dc",
// "release_dc", "create_compatible_dc", "delete_dc",
// "create_compatible_bitmap", "select_object", "delete_object",
// "print_window", "bit_blt", "get_di_bits"). A `fail` rule makes the call
// answer its null value (GetDC: kInvalidDeviceContext) with the rule's
// code as the last error; a `null_result` rule its null value alone.
// Nothing is handed out or changed by a call a rule stopped.

#include <cstddef>
#include <optional>

#include "platform/gdi.h"

namespace zor::platform::sim {

struct World;

// The GDI objects out now.
struct GdiCounts {
  std::size_t device_contexts = 0;  // screen, window and memory DCs not given back
  std::size_t bitmaps = 0;          // bitmaps not deleted
  friend bool operator==(const GdiCounts&, const GdiCounts&) = default;
};

class SimGdi final : public Gdi {
 public:
  explicit SimGdi(World& world) : world_(world) {}

  DeviceContext screen_dc() override;
  DeviceContext window_dc(WindowId window) override;
  bool release_dc(WindowId window, DeviceContext dc) override;
  DeviceContext create_compatible_dc(DeviceContext dc) override;
  bool delete_dc(DeviceContext dc) override;
  Bitmap create_compatible_bitmap(DeviceContext dc, std::int32_t width, std::int32_t height) override;
  Bitmap select_object(DeviceContext dc, Bitmap bitmap) override;
  bool delete_object(Bitmap bitmap) override;
  bool print_window(WindowId window, DeviceContext dc, std::uint32_t flags) override;
  bool bit_blt(DeviceContext target, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
               DeviceContext source, std::int32_t sx, std::int32_t sy, std::uint32_t rop) override;
  std::int32_t get_di_bits(DeviceContext dc, Bitmap bitmap, std::uint32_t first_line, std::uint32_t lines,
                           std::span<std::byte> bits, const DibRequest& request) override;
  DibSection create_dib_section(DeviceContext dc, const BitmapInfoHeader& header, std::uint32_t usage) override;
  // Each update that took effect is logged (SimDesktop::layered_updates).
  bool update_layered_window_indirect(WindowId window, const UpdateLayeredWindowInfo& info) override;

  // What tests read and set.
  GdiCounts counts() const;
  // GetDIBits copies at most `limit` rows per call (nothing: all asked).
  void set_dib_line_limit(std::optional<std::uint32_t> limit);

 private:
  World& world_;
};

// The system's stock 1 × 1 bitmap every memory DC starts with.
inline constexpr Bitmap kStockBitmap{0x0185000F};

// The most pixels one bitmap may hold (256 MiB of pixels, three 8K
// screens' worth); more fails as the system does when out of memory.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t{1} << 26;

}  // namespace zor::platform::sim
