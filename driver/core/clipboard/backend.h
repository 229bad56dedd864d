#pragma once

// The clipboard as the clipboard tools see it: one backend per driver,
// shared by both tools, which call it from blocking worker threads only.
// Each operation is one complete cycle of the system clipboard (opened, used,
// closed); the clipboard can change between two operations. A failure is
// always one message text, which the tools pass on unchanged.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::driver::core::clipboard {

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;

  // The names of the formats on the clipboard, in the order the system
  // enumerates them (duplicates kept).
  virtual std::expected<std::vector<std::string>, std::string> list_formats() = 0;
  // The clipboard's Unicode text in UTF-8, or nothing when it holds none.
  virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
  // Replaces the clipboard's contents with the text.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  // Replaces the clipboard's contents with the image in the file `path`
  // names (an absolute path). With `confirmed_final_path`, the path must
  // still resolve to exactly that final path (the one the call's
  // confirmation showed the person) when the backend opens it; otherwise
  // the write fails with `kClipboardPathChanged` and the clipboard is left
  // alone, so a link swapped in after the confirmation cannot place a file
  // nobody confirmed.
  virtual std::expected<void, std::string> write_image(std::string_view path,
                                                       const std::optional<std::string>& confirmed_final_path) = 0;
  // Replaces the clipboard's contents with the file `path` names, as a
  // file-drop list of one file; `confirmed_final_path` as for images.
  virtual std::expected<void, std::string> write_file(std::string_view path,
                                                      const std::optional<std::string>& confirmed_final_path) = 0;

  // The same without a confirmed path.
  std::expected<void, std::string> write_image(std::string_view path) { return write_image(path, std::nullopt); }
  std::expected<void, std::string> write_file(std::string_view path) { return write_file(path, std::nullopt); }
};

inline constexpr std::string_view kClipboardPathChanged =
    "the clipboard file no longer resolves to the path that was confirmed";

}  // namespace zor::driver::core::clipboard
