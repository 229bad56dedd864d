#pragma once

// The shell's open-file dialog: one file, several files or several
// folders, a title and one file-type filter, no starting folder, suggested
// name or owner window. The dialog runs on a thread of its own and answers
// once, from that thread: nothing, the chosen file as a path or as a URL,
// or (`multiple`) the chosen paths. A dialog that goes away without answering
// drops its reply, which the waiting side sees as the channel closing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor::platform {

struct FileTypeFilter {
  std::u16string name;                  // "CSV"
  std::vector<std::u16string> extensions;  // without the dot: "csv"
};

struct OpenFileDialog {
  std::u16string title;
  FileTypeFilter filter;
  bool multiple = false;  // several may be picked (answered as Kind::paths)
  bool folders = false;   // folders are picked instead of files
};

struct DialogAnswer {
  enum class Kind { none, path, url, paths };
  Kind kind = Kind::none;
  std::u16string path;  // Kind::path, in the system's form
  std::string url;      // Kind::url
  std::vector<std::u16string> paths;  // Kind::paths: a `multiple` dialog's picks

  friend bool operator==(const DialogAnswer&, const DialogAnswer&) = default;
};

// The dialog's end of a one-shot channel: `send` delivers the answer (only
// the first); destroyed unsent, it delivers nothing, which closes the
// channel.
class DialogReply {
 public:
  explicit DialogReply(std::function<void(std::optional<DialogAnswer>)> deliver) : deliver_(std::move(deliver)) {}
  DialogReply(DialogReply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  DialogReply& operator=(DialogReply&&) = delete;
  DialogReply(const DialogReply&) = delete;
  DialogReply& operator=(const DialogReply&) = delete;
  ~DialogReply() {
    if (deliver_) std::exchange(deliver_, nullptr)(std::nullopt);
  }
  void send(DialogAnswer answer) {
    if (deliver_) std::exchange(deliver_, nullptr)(std::move(answer));
  }

 private:
  std::function<void(std::optional<DialogAnswer>)> deliver_;
};

// A message box: a title, a text, how grave it is and its buttons.
struct MessageDialog {
  enum class Level { info, warning, error };
  enum class Buttons { ok, ok_cancel, yes_no };
  std::u16string title;
  std::u16string text;
  Level level = Level::info;
  Buttons buttons = Buttons::ok;
};
// The button pressed; none when the box went away without one.
enum class MessageAnswer { none, ok, cancel, yes, no };

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows the dialog and returns at once; `reply` goes with the dialog.
  virtual void open_file(OpenFileDialog dialog, DialogReply reply) = 0;
  // Shows a message box and returns at once; `reply` runs once, on the
  // box's thread. This default has no box: it answers none at once.
  virtual void show_message(MessageDialog dialog, std::function<void(MessageAnswer)> reply);
};

// A desktop without the dialog: every reply is dropped at once.
FileDialog& no_file_dialog();

// The local path of a "file" URL by the desktop's rules: "file:///C:/a/b"
// (or "file://localhost/C:/a/b", "C|" for "C:") is "C:\a\b", and
// "file://server/share/a" the network share "\\server\share\a"; the
// segments percent-decoded as UTF-8; query and fragment ignored. None for
// another scheme, a local path without a drive letter, a decoded segment
// holding a separator or NUL, bytes that are not UTF-8, or text over
// 32,767 bytes.
std::optional<std::u16string> path_from_file_url(std::string_view url);

}  // namespace zor::platform
