#pragma once

// Importing a password export (the CSV file a browser or password manager
// writes) starts here: the person picks the file in the shell's open-file
// dialog, and the file, when small enough and UTF-8, is read whole and
// handed to the page with its name. The page reads, seals and stores the
// items; nothing is sealed or sent here. The picked path is remembered so
// that the page can offer to remove the export afterwards
// (`vault_export_remove`). Nothing of the file or its text is logged.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/file_dialog.h"
#include "platform/files.h"
#include "src/vault/command_answer.h"

namespace zor::app::vault {

inline constexpr std::uint64_t kMaxExportBytes = 10'485'760;  // 10 MiB
inline constexpr char16_t kExportDialogTitle[] = u"Your password export";
inline constexpr char kDialogClosed[] = "The file dialog closed.";
inline constexpr char kNotOnThisComputer[] = "That file isn't on this Mac.";
inline constexpr char kCouldNotRead[] = "Couldn't read that file.";
inline constexpr char kTooBig[] = "That file is too big to be a password export.";
inline constexpr char kNotCsv[] = "That isn't a CSV file. Export your passwords as CSV and choose that file.";
inline constexpr char kCouldNotTrash[] = "Couldn't move it to the Trash. Delete it in Finder.";

// The file last picked, in the system's form; empty at start. Only a
// successful pick puts a path here; only `vault_export_remove` takes it.
class PickedExportPath {
 public:
  void replace(std::u16string path);
  std::optional<std::u16string> take();
  std::optional<std::u16string> peek() const;

 private:
  mutable std::mutex mutex_;  // never held across a wait
  std::optional<std::u16string> path_;
};

PickedExportPath& picked_export_path();

struct ExportPickContext {
  platform::FileDialog* dialog = nullptr;  // none: the default desktop's
  platform::Files* files = nullptr;        // none: the default desktop's
  PickedExportPath* slot = nullptr;        // none: `picked_export_path()`
};

// The last component of a path, as UTF-8 (an unpaired surrogate as
// U+FFFD); empty when there is none.
std::string export_file_name(std::u16string_view path);

// Opens the dialog ("Your password export", one filter "CSV" for "csv")
// and awaits its answer without blocking the task's thread: null when no
// file was chosen; else {"name", "text"} of the file, or the first failing
// check's text. Only a successful pick writes the slot.
boost::asio::awaitable<CommandAnswer> vault_export_pick(ExportPickContext context = {});

// Takes the picked path: false without one; true when the file is gone;
// else the file stays and the failure asks the person to delete it.
CommandAnswer vault_export_remove(PickedExportPath& slot, platform::Files& files);
CommandAnswer vault_export_remove();

}  // namespace zor::app::vault
