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
  // names (an absolute path).
  virtual std::expected<void, std::string> write_image(std::string_view path) = 0;
  // Replaces the clipboard's contents with the file `path` names, as a
  // file-drop list of one file.
  virtual std::expected<void, std::string> write_file(std::string_view path) = 0;
};

}  // namespace zor::driver::core::clipboard
