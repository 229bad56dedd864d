#include "driver/platform-windows/tools/type_text/type_text_tool.h"

#include <array>
#include <chrono>
#include <utility>
#include <variant>

#include "driver/contract/inputs/click.h"
#include "driver/core/args/readers.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/text/text_sanitize.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/pointer_checks.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/tools/type_text/landing.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::type_text {
namespace {

using contract::ToolResult;
using core::args::json_arg_string;
using core::tool::CallContext;

constexpr std::array<std::string_view, 5> kConsoleClassPrefixes = {"CASCADIA_HOSTING_WINDOW_CLASS",
                                                                   "ConsoleWindowClass", "mintty", "nvim", "Vim"};

template <class T>
std::expected<T, core::tool::BlockingStepFailure> type_text_blocking(platform::Platform& platform,
                                                                     const CallContext& context,
                                                                     std::function<T()> step) {
  return core::tool::run_blocking_step<T>(platform.clock(), context.stop, context.deadline, std::move(step));
}

bool type_text_has_key(const Json& arguments, std::string_view key) {
  return arguments.is_object() && arguments.contains(key);
}

// Any of the keys that skip the focused-document attempt, whatever its value.
bool type_text_names_a_place(const Json& arguments) {
  return type_text_has_key(arguments, "element_token") || type_text_has_key(arguments, "x") ||
         type_text_has_key(arguments, "y");
}

bool type_text_delivery_is_foreground(const Json& arguments) {
  const auto text = json_arg_string(arguments, "delivery_mode");
  return text && platform::ascii_lowercase(*text) == "foreground";
}

TypeTextCursorEffects& effects_of(const TypeTextEnv& env) {
  return env.cursor_effects != nullptr ? *env.cursor_effects : process_type_text_cursor_effects();
}

std::shared_ptr<TypeTextJobs> jobs_of(const TypeTextEnv& env) {
  return env.jobs ? env.jobs : process_type_text_jobs();
}

// `animate_agent_cursor_for_keyboard_target` for a window, with no point.
void type_text_animate_for_window(const TypeTextEnv& env, platform::WindowId window, const Json& arguments) {
  if (!env.state || !env.state->cursor_registry) return;
  animate_cursor_for_key_action(*env.platform, *env.state->cursor_registry, effects_of(env),
                                CursorStepRequest{std::nullopt, window, &arguments});
}

// The element a token named, as the run uses it.
struct TypeTextElement {
  platform::WindowId window;
  click::ResolvedElement resolved;

  std::optional<uia::AdmittedElement> admitted() const {
    uia::AdmittedElement out;
    if (const auto* element = resolved.uia_element()) out.element = *element;
    out.is_msaa = resolved.msaa;
    return out;
  }
  platform::ElementRef element_ref() const {
    const auto* element = resolved.uia_element();
    return element != nullptr ? *element : platform::ElementRef{};
  }
  // The bounds as left, top, width, height when valid and not empty.
  std::optional<overlay::OverlayBounds> overlay_bounds() const {
    if (!resolved.bounds) return std::nullopt;
    const platform::Rect& r = *resolved.bounds;
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return overlay::OverlayBounds{double(r.left), double(r.top), double(r.right) - double(r.left),
                                  double(r.bottom) - double(r.top)};
  }
};

// ---- Results -------------------------------------------------------------------

ToolResult with_record(std::string text, Json record) {
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(record));
}

ToolResult desktop_success_result(std::uint64_t count) {
  Json record = Json::object();
  record["scope"] = "desktop";
  record["path"] = "SendInput";
  record["characters"] = count;
  record["effect"] = "unverifiable";
  return with_record("Typed " + std::to_string(count) + " character(s) into the foreground application (scope:desktop).",
                     std::move(record));
}

ToolResult foreground_success_result(std::uint64_t count, std::uint32_t pid) {
  Json record = Json::object();
  record["path"] = "key_events";
  record["characters"] = count;
  record["effect"] = "unverifiable";
  return with_record("✅ Typed " + std::to_string(count) + " char(s) on pid " + std::to_string(pid) +
                         " via SendInput (delivery_mode:foreground).",
                     std::move(record));
}

ToolResult value_route_result(std::uint64_t count, std::uint32_t pid, std::uint64_t index, const std::string& label) {
  const bool confirmed = label == uia::kVerifyConfirmed;
  Json record = Json::object();
  record["path"] = "ax";
  record["characters"] = count;
  record["verified"] = confirmed;
  record["verify"] = label;
  record["effect"] = confirmed ? "confirmed" : "unverifiable";
  const std::string status = confirmed ? "✅ Wrote" : "📨 Accepted (verification pending)";
  const std::string note = confirmed ? std::string() : std::string(kValueRouteNote);
  return with_record(status + " " + std::to_string(count) + " char(s) on pid " + std::to_string(pid) +
                         " via UIA ValuePattern (element_index=[" + std::to_string(index) + "]; verify: " + label +
                         ")." + note,
                     std::move(record));
}

ToolResult character_route_result(const input::LandingReport& report, std::uint64_t count, std::uint32_t pid,
                                  std::uint64_t delay) {
  if (report.delivery_error) return contract::tool_error_result_from_string(report.delivery_error->text());
  const std::string sent = "📨 Sent " + std::to_string(count) + " char(s) to pid " + std::to_string(pid);
  if (!report.before || !report.after) {
    return with_record(sent + " via PostMessage (" + std::to_string(delay) +
                           "ms delay; not verified — could not read the focused field back, e.g. the target isn't "
                           "foreground or exposes no ValuePattern). If it didn't land, retry with "
                           "delivery_mode:\"foreground\".",
                       key_events_evidence(count, kVerifyUnreadable, kBackgroundEscalationReason));
  }
  if (report.landed) {
    return with_record(sent + " via PostMessage (" + std::to_string(delay) +
                           "ms delay; the field now contains the requested text, but the insertion point is not "
                           "known). Take a fresh snapshot to verify the intended final value before retrying.",
                       key_events_changed_contains_evidence(count));
  }
  if (report.typed_twice) {
    // The field holds the text, and part of it again: saying the text is
    // missing would be as false as saying it landed.
    return with_record(sent + " via PostMessage, but the focused field's value holds the requested text with part of "
                              "it typed twice: the application read the first delivery late, after its missing tail "
                              "had been typed again. Take a fresh snapshot and correct the field before retrying.",
                       key_events_evidence(count, kVerifyMissing, kBackgroundEscalationReason));
  }
  if (*report.before != *report.after) {
    return with_record(sent + " via PostMessage, but the focused field's value did not contain the requested text after dispatch — "
                              "delivery was incomplete or dropped (e.g. a VCL/LibreOffice grid not in cell-edit mode). "
                              "Retry with delivery_mode:\"foreground\".",
                       key_events_evidence(count, kVerifyMissing, kBackgroundEscalationReason));
  }
  return with_record(sent + " via PostMessage, but the focused field's value is unchanged: the text was dropped, or it replaced an "
                            "identical selection. Take a fresh snapshot before retrying; if it did not land, retry "
                            "with delivery_mode:\"foreground\".",
                     key_events_unchanged_evidence(count));
}

// ---- Desktop mode ------------------------------------------------------------------

ToolResult run_type_text_desktop_mode(const TypeTextEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  auto typed = read_type_text_typed_input(arguments);
  if (!typed) return std::move(typed.error());
  const std::string text = core::text::neutralize_tool_call_markup(typed->text, arguments);

  const auto foreground = current_foreground_window(platform);
  if (!foreground) return contract::tool_error_result_from_string(foreground.error());
  type_text_animate_for_window(env, *foreground, arguments);
  const std::uint64_t count = type_text_character_count(text);
  const auto jobs = jobs_of(env);

  if (!type_text_names_a_place(arguments)) {
    const uia::FocusedTypingRequest request{std::nullopt, text, *foreground, count};
    if (auto answered = jobs->focused_document(platform, context, request)) return std::move(*answered);
  }

  auto typed_in = type_text_blocking<input::DeliveryResult>(
      platform, context, [platform = &platform, jobs, text, window = *foreground] {
        return jobs->desktop_typing(*platform, text, window);
      });
  if (!typed_in) {
    return contract::tool_error_result_from_string(std::string(kDesktopTaskFailedPrefix) +
                                                   blocking_failure_text(typed_in.error().text));
  }
  if (!*typed_in) return key_delivery_error_result(std::move(typed_in->error()));
  return desktop_success_result(count);
}

// ---- Background refusals -------------------------------------------------------------

std::optional<ToolResult> background_refusal(const TypeTextEnv& env, platform::WindowId target,
                                             const std::optional<TypeTextElement>& element) {
  platform::Platform& platform = *env.platform;
  constexpr auto kind = input::BackgroundEventKind::text_input;
  const auto refuse = [&] { return input::background_input_dropped_refusal(platform, target, kind); };
  if (is_console_window_class(input::window_class_name(platform, target))) return refuse();
  if (element && element->resolved.in_web_content && input::find_web_host_child_window(platform, target)) {
    return refuse();
  }
  if (input::background_input_dropped_by_toolkit(platform, target, kind)) return refuse();
  if (!element && input::is_wpf_hwnd_wrapper_window(platform, target)) return refuse();
  return std::nullopt;
}

}  // namespace

// ---- Effects and jobs ----------------------------------------------------------------------

void TypeTextCursorEffects::animate_to_element(const std::string& label, double x, double y,
                                               std::optional<overlay::OverlayBounds> bounds) {
  animate_agent_cursor_to_target(label, x, y, bounds);
}

void TypeTextCursorEffects::note_action_window(platform::Platform& platform, const std::string& label,
                                               platform::WindowId window) {
  overlay_note_action_window(platform, label, window);
}

TypeTextCursorEffects& process_type_text_cursor_effects() {
  static auto* effects = new TypeTextCursorEffects();
  return *effects;
}

std::optional<ToolResult> TypeTextJobs::focused_document(platform::Platform& platform, const CallContext& context,
                                                         const uia::FocusedTypingRequest& request) {
  const uia::UiaWorkerEnv worker_env{platform, platform.clock(), {}};
  return uia::type_into_focused_document(worker_env, context.stop, context.deadline, request);
}

input::DeliveryResult TypeTextJobs::desktop_typing(platform::Platform& platform, std::string text,
                                                   platform::WindowId window) {
  return input::deliver_foreground_text(platform, window, text);
}

input::DeliveryResult TypeTextJobs::foreground_typing(platform::Platform& platform, input::ForegroundTyping job) {
  return input::run_foreground_typing_job(platform, std::move(job));
}

std::optional<uia::ElementWriteRecord> TypeTextJobs::write_value(platform::Platform& platform, std::string text,
                                                                 std::optional<uia::AdmittedElement> element,
                                                                 platform::WindowId window) {
  return uia::write_element_value_job(std::move(text), std::move(element), window, platform);
}

std::string TypeTextJobs::confirm_value(platform::Platform& platform, uia::ElementWriteRecord record,
                                        std::optional<uia::AdmittedElement> element) {
  return std::string(uia::confirm_element_value_job(std::move(record.before), std::move(record.expected),
                                                    std::move(element), platform));
}

input::LandingReport TypeTextJobs::background_chars(platform::Platform& platform,
                                                    input::BackgroundTypingRequest request) {
  return input::background_char_typing_job(platform, std::move(request));
}

std::vector<win32::Win32WindowRecord> TypeTextJobs::list_windows(platform::Platform& platform, std::uint32_t pid) {
  return win32::collect_top_level_windows(platform, pid);
}

std::shared_ptr<TypeTextJobs> process_type_text_jobs() {
  static const auto* jobs = new std::shared_ptr<TypeTextJobs>(std::make_shared<TypeTextJobs>());
  return *jobs;
}

std::uint64_t type_text_character_count(std::string_view text) {
  std::uint64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool is_console_window_class(std::string_view class_name) {
  for (const std::string_view prefix : kConsoleClassPrefixes) {
    if (class_name.starts_with(prefix)) return true;
  }
  return false;
}

// ---- The run ------------------------------------------------------------------------------

ToolResult type_text_tool_run(const TypeTextEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  TypeTextCursorEffects& effects = effects_of(env);
  const auto jobs = jobs_of(env);

  // 1, 2. The session label; the desktop mode (a present pid or window_id
  // counts whatever its value, the scope is compared exactly).
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());
  if (arguments.is_object() && json_arg_string(arguments, "scope") == "desktop" &&
      !type_text_has_key(arguments, "pid") && !type_text_has_key(arguments, "window_id")) {
    return run_type_text_desktop_mode(env, context, arguments);
  }

  // 4. The text, neutralised.
  const auto raw_text = json_arg_string(arguments, "text");
  if (!raw_text) return contract::tool_error_result_from_str("Missing required string field: text");
  const std::string text = core::text::neutralize_tool_call_markup(*raw_text, arguments);

  // 5, 6. The process, and an element, whose window is the target.
  const auto pid = core::args::tool_arg_required_u32(arguments, "pid");
  if (!pid) return pid.error();
  std::optional<TypeTextElement> element;
  if (env.state && env.state->snapshot_store) {
    auto resolved =
        env.state->snapshot_store->resolve_snapshot_element_target(static_cast<std::int32_t>(*pid), arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (const auto* target = std::get_if<core::snapshot::ElementTarget>(&resolved)) {
      element = TypeTextElement{
          platform::WindowId{target->window_id},
          click::resolved_element_from_row(json_arg_string(arguments, "element_token").value_or(""),
                                           target->row_number, target->row)};
    }
  }

  // 7. The window the arguments name.
  std::optional<platform::WindowId> window;
  const std::optional<std::uint64_t> window_id = core::args::tool_arg_u64(arguments, "window_id");
  if (element) {
    window = element->window;
  } else if (window_id) {
    window = platform::WindowId{*window_id};
  }

  // 8. A disabled element, before the delivery mode is read.
  if (element) {
    if (auto refused = refuse_if_element_disabled(platform, context, "type_text", *pid, &element->resolved.element)) {
      return std::move(*refused);
    }
  }

  // 9. The delivery mode and the form.
  const bool foreground = type_text_delivery_is_foreground(arguments);
  const Json* x = find_member(arguments, "x");
  const Json* y = find_member(arguments, "y");
  const bool pixel_form = x != nullptr && y != nullptr && x->is_number() && y->is_number();
  if (pixel_form && element) return contract::tool_error_result_from_str(kBothFormsText);

  // 12, 13 (taken before any input). The pid's first window when none is
  // known, so that the background refusals (16) are decided before the
  // focusing click goes out: a refused call sends nothing at all.
  const bool window_known = window.has_value();
  if (!window) {
    auto listed = type_text_blocking<std::vector<win32::Win32WindowRecord>>(
        platform, context, [platform = &platform, jobs, pid = *pid] { return jobs->list_windows(*platform, pid); });
    if (!listed || listed->empty()) {
      return contract::tool_error_result_from_string("No windows found for pid " + std::to_string(*pid) +
                                                     ". Provide window_id.");
    }
    window = listed->front().hwnd;
  }
  const platform::WindowId target = *window;
  if (!foreground) {
    if (auto refused = background_refusal(env, target, element)) return std::move(*refused);
  }

  // 10. The pixel form clicks the field first.
  if (pixel_form) {
    const InternalClickRequest request = pixel_click_request(arguments, *pid, window_id, foreground);
    const InternalClickTool click = env.click_tool ? env.click_tool() : InternalClickTool{};
    if (auto clicked = run_click_tool_internally(click, context, platform, request); !clicked) {
      return std::move(clicked.error());
    }
  }

  // 11. The no-activate style, only on a window already known; removed on
  // every way out of the call.
  window_style::NoActivateBracket bracket;
  if (!foreground && window_known) bracket = window_style::NoActivateBracket::open(platform, target);

  // 12. The pause.
  const std::uint64_t delay = core::targeting::typing_delay_ms(arguments);

  // 14. The agent cursor: to the element, not at all after a pixel click,
  // else towards the window.
  // A call without a session has no agent cursor to move.
  if (element && !label.empty()) {
    platform::WindowId root = platform.windows().ancestor(element->window, platform::Ancestor::root);
    if (!root) root = element->window;
    effects.post_overlay_command(label, overlay::overlay_command::SetActionWindow{root.value});
    const auto point = element->resolved.click_point;
    effects.animate_to_element(label, double(point.x), double(point.y), element->overlay_bounds());
    if (env.state && env.state->cursor_registry) {
      env.state->cursor_registry->set_position(label, double(point.x), double(point.y));
    }
  } else if (!element && !pixel_form) {
    type_text_animate_for_window(env, target, arguments);
  }

  // 15. The count (16, the background refusals, were decided above).
  const std::uint64_t count = type_text_character_count(text);

  // 17. Foreground delivery.
  if (foreground) {
    if (!element && !type_text_names_a_place(arguments)) {
      const uia::FocusedTypingRequest request{static_cast<platform::ProcessId>(*pid), text, target, count};
      if (auto answered = jobs->focused_document(platform, context, request)) return std::move(*answered);
    }
    input::ForegroundTyping job;
    job.text = text;
    job.target = target;
    job.pause = std::chrono::milliseconds(delay);
    if (element) {
      click::ClickFacilities facilities(platform);
      auto visible = click::check_element_visible(facilities, element->resolved, target, element->resolved.row,
                                                  element->resolved.click_point, "foreground typing");
      if (!visible) return std::move(visible.error());
      input::FocusRequest focus;
      focus.element_present = true;
      focus.element_index = element->resolved.row;
      focus.element = element->element_ref();
      focus.from_msaa = element->resolved.msaa;
      focus.click_point = *visible;
      job.focus = std::move(focus);
    }
    auto typed_in = type_text_blocking<input::DeliveryResult>(
        platform, context, [platform = &platform, jobs, job = std::move(job)]() mutable {
          return jobs->foreground_typing(*platform, std::move(job));
        });
    if (!typed_in) return contract::tool_error_result_from_string(typed_in.error().text);
    if (!*typed_in) return key_delivery_error_result(std::move(typed_in->error()));
    return foreground_success_result(count, *pid);
  }

  // 18. The background preparation.
  effects.note_action_window(platform, label, target);
  if (element && !label.empty()) {
    const auto point = element->resolved.click_point;
    effects.animate_to_element(label, double(point.x), double(point.y), element->overlay_bounds());
    effects.post_overlay_command(
        label, overlay::overlay_command::ActAt{overlay::OverlayPoint{double(point.x), double(point.y)}});
  }

  // 19. The element value route; a write that declines or cannot be joined
  // leaves the text to the characters.
  if (element) {
    auto written = type_text_blocking<std::optional<uia::ElementWriteRecord>>(
        platform, context, [platform = &platform, jobs, text, admitted = element->admitted(), target] {
          return jobs->write_value(*platform, text, admitted, target);
        });
    if (written && *written) {
      auto confirmed = type_text_blocking<std::string>(
          platform, context, [platform = &platform, jobs, record = **written, admitted = element->admitted()] {
            return jobs->confirm_value(*platform, record, admitted);
          });
      const std::string verify = confirmed ? *confirmed : std::string(uia::kVerifyPending);
      return value_route_result(count, *pid, element->resolved.row, verify);
    }
  }

  // 20. The background character route.
  input::BackgroundTypingRequest request;
  request.read_via_element = element.has_value();
  request.text = text;
  if (element) request.element = element->admitted();
  request.window = target;
  request.delay_ms = delay;
  request.pid = static_cast<platform::ProcessId>(*pid);
  auto landed = type_text_blocking<input::LandingReport>(
      platform, context, [platform = &platform, jobs, request = std::move(request)]() mutable {
        return jobs->background_chars(*platform, std::move(request));
      });
  if (!landed) return contract::tool_error_result_from_string(landed.error().text);
  return character_route_result(*landed, count, *pid, delay);
}

std::unique_ptr<core::tool::Tool> make_type_text_tool(const state::ToolMaterials& materials) {
  TypeTextEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  env.click_tool = [click = tools::registered_click_tool(materials.registry)] { return click; };
  return std::make_unique<TypeTextTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::type_text
