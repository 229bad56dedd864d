#include "infra/device-agent/server/dispatch.h"

#include "infra/device-agent/audio/routes.h"

#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/url/url.h"
#include "infra/device-agent/screen/front.h"
#include "infra/device-agent/screen/location.h"
#include "infra/device-agent/shared/reader.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/desktop.h"
#include "infra/device-agent/shared/files.h"
#include "infra/device-agent/shared/moves.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/shell.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/shared/windows.h"
#include "infra/device-agent/shared/driver_bridge/fill.h"
#include "infra/device-agent/shared/driver_bridge/mcp.h"
#include "infra/vault-crypto/secret.h"
#include "platform/random.h"

namespace zor::infra::device_agent::server {

namespace {

using shared::AgentError;
using shared::AgentState;

constexpr AgentRoute kHealth = 0;
constexpr AgentRoute kReady = 1;
constexpr AgentRoute kScreenshot = 2;
constexpr AgentRoute kScreenRead = 3;
constexpr AgentRoute kScreenLocation = 4;
constexpr AgentRoute kWindows = 5;
constexpr AgentRoute kWindowsFocus = 6;
constexpr AgentRoute kShellExec = 7;
constexpr AgentRoute kAppsLaunch = 8;
constexpr AgentRoute kFilesRaw = 9;
constexpr AgentRoute kFilesRead = 10;
constexpr AgentRoute kFilesWrite = 11;
constexpr AgentRoute kFilesList = 12;
constexpr AgentRoute kFilesStat = 13;
constexpr AgentRoute kFilesEntries = 14;
constexpr AgentRoute kFilesWalk = 15;
constexpr AgentRoute kFilesInfo = 16;
constexpr AgentRoute kFilesView = 17;
constexpr AgentRoute kFilesPush = 18;
constexpr AgentRoute kFilesPull = 19;
constexpr AgentRoute kFilesRemove = 20;
constexpr AgentRoute kDesktopTheme = 21;
constexpr AgentRoute kRestored = 22;
constexpr AgentRoute kSync = 23;
constexpr AgentRoute kAppVersion = 24;
constexpr AgentRoute kAppUpdate = 25;
constexpr AgentRoute kAudioSources = 26;
constexpr AgentRoute kAudioMic = 27;
constexpr AgentRoute kUse = 28;
constexpr AgentRoute kUseRelease = 29;
constexpr AgentRoute kMcp = 30;
constexpr AgentRoute kVaultKey = 31;
constexpr AgentRoute kVaultPut = 32;
constexpr AgentRoute kVaultSecret = 33;
constexpr AgentRoute kVaultDrop = 34;
constexpr AgentRoute kVaultFill = 35;

std::unexpected<AgentError> not_served(AgentRoute route) {
  return std::unexpected(AgentError::py("RuntimeError", std::string(agent_route_path(route)) + " is not served yet"));
}

std::expected<void, AgentError> screen_limits(AgentState& agent, const std::optional<platform::WindowRecord>& aim) {
  if (auto usable = agent.platform->secure_desktop_refusal(); !usable) {
    return usable;
  }
  const shared::OwnerLimits limits = shared::owner_limits_snapshot(agent);
  if (aim) {
    return shared::limits_apps_refusal(limits, aim->app);
  }
  return shared::limits_whole_screen_refusal(limits.apps);
}

std::expected<void, AgentError> command_limits(AgentState& agent) {
  if (!shared::owner_limits_snapshot(agent).terminal) {
    return std::unexpected(AgentError::forbidden(
        "Running commands is off on this computer; the owner can turn it on in the Vorn app."));
  }
  const auto now = shared::vault_instant(agent.clock->now());
  bool held = false;
  {
    std::lock_guard lock(agent.vault.lock);
    held = shared::vault_item_held(agent.vault.state, now);
  }
  if (held) {
    return std::unexpected(AgentError::conflict(
        "the shell is off on this computer while something from the person's vault is on it, five minutes at most; "
        "carry on on the screen"));
  }
  return {};
}

std::expected<void, AgentError> limit_phase(AgentState& agent, AgentRoute route, const Json& body,
                                            const std::optional<platform::WindowRecord>& aim) {
  switch (route) {
    case kScreenshot:
    case kScreenRead:
    case kScreenLocation:
    case kWindowsFocus:
      return screen_limits(agent, aim);
    case kShellExec:
    case kAppsLaunch:
      return command_limits(agent);
    default:
      if (route >= kFilesRaw && route <= kFilesRemove) {
        return shared::limits_check_folders(shared::owner_limits_snapshot(agent), agent, route, body);
      }
      return {};
  }
}

// "/screen/read": "maxNodes" (default 400) and "after", then the reader on
// the aimed window, or on the window in front without one.
DispatchResult dispatch_screen_read(AgentState& agent, const Json& body,
                                    const std::optional<platform::WindowRecord>& window,
                                    const shared::RequestContext& context) {
  const auto max_nodes = shared::py_args_get(body, "maxNodes");
  if (!max_nodes) {
    return std::unexpected(max_nodes.error());
  }
  std::int64_t count = shared::kDefaultMaxNodes;
  if (*max_nodes != nullptr) {
    const auto read = shared::py_int_from_value(**max_nodes);
    if (!read) {
      return std::unexpected(read.error());
    }
    count = *read;
  }
  const auto after = shared::py_value_as_path(body, "after");
  if (!after) {
    return std::unexpected(after.error());
  }
  const shared::TurnAccess turns{agent.turns, *agent.clock, context.stop};
  const shared::ReaderHost host{agent.readings, *agent.platform, agent.platform->accessibility(), turns, *agent.clock};
  if (window) {
    return shared::reader_read_screen(host, *window, count, *after);
  }
  return shared::reader_read_front(host, count, *after);
}

// The window list, less the windows of applications the owner's limits
// leave out.
DispatchResult windows_answer(AgentState& agent) {
  auto listed = shared::windows_list(*agent.platform);
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  Json answer = std::move(*listed);
  if (!shared::owner_limits_snapshot(agent).apps || !answer.is_object()) {
    return answer;
  }
  const auto windows = answer.find("windows");
  if (windows == answer.end() || !windows->is_array()) {
    return answer;
  }
  keep_allowed_windows(*windows, shared::owner_limits_snapshot(agent));
  return answer;
}

shared::TurnAccess turn_access(AgentState& agent, const shared::RequestContext& context) {
  return shared::TurnAccess{agent.turns, *agent.clock, context.stop};
}

DispatchResult screenshot_answer(AgentState& agent, const Json& body, const std::optional<platform::WindowRecord>& window,
                                 const shared::RequestContext& context) {
  const shared::ScreenshotHost host{.desktop = *agent.platform,
                                    .turns = turn_access(agent, context),
                                    .vault = agent.vault,
                                    .clock = *agent.clock};
  return shared::desktop_screenshot(host, body, window);
}

DispatchResult theme_answer(AgentState& agent, const Json& body, const shared::RequestContext& context) {
  const shared::ThemeHost host{.desktop = *agent.platform,
                               .paths = *agent.paths,
                               .home = agent.home,
                               .web_font_stylesheets = agent.web_font_stylesheets,
                               .turns = turn_access(agent, context)};
  return shared::desktop_theme(host, body);
}

DispatchResult dispatch_app_version(const AgentState& agent) {
  std::shared_lock lock(agent.updater_mutex);
  if (!agent.updater) {
    return Json{{"version", "0.1.0"}, {"available", nullptr}};
  }
  // The version first, then the pending update.
  std::string version = agent.updater->version();
  const std::optional<std::string> offered = agent.updater->offered_version();
  return Json{{"version", std::move(version)}, {"available", offered ? Json(*offered) : Json(nullptr)}};
}

// Blocks its worker while a check and a download run, until the caller goes
// (the request's stop): then the worker is free at once.
DispatchResult dispatch_app_update(const AgentState& agent, const Json& body, const shared::RequestContext& context) {
  std::shared_lock lock(agent.updater_mutex);
  if (!agent.updater) {
    return std::unexpected(
        AgentError::bad_request("Vorn on this computer updates with its system image, not on its own."));
  }
  const auto feed = shared::py_value_as_path(body, "feed");
  if (!feed) {
    return std::unexpected(feed.error());
  }
  auto done = agent.updater->update(*feed, context.stop);
  if (!done) {
    return std::unexpected(AgentError::bad_request(std::move(done.error())));
  }
  return update_done_answer(std::move(*done));
}

// A source that never gives a byte, for an agent started without the
// system's generators: every key and mark it is asked for fails.
class NoRandom final : public ::zor::platform::Random {
 public:
  ::zor::platform::NtStatus system_preferred(std::span<std::uint8_t>) override {
    return {::zor::platform::nt_status::not_supported};
  }
  bool rtl_gen_random(std::span<std::uint8_t>) override { return false; }
  std::optional<std::string> status_description(::zor::platform::NtStatus) const override { return std::nullopt; }
};

::zor::platform::Random& vault_random(AgentState& agent) {
  static NoRandom none;
  return agent.random != nullptr ? *agent.random : none;
}

// Overwrites a value read from a request once the vault has its own copy.
void wipe_text(std::string& text) {
  vault_crypto::secure_wipe(text.data(), text.size());
  text.clear();
}

// The fill through the driver, with the vault lock not held: it works the
// screen.
Json fill_through_driver(AgentState& agent, std::string_view item, const Json& fill) {
  std::shared_ptr<AgentState> held = agent.weak_from_this().lock();
  std::function<void()> take_front;
  if (held) {
    take_front = hold_foreground_callback(std::move(held));
  } else {
    take_front = [&agent] { screen::agent_take_front(agent); };
  }
  const shared::FillHost host{.platform = *agent.platform,
                              .limits = shared::owner_limits_snapshot(agent),
                              .vault = agent.vault,
                              .clock = *agent.clock,
                              .bridge = agent.fill_bridge ? agent.fill_bridge : shared::driver_bridge_get,
                              .take_front = std::move(take_front)};
  return shared::driver_fill_from_vault(host, item, fill);
}

// "/vault/key": the place is read from the screen before the vault lock is
// taken.
DispatchResult vault_key(AgentState& agent, const Json& body) {
  const auto use = shared::py_value_as_path(body, "use");
  if (!use) {
    return std::unexpected(use.error());
  }
  auto located = screen::reader_locate(agent);
  if (!located) {
    return std::unexpected(std::move(located.error()));
  }
  const Json* address = find_member(*located, "address");
  std::optional<std::string> place;
  if (address != nullptr && address->is_string()) {
    place = site_key_of_address(address->get_ref<const std::string&>());
  }
  const auto now = shared::vault_instant(agent.clock->now());
  std::lock_guard lock(agent.vault.lock);
  return shared::vault_key_request(agent.vault.state, vault_random(agent), use->value_or(""), std::move(place), now);
}

DispatchResult vault_put(AgentState& agent, const Json& body) {
  shared::VaultPutArguments arguments;
  const std::pair<std::string_view, std::string*> members[] = {
      {"use", &arguments.use},   {"item", &arguments.item}, {"to", &arguments.to},
      {"place", &arguments.place}, {"name", &arguments.name}, {"sealed", &arguments.sealed}};
  for (const auto& [name, slot] : members) {
    auto value = shared::py_value_as_path(body, name);
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    if (!*value) {
      return std::unexpected(AgentError::bad_request("a vault item needs " + std::string(name)));
    }
    *slot = std::move(**value);
  }
  const auto fill = shared::py_args_get(body, "fill");
  if (!fill) {
    return std::unexpected(fill.error());
  }
  DispatchResult put;
  {
    const auto now = shared::vault_instant(agent.clock->now());
    std::lock_guard lock(agent.vault.lock);
    put = shared::vault_put_item(agent.vault.state, vault_random(agent), arguments, now);
  }
  if (!put || *fill == nullptr || (*fill)->is_null()) {
    return put;
  }
  return fill_through_driver(agent, arguments.item, **fill);
}

DispatchResult vault_secret(AgentState& agent, const Json& body) {
  std::string fields[3];
  const std::string_view names[] = {"name", "value", "kind"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto field = secret_field_argument(body, names[i]);
    if (!field) {
      for (std::string& read : fields) wipe_text(read);
      return std::unexpected(std::move(field.error()));
    }
    fields[i] = std::move(*field);
  }
  const auto now = shared::vault_instant(agent.clock->now());
  DispatchResult answer;
  {
    std::lock_guard lock(agent.vault.lock);
    answer = shared::vault_put_secret(agent.vault.state, vault_random(agent), fields[0], fields[1], fields[2], now);
  }
  wipe_text(fields[1]);
  return answer;
}

DispatchResult vault_drop(AgentState& agent, const Json& body) {
  const auto use = shared::py_value_as_path(body, "use");
  if (!use) {
    return std::unexpected(use.error());
  }
  const auto now = shared::vault_instant(agent.clock->now());
  std::lock_guard lock(agent.vault.lock);
  return Json{{"dropped", shared::vault_drop(agent.vault.state, use->value_or(""), now)}};
}

DispatchResult vault_fill(AgentState& agent, const Json& body) {
  const auto item = shared::py_value_as_path(body, "item");
  if (!item) {
    return std::unexpected(item.error());
  }
  if (!*item) {
    return std::unexpected(AgentError::bad_request("a fill names its item"));
  }
  const auto now = shared::vault_instant(agent.clock->now());
  std::vector<std::string> fields;
  {
    std::lock_guard lock(agent.vault.lock);
    fields = shared::vault_item_field_names(agent.vault.state, shared::VaultItemSelector::item, **item, now);
  }
  if (fields.empty()) {
    return Json{{"held", false}, {"filled", Json::array()}, {"missed", Json::array()}, {"fields", Json::array()}};
  }
  const auto fill = shared::py_args_get(body, "fill");
  if (!fill) {
    return std::unexpected(fill.error());
  }
  return fill_through_driver(agent, **item, *fill != nullptr ? **fill : Json(nullptr));
}

// The file and folder routes, on the agent's file access, with the owner's
// folder check taken again on the real path of what a handler opened (a
// fresh copy of the limits each time).
shared::FileAccess file_access(AgentState& agent) {
  return shared::FileAccess{
      .paths = *agent.paths,
      .home = agent.home,
      .home_resolved = agent.home_resolved,
      .recheck = [&agent](std::string_view real) {
        return shared::limits_check_opened_path(shared::owner_limits_snapshot(agent), agent, real);
      }};
}

// View, push, pull and remove, with the storage host copied once.
DispatchResult moves_answer(AgentState& agent, AgentRoute route, const Json& body,
                            const shared::RequestContext& context) {
  shared::TransferSettings transfers;
  transfers.extra_authority_file = agent.storage_test_authority;
  const shared::MoveAccess access{.files = file_access(agent),
                                  .storage = shared::agent_storage_host(agent),
                                  .transfers = std::move(transfers),
                                  .stop = context.stop};
  switch (route) {
    case kFilesView:
      return shared::files_view(access, body);
    case kFilesPush:
      return shared::files_push(access, body);
    case kFilesPull:
      return shared::files_pull(access, body);
    default:
      return shared::files_remove(access, body);
  }
}

DispatchResult files_answer(AgentState& agent, AgentRoute route, const Json& body) {
  const shared::FileAccess access = file_access(agent);
  switch (route) {
    case kFilesRead:
      return shared::files_read(access, body);
    case kFilesWrite:
      return shared::files_write(access, body);
    case kFilesList:
      return shared::files_list(access, body);
    case kFilesStat:
      return shared::files_stat(access, body);
    case kFilesEntries:
      return shared::files_entries(access, body);
    case kFilesWalk:
      return shared::files_walk(access, body);
    default:
      return shared::files_info(access, body);
  }
}

// "/mcp": one JSON-RPC message, with a fresh copy of the limits.
DispatchResult dispatch_mcp(AgentState& agent, const Json& body, const shared::RequestContext& context) {
  const shared::OwnerLimits limits = shared::owner_limits_snapshot(agent);
  const shared::McpCallHost host{*agent.platform, limits, agent.vault, *agent.clock};
  return shared::mcp_handle_message(host, body, context.repeated_members.get(), context.number_texts.get());
}

// "/shell/exec": the command runs to its end on this request's worker.
DispatchResult shell_exec_answer(AgentState& agent, const Json& body, const shared::RequestContext& context) {
  if (agent.desktop == nullptr) {
    return not_served(kShellExec);
  }
  const shared::ShellHost host{*agent.desktop, *agent.paths, agent.home, agent.platform->child_environment()};
  return shared::shell_exec(host, body, context.stop);
}

// "/apps/launch": the platform starts the command and leaves it running.
DispatchResult apps_launch_answer(AgentState& agent, const Json& body) {
  auto command = shared::command_argument(body);
  if (!command) {
    return std::unexpected(std::move(command.error()));
  }
  const platform::LaunchOptions options{agent.home, agent.platform->child_environment(), agent.paths};
  auto launched = agent.platform->launch_command(*command, options);
  if (!launched) {
    return std::unexpected(std::move(launched.error()));
  }
  Json answer = Json::object();
  answer["pid"] = launched->pid;
  answer["log"] = launched->log;
  return answer;
}

DispatchResult handler_phase(AgentState& agent, AgentRoute route, const Json& body,
                             const shared::RequestContext& context) {
  switch (route) {
    case kShellExec:
      return shell_exec_answer(agent, body, context);
    case kAppsLaunch:
      return apps_launch_answer(agent, body);
    case kHealth:
      return agent.platform->health_status();
    case kReady:
      if (auto ready = agent.platform->ready_unsupported(); !ready) {
        return std::unexpected(std::move(ready.error()));
      }
      return Json(nullptr);
    case kWindows:
      return windows_answer(agent);
    case kWindowsFocus:
      return shared::windows_focus(*agent.platform, turn_access(agent, context), body);
    case kDesktopTheme:
      return theme_answer(agent, body, context);
    case kRestored:
      return shared::agent_restored(*agent.platform, *agent.clock, body);
    case kSync:
      return shared::agent_sync();
    case kFilesRaw:
    case kUse:
    case kUseRelease:
      return std::unexpected(
          AgentError::py("RuntimeError", std::string(agent_route_path(route)) + " is answered before the dispatch"));
    case kFilesRead:
    case kFilesWrite:
    case kFilesList:
    case kFilesStat:
    case kFilesEntries:
    case kFilesWalk:
    case kFilesInfo:
      return files_answer(agent, route, body);
    case kFilesView:
    case kFilesPush:
    case kFilesPull:
    case kFilesRemove:
      return moves_answer(agent, route, body, context);
    case kAppVersion:
      return dispatch_app_version(agent);
    case kAppUpdate:
      return dispatch_app_update(agent, body, context);
    case kScreenLocation:
      return shared::reader_locate(*agent.platform, agent.platform->accessibility(), turn_access(agent, context));
    case kVaultKey:
      return vault_key(agent, body);
    case kVaultPut:
      return vault_put(agent, body);
    case kVaultSecret:
      return vault_secret(agent, body);
    case kVaultDrop:
      return vault_drop(agent, body);
    case kVaultFill:
      return vault_fill(agent, body);
    case kAudioSources:
      return audio::audio_sources(agent);
    case kAudioMic:
      return audio::audio_take_mic(agent, body);
    default:
      return not_served(route);
  }
}

bool scheme_text(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return false;
  }
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

DispatchResult agent_dispatch_route(AgentState& agent, AgentRoute route, const Json& body,
                                    const std::optional<platform::WindowRecord>& window,
                                    const shared::RequestContext& context) {
  if (auto allowed = limit_phase(agent, route, body, window); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (route == kMcp) {
    return dispatch_mcp(agent, body, context);
  }
  if (route == kScreenshot) {
    return screenshot_answer(agent, body, window, context);
  }
  if (route == kScreenRead) {
    return dispatch_screen_read(agent, body, window, context);
  }
  return handler_phase(agent, route, body, context);
}

void keep_allowed_windows(Json& windows, const shared::OwnerLimits& limits) {
  if (!windows.is_array()) {
    return;
  }
  Json kept = Json::array();
  for (Json& entry : windows) {
    if (!entry.is_object()) {
      continue;
    }
    const auto app = entry.find("app");
    if (app == entry.end() || !app->is_string() ||
        !shared::limits_apps_refusal(limits, app->get_ref<const std::string&>())) {
      continue;
    }
    kept.push_back(std::move(entry));
  }
  windows = std::move(kept);
}

Json update_done_answer(std::string text) { return Json{{"done", std::move(text)}}; }

std::expected<std::string, AgentError> secret_field_argument(const Json& body, std::string_view name) {
  auto value = shared::py_value_as_path(body, name);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (!*value) {
    return std::unexpected(AgentError::bad_request("a secret needs " + std::string(name)));
  }
  return std::move(**value);
}

std::optional<std::string> site_key_of_address(std::optional<std::string_view> address) {
  if (!address) {
    return std::nullopt;
  }
  // The URL parser strips only C0 controls and spaces.
  const std::string_view text = shared::unicode_strip(*address);
  if (text.empty()) {
    return std::nullopt;
  }
  const std::size_t separator = text.find("://");
  const std::string input = separator != std::string_view::npos && scheme_text(text.substr(0, separator))
                                ? std::string(text)
                                : "https://" + std::string(text);
  const auto url = url::parse_url(input);
  if (!url || url->scheme != "https" || !url->host || url->host->empty()) {
    return std::nullopt;
  }
  std::string key = "web:https://" + *url->host;
  if (url->port) {
    key += ":" + std::to_string(*url->port);
  }
  return key;
}

std::function<void()> hold_foreground_callback(std::shared_ptr<AgentState> agent) {
  return [agent = std::move(agent)] { screen::agent_take_front(*agent); };
}

}  // namespace zor::infra::device_agent::server
