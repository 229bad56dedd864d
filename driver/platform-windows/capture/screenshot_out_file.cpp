#include "driver/platform-windows/capture/screenshot_out_file.h"

#include <cstddef>

#include "driver/core/paths/canonical.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::capture {

std::expected<std::string, std::string> write_screenshot_out_file(platform::Platform& platform,
                                                                  const core::tool::CallContext& context,
                                                                  std::span<const std::uint8_t> png) {
  return write_screenshot_out_file(platform, context.confirmed_path, png);
}

std::expected<std::string, std::string> write_screenshot_out_file(platform::Platform& platform,
                                                                  const std::optional<std::string>& confirmed_path,
                                                                  std::span<const std::uint8_t> png) {
  if (!confirmed_path || confirmed_path->empty()) {
    return std::unexpected(std::string(kScreenshotOutFileUnconfirmed));
  }
  const std::string& confirmed = *confirmed_path;
  const std::u16string path = platform::utf8_to_utf16(confirmed);
  // The decision was taken on the canonical path: it is taken again on what
  // the path resolves to now.
  auto now = core::paths::canonicalize_allowing_missing(platform, path);
  if (!now || *now != path) {
    return std::unexpected(std::string(kScreenshotOutFileMoved));
  }
  auto written = platform::write_file_replacing(platform.files(), path, std::as_bytes(png));
  if (!written) {
    return std::unexpected(core::paths::os_error_text(platform.errors(), written.error().code));
  }
  return confirmed;
}

}  // namespace zor::driver::platform_windows::capture
