#include "infra/device-agent/shared/web_page.h"

#include <mutex>
#include <string>

#include "infra/device-agent/shared/zor/tools.h"
#include "infra/page/tool_call_guards.h"

namespace zor::infra::device_agent::shared {

std::expected<std::optional<bool>, AgentError> tool_read_only_hint(AgentState&, std::string_view tool) {
  auto bridge = driver_bridge_get();
  if (!bridge) {
    return std::unexpected(std::move(bridge.error()));
  }
  return bridge_read_only_hint(**bridge, tool);
}

std::expected<Json, AgentError> web_page_tool(platform::DesktopPlatform&, const OwnerLimits&, VaultHold&, Json) {
  return std::unexpected(AgentError::py("NotImplementedError", "web_page is not built yet"));
}

std::expected<Json, AgentError> vault_placeholder_tool_call(DriverBridge&, VaultHold&, std::string_view tool,
                                                            const Json& arguments, std::string_view member,
                                                            const std::optional<platform::WindowRecord>& target) {
  if (tool != "set_value" && tool != "type_text" && tool != "type_text_chars") {
    return std::unexpected(AgentError::bad_request(
        "a placeholder from the person's vault is only typed: set_value, or type_text, into one field"));
  }
  if (!target) {
    return std::unexpected(AgentError::bad_request(
        "a placeholder goes into one window's field: name the window with pid and window_id too"));
  }
  const Json* token = find_member(arguments, "element_token");
  if (token == nullptr || !token->is_string()) {
    return std::unexpected(AgentError::bad_request("a placeholder goes into one field: name it by its element_token"));
  }
  const Json* text = find_member(arguments, member);
  const auto names = text != nullptr && text->is_string()
                         ? page::placeholder_names(text->get_ref<const std::string&>())
                         : std::vector<std::string>{};
  if (names.empty()) {
    return std::unexpected(AgentError::bad_request("that has no placeholder"));
  }
  return std::unexpected(
      AgentError::bad_request("there is no {{" + names.front() + "}} here; the person has not given one"));
}

bool vault_secret_on_screen(VaultHold& vault, Clock::Steady now) {
  std::lock_guard lock(vault.mutex);
  vault_prune_expired(vault.entries, now);
  return !vault.entries.empty();
}

}  // namespace zor::infra::device_agent::shared
