#pragma once

// The frame thread of a remote-framebuffer session: it answers the viewer's
// update requests with FramebufferUpdates. Requests that pile up while it
// works are coalesced into one update (full when any of them was), at most
// one update goes out every 33 ms, only the 64 × 64 tiles that changed
// since the last sent frame go out for an incremental request, and each
// tile is a Tight fill (one colour), part of a Tight JPEG (adjacent tiles
// of a tile row merged), or Raw in the viewer's pixel format. A built-in
// arrow goes out as the cursor once per SetEncodings that asks for it, and
// a DesktopSize rectangle leads the first update after the picture's size
// changed; a viewer that cannot take a new size gets nothing until the size
// comes back.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/screen/grabber.h"
#include "infra/device-agent/screen/rfb/records.h"

namespace zor::infra::device_agent::screen::rfb {

inline constexpr std::int32_t kEncodingRaw = 0;
inline constexpr std::int32_t kEncodingTight = 7;
inline constexpr std::int32_t kEncodingDesktopSize = -223;
inline constexpr std::int32_t kEncodingCursor = -239;
inline constexpr std::uint32_t kTileSize = 64;

// JPEG quality by the viewer's quality level 0 to 9.
inline constexpr std::array<std::uint8_t, 10> jpeg_quality_table{20, 30, 40, 50, 55, 60, 70, 75, 80, 90};

// The cursor: 12 × 19, hotspot (0, 0); X black, '.' white, ' ' clear.
inline constexpr int kCursorWidth = 12;
inline constexpr int kCursorHeight = 19;
extern const std::array<const char*, 19> arrow_cursor;

struct UpdateRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const UpdateRect&, const UpdateRect&) = default;
};

// What the viewer's SetPixelFormat and SetEncodings chose.
struct EncoderSettings {
  PixelFormat format = kServerPixelFormat;
  bool tight = false;
  bool desktop_size = false;
  bool cursor = false;
  std::optional<std::uint8_t> quality_level;
  bool cursor_sent = false;
};

// The grab the loop calls before each update: the longest wait in
// nanoseconds → an error, no new frame, or a frame.
using FrameGrab = std::function<GrabResult(std::uint32_t timeout_ns)>;

// The frame thread's body. Returns when the frame channel is closed or the
// viewer channel's receiver is gone. Grab errors are written to standard
// error as "vorn-agent: screen: " and the error's text. Sleeps and instants
// go through `clock`.
void rfb_encode_loop(FrameChannel::Receiver requests, FrameGrab grab, ScreenFrame first, ViewerSender viewer,
                     const Clock& clock);

// The colour of a rectangle whose pixels are all alike, else none.
std::optional<std::array<std::uint8_t, 3>> rfb_solid_rect_colour(const platform::ScreenPicture& frame,
                                                                 const UpdateRect& rect);
// x, y, width, height as big-endian u16 (their low 16 bits), then the
// encoding as a big-endian i32.
void rfb_write_rect_header(std::string& out, const UpdateRect& rect, std::int32_t encoding);
// Tight's compact length: 1 to 3 bytes, 7 bits each but the third.
void rfb_write_compact_length(std::string& out, std::size_t n);
// One pixel in `format`, from 8-bit red, green and blue.
void rfb_write_pixel(std::string& out, const PixelFormat& format, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The 64 × 64 tiles of a picture, in rows from the top, each from the left.
std::vector<UpdateRect> rfb_tiles(std::uint32_t width, std::uint32_t height);
// The tiles in which any pixel row differs (both pictures of one size).
// With `within` (the frame source's word that no pixel outside these
// rectangles changed), only the tiles meeting one of them are compared.
std::vector<UpdateRect> rfb_changed_tiles(const platform::ScreenPicture& current,
                                          const platform::ScreenPicture& previous,
                                          const std::vector<platform::PictureRect>* within = nullptr);
// Applies one SetPixelFormat or SetEncodings (an UpdateRequest changes
// nothing here).
void rfb_apply_settings(EncoderSettings& settings, const FrameRequest& request);
// One FramebufferUpdate of `tiles` of `frame`: the DesktopSize rectangle
// first when `desktop_size`, the cursor when due (marking it sent), the
// fills, then the merged rectangles.
std::string rfb_build_update(const platform::ScreenPicture& frame, const std::vector<UpdateRect>& tiles,
                             EncoderSettings& settings, bool desktop_size);

}  // namespace zor::infra::device_agent::screen::rfb
