#include "driver/platform-windows/clipboard/windows_clipboard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>

#include "lib/image/png_writer.h"
#include "driver/core/paths/canonical.h"
#include "lib/image/image_file.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::clipboard {

using image::decode_image;
using image::DecodeMemory;
using image::file_name_extension;
using image::image_format_for_extension;
using image::image_memory_limit_message;
using image::image_read_error_message;
using image::unsupported_format_message;

namespace windows_clipboard_internal {

namespace cf = platform::clipboard_format;

constexpr std::string_view kPoisoned = "clipboard lock was poisoned";
constexpr std::string_view kNotAbsolute = "clipboard file paths must be absolute";
constexpr std::string_view kNotAFile = "clipboard path must identify an existing file";
constexpr std::string_view kInvalidBitmap = "Invalid bitmap data";
// The file header and a BITMAPV5HEADER.
constexpr std::size_t kBmpHeaders = 14 + 124;
// Reads of an image file go through a buffer of this size.
constexpr std::size_t kReadBuffer = 8 * 1024;
// GetClipboardFormatNameW's buffer, in UTF-16 units.
constexpr std::size_t kFormatNameCapacity = 256;
// The first buffer for a final path; a longer one is asked for once more.
constexpr std::size_t kFinalPathCapacity = 512;

struct StandardName {
  std::uint32_t id;
  std::string_view name;
};

constexpr std::array kStandardNames{
    StandardName{1, "CF_TEXT"},          StandardName{2, "CF_BITMAP"},        StandardName{3, "CF_METAFILEPICT"},
    StandardName{4, "CF_SYLK"},          StandardName{5, "CF_DIF"},           StandardName{6, "CF_TIFF"},
    StandardName{7, "CF_OEMTEXT"},       StandardName{8, "CF_DIB"},           StandardName{9, "CF_PALETTE"},
    StandardName{10, "CF_PENDATA"},      StandardName{11, "CF_RIFF"},         StandardName{12, "CF_WAVE"},
    StandardName{13, "CF_UNICODETEXT"},  StandardName{14, "CF_ENHMETAFILE"},  StandardName{15, "CF_HDROP"},
    StandardName{16, "CF_LOCALE"},       StandardName{17, "CF_DIBV5"},        StandardName{128, "CF_OWNERDISPLAY"},
    StandardName{129, "CF_DSPTEXT"},     StandardName{130, "CF_DSPBITMAP"},   StandardName{131, "CF_DSPMETAFILEPICT"},
    StandardName{142, "CF_DSPENHMETAFILE"},
};

std::uint32_t read_le32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} | (std::uint32_t{in[at + 1]} << 8) | (std::uint32_t{in[at + 2]} << 16) |
         (std::uint32_t{in[at + 3]} << 24);
}

void to_standard_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// Closes the clipboard when it goes, wearing the anonymous token for the
// close (so the clipboard is not left associated with this process's
// token), and reverting only when the impersonation succeeded.
class OpenClipboard {
 public:
  explicit OpenClipboard(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  ~OpenClipboard() {
    const bool impersonated = clipboard_.impersonate_anonymous().has_value();
    (void)clipboard_.close();
    if (impersonated) (void)clipboard_.revert_to_self();
  }

 private:
  platform::Clipboard& clipboard_;
};

// A global block the clipboard has not accepted: freed when it goes unless
// handed over.
class OwnedBlock {
 public:
  OwnedBlock(platform::Clipboard& clipboard, platform::GlobalMemory block) : clipboard_(clipboard), block_(block) {}
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() { free(); }
  platform::GlobalMemory get() const { return block_; }
  void handed_over() { block_ = {}; }
  void free() {
    if (block_) (void)clipboard_.global_free(std::exchange(block_, platform::GlobalMemory{}));
  }

 private:
  platform::Clipboard& clipboard_;
  platform::GlobalMemory block_;
};

// A lock on a global block, undone when it goes.
class LockedBlock {
 public:
  LockedBlock(platform::Clipboard& clipboard, platform::GlobalMemory block, std::span<std::byte> bytes)
      : clipboard_(clipboard), block_(block), bytes_(bytes) {}
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  ~LockedBlock() { unlock(); }
  std::span<std::byte> bytes() const { return bytes_; }
  void unlock() {
    if (block_) (void)clipboard_.global_unlock(std::exchange(block_, platform::GlobalMemory{}));
  }

 private:
  platform::Clipboard& clipboard_;
  platform::GlobalMemory block_;
  std::span<std::byte> bytes_;
};

class ScreenDc {
 public:
  ScreenDc(platform::Clipboard& clipboard, platform::DeviceContext dc) : clipboard_(clipboard), dc_(dc) {}
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (dc_) (void)clipboard_.release_dc(dc_);
  }
  platform::DeviceContext get() const { return dc_; }

 private:
  platform::Clipboard& clipboard_;
  platform::DeviceContext dc_;
};

// Copies `bytes` into a new block; the failing call's code on failure.
std::expected<void, std::uint32_t> fill_block(platform::Clipboard& clipboard, std::size_t size,
                                              const std::function<void(std::span<std::byte>)>& fill,
                                              std::optional<OwnedBlock>& out) {
  auto block = clipboard.global_alloc(size);
  if (!block) return std::unexpected(block.error().code);
  out.emplace(clipboard, *block);
  auto bytes = clipboard.global_lock(*block);
  if (!bytes) {
    out.reset();
    return std::unexpected(bytes.error().code);
  }
  {
    LockedBlock locked(clipboard, *block, *bytes);
    fill(locked.bytes());
  }
  return {};
}

// Empties the open clipboard and hands it the filled block as `format`:
// the failing call's code when it refuses the block (which is then freed).
std::expected<void, std::uint32_t> replace_contents(platform::Clipboard& clipboard, platform::ClipboardFormat format,
                                                    OwnedBlock& block) {
  (void)clipboard.empty();
  if (auto placed = clipboard.set_data(format, platform::ClipboardData::of(block.get())); !placed) {
    return std::unexpected(placed.error().code);
  }
  block.handed_over();
  return {};
}

// The path checked for the clipboard and, when the call's confirmation
// settled one, still the final path that was confirmed.
std::expected<CheckedClipboardPath, std::string> check_confirmed_clipboard_path(
    ClipboardSystem& system, std::string_view path, const std::optional<std::string>& confirmed_final_path) {
  auto checked = check_clipboard_file_path(system, path);
  if (checked && confirmed_final_path && checked->path != *confirmed_final_path) {
    return std::unexpected(std::string(core::clipboard::kClipboardPathChanged));
  }
  return checked;
}

std::string prefixed(std::string_view prefix, const platform::Errors& errors, std::uint32_t code) {
  return std::string(prefix) + clipboard_os_error_text(errors, code);
}

}  // namespace windows_clipboard_internal

using namespace windows_clipboard_internal;

ClipboardSystem ClipboardSystem::of(platform::Platform& platform) {
  return {platform.clipboard(), platform.files(), platform.errors(), platform.threads()};
}

std::string clipboard_os_error_text(const platform::Errors& errors, std::uint32_t code) {
  std::string message = "unknown error";
  if (auto text = errors.system_message(code)) {
    message = platform::utf16_to_utf8(*text);
    if (auto cr = message.find('\r'); cr != std::string::npos) message.resize(cr);
  }
  return "OSError(" + std::to_string(code) + "): " + message;
}

std::string clipboard_format_name(platform::Clipboard& clipboard, platform::ClipboardFormat format) {
  for (const auto& standard : kStandardNames) {
    if (standard.id == format) return std::string(standard.name);
  }
  if (format >= 512 && format <= 767) return "CF_PRIVATE" + std::to_string(format - 512);
  if (format >= 768 && format <= 1023) return "CF_GDIOBJ" + std::to_string(format - 768);
  auto name = clipboard.format_name(format, kFormatNameCapacity);
  if (!name || name->empty()) return "unknown format";
  return platform::utf16_to_utf8(*name);
}

std::expected<CheckedClipboardPath, std::string> check_clipboard_file_path(ClipboardSystem& system,
                                                                           std::string_view path) {
  const std::u16string wide = platform::utf8_to_utf16(path);
  if (!platform::is_absolute_path(wide)) return std::unexpected(std::string(kNotAbsolute));
  const auto os_text = [&](std::uint32_t code) { return core::paths::os_error_text(system.errors, code); };
  auto opened = system.files.open(wide, platform::LinkHandling::follow);
  if (!opened) return std::unexpected(os_text(opened.error().code));
  CheckedClipboardPath checked{{}, platform::UniqueFileHandle(system.files, *opened)};
  auto final_path = system.files.final_path(*opened, kFinalPathCapacity);
  if (final_path && !final_path->fits()) final_path = system.files.final_path(*opened, final_path->required);
  if (!final_path) return std::unexpected(os_text(final_path.error().code));
  if (!final_path->fits()) return std::unexpected(os_text(platform::os_error::insufficient_buffer));
  // The entry's attributes, read through the handle that resolved it.
  auto status = system.files.attribute_tag(*opened);
  if (!status || (status->attributes & platform::file_attribute::directory) != 0 ||
      ((status->attributes & platform::file_attribute::reparse_point) != 0 &&
       platform::is_name_surrogate(status->reparse_tag))) {
    return std::unexpected(std::string(kNotAFile));
  }
  checked.path = platform::utf16_to_utf8(final_path->text);
  return checked;
}


// The backend's lock, held for one operation. Leaving by an exception breaks
// it.
class WindowsClipboard::Entered {
 public:
  Entered(std::unique_lock<std::mutex> lock, bool& broken)
      : lock_(std::move(lock)), broken_(&broken), exceptions_(std::uncaught_exceptions()) {}
  Entered(Entered&& other) noexcept
      : lock_(std::move(other.lock_)), broken_(std::exchange(other.broken_, nullptr)), exceptions_(other.exceptions_) {}
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  Entered& operator=(Entered&&) = delete;
  ~Entered() {
    if (broken_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) *broken_ = true;
  }

 private:
  std::unique_lock<std::mutex> lock_;
  bool* broken_;
  int exceptions_;
};

WindowsClipboard::WindowsClipboard(ClipboardSystem system, std::map<std::string, std::uint32_t> registered,
                                   std::optional<std::string> unavailable, Diagnostics diagnostics)
    : system_(system),
      registered_(std::move(registered)),
      unavailable_(std::move(unavailable)),
      diagnostics_(diagnostics ? std::move(diagnostics) : Diagnostics(to_standard_error)) {}

std::shared_ptr<WindowsClipboard> WindowsClipboard::create(ClipboardSystem system, Diagnostics diagnostics) {
  std::vector<std::pair<std::string, std::uint32_t>> registered;
  for (std::string_view name : {kHtmlFormatName, kRtfFormatName, kPngFormatName}) {
    auto id = system.clipboard.register_format(platform::utf8_to_utf16(name));
    registered.emplace_back(std::string(name), id ? *id : 0);
  }
  return from_registered(system, registered, std::move(diagnostics));
}

std::shared_ptr<WindowsClipboard> WindowsClipboard::from_registered(
    ClipboardSystem system, const std::vector<std::pair<std::string, std::uint32_t>>& registered,
    Diagnostics diagnostics) {
  std::map<std::string, std::uint32_t> granted;
  for (const auto& [name, id] : registered) {
    if (id != 0) granted.emplace(name, id);
  }
  std::optional<std::string> unavailable;
  if (!granted.contains(std::string(kHtmlFormatName))) {
    unavailable = "register html format error";
    granted.clear();
  }
  return std::make_shared<WindowsClipboard>(system, std::move(granted), std::move(unavailable),
                                            std::move(diagnostics));
}

bool WindowsClipboard::poisoned() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

std::expected<WindowsClipboard::Entered, std::string> WindowsClipboard::enter() {
  if (unavailable_) return std::unexpected(*unavailable_);
  std::unique_lock lock(mutex_);
  if (broken_) return std::unexpected(std::string(kPoisoned));
  return Entered(std::move(lock), broken_);
}

std::expected<void, std::uint32_t> WindowsClipboard::open_with_retries() {
  std::uint32_t code = 0;
  for (int attempt = 0; attempt < kClipboardOpenAttempts; ++attempt) {
    if (attempt > 0) system_.threads.sleep(0);
    auto opened = system_.clipboard.open();
    if (opened) return {};
    code = opened.error().code;
  }
  return std::unexpected(code);
}

namespace windows_clipboard_internal {

// Runs one operation; an exception stops here and becomes its failure text
// (the lock it broke on the way tells later callers).
template <class Operation>
auto guarded(Operation operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const std::exception& error) {
    return std::unexpected(std::string("clipboard operation failed: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("clipboard operation failed"));
  }
}

}  // namespace windows_clipboard_internal

std::expected<std::vector<std::string>, std::string> WindowsClipboard::list_formats() {
  return guarded([&] { return list_formats_entered(); });
}

std::expected<std::vector<std::string>, std::string> WindowsClipboard::list_formats_entered() {
  auto entered = enter();
  if (!entered) return std::unexpected(entered.error());
  auto& clipboard = system_.clipboard;
  if (auto opened = open_with_retries(); !opened) {
    return std::unexpected(prefixed("Open clipboard error, code = ", system_.errors, opened.error()));
  }
  OpenClipboard open(clipboard);
  std::vector<std::string> names;
  auto count = clipboard.count_formats();
  if (!count || *count == 0) return names;
  platform::ClipboardFormat format = 0;
  while (names.size() < kMaxListedFormats) {
    auto next = clipboard.enum_formats(format);
    if (!next || *next == 0) break;
    format = *next;
    names.push_back(clipboard_format_name(clipboard, format));
  }
  return names;
}

std::expected<std::optional<std::string>, std::string> WindowsClipboard::read_text() {
  return guarded([&] { return read_text_entered(); });
}

std::expected<std::optional<std::string>, std::string> WindowsClipboard::read_text_entered() {
  auto entered = enter();
  if (!entered) return std::unexpected(entered.error());
  auto& clipboard = system_.clipboard;
  if (!clipboard.is_format_available(cf::unicode_text)) return std::optional<std::string>{};
  const auto failed = [&](std::uint32_t code) { return std::unexpected(prefixed("Get text error, code = ", system_.errors, code)); };
  if (auto opened = open_with_retries(); !opened) return failed(opened.error());
  OpenClipboard open(clipboard);
  auto data = clipboard.get_data(cf::unicode_text);
  if (!data) return failed(data.error().code);
  auto bytes = clipboard.global_lock(data->memory());
  if (!bytes) return failed(bytes.error().code);
  LockedBlock locked(clipboard, data->memory(), *bytes);
  // GlobalSize counts the whole block, which may be larger than the text
  // placed in it; the text ends at its first NUL.
  auto size = clipboard.global_size(data->memory());
  const std::size_t units = std::min(size ? *size : 0, bytes->size()) / 2;
  if (units == 0) {
    // WideCharToMultiByte of nothing converts nothing, which is its failure.
    system_.errors.set_last_error(platform::os_error::invalid_parameter);
    return failed(platform::os_error::invalid_parameter);
  }
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(std::to_integer<unsigned>((*bytes)[2 * i]) |
                                            (std::to_integer<unsigned>((*bytes)[2 * i + 1]) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  locked.unlock();
  return std::optional<std::string>(platform::utf16_to_utf8(text));
}

std::expected<void, std::string> WindowsClipboard::write_text(std::string_view text) {
  return guarded([&] { return write_text_entered(text); });
}

std::expected<void, std::string> WindowsClipboard::write_text_entered(std::string_view text) {
  auto entered = enter();
  if (!entered) return std::unexpected(entered.error());
  auto& clipboard = system_.clipboard;
  const auto failed = [&](std::uint32_t code) {
    return std::unexpected(prefixed("set text error, code = ", system_.errors, code));
  };
  if (auto opened = open_with_retries(); !opened) return failed(opened.error());
  OpenClipboard open(clipboard);
  const std::u16string wide = platform::utf8_to_utf16(text);
  if (wide.empty() && !text.empty()) return failed(platform::os_error::invalid_parameter);
  std::optional<OwnedBlock> block;
  auto filled = fill_block(clipboard, wide.size() * 2 + 2, [&](std::span<std::byte> out) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
      out[2 * i] = std::byte(wide[i] & 0xFF);
      out[2 * i + 1] = std::byte(wide[i] >> 8);
    }
    out[2 * wide.size()] = std::byte{0};
    out[2 * wide.size() + 1] = std::byte{0};
  }, block);
  if (!filled) return failed(filled.error());
  if (auto placed = replace_contents(clipboard, cf::unicode_text, *block); !placed) return failed(placed.error());
  return {};
}

std::expected<void, std::string> WindowsClipboard::write_file(std::string_view path,
                                                              const std::optional<std::string>& confirmed_final_path) {
  return guarded([&] { return write_file_checked(path, confirmed_final_path); });
}

std::expected<void, std::string> WindowsClipboard::write_file_checked(
    std::string_view path, const std::optional<std::string>& confirmed_final_path) {
  std::string resolved;
  {
    auto checked = check_confirmed_clipboard_path(system_, path, confirmed_final_path);
    if (!checked) return std::unexpected(checked.error());
    resolved = std::move(checked->path);
  }
  auto entered = enter();
  if (!entered) return std::unexpected(entered.error());
  auto& clipboard = system_.clipboard;
  if (auto opened = open_with_retries(); !opened) {
    return std::unexpected(prefixed("Open clipboard error, code = ", system_.errors, opened.error()));
  }
  OpenClipboard open(clipboard);
  const auto failed = [&](std::uint32_t code) {
    return std::unexpected(prefixed("set files error, code = ", system_.errors, code));
  };
  const std::u16string wide = platform::utf8_to_utf16(resolved);
  std::optional<OwnedBlock> block;
  // DROPFILES: the offset of the list (20), the drop point (0, 0), not a
  // non-client drop, wide characters; then the one path and the list's end.
  auto filled = fill_block(clipboard, wide.size() * 2 + 24, [&](std::span<std::byte> out) {
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
    };
    put32(0, 20);
    put32(4, 0);
    put32(8, 0);
    put32(12, 0);
    put32(16, 1);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      out[20 + 2 * i] = std::byte(wide[i] & 0xFF);
      out[21 + 2 * i] = std::byte(wide[i] >> 8);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(20 + 2 * wide.size()),
              out.begin() + static_cast<std::ptrdiff_t>(24 + 2 * wide.size()), std::byte{0});
  }, block);
  if (!filled) return failed(filled.error());
  if (auto placed = replace_contents(clipboard, cf::hdrop, *block); !placed) return failed(placed.error());
  return {};
}

std::expected<void, std::string> WindowsClipboard::write_image(std::string_view path,
                                                               const std::optional<std::string>& confirmed_final_path) {
  return guarded([&] { return write_image_checked(path, confirmed_final_path); });
}

std::expected<void, std::string> WindowsClipboard::write_image_checked(
    std::string_view path, const std::optional<std::string>& confirmed_final_path) {
  auto checked = check_confirmed_clipboard_path(system_, path, confirmed_final_path);
  if (!checked) return std::unexpected(checked.error());

  // Decoding, before the backend is entered. The file is read through the
  // handle that resolved the path, so a link swapped in since cannot make
  // another file's contents the image.
  const auto os_text = [&](std::uint32_t code) { return core::paths::os_error_text(system_.errors, code); };
  auto reading = system_.files.reopen_for_reading(checked->handle.get());
  if (!reading) return std::unexpected(image_read_error_message(os_text(reading.error().code)));
  platform::UniqueFileHandle reader(system_.files, *reading);
  checked->handle.reset();
  const auto extension = file_name_extension(checked->path);
  const auto format = extension ? image_format_for_extension(*extension) : std::nullopt;
  if (!format) return std::unexpected(unsupported_format_message(extension));
  DecodeMemory memory;
  std::vector<std::uint8_t> file;
  {
    std::array<std::byte, kReadBuffer> buffer;
    for (;;) {
      auto n = system_.files.read(reader.get(), buffer);
      if (!n) return std::unexpected(image_read_error_message(os_text(n.error().code)));
      if (*n == 0) break;
      if (!memory.charge(*n)) return std::unexpected(image_memory_limit_message(file.size() + *n, memory.limit));
      const auto* from = reinterpret_cast<const std::uint8_t*>(buffer.data());
      file.insert(file.end(), from, from + *n);
    }
  }
  reader.reset();
  auto image = decode_image(file, *format, memory);
  if (!image) return std::unexpected(image.error());
  file = {};

  // Both encodings are pure work on the pixels: done here, outside the lock;
  // their failures are reported where the placement would have met them.
  std::optional<std::uint32_t> png_format;
  if (auto it = registered_.find(std::string(kPngFormatName)); it != registered_.end()) png_format = it->second;
  std::expected<std::vector<std::uint8_t>, std::string> png = std::vector<std::uint8_t>{};
  if (png_format) png = image::write_png(image->view());
  const std::vector<std::uint8_t> bmp = write_bmp_v5(image->view());
  image->pixels.reset();

  auto entered = enter();
  if (!entered) return std::unexpected(entered.error());
  auto& clipboard = system_.clipboard;
  if (auto opened = open_with_retries(); !opened) {
    return std::unexpected(prefixed("Open clipboard error, code = ", system_.errors, opened.error()));
  }
  OpenClipboard open(clipboard);
  if (auto emptied = clipboard.empty(); !emptied) {
    return std::unexpected(prefixed("Empty clipboard error, code = ", system_.errors, emptied.error().code));
  }

  if (png_format) {
    if (!png) return std::unexpected(png.error());
    std::optional<OwnedBlock> block;
    auto filled = fill_block(clipboard, png->size(), [&](std::span<std::byte> out) {
      std::memcpy(out.data(), png->data(), png->size());
    }, block);
    std::expected<void, std::uint32_t> placed = filled;
    if (filled) {
      if (auto set = clipboard.set_data(*png_format, platform::ClipboardData::of(block->get())); set) {
        block->handed_over();
      } else {
        placed = std::unexpected(set.error().code);
      }
    }
    if (!placed) {
      block.reset();
      diagnostics_(prefixed("set png image error, code = ", system_.errors, placed.error()));
    }
  }

  const auto image_failed = [](std::string_view detail) {
    return std::unexpected("set image error, code = " + std::string(detail));
  };
  const std::span<const std::uint8_t> file_bytes(bmp);
  if (file_bytes.size() <= kBmpHeaders) return image_failed(kInvalidBitmap);
  const std::uint32_t offset = read_le32(file_bytes, 10);
  if (offset >= file_bytes.size()) return image_failed(kInvalidBitmap);
  const auto info = std::as_bytes(file_bytes.subspan(14, 124));
  if (read_le32(file_bytes, 14 + 20) > file_bytes.size() - offset) return image_failed(kInvalidBitmap);
  ScreenDc dc(clipboard, clipboard.screen_dc());
  if (!dc.get()) return image_failed("Failed to get DC");
  auto bitmap = clipboard.create_dib_bitmap(dc.get(), info, std::as_bytes(file_bytes.subspan(offset)));
  if (!bitmap || !*bitmap) return image_failed("Failed to create DIB");
  if (auto placed = clipboard.set_data(platform::clipboard_format::bitmap, platform::ClipboardData::of(*bitmap));
      !placed) {
    (void)clipboard.delete_bitmap(*bitmap);
    const std::uint32_t code = placed.error().code;
    const auto hr = platform::hresult_from_os_error(code);
    auto message = platform::system_message_text(system_.errors, hr.bits());
    return image_failed((message ? *message + " " : std::string()) + "(" + platform::hex_code(hr.bits()) + ")");
  }
  return {};
}

}  // namespace zor::driver::platform_windows::clipboard
