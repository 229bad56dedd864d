#include "lib/image/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <cstdlib>
#include <memory>

#include <jpeglib.h>
// after jpeglib.h
#include <jerror.h>

// libjpeg reports failures through its error manager's error_exit, which
// must not return: ours records the message and longjmps back. The function
// that calls into the library keeps only plain data in its frame and in the
// session, so the jump skips no destructor.

namespace zor::image {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;  // first, so the library's pointer is ours
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct Destination {
  jpeg_destination_mgr base;  // first, as above
  std::uint8_t* buffer = nullptr;
  std::size_t capacity = 0;
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr) {}

void init_destination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<Destination*>(info->dest);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = dest->capacity;
}

// Called when the buffer is full: doubles it.
boolean grow_destination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<Destination*>(info->dest);
  const std::size_t grown = dest->capacity * 2;
  auto* buffer = static_cast<std::uint8_t*>(std::realloc(dest->buffer, grown));
  if (buffer == nullptr) {
    ERREXIT(info, JERR_OUT_OF_MEMORY);
  }
  dest->buffer = buffer;
  dest->base.next_output_byte = buffer + dest->capacity;
  dest->base.free_in_buffer = grown - dest->capacity;
  dest->capacity = grown;
  return TRUE;
}

void term_destination(j_compress_ptr) {}

struct JpegSession {
  jpeg_compress_struct info;
  ErrorManager errors;
  Destination dest;
  std::size_t written = 0;
  bool ok = false;
};

void run_session(JpegSession& session, const PixelView& image, int quality, ChromaSampling chroma) {
  jpeg_compress_struct& info = session.info;
  info.err = jpeg_std_error(&session.errors.base);
  session.errors.base.error_exit = on_error;
  session.errors.base.output_message = on_message;
  if (setjmp(session.errors.jump)) {
    jpeg_destroy_compress(&info);
    return;
  }
  jpeg_create_compress(&info);
  session.dest.base.init_destination = init_destination;
  session.dest.base.empty_output_buffer = grow_destination;
  session.dest.base.term_destination = term_destination;
  info.dest = &session.dest.base;
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = static_cast<int>(image.channels);
  info.in_color_space = image.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (chroma == ChromaSampling::full) {
    // The defaults sample Y 2 x 2 against the chroma's 1 x 1.
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = image.row_bytes();
  JSAMPROW rows[16];
  while (info.next_scanline < info.image_height) {
    const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - info.next_scanline);
    for (JDIMENSION r = 0; r < count; ++r) {
      rows[r] = const_cast<JSAMPROW>(image.data + (info.next_scanline + r) * stride);
    }
    jpeg_write_scanlines(&info, rows, count);
  }
  jpeg_finish_compress(&info);
  session.written = session.dest.capacity - session.dest.base.free_in_buffer;
  jpeg_destroy_compress(&info);
  session.ok = true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> write_jpeg(const PixelView& image, std::uint8_t quality,
                                                                 ChromaSampling chroma) {
  if (image.channels != 3 && image.channels != 4) {
    return std::unexpected("JPEG encoder: the image has neither 3 nor 4 channels");
  }
  // A guess at the output that usually holds it; the library grows it.
  const std::size_t capacity = std::max<std::size_t>(image.size() / 8, 64 * 1024);
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (buffer == nullptr) {
    return std::unexpected("JPEG encoder: out of memory");
  }
  auto session = std::make_unique<JpegSession>();
  session->dest.buffer = buffer;
  session->dest.capacity = capacity;
  run_session(*session, image, quality == 0 ? 1 : quality, chroma);
  std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(session->dest.buffer, &std::free);
  if (!session->ok) {
    return std::unexpected(std::string("JPEG encoder: ") + session->errors.message);
  }
  return std::vector<std::uint8_t>(owned.get(), owned.get() + session->written);
}

}  // namespace zor::image
