#include "infra/device-agent/shared/web_page.h"

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "infra/device-agent/shared/driver_bridge/tools.h"
#include "infra/page/act.h"
#include "infra/page/browsers.h"
#include "infra/page/runtime.h"
#include "infra/page/tool_call_guards.h"
#include "infra/vault-crypto/item.h"
#include "infra/vault-crypto/secret.h"

namespace zor::infra::device_agent::shared {
namespace {

// Whole seconds since the Unix epoch, fractions dropped; 0 before it.
std::uint64_t unix_seconds(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::expected<std::optional<bool>, AgentError> tool_read_only_hint(AgentState&, std::string_view tool) {
  auto bridge = driver_bridge_get();
  if (!bridge) {
    return std::unexpected(std::move(bridge.error()));
  }
  return bridge_read_only_hint(**bridge, tool);
}

namespace {

AgentError page_failure_error(page::PageFailure failure) {
  switch (failure.form) {
    case page::PageFailure::Form::web_page:
      return AgentError::py("WebPage", std::move(failure.message));
    case page::PageFailure::Form::missing_tab:
      return AgentError::not_found(std::move(failure.message));
    case page::PageFailure::Form::text:
      break;
  }
  return AgentError::bad_request(std::move(failure.message));
}

bool has_placeholder(const std::optional<std::string>& text) {
  return text && !vault_find_placeholders(*text).empty();
}

// The desktop's windows as the browser texts need them.
page::WindowLister window_lister(platform::DesktopPlatform& platform) {
  return [&platform]() -> std::expected<std::vector<page::BrowserWindow>, std::string> {
    auto windows = platform.list_windows();
    if (!windows) {
      return std::unexpected(windows.error().message());
    }
    std::vector<page::BrowserWindow> listed;
    listed.reserve(windows->size());
    for (platform::WindowRecord& window : *windows) {
      listed.push_back({std::move(window.id), std::move(window.app), std::move(window.name), window.pid});
    }
    return listed;
  };
}

}  // namespace

std::expected<Json, AgentError> web_page_tool(platform::DesktopPlatform& platform, const OwnerLimits& limits,
                                              AgentVault& vault, const Clock& clock, Json arguments) {
  // 1. The requested browser, then the two keys that are not the page's.
  std::optional<std::string> requested;
  if (arguments.is_object()) {
    if (const Json* browser = find_member(arguments, "browser"); browser != nullptr && browser->is_string()) {
      requested = browser->get<std::string>();
    }
    arguments.erase("browser");
    arguments.erase("session");
  }
  // 2. The arguments.
  auto read = page::read_web_page(arguments);
  if (!read) {
    return std::unexpected(AgentError::bad_request("web_page: " + read.error()));
  }
  page::GwWebPage call = std::move(*read);
  // 3. The screen must be usable.
  if (auto usable = platform.secure_desktop_refusal(); !usable) {
    return std::unexpected(std::move(usable.error()));
  }
  // 4. No picture while something from the vault is on the screen.
  if (call.action == "screenshot" && vault_on_screen(vault, clock)) {
    return std::unexpected(AgentError::bad_request(
        "no picture of a page while something from the person's vault is on this screen (five minutes at most): "
        "read it with text or inner_text"));
  }
  // 5. and 6. A placeholder is typed only by fill, as its value.
  bool from_vault = false;
  if (has_placeholder(call.value)) {
    if (call.action != "fill") {
      return std::unexpected(AgentError::bad_request(
          "a placeholder from the person's vault is only typed by fill, alone, into one field; nothing was typed"));
    }
    from_vault = true;
  }
  bool elsewhere = has_placeholder(call.url);
  if (call.locator) {
    for (const page::LocatorStep& step : *call.locator) {
      elsewhere = elsewhere || has_placeholder(step.value) || has_placeholder(step.name);
    }
  }
  if (elsewhere) {
    return std::unexpected(AgentError::bad_request(
        "a placeholder from the person's vault is only typed by fill, as its value; nothing was typed"));
  }
  // 7. The page state.
  auto state = page::page_state();
  if (!state) {
    return std::unexpected(page_failure_error(std::move(state.error())));
  }
  // 8. The tab, and its browser.
  const page::BrowserEntry* row = nullptr;
  std::optional<std::string> target_id;
  if (!call.tab) {
    if (call.action != "goto") {
      return std::unexpected(AgentError::bad_request(call.action + " needs a tab: goto opens one"));
    }
    auto chosen = page::choose_browser(requested, *state);
    if (!chosen) {
      return std::unexpected(AgentError::bad_request(std::move(chosen.error())));
    }
    row = *chosen;
  } else {
    const std::string& tab = *call.tab;
    const auto tilde = tab.find('~');
    if (tilde != std::string::npos && tilde > 0 && tilde + 1 < tab.size()) {
      row = page::find_browser(std::string_view(tab).substr(0, tilde));
    }
    if (row == nullptr) {
      return std::unexpected(AgentError::not_found(page::missing_tab_message(tab)));
    }
    target_id = tab.substr(tilde + 1);
  }
  // 9. The owner's applications.
  if (auto allowed = limits_apps_refusal(limits, row->display_name); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // 10. The link. Page waits run on the system clock: the vault's clock
  // only times the holds.
  const page::WindowLister windows = window_lister(platform);
  const page::PageWait wait{};
  const bool kept_link = (*state)->find_link(row->name) != nullptr;
  auto link = page::browser_link(**state, *row, windows, wait);
  if (!link) {
    return std::unexpected(AgentError::bad_request(std::move(link.error())));
  }
  // 11. The action. A link kept from an earlier call may belong to a
  // browser that has since restarted: a call that finds it closed connects
  // once more and runs again before the loss is answered.
  if (!from_vault) {
    const std::string action = call.action;
    std::optional<page::GwWebPage> again;
    if (kept_link) again = call;
    auto answered =
        page::run_page_call(**state, *link, row->name, target_id, action, page::page_act(std::move(call)), wait);
    if (!answered && again && answered.error().form == page::PageFailure::Form::web_page &&
        page::marks_browser_closed(answered.error().message)) {
      auto fresh = page::browser_link(**state, *row, windows, wait);
      if (!fresh) {
        return std::unexpected(AgentError::bad_request(std::move(fresh.error())));
      }
      answered =
          page::run_page_call(**state, *fresh, row->name, target_id, action, page::page_act(std::move(*again)), wait);
    }
    if (!answered) {
      return std::unexpected(page_failure_error(std::move(answered.error())));
    }
    return std::move(*answered);
  }
  std::set<std::string> surfaces;
  if (auto listed = windows(); listed) {
    page::note_browser_windows(*listed, *row, surfaces);
  }
  // A value typed into a page is on the screen even when the desktop lists
  // no window of its browser (or the listing failed): the tab itself is
  // noted then, so pictures wait for the hold to end all the same.
  if (surfaces.empty() && target_id) {
    surfaces.insert(page::tab_label(row->name, *target_id));
  }
  {
    std::lock_guard lock(vault.lock);
    for (const std::string& surface : surfaces) {
      vault_note_typed_surface(vault.state, surface);
    }
  }
  return web_page_fill_from_vault(vault, clock, **state, *link, *row, target_id, std::move(call), wait);
}

std::expected<Json, AgentError> web_page_fill_from_vault(AgentVault& vault, const Clock& clock,
                                                         page::PageState& state,
                                                         const std::shared_ptr<page::BrowserLink>& link,
                                                         const page::BrowserEntry& row,
                                                         const std::optional<std::string>& target_id,
                                                         page::GwWebPage call, const page::PageWait& wait) {
  const std::string text = call.value.value_or(std::string());
  if (vault_find_placeholders(text).empty()) {
    return std::unexpected(AgentError::bad_request("that has no placeholder"));
  }
  std::optional<VaultResolution> resolution;
  {
    std::lock_guard lock(vault.lock);
    const auto now = vault_instant(clock.now());
    vault_prune_expired(vault.state, now);
    for (const page::PlaceholderSpan& span : vault_find_placeholders(text)) {
      if (vault_find_placeholder(vault.state, span.name) == nullptr) {
        return std::unexpected(
            AgentError::bad_request("there is no {{" + span.name + "}} here; the person has not given one"));
      }
    }
    auto resolved = vault_resolve_fill(vault.state, text, now, unix_seconds(clock));
    if (!resolved) {
      return std::unexpected(std::move(resolved.error()));
    }
    resolution.emplace(std::move(*resolved));
  }
  // From here the resolution ends in a note or, on every other way out, a
  // release.
  VaultTypingGuard guard(vault.lock, vault.state, resolution->names);
  if (!vault_crypto::is_utf8(resolution->text.view())) {
    return std::unexpected(AgentError::py("RuntimeError", "the text isn't text"));
  }
  std::expected<Json, page::PageFailure> answered;
  {
    // The copy with the real value lives only for the page call.
    page::GwWebPage typed = std::move(call);
    typed.value.emplace();
    typed.value->assign(resolution->text.view());
    resolution.reset();
    const std::string action = typed.action;
    answered = page::run_page_call(state, link, row.name, target_id, action, page::page_act(std::move(typed)), wait);
  }
  if (!answered) {
    return std::unexpected(page_failure_error(std::move(answered.error())));
  }
  {
    std::lock_guard lock(vault.lock);
    guard.noted(vault_instant(clock.now()));
  }
  return std::move(*answered);
}

std::expected<Json, AgentError> tool_call_fill_from_vault(DriverBridge& bridge, AgentVault& vault, const Clock& clock,
                                                          std::string_view tool, const Json& arguments,
                                                          std::string_view key,
                                                          const std::optional<platform::WindowRecord>& target) {
  if (tool != "set_value" && tool != "type_text" && tool != "type_text_chars") {
    return std::unexpected(AgentError::bad_request(
        "a placeholder from the person's vault is only typed: set_value, or type_text, into one field"));
  }
  const Json* token = find_member(arguments, "element_token");
  if (token == nullptr || !token->is_string()) {
    return std::unexpected(AgentError::bad_request("a placeholder goes into one field: name it by its element_token"));
  }
  if (!target) {
    return std::unexpected(AgentError::bad_request(
        "a placeholder goes into one window's field: name the window with pid and window_id too"));
  }
  const Json* member = find_member(arguments, key);
  const std::string text = member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
  {
    std::lock_guard lock(vault.lock);
    vault_note_typed_surface(vault.state, target->id);
  }
  if (vault_find_placeholders(text).empty()) {
    return std::unexpected(AgentError::bad_request("that has no placeholder"));
  }
  std::optional<VaultResolution> resolution;
  {
    std::lock_guard lock(vault.lock);
    const auto now = vault_instant(clock.now());
    vault_prune_expired(vault.state, now);
    for (const page::PlaceholderSpan& span : vault_find_placeholders(text)) {
      if (vault_find_placeholder(vault.state, span.name) == nullptr) {
        return std::unexpected(
            AgentError::bad_request("there is no {{" + span.name + "}} here; the person has not given one"));
      }
    }
    auto resolved = vault_resolve_fill(vault.state, text, now, unix_seconds(clock));
    if (!resolved) {
      return std::unexpected(std::move(resolved.error()));
    }
    resolution.emplace(std::move(*resolved));
  }
  // From here the resolution ends in a note or, on every other way out, a
  // release.
  VaultTypingGuard guard(vault.lock, vault.state, resolution->names);
  if (!vault_crypto::is_utf8(resolution->text.view())) {
    return std::unexpected(AgentError::py("RuntimeError", "the text isn't text"));
  }
  // The text goes straight into the arguments' own string (no temporary
  // copy), and the arguments to the driver, which sends them as JSON text.
  Json call = arguments;
  Json& slot = call[std::string(key)];
  slot = std::string();
  slot.get_ref<std::string&>().assign(resolution->text.view());
  resolution.reset();
  auto called = driver_call_tool_blocking(bridge, tool, std::move(call));
  if (!called) {
    return std::unexpected(std::move(called.error()));
  }
  {
    std::lock_guard lock(vault.lock);
    guard.noted(vault_instant(clock.now()));
  }
  return called;
}

bool vault_on_screen(AgentVault& vault, const Clock& clock) {
  const auto now = vault_instant(clock.now());
  std::lock_guard lock(vault.lock);
  return !vault_typed_surfaces(vault.state, now).empty();
}

bool vault_text_shows_value(AgentVault& vault, std::string_view text) {
  if (text.empty()) {
    return false;
  }
  std::lock_guard lock(vault.lock);
  return vault_mask_text(vault.state, text) != text;
}

}  // namespace zor::infra::device_agent::shared
