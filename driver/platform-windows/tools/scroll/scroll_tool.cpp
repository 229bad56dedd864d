#include "driver/platform-windows/tools/scroll/scroll_tool.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/tools/desktop_coordinate_request.h"
#include "driver/platform-windows/tools/scroll/scroll_steps.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::scroll {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using core::tool::BlockingStepFailure;
using core::tool::CallContext;

constexpr std::string_view kScrollDescription =
    "Scroll the target pid's focused region.\n\n"
    "Windows transport: WM_VSCROLL / WM_HSCROLL posted to the window — the same events the OS sends when "
    "scrollbars or trackpads scroll, so any window that handles scrollbars correctly responds to this.\n\n"
    "The driver's other desktop build posts synthesized PageDown and arrow keystrokes to the process instead; "
    "both approaches reach backgrounded windows.\n\n"
    "Mapping: `by: \"page\"` → SB_PAGEDOWN/UP/LEFT/RIGHT × amount; `by: \"line\"` → SB_LINEDOWN/UP/LEFT/RIGHT × "
    "amount.\n\n"
    "Note: `element_token` is accepted for cross-platform parity but currently no-op on Windows (UIA SetFocus not "
    "wired up yet — same caveat as `press_key`).";

constexpr std::string_view kMissingDirection = "Missing required string field direction.";
constexpr std::string_view kMissingPid = "Missing required integer field pid.";
constexpr std::string_view kNeedBoth = "scroll requires x and y together.";

// The 50 ms a background UI Automation scroll leaves the target before the
// foreground is looked at, and the pause between the two give-backs.
constexpr auto kUiaSettle = 50ms;
constexpr auto kGiveBackPause = 12ms;

core::tool::ToolDefinition build_scroll_tool_definition() {
  using core::tool::described_property;
  Json direction = {{"type", "string"}, {"enum", {"up", "down", "left", "right"}}, {"description", "Scroll direction."}};
  Json by = {{"type", "string"}, {"enum", {"line", "page"}}, {"description", "Scroll granularity. Default: line."}};
  Json amount = {
      {"type", "integer"}, {"minimum", 1}, {"maximum", 50}, {"description", "Number of scroll ticks. Default 3."}};
  Json scope = {{"type", "string"},
                {"enum", {"window", "desktop"}},
                {"default", "window"},
                {"description",
                 "Use \"desktop\" with x,y and no pid/window_id for screen-absolute coordinates from "
                 "get_desktop_state; it always uses the real pointer, so it refuses an explicit delivery_mode "
                 "\"background\" (omit delivery_mode or pass \"foreground\"). Default \"window\"."}};
  return core::tool::hand_built_definition(core::tool::HandBuiltTool{
      .name = "scroll",
      .description = kScrollDescription,
      .required = {"direction"},
      .properties =
          {{"pid", described_property("integer",
                                      "Target process ID for window scope. Optional with element_token (the token "
                                      "carries the pid). Omit with scope=desktop for screen-absolute coordinates "
                                      "from get_desktop_state.")},
           {"direction", std::move(direction)},
           {"by", std::move(by)},
           {"amount", std::move(amount)},
           {"x", described_property("number",
                                    "With pid/window_id: window-local screenshot X used to target a nested scroll "
                                    "surface in foreground mode. Without pid/window_id: screen-absolute X for "
                                    "desktop scope. Must be paired with y.")},
           {"y", described_property("number",
                                    "With pid/window_id: window-local screenshot Y used to target a nested scroll "
                                    "surface in foreground mode. Without pid/window_id: screen-absolute Y for "
                                    "desktop scope. Must be paired with x.")},
           {"window_id", described_property("integer",
                                            "HWND of the target window. Omit when element_token is supplied; "
                                            "otherwise auto-resolves the pid's first visible window.")},
           {"element_token", core::targeting::element_token_property_schema()},
           {"scope", std::move(scope)},
           {"delivery_mode", core::targeting::delivery_mode_property_schema()}},
      .annotations = core::tool::ToolAnnotations{false, false, false, true},
  });
}

ToolResult scroll_error(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

bool scroll_is_number(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && value->is_number();
}

bool scroll_present(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && !value->is_null();
}

// A non-negative JSON integer that fits its unsigned 64 bits.
std::optional<std::uint64_t> scroll_non_negative(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto n = value->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// 1 for 0, at most 50; 3 for anything but a non-negative integer.
std::uint32_t scroll_window_amount(const Json& arguments) {
  const auto n = scroll_non_negative(find_member(arguments, "amount"));
  if (!n) return 3;
  if (*n == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 50));
}

// An integer from -2^63 to 2^63 - 1.
std::optional<std::int64_t> scroll_pid(const Json& arguments) {
  const Json* value = find_member(arguments, "pid");
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return value->get<std::int64_t>();
}

bool scroll_equals_ignoring_case(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Only a `delivery_mode` that reads "foreground" in any letter case is
// foreground; every other value, or none, is background.
bool scroll_foreground(const Json& arguments) {
  const Json* mode = find_member(arguments, "delivery_mode");
  return mode != nullptr && mode->is_string() &&
         scroll_equals_ignoring_case(mode->get_ref<const std::string&>(), "foreground");
}

// Truncated toward zero, saturating at the 32-bit range, NaN as 0.
std::int32_t scroll_screen_coordinate(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  if (value <= kLow) return std::numeric_limits<std::int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// The direction's sign and axis: up +1, down -1 (vertical), left -1, right
// +1 (horizontal).
struct ScrollAxisSign {
  std::int32_t sign = 0;
  bool horizontal = false;
};
std::optional<ScrollAxisSign> scroll_axis_sign(std::string_view direction) {
  if (direction == "up") return ScrollAxisSign{1, false};
  if (direction == "down") return ScrollAxisSign{-1, false};
  if (direction == "left") return ScrollAxisSign{-1, true};
  if (direction == "right") return ScrollAxisSign{1, true};
  return std::nullopt;
}

template <class T>
std::expected<T, BlockingStepFailure> scroll_step(platform::Platform& platform, const CallContext& context,
                                                  std::function<T()> step) {
  return core::tool::run_blocking_step<T>(platform.clock(), context.stop, context.deadline, std::move(step));
}

using StepResult = std::expected<void, std::string>;

// A job's outcome as the call's answer: its failure ("Task error: …"), its
// error's text, or the success text.
ToolResult scroll_job_answer(const std::expected<StepResult, BlockingStepFailure>& outcome, std::string success) {
  if (!outcome) return scroll_error(outcome.error().text);
  if (!*outcome) return scroll_error(outcome->error());
  return contract::tool_result_text(std::move(success));
}

ToolResult scroll_wheel(platform::Platform& platform, const CallContext& context, platform::Point at,
                        std::int32_t ticks, bool horizontal, std::string success) {
  auto sent = scroll_step<StepResult>(platform, context, [platform = &platform, at, ticks, horizontal] {
    return send_wheel_at_screen_point(*platform, at.x, at.y, ticks, horizontal);
  });
  return scroll_job_answer(sent, std::move(success));
}

ToolResult scroll_desktop_route(platform::Platform& platform, const CallContext& context, const Json& arguments) {
  if (!is_desktop_coordinate_request(arguments)) {
    ToolResult result = contract::tool_error_result_from_str(
        "scroll: x,y given with no pid/window_id requires scope=\"desktop\"; use get_desktop_state to pick "
        "coordinates, or pass a pid/window_id.");
    Json structured = Json::object();
    structured["code"] = "desktop_coordinate_scope_required";
    structured["suggestion"] = "pass scope=desktop";
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  auto input = parse_scroll_input(arguments);
  if (!input) return std::move(input.error());
  const platform::Point at{scroll_screen_coordinate(input->x), scroll_screen_coordinate(input->y)};
  // The low 32 bits, unclamped: 0 is a wheel event of delta 0.
  const auto amount = static_cast<std::uint32_t>(input->amount.value_or(3));
  const std::string_view direction = contract::enum_name(input->direction);
  const ScrollAxisSign axis = *scroll_axis_sign(direction);
  const auto ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::int64_t>(axis.sign) * static_cast<std::int64_t>(amount)));
  return scroll_wheel(platform, context, at, ticks, axis.horizontal,
                      "✅ Scrolled " + std::string(direction) + " via SendInput wheel (" + std::to_string(amount) +
                          " tick(s)) at screen (" + std::to_string(at.x) + "," + std::to_string(at.y) +
                          ") (desktop scope).");
}

// What the UI Automation step came to.
enum class ScrollUiaOutcome { scrolled, failed, timed_out };

struct ScrollUiaJob {
  std::string direction;
  core::snapshot::SnapshotRow row;
  std::uint64_t row_number = 0;
  std::uint32_t amount = 0;
};

// The Scroll pattern on a one-shot worker under the gate, waited for at
// most kScrollUiaWait or until the call is stopped (which the caller reads
// from its own token).
ScrollUiaOutcome scroll_run_uia_job(const ScrollEnv& env, ScrollUiaJob job, std::stop_token stop) {
  const uia::UiaWorkerEnv worker{*env.platform, env.platform->clock(), env.start_uia_thread};
  const std::shared_ptr<single_flight::SingleFlight>& gate =
      env.uia_gate ? env.uia_gate : single_flight::uia_worker_gate();
  auto outcome = uia::run_uia_job<bool>(worker, gate, "scroll", kScrollUiaWait, std::move(job),
                                        [](uia::UiaJobContext& context, ScrollUiaJob& inputs) {
                                          const auto done =
                                              uia_scroll_cached_element(inputs.direction, inputs.row,
                                                                        inputs.row_number, inputs.amount,
                                                                        context.abandoned.get());
                                          inputs.row = core::snapshot::SnapshotRow{};
                                          return done.has_value();
                                        },
                                        std::move(stop));
  switch (outcome.status) {
    case uia::UiaJobStatus::reply:
      return outcome.reply.value_or(false) ? ScrollUiaOutcome::scrolled : ScrollUiaOutcome::failed;
    case uia::UiaJobStatus::timed_out:
      return ScrollUiaOutcome::timed_out;
    case uia::UiaJobStatus::busy:
    case uia::UiaJobStatus::spawn_failed:
    case uia::UiaJobStatus::ended:
      break;
  }
  return ScrollUiaOutcome::failed;
}

// After a background success: when the target's root took the foreground
// from the saved window, the saved window gets it back (twice, 12 ms
// apart).
void scroll_give_back_foreground(platform::Platform& platform, platform::WindowId saved, platform::WindowId target) {
  platform::Windows& windows = platform.windows();
  const platform::WindowId now_in_front = windows.foreground_window();
  const platform::WindowId front_root = windows.ancestor(now_in_front, platform::Ancestor::root);
  const platform::WindowId target_root = windows.ancestor(target, platform::Ancestor::root);
  if (front_root != target_root || !saved || now_in_front == saved || !target_root) return;
  (void)input::force_foreground_window(platform, saved);
  platform.threads().sleep_for(kGiveBackPause);
  (void)input::force_foreground_window(platform, saved);
}

// Waits the settle time on the clock; false when the call was stopped, or
// its deadline came, first.
bool scroll_settle(platform::Platform& platform, const CallContext& context) {
  const Clock& clock = platform.clock();
  std::mutex mutex;
  std::condition_variable_any changed;
  std::unique_lock lock(mutex);
  Clock::Steady until = clock.now() + kUiaSettle;
  const bool deadline_first = context.deadline && *context.deadline < until;
  if (deadline_first) until = *context.deadline;
  (void)clock.wait_until(lock, changed, until, context.stop, [] { return false; });
  return !context.stop.stop_requested() && !deadline_first;
}

}  // namespace

const core::tool::ToolDefinition& scroll_tool_definition() {
  static const core::tool::ToolDefinition* const definition =
      new core::tool::ToolDefinition(build_scroll_tool_definition());
  return *definition;
}

ToolResult scroll_tool_run(const ScrollEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  const core::snapshot::SnapshotStore* store = env.state ? env.state->snapshot_store.get() : nullptr;

  // 1, 2. Not an object; a point with no process or window: the desktop.
  if (!arguments.is_object()) return scroll_error(std::string(kMissingDirection));
  if (scroll_is_number(arguments, "x") && scroll_is_number(arguments, "y") && !scroll_present(arguments, "pid") &&
      !scroll_present(arguments, "window_id")) {
    return scroll_desktop_route(platform, context, arguments);
  }

  // 3 to 7. Direction, amount, pid, delivery mode, granularity.
  const Json* direction_value = find_member(arguments, "direction");
  if (direction_value == nullptr || !direction_value->is_string()) return scroll_error(std::string(kMissingDirection));
  const std::string direction = direction_value->get<std::string>();
  const std::uint32_t amount = scroll_window_amount(arguments);
  const auto pid = scroll_pid(arguments);
  if (!pid) return scroll_error(std::string(kMissingPid));
  const auto pid32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*pid));
  const bool foreground = scroll_foreground(arguments);
  const Json* by_value = find_member(arguments, "by");
  const std::string by = by_value != nullptr && by_value->is_string() ? by_value->get<std::string>() : "line";

  // 8. The element's window, the named window, or the pid's first window.
  std::optional<core::snapshot::ElementTarget> element;
  if (store != nullptr) {
    auto resolved = store->resolve_snapshot_element_target(static_cast<std::int32_t>(pid32), arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (auto* target = std::get_if<core::snapshot::ElementTarget>(&resolved)) element = std::move(*target);
  }
  platform::WindowId target;
  if (element) {
    target = platform::WindowId{element->window_id};
  } else if (const auto window_id = scroll_non_negative(find_member(arguments, "window_id"))) {
    target = platform::WindowId{*window_id};
  } else {
    auto listed = scroll_step<std::vector<win32::Win32WindowRecord>>(
        platform, context, [platform = &platform, pid32] { return win32::collect_top_level_windows(*platform, pid32); });
    if (!listed || listed->empty()) {
      return scroll_error("No windows found for pid " + std::to_string(pid32) + ". Provide window_id.");
    }
    target = listed->front().hwnd;
  }

  // 9. A Chromium widget drops background wheel and scroll-bar input: the
  // refusal stands before the routes that send them (12 below), never
  // before the element's Scroll pattern, which sends no input event.
  const bool drops_background_wheel = !foreground && win32::is_chromium_widget_window(platform, target);
  if (drops_background_wheel && !element) {
    return input::background_input_dropped_refusal(platform, target, input::BackgroundEventKind::mouse_scroll);
  }

  // 10. An element: its Scroll pattern first, in either mode. In the
  // foreground the window is raised first, so that the answer's mode is
  // what the person sees; in the background it is kept from activating.
  if (element) {
    platform::WindowId saved_foreground;
    window_style::NoActivateBracket bracket;
    bool raised = false;
    if (!foreground) {
      saved_foreground = platform.windows().foreground_window();
      bracket = window_style::NoActivateBracket::open(platform, target);
    } else {
      const platform::WindowId root = platform.windows().ancestor(target, platform::Ancestor::root);
      raised = input::ensure_foreground_window(platform, root ? root : target).foreground;
    }
    const ScrollUiaOutcome scrolled = scroll_run_uia_job(
        env, ScrollUiaJob{direction, element->row, element->row_number, amount}, context.stop);
    element.reset();
    if (context.stop.stop_requested()) return scroll_error("Task error: task was cancelled");
    if (scrolled == ScrollUiaOutcome::timed_out) {
      // The provider may still scroll: nothing else is sent.
      return scroll_error("Task error: UI Automation scroll did not answer within " +
                          std::to_string(std::chrono::milliseconds(kScrollUiaWait).count()) +
                          "ms; the element may still scroll, so no other route was tried");
    }
    if (scrolled == ScrollUiaOutcome::scrolled) {
      if (!foreground) {
        if (!scroll_settle(platform, context)) return scroll_error("Task error: task was cancelled");
        scroll_give_back_foreground(platform, saved_foreground, target);
      }
      bracket.close();
      // The mode used: foreground only when the window was raised for it.
      const std::string used = raised ? "foreground" : "background";
      ToolResult result = contract::tool_result_text("Scrolled " + direction + " " + std::to_string(amount) +
                                                     " ticks via UIA (delivery_mode:" + used + ").");
      Json structured = Json::object();
      structured["path"] = "uia";
      structured["verified"] = false;
      structured["delivery_mode"] = used;
      return contract::tool_result_set_structured(std::move(result), std::move(structured));
    }
    // A failure falls back to the route of the mode.
    bracket.close();
    if (drops_background_wheel) {
      return input::background_input_dropped_refusal(platform, target, input::BackgroundEventKind::mouse_scroll);
    }
  }

  // 11. Foreground: the wheel at a point of the window.
  if (foreground) {
    const auto axis = scroll_axis_sign(direction);
    if (!axis) {
      return scroll_error("scroll: unknown direction \"" + direction + "\" — expected up, down, left, right.");
    }
    const std::int32_t ticks = axis->sign * (by == "page" ? 3 : 1) * static_cast<std::int32_t>(amount);
    const bool has_x = scroll_is_number(arguments, "x");
    const bool has_y = scroll_is_number(arguments, "y");
    platform::Point at;
    if (has_x && has_y) {
      if (store == nullptr) return scroll_error("scroll: no snapshot store is available for this driver");
      auto pixels = screenshot_point_to_window_pixels(*store, arguments, pid32, target,
                                                      find_member(arguments, "x")->get<double>(),
                                                      find_member(arguments, "y")->get<double>());
      if (!pixels) return std::move(pixels.error());
      at = capture_point_to_screen(platform, target, platform::Point{pixels->first, pixels->second});
    } else if (!has_x && !has_y) {
      auto point = scroll_step<std::optional<platform::Point>>(
          platform, context, [platform = &platform, pid32, target] { return window_wheel_point(*platform, pid32, target); });
      if (!point || !*point) {
        return scroll_error("scroll: could not resolve on-screen bounds for window " + input::hwnd_text(target) +
                            " (pid " + std::to_string(pid32) +
                            ") to target the wheel. The window may be minimized or off-screen — call bring_to_front "
                            "first.");
      }
      at = **point;
    } else {
      return scroll_error(std::string(kNeedBoth));
    }
    return scroll_wheel(platform, context, at, ticks, axis->horizontal,
                        "✅ Scrolled " + direction + " via SendInput wheel (" + std::to_string(std::abs(ticks)) +
                            " tick(s)) at screen (" + std::to_string(at.x) + "," + std::to_string(at.y) +
                            ") (delivery_mode:foreground).");
  }

  // 12. Background: scroll-bar messages.
  if ((scroll_is_number(arguments, "x") && scroll_is_number(arguments, "y")) ||
      input::background_input_dropped_by_toolkit(platform, target, input::BackgroundEventKind::mouse_scroll)) {
    return input::background_input_dropped_refusal(platform, target, input::BackgroundEventKind::mouse_scroll);
  }
  auto posted = scroll_step<StepResult>(platform, context, [platform = &platform, target, direction, by, amount] {
    return post_scroll_messages(*platform, target, direction, by, amount);
  });
  return scroll_job_answer(posted, "✅ Scrolled pid " + std::to_string(*pid) + " " + direction + " via " +
                                       std::to_string(amount) + "× " +
                                       std::string(scroll_bar_code_name(direction, by)) + " message(s).");
}

std::unique_ptr<core::tool::Tool> make_scroll_tool(const state::ToolMaterials& materials) {
  ScrollEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  return std::make_unique<ScrollTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::scroll
