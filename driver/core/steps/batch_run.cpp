#include "driver/core/steps/batch_run.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/steps/batch_report.h"

namespace zor::driver::core::steps {
namespace {

using locate::SearchTarget;
using locate::SearchWindow;

constexpr std::string_view kFocusPhrase = "of the same app holds focus";
constexpr std::string_view kWindowIdMarker = "window_id ";

// The decimal number at the start of `text`, when it has digits and fits.
std::optional<std::uint64_t> leading_u64(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The window the message says holds focus, when it names one before the
// phrase.
std::optional<std::uint64_t> focused_dialog_id(std::string_view message) {
  const std::size_t phrase = message.find(kFocusPhrase);
  if (phrase == std::string_view::npos) return std::nullopt;
  const std::string_view before = message.substr(0, phrase);
  const std::size_t marker = before.rfind(kWindowIdMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  return leading_u64(before.substr(marker + kWindowIdMarker.size()));
}

// Waits `delay` on `clock` unless `stop` is requested first; true when it
// was not.
bool pace(const Clock& clock, std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, changed, clock.now() + delay, stop, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

std::optional<std::uint64_t> baseline_max_elements(const std::optional<Json>& observe) {
  if (!observe || !observe->is_object()) return std::nullopt;
  if (observe->contains("query") || observe->contains("max_depth")) return std::nullopt;
  const Json* since = find_member(*observe, "since");
  if (since == nullptr || !since->is_string() || since->get_ref<const std::string&>() != "latest") return std::nullopt;
  const Json* max = find_member(*observe, "max_elements");
  if (max == nullptr || !max->is_number_integer()) return std::nullopt;
  if (!max->is_number_unsigned() && max->get<std::int64_t>() < 0) return std::nullopt;
  return max->get<std::uint64_t>();
}

StepOutcome time_budget_outcome(std::size_t index, const ParsedStep& step) {
  return fail_step(index, step_tool_name(step), StepPhase::time_budget, "time_budget",
                   fmt::format("the batch used its {} s budget before this step", kBatchBudget.count()),
                   Json::object());
}

std::optional<RecoveryRead> recovery_for_failure(const Json& record, const std::optional<SearchWindow>& last) {
  if (!last || !record.is_object()) return std::nullopt;
  const Json* message_member = find_member(record, "message");
  if (message_member == nullptr || !message_member->is_string()) return std::nullopt;
  const std::string& message = message_member->get_ref<const std::string&>();

  if (const auto dialog = focused_dialog_id(message); dialog && *dialog != last->window_id) {
    return RecoveryRead{fmt::format("window {0} of the same app holds focus; its state follows, act on window_id {0}",
                                    *dialog),
                        SearchWindow{std::nullopt, std::nullopt, last->pid, *dialog, true}, false};
  }
  const Json* code = find_member(record, "code");
  const bool missing_screenshot = (code != nullptr && code->is_string() &&
                                   code->get_ref<const std::string&>() == "screenshot_context_missing") ||
                                  message.starts_with("No screenshot");
  if (missing_screenshot) {
    return RecoveryRead{fmt::format("window {} had no screenshot; one follows, take x,y from it", last->window_id),
                        *last, true};
  }
  return std::nullopt;
}

std::expected<BatchRun, pipeline::Cancelled> run_batch_loop(const ParsedBatch& batch, BatchContext& context,
                                                            const Clock& clock) {
  const Clock::Steady start = clock.now();
  const std::stop_token stop = context.calling != nullptr ? context.calling->stop : std::stop_token{};
  context.deadline = start + kBatchBudget;
  context.session = batch.session;
  context.baseline_max_elements = baseline_max_elements(batch.observe);
  context.inherited_scope = SearchTarget{batch.default_pid, batch.default_window_id, batch.default_app,
                                         batch.default_window};
  context.current_window = std::nullopt;
  if (batch.default_pid && batch.default_window_id) {
    context.current_window = SearchWindow{std::nullopt, std::nullopt, *batch.default_pid, *batch.default_window_id, true};
  }
  context.foreground_fallback = batch.foreground_fallback;
  if (!context.registry) context.registry = batch.registry;

  BatchRun run;
  for (std::size_t index = 0; index < batch.steps.size(); ++index) {
    const ParsedStep& step = batch.steps[index];
    if (index > 0 && batch.delay.count() > 0 && !pace(clock, batch.delay, stop)) {
      return std::unexpected(pipeline::Cancelled{});
    }
    if (stop.stop_requested()) return std::unexpected(pipeline::Cancelled{});

    StepOutcome outcome;
    if (clock.now() - start >= kBatchBudget) {
      outcome = time_budget_outcome(index, step);
    } else {
      context.step_index = index;
      auto ran = run_step(step, context);
      if (!ran) return std::unexpected(ran.error());
      outcome = std::move(*ran);
    }
    if (!outcome.ok) {
      run.recovery = recovery_for_failure(outcome.report, context.current_window);
      if (run.recovery) context.current_window = run.recovery->target;
    }
    run.lines.push_back(std::move(outcome.line));
    run.records.push_back(std::move(outcome.report));
    if (!outcome.ok) {
      run.failed_step = index;
      break;
    }
  }
  run.last_window = context.current_window;
  return run;
}

std::expected<contract::ToolResult, pipeline::Cancelled> run_batch_steps(const tool::CallContext& calling,
                                                                         const pipeline::DriverContext& driver,
                                                                         ParsedBatch batch) {
  BatchContext context;
  context.driver = &driver;
  context.calling = &calling;
  context.registry = batch.registry;
  const Clock& clock = driver.clock != nullptr ? *driver.clock : system_clock();
  auto run = run_batch_loop(batch, context, clock);
  if (!run) return std::unexpected(run.error());

  // The end reads are nested steps of this call, without a hold on the
  // input lane of their own.
  tool::CallContext reads = calling;
  reads.batch_step = true;
  reads.input_lane = {};
  const EndReadCall call = [&](const std::string& tool, Json arguments) {
    if (reads.stop.stop_requested()) {
      return std::expected<contract::ToolResult, pipeline::Cancelled>(std::unexpected(pipeline::Cancelled{}));
    }
    return pipeline::bind_nested_action_to_session(driver, tool, std::move(arguments), &reads);
  };
  return build_batch_report(batch, std::move(*run), call);
}

}  // namespace zor::driver::core::steps
