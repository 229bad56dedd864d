#include "lib/image/image_file.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/image/jpeg_writer.h"
#include "lib/image/png_writer.h"
#include "driver/platform-windows/clipboard/windows_clipboard.h"

namespace zor::driver::platform_windows::clipboard {
namespace {

using namespace zor::image;

using image::PixelView;

// 3 × 2 pixels, every alpha value different.
const std::vector<std::uint8_t> kSourcePixels = {
    255, 0,   0,   255, 0,  255, 0,  200, 0,   0,   255, 0,
    10,  20,  30,  40,  50, 60,  70, 80,  255, 255, 255, 255,
};
const PixelView kSource{kSourcePixels.data(), 3, 2, 4};

std::vector<std::uint8_t> pixels_of(const image::Image& image) {
  return std::vector<std::uint8_t>(image.pixels.get(), image.pixels.get() + image.size());
}

// Lossless, keeping the colour of transparent pixels as it is.
std::vector<std::uint8_t> webp_lossless(const PixelView& view) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.use_argb = 1;
  picture.width = static_cast<int>(view.width);
  picture.height = static_cast<int>(view.height);
  WebPPictureImportRGBA(&picture, view.data, static_cast<int>(view.row_bytes()));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture));
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return bytes;
}

int gif_write_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A 3 × 2 GIF with a four-colour table whose index 3 is transparent.
std::vector<std::uint8_t> small_gif(bool interlaced) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_vector, &error);
  const GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 3, 2, 2, 0, map);
  GraphicsControlBlock control{};
  control.TransparentColor = 3;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EGifPutImageDesc(gif, 0, 0, 3, 2, interlaced, nullptr);
  GifPixelType top[3] = {0, 1, 2};
  GifPixelType bottom[3] = {3, 2, 1};
  EGifPutLine(gif, top, 3);
  EGifPutLine(gif, bottom, 3);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG signature, a valid IHDR chunk for the size and an empty IDAT chunk.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  put_be32(out, 13);
  const std::size_t chunk = out.size();
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  put_be32(out, width);
  put_be32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + chunk, static_cast<uInt>(out.size() - chunk))));
  // The first image data chunk, where the reader stops to look at the header.
  put_be32(out, 0);
  const std::size_t data = out.size();
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + data, 4)));
  return out;
}

std::vector<std::uint8_t> bmp_header_only(std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> out(54 + 64, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put(10, 54);
  put(14, 40);
  put(18, static_cast<std::uint32_t>(width));
  put(22, static_cast<std::uint32_t>(height));
  put(26, 1 | (32u << 16));
  return out;
}

// An extended WebP header (VP8X) announcing the canvas size.
std::vector<std::uint8_t> webp_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0};
  out.insert(out.end(), {0, 0, 0, 0});
  for (std::uint32_t v : {width - 1, height - 1}) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  out.resize(out.size() + 64, 0);
  const auto riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

std::vector<std::uint8_t> gif_header_only(std::uint16_t width, std::uint16_t height) {
  return {'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
          static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0, 0, 0, ';'};
}

TEST(ClipboardImageFile, ExtensionsChooseTheFormat) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
    std::optional<ImageFileFormat> format;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\a\\b.PNG", "PNG", ImageFileFormat::png},
      {"C:\\a.b\\photo.jpeg", "jpeg", ImageFileFormat::jpeg},
      {"C:\\x.JFIF", "JFIF", ImageFileFormat::jpeg},
      {"C:\\x.tar.gif", "gif", ImageFileFormat::gif},
      {"C:\\x.WebP", "WebP", ImageFileFormat::webp},
      {"C:\\x.dib", "dib", ImageFileFormat::bmp},
      {"C:\\x.tiff", "tiff", std::nullopt},
      {"C:\\image", std::nullopt, std::nullopt},
      {"C:\\.png", std::nullopt, std::nullopt},
      {"C:\\name.", std::nullopt, std::nullopt},
      {"C:\\dir.png\\..", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto extension = file_name_extension(c.path);
    EXPECT_EQ(extension, c.extension) << c.path;
    EXPECT_EQ(extension ? image_format_for_extension(*extension) : std::nullopt, c.format) << c.path;
  }
  EXPECT_EQ(unsupported_format_message(std::nullopt), "The image format could not be determined");
  EXPECT_EQ(unsupported_format_message("tiff"), "The file extension .tiff was not recognized as an image format");
}

TEST(ClipboardImageFile, LosslessFormatsDecodeToTheSourcePixels) {
  const auto png = image::write_png(kSource);
  ASSERT_TRUE(png.has_value());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageFileFormat format;
  };
  const Case cases[] = {
      {"png", *png, ImageFileFormat::png},
      {"bmp", write_bmp_v5(kSource), ImageFileFormat::bmp},
      {"webp", webp_lossless(kSource), ImageFileFormat::webp},
  };
  for (const Case& c : cases) {
    DecodeMemory memory;
    auto image = decode_image(c.bytes, c.format, memory);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, 3u) << c.name;
    EXPECT_EQ(image->height, 2u) << c.name;
    EXPECT_EQ(image->channels, 4u) << c.name;
    EXPECT_EQ(pixels_of(*image), kSourcePixels) << c.name;
    EXPECT_GE(memory.peak, 24u) << c.name;
  }
}

TEST(ClipboardImageFile, GifFirstFrameWithTransparency) {
  const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                              0,   0, 0, 0,   0, 0,   255, 255, 0, 255, 0, 255};
  for (bool interlaced : {false, true}) {
    DecodeMemory memory;
    auto image = decode_image(small_gif(interlaced), ImageFileFormat::gif, memory);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(pixels_of(*image), expected) << interlaced;
  }
}

TEST(ClipboardImageFile, JpegDecodesCloseToTheSource) {
  std::vector<std::uint8_t> flat(16 * 16 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 200;
    flat[i + 1] = 100;
    flat[i + 2] = 50;
    flat[i + 3] = 255;
  }
  auto jpeg = image::write_jpeg(PixelView{flat.data(), 16, 16, 4}, 95);
  ASSERT_TRUE(jpeg.has_value());
  DecodeMemory memory;
  auto image = decode_image(*jpeg, ImageFileFormat::jpeg, memory);
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 16u);
  for (std::size_t i = 0; i < image->size(); i += 4) {
    EXPECT_NEAR(image->pixels[i], 200, 4);
    EXPECT_NEAR(image->pixels[i + 1], 100, 4);
    EXPECT_NEAR(image->pixels[i + 2], 50, 4);
    EXPECT_EQ(image->pixels[i + 3], 255);
  }
}

// A progressive JPEG of 8 × 8 grey pixels.
std::vector<std::uint8_t> progressive_jpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::uint8_t row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  while (info.next_scanline < 8) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST(ClipboardImageFile, JpegScansAreBounded) {
  const auto jpeg = progressive_jpeg();
  DecodeMemory memory;
  ASSERT_TRUE(decode_image(jpeg, ImageFileFormat::jpeg, memory).has_value());
  // The last scan repeated hundreds of times: each repetition is one more
  // pass the decoder would make.
  std::size_t last_scan = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last_scan = i;
  }
  ASSERT_GT(last_scan, 0u);
  const std::vector<std::uint8_t> scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last_scan), jpeg.end() - 2);
  std::vector<std::uint8_t> hostile(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < 600; ++i) hostile.insert(hostile.end(), scan.begin(), scan.end());
  hostile.insert(hostile.end(), {0xFF, 0xD9});
  DecodeMemory hostile_memory;
  EXPECT_EQ(decode_image(hostile, ImageFileFormat::jpeg, hostile_memory).error(),
            "JPEG decoding error: more than 500 scans");
  EXPECT_EQ(hostile_memory.charged, 0u);

  // At the edge: the picture's own scans and repetitions of its last one, 500
  // scans in all, then 501.
  std::size_t own_scans = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) ++own_scans;
  }
  ASSERT_GT(own_scans, 0u);
  ASSERT_LT(own_scans, 500u);
  const auto with_scans = [&](std::size_t scans) {
    std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end() - 2);
    for (std::size_t i = own_scans; i < scans; ++i) bytes.insert(bytes.end(), scan.begin(), scan.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
  };
  DecodeMemory at_limit_memory;
  const auto at_limit = decode_image(with_scans(500), ImageFileFormat::jpeg, at_limit_memory);
  EXPECT_TRUE(at_limit.has_value()) << at_limit.error();
  DecodeMemory one_past_memory;
  const auto one_past = decode_image(with_scans(501), ImageFileFormat::jpeg, one_past_memory);
  ASSERT_FALSE(one_past.has_value());
  EXPECT_EQ(one_past.error(), "JPEG decoding error: more than 500 scans");
}

TEST(ClipboardImageFile, HugeImagesAreRefusedFromTheirHeaders) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageFileFormat format;
  };
  const Case cases[] = {
      {"png", png_header_only(100000, 100000), ImageFileFormat::png},
      {"bmp", bmp_header_only(100000, 100000), ImageFileFormat::bmp},
      {"bmp top down", bmp_header_only(100000, -100000), ImageFileFormat::bmp},
      {"webp", webp_header_only(100000, 100000), ImageFileFormat::webp},
      {"gif", gif_header_only(65535, 65535), ImageFileFormat::gif},
  };
  for (const Case& c : cases) {
    DecodeMemory memory;
    auto image = decode_image(c.bytes, c.format, memory);
    ASSERT_FALSE(image.has_value()) << c.name;
    // Nothing near the pixels' size was ever allocated.
    EXPECT_LT(memory.peak, 1u << 20) << c.name << ": " << image.error();
    EXPECT_EQ(memory.charged, 0u) << c.name;
  }
  DecodeMemory memory;
  EXPECT_EQ(decode_image(png_header_only(100000, 100000), ImageFileFormat::png, memory).error(),
            "the image exceeds the decoding memory limit of 536870912 bytes (it needs 40000000000 more)");
  // Just within a smaller limit it decodes as far as the data goes.
  DecodeMemory small;
  small.limit = 1u << 20;
  EXPECT_NE(decode_image(png_header_only(10, 10), ImageFileFormat::png, small).error().find("PNG decoding error"),
            std::string::npos);
}

TEST(ClipboardImageFile, DamagedFilesFailWithTheCodecsMessage) {
  const auto png = image::write_png(kSource);
  const auto bmp = write_bmp_v5(kSource);
  const auto webp = webp_lossless(kSource);
  const auto gif = small_gif(false);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageFileFormat format;
    const char* prefix;
  };
  std::vector<std::uint8_t> bmp_far_offset = bmp;
  bmp_far_offset[10] = 0xFF;
  bmp_far_offset[11] = 0xFF;
  std::vector<std::uint8_t> bmp_rle = bmp;
  bmp_rle[30] = 1;
  std::vector<std::uint8_t> bmp_gaps = bmp;
  bmp_gaps[54] = 0x0F;  // red mask 0x00FF000F: not contiguous
  const Case cases[] = {
      {"png truncated", {png->begin(), png->begin() + 40}, ImageFileFormat::png, "PNG decoding error: "},
      {"png as jpeg", *png, ImageFileFormat::jpeg, "JPEG decoding error: "},
      {"empty png", {}, ImageFileFormat::png, "PNG decoding error: "},
      {"bmp truncated", {bmp.begin(), bmp.begin() + 150}, ImageFileFormat::bmp, "BMP decoding error: "},
      {"bmp offset", bmp_far_offset, ImageFileFormat::bmp, "BMP decoding error: "},
      {"bmp rle", bmp_rle, ImageFileFormat::bmp, "BMP decoding error: "},
      {"bmp masks", bmp_gaps, ImageFileFormat::bmp, "BMP decoding error: "},
      {"bmp short", {'B', 'M', 0}, ImageFileFormat::bmp, "BMP decoding error: "},
      {"webp truncated", {webp.begin(), webp.begin() + 20}, ImageFileFormat::webp, "WebP decoding error: "},
      {"gif truncated", {gif.begin(), gif.begin() + 30}, ImageFileFormat::gif, "GIF decoding error: "},
      {"gif without image", gif_header_only(2, 2), ImageFileFormat::gif, "GIF decoding error: "},
  };
  for (const Case& c : cases) {
    DecodeMemory memory;
    auto image = decode_image(c.bytes, c.format, memory);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error().rfind(c.prefix, 0), 0u) << c.name << ": " << image.error();
    EXPECT_EQ(memory.charged, 0u) << c.name;
  }
}

TEST(ClipboardImageFile, BmpPalettesAndSixteenBits) {
  // 2 × 1, 8 bits a pixel, two palette entries; then 16 bits a pixel (5-5-5).
  std::vector<std::uint8_t> paletted = bmp_header_only(2, 1);
  paletted.resize(54);
  paletted[28] = 8;
  paletted[46] = 2;  // colours used
  paletted[10] = 62;
  paletted.insert(paletted.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // red, blue
  paletted.insert(paletted.end(), {1, 0, 0, 0});
  DecodeMemory memory;
  auto image = decode_image(paletted, ImageFileFormat::bmp, memory);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(pixels_of(*image), (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));

  std::vector<std::uint8_t> wide = bmp_header_only(1, 1);
  wide.resize(54);
  wide[28] = 16;
  wide.insert(wide.end(), {0x1F, 0x7C, 0, 0});  // 0x7C1F: red and blue full
  image = decode_image(wide, ImageFileFormat::bmp, memory);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(pixels_of(*image), (std::vector<std::uint8_t>{255, 0, 255, 255}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::clipboard
