#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/fields.h"
#include "driver/core/args/action_target.h"
#include "driver/core/args/readers.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::hotkey {
namespace {

using contract::ToolResult;
using core::tool::BlockingStepFailure;
using core::tool::CallContext;

template <class T>
std::expected<T, BlockingStepFailure> hotkey_blocking(platform::Platform& platform, const CallContext& context,
                                                      std::function<T()> step) {
  return core::tool::run_blocking_step<T>(platform.clock(), context.stop, context.deadline, std::move(step));
}

// The argument readers this call is written with.
using core::args::json_arg_string;
constexpr auto json_arg_u64 = core::args::tool_arg_u64;

bool hotkey_has_key(const Json& arguments, std::string_view key) {
  return arguments.is_object() && arguments.contains(key);
}

bool hotkey_delivery_is_foreground(const Json& arguments) {
  const auto text = json_arg_string(arguments, "delivery_mode");
  return text && platform::ascii_lowercase(*text) == "foreground";
}

// The keys of a window-scope call, or the error result.
std::expected<std::vector<std::string>, ToolResult> read_hotkey_keys(const Json& arguments) {
  if (hotkey_has_key(arguments, "keys")) {
    const Json& keys = arguments.at("keys");
    std::vector<std::string> out;
    if (keys.is_array()) {
      for (const Json& key : keys) {
        if (!key.is_string()) {
          out.clear();
          break;
        }
        out.push_back(key.get<std::string>());
      }
    }
    if (out.empty()) {
      return std::unexpected(contract::tool_error_result_from_str("keys must be a non-empty array of strings."));
    }
    return out;
  }
  const auto key = json_arg_string(arguments, "key");
  if (!key) return std::unexpected(contract::tool_error_result_from_str("Missing required array field keys."));
  std::vector<std::string> out = core::args::tool_arg_string_array(arguments, "modifiers");
  out.push_back(*key);
  return out;
}

ToolResult hotkey_no_non_modifier() {
  return contract::tool_error_result_from_str("keys must include at least one non-modifier key.");
}

// The element a token named, as the call uses it.
struct HotkeyElement {
  platform::WindowId window;
  std::optional<platform::Point> click_point;  // screen pixels
  input::FocusRequest focus;
};

HotkeyElement hotkey_element_from(const core::snapshot::ElementTarget& target) {
  HotkeyElement element;
  element.window = platform::WindowId{target.window_id};
  element.focus.element_present = true;
  element.focus.element_index = target.row_number;
  if (const auto* payload = target.row.get()) {
    if (const auto* uia_element = std::get_if<platform::ElementRef>(&payload->element)) {
      element.focus.element = *uia_element;
    } else {
      element.focus.from_msaa = true;
    }
    if (payload->bounds) {
      element.click_point = platform::Point{payload->bounds->center_x, payload->bounds->center_y};
    }
  }
  element.focus.click_point = element.click_point;
  return element;
}

ToolResult run_hotkey_desktop_route(const HotkeyEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  auto typed = parse_hotkey_typed_input(arguments);
  if (!typed) return std::move(typed.error());
  const auto& keys = typed->keys;

  std::optional<std::string> key;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (!is_modifier_key_name(*it)) {
      key = *it;
      break;
    }
  }
  if (!key) return hotkey_no_non_modifier();
  std::vector<std::string> modifiers = collect_modifier_keys(keys);

  const auto foreground = current_foreground_window(platform);
  if (!foreground) return contract::tool_error_result_from_string(foreground.error());
  if (auto checked = check_key_argument(platform, *foreground, *key, modifiers.size()); !checked) {
    return std::move(checked.error());
  }
  if (env.state && env.state->cursor_registry) {
    animate_cursor_for_key_action(
        platform, *env.state->cursor_registry,
        env.cursor_effects != nullptr ? *env.cursor_effects : process_key_action_cursor_effects(),
        CursorStepRequest{std::nullopt, *foreground, &arguments});
  }
  const std::string combo = hotkey_combo_text(keys);

  if (auto sent = run_desktop_key_task(platform, context, *foreground, *key, modifiers, "desktop hotkey task failed: ");
      !sent) {
    return std::move(sent.error());
  }
  Json structured = Json::object();
  structured["scope"] = "desktop";
  structured["path"] = "SendInput";
  structured["keys"] = keys;
  structured["effect"] = "unverifiable";
  return contract::tool_result_set_structured(
      contract::tool_result_text("Sent " + combo + " to the foreground application (scope:desktop)."),
      std::move(structured));
}

ToolResult run_hotkey_accelerator_route(const HotkeyEnv& env, const CallContext& context, platform::WindowId window,
                                        std::uint32_t pid, const std::vector<std::string>& modifiers,
                                        const std::string& key, const std::string& combo) {
  platform::Platform& platform = *env.platform;
  std::vector<std::string> worker_keys = modifiers;
  worker_keys.push_back(key);
  const std::string worker_combo = hotkey_combo_text(worker_keys);
  auto gate = env.uia_gate ? env.uia_gate : single_flight::uia_worker_gate();
  auto task = hotkey_blocking<uia::AcceleratorInvokeResult>(
      platform, context, [platform = &platform, start = env.start_uia_thread, gate, worker_combo, window] {
        const uia::UiaWorkerEnv worker_env{*platform, platform->clock(), start};
        return uia::run_accelerator_invoke_job(worker_env, worker_combo, window, gate);
      });
  if (!task) return contract::tool_error_result_from_string(task.error().text);
  switch (task->kind) {
    case uia::AcceleratorInvokeResult::Kind::invoked:
      return contract::tool_result_text("✅ Pressed " + combo + " on pid " + std::to_string(pid) +
                                        " via UIA InvokePattern/TogglePattern (XAML / UWP target).");
    case uia::AcceleratorInvokeResult::Kind::not_found:
      return xaml_accelerator_refusal(platform, window, combo,
                                      "no UIA AcceleratorKey or `(Ctrl+X)`-style name hint matches `" + combo +
                                          "` (scanned " + std::to_string(task->scanned) +
                                          " element(s)); the action may sit behind a closed menu");
    case uia::AcceleratorInvokeResult::Kind::failed:
      break;
  }
  return xaml_accelerator_refusal(platform, window, combo,
                                  "the UIA accelerator route failed: " + task->message);
}

ToolResult run_hotkey_key_task(const CallContext& context, platform::Platform& platform, input::KeyCombination task,
                               std::uint32_t pid, const std::string& combo) {
  const bool foreground = task.delivery == input::KeyDelivery::foreground;
  auto delivered = hotkey_blocking<input::DeliveryResult>(
      platform, context,
      [platform = &platform, task = std::move(task)] { return input::deliver_key_combination(*platform, task); });
  if (!delivered) return contract::tool_error_result_from_string(delivered.error().text);
  if (!*delivered) return key_delivery_error_result(std::move(delivered->error()));
  return contract::tool_result_text("✅ Pressed " + combo + " on pid " + std::to_string(pid) + " via " +
                                    (foreground ? "SendInput" : "PostMessage") + " (Win32 target).");
}

}  // namespace

bool is_modifier_key_name(std::string_view name) {
  // Full Unicode lower-casing maps no character outside ASCII onto the
  // letters these names use (U+0130 lower-cases to two characters, the
  // Kelvin sign to a "k" none of them has), so ASCII lower-casing decides
  // the same.
  static constexpr std::array<std::string_view, 8> kModifierNames{"alt",     "win",     "cmd",     "ctrl",
                                                                  "shift",   "control", "windows", "command"};
  const std::string lowered = platform::ascii_lowercase(name);
  for (std::string_view modifier : kModifierNames) {
    if (lowered == modifier) return true;
  }
  return false;
}

std::vector<std::string> collect_modifier_keys(std::span<const std::string> keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    if (is_modifier_key_name(key)) out.push_back(key);
  }
  return out;
}

std::vector<std::string> collect_non_modifier_keys(std::span<const std::string> keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    if (!is_modifier_key_name(key)) out.push_back(key);
  }
  return out;
}

std::string hotkey_combo_text(std::span<const std::string> keys) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out.push_back('+');
    out += key;
  }
  return out;
}

namespace {

constexpr std::string_view kHotkeyDescription =
    "Press a combination of keys simultaneously — e.g. `[\"ctrl\", \"c\"]` for Copy, `[\"ctrl\", \"shift\", "
    "\"t\"]` for reopen-closed-tab. Dispatch is target-aware:\n\n"
    "- **Modern XAML / WinUI / UWP targets** in background delivery route through UI Automation: the driver "
    "walks the target's accessibility subtree, finds a descendant whose AcceleratorKey (or `(Ctrl+X)`-style "
    "name hint) matches the combo, and invokes it. No focus steal, no system-queue input. When no element "
    "advertises the combo (e.g. Save behind a closed File menu), the call returns a structured "
    "`background_unavailable` refusal; retry with `delivery_mode:\"foreground\"` to send the chord through "
    "`SendInput`.\n\n"
    "- **Legacy Win32 targets with modifiers** (Ctrl+S, Alt+Tab, etc.) route through `SendInput` against the "
    "system input queue, with a brief `SetForegroundWindow` swap so the events land on the target. This path "
    "is necessary because PostMessage(WM_KEYDOWN, VK_CONTROL) does NOT update the OS-wide modifier state "
    "visible to `GetKeyState` / `TranslateAccelerator`, so Win32 apps that bind accelerators via "
    "`TranslateAccelerator` (LibreOffice, FAR, classic Notepad, etc.) never see the combo as a real "
    "accelerator on the PostMessage-only path. Trade-off: brief foreground swap (mitigated by restoring the "
    "previous foreground after the keystrokes flush). Requires the daemon to have UIAccess integrity so "
    "`SetForegroundWindow` is permitted — the MCP proxy auto-prefers the `zor-driver-uia.exe` worker pipe "
    "when both daemons are running.\n\n"
    "- **Legacy Win32 targets without modifiers** (plain `enter`, `tab`, `f5`, etc.) route through "
    "`PostMessage(WM_KEYDOWN/UP)` — no focus steal, no need to update modifier state.\n\n"
    "The target does NOT need to be frontmost in any branch.\n\n"
    "**`window_id`** (optional): explicit HWND when the pid owns more than one window; otherwise the pid's "
    "first visible window is used.\n\n"
    "Recognized modifiers: ctrl/control, shift, alt, win/windows. Non-modifier keys use the same vocabulary "
    "as `press_key` (return, tab, escape, up/down/left/right, space, delete, home, end, pageup, pagedown, "
    "f1-f12, letters, digits). Order: modifiers first, one non-modifier last.";

core::tool::ToolDefinition build_hotkey_tool_definition() {
  using core::tool::described_property;
  Json scope = {{"type", "string"},
                {"enum", {"window", "desktop"}},
                {"description",
                 "Use desktop with no pid/window_id to send the hotkey to the current foreground application."}};
  Json keys = {{"type", "array"},
               {"items", {{"type", "string"}}},
               {"minItems", 2},
               {"description", "Modifier(s) and one non-modifier key, e.g. [\"ctrl\", \"c\"]."}};
  return core::tool::hand_built_definition(core::tool::HandBuiltTool{
      .name = "hotkey",
      .description = kHotkeyDescription,
      .required = {"keys"},
      .properties = {{"scope", std::move(scope)},
                     {"pid", described_property("integer", "Target process ID.")},
                     {"keys", std::move(keys)},
                     {"element_token", core::targeting::element_token_property_schema()},
                     {"x", described_property(
                               "number",
                               "Window-local screenshot-pixel X — the element px action form: pixel-click there to "
                               "focus, then send the combo (so e.g. Ctrl+V pastes into that field). Pass with y. Use "
                               "for Chromium/Electron surfaces the background combo can't reach.")},
                     {"y", described_property("number", "Window-local screenshot-pixel Y (see x).")},
                     {"window_id", described_property("integer", "Explicit HWND when the pid owns multiple windows.")},
                     {"delivery_mode", core::targeting::delivery_mode_property_schema()}},
      .annotations = core::tool::ToolAnnotations{false, true, false, true},
  });
}

}  // namespace

const core::tool::ToolDefinition& hotkey_tool_definition() {
  static const core::tool::ToolDefinition* const definition =
      new core::tool::ToolDefinition(build_hotkey_tool_definition());
  return *definition;
}

std::expected<contract::inputs::HotkeyInput, ToolResult> parse_hotkey_typed_input(const Json& arguments) {
  return core::tool::read_typed_tool_input("hotkey", contract::inputs::hotkey_input_record(),
                                           core::tool::keep_contract_members("hotkey", arguments));
}

ToolResult xaml_accelerator_refusal(platform::Platform& platform, platform::WindowId window, std::string_view combo,
                                    std::string_view cause) {
  std::string message = "Background delivery of " + std::string(combo) +
                        " is not available on this modern XAML / UWP target (hwnd " + std::to_string(window.value) +
                        "): " + std::string(cause) +
                        ". Posted WM_KEYDOWN/UP is ignored by this target. Retry with delivery_mode:\"foreground\" to "
                        "send the chord through SendInput, or `click` the matching element from get_window_state.";
  Json detail = Json::object();
  detail["target_class"] = input::window_class_name(platform, window);
  detail["event_kind"] = "key_combo";
  detail["cause"] = cause;
  detail["effect"] = "refused";
  return core::args::background_unavailable_result(
      message,
      "this XAML target exposes no UIA element for the chord; retry this action with delivery_mode:\"foreground\".",
      std::optional<Json>(std::move(detail)));
}

ToolResult hotkey_tool_run(const HotkeyEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;

  // 1. The desktop route: a present pid or window_id counts whatever its value.
  if (arguments.is_object() && json_arg_string(arguments, "scope") == "desktop" &&
      !hotkey_has_key(arguments, "pid") && !hotkey_has_key(arguments, "window_id")) {
    return run_hotkey_desktop_route(env, context, arguments);
  }

  // 2, 3. Keys and their classification.
  auto keys = read_hotkey_keys(arguments);
  if (!keys) return std::move(keys.error());
  const std::vector<std::string> modifiers = collect_modifier_keys(*keys);
  const std::vector<std::string> others = collect_non_modifier_keys(*keys);
  if (others.empty()) return hotkey_no_non_modifier();
  const std::string& key = others.back();

  // 4. The process.
  const auto pid = core::args::tool_arg_required_u32(arguments, "pid");
  if (!pid) return pid.error();

  // 5. An element, whose window is the target.
  std::optional<HotkeyElement> element;
  if (env.state && env.state->snapshot_store) {
    auto resolved = env.state->snapshot_store->resolve_snapshot_element_target(static_cast<std::int32_t>(*pid),
                                                                                arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (const auto* target = std::get_if<core::snapshot::ElementTarget>(&resolved)) {
      element = hotkey_element_from(*target);
    }
  }

  // 6, 7. The window.
  const std::optional<std::uint64_t> window_id = element ? std::nullopt : json_arg_u64(arguments, "window_id");
  const bool foreground = hotkey_delivery_is_foreground(arguments);
  platform::WindowId window;
  if (element) {
    window = element->window;
  } else if (window_id) {
    window = platform::WindowId{*window_id};
  } else {
    auto listed = hotkey_blocking<std::vector<win32::Win32WindowRecord>>(
        platform, context,
        [platform = &platform, pid = *pid] { return win32::collect_top_level_windows(*platform, pid); });
    if (!listed || listed->empty()) {
      return contract::tool_error_result_from_string("No windows found for pid " + std::to_string(*pid) +
                                                     ". Provide window_id.");
    }
    window = listed->front().hwnd;
  }

  // 8. What every message shows.
  const std::string combo = hotkey_combo_text(*keys);

  // 9. The px form: a click focuses the field first.
  const Json* x = find_member(arguments, "x");
  const Json* y = find_member(arguments, "y");
  const bool px = x != nullptr && y != nullptr && x->is_number() && y->is_number();
  if (px && element) {
    return contract::tool_error_result_from_str("Pass either element_token (ax) or x,y (px) to hotkey, not both.");
  }
  // The route is chosen before anything of the call reaches the desktop.
  const KeyRouteChoice route =
      choose_key_route(platform, KeyRouteQuestion{KeyTool::hotkey, window, !modifiers.empty(), foreground, px});
  // Every route but the accelerator presses the key by name, so a name
  // without a key is refused before the click, the cursor or any key. The
  // accelerator route matches the combo against what elements advertise.
  if (route.route != KeyRoute::accelerator) {
    if (auto checked = check_key_argument(platform, window, key, modifiers.size()); !checked) {
      return std::move(checked.error());
    }
  }
  // 12. Background keys the posted messages cannot carry (any combination)
  // or the surface drops are refused before a px click too: nothing of the
  // call is sent.
  if (route.route == KeyRoute::refused) return input::background_input_dropped_refusal(platform, window, route.kind);
  if (px) {
    const InternalClickRequest request = pixel_click_request(arguments, *pid, window_id, foreground);
    const InternalClickTool click = env.click_tool ? env.click_tool() : InternalClickTool{};
    if (auto clicked_result = run_click_tool_internally(click, context, platform, request); !clicked_result) {
      return std::move(clicked_result.error());
    }
  }

  // 10. The agent cursor, unless the click already moved it.
  if (!px && env.state && env.state->cursor_registry) {
    std::optional<CursorStepPoint> point;
    if (element && element->click_point) {
      point = CursorStepPoint{double(element->click_point->x), double(element->click_point->y)};
    }
    animate_cursor_for_key_action(
        platform, *env.state->cursor_registry,
        env.cursor_effects != nullptr ? *env.cursor_effects : process_key_action_cursor_effects(),
        CursorStepRequest{point, window, &arguments});
  }

  // 11, 13. The route.
  input::KeyCombination task{window, key, modifiers, input::KeyDelivery::foreground, std::nullopt};
  switch (route.route) {
    case KeyRoute::send_input:
      if (element) task.focus = element->focus;
      return run_hotkey_key_task(context, platform, std::move(task), *pid, combo);
    case KeyRoute::accelerator:
      return run_hotkey_accelerator_route(env, context, window, *pid, modifiers, key, combo);
    case KeyRoute::posted:
    case KeyRoute::refused:
      break;
  }
  task.delivery = input::KeyDelivery::background;
  return run_hotkey_key_task(context, platform, std::move(task), *pid, combo);
}

std::unique_ptr<core::tool::Tool> make_hotkey_tool(const state::ToolMaterials& materials) {
  HotkeyEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  env.click_tool = [click = tools::registered_click_tool(materials.registry)] { return click; };
  return std::make_unique<HotkeyTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::hotkey
