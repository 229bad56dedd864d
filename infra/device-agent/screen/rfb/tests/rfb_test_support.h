#pragma once

// Reading the server's FramebufferUpdates back in the tests: the
// rectangles with their headers and data.

#include <cstdint>
#include <string>
#include <vector>

#include "infra/device-agent/screen/rfb/encoder.h"

namespace zor::infra::device_agent::screen::rfb::testing {

struct ParsedRect {
  UpdateRect rect;
  std::int32_t encoding = 0;
  std::uint8_t tight_control = 0;  // Tight only
  std::string data;                // fill colour, JPEG file, Raw pixels, cursor pixels and mask
};

inline std::uint32_t read_be(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v = v << 8 | static_cast<unsigned char>(s.at(at + i));
  }
  return v;
}

// Parses one update whose Raw and cursor pixels are `pixel_bytes` wide;
// fails the test (and answers what it read) on bytes it cannot account for.
inline std::vector<ParsedRect> parse_update(const std::string& message, std::size_t pixel_bytes) {
  std::vector<ParsedRect> rects;
  if (message.size() < 4 || message[0] != 0) {
    ADD_FAILURE() << "not a FramebufferUpdate";
    return rects;
  }
  const std::uint32_t count = read_be(message, 2, 2);
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    ParsedRect r;
    r.rect = UpdateRect{read_be(message, at, 2), read_be(message, at + 2, 2), read_be(message, at + 4, 2),
                        read_be(message, at + 6, 2)};
    r.encoding = static_cast<std::int32_t>(read_be(message, at + 8, 4));
    at += 12;
    std::size_t length = 0;
    if (r.encoding == kEncodingTight) {
      r.tight_control = static_cast<std::uint8_t>(message.at(at++));
      if (r.tight_control == 0x80) {
        length = 3;
      } else if (r.tight_control == 0x90) {
        std::size_t shift = 0;
        for (int k = 0; k < 3; ++k) {
          auto b = static_cast<unsigned char>(message.at(at++));
          length |= std::size_t{k == 2 ? b : static_cast<unsigned char>(b & 0x7F)} << shift;
          shift += 7;
          if (k < 2 && (b & 0x80) == 0) {
            break;
          }
        }
      } else {
        ADD_FAILURE() << "Tight control " << int(r.tight_control);
        return rects;
      }
    } else if (r.encoding == kEncodingRaw) {
      length = std::size_t{r.rect.width} * r.rect.height * pixel_bytes;
    } else if (r.encoding == kEncodingCursor) {
      length = std::size_t{r.rect.width} * r.rect.height * pixel_bytes + (r.rect.width + 7) / 8 * r.rect.height;
    }
    r.data = message.substr(at, length);
    at += length;
    rects.push_back(std::move(r));
  }
  EXPECT_EQ(at, message.size()) << "bytes after the last rectangle";
  return rects;
}

}  // namespace zor::infra::device_agent::screen::rfb::testing
