#include "infra/device-agent/shared/web_page.h"

#include <chrono>
#include <mutex>
#include <string>

#include "infra/device-agent/shared/zor/tools.h"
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

std::expected<Json, AgentError> web_page_tool(platform::DesktopPlatform&, const OwnerLimits&, AgentVault&, Json) {
  return std::unexpected(AgentError::py("NotImplementedError", "web_page is not built yet"));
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
