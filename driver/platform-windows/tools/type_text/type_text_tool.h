#pragma once

// The Windows `type_text` tool: a piece of text inserted into a field of
// another application. A call reads its arguments, resolves the target (the
// foreground application, a window of a process, an element of the
// session's latest snapshot, or window-local screenshot pixels that are
// clicked first), moves the agent cursor there, refuses background text to
// windows known to drop it, and takes one of five routes:
//
//   - desktop keyboard: `scope` "desktop" without a `pid` or `window_id`
//     key, typed through the input stream into whatever window is in front
//     (the focused, empty document written through UI Automation first when
//     no `element_token`, `x` or `y` key is given);
//   - focused document: foreground delivery without an element or any of
//     those keys, the same UI Automation write, else the foreground keyboard
//     route;
//   - foreground keyboard: foreground delivery, typed through the input
//     stream after a brief foreground swap (an element focused first);
//   - element value: background delivery to an element, appended through
//     its Value pattern and read back;
//   - background character: background delivery otherwise (or when the
//     element write declines), posted as characters and the field read
//     before and after.
//
// The run decides, the jobs act: each job runs as one blocking step of the
// call, one at a time. A background call on a window known before the
// listing holds the no-activate style until it returns, on every path; a
// stopped call returns at once and the style goes with it.
//
// `window_id` is taken as given: the window-target check in front of the
// tool owns it. The desktop route types into whatever window is in front;
// the device agent's allowed-applications limit is what stands between it
// and any application.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/input/background_typing.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/keyboard_steps.h"
#include "driver/platform-windows/tools/type_text/type_text_definition.h"
#include "driver/platform-windows/uia/text_writes.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::type_text {

// Where the call's cursor moves go: the keyboard steps' overlay command and
// glide, plus the glide with the element's bounds and the note of the
// action's window. Tests replace it to see what a call sent.
class TypeTextCursorEffects : public KeyActionCursorEffects {
 public:
  // `animate_agent_cursor_to_target` with the element's bounds, when valid.
  virtual void animate_to_element(const std::string& label, double x, double y,
                                  std::optional<overlay::OverlayBounds> bounds);
  // `overlay_note_action_window`.
  virtual void note_action_window(platform::Platform& platform, const std::string& label, platform::WindowId window);
};

// The process's effects.
TypeTextCursorEffects& process_type_text_cursor_effects();

// The jobs a call hands its input to. Each but the focused-document attempt
// (which runs its own step) is called on a blocking step's thread with what
// it owns; tests wrap them to see which job ran with what.
class TypeTextJobs {
 public:
  virtual ~TypeTextJobs() = default;
  // `uia::type_into_focused_document` for the call: nothing when not
  // eligible (the run types by keys), else the call's result.
  virtual std::optional<contract::ToolResult> focused_document(platform::Platform& platform,
                                                               const core::tool::CallContext& context,
                                                               const uia::FocusedTypingRequest& request);
  // The desktop foreground typing job: the text into `window` through the
  // foreground text delivery, no step, no pause.
  virtual input::DeliveryResult desktop_typing(platform::Platform& platform, std::string text,
                                               platform::WindowId window);
  virtual input::DeliveryResult foreground_typing(platform::Platform& platform, input::ForegroundTyping job);
  virtual std::optional<uia::ElementWriteRecord> write_value(platform::Platform& platform, std::string text,
                                                             std::optional<uia::AdmittedElement> element,
                                                             platform::WindowId window);
  virtual std::string confirm_value(platform::Platform& platform, uia::ElementWriteRecord record,
                                    std::optional<uia::AdmittedElement> element);
  virtual input::LandingReport background_chars(platform::Platform& platform, input::BackgroundTypingRequest request);
  // The pid's top-level windows in the listing's order.
  virtual std::vector<win32::Win32WindowRecord> list_windows(platform::Platform& platform, std::uint32_t pid);
};

std::shared_ptr<TypeTextJobs> process_type_text_jobs();

// What a call stands on. The click is looked up when a px call needs it.
struct TypeTextEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  std::function<InternalClickTool()> click_tool;
  TypeTextCursorEffects* cursor_effects = nullptr;  // null: the process's
  std::shared_ptr<TypeTextJobs> jobs;               // null: the process's
};

// The fixed texts of the run.
inline constexpr std::string_view kBothFormsText =
    "Pass either element_token (ax) or x,y (px) to type_text, not both.";
inline constexpr std::string_view kDesktopTaskFailedPrefix = "desktop type task failed: ";
inline constexpr std::string_view kValueRouteNote =
    " — the provider may publish its new value only after this call returns. Take a fresh snapshot before "
    "retrying.";
inline constexpr std::string_view kBackgroundEscalationReason =
    "background insert could not be confirmed — re-call with delivery_mode:\"foreground\" if a screenshot shows "
    "the text didn't land.";

// The Unicode scalar values of UTF-8 text (every byte that does not
// continue a sequence starts one).
std::uint64_t type_text_character_count(std::string_view text);

// The window's class begins with a console's ("CASCADIA_HOSTING_WINDOW_CLASS",
// "ConsoleWindowClass", "mintty", "nvim", "Vim"), which drops posted text.
bool is_console_window_class(std::string_view class_name);

contract::ToolResult type_text_tool_run(const TypeTextEnv& env, const core::tool::CallContext& context,
                                        const Json& arguments);

class TypeTextTool final : public core::tool::Tool {
 public:
  explicit TypeTextTool(TypeTextEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return type_text_tool_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return type_text_tool_run(env_, context, arguments);
  }

 private:
  TypeTextEnv env_;
};

// The build's factory (it needs the desktop and uses the driver state and the
// click tool). The focusing click of a px call is the registered click tool's,
// like the hotkey's.
std::unique_ptr<core::tool::Tool> make_type_text_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::type_text
