#include "lib/image/image_file.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

// libpng and libjpeg report failures by longjmp. The functions that call into
// them keep only plain data in their frames and in their sessions, so a jump
// skips no destructor; the callers turn the sessions' outcomes into values.

namespace zor::image {
namespace image_file_internal {

using image::Image;

constexpr std::size_t kPngBlockHeader = alignof(std::max_align_t);

std::string limit_text(std::uint64_t needed, const DecodeMemory& memory) {
  return "the image exceeds the decoding memory limit of " + std::to_string(memory.limit) + " bytes (it needs " +
         std::to_string(needed) + " more)";
}

// The pixel buffer of a `width` × `height` RGBA image, charged; null when it
// does not fit (or the allocation fails).
std::uint8_t* allocate_pixels(std::uint64_t width, std::uint64_t height, DecodeMemory& memory, bool& over_limit) {
  over_limit = false;
  const std::uint64_t bytes = width * height * 4;  // both sides are below 2^31
  if (!memory.charge(bytes)) {
    over_limit = true;
    return nullptr;
  }
  auto* pixels = new (std::nothrow) std::uint8_t[bytes];
  if (pixels == nullptr) memory.release(bytes);
  return pixels;
}

Image adopt(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  Image image{width, height, 4, nullptr};
  image.pixels.reset(pixels);
  return image;
}

// PNG.

enum class Outcome : std::uint8_t { ok, failed, over_limit };

struct PngSession {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  DecodeMemory* memory = nullptr;
  Outcome outcome = Outcome::failed;
  std::uint64_t needed = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t* pixels = nullptr;
  png_bytep* rows = nullptr;
  char message[200] = {};
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
  std::snprintf(session->message, sizeof session->message, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

png_voidp png_charged_malloc(png_structp png, png_alloc_size_t size) {
  auto* session = static_cast<PngSession*>(png_get_mem_ptr(png));
  if (size > SIZE_MAX - kPngBlockHeader || !session->memory->charge(size + kPngBlockHeader)) {
    session->outcome = Outcome::over_limit;
    session->needed = size;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPngBlockHeader));
  if (block == nullptr) {
    session->memory->release(size + kPngBlockHeader);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kPngBlockHeader;
}

void png_charged_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* session = static_cast<PngSession*>(png_get_mem_ptr(png));
  unsigned char* block = static_cast<unsigned char*>(pointer) - kPngBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  session->memory->release(size + kPngBlockHeader);
  std::free(block);
}

void png_read_span(png_structp png, png_bytep out, std::size_t length) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  if (length > session->size - session->offset) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, session->data + session->offset, length);
  session->offset += length;
}

void run_png(PngSession& session) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, png_failed, png_warned, &session,
                                             png_charged_malloc, png_charged_free);
  if (png == nullptr) {
    if (session.outcome != Outcome::over_limit) std::snprintf(session.message, sizeof session.message, "out of memory");
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &session, png_read_span);
  // The memory limit decides what is too large, not libpng's default sides.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  session.width = png_get_image_width(png, info);
  session.height = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  const std::uint64_t row_pointers = std::uint64_t{session.height} * sizeof(png_bytep);
  if (!session.memory->charge(row_pointers)) {
    session.outcome = Outcome::over_limit;
    session.needed = row_pointers;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  bool over_limit = false;
  session.pixels = allocate_pixels(session.width, session.height, *session.memory, over_limit);
  if (session.pixels == nullptr) {
    session.memory->release(row_pointers);
    session.outcome = over_limit ? Outcome::over_limit : Outcome::failed;
    session.needed = std::uint64_t{session.width} * session.height * 4;
    if (!over_limit) std::snprintf(session.message, sizeof session.message, "out of memory");
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  session.rows = new (std::nothrow) png_bytep[session.height];
  if (session.rows == nullptr) {
    std::snprintf(session.message, sizeof session.message, "out of memory");
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  for (std::uint32_t y = 0; y < session.height; ++y) session.rows[y] = session.pixels + std::size_t{y} * session.width * 4;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{session.width} * 4) png_error(png, "unexpected row layout");
  png_read_image(png, session.rows);
  session.outcome = Outcome::ok;
  png_destroy_read_struct(&png, &info, nullptr);
}

std::expected<Image, std::string> decode_png_file(std::span<const std::uint8_t> bytes, DecodeMemory& memory) {
  PngSession session;
  session.data = bytes.data();
  session.size = bytes.size();
  session.memory = &memory;
  run_png(session);
  if (session.rows != nullptr) {
    delete[] session.rows;
    memory.release(std::uint64_t{session.height} * sizeof(png_bytep));
  }
  if (session.outcome == Outcome::ok) return adopt(session.pixels, session.width, session.height);
  if (session.pixels != nullptr) {
    delete[] session.pixels;
    memory.release(std::uint64_t{session.width} * session.height * 4);
  }
  if (session.outcome == Outcome::over_limit) return std::unexpected(limit_text(session.needed, memory));
  return std::unexpected("PNG decoding error: " + std::string(session.message));
}

// JPEG.

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

// A progressive image may hold any number of scans, each a pass over the
// whole image: past this many the file is refused rather than decoded for
// minutes.
constexpr int kMaxJpegScans = 500;

void jpeg_count_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::snprintf(error->message, sizeof error->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(error->jump, 1);
  }
}

struct JpegDecodeSession {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  DecodeMemory* memory = nullptr;
  Outcome outcome = Outcome::failed;
  std::uint64_t needed = 0;
  std::uint64_t working = 0;  // charged for the library's own buffers
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t* pixels = nullptr;
  char message[JMSG_LENGTH_MAX] = {};
};

void run_jpeg(JpegDecodeSession& session) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_failed;
  error.manager.output_message = jpeg_quiet;
  if (setjmp(error.jump) != 0) {
    std::memcpy(session.message, error.message, sizeof session.message);
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_count_scans;
  info.progress = &progress;
  jpeg_mem_src(&info, session.data, static_cast<unsigned long>(session.size));
  jpeg_read_header(&info, TRUE);
  session.width = info.image_width;
  session.height = info.image_height;
  // A progressive image keeps every coefficient (two bytes each) until the
  // end; a sequential one a few rows of blocks.
  const std::uint64_t area = std::uint64_t{info.image_width} * info.image_height;
  session.working = info.progressive_mode ? area * static_cast<std::uint64_t>(info.num_components) * 2 : 0;
  if (!session.memory->charge(session.working)) {
    session.outcome = Outcome::over_limit;
    session.needed = session.working;
    session.working = 0;
    jpeg_destroy_decompress(&info);
    return;
  }
  bool over_limit = false;
  session.pixels = allocate_pixels(session.width, session.height, *session.memory, over_limit);
  if (session.pixels == nullptr) {
    session.outcome = over_limit ? Outcome::over_limit : Outcome::failed;
    session.needed = area * 4;
    if (!over_limit) std::snprintf(session.message, sizeof session.message, "out of memory");
    jpeg_destroy_decompress(&info);
    return;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  if (info.output_components != 4 || info.output_width != session.width || info.output_height != session.height) {
    std::snprintf(session.message, sizeof session.message, "unexpected output layout");
    jpeg_destroy_decompress(&info);
    return;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = session.pixels + std::size_t{info.output_scanline} * session.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  session.outcome = Outcome::ok;
}

std::expected<Image, std::string> decode_jpeg_file(std::span<const std::uint8_t> bytes, DecodeMemory& memory) {
  JpegDecodeSession session;
  session.data = bytes.data();
  session.size = bytes.size();
  session.memory = &memory;
  run_jpeg(session);
  memory.release(session.working);
  if (session.outcome == Outcome::ok) return adopt(session.pixels, session.width, session.height);
  if (session.pixels != nullptr) {
    delete[] session.pixels;
    memory.release(std::uint64_t{session.width} * session.height * 4);
  }
  if (session.outcome == Outcome::over_limit) return std::unexpected(limit_text(session.needed, memory));
  return std::unexpected("JPEG decoding error: " + std::string(session.message));
}

// GIF: the first frame, drawn at its place on the logical screen, which is
// transparent elsewhere.

struct GifInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
};

int gif_read_span(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), input->size - input->offset);
  std::memcpy(out, input->data + input->offset, n);
  input->offset += n;
  return static_cast<int>(n);
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return "GIF decoding error: " + std::string(text != nullptr ? text : "unknown error");
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored = 0;
    if (gif != nullptr) DGifCloseFile(gif, &ignored);
  }
};

std::expected<Image, std::string> decode_gif_file(std::span<const std::uint8_t> bytes, DecodeMemory& memory) {
  GifInput input{bytes.data(), bytes.size(), 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&input, gif_read_span, &code);
  if (gif == nullptr) return std::unexpected(gif_error(code));
  GifCloser closer{gif};
  std::uint32_t width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  std::uint32_t height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  std::unique_ptr<std::uint8_t[]> canvas;
  std::uint64_t charged = 0;
  const auto make_canvas = [&]() -> std::expected<void, std::string> {
    bool over_limit = false;
    auto* pixels = allocate_pixels(width, height, memory, over_limit);
    if (pixels == nullptr) {
      return std::unexpected(over_limit ? limit_text(std::uint64_t{width} * height * 4, memory)
                                        : std::string("GIF decoding error: out of memory"));
    }
    charged = std::uint64_t{width} * height * 4;
    std::memset(pixels, 0, charged);
    canvas.reset(pixels);
    return {};
  };
  auto fail = [&](std::string text) -> std::expected<Image, std::string> {
    canvas.reset();
    memory.release(charged);
    return std::unexpected(std::move(text));
  };
  if (width != 0 && height != 0) {
    if (auto made = make_canvas(); !made) return std::unexpected(made.error());
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF decoding error: the file holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
      if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0) return fail("GIF decoding error: an empty frame");
    if (!canvas) {
      width = static_cast<std::uint32_t>(frame.Left + frame.Width);
      height = static_cast<std::uint32_t>(frame.Top + frame.Height);
      if (auto made = make_canvas(); !made) return std::unexpected(made.error());
    }
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr) return fail("GIF decoding error: no color table");
    // The frame is decoded whole before it is drawn: its pixels count as if
    // they were held, so a frame far larger than the screen is refused too.
    const auto line_width = static_cast<std::uint32_t>(frame.Width);
    const std::uint64_t frame_bytes = std::uint64_t{line_width} * static_cast<std::uint32_t>(frame.Height) * 4;
    if (!memory.charge(frame_bytes)) return fail(limit_text(frame_bytes, memory));
    memory.release(frame_bytes);
    if (!memory.charge(line_width)) return fail(limit_text(line_width, memory));
    std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[line_width]);
    if (!line) {
      memory.release(line_width);
      return fail("GIF decoding error: out of memory");
    }
    const auto draw = [&](std::uint32_t row) {
      const std::uint64_t y = static_cast<std::uint64_t>(frame.Top) + row;
      if (y >= height) return;
      for (std::uint32_t x = 0; x < line_width; ++x) {
        const std::uint64_t cx = static_cast<std::uint64_t>(frame.Left) + x;
        if (cx >= width) break;
        const int index = line[x];
        if (index == transparent || index >= colors->ColorCount) continue;
        std::uint8_t* out = canvas.get() + (y * width + cx) * 4;
        out[0] = colors->Colors[index].Red;
        out[1] = colors->Colors[index].Green;
        out[2] = colors->Colors[index].Blue;
        out[3] = 0xFF;
      }
    };
    const auto rows = static_cast<std::uint32_t>(frame.Height);
    bool ok = true;
    if (frame.Interlace) {
      constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
      constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass) {
        for (std::uint32_t row = kStart[pass]; row < rows && ok; row += kStep[pass]) {
          ok = DGifGetLine(gif, line.get(), static_cast<int>(line_width)) != GIF_ERROR;
          if (ok) draw(row);
        }
      }
    } else {
      for (std::uint32_t row = 0; row < rows && ok; ++row) {
        ok = DGifGetLine(gif, line.get(), static_cast<int>(line_width)) != GIF_ERROR;
        if (ok) draw(row);
      }
    }
    line.reset();
    memory.release(line_width);
    if (!ok) return fail(gif_error(gif->Error));
    return adopt(canvas.release(), width, height);
  }
}

// WebP.

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "unknown error";
  }
}

std::expected<Image, std::string> decode_webp_file(std::span<const std::uint8_t> bytes, DecodeMemory& memory) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected("WebP decoding error: " + webp_status_text(status));
  if (features.has_animation) return std::unexpected("WebP decoding error: animated images are not supported");
  if (features.width <= 0 || features.height <= 0) return std::unexpected("WebP decoding error: invalid size");
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  bool over_limit = false;
  std::uint8_t* pixels = allocate_pixels(width, height, memory, over_limit);
  if (pixels == nullptr) {
    if (over_limit) return std::unexpected(limit_text(std::uint64_t{width} * height * 4, memory));
    return std::unexpected("WebP decoding error: out of memory");
  }
  Image image = adopt(pixels, width, height);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.get(), image.size(),
                         static_cast<int>(std::size_t{width} * 4)) == nullptr) {
    image.pixels.reset();
    memory.release(std::uint64_t{width} * height * 4);
    return std::unexpected("WebP decoding error: invalid bitstream");
  }
  return image;
}

// BMP: uncompressed 1, 4, 8, 16, 24 and 32 bits a pixel, with bit fields.

std::uint32_t le32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} | (std::uint32_t{in[at + 1]} << 8) | (std::uint32_t{in[at + 2]} << 16) |
         (std::uint32_t{in[at + 3]} << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

// One channel of a bit-field pixel scaled to 8 bits; `fallback` without a
// mask.
std::uint8_t field(std::uint32_t pixel, std::uint32_t mask, std::uint8_t fallback) {
  if (mask == 0) return fallback;
  const int shift = std::countr_zero(mask);
  const std::uint32_t top = mask >> shift;
  const std::uint32_t value = (pixel & mask) >> shift;
  if (top == 0xFF) return static_cast<std::uint8_t>(value);
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + top / 2) / top);
}

std::expected<Image, std::string> decode_bmp_file(std::span<const std::uint8_t> in, DecodeMemory& memory) {
  const auto bad = [](std::string_view what) { return std::unexpected("BMP decoding error: " + std::string(what)); };
  if (in.size() < 18 || in[0] != 'B' || in[1] != 'M') return bad("not a BMP file");
  const std::uint32_t offset = le32(in, 10);
  const std::uint32_t header = le32(in, 14);
  if (header != 12 && header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124) {
    return bad("unknown info header size " + std::to_string(header));
  }
  if (in.size() < 14u + header) return bad("truncated info header");
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint16_t depth = 0;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  if (header == 12) {
    width = le16(in, 18);
    height = le16(in, 20);
    depth = le16(in, 24);
  } else {
    width = static_cast<std::int32_t>(le32(in, 18));
    height = static_cast<std::int32_t>(le32(in, 22));
    depth = le16(in, 28);
    compression = le32(in, 30);
    colors_used = le32(in, 46);
  }
  const bool top_down = height < 0;
  const std::uint64_t rows = static_cast<std::uint64_t>(top_down ? -height : height);
  if (width <= 0 || rows == 0 || rows > 0x7FFFFFFF) return bad("invalid image size");
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    return bad("unsupported bit depth " + std::to_string(depth));
  }
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == 3 || compression == 6) {
    if (depth != 16 && depth != 32) return bad("bit fields need 16 or 32 bits a pixel");
    const std::size_t count = compression == 6 || header >= 56 ? 4 : 3;
    if (in.size() < 54 + 4 * count) return bad("truncated bit fields");
    for (std::size_t i = 0; i < count; ++i) masks[i] = le32(in, 54 + 4 * i);
  } else if (compression == 0) {
    if (depth == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else if (depth == 32) {
      masks[0] = 0x00FF0000;
      masks[1] = 0x0000FF00;
      masks[2] = 0x000000FF;
    }
  } else {
    return bad("unsupported compression " + std::to_string(compression));
  }
  for (std::uint32_t mask : masks) {
    if (mask != 0 && (mask >> std::countr_zero(mask)) & ((mask >> std::countr_zero(mask)) + 1)) {
      return bad("bit field masks must be contiguous");
    }
  }
  // The size is known: refuse what does not fit before reading further.
  const auto w = static_cast<std::uint64_t>(width);
  bool over_limit = false;
  std::uint8_t* pixels = allocate_pixels(w, rows, memory, over_limit);
  if (pixels == nullptr) {
    if (over_limit) return std::unexpected(limit_text(w * rows * 4, memory));
    return bad("out of memory");
  }
  Image image = adopt(pixels, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows));
  const auto give_back = [&] {
    image.pixels.reset();
    memory.release(w * rows * 4);
  };
  std::uint8_t palette[256][3] = {};
  if (depth <= 8) {
    const std::size_t entry = header == 12 ? 3 : 4;
    std::size_t count = colors_used == 0 || colors_used > (1u << depth) ? (std::size_t{1} << depth) : colors_used;
    const std::size_t at = 14u + header;
    if (in.size() < at + count * entry) {
      give_back();
      return bad("truncated color table");
    }
    for (std::size_t i = 0; i < count; ++i) {
      palette[i][0] = in[at + i * entry + 2];
      palette[i][1] = in[at + i * entry + 1];
      palette[i][2] = in[at + i * entry];
    }
  }
  const std::uint64_t stride = (w * depth + 31) / 32 * 4;
  if (offset > in.size() || stride * rows > in.size() - offset) {
    give_back();
    return bad("truncated pixel data");
  }
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = in.data() + offset + (top_down ? y : rows - 1 - y) * stride;
    std::uint8_t* out = image.pixels.get() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, out += 4) {
      if (depth <= 8) {
        const std::uint64_t bit = x * depth;
        const unsigned index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        std::memcpy(out, palette[index], 3);
        out[3] = 0xFF;
      } else if (depth == 24) {
        out[0] = row[x * 3 + 2];
        out[1] = row[x * 3 + 1];
        out[2] = row[x * 3];
        out[3] = 0xFF;
      } else {
        const std::uint32_t pixel =
            depth == 16 ? le16(std::span(row, stride), x * 2) : le32(std::span(row, stride), x * 4);
        out[0] = field(pixel, masks[0], 0);
        out[1] = field(pixel, masks[1], 0);
        out[2] = field(pixel, masks[2], 0);
        out[3] = field(pixel, masks[3], 0xFF);
      }
    }
  }
  return image;
}

bool ascii_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace image_file_internal

using namespace image_file_internal;

bool DecodeMemory::charge(std::uint64_t bytes) {
  if (bytes > limit || charged > limit - bytes) return false;
  charged += bytes;
  peak = std::max(peak, charged);
  return true;
}

void DecodeMemory::release(std::uint64_t bytes) { charged -= std::min(bytes, charged); }

std::optional<std::string> file_name_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() || name == "..") return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<ImageFileFormat> image_format_for_extension(std::string_view extension) {
  struct Known {
    std::string_view extension;
    ImageFileFormat format;
  };
  static constexpr Known kKnown[] = {
      {"png", ImageFileFormat::png},  {"jpg", ImageFileFormat::jpeg}, {"jpeg", ImageFileFormat::jpeg},
      {"jpe", ImageFileFormat::jpeg}, {"jfif", ImageFileFormat::jpeg}, {"gif", ImageFileFormat::gif},
      {"webp", ImageFileFormat::webp}, {"bmp", ImageFileFormat::bmp},  {"dib", ImageFileFormat::bmp},
  };
  for (const Known& known : kKnown) {
    if (ascii_equal(known.extension, extension)) return known.format;
  }
  return std::nullopt;
}

std::string unsupported_format_message(const std::optional<std::string>& extension) {
  if (!extension) return "The image format could not be determined";
  return "The file extension ." + *extension + " was not recognized as an image format";
}

std::string image_read_error_message(std::string_view os_error_text) {
  return std::string(os_error_text);
}

std::string image_memory_limit_message(std::uint64_t needed, std::uint64_t limit) {
  DecodeMemory memory;
  memory.limit = limit;
  return limit_text(needed, memory);
}

std::optional<ImageFileFormat> image_format_for_content(std::span<const std::uint8_t> bytes) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFileFormat::png;
  if (starts("\xFF\xD8\xFF")) return ImageFileFormat::jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFileFormat::gif;
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFileFormat::webp;
  if (starts("BM")) return ImageFileFormat::bmp;
  return std::nullopt;
}

std::expected<image::Image, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                                            ImageFileFormat format, DecodeMemory& memory) {
  switch (format) {
    case ImageFileFormat::png: return decode_png_file(bytes, memory);
    case ImageFileFormat::jpeg: return decode_jpeg_file(bytes, memory);
    case ImageFileFormat::gif: return decode_gif_file(bytes, memory);
    case ImageFileFormat::webp: return decode_webp_file(bytes, memory);
    case ImageFileFormat::bmp: return decode_bmp_file(bytes, memory);
  }
  return std::unexpected("unknown image format");
}

}  // namespace zor::image
