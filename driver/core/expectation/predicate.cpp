#include "driver/core/expectation/predicate.h"

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "driver/core/steps/row_checks.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::expectation {
namespace {

using contract::verification::BoundsExpectation;
using contract::verification::ElementPredicate;
using contract::verification::WindowPredicate;

constexpr double kDefaultTolerancePx = 1.0;

PredicateOutcome judged(std::uint64_t index, VerificationStatus status, std::optional<Json> observed = std::nullopt) {
  return PredicateOutcome{std::move(observed), index, status, std::nullopt};
}

PredicateOutcome judged_unknown(std::uint64_t index, UnknownReason reason,
                                std::optional<Json> observed = std::nullopt) {
  return PredicateOutcome{std::move(observed), index, VerificationStatus::unknown, reason};
}

Json observed_exists(bool found) {
  Json out = Json::object();
  out["exists"] = found;
  return out;
}

Json observed_window_bounds(const Json& bounds) {
  Json out = observed_exists(true);
  out["bounds"] = bounds;
  return out;
}

Json observed_matches(std::size_t count) {
  Json out = Json::object();
  out["matches"] = static_cast<std::uint64_t>(count);
  return out;
}

bool predicate_text_is_blank(const std::optional<std::string>& text) {
  return text && unicode::trim_unicode_space(*text).empty();
}

bool row_flag_is_true(const Json& element, std::string_view key) {
  const Json* value = find_member(element, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

PredicateOutcome evaluate_window_predicate(const WindowPredicate& predicate, std::uint64_t index,
                                           const VerificationSample& sample) {
  const bool found = sample.window.has_value();
  if (!predicate.exists && !predicate.bounds) {
    return judged_unknown(index, UnknownReason::invalid_predicate);
  }
  if (predicate.exists && *predicate.exists != found) {
    return judged(index, VerificationStatus::unsatisfied, observed_exists(found));
  }
  if (!found) {
    // `exists` is absent or false here.
    if (!predicate.bounds) return judged(index, VerificationStatus::satisfied, observed_exists(false));
    return judged_unknown(index, UnknownReason::target_missing, observed_exists(false));
  }
  const Json* bounds = find_member(*sample.window, "bounds");
  if (!predicate.bounds) {
    return judged(index, VerificationStatus::satisfied, observed_window_bounds(bounds ? *bounds : Json(nullptr)));
  }
  if (bounds == nullptr) {
    return judged_unknown(index, UnknownReason::unsupported_predicate, observed_exists(true));
  }
  const BoundsExpectation& expected = *predicate.bounds;
  const double tolerance = expected.tolerance_px.value_or(kDefaultTolerancePx);
  const std::pair<const char*, double> edges[] = {
      {"x", expected.x}, {"y", expected.y}, {"width", expected.width}, {"height", expected.height}};
  bool within = true;
  for (const auto& [key, wanted] : edges) {
    const Json* seen = find_member(*bounds, key);
    if (seen == nullptr || !seen->is_number()) {
      return judged_unknown(index, UnknownReason::unsupported_predicate, observed_window_bounds(*bounds));
    }
    // Written so that a difference that is not a number never satisfies.
    if (!(std::fabs(seen->get<double>() - wanted) <= tolerance)) within = false;
  }
  return judged(index, within ? VerificationStatus::satisfied : VerificationStatus::unsatisfied,
                observed_window_bounds(*bounds));
}

// The one trusted candidate against the predicate's expectations, in order:
// a missing key is unknown, a different value (JSON type included) is
// unsatisfied.
PredicateOutcome compare_matched_element(const ElementPredicate& predicate, std::uint64_t index,
                                         const Json& element) {
  std::vector<std::pair<const char*, Json>> expectations;
  if (predicate.value_equals) expectations.emplace_back("value", Json(*predicate.value_equals));
  if (predicate.enabled) expectations.emplace_back("enabled", Json(*predicate.enabled));
  if (predicate.selected) expectations.emplace_back("selected", Json(*predicate.selected));
  for (const auto& [key, wanted] : expectations) {
    const Json* seen = find_member(element, key);
    if (seen == nullptr) {
      return judged_unknown(index, UnknownReason::unsupported_predicate, steps::summarize_row(element));
    }
    if (!strict_equal(*seen, wanted)) {
      return judged(index, VerificationStatus::unsatisfied, steps::summarize_row(element));
    }
  }
  return judged(index, VerificationStatus::satisfied, steps::summarize_row(element));
}

PredicateOutcome evaluate_element_predicate(const ElementPredicate& predicate, std::uint64_t index,
                                            const VerificationSample& sample) {
  const auto& selector = predicate.selector;
  if (predicate.exists == false || (!selector.role && !selector.label_contains) ||
      predicate_text_is_blank(selector.role) || predicate_text_is_blank(selector.label_contains)) {
    return judged_unknown(index, UnknownReason::invalid_predicate);
  }
  if (!sample.window) {
    Json observed = Json::object();
    observed["window_exists"] = false;
    return judged_unknown(index, UnknownReason::target_missing, std::move(observed));
  }
  if (!sample.elements || sample.degraded) {
    return judged_unknown(index,
                          sample.degraded ? UnknownReason::untrusted_source : UnknownReason::observation_unavailable);
  }

  const std::span<const Json> elements(*sample.elements);
  std::vector<const Json*> actionable;
  std::vector<const Json*> display_only;
  for (const Json* match : steps::find_rows_by_role_and_label(elements, selector)) {
    (row_flag_is_true(*match, "display_only") ? display_only : actionable).push_back(match);
  }
  // Display-only rows count only when no actionable row matches.
  const std::vector<const Json*>& candidates = actionable.empty() ? display_only : actionable;
  const steps::ElementIndexMap by_index(elements);

  if (candidates.empty()) {
    for (const Json& element : elements) {
      if (steps::row_in_web_content(element, by_index)) {
        Json observed = observed_matches(0);
        observed["elements_complete"] = sample.elements_complete;
        observed["contains_untrusted_region"] = true;
        return judged_unknown(index, UnknownReason::untrusted_source, std::move(observed));
      }
    }
    if (!sample.elements_complete) {
      Json observed = observed_matches(0);
      observed["elements_complete"] = false;
      observed["contains_untrusted_region"] = false;
      return judged_unknown(index, UnknownReason::observation_unavailable, std::move(observed));
    }
    if (predicate.exists == true) {
      return judged(index, VerificationStatus::unsatisfied, observed_matches(0));
    }
    return judged_unknown(index, UnknownReason::target_missing, observed_matches(0));
  }

  std::vector<const Json*> trusted;
  for (const Json* candidate : candidates) {
    if (!steps::row_in_web_content(*candidate, by_index)) trusted.push_back(candidate);
  }
  if (trusted.empty()) {
    return judged_unknown(index, UnknownReason::untrusted_source, observed_matches(candidates.size()));
  }
  if (trusted.size() > 1) {
    if (!predicate.value_equals && !predicate.enabled && !predicate.selected) {
      return judged(index, VerificationStatus::satisfied, observed_matches(trusted.size()));
    }
    return judged_unknown(index, UnknownReason::multi_match, observed_matches(trusted.size()));
  }
  return compare_matched_element(predicate, index, *trusted.front());
}

}  // namespace

PredicateOutcome evaluate_state_predicate(const StatePredicate& predicate, std::uint64_t index,
                                          const VerificationSample& sample) {
  if (predicate.window.has_value() == predicate.element.has_value()) {
    return judged_unknown(index, UnknownReason::invalid_predicate);
  }
  if (predicate.window) return evaluate_window_predicate(*predicate.window, index, sample);
  return evaluate_element_predicate(*predicate.element, index, sample);
}

contract::verification::PredicateOutcome publish_outcome(const PredicateOutcome& outcome) {
  contract::verification::PredicateOutcome out;
  out.index = outcome.index;
  out.status = outcome.status;
  out.unknown_reason = outcome.unknown_reason;
  if (outcome.observed) out.observed_json = steps::json_text_capped(*outcome.observed);
  return out;
}

}  // namespace zor::driver::core::expectation
