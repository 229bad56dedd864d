#pragma once

// One set of files for the agent and the desktop: the desktop user's
// profile (the folder its "USERPROFILE" names, "C:\Users\Ana" on the demo
// desktop) is backed by the agent's home on this host, so that what the
// agent's file routes write under its home is the desktop's file at the
// same place below the profile, and the reverse ("~/Documents/a.txt" is
// "C:\Users\Ana\Documents\a.txt"). The agent's routes decide on host paths
// as before; the desktop's programs (Notepad, the demo's PowerShell) reach
// the whole profile, as the person's programs do.

#include <optional>
#include <string>

namespace zor::platform::sim {
class SimDesktop;
}

namespace zor::app {

// The agent's data root, <data folder>/agent-home, made when missing, the
// owner's alone; none (with the reason in `error`) when it cannot be made.
std::optional<std::string> agent_data_root(const std::string& data, std::string& error);

// Backs the desktop's profile with `agent_home`. The desktop's own profile
// entries (its folders and files, and its links that stay inside) are put
// into the home where it has nothing of that name, at the first start only
// (a marker "desktop-profile-seeded" in the data folder `data` says it
// happened), never over what is there. Answers what went wrong, or nothing.
std::optional<std::string> back_desktop_profile(platform::sim::SimDesktop& desktop, const std::string& data,
                                                const std::string& agent_home);

// The program's own desktop (the demo desktop), its profile backed by the
// agent's home under the driver's data folder, and its browsers' user-data
// folders in that data folder (platform/host/browser_profiles.h): what both
// of the program's roads do once at start. A failure is written to standard
// error and the profile stays the desktop's own.
void back_program_desktop_profile();

}  // namespace zor::app
