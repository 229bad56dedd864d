#include "driver/core/args/ui_tree_revision.h"

#include <algorithm>
#include <string>

#include "driver/core/args/readers.h"
#include "driver/core/window_state/revision_tracker.h"

namespace zor::driver::core::args {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// A window the arguments name. Its pid is none when the arguments give a
// negative one: the tracker keys windows by the unsigned process id, so no
// read ever recorded such a window.
struct NamedWindow {
  std::optional<std::uint64_t> pid;
  std::uint64_t window_id = 0;
};

std::optional<NamedWindow> named_window(const Json& arguments, const window_state::TreeRevisionTracker& revisions) {
  // pid and window_id win over any element token.
  if (const auto pid = tool_arg_i64(arguments, "pid")) {
    if (const auto window_id = arguments.find("window_id"); window_id != arguments.end()) {
      if (const auto id = json_non_negative_integer(&*window_id)) {
        return NamedWindow{*pid >= 0 ? std::optional(static_cast<std::uint64_t>(*pid)) : std::nullopt, *id};
      }
    }
  }
  const auto token = arguments.find("element_token");
  if (token == arguments.end() || !token->is_string()) {
    return std::nullopt;
  }
  const auto snapshot_id = element_token_snapshot_id(token->get_ref<const std::string&>());
  if (!snapshot_id) {
    return std::nullopt;
  }
  const auto window = revisions.find_window_by_snapshot_id(*snapshot_id);
  if (!window) {
    return std::nullopt;
  }
  return NamedWindow{window->pid, window->window_id};
}

contract::ToolResult stale_revision(std::string_view reason, std::string message, std::uint64_t expected,
                                    std::optional<std::uint64_t> current) {
  contract::ToolResult result = contract::tool_refusal_result("stale_revision", message);
  Json& refusal = (*result.structured_content)["refusal"];
  refusal["reason"] = reason;
  refusal["expected"] = expected;
  refusal["current"] = current ? Json(*current) : Json(nullptr);
  return result;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, contract::ToolResult> parse_ui_tree_revision(std::string_view tool_name,
                                                                                         const Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  const auto value = arguments.find("ui_tree_revision");
  if (value == arguments.end()) {
    return std::nullopt;
  }
  if (const auto revision = json_non_negative_integer(&*value)) {
    return revision;
  }
  std::string detail = "ui_tree_revision must be a non-negative integer, got " + compact(*value);
  Json structured = Json::object();
  structured["code"] = "invalid_arguments";
  structured["tool"] = tool_name;
  structured["detail"] = detail;
  return std::unexpected(contract::tool_result_set_structured(
      contract::tool_error_result_from_string(std::string(tool_name) + ": " + detail), std::move(structured)));
}

std::optional<contract::ToolResult> check_ui_tree_revision(std::string_view tool_name, std::uint64_t revision,
                                                           const Json& arguments,
                                                           const window_state::TreeRevisionTracker& revisions) {
  const std::string tool(tool_name);
  const std::string given = std::to_string(revision);
  // The token's window and its revision are two lookups, each under the
  // tracker's lock on its own: a read recorded in between is simply seen.
  const auto window = arguments.is_object() ? named_window(arguments, revisions) : std::nullopt;
  if (!window) {
    return stale_revision("unknown_window",
                          tool + " refused: ui_tree_revision " + given +
                              " names no window. Pass pid and window_id, or an element_token from a "
                              "get_window_state read this driver still remembers.",
                          revision, std::nullopt);
  }
  const auto current =
      window->pid ? revisions.current_window_revision(*window->pid, window->window_id) : std::nullopt;
  if (!current) {
    return stale_revision("no_revision",
                          tool + " refused: this driver has no ui_tree_revision for the window. Read it with "
                                 "get_window_state and plan the action from that read.",
                          revision, std::nullopt);
  }
  if (*current == revision) {
    return std::nullopt;
  }
  return stale_revision("changed",
                        tool + " refused: the window's tree changed since ui_tree_revision " + given + " (now " +
                            std::to_string(*current) +
                            "). Read it again with get_window_state (since: <snapshot_id>) and plan the action "
                            "from that read.",
                        revision, current);
}

std::optional<std::string> element_token_snapshot_id(std::string_view token) {
  constexpr std::size_t kDigits = 8;
  if (token.size() < 1 + kDigits + 2 || token[0] != 's' || token[1 + kDigits] != ':') {
    return std::nullopt;
  }
  const std::string_view digits = token.substr(1, kDigits);
  const std::string_view row = token.substr(2 + kDigits);
  if (!std::ranges::all_of(digits, is_lower_hex) || !std::ranges::all_of(row, is_decimal)) {
    return std::nullopt;
  }
  return std::string(token.substr(0, 1 + kDigits));
}

}  // namespace zor::driver::core::args
