#include "driver/core/hints/unconfirmed_effect.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "driver/core/hints/recovery_hint_table.h"

namespace zor::driver::core::hints {
namespace {

struct ToolAdvice {
  std::array<std::string_view, 4> tools;  // empty names pad a shorter list
  std::string_view unverifiable;
  std::string_view suspected_noop;
  const NextCallForm* call;
};

constexpr std::string_view kClickSent =
    "The click was sent but nothing confirmed it. Read what changed before clicking again; a repeat can toggle or "
    "double-fire.";
constexpr std::string_view kClickNoop =
    "The click probably did nothing. Read the window, then aim again from the fresh screenshot or use the element's "
    "own action (element_token).";
constexpr std::string_view kDrag =
    "The drag was posted but no drop was confirmed. Read what changed before repeating. If nothing moved, start the "
    "press inside the item (pixels of the latest screenshot) or use a Move control or menu instead.";
constexpr std::string_view kScroll =
    "The scroll was sent but not confirmed. Check that the content moved before scrolling more.";
constexpr std::string_view kKey =
    "The key was sent but its effect is not confirmed. Read what changed before sending it again.";
constexpr std::string_view kText =
    "The text was delivered but not read back. Read the field before typing again, or it may be duplicated.";
constexpr std::string_view kValue =
    "The value was written but not read back. Read the element again to confirm it before relying on it.";
constexpr std::string_view kMenu =
    "The menu item was invoked but its effect is not confirmed. Read the window for a new dialog or change before "
    "invoking it again.";
constexpr std::string_view kAction =
    "The action was sent but not confirmed. Read what changed, or check a postcondition with verify_state, before "
    "repeating it.";
constexpr std::string_view kBrowserText =
    "The text was typed but not read back. Read the field with get_browser_state before typing again.";
constexpr std::string_view kBrowserNoop =
    "The page probably did not react. Read it again with get_browser_state and pick a fresh ref before retrying.";
constexpr std::string_view kBrowserAction =
    "The action was sent but nothing confirmed it. Read the page again with get_browser_state and check the change "
    "before repeating.";

constexpr const NextCallForm* kWindow = &forms::window_state_since_latest;
constexpr const NextCallForm* kPage = &forms::page_state;

constexpr std::array<ToolAdvice, 10> kAdvice{{
    {{"click", "double_click", "right_click"}, kClickSent, kClickNoop, kWindow},
    {{"drag", "mouse_drag", "parallel_mouse_drag"}, kDrag, kDrag, kWindow},
    {{"scroll"}, kScroll, kScroll, kWindow},
    {{"hotkey", "press_key"}, kKey, kKey, kWindow},
    {{"type_text"}, kText, kText, kWindow},
    {{"set_value"}, kValue, kValue, kWindow},
    {{"invoke_menu"}, kMenu, kMenu, kWindow},
    {{"move_cursor", "set_window_frame", "mouse_button_down", "mouse_button_up"}, kAction, kAction, kWindow},
    {{"browser_type"}, kBrowserText, kBrowserNoop, kPage},
    {{"browser_click", "browser_select", "browser_pointer", "browser_set_input_files"},
     kBrowserAction,
     kBrowserNoop,
     kPage},
}};

}  // namespace

std::optional<RecoveryHint> unconfirmed_effect_hint(const RecoveryHintContext& context, UnconfirmedEffect effect) {
  if (context.tool.empty()) {
    return std::nullopt;
  }
  for (const ToolAdvice& row : kAdvice) {
    if (std::ranges::find(row.tools, context.tool) == row.tools.end()) {
      continue;
    }
    RecoveryHint out;
    out.hint = effect == UnconfirmedEffect::unverifiable ? row.unverifiable : row.suspected_noop;
    out.next_call = build_next_call(*row.call, context);
    return out;
  }
  return std::nullopt;
}

}  // namespace zor::driver::core::hints
