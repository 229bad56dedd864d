#include "driver/core/steps/element_token_check.h"

#include <fmt/format.h>

namespace zor::driver::core::steps {

std::string current_snapshots_text(std::int32_t pid, std::span<const snapshot::CurrentSnapshot> snapshots) {
  std::string text = fmt::format("current snapshots for pid {}: ", pid);
  bool first = true;
  for (const snapshot::CurrentSnapshot& current : snapshots) {
    if (!first) text += ", ";
    first = false;
    text += fmt::format("{} (window {})", current.snapshot_id, current.window_id);
  }
  return text;
}

Json current_snapshots_json(std::span<const snapshot::CurrentSnapshot> snapshots) {
  Json out = Json::array();
  for (const snapshot::CurrentSnapshot& current : snapshots) {
    Json entry = Json::object();
    entry["snapshot_id"] = current.snapshot_id;
    entry["window_id"] = current.window_id;
    out.push_back(std::move(entry));
  }
  return out;
}

contract::ToolResult check_element_token_current(const snapshot::ElementTokenPidLookup& lookup) {
  std::string message = "element_token is stale or unknown; call get_window_state again to refresh";
  if (!lookup.pid) {
    message +=
        ". This token cannot be attributed to a pid: this runtime never minted it, or the snapshot it names has "
        "been gone long enough that the process is no longer known.";
  } else if (!lookup.current_snapshots.empty()) {
    message += " (a current token names its own pid); ";
    message += current_snapshots_text(*lookup.pid, lookup.current_snapshots);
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
    structured["current_snapshots"] = current_snapshots_json(lookup.current_snapshots);
  }
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

}  // namespace zor::driver::core::steps
