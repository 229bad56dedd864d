#pragma once

// What every browser tool shares around its body: the explicit-session
// rule, the argument readers, the consent waiver for a browser the driver
// launched for the call's session, and the description of the protected
// tab resource a call acts on (kind "authenticated_browser_tab"), which the
// pipeline shows, attests against the session's manifest, confirms and
// re-proves before dispatch (the re-proof is the tool interface's default:
// describe again, strict equality).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/browser/input/pointer_args.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

// The one refusal text of the explicit-session rule, for every browser tool.
inline constexpr std::string_view kExplicitBrowserSessionText =
    "Browser targets and page refs are session-scoped capabilities - declare an explicit session (start_session) "
    "and pass its id on this call.";

inline constexpr std::string_view kBrowserTabResourceKind = "authenticated_browser_tab";

// The call's session: `session` when it is a string (an empty one
// included), else `_session_id` when it is a string, else "default". An
// empty session or "default" is refused with a failed result (one text
// item, no code); any other is answered.
std::expected<std::string, tool::ToolResult> require_explicit_browser_session(const Json& arguments);

// A copy of the member when the arguments are an object and it is a string.
std::optional<std::string> json_arg_string(const Json& arguments, std::string_view key);

// A page ref or a point under three keys (the pointer tools' reader).
inline RefOrPoint parse_pointer_target(const Json& arguments, std::string_view ref_key, std::string_view x_key,
                                       std::string_view y_key) {
  return parse_ref_or_point(arguments, ref_key, x_key, y_key);
}

// The key the browser records of `session` live under: inside a driver
// runtime, "__zor_runtime_" + the runtime's 32 hexadecimal digits + ":" +
// the session; otherwise the session itself.
std::string browser_session_key(const tool::CallContext& context, std::string_view session);

// Whether the call targets a browser the driver launched for the call's
// session that is still the same process: `session` a non-empty string;
// the pid from `pid` (an integer fitting 64 signed bits) or from the
// session's record of `target_id`; then the launch registry under the
// session key, and under the session as passed. False for anything
// missing, mistyped or unmatched. A browser reached through the person's
// own profile never counts.
bool browser_target_is_driver_owned(BrowserToolState& state, const tool::CallContext& context,
                                    const Json& arguments);

// The origin of a live top-level document: "about:blank" for that text
// (white space around it removed, exact case); an opaque origin as the
// scheme + ":sha256:" + the SHA-256 of the exact text in lower-case hex;
// otherwise the origin's serialisation. A text that does not parse is
// "the live top-level browser URL is invalid" (browser_wrong_target_refused).
std::expected<std::string, tool::ProtectedResourceError> browser_live_origin(std::string_view live_url);

// The origin `browser_navigate` asks for: "about:" for any text beginning
// "about:" in any case (6 bytes or more); otherwise the origin's
// serialisation of the parsed text, "null" included; "the destination URL
// is invalid" when it does not parse.
std::expected<std::string, tool::ProtectedResourceError> browser_requested_origin(std::string_view url);

// The origin's ASCII serialisation of a URL text (the URL standard's): a
// tuple origin for http, https, ws, wss and ftp; blob: URLs take their
// inner http(s) URL's; every other scheme is "null". Nothing when the text
// does not parse.
std::optional<std::string> url_origin_serialization(std::string_view url);

// "page_dialog_resolution", "navigation", "page_observation" or "page_input".
std::string_view browser_action_class(std::string_view tool_name);

// The resource of the call's tab: the session, target_id and tab_id checks
// (before any browser work), the binding's revalidation and the live
// document's proof (their refusals keep their codes), then the fifteen
// members in order (the last four for browser_dialog only).
std::expected<Json, tool::ProtectedResourceError> describe_browser_protected_resource(
    BrowserEngine& engine, const tool::CallContext& context, const Json& arguments, std::string_view tool_name);

// A page-changing call's hold on its tab: the (session, target, tab) page
// gate, held until the call's result is built, and the binding revalidated
// under it.
struct HeldBoundTab {
  BrowserGateGuard gate;
  RevalidatedBinding binding;
};

// Waits for the tab's gate (the call's stop ends the wait with `stopped`),
// then revalidates the binding; a refusal of either is the call's outcome.
std::expected<HeldBoundTab, BrowserBodyOutcome> hold_bound_tab(BrowserEngine& engine, const tool::CallContext& context,
                                                               std::string_view session_key, std::string_view target_id,
                                                               std::string_view tab_id, BrowserBodyOutcome stopped);

}  // namespace zor::driver::core::browser
