#pragma once

// Element actions inside a tab: the in-page action script (a constant made
// from script/act.js by the build) run with one operation, and the locator's
// display in the notation the tool's description teaches, in front of what
// the page answered.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "infra/page/args.h"
#include "infra/page/cdp.h"

namespace zor::infra::page {

// What an element action waits for its element when `timeout` is absent.
inline constexpr std::uint32_t kElementWaitMs = 10000;
// How much longer than the script's own deadline its evaluation may take.
inline constexpr std::uint32_t kScriptGraceMs = 5000;

// The in-page action script: one asynchronous arrow function of the
// operation.
std::string_view act_script();

// The operation object: "do", "locator" (the steps, or null), "value",
// "state" and "timeout", in that order; each step with "by" and the fields
// it has, in their order.
Json act_operation(const GwWebPage& arguments);

// "page" and one piece per step: ".locator(...)", ".get_by_role(...)",
// ".first", ".last", ".nth(n)", ...
std::string locator_display(const std::optional<std::vector<LocatorStep>>& steps);

// Runs the script in the attached tab within `timeout` + 5000 ms: the
// answer object when its "ok" is true; else "the browser: " + the
// evaluation's failure, or the locator's display, ".", the action, ": " and
// the page's "error" ("it failed" when it gave none).
std::expected<Json, std::string> run_act_script(CdpSession& session, const GwWebPage& arguments,
                                                const PageWait& wait);

}  // namespace zor::infra::page
