#pragma once

// Element actions inside a tab: the in-page action script (a constant made
// from script/act.js by the build) run with one operation, and the locator's
// display in the notation the tool's description teaches, in front of what
// the page answered.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "infra/page/args.h"
#include "infra/page/cdp.h"
#include "infra/page/tabs.h"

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

// The load waits' default when `timeout` is absent.
inline constexpr std::uint32_t kLoadWaitMs = 20000;
// What a value handed back may hold when `max_chars` is absent.
inline constexpr std::uint32_t kDefaultMaxChars = 12000;

// The readable text of the page: its main content (else the body) without
// navigation, banners, dialogs and cookie notices, headings marked "# " to
// "#### " and items "- ".
extern const std::string_view kReadableTextScript;

// Waits for a load state: "commit" at once, "domcontentloaded" for the
// DOMContentLoaded (or load) event, any other for the load event and then
// a settle (10 s for "networkidle", 5 s otherwise). Never fails.
void wait_load_state(CdpSession& session, std::string_view state, std::chrono::milliseconds limit,
                     const PageWait& wait);

// One action of the page tool in the attached tab: navigation, reload,
// history, load waits, the readable text, evaluation, screenshots, and the
// element actions (the action script, then the browser's own pointer and
// keys). Every wait ends at its deadline; none fails the action.
PageAction page_act(GwWebPage arguments);

}  // namespace zor::infra::page
