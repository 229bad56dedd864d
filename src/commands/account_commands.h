#pragma once

// The account and service commands: `api` (the pages' service API proxy),
// `accounts`, `sign_out`, the push commands (`push_opened`, `on_screen`,
// `ask_settled`, `pushed_ask_vorns`) and `install_mic`. They find the
// accounts (`Session`) through the shell by type and announce account
// changes through the context's accounts host.

#include <expected>
#include <memory>
#include <string>

#include "src/commands/commands.h"

namespace zor::app {
struct App;
}  // namespace zor::app

namespace zor::app::commands {

inline constexpr char kNothingToInstall[] = "There's nothing to install on this computer.";

// The microphone's installation step of this platform: nothing to install.
std::expected<void, std::string> install_mic_step(std::shared_ptr<App> app);

Body api_body();
Body accounts_body();
// Makes the account whose key is `key` the active one (saved and announced).
Body switch_account_body();
Body sign_out_body();
Body push_opened_body();
Body on_screen_body();
Body ask_settled_body();
Body pushed_ask_vorns_body();
Body install_mic_body();

}  // namespace zor::app::commands
