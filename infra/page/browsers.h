#pragma once

// The four Chromium-family browsers the page tool can work, the choice of
// one for a goto without a tab, the DevTools endpoint each announces in its
// port file in the desktop's user-data folder, the live link to one, and
// the texts that tell the agent what to do when a browser does not let it
// in.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "infra/page/runtime.h"

namespace zor::infra::page {

struct BrowserEntry {
  std::string_view name;          // the agent's key: "chrome", "edge", ...
  std::string_view display_name;  // the application name windows show
  std::string_view user_data_dir; // under the desktop's LOCALAPPDATA, backslashes
};

inline constexpr std::array<BrowserEntry, 4> kBrowsers = {{
    {"chrome", "Google Chrome", "Google\\Chrome\\User Data"},
    {"edge", "Microsoft Edge", "Microsoft\\Edge\\User Data"},
    {"brave", "Brave Browser", "BraveSoftware\\Brave-Browser\\User Data"},
    {"chromium", "Chromium", "Chromium\\User Data"},
}};

// The browser's built-in inspect page at its remote-debugging section.
inline constexpr std::string_view kRemoteDebuggingPage = "chrome://inspect/#remote-debugging";

// How long a connection to a browser may take (resolve, connect, handshake).
inline constexpr auto kBrowserConnectLimit = std::chrono::seconds(100);

// "no browser here lets Vorn in: ..." (the person turns remote debugging on).
std::string no_browser_message();

// The row whose name is `key` byte for byte, or nothing.
const BrowserEntry* find_browser(std::string_view key);

// The DevTools endpoint of the port file in the row's folder, the desktop's
// "%LOCALAPPDATA%\<vendor>\<product>\User Data" where the platform layer
// keeps it in the program's data folder (platform/host/browser_profiles.h;
// never a folder of this host's own browsers), or nothing: no data folder,
// no such file, a file not trusted or not a port file.
std::optional<std::string> devtools_endpoint(const BrowserEntry& row);

// A window of the desktop's list, as far as the browser texts need it.
struct BrowserWindow {
  std::string id;
  std::string app_name;
  std::string title;
  std::int64_t pid = 0;
};
using WindowLister = std::function<std::expected<std::vector<BrowserWindow>, std::string>()>;

// The browser for a goto without a tab: the requested one (exactly one of
// the four names, else "there's no {name} to reach here: chrome, edge,
// brave, chromium"); else the first of the four already linked in `state`
// (when there is a state); else the first whose port file gives an
// endpoint; else the no-browser message.
std::expected<const BrowserEntry*, std::string> choose_browser(const std::optional<std::string>& requested,
                                                               PageState* state);

// The failure, followed when the desktop lists windows of the browser by
// ". {display name} is showing "title" (pid N, window_id W), ...: answer it
// with the computer's other tools, then try again". Unchanged when the list
// fails or shows none.
std::string explain_with_browser_windows(std::string failure, const WindowLister& windows, const BrowserEntry& row);

// Adds the id of every listed window of the browser (application name equal
// to the display name, ASCII case aside) to `surfaces`.
void note_browser_windows(const std::vector<BrowserWindow>& windows, const BrowserEntry& row,
                          std::set<std::string>& surfaces);

// The browser's live link: the one kept in `state`, or a new connection to
// its endpoint (kept in `state` once made). Failures are plain texts: the
// no-browser message, or "{display name} didn't let Vorn in ({why}): ..."
// with the browser's windows.
std::expected<std::shared_ptr<BrowserLink>, std::string> browser_link(PageState& state, const BrowserEntry& row,
                                                                      const WindowLister& windows,
                                                                      const PageWait& wait);

}  // namespace zor::infra::page
