#include "driver/platform-windows/tools/drag/drag_tool.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "driver/contract/inputs/click.h"
#include "driver/contract/inputs/drag_input.h"
#include "driver/core/args/readers.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/input/background_click.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/drag_posted.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/input/send_input_drag.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/agent_cursor_enabled.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/pointer_checks.h"
#include "driver/platform-windows/tools/click/winui3_invoke.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "driver/platform-windows/uia/hit_test_invoke.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::drag {
namespace {

using contract::ToolResult;
using core::tool::BlockingStepFailure;
using core::tool::CallContext;
namespace oc = overlay::overlay_command;

constexpr std::string_view kTaskErrorPrefix = "Task error: ";

// A job of the route on a thread of its own, awaited after the animation.
// The job owns what it touches and runs to its end whatever the call does.
template <class T>
class DragJob {
 public:
  explicit DragJob(std::function<T()> step) : state_(std::make_shared<core::tool::detail::BlockingStepState<T>>()) {
    try {
      std::thread([state = state_, step = std::move(step)]() mutable {
        std::optional<T> value;
        std::optional<std::string> failure;
        try {
          value.emplace(step());
        } catch (...) {
          failure = core::tool::blocking_step_failure_text(std::current_exception());
        }
        step = nullptr;
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->failure = std::move(failure);
        state->done = true;
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error& error) {
      std::lock_guard lock(state_->mutex);
      state_->failure = std::string(kTaskErrorPrefix) + error.what();
      state_->done = true;
    }
  }

  std::expected<T, BlockingStepFailure> await(const Clock& clock, const CallContext& context) {
    std::unique_lock lock(state_->mutex);
    bool ended = state_->done;
    while (!ended) {
      const Clock::Steady until = context.deadline.value_or(clock.now() + std::chrono::hours(24));
      ended = clock.wait_until(lock, state_->changed, until, context.stop, [&] { return state_->done; });
      if (ended || context.deadline || context.stop.stop_requested()) break;
    }
    if (!ended) {
      return std::unexpected(
          BlockingStepFailure{BlockingStepFailure::Kind::abandoned, "Task error: task was cancelled"});
    }
    if (state_->failure) {
      return std::unexpected(BlockingStepFailure{BlockingStepFailure::Kind::failed, *state_->failure});
    }
    return std::move(*state_->value);
  }

 private:
  std::shared_ptr<core::tool::detail::BlockingStepState<T>> state_;
};

// The job beside the path animation; both end before the call goes on.
template <class T>
std::expected<T, BlockingStepFailure> run_with_animation(const DragEnv& env, DragEffects& effects,
                                                         const CallContext& context, const std::string& label,
                                                         platform::Point start, platform::Point end,
                                                         std::uint64_t duration_ms, std::uint64_t steps,
                                                         std::function<T()> job) {
  DragJob<T> running(std::move(job));
  animate_drag_path(effects, label, start, end, duration_ms, steps, context.stop);
  return running.await(env.platform->clock(), context);
}

std::string without_task_prefix(const std::string& text) {
  return text.starts_with(kTaskErrorPrefix) ? text.substr(kTaskErrorPrefix.size()) : text;
}

std::string drag_point_text(platform::Point p) {
  return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
}

Json drag_point_json(platform::Point p) {
  Json out = Json::object();
  out["x"] = p.x;
  out["y"] = p.y;
  return out;
}

std::string drag_button_label(const std::string& button) {
  return button == "left" ? std::string() : " (" + button + " button)";
}

bool drag_is_foreground(const Json& arguments) {
  const Json* mode = find_member(arguments, "delivery_mode");
  if (mode == nullptr || !mode->is_string()) return false;
  const std::string& text = mode->get_ref<const std::string&>();
  static constexpr std::string_view kForeground = "foreground";
  return text.size() == kForeground.size() &&
         std::equal(text.begin(), text.end(), kForeground.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

platform::WindowId drag_root_of(platform::Platform& platform, platform::WindowId window) {
  const platform::WindowId root = platform.windows().ancestor(window, platform::Ancestor::root);
  return root ? root : window;
}

ToolResult modifiers_need_foreground() {
  ToolResult result = contract::tool_error_result_from_str(
      "drag modifiers require delivery_mode:\"foreground\" on Windows; posted messages and pen injection cannot "
      "carry live modifier-key state");
  Json escalation = Json::object();
  escalation["recommended"] = "foreground";
  escalation["reason"] = "Windows modifier drags require SendInput so the target observes live modifier state";
  Json structured = Json::object();
  structured["code"] = "background_unavailable";
  structured["effect"] = "refused";
  structured["escalation"] = std::move(escalation);
  return contract::tool_result_set_structured(std::move(result), std::move(structured));
}

ToolResult run_desktop_form(const DragEnv& env, DragEffects& effects, const CallContext& context,
                            const Json& arguments, const std::string& label) {
  platform::Platform& platform = *env.platform;
  auto read = core::tool::read_typed_tool_input("drag", contract::inputs::drag_input_record(),
                                                core::tool::keep_contract_members("drag", arguments));
  if (!read) return std::move(read.error());
  const contract::inputs::DragInput& input = *read;
  const platform::Point start{uia::hit_test_coordinate(input.from_x), uia::hit_test_coordinate(input.from_y)};
  const platform::Point end{uia::hit_test_coordinate(input.to_x), uia::hit_test_coordinate(input.to_y)};
  const std::uint64_t duration_ms = std::min(input.duration_ms.value_or(kDragDefaultDurationMs), kDragMaxDurationMs);
  const std::uint64_t steps = std::min(input.steps.value_or(kDragDefaultSteps), kDragMaxSteps);
  std::string button = "left";
  if (input.button == contract::inputs::ClickButton::right) button = "right";
  if (input.button == contract::inputs::ClickButton::middle) button = "middle";

  auto root = root_window_at_screen_point(platform, start.x, start.y);
  if (!root) return contract::tool_error_result_from_string(std::move(root.error()));

  input::DesktopDragTask task{*root,     start.x, start.y, end.x, end.y, duration_ms, steps, button,
                              input.modifier.value_or(std::vector<std::string>{})};
  auto done = run_with_animation<input::DragResult>(
      env, effects, context, label, start, end, duration_ms, steps,
      [platform = &platform, task = std::move(task)] { return input::desktop_drag_task(*platform, task); });
  if (!done) return contract::tool_error_result_from_string("desktop drag task failed: " + without_task_prefix(done.error().text));
  if (!*done) return contract::tool_error_result_from_string(std::move(done->error()));
  Json structured = Json::object();
  structured["scope"] = "desktop";
  structured["path"] = "SendInput";
  structured["from"] = drag_point_json(start);
  structured["to"] = drag_point_json(end);
  structured["effect"] = "unverifiable";
  return contract::tool_result_set_structured(
      contract::tool_result_text("Dragged from (" + std::to_string(start.x) + ", " + std::to_string(start.y) +
                                 ") to (" + std::to_string(end.x) + ", " + std::to_string(end.y) +
                                 ") (scope:desktop)."),
      std::move(structured));
}

// What the window form resolved.
struct WindowDrag {
  std::uint32_t pid = 0;
  platform::WindowId window;
  double local[4] = {0, 0, 0, 0};  // from_x, from_y, to_x, to_y after mapping
  platform::Point start;
  platform::Point end;
  std::uint64_t duration_ms = kDragDefaultDurationMs;
  std::uint64_t steps = kDragDefaultSteps;
  std::string button;
  std::vector<std::string> modifiers;
};

ToolResult run_foreground_route(const DragEnv& env, DragEffects& effects, const CallContext& context,
                                const WindowDrag& drag, const std::string& label) {
  platform::Platform& platform = *env.platform;
  effects.post(label, oc::SetActionWindow{drag_root_of(platform, drag.window).value});
  const platform::WindowId prior = platform.windows().foreground_window();
  DragForegroundGuard guard = env.foreground_guard;
  if (!guard) {
    guard = [platform = &platform](platform::WindowId before, std::uint32_t pid) {
      input::foreground_guard_task(*platform, before, pid);
    };
  }
  // The guard starts as the job ends, inside it, so that it also follows a
  // drag whose call was stopped meanwhile.
  auto done = run_with_animation<input::DragResult>(
      env, effects, context, label, drag.start, drag.end, drag.duration_ms, drag.steps,
      [platform = &platform, drag, guard = std::move(guard), prior] {
        input::DragResult result =
            input::send_input_drag(*platform, drag.window, drag.start.x, drag.start.y, drag.end.x, drag.end.y,
                                   drag.duration_ms, drag.steps, drag.button, drag.modifiers, true);
        guard(prior, drag.pid);
        return result;
      });
  if (!done) return contract::tool_error_result_from_string(done.error().text);
  if (!*done) {
    const std::string& text = done->error();
    ToolResult result = contract::tool_error_result_from_string(text);
    if (!text.starts_with(input::kForegroundUnavailablePrefix)) return result;
    Json structured = Json::object();
    structured["code"] = "foreground_unavailable";
    structured["effect"] = "refused";
    structured["pid"] = drag.pid;
    structured["window_id"] = drag.window.value;
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  return contract::tool_result_text("\u2705 Sent drag" + drag_button_label(drag.button) + " via SendInput on pid " +
                                    std::to_string(drag.pid) + " from screen " + drag_point_text(drag.start) +
                                    " \u2192 " + drag_point_text(drag.end) + " in " +
                                    std::to_string(drag.duration_ms) + "ms / " + std::to_string(drag.steps) +
                                    " steps (delivery_mode:foreground).");
}

void approach_start(DragEffects& effects, platform::Platform& platform, const WindowDrag& drag,
                    const std::string& label) {
  effects.post(label, oc::SetActionWindow{drag_root_of(platform, drag.window).value});
  effects.approach(label, drag.start);
  effects.post(label, oc::ActAt{overlay::OverlayPoint{double(drag.start.x), double(drag.start.y)}});
}

ToolResult run_injection_route(const DragEnv& env, DragEffects& effects, const CallContext& context,
                               const WindowDrag& drag, const std::string& label) {
  platform::Platform& platform = *env.platform;
  approach_start(effects, platform, drag, label);
  std::shared_ptr<input::TouchDeviceSlot> touch = env.touch ? env.touch : std::make_shared<input::TouchDeviceSlot>();
  auto done = run_with_animation<input::BackgroundClickResult>(
      env, effects, context, label, drag.start, drag.end, drag.duration_ms, drag.steps,
      [platform = &platform, touch, drag] {
        return input::inject_drag_screen(*platform, *touch, drag.button, drag.window, drag.steps, drag.start,
                                         drag.end);
      });
  if (!done) return contract::tool_error_result_from_string(done.error().text);
  if (!*done) {
    return input::background_click_error_result(platform, drag.window, input::BackgroundEventKind::mouse_move,
                                                done->error());
  }
  return contract::tool_result_text("\u2705 Sent drag via synthetic-pen injection on pid " + std::to_string(drag.pid) +
                                    " from screen " + drag_point_text(drag.start) + " \u2192 " +
                                    drag_point_text(drag.end) +
                                    " (delivery_mode:background, PostMessage would have been dropped).");
}

ToolResult run_posted_route(const DragEnv& env, DragEffects& effects, const CallContext& context,
                            const WindowDrag& drag, const std::string& label) {
  platform::Platform& platform = *env.platform;
  // A drag on the caption or a border would need the system's move loop;
  // a failed hit test lets the drag go on.
  auto area = core::tool::run_blocking_step<std::optional<std::string>>(
      platform.clock(), context.stop, context.deadline, [platform = &platform, drag]() -> std::optional<std::string> {
        auto name = input::drag_start_frame_area(*platform, drag.window, drag.start.x, drag.start.y);
        if (!name) return std::nullopt;
        return std::string(*name);
      });
  if (!area && area.error().kind == BlockingStepFailure::Kind::abandoned) {
    return contract::tool_error_result_from_string(area.error().text);
  }
  if (area && *area) {
    return input::classify_background_delivery(
        platform, drag.window, true,
        "the drag starts on the window's " + **area +
            " (WM_NCHITTEST), and moving or resizing a top-level window requires the OS interactive move/resize "
            "loop, which posted mouse messages cannot drive. Re-issue the same drag with "
            "delivery_mode:\"foreground\".",
        "refused");
  }
  approach_start(effects, platform, drag, label);
  auto done = run_with_animation<input::BackgroundClickResult>(
      env, effects, context, label, drag.start, drag.end, drag.duration_ms, drag.steps, [platform = &platform, drag] {
        return input::post_message_drag(*platform, drag.button, drag.window, drag.duration_ms, drag.steps,
                                        drag.start, drag.end);
      });
  if (!done) return contract::tool_error_result_from_string(done.error().text);
  if (!*done) return contract::tool_error_result_from_string(done->error().text());
  const auto whole = [](double v) { return std::to_string(uia::hit_test_coordinate(v)); };
  return contract::tool_result_text(
      "\u2705 Posted drag" + drag_button_label(drag.button) + " to pid " + std::to_string(drag.pid) +
      " from window-pixel (" + whole(drag.local[0]) + ", " + whole(drag.local[1]) + ") \u2192 (" +
      whole(drag.local[2]) + ", " + whole(drag.local[3]) + "), screen (" + std::to_string(drag.start.x) + ", " +
      std::to_string(drag.start.y) + ") \u2192 (" + std::to_string(drag.end.x) + ", " + std::to_string(drag.end.y) +
      ") in " + std::to_string(drag.duration_ms) + "ms / " + std::to_string(drag.steps) + " steps.");
}

ToolResult run_window_form(const DragEnv& env, DragEffects& effects, const CallContext& context,
                           const Json& arguments, const std::string& label) {
  platform::Platform& platform = *env.platform;
  WindowDrag drag;

  // 1. A process id that fits 32 bits; cut to 32 bits a larger one would
  // name another process.
  const Json* pid = find_member(arguments, "pid");
  if (pid == nullptr || !pid->is_number_integer() ||
      (pid->is_number_unsigned() ? pid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                 : pid->get<std::int64_t>() < 0 ||
                                       pid->get<std::int64_t>() > std::int64_t{std::numeric_limits<std::uint32_t>::max()})) {
    return contract::tool_error_result_from_str("Missing required integer field pid.");
  }
  drag.pid = static_cast<std::uint32_t>(pid->get<std::int64_t>());

  // 2. Modifiers only in the foreground, refused before the coordinates.
  const bool foreground = drag_is_foreground(arguments);
  drag.modifiers = core::args::tool_arg_string_array(arguments, "modifier");
  if (!drag.modifiers.empty() && !foreground) return modifiers_need_foreground();

  // 3. The four coordinates.
  static constexpr const char* kCoordinates[] = {"from_x", "from_y", "to_x", "to_y"};
  for (int i = 0; i < 4; ++i) {
    const Json* value = find_member(arguments, kCoordinates[i]);
    if (value == nullptr || !value->is_number()) {
      return contract::tool_error_result_from_str(
          "from_x, from_y, to_x, and to_y are all required (window-local pixels).");
    }
    drag.local[i] = value->get<double>();
  }

  // 4.
  const std::optional<std::uint64_t> window_id = core::args::tool_arg_u64(arguments, "window_id");
  drag.duration_ms =
      std::min(core::args::tool_arg_u64_or(arguments, "duration_ms", kDragDefaultDurationMs), kDragMaxDurationMs);
  drag.steps = std::min(core::args::tool_arg_u64_or(arguments, "steps", kDragDefaultSteps), kDragMaxSteps);
  drag.button = core::args::tool_arg_string(arguments, "button", "left");
  const bool from_zoom = core::args::tool_arg_bool(arguments, "from_zoom");

  // 5. Screenshot (or zoom image) pixels to window pixels.
  const core::snapshot::SnapshotStore* store = env.state ? env.state->snapshot_store.get() : nullptr;
  const platform::WindowId named{window_id.value_or(0)};
  const Json* native = find_member(arguments, "_native_window_pixels");
  const bool native_pixels = native != nullptr && native->is_boolean() && native->get<bool>();
  if (from_zoom || !native_pixels) {
    if (store == nullptr) return contract::tool_error_result_from_str("drag: no snapshot store is available for this driver");
    if (from_zoom) {
      auto zoom = click::zoom_point_mapping(*store, arguments, drag.pid, named);
      if (!zoom) return std::move(zoom.error());
      for (int i = 0; i < 4; ++i) drag.local[i] = drag.local[i] * zoom->scale + (i % 2 == 0 ? zoom->origin_x : zoom->origin_y);
    } else {
      auto scale = click::action_coordinate_scale(*store, arguments, drag.pid, named);
      if (!scale) return std::move(scale.error());
      for (double& v : drag.local) v *= *scale;
    }
  }

  // 6. The window: as named, else the process's first top-level window.
  if (window_id) {
    drag.window = named;
  } else {
    auto listed = core::tool::run_blocking_step<std::vector<win32::Win32WindowRecord>>(
        platform.clock(), context.stop, context.deadline,
        [platform = &platform, pid = drag.pid] { return win32::collect_top_level_windows(*platform, pid); });
    if (!listed || listed->empty()) {
      return contract::tool_error_result_from_string("No windows found for pid " + std::to_string(drag.pid) +
                                                     ". Provide window_id.");
    }
    drag.window = listed->front().hwnd;
  }

  // 7. Screen points.
  const auto on_screen = [&](double x, double y) {
    return capture_point_to_screen(platform, drag.window,
                                   platform::Point{uia::hit_test_coordinate(x), uia::hit_test_coordinate(y)});
  };
  drag.start = on_screen(drag.local[0], drag.local[1]);
  drag.end = on_screen(drag.local[2], drag.local[3]);

  // 8. The route.
  if (foreground) return run_foreground_route(env, effects, context, drag, label);

  std::shared_ptr<click::ClickFacilities> facilities =
      env.make_facilities ? env.make_facilities() : std::make_shared<click::ClickFacilities>(platform);
  click::Winui3InvokeRequest winui{click::ClickTarget{drag.pid, true, drag.window, std::nullopt}, drag.button,
                                   drag.window, 1, drag.pid};
  auto answered = click::double_invoke_winui3_element(std::move(facilities), context, std::move(winui));
  if (!answered) return contract::tool_error_result_from_string(answered.error().text);
  if (*answered) return std::move(**answered);
  if (input::background_input_dropped_by_toolkit(platform, drag.window, input::BackgroundEventKind::mouse_move)) {
    return run_injection_route(env, effects, context, drag, label);
  }
  return run_posted_route(env, effects, context, drag, label);
}

}  // namespace

void DragEffects::post(const std::string& label, overlay::OverlayCommand command) {
  if (label.empty()) return;
  overlay::overlay_post_command(label, std::move(command));
}

bool DragEffects::cursor_enabled(const std::string& label) {
  return agent_cursor_enabled_for_session(label);
}

void DragEffects::approach(const std::string& label, platform::Point screen) {
  animate_agent_cursor_to_target(label, double(screen.x), double(screen.y));
}

bool DragEffects::wait(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::unique_lock lock(mutex);
  (void)clock_.wait_until(lock, changed, clock_.now() + pause, stop, [] { return false; });
  return !stop.stop_requested();
}

void animate_drag_path(DragEffects& effects, const std::string& label, platform::Point start, platform::Point end,
                       std::uint64_t duration_ms, std::uint64_t steps, std::stop_token stop) {
  if (label.empty() || !effects.cursor_enabled(label)) return;
  effects.post(label, oc::Press{true});
  const std::uint64_t n = std::max<std::uint64_t>(steps, 1);
  const std::chrono::milliseconds pause(static_cast<std::int64_t>(duration_ms / n));
  const double dx = double(end.x) - double(start.x);
  const double dy = double(end.y) - double(start.y);
  for (std::uint64_t k = 0; k <= n; ++k) {
    const double t = double(k) / double(n);
    const double x = double(start.x) + t * dx;
    const double y = double(start.y) + t * dy;
    effects.post(label, oc::Place{true, kDragCursorHeading,
                                  overlay::OverlayPoint{x + kDragCursorImageDx, y + kDragCursorImageDy}});
    if (k < n && pause.count() != 0 && !effects.wait(pause, stop)) break;
  }
  effects.post(label, oc::Press{false});
}

std::expected<platform::WindowId, std::string> root_window_at_screen_point(platform::Platform& platform,
                                                                           std::int32_t x, std::int32_t y) {
  const platform::WindowId under = platform.windows().window_from_point(platform::Point{x, y});
  if (!under) return std::unexpected("no window under screen point (" + std::to_string(x) + "," + std::to_string(y) + ")");
  return drag_root_of(platform, under);
}

ToolResult drag_tool_run(const DragEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  std::shared_ptr<DragEffects> effects = env.effects;
  if (!effects) {
    effects = std::make_shared<DragEffects>(platform.clock(),
                                            env.state ? env.state->cursor_registry : std::shared_ptr<cursor::CursorRegistry>());
  }
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());

  // The desktop form: scope exactly "desktop" and no pid or window_id key,
  // whatever their values.
  if (arguments.is_object()) {
    const Json* scope = find_member(arguments, "scope");
    if (scope != nullptr && scope->is_string() && scope->get_ref<const std::string&>() == "desktop" &&
        !arguments.contains("pid") && !arguments.contains("window_id")) {
      return run_desktop_form(env, *effects, context, arguments, label);
    }
  }
  return run_window_form(env, *effects, context, arguments, label);
}

DragTool::DragTool(DragEnv env) : env_(std::move(env)) {
  if (!env_.touch) env_.touch = std::make_shared<input::TouchDeviceSlot>();
}

std::unique_ptr<core::tool::Tool> make_drag_tool(const state::ToolMaterials& materials) {
  DragEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  return std::make_unique<DragTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::drag
