#include "driver/platform-windows/tools/bring_to_front/bring_to_front_tool.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/core/args/readers.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::bring_to_front {
namespace {

using contract::ToolResult;
using platform::WindowId;

constexpr std::string_view kDescription =
    "Activate `pid`'s window (or `window_id` if specified) -- bring it to the OS foreground. \n\n"
    "**This deliberately breaks the no-foreground contract.** It is not part of the normal input ladder. For an "
    "ordinary `background_unavailable` response, retry only the refused action with "
    "`delivery_mode:\"foreground\"`; the input tool performs its own activate, act, and restore sequence. Use "
    "`bring_to_front` only for a focus-proxy surface that must remain foreground across multiple calls, such as an "
    "RDP or Windows App session, or when repeated action-scoped activation prevents the remote surface from "
    "accepting input. \n\n"
    "Implementation uses the `AttachThreadInput` trick to bypass Windows' foreground-lock when the daemon is not at "
    "UIAccess integrity. Returns structured `{previous_fg_hwnd, now_fg_hwnd}` so callers can later restore. Windows "
    "only; macOS / Linux return an error pointing at platform-native alternatives.";

// A restore is polled this often, this many times, before it counts as
// failed.
constexpr std::uint32_t kRestorePollMs = 25;
constexpr int kRestorePolls = 20;

constexpr std::uint32_t kZOrderFlags = platform::set_window_pos_flags::no_size |
                                       platform::set_window_pos_flags::no_move |
                                       platform::set_window_pos_flags::no_activate;

Json integer_property(std::string_view description) {
  Json property = Json::object();
  property["type"] = "integer";
  property["description"] = description;
  return property;
}

core::tool::ToolDefinition build_definition() {
  Json properties = Json::object();
  properties["pid"] = integer_property("Target process ID.");
  properties["window_id"] = integer_property("Optional HWND. Defaults to pid's first visible top-level window.");
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"pid"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "bring_to_front";
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = false,
                            .destructive_hint = false,
                            .idempotent_hint = true,
                            .open_world_hint = false};
  return definition;
}

// The handle as a JSON integer (the platform's handles are unsigned).
Json window_integer(WindowId window) { return Json(window.value); }

ToolResult error_text(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

}  // namespace

const core::tool::ToolDefinition& bring_to_front_definition() {
  static const core::tool::ToolDefinition definition = build_definition();
  return definition;
}

std::expected<BringToFrontOutcome, std::string> bring_window_to_front(platform::Platform& platform,
                                                                      WindowId target) {
  platform::Windows& windows = platform.windows();
  if (!windows.is_window(target)) {
    return std::unexpected("hwnd " + input::hwnd_text(target) + " is not a valid window");
  }
  BringToFrontOutcome outcome;
  outcome.previous_foreground = windows.foreground_window();

  const bool minimized = windows.is_minimized(target);
  if (minimized) {
    (void)windows.show_window_async(target, platform::show_window_command::restore);
    bool still = windows.is_minimized(target);
    for (int wait = 0; still && wait < kRestorePolls; ++wait) {
      platform.threads().sleep(kRestorePollMs);
      still = windows.is_minimized(target);
    }
    if (still) {
      return std::unexpected("restore request did not complete for minimized hwnd " + input::hwnd_text(target));
    }
  }

  // Through the topmost band and back: the window ends on top of the
  // ordinary windows. The second move is made whatever the first answered.
  const bool topmost = windows.set_window_pos(target, platform::kInsertTopmost, 0, 0, 0, 0, kZOrderFlags).has_value();
  const bool back = windows.set_window_pos(target, platform::kInsertNoTopmost, 0, 0, 0, 0, kZOrderFlags).has_value();
  outcome.raised = topmost && back;

  // Its answer is not trusted: the foreground read after it decides.
  (void)input::ensure_foreground_window(platform, target);
  outcome.now_foreground = windows.foreground_window();

  if (minimized) (void)platform.compositor().flush();
  outcome.restored = minimized;

  // What is painted above it: the claim of being in front is checked on
  // the desktop's one z-order, not on the foreground alone.
  const auto target_owner = windows.thread_process(target);
  (void)windows.enum_top_level([&](WindowId window) {
    if (window == target) return false;
    if (!windows.is_visible(window) || windows.is_minimized(window)) return true;
    const auto ex_style = windows.window_long(window, platform::WindowLong::ex_style);
    if (ex_style && (static_cast<std::uint64_t>(*ex_style) & platform::window_ex_style::topmost) != 0) return true;
    const auto owner = windows.thread_process(window);
    if (owner && target_owner && owner->process == target_owner->process) return true;
    outcome.covered_by = window;
    return false;
  });
  return outcome;
}

ToolResult bring_to_front_tool_run(const BringToFrontEnv& env, const core::tool::CallContext& context,
                                   const Json& arguments) {
  platform::Platform& platform = *env.platform;
  const auto pid = core::args::tool_arg_required_u32(arguments, "pid");
  if (!pid) return pid.error();

  WindowId target;
  if (const auto given = core::args::tool_arg_u64(arguments, "window_id")) {
    target = WindowId{*given};
  } else {
    auto found = core::tool::run_blocking_step<std::optional<WindowId>>(
        platform.clock(), context.stop, context.deadline,
        [platform = &platform, pid = *pid]() -> std::optional<WindowId> {
          const auto records = win32::collect_top_level_windows(*platform, pid);
          if (records.empty()) return std::nullopt;
          return records.front().hwnd;
        });
    if (!found || !*found) {
      return error_text("bring_to_front: no windows found for pid " + std::to_string(*pid) + ". Provide window_id.");
    }
    target = **found;
  }

  auto activate = env.activate ? env.activate : bring_window_to_front;
  auto activated = core::tool::run_blocking_step<std::expected<BringToFrontOutcome, std::string>>(
      platform.clock(), context.stop, context.deadline,
      [platform = &platform, activate = std::move(activate), target] { return activate(*platform, target); });
  if (!activated) return error_text("bring_to_front: blocking-task join error: " + activated.error().text);
  if (!*activated) return error_text("bring_to_front: " + activated->error());
  const BringToFrontOutcome& outcome = **activated;

  const std::string previous = input::hwnd_text(outcome.previous_foreground);
  const std::string now = input::hwnd_text(outcome.now_foreground);
  const std::string target_text = input::hwnd_text(target);
  if (outcome.now_foreground == target && !outcome.covered_by) {
    Json structured = Json::object();
    structured["previous_fg_hwnd"] = previous;
    structured["now_fg_hwnd"] = now;
    structured["target_hwnd"] = target_text;
    structured["landed_on_target"] = true;
    structured["raised"] = outcome.raised;
    structured["restored"] = outcome.restored;
    return contract::tool_result_set_structured(
        contract::tool_result_text("\u2705 bring_to_front: pid " + std::to_string(*pid) + " hwnd " + target_text +
                                   " is now foreground (was " + previous + ")."),
        std::move(structured));
  }

  Json structured = Json::object();
  structured["code"] = "foreground_unavailable";
  structured["effect"] = "refused";
  structured["pid"] = *pid;
  structured["window_id"] = window_integer(target);
  structured["actual_foreground_window_id"] = window_integer(outcome.now_foreground);
  structured["previous_fg_hwnd"] = previous;
  structured["now_fg_hwnd"] = now;
  structured["target_hwnd"] = target_text;
  structured["landed_on_target"] = false;
  structured["raised"] = outcome.raised;
  structured["restored"] = outcome.restored;
  if (outcome.now_foreground == target) {
    // Foreground, yet another window is painted above it: it is not in front.
    structured["covered_by_window_id"] = window_integer(outcome.covered_by);
    return contract::tool_result_set_structured(
        error_text("bring_to_front: hwnd " + target_text + " took the foreground, but hwnd " +
                   input::hwnd_text(outcome.covered_by) + " is still painted above it; the window is not in front."),
        std::move(structured));
  }
  std::string text = outcome.raised ? "bring_to_front: exact target hwnd " + target_text +
                                          " was raised in z-order, but Windows kept foreground on hwnd " + now +
                                          "; foreground activation failed."
                                    : "bring_to_front could neither focus nor raise target " + target_text +
                                          " (current foreground " + now + ").";
  return contract::tool_result_set_structured(error_text(std::move(text)), std::move(structured));
}

std::unique_ptr<core::tool::Tool> make_bring_to_front_tool(const state::ToolMaterials& materials) {
  return std::make_unique<BringToFrontTool>(BringToFrontEnv{materials.platform, {}});
}

}  // namespace zor::driver::platform_windows::tools::bring_to_front
