#include "driver/core/targeting/element_token_process.h"

#include <string>

#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/steps/element_token_check.h"

namespace zor::driver::core::targeting {

namespace {

// Present: the key exists and is not null.
bool token_argument_present(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  return found != arguments.end() && !found->is_null();
}

}  // namespace

bool names_element_by_token_only(const Json& arguments) {
  return arguments.is_object() && token_argument_present(arguments, "element_token") &&
         !token_argument_present(arguments, "pid");
}

std::optional<contract::ToolResult> settle_element_token_pid(const snapshot::SnapshotStore* store, Json& arguments,
                                                             std::optional<std::string_view> session_id) {
  if (!names_element_by_token_only(arguments)) {
    return std::nullopt;
  }
  // The store reads the token and the session from an argument object; it
  // gets only these two.
  Json question = Json::object();
  question["element_token"] = arguments["element_token"];
  if (session_id) {
    question["_session_id"] = std::string(*session_id);
  }
  snapshot::ElementTokenPidLookup lookup;
  if (store != nullptr) {
    lookup = store->resolve_element_token_pid(question);
  }
  if (!lookup.pid || !lookup.token_is_current) {
    return steps::check_element_token_current(lookup);
  }
  arguments["pid"] = *lookup.pid;
  return std::nullopt;
}

}  // namespace zor::driver::core::targeting
