#pragma once

// Where this host keeps what the desktop calls a browser's user-data folder.
// The desktop names it under the account's local application data folder,
// "<vendor>\<product>\User Data"; the person of the demo desktop is not this
// host's user, so their folders live in the program's own data folder, in
// "desktop-local-app-data", with the desktop's names:
//
//   Google\Chrome\User Data                -> Google/Chrome/User Data
//   Microsoft\Edge\User Data               -> Microsoft/Edge/User Data
//   BraveSoftware\Brave-Browser\User Data  -> BraveSoftware/Brave-Browser/User Data
//   Chromium\User Data                     -> Chromium/User Data
//
// Never a folder of this host's own browsers ($XDG_CONFIG_HOME/chromium,
// google-chrome, ...): nothing here reads, starts or connects to those.
// The folders are made on first use, each level below the data folder the
// owner's alone (0700); the data folder is outside the agent's home, and
// no folder the agent may be given reaches into it.
//
// The desktop's folder is compared as the desktop compares names: "\" and
// "/" both separate, ASCII letters in either case, repeated separators and
// one at either end ignored.
//
// A Chromium keeps a lock in its user-data folder while it runs: the
// symbolic link "SingletonLock" whose target is "<host name>-<pid>" (with
// "SingletonSocket" and "SingletonCookie" beside it), and, with remote
// debugging on, the file "DevToolsActivePort". A browser that is killed
// leaves them all behind; one that closes takes its locks but leaves the
// port file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zor::platform::host {

inline constexpr std::string_view kDesktopBrowserDataFolder = "desktop-local-app-data";
inline constexpr std::string_view kBrowserLockFile = "SingletonLock";
inline constexpr std::string_view kBrowserPortFile = "DevToolsActivePort";

// The host folder of the desktop's user-data folder `local_app_data_folder`
// (relative to the local application data folder) under the program's data
// folder `data_folder`, or nothing: a folder none of the four, or a data
// folder that is not an absolute path.
std::optional<std::filesystem::path> browser_user_data_folder(std::string_view local_app_data_folder,
                                                              const std::filesystem::path& data_folder);

// The program's data folder, set once at start (none: unset, which makes
// every browser folder of the desktop unknown). Process-wide.
void set_program_data_folder(std::optional<std::filesystem::path> data_folder);
std::optional<std::filesystem::path> program_data_folder();

// The same over the program's data folder.
std::optional<std::filesystem::path> browser_user_data_folder(std::string_view local_app_data_folder);

// The folder of `browser_user_data_folder`, made when missing: each missing
// level below the data folder is made with mode 0700, and each level there
// must be a real folder (no link) of this user, made the owner's alone. The
// error is the path and the system's text.
std::expected<std::filesystem::path, std::string> make_browser_user_data_folder(
    std::string_view local_app_data_folder, const std::filesystem::path& data_folder);

// The browser that holds `profile`, as its "SingletonLock" names it: the
// host name and the pid; none when there is no lock, it is no symbolic link
// or its target is not "<host>-<pid>" (pid 1 to 2^22).
struct BrowserProfileLock {
  std::string host;
  pid_t pid = 0;
  friend bool operator==(const BrowserProfileLock&, const BrowserProfileLock&) = default;
};
std::optional<BrowserProfileLock> read_browser_profile_lock(const std::filesystem::path& profile);

// This host's name as a browser writes it into its lock (gethostname).
std::string browser_lock_host_name();

// After the browser `ended` (a process of this program that has ended and
// been reaped) ran on `profile`: what it left behind goes, that is its
// port file and, when it was killed, its three Singleton links. Nothing is
// touched when another browser holds the profile now (a lock of another
// host, or of another process that runs and may be a browser: its
// executable cannot be read, or is a Chromium's), when the lock is not a
// link or cannot be read, or when `profile` is no real folder.
void tidy_ended_browser_profile(const std::filesystem::path& profile, pid_t ended);

}  // namespace zor::platform::host
