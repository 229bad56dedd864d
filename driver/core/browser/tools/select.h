#pragma once

// The body of browser_select: one option of a native single-choice
// <select> picked without opening its popup. The option is named by exactly
// one of its label or its value, and exactly one option must match; every
// refusal the page can give is decided before anything on the page
// changes. A real change dispatches bubbling input and change events (they
// are synthetic); choosing the option already selected dispatches nothing.

#include <string_view>

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/browser/semantic_types.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

// The page function, sent as this exact text with the <select> as `this`
// and (field, wanted) as its arguments.
inline constexpr std::string_view kSelectOptionFunction =
    R"(function(field, wanted) { const view = this.ownerDocument && this.ownerDocument.defaultView; if (!view || !(this instanceof view.HTMLSelectElement)) return { refused: 'the ref is not a native HTML select element' }; if (this.multiple) return { refused: 'multiple-selection select elements are not supported' }; if (this.matches(':disabled')) return { refused: 'the select element is disabled' }; const matches = Array.from(this.options).filter((option) => option[field] === wanted); if (matches.length !== 1) return { refused: `${matches.length} options match the requested ${field}; exactly one must` }; const option = matches[0]; if (option.matches(':disabled')) return { refused: 'the matching option is disabled' }; const changed = !option.selected; if (changed) { option.selected = true; this.dispatchEvent(new view.Event('input', { bubbles: true, composed: true })); this.dispatchEvent(new view.Event('change', { bubbles: true })); } const current = this.options[this.selectedIndex]; return { changed, value: this.value, label: current ? current.label : null }; })";

// What the result repeats of the call.
struct BrowserSelectCall {
  std::string target_id;
  std::string tab_id;
  std::string ref;
  FrameKind frame = FrameKind::main;
  std::string field;   // "label" or "value"
  std::string wanted;
};

// From "DOM.resolveNode" of the element to the result, on the session of
// the ref's frame.
BrowserBodyOutcome select_in_ref(TabCommands& tab, std::int64_t backend_node_id, const BrowserSelectCall& call);

BrowserBodyOutcome run_browser_select(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

}  // namespace zor::driver::core::browser
