#include "infra/device-agent/platform/windows/clipboard.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/image/bmp_v5.h"
#include "lib/image/image_file.h"
#include "lib/image/png_writer.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;
namespace cf = zor::platform::clipboard_format;
namespace image = zor::image;
using shared::AgentError;

constexpr std::u16string_view kPngFormat = u"PNG";
constexpr std::size_t kFileHeader = 14;

AgentError layer_error(std::string_view text) { return AgentError::py("OSError", std::string(text)); }
AgentError unknown_error(std::string_view detail) {
  return layer_error(std::string(kClipboardUnknownPrefix) + std::string(detail));
}

// The clipboard, open for the calling thread while this lives.
class OpenClipboard {
 public:
  explicit OpenClipboard(seam::Platform& desktop) : clipboard_(desktop.clipboard()) {
    for (int attempt = 0; attempt < kClipboardOpenAttempts; ++attempt) {
      if (attempt > 0) desktop.threads().sleep_for(std::chrono::milliseconds(kClipboardOpenPauseMs));
      if (clipboard_.open()) {
        open_ = true;
        break;
      }
    }
  }
  ~OpenClipboard() {
    if (!open_) return;
    const bool impersonating = static_cast<bool>(clipboard_.impersonate_anonymous());
    (void)clipboard_.close();
    if (impersonating) (void)clipboard_.revert_to_self();
  }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;

  bool open() const { return open_; }

 private:
  seam::Clipboard& clipboard_;
  bool open_ = false;
};

// The bytes of a memory format on the open clipboard.
std::optional<std::vector<std::uint8_t>> format_bytes(seam::Clipboard& clipboard, seam::ClipboardFormat format) {
  auto data = clipboard.get_data(format);
  if (!data || !*data) return std::nullopt;
  auto locked = clipboard.global_lock(data->memory());
  if (!locked) return std::nullopt;
  std::vector<std::uint8_t> bytes(locked->size());
  if (!bytes.empty()) std::memcpy(bytes.data(), locked->data(), bytes.size());
  (void)clipboard.global_unlock(data->memory());
  return bytes;
}

std::uint32_t le32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} | (std::uint32_t{in[at + 1]} << 8) | (std::uint32_t{in[at + 2]} << 16) |
         (std::uint32_t{in[at + 3]} << 24);
}

// A CF_DIBV5 block (a BITMAPV5HEADER, colour table, rows) as a BMP file.
std::optional<std::vector<std::uint8_t>> bmp_file_of_dib(std::span<const std::uint8_t> dib) {
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t header = le32(dib, 0);
  if (header != 124 || dib.size() < header) return std::nullopt;
  const std::uint16_t depth = static_cast<std::uint16_t>(dib[14] | (dib[15] << 8));
  const std::uint32_t colours_used = le32(dib, 32);
  std::uint64_t table = 0;
  if (depth <= 8) table = std::uint64_t{colours_used == 0 || colours_used > (1u << depth) ? (1u << depth) : colours_used} * 4;
  const std::uint64_t offset = kFileHeader + header + table;
  if (offset > 0xFFFFFFFFu) return std::nullopt;
  std::vector<std::uint8_t> file(kFileHeader + dib.size());
  file[0] = 'B';
  file[1] = 'M';
  const auto put32 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(2, std::min<std::uint64_t>(file.size(), 0xFFFFFFFFu));
  put32(10, offset);
  std::memcpy(file.data() + kFileHeader, dib.data(), dib.size());
  return file;
}

std::optional<image::Image> read_picture(seam::Platform& desktop) {
  OpenClipboard open(desktop);
  if (!open.open()) return std::nullopt;
  seam::Clipboard& clipboard = desktop.clipboard();
  image::DecodeMemory memory{.limit = kClipboardPictureBudget};
  const auto png = clipboard.register_format(kPngFormat);
  if (png && *png != 0 && clipboard.is_format_available(*png)) {
    auto bytes = format_bytes(clipboard, *png);
    if (!bytes) return std::nullopt;
    auto decoded = image::decode_image(*bytes, image::ImageFileFormat::png, memory);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  if (!clipboard.is_format_available(cf::dibv5)) return std::nullopt;
  auto bytes = format_bytes(clipboard, cf::dibv5);
  if (!bytes) return std::nullopt;
  auto file = bmp_file_of_dib(*bytes);
  if (!file) return std::nullopt;
  auto decoded = image::decode_image(*file, image::ImageFileFormat::bmp, memory);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string read_text(seam::Platform& desktop) {
  OpenClipboard open(desktop);
  if (!open.open()) return {};
  seam::Clipboard& clipboard = desktop.clipboard();
  if (!clipboard.is_format_available(cf::unicode_text)) return {};
  auto bytes = format_bytes(clipboard, cf::unicode_text);
  if (!bytes) return {};
  std::u16string units(bytes->size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes->data(), units.size() * 2);
  return seam::utf16_to_utf8(seam::cut_at_nul(units));
}

// A block holding `bytes`; the caller places or frees it.
std::optional<seam::GlobalMemory> filled_block(seam::Clipboard& clipboard, std::span<const std::uint8_t> bytes) {
  auto block = clipboard.global_alloc(bytes.size());
  if (!block || !*block) return std::nullopt;
  auto locked = clipboard.global_lock(*block);
  if (!locked || locked->size() < bytes.size()) {
    if (locked) (void)clipboard.global_unlock(*block);
    (void)clipboard.global_free(*block);
    return std::nullopt;
  }
  if (!bytes.empty()) std::memcpy(locked->data(), bytes.data(), bytes.size());
  (void)clipboard.global_unlock(*block);
  return *block;
}

// Places the bytes under the format; the clipboard owns the block once it
// took it, else the block is freed.
bool place(seam::Clipboard& clipboard, seam::ClipboardFormat format, std::span<const std::uint8_t> bytes) {
  auto block = filled_block(clipboard, bytes);
  if (!block) return false;
  if (!clipboard.set_data(format, seam::ClipboardData::of(*block))) {
    (void)clipboard.global_free(*block);
    return false;
  }
  return true;
}

std::expected<void, AgentError> write_text(seam::Platform& desktop, std::string_view utf8) {
  const std::u16string text = seam::utf8_to_utf16(utf8);
  OpenClipboard open(desktop);
  if (!open.open()) return std::unexpected(layer_error(kClipboardHeld));
  seam::Clipboard& clipboard = desktop.clipboard();
  std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * 2);
  auto block = filled_block(clipboard, bytes);
  if (!block) return std::unexpected(unknown_error("Could not place the specified text to the clipboard"));
  (void)clipboard.empty();
  if (!clipboard.set_data(cf::unicode_text, seam::ClipboardData::of(*block))) {
    (void)clipboard.global_free(*block);
    return std::unexpected(unknown_error("Could not place the specified text to the clipboard"));
  }
  return {};
}

std::expected<void, AgentError> write_picture(seam::Platform& desktop, std::string_view png) {
  image::DecodeMemory memory{.limit = kClipboardPictureBudget};
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  auto decoded = image::decode_image(bytes, image::ImageFileFormat::png, memory);
  if (!decoded) return std::unexpected(AgentError::bad_request("not a PNG: " + decoded.error()));
  const image::PixelView view = decoded->view();
  const std::vector<std::uint8_t> bmp = image::write_bmp_v5(view);
  auto encoded = image::write_png(view);
  if (!encoded) return std::unexpected(layer_error(kClipboardConversion));

  OpenClipboard open(desktop);
  if (!open.open()) return std::unexpected(layer_error(kClipboardHeld));
  seam::Clipboard& clipboard = desktop.clipboard();
  const auto png_format = clipboard.register_format(kPngFormat);
  if (!png_format || *png_format == 0) return std::unexpected(layer_error(kClipboardUnsupported));
  (void)clipboard.empty();
  if (!place(clipboard, cf::dibv5, std::span(bmp).subspan(kFileHeader))) {
    return std::unexpected(unknown_error("Could not place the picture on the clipboard"));
  }
  if (!place(clipboard, *png_format, *encoded)) {
    return std::unexpected(unknown_error("Could not place the picture on the clipboard"));
  }
  return {};
}

}  // namespace

std::expected<ClipboardContent, AgentError> clipboard_read(seam::Platform& desktop) {
  if (auto picture = read_picture(desktop)) {
    auto encoded = image::write_png(picture->view());
    if (!encoded) return std::unexpected(AgentError::py("OSError", encoded.error()));
    return ClipboardContent{"image/png", std::string(encoded->begin(), encoded->end())};
  }
  return ClipboardContent{std::nullopt, read_text(desktop)};
}

std::expected<void, AgentError> clipboard_write(seam::Platform& desktop, const ClipboardContent& content) {
  if (!content.media_type) return write_text(desktop, content.data);
  if (*content.media_type != "image/png") {
    return std::unexpected(AgentError::bad_request("on Windows the clipboard takes pictures as image/png, not " +
                                                   *content.media_type));
  }
  return write_picture(desktop, content.data);
}

}  // namespace zor::infra::device_agent::platform
