#pragma once

// The driver's clipboard backend on the desktop's clipboard (platform/
// clipboard.h): listing the formats, reading the Unicode text, and replacing
// the contents with text, an image file (as the registered "PNG" format and
// as a bitmap) or one file as a file-drop list.
//
// Built once per driver. It is ready, with the ids the desktop granted for
// "HTML Format", "Rich Text Format" and "PNG", or unavailable for good
// ("register html format error" when "HTML Format" got no id). Every
// operation holds the backend's lock from start to end, so the clipboard
// work of all callers is serialised, and opens and closes the clipboard
// itself (opening is tried 11 times, with a zero-length sleep between).
// Path checks and image decoding come before the lock: a bad path or image
// never holds up another caller. On every path the clipboard is closed,
// blocks the clipboard did not accept are freed, the screen's device
// context is released and a bitmap the clipboard did not accept deleted.
//
// The lock carries a broken flag: an operation that throws while holding it
// (which only a failing allocation or a misbehaving backend can make happen)
// breaks the lock, and every later operation fails with "clipboard lock was
// poisoned". The exception itself stops at the operation's boundary and
// becomes its failure text.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/core/clipboard/backend.h"
#include "lib/image/bmp_v5.h"
#include "lib/image/pixels.h"
#include "platform/clipboard.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::platform_windows::clipboard {

// What the backend uses of the desktop.
struct ClipboardSystem {
  platform::Clipboard& clipboard;
  platform::Files& files;
  platform::Errors& errors;
  platform::Threads& threads;

  static ClipboardSystem of(platform::Platform& platform);
};

inline constexpr int kClipboardOpenAttempts = 11;
// The most formats one listing names: a format id is 16 bits, and a listing
// that goes on longer than that is going round in circles.
inline constexpr std::size_t kMaxListedFormats = 0x10000;

inline constexpr std::string_view kHtmlFormatName = "HTML Format";
inline constexpr std::string_view kRtfFormatName = "Rich Text Format";
inline constexpr std::string_view kPngFormatName = "PNG";

// "OSError(code): " and the system's message for the code up to its first
// carriage return ("unknown error" when it has none).
std::string clipboard_os_error_text(const platform::Errors& errors, std::uint32_t code);

// The name of a format id: the standard names, "CF_PRIVATE" and "CF_GDIOBJ"
// with the offset in their ranges, else the registered name (256 units at
// most), else "unknown format".
std::string clipboard_format_name(platform::Clipboard& clipboard, platform::ClipboardFormat format);

// A path checked for the clipboard: the final path of the file it names
// (long "\\?\" form, every link resolved) and the handle through which it
// was resolved, so the file read later is the one checked.
struct CheckedClipboardPath {
  std::string path;
  platform::UniqueFileHandle handle;
};

// Fails with "clipboard file paths must be absolute", with the system's text
// and " (os error N)" when the path cannot be opened or resolved, and with
// "clipboard path must identify an existing file" for a folder, a link or
// an entry whose attributes cannot be read.
std::expected<CheckedClipboardPath, std::string> check_clipboard_file_path(ClipboardSystem& system,
                                                                           std::string_view path);

// The BMP file the clipboard's bitmap is made from (lib/image/bmp_v5.h;
// the pixel data starts at byte 138).
using image::write_bmp_v5;

class WindowsClipboard final : public core::clipboard::ClipboardBackend {
 public:
  // Where the line about a failed "PNG" placement goes (standard error by
  // default).
  using Diagnostics = std::function<void(std::string_view line)>;

  // Registers "HTML Format", "Rich Text Format" and "PNG" and builds the
  // backend ready, or unavailable when "HTML Format" gets no id.
  static std::shared_ptr<WindowsClipboard> create(ClipboardSystem system, Diagnostics diagnostics = {});
  // From names the driver registered already, each with the id it got (0:
  // none); unavailable when "HTML Format" has none.
  static std::shared_ptr<WindowsClipboard> from_registered(
      ClipboardSystem system, const std::vector<std::pair<std::string, std::uint32_t>>& registered,
      Diagnostics diagnostics = {});

  std::expected<std::vector<std::string>, std::string> list_formats() override;
  std::expected<std::optional<std::string>, std::string> read_text() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  using core::clipboard::ClipboardBackend::write_file;
  using core::clipboard::ClipboardBackend::write_image;
  std::expected<void, std::string> write_image(std::string_view path,
                                               const std::optional<std::string>& confirmed_final_path) override;
  std::expected<void, std::string> write_file(std::string_view path,
                                              const std::optional<std::string>& confirmed_final_path) override;

  // Ready: the names that got an id, with it. Unavailable: why.
  bool available() const { return !unavailable_.has_value(); }
  const std::map<std::string, std::uint32_t>& registered_formats() const { return registered_; }
  // Whether the lock is broken.
  bool poisoned() const;

  WindowsClipboard(ClipboardSystem system, std::map<std::string, std::uint32_t> registered,
                   std::optional<std::string> unavailable, Diagnostics diagnostics);

 private:
  class Entered;
  std::expected<Entered, std::string> enter();

  std::expected<std::vector<std::string>, std::string> list_formats_entered();
  std::expected<std::optional<std::string>, std::string> read_text_entered();
  std::expected<void, std::string> write_text_entered(std::string_view text);
  std::expected<void, std::string> write_image_checked(std::string_view path,
                                                       const std::optional<std::string>& confirmed_final_path);
  std::expected<void, std::string> write_file_checked(std::string_view path,
                                                      const std::optional<std::string>& confirmed_final_path);
  // OpenClipboard, tried kClipboardOpenAttempts times: the last failure's
  // code.
  std::expected<void, std::uint32_t> open_with_retries();

  ClipboardSystem system_;
  std::map<std::string, std::uint32_t> registered_;
  std::optional<std::string> unavailable_;
  Diagnostics diagnostics_;
  mutable std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
};

}  // namespace zor::driver::platform_windows::clipboard
