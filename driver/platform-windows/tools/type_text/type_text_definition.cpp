#include "driver/platform-windows/tools/type_text/type_text_definition.h"

#include <string_view>

#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/frame.h"

namespace zor::driver::platform_windows::tools::type_text {
namespace {

constexpr std::string_view kTypeTextDescription =
    "Insert text into the target pid via character-by-character PostMessage(WM_CHAR) to the focused window. No "
    "focus steal.\n\n"
    "Special keys (Return, Escape, arrows, Tab) go through `press_key` / `hotkey` — they are not text.\n\n"
    "**Routing on Windows.** `element_token` selects a specific UIA element and writes its ValuePattern value. For "
    "no-element foreground typing, a separate capability-gated path can use the exact focused UIA Document only "
    "when it is writable and empty. Eligibility depends on control capabilities and live focus, not app names. "
    "Chromium/Electron windows keep their existing boundary because a UIA value echo does not prove that the "
    "renderer accepted the text. The path reads the value and caret back; after SetValue starts, an unverifiable "
    "result requires a fresh observation before any retry and is never replayed through native input. This "
    "replaces the full ValuePattern value, so rich-text formatting and native undo behavior are not guaranteed; "
    "single-line Edit controls keep the existing input route. For other XAML / WinUI3 / UWP cases, use "
    "`element_token` from `get_window_state`; background WM_CHAR does not reach their CoreInput dispatcher. Native "
    "ConsoleHost on Windows ARM64 is hard-refused because it can accept synthesized Unicode events without "
    "delivering them; use a process or PTY setup channel instead. Legacy Win32 apps still use the PostMessage "
    "path, preserving the no-focus-steal property.\n\n"
    "`delay_ms` (0–200, default 0) sets the pace on the PostMessage and SendInput paths. 0 sends text in batches "
    "of up to 16 UTF-16 units; Return and Tab stay real key presses. A positive value sends one key per character "
    "with that pause, for debounced search boxes and autocomplete. If a target takes only part of a batch, the "
    "rest is retyped one paced key at a time. Ignored on the UIA path (SetValue is atomic).";

core::tool::ToolDefinition build_type_text_tool_definition() {
  using core::tool::described_property;
  Json scope = {{"type", "string"},
                {"enum", {"window", "desktop"}},
                {"description", "Use desktop with no pid/window_id to type into the current foreground application."}};
  // Its own description: a token here names the element whose value is
  // written and read back.
  Json element_token = {
      {"type", "string"},
      {"pattern", "^s[0-9a-f]{8}:[0-9]+$"},
      {"description",
       "Opaque element handle from get_window_state. When supplied, type_text writes through UIA ValuePattern and "
       "reads that exact element back by handle. The shared ActionResult is confirmed only when the complete "
       "expected value is synchronously visible. If SetValue succeeds but read-back is stale or unavailable, the "
       "result is unverifiable with no escalation; take a fresh snapshot before retrying because deferred providers "
       "may publish only after this call returns."}};
  Json delay_ms = {{"type", "integer"},
                   {"minimum", 0},
                   {"maximum", 200},
                   {"description",
                    "Milliseconds between characters. Default 0 sends batched key events; a positive value sends one "
                    "key per character with this pause."}};
  return core::tool::hand_built_definition(core::tool::HandBuiltTool{
      .name = "type_text",
      .description = kTypeTextDescription,
      .required = {"text"},
      .properties =
          {{"scope", std::move(scope)},
           {"pid", described_property("integer", "Target process ID.")},
           {"text", described_property("string", "Text to insert at the focused element's cursor.")},
           {"literal", described_property("boolean",
                                          "Type text exactly as given; by default a trailing run of unbalanced "
                                          "agent-protocol closing tags is dropped.")},
           {"window_id", described_property("integer",
                                            "HWND of the target window. Omit when element_token is supplied (the "
                                            "token carries it).")},
           {"element_token", std::move(element_token)},
           {"x", described_property("number",
                                    "Window-local screenshot-pixel X of the field to type into — the element px "
                                    "action form. Pass x,y (no element_token) and the tool pixel-clicks there to "
                                    "establish real renderer focus, then types. Use for Chromium/Electron inputs "
                                    "the UIA/WM_CHAR path can't reach. Read straight off the get_window_state PNG, "
                                    "same convention as click.")},
           {"y", described_property("number", "Window-local screenshot-pixel Y of the field (see x).")},
           {"delay_ms", std::move(delay_ms)},
           {"delivery_mode", core::targeting::delivery_mode_property_schema()}},
      .annotations = core::tool::ToolAnnotations{false, true, false, true},
  });
}

}  // namespace

const core::tool::ToolDefinition& type_text_tool_definition() {
  static const core::tool::ToolDefinition* const definition =
      new core::tool::ToolDefinition(build_type_text_tool_definition());
  return *definition;
}

std::expected<contract::inputs::TypeTextInput, contract::ToolResult> read_type_text_typed_input(const Json& arguments) {
  return core::tool::read_typed_tool_input("type_text", contract::inputs::type_text_input_record(),
                                           core::tool::keep_contract_members("type_text", arguments));
}

}  // namespace zor::driver::platform_windows::tools::type_text
