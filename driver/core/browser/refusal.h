#pragma once

// The one refusal vocabulary of the browser tools: a kind with a stable code
// that agents branch on, a message (one lower-case sentence without a final
// full stop saying what was refused and what to do instead) and an optional
// detail value. A refusal is a plain value that the refusing code returns;
// the tool body turns it into a result once, at the outermost level, and that
// result is a normal one: it carries no error flag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::browser {

enum class BrowserRefusalKind : std::uint8_t {
  route_unavailable,
  requires_setup,
  binding_ambiguous,
  binding_stale,
  wrong_target_refused,
  tab_required,
  tab_not_found,
  ref_stale,
  input_trust_unavailable,
  endpoint_owner_mismatch,
  consent_required,
  consent_revoked,
  reconnect_exhausted,
  input_incomplete,
  action_unavailable,
  origin_outside_scope,
  background_unavailable,
};

// The codes in kind order; the last is shared with the desktop tools.
inline constexpr std::array<std::string_view, 17> kBrowserRefusalCodes = {
    "browser_route_unavailable",
    "browser_requires_setup",
    "browser_binding_ambiguous",
    "browser_binding_stale",
    "browser_wrong_target_refused",
    "browser_tab_required",
    "browser_tab_not_found",
    "browser_ref_stale",
    "browser_input_trust_unavailable",
    "browser_endpoint_owner_mismatch",
    "browser_consent_required",
    "browser_consent_revoked",
    "browser_reconnect_exhausted",
    "browser_input_incomplete",
    "browser_action_unavailable",
    "browser_origin_outside_scope",
    "background_unavailable",
};
static_assert(static_cast<std::size_t>(BrowserRefusalKind::background_unavailable) + 1 == kBrowserRefusalCodes.size());

std::string_view browser_refusal_code(BrowserRefusalKind kind);

struct BrowserRefusal {
  std::string message;
  // Facts about the refusal, normally an object; a refusing site that wants
  // the agent to make a particular call next puts a "next_call" object
  // ({"tool", "arguments"}) into it.
  std::optional<Json> detail;
  BrowserRefusalKind kind = BrowserRefusalKind::route_unavailable;

  bool operator==(const BrowserRefusal&) const = default;
};

// `kind`, a copy of `message`, no detail.
BrowserRefusal new_browser_error(BrowserRefusalKind kind, std::string_view message);

// {"code", "message", "detail" only when present}, in that order.
Json refusal_to_json(const BrowserRefusal& refusal);

// One text item "refused (<code>): <message>", the structured content
// {"status": "refused", "refusal": refusal_to_json(refusal)} and no error
// flag.
contract::ToolResult build_browser_refusal(const BrowserRefusal& refusal);

}  // namespace zor::driver::core::browser
