#pragma once

// The body of browser_navigate: one exactly-bound tab sent to a new address
// with "Page.navigate". The arguments are read in order (target_id, tab_id,
// url, the explicit session); the address must parse as an http, https or
// about URL, and what the browser is sent is that parse's serialisation, so
// the scheme checked is the scheme navigated to. Then the page's gate, held
// to the end; the binding's revalidation (a heuristic binding is refused);
// a JavaScript dialog open on the tab is refused (it is resolved first);
// "Runtime.evaluate" of nothing in the document being left, so that it has
// its JS context (the renderer collects a document left without one only
// late: see the engine's README), at most `kDocumentContextLimit` and its
// failure ignored; then the command, watched for a dialog: a page that asks
// before it is left holds the browser's answer until its beforeunload
// dialog is resolved, so the call ends as soon as that dialog is recorded,
// refused with the dialog's id (browser_dialog's accept lets the navigation
// go on).
// A failed or refused navigation keeps the tab's refs; a successful one
// drops the tab's refs and snapshots.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

// How long the call waits for the document it leaves to answer the
// evaluation that gives it its JS context.
inline constexpr std::chrono::seconds kDocumentContextLimit{2};

// What the browser is sent for `input`: the serialisation of its parse when
// the scheme is http, https or about; none for anything else (no parse,
// another scheme).
std::optional<std::string> browser_navigable_url(std::string_view input);

BrowserBodyOutcome run_browser_navigate(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

}  // namespace zor::driver::core::browser
