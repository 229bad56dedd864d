#include "driver/core/expectation/verify_state.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/tool/frame.h"
#include "driver/contract/reading.h"
#include "driver/contract/schema.h"
#include "driver/contract/verification/verify_state.h"
#include "driver/core/expectation/predicate.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::expectation {
namespace {

namespace verification = contract::verification;
using contract::Record;
using contract::Unknown;
namespace fields = contract::fields;

constexpr std::string_view kVerifyStateName = "verify_state";
constexpr std::size_t kMaxPredicates = 8;
constexpr std::uint64_t kMaxTimeoutMs = 10000;
constexpr std::uint64_t kDefaultTimeoutMs = 5000;
constexpr std::uint64_t kMaxStableSamples = 5;
constexpr std::uint64_t kDefaultStableSamples = 2;
constexpr std::chrono::milliseconds kSamplePause{100};

// The arguments as the tool types them: the pid is signed so that 0 and
// negative pids reach the tool's own message, and the bounds are checked
// after reading, each with its own text.
struct VerifyStateArguments {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
  std::vector<verification::StatePredicate> expect;
  std::optional<std::string> session;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> stable_samples;
  std::optional<bool> include_screenshot;
};

const Record<VerifyStateArguments>& verify_state_arguments_record() {
  static const Record<VerifyStateArguments> record(
      "VerifyStateInput",
      {fields::required("pid", &VerifyStateArguments::pid, contract::read_i64),
       fields::required("window_id", &VerifyStateArguments::window_id, contract::read_u64),
       fields::required("expect", &VerifyStateArguments::expect,
                        [](const Json& value) {
                          return contract::read_sequence(value, verification::read_state_predicate);
                        }),
       fields::optional("session", &VerifyStateArguments::session, contract::read_string, true),
       fields::optional("timeout_ms", &VerifyStateArguments::timeout_ms, contract::read_u64, true),
       fields::optional("stable_samples", &VerifyStateArguments::stable_samples, contract::read_u64, true),
       fields::optional("include_screenshot", &VerifyStateArguments::include_screenshot, contract::read_bool, true)},
      {.unknown = Unknown::refuse});
  return record;
}

bool selector_text_blank(const std::optional<std::string>& text) {
  return text && unicode::trim_unicode_space(*text).empty();
}

// The first refusal of the request's bounds, in their fixed order.
std::optional<std::string> verify_state_refusal(const VerifyStateArguments& arguments) {
  if (arguments.pid < 1) return "verify_state requires pid > 0";
  if (arguments.expect.empty() || arguments.expect.size() > kMaxPredicates) {
    return "verify_state requires between 1 and 8 predicates";
  }
  if (arguments.timeout_ms && *arguments.timeout_ms > kMaxTimeoutMs) {
    return "verify_state timeout_ms must be between 0 and 10000";
  }
  if (arguments.stable_samples && (*arguments.stable_samples < 1 || *arguments.stable_samples > kMaxStableSamples)) {
    return "verify_state stable_samples must be between 1 and 5";
  }
  if (arguments.timeout_ms.value_or(kDefaultTimeoutMs) == 0 && arguments.stable_samples.value_or(1) > 1) {
    return "verify_state timeout_ms=0 requires stable_samples=1 because only one sample is possible";
  }
  for (std::size_t i = 0; i < arguments.expect.size(); ++i) {
    const auto& element = arguments.expect[i].element;
    if (!element) continue;
    const std::string prefix = "verify_state predicate " + std::to_string(i) + " ";
    if (element->exists == false) {
      return prefix + "element.exists=false is unsupported because element snapshots are not exhaustive";
    }
    if (selector_text_blank(element->selector.role)) return prefix + "selector role must not be empty";
    if (selector_text_blank(element->selector.label_contains)) {
      return prefix + "selector label_contains must not be empty";
    }
  }
  return std::nullopt;
}

VerificationStatus overall_status(const std::vector<PredicateOutcome>& outcomes) {
  const auto any = [&](VerificationStatus status) {
    return std::any_of(outcomes.begin(), outcomes.end(), [&](const auto& o) { return o.status == status; });
  };
  if (any(VerificationStatus::unsatisfied)) return VerificationStatus::unsatisfied;
  if (any(VerificationStatus::unknown)) return VerificationStatus::unknown;
  return VerificationStatus::satisfied;
}

std::uint64_t saturating_elapsed_ms(Clock::Steady start, Clock::Steady end) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  if (elapsed <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed);
}

// Waits on `clock` until `until`; false when the call was stopped first.
bool pause_between_samples(Clock& clock, Clock::Steady until, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, never_notified, until, stop, [] { return false; });
  return !stop.stop_requested();
}

tool::ToolResult verify_state_cancelled() { return contract::tool_error_result_from_str("verify_state was cancelled"); }

}  // namespace

tool::ToolDefinition verify_state_definition_from(const tool::ContractCatalogView& catalog) {
  const auto entry = catalog.find_entry(kVerifyStateName);
  if (!entry || entry->input_schema == nullptr) {
    contract::schema::contract_fault("verify_state contract must be published");
  }
  return tool::ToolDefinition{std::string(entry->name), std::string(entry->description), *entry->input_schema,
                              entry->annotations};
}

const tool::ToolDefinition& verify_state_definition() {
  static const tool::ToolDefinition definition = verify_state_definition_from(tool::process_contract_catalog());
  return definition;
}

tool::ToolResult verify_state_run(const VerificationObserver& observer, Clock& clock,
                                  const tool::CallContext& context, Json arguments) {
  auto read = tool::read_typed_tool_input(kVerifyStateName, verify_state_arguments_record(), arguments);
  if (!read) {
    return std::move(read.error());
  }
  const VerifyStateArguments& request = *read;
  if (auto refusal = verify_state_refusal(request)) {
    return contract::tool_error_result_from_string(std::move(*refusal));
  }

  const std::uint64_t timeout_ms = request.timeout_ms.value_or(kDefaultTimeoutMs);
  const std::uint64_t required_samples = timeout_ms == 0 ? 1 : request.stable_samples.value_or(kDefaultStableSamples);
  const bool include_elements = std::any_of(request.expect.begin(), request.expect.end(),
                                            [](const auto& predicate) { return predicate.element.has_value(); });

  const Clock::Steady start = clock.now();
  const Clock::Steady deadline = start + std::chrono::milliseconds(timeout_ms);
  std::uint64_t samples = 0;
  std::uint64_t satisfied_streak = 0;
  bool stable = false;
  std::vector<PredicateOutcome> outcomes;
  outcomes.reserve(request.expect.size());

  for (;;) {
    if (context.stop.stop_requested()) return verify_state_cancelled();
    ++samples;
    auto look = observer.observe(context, request.pid, request.window_id, include_elements, false);
    if (context.stop.stop_requested()) return verify_state_cancelled();
    outcomes.clear();
    for (std::size_t i = 0; i < request.expect.size(); ++i) {
      if (look) {
        outcomes.push_back(evaluate_state_predicate(request.expect[i], i, *look));
      } else {
        Json observed = Json::object();
        observed["error"] = look.error();
        outcomes.push_back(PredicateOutcome{std::move(observed), i, VerificationStatus::unknown,
                                            UnknownReason::observation_unavailable});
      }
    }
    if (overall_status(outcomes) == VerificationStatus::satisfied) {
      if (++satisfied_streak >= required_samples) {
        stable = true;
        break;
      }
    } else {
      satisfied_streak = 0;
    }
    if (timeout_ms == 0) break;
    const Clock::Steady now = clock.now();
    if (now >= deadline) break;
    const auto pause = std::min<Clock::Steady::duration>(kSamplePause, deadline - now);
    if (!pause_between_samples(clock, now + pause, context.stop)) return verify_state_cancelled();
  }

  VerificationStatus status = overall_status(outcomes);
  if (status == VerificationStatus::satisfied && !stable) {
    // The deadline cut the streak short: one satisfied sample proves no
    // stable state.
    for (PredicateOutcome& outcome : outcomes) {
      outcome.status = VerificationStatus::unknown;
      outcome.unknown_reason = UnknownReason::stability_unproven;
    }
    status = overall_status(outcomes);
  }
  const std::uint64_t elapsed_ms = saturating_elapsed_ms(start, clock.now());

  verification::VerifyStateOutput output;
  output.status = status;
  output.stable = stable;
  output.elapsed_ms = elapsed_ms;
  output.samples = samples;
  output.predicates.reserve(outcomes.size());
  for (const PredicateOutcome& outcome : outcomes) output.predicates.push_back(publish_outcome(outcome));

  tool::ToolResult result = contract::tool_result_text(
      "verify_state: " + std::string(contract::enum_name(status)) + " after " + std::to_string(samples) +
      " sample(s) in " + std::to_string(elapsed_ms) + " ms");
  result.structured_content = verification::to_json(output);

  if (request.include_screenshot == true) {
    auto evidence = observer.observe(context, request.pid, request.window_id, false, true);
    if (context.stop.stop_requested()) return verify_state_cancelled();
    // A window that cannot be captured leaves the verdict as it is.
    if (evidence) {
      for (contract::ContentItem& image : evidence->images) result.content.push_back(std::move(image));
    }
  }
  return result;
}

VerifyStateTool::VerifyStateTool(std::shared_ptr<const VerificationObserver> observer, Clock& clock)
    : observer_(std::move(observer)), clock_(clock) {}

const tool::ToolDefinition& VerifyStateTool::definition() const { return verify_state_definition(); }

tool::ToolResult VerifyStateTool::call(const tool::CallContext& context, Json arguments) const {
  return verify_state_run(*observer_, clock_, context, std::move(arguments));
}

}  // namespace zor::driver::core::expectation
