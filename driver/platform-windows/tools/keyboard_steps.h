#pragma once

// The steps the keyboard tools (`hotkey`, and later `press_key` and
// `type_text`) share around their key delivery: the click that focuses a
// field before the keys of a "px" call, the agent cursor's move to where the
// keys will land, the window that receives desktop-scope keys, the reading
// of the key name before any of these, the route a window-scope key takes
// (or its refusal), and how a key-delivery error becomes the call's result.
// None keeps state between calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/overlay/messages.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// ---- The internal click ----------------------------------------------------

// What a keyboard call hands its click. x and y are window-local screenshot
// pixels as the call received them.
struct InternalClickRequest {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> window_id;
  double x = 0;
  double y = 0;
  bool foreground = false;
  std::optional<std::string> session;
  std::optional<std::string> session_id;  // "_session_id"
  bool from_zoom = false;
  bool native_coordinates = false;  // "_native_coordinates"
};

// The click's argument object, members in this order: "pid", "x", "y"
// (null when not finite), "delivery_mode" ("foreground" or "background"),
// then only when present "window_id", "session", "_session_id", then
// "from_zoom": true and "_native_coordinates": true only when set.
Json internal_click_arguments(const InternalClickRequest& request);

// The click of a keyboard call's pixel form: `x` and `y` (numbers, as the
// call gave them), the call's "session", "_session_id" and "from_zoom".
InternalClickRequest pixel_click_request(const Json& arguments, std::uint32_t pid,
                                         std::optional<std::uint64_t> window_id, bool foreground);

// The click tool a keyboard tool runs, as registered. The registered object
// sits behind the window-target wrappers, whose checks the keyboard call
// already passed; `tool` is the click itself, `owner` keeps it alive.
struct InternalClickTool {
  std::shared_ptr<const core::tool::Tool> owner;
  const core::tool::Tool* tool = nullptr;

  explicit operator bool() const { return tool != nullptr; }
};

// The click the registry holds under "click", unwrapped; empty when none is
// registered (or no registry is given).
InternalClickTool registered_click_tool(const core::tool::ToolRegistry* registry);
// A click tool object as it is, for callers (and tests) that hold one.
InternalClickTool internal_click_tool(std::shared_ptr<const core::tool::Tool> tool);

inline constexpr std::uint32_t kInternalClickSettleMs = 120;
inline constexpr std::string_view kNoClickToolText = "the click tool is not registered in this driver";

// Runs the click's `call` with the request's argument object and the
// keyboard call's context, inline: no argument check, consent, lane or
// result validation is added, the click is a part of the keyboard call. A
// click whose result carries the error flag comes back unchanged as the
// error; any other result is dropped (its text is never reported) and the
// call pauses 120 ms through the seam's `Threads` so the focus settles
// before keys follow (not when the call was stopped meanwhile: its next
// step ends it at once). Without a click tool: an error result saying so.
std::expected<void, contract::ToolResult> run_click_tool_internally(const InternalClickTool& click,
                                                                    const core::tool::CallContext& context,
                                                                    platform::Platform& platform,
                                                                    const InternalClickRequest& request);

// ---- The agent cursor ------------------------------------------------------

// Where the cursor step's effects go: the overlay's senders and the
// cursor's glide. Tests replace it to see what a call sent.
class KeyActionCursorEffects {
 public:
  virtual ~KeyActionCursorEffects() = default;
  // `overlay_post_command`.
  virtual void post_overlay_command(const std::string& label, overlay::OverlayCommand command);
  // `animate_agent_cursor_to_target`, without element bounds.
  virtual void animate(const std::string& label, double x, double y);
};

// The process's effects: the overlay senders and the cursor animation.
KeyActionCursorEffects& process_key_action_cursor_effects();

struct CursorStepPoint {
  double x = 0;
  double y = 0;
};

struct CursorStepRequest {
  // The element's click point (screen pixels) when the call targets one.
  std::optional<CursorStepPoint> point;
  platform::WindowId window;  // may be null
  const Json* arguments = nullptr;
};

// Moves the session's agent cursor to where the keys will land. Only a call
// that names a session (a non-empty "session", else a non-empty
// "_session_id") animates. The goal is the first of: the request's point
// (both coordinates finite), the cursor's last position (both finite), the
// centre of a window rectangle that is not empty, the real cursor position;
// with none the step ends. A non-null window's root is noted as the action
// window first; the goal is recorded as the cursor's position last. Never
// fails.
void animate_cursor_for_key_action(platform::Platform& platform, cursor::CursorRegistry& cursors,
                                   KeyActionCursorEffects& effects, const CursorStepRequest& request);

// ---- Key names ---------------------------------------------------------------

// The key a call will press in `target` with `modifier_count` modifiers,
// read as the delivery will read it (`input::parse_key_name`, which only
// reads layouts) before anything of the call reaches the desktop: the
// focusing click, the cursor, the keys. Its "Empty key name" or "Unknown
// key: {name}" becomes an error result whose one text is that message, the
// shape of the call's other argument failures and of a delivery error.
std::expected<void, contract::ToolResult> check_key_argument(platform::Platform& platform, platform::WindowId target,
                                                             std::string_view name, std::size_t modifier_count);

// ---- The route of a window-scope key ----------------------------------------

// How the key of a window-scope `hotkey` or `press_key` call is delivered.
enum class KeyRoute : std::uint8_t {
  send_input,   // through the input stream, after a brief foreground swap
  accelerator,  // hotkey only: the XAML element that advertises the chord is invoked
  posted,       // key messages posted to the window's keyboard target
  refused,      // nothing is sent: `background_input_dropped_refusal` for the window and kind
};

enum class KeyTool : std::uint8_t { hotkey, press_key };

struct KeyRouteQuestion {
  KeyTool tool = KeyTool::hotkey;
  platform::WindowId window;
  bool modifiers = false;   // the call's modifier list is not empty
  bool foreground = false;  // delivery_mode "foreground"
  bool px = false;          // a px click goes before the keys
};

struct KeyRouteChoice {
  KeyRoute route = KeyRoute::posted;
  // "key_combo" with modifiers, else "keystroke": what a refusal names.
  input::BackgroundEventKind kind = input::BackgroundEventKind::keystroke;
};

// The route, decided before anything of the call reaches the desktop (the
// px click included), reading only the window's class and process:
//  - hotkey: foreground delivery is `send_input`; else a XAML app window
//    without a px click takes the `accelerator`; else the posted check;
//  - press_key: foreground delivery without a px click, or with one and a
//    modifier, is `send_input`; else the posted check (a plain key after a
//    px click in the foreground still posts).
// The posted check: a key with modifiers is `refused`. A posted key-down of
// Ctrl, Alt, Shift or the Windows key never changes the receiving thread's
// key state, so the window's TranslateMessage types the posted letter as
// its character (over the person's selection, in an edit field) and no
// shortcut ever sees the modifier held: posting ctrl+c replaces a selected
// text with "c". A key without modifiers is `refused` in background
// delivery when the window's toolkit drops it
// (`background_input_dropped_by_toolkit`), else `posted`.
KeyRouteChoice choose_key_route(platform::Platform& platform, const KeyRouteQuestion& question);

// ---- Desktop scope and delivery errors ---------------------------------------

inline constexpr std::string_view kNoForegroundWindowText = "no foreground window is available";

// The window that receives desktop-scope keys.
std::expected<platform::WindowId, std::string> current_foreground_window(platform::Platform& platform);

// The desktop key task: the modifiers and the key pressed in `window` (the
// foreground window) by the foreground keyboard delivery, whole, on one
// blocking step of the call (its input attachment belongs to that thread).
// A join failure becomes the error result `failure_prefix` followed by the
// failure's own text; a delivery error the `key_delivery_error_result`.
std::expected<void, contract::ToolResult> run_desktop_key_task(platform::Platform& platform,
                                                               const core::tool::CallContext& context,
                                                               platform::WindowId window, const std::string& key,
                                                               const std::vector<std::string>& modifiers,
                                                               std::string_view failure_prefix);

// A blocking step's failure without its "Task error: " prefix.
std::string blocking_failure_text(std::string_view text);

// An error result whose one text is the error's display text; a foreground
// that was not given back also carries {"foreground_restored": false}.
contract::ToolResult key_delivery_error_result(input::DeliveryError error);

}  // namespace zor::driver::platform_windows::tools
