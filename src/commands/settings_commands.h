#pragma once

// The settings commands: pause and resume, the owner's limits (folders,
// terminal, applications), internet sharing, the live-alerts notice, and
// registering this computer with the signed-in account. Each change is
// made in the `App`'s settings, written at once, and handed to whoever acts
// on it: the running device agent, the device link, the activity windows
// and the tray.
//
// Locks are taken one after another, never nested: `settings_mutex`, then
// `agent_mutex` (with the agent's limits lock inside it), then
// `activity_mutex`.

#include <expected>
#include <string>
#include <vector>

#include "src/commands/commands.h"

namespace zor::app::commands {

inline constexpr char kSaveFailedPrefix[] = "couldn't save the settings: ";
inline constexpr char kSignInFirst[] = "Sign in first.";

// Stores `paused` in the state, the settings (and file) and the running
// agent; pausing also ends the agent's current work and clears the
// activity windows. Then "changed" reaches the tray. A failed write is one
// line on standard error; nothing fails towards the caller.
void set_paused_command(shell::Shell& shell, bool paused);

// Rebuilds the agent's limits from the settings and hands them to the
// running agent (dropped when none runs: a later agent reads the settings).
void apply_agent_limits(App& app);

// Nothing when `folders` keeps the driver's data folder out of every
// allowed folder (compared resolved), else the reason.
std::expected<void, std::string> folders_allowed(const CommandContext& context, App& app,
                                                 const std::vector<std::string>& folders);

// The rows' bodies.
Body pause_body();
Body resume_body();
Body set_folders_body();
Body set_terminal_body();
Body set_apps_body();
Body set_share_internet_body();
Body alerts_live_body();
Body register_body();

}  // namespace zor::app::commands
