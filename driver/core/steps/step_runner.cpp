#include "driver/core/steps/step_runner.h"

#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/steps/delivery_fallback.h"
#include "driver/core/steps/locate/checks.h"
#include "driver/core/steps/preview.h"
#include "driver/core/steps/stale_target.h"
#include "driver/core/steps/step_parsing.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/element_description.h"
#include "driver/core/window_state/read_store.h"

namespace zor::driver::core::steps {
namespace {

using locate::SearchTarget;
using locate::SearchWindow;

std::string join_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& note : notes) {
    if (!out.empty()) out += "; ";
    out += note;
  }
  return out;
}

std::string failure_line(std::size_t index, std::string_view tool, StepPhase phase, std::string_view message) {
  return fmt::format("{}. {} ERROR ({}): {}", index + 1, tool, step_phase_name(phase), message);
}

std::optional<std::int64_t> signed_member(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

bool names_window(const SearchTarget& target) {
  return target.pid || target.window_id || target.app || target.window;
}

SearchWindow bare_window(std::int64_t pid, std::uint64_t window_id) {
  return SearchWindow{std::nullopt, std::nullopt, pid, window_id, true};
}

// What a step's nested calls run under: the batch call's context, marked
// as a step of a batch (no fast-path read, no single-action count), without
// a hold on the input lane of its own.
class StepCalls {
 public:
  explicit StepCalls(BatchContext& batch) : batch_(batch) {
    if (batch.calling != nullptr) {
      context_ = *batch.calling;
      context_.batch_step = true;
      context_.input_lane = {};
      stop_ = batch.calling->stop;
    }
  }
  StepCalls(const StepCalls&) = delete;
  StepCalls& operator=(const StepCalls&) = delete;

  locate::LocateCallContext locate() const {
    return locate::LocateCallContext{batch_.driver, batch_.calling != nullptr ? &context_ : nullptr, batch_.session};
  }
  bool stopped() const { return stop_.stop_requested(); }

  std::expected<contract::ToolResult, pipeline::Cancelled> call(const std::string& tool, Json arguments) const {
    return pipeline::bind_nested_action_to_session(*batch_.driver, tool, std::move(arguments),
                                                   batch_.calling != nullptr ? &context_ : nullptr);
  }

 private:
  BatchContext& batch_;
  tool::CallContext context_;
  std::stop_token stop_;
};

// The step's action as it was last sent and answered.
struct ActionRun {
  std::string tool;
  Json arguments;
  contract::ToolResult result;
};

bool is_refused(const contract::ToolResult& result) { return result.is_error.value_or(false); }

// What the action's second chance did: the recovery note, whether the
// foreground retry ran, the re-send hint.
struct SecondChance {
  std::optional<std::string> recovery_note;
  bool foreground_retried = false;
  std::optional<std::string> resend_hint;
};

// The action's second chance, applied once to its first answer: a refused
// stale target is recovered (a menu-bar click as invoke_menu, else the
// element found again), then the foreground decision is taken on the last
// call's answer. Neither is applied to an answer it produced itself.
std::expected<SecondChance, pipeline::Cancelled> give_second_chance(const StepCalls& calls, BatchContext& batch,
                                                                    ActionRun& run, Json& report,
                                                                    const Json& step_arguments, std::size_t number) {
  SecondChance chance;
  if (is_refused(run.result)) {
    window_state::WindowReadStore& store = batch.reads != nullptr ? *batch.reads : window_state::window_read_store();
    std::optional<ReplacementCall> replacement;
    if (run.tool == "click") replacement = menu_bar_reroute(store, run.arguments, run.result);
    if (!replacement) {
      replacement = refind_stale_target(calls.locate(), batch, store, run.tool, run.arguments, run.result);
      if (calls.stopped()) return std::unexpected(pipeline::Cancelled{});
    }
    if (replacement) {
      report["refound"] = replacement->note;
      auto again = calls.call(replacement->tool, replacement->arguments);
      if (!again) return std::unexpected(pipeline::Cancelled{});
      run = ActionRun{std::move(replacement->tool), std::move(replacement->arguments), std::move(*again)};
      chance.recovery_note = std::move(replacement->note);
    }
  }
  switch (decide_foreground_fallback(run.result, step_arguments, run.tool, batch.registry.get(),
                                     batch.foreground_fallback)) {
    case ForegroundDecision::none:
      break;
    case ForegroundDecision::resend_hint:
      chance.resend_hint = foreground_resend_hint(number);
      break;
    case ForegroundDecision::retry: {
      Json arguments = run.arguments;
      arguments["delivery_mode"] = "foreground";
      report["delivery_fallback"] = "foreground";
      auto again = calls.call(run.tool, arguments);
      if (!again) return std::unexpected(pipeline::Cancelled{});
      run.arguments = std::move(arguments);
      run.result = std::move(*again);
      chance.foreground_retried = true;
      break;
    }
  }
  return chance;
}

}  // namespace

std::string_view step_phase_name(StepPhase phase) {
  switch (phase) {
    case StepPhase::wait_for:
      return "wait_for";
    case StepPhase::find:
      return "find";
    case StepPhase::action:
      return "action";
    case StepPhase::expect:
      return "expect";
    case StepPhase::time_budget:
      return "time_budget";
  }
  return "action";
}

void set_step_phase(Json& report, StepPhase phase) { report["phase"] = std::string(step_phase_name(phase)); }

StepOutcome fail_step(std::size_t index, std::string_view tool, StepPhase phase, std::string_view code,
                      std::string_view message, Json report) {
  if (!report.is_object()) report = Json::object();
  report["ok"] = false;
  report["code"] = std::string(code);
  report["message"] = std::string(message);
  set_step_phase(report, phase);
  return StepOutcome{failure_line(index, tool, phase, message), std::move(report), false};
}

std::string first_result_line(const contract::ToolResult& result) {
  std::string_view text;
  for (const contract::ContentItem& item : result.content) {
    if (const auto* shown = std::get_if<contract::TextContent>(&item)) {
      text = shown->text;
      break;
    }
  }
  text = unicode::trim_unicode_space(text);
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view kept = leading_characters(line, kResultLineChars);
  std::string out(kept);
  if (kept.size() < line.size()) out += "...";
  return out;
}

std::string step_tool_name(const ParsedStep& step) {
  if (step.action) return step.action->tool;
  if (step.skipped_read) return *step.skipped_read;
  return step.wait_for ? "wait_for" : "expect";
}

bool step_needs_window_resolution(const SearchTarget& scope, const Json& arguments, std::string_view tool,
                                  const tool::ToolRegistry* registry) {
  if (scope.app || scope.window) return true;
  if (arguments.is_object() && arguments.contains("pid")) return false;
  if (!scope.pid && !scope.window_id) return false;
  return registry != nullptr && tool_accepts_argument(*registry, tool, "pid");
}

bool apply_default_window(Json& arguments, const std::optional<SearchWindow>& window) {
  if (!arguments.is_object()) return false;
  if (arguments.contains("pid") && arguments.contains("window_id")) return true;
  if (!window) return false;
  if (!arguments.contains("pid")) arguments["pid"] = window->pid;
  if (!arguments.contains("window_id")) arguments["window_id"] = window->window_id;
  return true;
}

std::expected<StepOutcome, pipeline::Cancelled> run_step(const ParsedStep& step, BatchContext& batch) {
  const std::size_t index = batch.step_index;
  const std::size_t number = index + 1;
  const std::string tool = step_tool_name(step);
  const bool check_only = !step.action && !step.skipped_read;

  // 1.
  Json report = Json::object();
  report["index"] = index;
  report["tool"] = tool;
  std::vector<std::string> notes;

  // 2. A read between actions does not run.
  if (step.skipped_read) {
    report["ok"] = true;
    report["skipped"] = true;
    report["message"] = std::string(kSkippedReadMessage);
    return StepOutcome{fmt::format("{}. {} {}", number, tool, kSkippedReadMessage), std::move(report), true};
  }
  if (batch.driver == nullptr) {
    return fail_step(index, tool, step.action ? StepPhase::action : StepPhase::wait_for, "no_driver",
                     "the batch has no driver to run its steps through", std::move(report));
  }

  const StepCalls calls(batch);
  const locate::LocateCallContext locate_call = calls.locate();

  // 3. The check before the action, in the inherited scope only.
  if (step.wait_for) {
    const locate::ElementQuery& check = *step.wait_for;
    const std::string description = locate::format_element_row(check);
    auto held = locate::locate_element(locate_call, batch, check, batch.inherited_scope);
    if (calls.stopped()) return std::unexpected(pipeline::Cancelled{});
    if (!held) {
      if (held.error().window) batch.current_window = held.error().window;
      return fail_step(index, tool, StepPhase::wait_for, held.error().code,
                       fmt::format("{} did not hold: {}", description, held.error().message), std::move(report));
    }
    if (held->window) batch.current_window = held->window;
    if (names_window(check.target)) batch.inherited_scope = check.target;
    report["wait_for"] = Json{{"ok", true}, {"waited_ms", static_cast<std::uint64_t>(held->elapsed.count())}};
    notes.push_back(fmt::format("waited {} ms for {}", held->elapsed.count(), description));
  }

  // 4. to 7. The action.
  if (step.action) {
    const StepAction& action = *step.action;
    Json arguments = action.arguments;
    const tool::ToolRegistry* registry = batch.registry.get();

    // The target: the step's own scope, else the inherited one.
    SearchTarget scope;
    if (names_window(action.target)) {
      batch.inherited_scope = action.target;
      scope = action.target;
    } else {
      scope = batch.inherited_scope;
    }
    const locate::ElementLocator& locator = action.locator;
    if (locator.role || locator.name || locator.text) {
      auto found = locate::match_locator(
          locate::LocateRequest{locate_call, batch, scope, locator, action.tool, action.timeout});
      if (calls.stopped()) return std::unexpected(pipeline::Cancelled{});
      if (!found) {
        if (found.error().window) batch.current_window = found.error().window;
        return fail_step(index, tool, StepPhase::find, found.error().code, found.error().message, std::move(report));
      }
      const Json* token = find_member(found->element, "element_token");
      arguments["pid"] = found->window.pid;
      arguments["window_id"] = found->window.window_id;
      arguments["element_token"] = token != nullptr && token->is_string() ? *token : Json("");
      const std::string element = tool::describe_element(found->element);
      report["target"] = Json{{"window", locate::search_window_json(found->window)}, {"element", element}};
      notes.push_back(fmt::format("on {} in {}", element, locate::describe_search_window(found->window)));
      batch.current_window = found->window;
    } else if (step_needs_window_resolution(scope, arguments, action.tool, registry)) {
      auto resolved = locate::resolve_single_window(locate_call, scope);
      if (calls.stopped()) return std::unexpected(pipeline::Cancelled{});
      if (!resolved) {
        if (resolved.error().window) batch.current_window = resolved.error().window;
        return fail_step(index, tool, StepPhase::find, resolved.error().code, resolved.error().message,
                         std::move(report));
      }
      arguments["pid"] = resolved->pid;
      if (registry != nullptr && tool_accepts_argument(*registry, action.tool, "window_id") &&
          !arguments.contains("window_id")) {
        arguments["window_id"] = resolved->window_id;
      }
      report["target"] = Json{{"window", locate::search_window_json(*resolved)}};
      batch.current_window = *resolved;
    } else {
      const auto pid = signed_member(arguments, "pid");
      const auto window_id = unsigned_member(arguments, "window_id");
      if (pid && window_id) {
        batch.current_window = bare_window(*pid, *window_id);
      } else if (registry != nullptr) {
        if (const auto looked_up = registry->element_token_window(arguments)) {
          if (!names_window(batch.inherited_scope)) {
            batch.inherited_scope = SearchTarget{};
            batch.inherited_scope.pid = looked_up->first;
            batch.inherited_scope.window_id = looked_up->second;
          }
          batch.current_window = bare_window(looked_up->first, looked_up->second);
        }
      }
    }

    // 6. The call, then its second chance.
    auto first = calls.call(action.tool, arguments);
    if (!first) return std::unexpected(pipeline::Cancelled{});
    ActionRun run{action.tool, arguments, std::move(*first)};
    auto second = give_second_chance(calls, batch, run, report, arguments, number);
    if (!second) return std::unexpected(pipeline::Cancelled{});

    // 7. The outcome.
    std::string message = first_result_line(run.result);
    if (is_refused(run.result)) {
      if (second->resend_hint) message += *second->resend_hint;
      if (second->foreground_retried) {
        message = "background delivery was refused, and the foreground retry failed: " + message;
      }
      if (second->recovery_note) message = fmt::format("{}, but: {}", *second->recovery_note, message);
      report["ok"] = false;
      report["message"] = message;
      if (run.result.structured_content && run.result.structured_content->is_object()) {
        const Json& structured = *run.result.structured_content;
        if (const Json* code = find_member(structured, "code"); code != nullptr && code->is_string()) {
          report["code"] = *code;
        }
        for (const char* key : {"hint", "next_call"}) {
          if (const Json* value = find_member(structured, key)) report[key] = *value;
        }
      }
      set_step_phase(report, StepPhase::action);
      return StepOutcome{failure_line(index, tool, StepPhase::action, message), std::move(report), false};
    }
    if (second->foreground_retried) notes.push_back("background delivery was refused, so it ran in the foreground");
    if (second->recovery_note) notes.push_back(*second->recovery_note);
    report["ok"] = true;
    report["message"] = message;
    if (!message.empty()) notes.insert(notes.begin(), message);
  }

  // 8. The checks after the action.
  if (!step.expect.empty()) {
    SearchTarget scope = batch.inherited_scope;
    if (!names_window(scope) && batch.current_window) {
      scope = SearchTarget{};
      scope.pid = batch.current_window->pid;
      scope.window_id = batch.current_window->window_id;
    }
    Json results = Json::array();
    const std::size_t count = step.expect.size();
    for (std::size_t k = 0; k < count; ++k) {
      const locate::ElementQuery& check = step.expect[k];
      auto held = locate::locate_element(locate_call, batch, check, scope);
      if (calls.stopped()) return std::unexpected(pipeline::Cancelled{});
      if (!held) {
        if (held.error().window) batch.current_window = held.error().window;
        std::string message = held.error().message;
        if (count >= 2) message = fmt::format("expect {} of {}: {}", k + 1, count, message);
        report["ok"] = false;
        report["code"] = held.error().code;
        report["message"] = message;
        report["expect"] = std::move(results);
        set_step_phase(report, StepPhase::expect);
        return StepOutcome{failure_line(index, tool, StepPhase::expect, message), std::move(report), false};
      }
      if (held->window && (!batch.current_window || check_only)) batch.current_window = held->window;
      if (check_only && names_window(check.target)) batch.inherited_scope = check.target;
      Json result = Json::object();
      result["ok"] = true;
      result["check"] = locate::format_element_row(check);
      result["observed"] = held->description ? Json(*held->description) : Json(nullptr);
      result["waited_ms"] = static_cast<std::uint64_t>(held->elapsed.count());
      results.push_back(std::move(result));
    }
    notes.push_back(fmt::format("{} check(s) held", count));
    report["expect"] = std::move(results);
  }

  // 9.
  report["ok"] = true;
  const std::string joined = join_notes(notes);
  if (!report.contains("message")) report["message"] = joined;
  std::string line = fmt::format("{}. {} ok", number, tool);
  if (!notes.empty()) line += ": " + joined;
  return StepOutcome{std::move(line), std::move(report), true};
}

}  // namespace zor::driver::core::steps
