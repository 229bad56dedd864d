#pragma once

// The set-up step: what turns the bare shell into the running application,
// once, on the main thread, when the shell's loop is ready. It finds the
// configuration folder, listens for deep links, reads the settings, builds
// the application's state and hands it to the shell, starts the
// background work (the hold poll, the update check loop, the main task,
// the pairing check) without waiting for any of it, and puts the tray icon
// up. An error ends the start.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "src/app/app.h"
#include "src/session/session.h"
#include "src/shell/shell.h"
#include "src/shell/tray.h"

namespace zor::app {

inline constexpr char kDeepLinkEvent[] = "deep-link://new-url";
inline constexpr int kSetupFailedCode = 101;
inline constexpr char kNoConfigFolder[] = "the application's configuration folder couldn't be found";

// What the account changes reach, through the shell: events to every page
// and listener, the main window shown and focused, the pairing check
// started on the application's runtime, the push registration as a task
// of its own (never on this platform: nothing fills the push token).
class ShellAccountsHost final : public AccountsHost {
 public:
  ShellAccountsHost(shell::Shell& shell, std::shared_ptr<Session> session, std::shared_ptr<InstallId> install_id)
      : shell_(shell), session_(std::move(session)), install_id_(std::move(install_id)) {}
  void emit(std::string_view event, const Json& payload) override;
  void show_and_focus_main() override;
  void start_pairing_check() override;
  void start_push_registration(std::string token, Json body) override;
  std::string app_version() override;
  std::string install_id() override;

 private:
  shell::Shell& shell_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<InstallId> install_id_;
};

struct SetupContext {
  // The configuration folder; none when it cannot be found.
  std::function<std::optional<std::filesystem::path>()> config_folder;
  // The default record's home folder.
  std::string home;
  // The accounts (the shell manages the same value).
  std::shared_ptr<Session> session;
  AccountsHost* accounts = nullptr;
  // The tray the icon goes up in, and its picture (the built-in one
  // unless replaced).
  shell::Tray* tray = nullptr;
  std::span<const std::uint8_t> tray_png = shell::tray_icon_png();
  std::function<void(shell::Shell&, const shell::TrayEvent&)> on_tray_event;
  // The application's main task, started as a task with the state.
  std::function<void(shell::Shell&, std::shared_ptr<App>)> main_task;
  // Start the hold poll and the pairing check (tests of the step alone
  // leave them out).
  bool background = true;
  const Clock* clock = &system_clock();
  std::function<void(std::string_view)> log;
  // The application's async runtime (the state's `runtime`).
  boost::asio::any_io_executor runtime;
  // The version the device link reports.
  std::string link_version = kAppVersion;
};

// The step, in its order; the error is the text the start ends with.
std::expected<void, std::string> app_setup(shell::Shell& shell, SetupContext& context);

// The step as the shell runs it: a failure says "vorn: Vorn couldn't start:
// " and the error (through `context.log`) and ends the loop with 101; on
// success a desktop link that is the first start's one argument becomes a
// deep link.
void run_setup_step(shell::Shell& shell, SetupContext& context, const std::vector<std::string>& first_argv);

// Whether `text` is an absolute URL of the scheme "vorn-desktop" (schemes
// compare without case).
bool is_desktop_link(std::string_view text);

// A second start (its whole command line, the program first), on the main
// thread: a desktop link as its one argument goes to the deep-link
// listeners as a one-element list; the main window is shown and focused
// either way (errors ignored).
void on_second_start(shell::Shell& shell, const std::vector<std::string>& argv);

// The window rules: the tray's window hides when it loses the focus; the
// main window's close button hides it instead of closing it.
void install_window_rules(shell::Shell& shell);

// "changed" with a null payload, to the tray's page only.
void emit_tray_changed(shell::Shell& shell);

}  // namespace zor::app
