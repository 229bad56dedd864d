#pragma once

// The body of browser_dialog: inspect, accept or dismiss the page-owned
// JavaScript dialog (alert, confirm, prompt, beforeunload) that the DevTools
// reader recorded for one exactly-bound tab.
//
// The record belongs to the tab's connection (the reader writes it on
// "Page.javascriptDialogOpening", drops it on "Page.javascriptDialogClosed"
// and marks it detached when its session goes); this tool only reads a copy
// and removes it by its sequence number, so a newer dialog recorded in
// between survives. The dialog id, "dialog-" + that number in decimal, is
// derived on every call and never stored: accept and dismiss resolve only
// the dialog whose id the caller presents, compared as text.
//
// Order of one call: the arguments (target_id, tab_id, action,
// delivery_mode), the explicit session, the tab's gate (held to the end),
// the binding's revalidation, then the tab step below. Argument errors are
// failed results; everything about the browser or the dialog is a refusal
// (browser_action_unavailable for this tool's own). `prompt_text` is never
// echoed in a result.

#include <string_view>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/bound_tab.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

BrowserBodyOutcome run_browser_dialog(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

// The part of a call after the binding's revalidation, on its bound tab:
// when the tab's page target has no record and no mapped page session, maps
// the tab's page session and sends "Page.enable" (2 s) so the browser
// announces a dialog already open, and yields once so the reader records
// what has arrived; then inspects, or resolves with
// "Page.handleJavaScriptDialog" on the session that raised the dialog.
// `action` is "inspect", "accept" or "dismiss" (checked by the caller);
// `dialog_id` and `prompt_text` are read from `arguments` here.
BrowserBodyOutcome browser_dialog_on_tab(const BoundTab& tab, const Json& arguments, std::string_view target_id,
                                         std::string_view tab_id, std::string_view action,
                                         const CdpCallWait& wait = {});

}  // namespace zor::driver::core::browser
