#include "infra/page/browsers.h"

#include "lib/devtools/port_file.h"
#include "platform/host/browser_profiles.h"

namespace zor::infra::page {
namespace {

std::string browser_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string browser_names() {
  std::string out;
  for (const BrowserEntry& row : kBrowsers) {
    if (!out.empty()) out += ", ";
    out += row.name;
  }
  return out;
}

}  // namespace

std::string no_browser_message() {
  return "no browser here lets Vorn in: the person turns it on once in Chrome, Edge or Brave at " +
         std::string(kRemoteDebuggingPage) +
         " (\"Allow remote debugging for this browser instance\"), and the browser asks them to allow Vorn each time "
         "it starts. Safari and Firefox are worked with the other tools";
}

const BrowserEntry* find_browser(std::string_view key) {
  for (const BrowserEntry& row : kBrowsers) {
    if (row.name == key) return &row;
  }
  return nullptr;
}

std::optional<std::string> devtools_endpoint(const BrowserEntry& row) {
  // The desktop's folder where the person's browser keeps its profile, as
  // the platform layer places it in the program's data folder; never a
  // folder of this host's own browsers.
  if (const auto folder = platform::host::browser_user_data_folder(row.user_data_dir)) {
    return devtools::read_devtools_endpoint(*folder);
  }
  return std::nullopt;
}

std::expected<const BrowserEntry*, std::string> choose_browser(const std::optional<std::string>& requested,
                                                               PageState* state) {
  if (requested) {
    if (const BrowserEntry* row = find_browser(*requested)) {
      return row;
    }
    return std::unexpected("there's no " + *requested + " to reach here: " + browser_names());
  }
  if (state != nullptr) {
    const std::set<std::string> linked = state->linked_browsers();
    for (const BrowserEntry& row : kBrowsers) {
      if (linked.contains(std::string(row.name))) return &row;
    }
  }
  for (const BrowserEntry& row : kBrowsers) {
    if (devtools_endpoint(row)) return &row;
  }
  return std::unexpected(no_browser_message());
}

std::string explain_with_browser_windows(std::string failure, const WindowLister& windows, const BrowserEntry& row) {
  if (!windows) {
    return failure;
  }
  auto listed = windows();
  if (!listed) {
    return failure;
  }
  const std::string display = browser_lower(row.display_name);
  std::string shown;
  for (const BrowserWindow& window : *listed) {
    const std::string app = browser_lower(window.app_name);
    if (app != display && app.find(row.name) == std::string::npos) continue;
    if (!shown.empty()) shown += ", ";
    shown += "\"" + window.title + "\" (pid " + std::to_string(window.pid) + ", window_id " + window.id + ")";
  }
  if (shown.empty()) {
    return failure;
  }
  return failure + ". " + std::string(row.display_name) + " is showing " + shown +
         ": answer it with the computer's other tools, then try again";
}

void note_browser_windows(const std::vector<BrowserWindow>& windows, const BrowserEntry& row,
                          std::set<std::string>& surfaces) {
  const std::string display = browser_lower(row.display_name);
  for (const BrowserWindow& window : windows) {
    if (browser_lower(window.app_name) == display) surfaces.insert(window.id);
  }
}

std::expected<std::shared_ptr<BrowserLink>, std::string> browser_link(PageState& state, const BrowserEntry& row,
                                                                      const WindowLister& windows,
                                                                      const PageWait& wait) {
  if (auto kept = state.find_link(row.name)) {
    return kept;
  }
  const auto endpoint = devtools_endpoint(row);
  if (!endpoint) {
    return std::unexpected(no_browser_message());
  }
  auto loop = state.loop();
  if (!loop) {
    return std::unexpected(std::move(loop.error().message));
  }
  auto connected = connect_devtools(**loop, *endpoint, kBrowserConnectLimit, wait);
  if (!connected) {
    return std::unexpected(explain_with_browser_windows(
        std::string(row.display_name) + " didn't let Vorn in (" + connected.error() +
            "): the person allows it when the browser asks, or turns remote debugging on at " +
            std::string(kRemoteDebuggingPage),
        windows, row));
  }
  auto link = std::make_shared<BrowserLink>(std::move(*connected));
  state.insert_link(row.name, link);
  return link;
}

}  // namespace zor::infra::page
