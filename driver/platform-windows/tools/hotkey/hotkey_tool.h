#pragma once

// The Windows `hotkey` tool: one key combination (ctrl+c) pressed for a
// target process, or for whatever application holds the foreground. A call
// reads its keys, resolves the target window, may click a point first to
// focus a field, moves the agent cursor, and sends the combination along
// exactly one of four routes, with no fallback between them:
//
//   - desktop: `scope` "desktop" without `pid` or `window_id`, keys sent
//     through the input stream to the foreground application;
//   - accelerator: a XAML / WinUI / UWP window in background delivery
//     ignores posted keys, so the element of its accessibility tree that
//     advertises the chord is invoked instead (or the call is refused);
//   - posted messages: background delivery of a key without modifiers to
//     the window's keyboard target;
//   - input stream: foreground delivery with a brief foreground swap.
//
// The route is chosen (`choose_key_route`, keyboard_steps.h) before the
// call's click, cursor or keys reach the desktop. A key the call would
// press by name is read first: one the key table and the layout do not know
// ("Unknown key: ArrowDown") ends the call there. The accelerator route
// presses nothing by name and matches the combo as written. Then a
// background combination outside the accelerator route is refused: posted
// modifiers are never held, so the window would type the letter instead
// (ctrl+c replaces a selected text with "c"). So is a key the window's
// toolkit drops when posted. Either refusal asks for foreground delivery.
//
// Every step that may block runs as a blocking step of the call (the call's
// stop token ends the wait, not the step).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/keyboard.h"
#include "driver/contract/tool_result.h"
#include "lib/single_flight/single_flight.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/keyboard_steps.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::hotkey {

// ---- Keys ------------------------------------------------------------------

// One of alt, win, cmd, ctrl, shift, control, windows, command after full
// Unicode lower-casing. "meta", "option" and "super" are keys.
bool is_modifier_key_name(std::string_view name);
// The modifiers in their order, spelled as the call spelled them.
std::vector<std::string> collect_modifier_keys(std::span<const std::string> keys);
// The other names in their order.
std::vector<std::string> collect_non_modifier_keys(std::span<const std::string> keys);
// The names joined with "+".
std::string hotkey_combo_text(std::span<const std::string> keys);

// ---- Definition and typed input ---------------------------------------------

// The tool's published name, description, input schema and hints.
const core::tool::ToolDefinition& hotkey_tool_definition();

// The desktop route's reading: only the members the published contract
// declares for `hotkey` are kept, then the typed input is read. A value
// that is not an object is read as it is. A refusal is the "hotkey: invalid
// arguments: …" result.
std::expected<contract::inputs::HotkeyInput, contract::ToolResult> parse_hotkey_typed_input(const Json& arguments);

// ---- The accelerator route's refusal -----------------------------------------

// The "background_unavailable" refusal of a XAML target: the message names
// the combo text, the window in decimal and the cause; the structured detail
// is {"target_class","event_kind":"key_combo","cause","effect":"refused"}
// completed with the code, suggestion and escalation.
contract::ToolResult xaml_accelerator_refusal(platform::Platform& platform, platform::WindowId window,
                                              std::string_view combo, std::string_view cause);

// ---- The call ------------------------------------------------------------------

// What a call stands on. The click is looked up when a px call needs it.
struct HotkeyEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  std::function<InternalClickTool()> click_tool;
  KeyActionCursorEffects* cursor_effects = nullptr;  // null: the process's
  // The UI Automation gate the accelerator route shares with the health
  // probe and the click's hit-test invoke; null: the process's.
  std::shared_ptr<single_flight::SingleFlight> uia_gate;
  uia::UiaThreadStart start_uia_thread;  // empty: detached std::thread
};

contract::ToolResult hotkey_tool_run(const HotkeyEnv& env, const core::tool::CallContext& context,
                                     const Json& arguments);

class HotkeyTool final : public core::tool::Tool {
 public:
  explicit HotkeyTool(HotkeyEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return hotkey_tool_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return hotkey_tool_run(env_, context, arguments);
  }

 private:
  HotkeyEnv env_;
};

// The build's factory (it needs the desktop and uses the driver state and the
// click tool). The click it runs before the keys of a px call is the registered
// click tool, registered before it.
std::unique_ptr<core::tool::Tool> make_hotkey_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::hotkey
