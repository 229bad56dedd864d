#include "driver/core/steps/element_token_check.h"

#include <fmt/format.h>
#include <string>

namespace zor::driver::core::steps {

contract::ToolResult check_element_token_current(const snapshot::ElementTokenPidLookup& lookup) {
  std::string message = "element_token is stale or unknown; call get_window_state again to refresh";
  if (!lookup.pid) {
    message +=
        ". This token cannot be attributed to a pid: this runtime never minted it, or the snapshot it names has "
        "been gone long enough that the process is no longer known.";
  } else if (!lookup.current_snapshots.empty()) {
    message += fmt::format(" (a current token names its own pid); current snapshots for pid {}: ", *lookup.pid);
    bool first = true;
    for (const snapshot::CurrentSnapshot& current : lookup.current_snapshots) {
      if (!first) message += ", ";
      first = false;
      message += fmt::format("{} (window {})", current.snapshot_id, current.window_id);
    }
  } else {
    message += fmt::format(
        "; pid {} has no current snapshot in this session. Call get_window_state for the window you mean, then use "
        "the element_token it prints. Snapshots belong to the session that read them, and an unnamed one-shot CLI "
        "call's session ends with that call, so pass the same \"session\" label to get_window_state and to this "
        "call.",
        *lookup.pid);
  }

  Json structured = contract::tool_refusal_json("stale_element_token", message);
  if (lookup.pid) {
    structured["pid"] = *lookup.pid;
    Json snapshots = Json::array();
    for (const snapshot::CurrentSnapshot& current : lookup.current_snapshots) {
      Json entry = Json::object();
      entry["snapshot_id"] = current.snapshot_id;
      entry["window_id"] = current.window_id;
      snapshots.push_back(std::move(entry));
    }
    structured["current_snapshots"] = std::move(snapshots);
  }
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

}  // namespace zor::driver::core::steps
