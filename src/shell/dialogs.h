#pragma once

// The pages' dialogs: picking files or folders and message boxes, over the
// desktop's dialog facility (platform/file_dialog.h). Answers come back on
// the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_dialog.h"
#include "src/shell/shell.h"

namespace zor::app::shell {

inline constexpr char kDialogClosedText[] = "the dialog closed without an answer";
inline constexpr char kNotLocalText[] = "the picked file is not on this computer";

class Dialogs {
 public:
  Dialogs(Shell& shell, platform::FileDialog& backend);
  // Answers that arrive later are dropped; when it returns, none is still
  // being handed to the shell (whose loop may go next).
  ~Dialogs();
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // The picked paths in UTF-8 (empty: nothing picked); a file URL answer
  // becomes its local path. Errors: kDialogClosedText, kNotLocalText.
  void pick(platform::OpenFileDialog dialog, std::function<void(Answer<std::vector<std::string>>)> done);
  void message(platform::MessageDialog dialog, std::function<void(platform::MessageAnswer)> done);

 private:
  // Where the backend's reply threads hand their answers.
  struct Target {
    std::mutex mutex;
    Shell* shell = nullptr;
  };
  static void deliver(const std::shared_ptr<Target>& target, std::function<void()> task);

  std::shared_ptr<Target> target_;
  platform::FileDialog& backend_;
};

// The program's dialogs on the simulated desktop: every file dialog
// answers "nothing picked" at once, every message box none.
platform::FileDialog& nothing_picked_dialog();

// The simulated desktop's file dialog as a script file says (the file
// VORN_SIM_DIALOG_PICKS names): each dialog picks the paths the file holds
// when it opens, a JSON list of strings of at most 1 MiB (only the first
// unless several may be picked). A missing file, or anything else in it,
// picks nothing; message boxes answer none.
std::unique_ptr<platform::FileDialog> scripted_picks_dialog(std::filesystem::path script);

}  // namespace zor::app::shell
