#include "infra/device-agent/screen/rfb/encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <variant>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "lib/image/jpeg_writer.h"
#include "infra/device-agent/shared/console.h"

namespace zor::infra::device_agent::screen::rfb {

using namespace std::chrono_literals;
using platform::ScreenPicture;

const std::array<const char*, 19> arrow_cursor{
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ",
    "X.....X     ", "X......X    ", "X.......X   ", "X........X  ", "X.........X ", "X......XXXXX",
    "X...X..X    ", "X..XX..X    ", "X.X  X..X   ", "XX   X..X   ", "X     X..X  ", "      X..X  ",
    "       XX   ",
};

namespace {

// A pause on the session's clock (a clock the tests move ends it when it
// passes the pause's end).
void pause_on(const Clock& clock, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, never, clock.now() + duration, {}, [] { return false; });
}

void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

void put_i32(std::string& out, std::int32_t signed_value) {
  auto value = static_cast<std::uint32_t>(signed_value);
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

bool tight_usable(const EncoderSettings& settings) {
  const PixelFormat& f = settings.format;
  return settings.tight && f.bits_per_pixel == 32 && f.depth == 24 && f.true_colour && f.red_max == 255 &&
         f.green_max == 255 && f.blue_max == 255;
}

const std::uint8_t* pixel_at(const ScreenPicture& frame, std::uint32_t x, std::uint32_t y) {
  return frame.rgb.data() + (std::size_t{y} * frame.width + x) * 3;
}

// `colour`: the rectangle's one colour when already known; `known_mixed`:
// it is known not to be one colour (a tile the sorting found mixed, or a run
// of them).
void write_rect(std::string& out, const ScreenPicture& frame, const UpdateRect& rect, const EncoderSettings& settings,
                bool tight, std::optional<std::array<std::uint8_t, 3>> colour = std::nullopt,
                bool known_mixed = false) {
  if (tight) {
    if (!colour && !known_mixed) {
      colour = rfb_solid_rect_colour(frame, rect);
    }
    if (colour) {
      rfb_write_rect_header(out, rect, kEncodingTight);
      out.push_back(static_cast<char>(0x80));
      out.append(reinterpret_cast<const char*>(colour->data()), 3);
      return;
    }
    if (settings.quality_level) {
      std::vector<std::uint8_t> rgb(std::size_t{rect.width} * rect.height * 3);
      for (std::uint32_t row = 0; row < rect.height; ++row) {
        std::memcpy(rgb.data() + std::size_t{row} * rect.width * 3, pixel_at(frame, rect.x, rect.y + row),
                    std::size_t{rect.width} * 3);
      }
      std::uint8_t quality = jpeg_quality_table[std::min<std::uint8_t>(*settings.quality_level, 9)];
      image::PixelView view{rgb.data(), rect.width, rect.height, 3};
      auto jpeg = image::write_jpeg(
          view, quality,
          quality < 90 ? image::ChromaSampling::half : image::ChromaSampling::full);
      if (jpeg) {
        rfb_write_rect_header(out, rect, kEncodingTight);
        out.push_back(static_cast<char>(0x90));
        rfb_write_compact_length(out, jpeg->size());
        out.append(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        return;
      }
    }
  }
  rfb_write_rect_header(out, rect, kEncodingRaw);
  const std::size_t bytes = settings.format.bits_per_pixel == 32 ? 4 : settings.format.bits_per_pixel == 16 ? 2 : 1;
  out.reserve(out.size() + std::size_t{rect.width} * rect.height * bytes);
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::uint8_t* p = pixel_at(frame, rect.x, rect.y + row);
    for (std::uint32_t col = 0; col < rect.width; ++col, p += 3) {
      rfb_write_pixel(out, settings.format, p[0], p[1], p[2]);
    }
  }
}

void write_cursor(std::string& out, const PixelFormat& format) {
  rfb_write_rect_header(out, UpdateRect{0, 0, kCursorWidth, kCursorHeight}, kEncodingCursor);
  for (const char* row : arrow_cursor) {
    for (int i = 0; i < kCursorWidth; ++i) {
      std::uint8_t v = row[i] == '.' ? 255 : 0;
      rfb_write_pixel(out, format, v, v, v);
    }
  }
  for (const char* row : arrow_cursor) {
    std::uint8_t mask[2] = {0, 0};
    for (int i = 0; i < kCursorWidth; ++i) {
      if (row[i] != ' ') {
        mask[i / 8] |= static_cast<std::uint8_t>(1U << (7 - i % 8));
      }
    }
    out.push_back(static_cast<char>(mask[0]));
    out.push_back(static_cast<char>(mask[1]));
  }
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> rfb_solid_rect_colour(const ScreenPicture& frame, const UpdateRect& rect) {
  // The first row pixel by pixel against the top-left pixel; every later
  // row byte for byte against the first.
  const std::uint8_t* first = pixel_at(frame, rect.x, rect.y);
  const std::uint8_t* p = first;
  for (std::uint32_t col = 0; col < rect.width; ++col, p += 3) {
    if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) {
      return std::nullopt;
    }
  }
  const std::size_t row_bytes = std::size_t{rect.width} * 3;
  for (std::uint32_t row = 1; row < rect.height; ++row) {
    if (std::memcmp(pixel_at(frame, rect.x, rect.y + row), first, row_bytes) != 0) {
      return std::nullopt;
    }
  }
  return std::array<std::uint8_t, 3>{first[0], first[1], first[2]};
}

void rfb_write_rect_header(std::string& out, const UpdateRect& rect, std::int32_t encoding) {
  put_u16(out, rect.x & 0xFFFF);
  put_u16(out, rect.y & 0xFFFF);
  put_u16(out, rect.width & 0xFFFF);
  put_u16(out, rect.height & 0xFFFF);
  put_i32(out, encoding);
}

void rfb_write_compact_length(std::string& out, std::size_t n) {
  out.push_back(static_cast<char>((n & 0x7F) | (n >= 128 ? 0x80 : 0)));
  if (n >= 128) {
    out.push_back(static_cast<char>(((n >> 7) & 0x7F) | (n >= 16384 ? 0x80 : 0)));
    if (n >= 16384) {
      out.push_back(static_cast<char>((n >> 14) & 0xFF));
    }
  }
}

void rfb_write_pixel(std::string& out, const PixelFormat& format, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto scale = [](std::uint8_t c, std::uint16_t max) {
    return static_cast<std::uint32_t>((std::uint32_t{c} * max + 127) / 255);
  };
  std::uint32_t value = (scale(r, format.red_max) << (format.red_shift % 32)) |
                        (scale(g, format.green_max) << (format.green_shift % 32)) |
                        (scale(b, format.blue_max) << (format.blue_shift % 32));
  int bytes = format.bits_per_pixel == 32 ? 4 : format.bits_per_pixel == 16 ? 2 : 1;
  for (int i = 0; i < bytes; ++i) {
    int shift = format.big_endian ? 8 * (bytes - 1 - i) : 8 * i;
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

std::vector<UpdateRect> rfb_tiles(std::uint32_t width, std::uint32_t height) {
  std::vector<UpdateRect> tiles;
  for (std::uint32_t y = 0; y < height; y += kTileSize) {
    for (std::uint32_t x = 0; x < width; x += kTileSize) {
      tiles.push_back(UpdateRect{x, y, std::min(kTileSize, width - x), std::min(kTileSize, height - y)});
    }
  }
  return tiles;
}

std::vector<UpdateRect> rfb_changed_tiles(const ScreenPicture& current, const ScreenPicture& previous,
                                          const std::vector<platform::PictureRect>* within) {
  // Row by row through each tile row, in memory order: a pixel row equal
  // across the span of the tiles still to compare clears them all at once;
  // otherwise each such tile compares its part of the row and, once found
  // changed, is compared no further.
  std::vector<UpdateRect> changed;
  if (current.width == 0 || current.height == 0) {
    return changed;
  }
  const std::size_t row_bytes = std::size_t{current.width} * 3;
  const std::uint32_t columns = (current.width + kTileSize - 1) / kTileSize;
  const std::uint32_t tile_rows = (current.height + kTileSize - 1) / kTileSize;
  // 0: not compared (nothing there changed); 1: to compare; 2: changed.
  enum : std::uint8_t { kSkip = 0, kCompare = 1, kChanged = 2 };
  std::vector<std::uint8_t> marks(std::size_t{columns} * tile_rows, within ? kSkip : kCompare);
  if (within) {
    for (const platform::PictureRect& rect : *within) {
      if (rect.width == 0 || rect.height == 0 || rect.x >= current.width || rect.y >= current.height) {
        continue;
      }
      const std::uint32_t right = rect.x + std::min(rect.width, current.width - rect.x);
      const std::uint32_t bottom = rect.y + std::min(rect.height, current.height - rect.y);
      for (std::uint32_t row = rect.y / kTileSize; row <= (bottom - 1) / kTileSize; ++row) {
        for (std::uint32_t column = rect.x / kTileSize; column <= (right - 1) / kTileSize; ++column) {
          marks[std::size_t{row} * columns + column] = kCompare;
        }
      }
    }
  }
  for (std::uint32_t row = 0; row < tile_rows; ++row) {
    std::uint8_t* mark = marks.data() + std::size_t{row} * columns;
    const std::uint32_t ty = row * kTileSize;
    const std::uint32_t tile_height = std::min(kTileSize, current.height - ty);
    for (std::uint32_t y = ty; y < ty + tile_height; ++y) {
      // The span from the first to the last tile still to compare.
      std::uint32_t first = 0;
      while (first < columns && mark[first] != kCompare) ++first;
      if (first == columns) {
        break;
      }
      std::uint32_t last = columns - 1;
      while (mark[last] != kCompare) --last;
      const std::uint8_t* a = current.rgb.data() + std::size_t{y} * row_bytes;
      const std::uint8_t* b = previous.rgb.data() + std::size_t{y} * row_bytes;
      const std::size_t span_begin = std::size_t{first} * kTileSize * 3;
      const std::size_t span_end = std::min(row_bytes, (std::size_t{last} + 1) * kTileSize * 3);
      if (std::memcmp(a + span_begin, b + span_begin, span_end - span_begin) == 0) {
        continue;
      }
      for (std::uint32_t column = first; column <= last; ++column) {
        if (mark[column] != kCompare) {
          continue;
        }
        const std::size_t offset = std::size_t{column} * kTileSize * 3;
        const std::size_t bytes = std::size_t{std::min(kTileSize, current.width - column * kTileSize)} * 3;
        if (std::memcmp(a + offset, b + offset, bytes) != 0) {
          mark[column] = kChanged;
        }
      }
    }
    for (std::uint32_t column = 0; column < columns; ++column) {
      if (mark[column] == kChanged) {
        const std::uint32_t x = column * kTileSize;
        changed.push_back(UpdateRect{x, ty, std::min(kTileSize, current.width - x), tile_height});
      }
    }
  }
  return changed;
}

void rfb_apply_settings(EncoderSettings& settings, const FrameRequest& request) {
  if (const auto* pixel = std::get_if<SetPixelFormat>(&request)) {
    settings.format = pixel->format;
  } else if (const auto* list = std::get_if<SetEncodings>(&request)) {
    const auto& e = list->encodings;
    settings.tight = std::ranges::find(e, kEncodingTight) != e.end();
    settings.desktop_size = std::ranges::find(e, kEncodingDesktopSize) != e.end();
    settings.cursor = std::ranges::find(e, kEncodingCursor) != e.end();
    settings.quality_level.reset();
    for (std::int32_t value : e) {
      if (value >= -32 && value <= -23) {
        settings.quality_level = static_cast<std::uint8_t>(value + 32);
        break;
      }
    }
    settings.cursor_sent = false;
  }
}

std::string rfb_build_update(const ScreenPicture& frame, const std::vector<UpdateRect>& tiles,
                             EncoderSettings& settings, bool desktop_size) {
  const bool tight = tight_usable(settings);
  std::vector<std::pair<UpdateRect, std::array<std::uint8_t, 3>>> solid;
  std::vector<UpdateRect> merged;
  for (const UpdateRect& tile : tiles) {
    if (tight) {
      if (auto colour = rfb_solid_rect_colour(frame, tile)) {
        solid.emplace_back(tile, *colour);
        continue;
      }
    }
    if (!merged.empty()) {
      UpdateRect& last = merged.back();
      if (last.y == tile.y && last.height == tile.height && last.x + last.width == tile.x) {
        last.width += tile.width;
        continue;
      }
    }
    merged.push_back(tile);
  }
  const bool cursor = settings.cursor && !settings.cursor_sent;
  std::size_t count = solid.size() + merged.size() + (desktop_size ? 1 : 0) + (cursor ? 1 : 0);
  std::string out;
  out.push_back(0);
  out.push_back(0);
  put_u16(out, static_cast<std::uint32_t>(count));
  if (desktop_size) {
    rfb_write_rect_header(out, UpdateRect{0, 0, frame.width, frame.height}, kEncodingDesktopSize);
  }
  if (cursor) {
    write_cursor(out, settings.format);
    settings.cursor_sent = true;
  }
  for (const auto& [rect, colour] : solid) {
    write_rect(out, frame, rect, settings, tight, colour);
  }
  for (const UpdateRect& rect : merged) {
    write_rect(out, frame, rect, settings, tight, std::nullopt, tight);
  }
  return out;
}

// Past this many rectangles gathered between two updates, the whole frame
// is compared instead.
constexpr std::size_t kMostChangedRects = 4096;

void rfb_encode_loop(FrameChannel::Receiver requests, FrameGrab grab, ScreenFrame first, ViewerSender viewer,
                     const Clock& clock) {
#if defined(__linux__)
  // The pause before an update ends when its 33 ms are up, not up to the
  // default 50 µs of timer slack later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  EncoderSettings settings;
  std::optional<bool> pending;  // an update is owed; its incremental flag
  ScreenFrame current = std::move(first);
  ScreenFrame previous;
  std::uint32_t known_width = current->width;
  std::uint32_t known_height = current->height;
  std::optional<Clock::Steady> last_update;
  // Where the pictures grabbed since `previous` went out may differ from
  // it, from each picture's own word on what changed since the grab's one
  // before; none: anywhere. A picture's word counts only when the one
  // before it came from the grab too (the first frame may not have) and
  // had its size.
  std::optional<std::vector<platform::PictureRect>> since_previous;
  bool grabbed_before = false;

  auto apply = [&](const FrameRequest& request) {
    if (const auto* update = std::get_if<UpdateRequest>(&request)) {
      if (!(pending && !*pending)) {
        pending = update->incremental;
      }
    } else {
      rfb_apply_settings(settings, request);
    }
  };

  for (;;) {
    if (!pending) {
      std::optional<FrameRequest> request = requests.receive();
      if (!request) {
        return;
      }
      apply(*request);
    }
    FrameRequest queued;
    for (;;) {
      auto poll = requests.try_receive(queued);
      if (poll == FrameChannel::Poll::closed) {
        return;
      }
      if (poll == FrameChannel::Poll::empty) {
        break;
      }
      apply(queued);
    }
    if (!pending) {
      continue;
    }
    if (last_update) {
      auto due = *last_update + 33ms;
      auto now = clock.now();
      if (due > now) {
        pause_on(clock, due - now);
      }
    }
    GrabResult grabbed = grab(*pending && previous ? 50'000'000U : 0U);
    if (!grabbed) {
      shared::agent_console_line("vorn-agent: screen: " + shared::agent_error_text(grabbed.error()));
      pause_on(clock, 500ms);
      continue;
    }
    if (*grabbed) {
      platform::ScreenPicture& picture = **grabbed;
      if (grabbed_before && since_previous && picture.changed && picture.width == current->width &&
          picture.height == current->height) {
        since_previous->insert(since_previous->end(), picture.changed->begin(), picture.changed->end());
        if (since_previous->size() > kMostChangedRects) {
          since_previous.reset();
        }
      } else {
        since_previous.reset();
      }
      grabbed_before = true;
      current = make_screen_frame(std::move(picture));
    }
    const bool resized = current->width != known_width || current->height != known_height;
    if (resized && !settings.desktop_size) {
      pause_on(clock, 250ms);
      continue;
    }
    const bool full = !*pending || !previous || resized;
    // No new frame since the last update: nothing to compare.
    std::vector<UpdateRect> tiles = full                  ? rfb_tiles(current->width, current->height)
                                    : current == previous ? std::vector<UpdateRect>{}
                                                          : rfb_changed_tiles(*current, *previous,
                                                                              since_previous ? &*since_previous : nullptr);
    if (tiles.empty()) {
      continue;
    }
    // The next update's 33 ms count from the instant this one joined the
    // queue, read under the queue's lock before the writer is woken.
    const std::optional<Clock::Steady> queued_at =
        viewer.send_blocking_at(rfb_build_update(*current, tiles, settings, resized), clock);
    if (!queued_at) {
      return;
    }
    previous = current;
    since_previous.emplace();
    known_width = current->width;
    known_height = current->height;
    last_update = *queued_at;
    pending.reset();
  }
}

}  // namespace zor::infra::device_agent::screen::rfb
