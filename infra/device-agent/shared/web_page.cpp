#include "infra/device-agent/shared/web_page.h"

namespace zor::infra::device_agent::shared {

std::expected<std::optional<bool>, AgentError> tool_read_only_hint(AgentState&, std::string_view) {
  return std::optional<bool>{};
}

}  // namespace zor::infra::device_agent::shared
