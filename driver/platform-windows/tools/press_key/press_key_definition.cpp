#include "driver/platform-windows/tools/press_key/press_key_definition.h"

#include <string_view>

#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/frame.h"

namespace zor::driver::platform_windows::tools::press_key {
namespace {

constexpr std::string_view kPressKeyDescription =
    "Press and release a single key. Background delivery uses PostMessage(WM_KEYDOWN/WM_KEYUP) without fronting "
    "the target; explicit foreground delivery uses SendInput.\n\n"
    "Optional `window_id` selects a specific HWND when the pid owns more than one; without it the first visible "
    "top-level window for the pid is used.\n\n"
    "Key vocabulary: return, tab, escape, up/down/left/right, space, delete, home, end, pageup, pagedown, f1-f12, "
    "plus any letter or digit. Optional `modifiers` array takes ctrl/shift/alt/win. For true combinations "
    "(ctrl+c), `hotkey` is a cleaner surface.\n\n"
    "`element_token` addresses the cached UIA control. Foreground delivery focuses it before sending the key. "
    "Background native-control delivery posts to its exact HWND without focus preparation, or returns "
    "background_unavailable when no safe exact target exists. Embedded WebView elements retain their background "
    "focus-click route; do not rely on a native background key establishing focus for later keys without an "
    "element_token.";

core::tool::ToolDefinition build_press_key_tool_definition() {
  using core::tool::described_property;
  Json scope = {{"type", "string"},
                {"enum", {"window", "desktop"}},
                {"description",
                 "Use desktop with no pid/window_id to send the key to the current foreground application."}};
  Json modifiers = {{"type", "array"},
                    {"items", {{"type", "string"}}},
                    {"description", "Optional modifier names held while the key is pressed (ctrl/shift/alt/win)."}};
  return core::tool::hand_built_definition(core::tool::HandBuiltTool{
      .name = "press_key",
      .description = kPressKeyDescription,
      .required = {"key"},
      .properties =
          {{"scope", std::move(scope)},
           {"pid", described_property("integer", "Target process ID.")},
           {"key", described_property("string",
                                      "Key name (return, tab, escape, up, down, left, right, space, delete, home, "
                                      "end, pageup, pagedown, f1-f12, letter, digit).")},
           {"modifiers", std::move(modifiers)},
           {"element_token", core::targeting::element_token_property_schema()},
           {"x", described_property("number",
                                    "Window-local screenshot-pixel X — the element px action form: pixel-click there "
                                    "to focus, then send the key. Use when the key must go to a Chromium/Electron "
                                    "surface the UIA path can't focus. Pass with y, no element_token.")},
           {"y", described_property("number", "Window-local screenshot-pixel Y (see x).")},
           {"window_id", described_property("integer",
                                            "HWND for the target window. Omit when element_token is supplied; "
                                            "otherwise auto-resolves the pid's first visible window.")},
           {"delivery_mode", core::targeting::delivery_mode_property_schema()}},
      .annotations = core::tool::ToolAnnotations{false, true, false, true},
  });
}

}  // namespace

const core::tool::ToolDefinition& press_key_tool_definition() {
  static const core::tool::ToolDefinition* const definition =
      new core::tool::ToolDefinition(build_press_key_tool_definition());
  return *definition;
}

std::expected<contract::inputs::PressKeyInput, contract::ToolResult> read_press_key_typed_input(const Json& arguments) {
  return core::tool::read_typed_tool_input("press_key", contract::inputs::press_key_input_record(),
                                           core::tool::keep_contract_members("press_key", arguments));
}

}  // namespace zor::driver::platform_windows::tools::press_key
