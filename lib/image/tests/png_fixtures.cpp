#include "lib/image/tests/png_fixtures.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace zor::image::testing {
namespace {

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t channels_of(ColorType color) {
  switch (color) {
    case gray: return 1;
    case rgb: return 3;
    case palette: return 1;
    case gray_alpha: return 2;
    case rgba: return 4;
  }
  return 4;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(raw.size());
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, raw.data(), raw.size(), 6) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

std::vector<std::uint8_t> chunk(const std::string& type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  append_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()))));
  return out;
}

std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, ColorType color, std::uint8_t depth,
                               bool interlaced) {
  std::vector<std::uint8_t> data;
  append_u32(data, width);
  append_u32(data, height);
  data.insert(data.end(), {depth, static_cast<std::uint8_t>(color), 0, 0, static_cast<std::uint8_t>(interlaced)});
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto header = chunk("IHDR", data);
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

std::vector<std::uint8_t> build_png(const PngSpec& spec) {
  const std::size_t bits = std::size_t{channels_of(spec.color)} * spec.depth;
  const std::size_t row_bytes = (spec.width * bits + 7) / 8;
  if (spec.samples.size() != row_bytes * spec.height) {
    throw std::invalid_argument("samples do not match the size");
  }
  std::vector<std::uint8_t> raw;
  if (!spec.interlaced) {
    for (std::uint32_t y = 0; y < spec.height; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), spec.samples.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                 spec.samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * row_bytes));
    }
  } else {
    if (bits % 8 != 0) {
      throw std::invalid_argument("interlacing needs whole-byte pixels");
    }
    const std::size_t bpp = bits / 8;
    constexpr std::array<std::array<std::uint32_t, 4>, 7> passes{{
        {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    for (const auto& [x0, y0, dx, dy] : passes) {
      if (x0 >= spec.width || y0 >= spec.height) {
        continue;
      }
      for (std::uint32_t y = y0; y < spec.height; y += dy) {
        raw.push_back(0);
        for (std::uint32_t x = x0; x < spec.width; x += dx) {
          const std::uint8_t* p = spec.samples.data() + y * row_bytes + x * bpp;
          raw.insert(raw.end(), p, p + bpp);
        }
      }
    }
  }
  auto out = ihdr(spec.width, spec.height, spec.color, spec.depth, spec.interlaced);
  auto append = [&out](const std::vector<std::uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  if (!spec.palette.empty()) {
    append(chunk("PLTE", spec.palette));
  }
  if (!spec.trns.empty()) {
    append(chunk("tRNS", spec.trns));
  }
  append(chunk("IDAT", compress(raw)));
  append(chunk("IEND", {}));
  return out;
}

std::vector<std::uint8_t> test_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                                      std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const std::uint32_t noise = (state >> 24) & 0x0F;
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * channels];
      const bool flat = (x / 16 + y / 16) % 3 == 0;
      p[0] = static_cast<std::uint8_t>(flat ? 240 : x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(flat ? 240 : y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<std::uint8_t>(flat ? 250 : ((x + y) * 3 + noise) & 0xFF);
      if (channels == 4) {
        p[3] = static_cast<std::uint8_t>(flat ? 255 : 128 + (x & 0x7F));
      }
    }
  }
  return pixels;
}

std::vector<std::uint8_t> rgb_png(std::uint32_t width, std::uint32_t height) {
  return build_png({.width = width, .height = height, .color = rgb, .samples = test_pixels(width, height, 3)});
}

std::vector<std::uint8_t> row_filters(const std::vector<std::uint8_t>& png, std::size_t row_bytes,
                                      std::uint32_t height) {
  std::vector<std::uint8_t> zlib;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = read_u32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      zlib.insert(zlib.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  std::vector<std::uint8_t> raw((row_bytes + 1) * height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, zlib.data(), zlib.size()) != Z_OK || size != raw.size()) {
    throw std::runtime_error("the IDAT data does not inflate to the image");
  }
  std::vector<std::uint8_t> types;
  for (std::uint32_t y = 0; y < height; ++y) {
    types.push_back(raw[y * (row_bytes + 1)]);
  }
  return types;
}

}  // namespace zor::image::testing
