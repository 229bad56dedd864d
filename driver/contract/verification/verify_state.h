#pragma once

// The typed request and result of `verify_state`: the predicate grammar, the
// verdicts, their readers and JSON forms, the field schemas of the request,
// and the result validator the contract holds for the tool.
//
// Evaluating predicates (sampling, stability, matching) belongs to the tool;
// this module fixes only the forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::verification {

// ---- Request ----

// Expected window geometry; `tolerance_px` is 0 to 100 pixels.
struct BoundsExpectation {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<double> tolerance_px;
};

struct WindowPredicate {
  std::optional<bool> exists;
  std::optional<BoundsExpectation> bounds;
};

// Which elements a predicate is about. The schema asks for at least one
// character in each member; the evaluation checks that at call time.
struct ElementSelector {
  std::optional<std::string> role;
  std::optional<std::string> label_contains;
};

struct ElementPredicate {
  ElementSelector selector;
  // The schema admits false, but element walks cannot prove absence: the
  // verify_state evaluation must refuse `exists: false` as an invalid
  // predicate rather than report it unknown forever (the published
  // description says so).
  std::optional<bool> exists;
  std::optional<std::string> value_equals;
  std::optional<bool> enabled;
  std::optional<bool> selected;
};

struct StatePredicate {
  std::optional<WindowPredicate> window;
  std::optional<ElementPredicate> element;
};

// The request. Reading it from a call's arguments, and checking the
// published bounds (1 to 8 predicates, timeout 0..10000, 1..5 samples), is
// the evaluation's work.
struct VerifyStateInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::vector<StatePredicate> expect;
  std::optional<std::string> session;
  std::uint64_t timeout_ms = 5000;
  std::uint32_t stable_samples = 2;
  std::optional<bool> include_screenshot;
};

// ---- Result ----

enum class VerificationStatus { satisfied, unsatisfied, unknown };

enum class UnknownReason {
  invalid_predicate,
  unsupported_predicate,
  untrusted_source,
  multi_match,
  target_missing,
  observation_unavailable,
  stability_unproven
};

struct PredicateOutcome {
  std::uint64_t index = 0;
  VerificationStatus status = VerificationStatus::unknown;
  std::optional<UnknownReason> unknown_reason;
  // A JSON text of what was observed.
  std::optional<std::string> observed_json;
};

struct VerifyStateOutput {
  VerificationStatus status = VerificationStatus::unknown;
  bool stable = false;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t samples = 0;
  std::vector<PredicateOutcome> predicates;
};

// ---- Field schemas (each call returns a new object) ----

Json positive_integer_schema();  // {"type":"integer","minimum":1}
Json integer_schema();           // {"type":"integer"}
Json string_schema();            // {"type":"string"}
Json timeout_schema();           // {"type":"integer","minimum":0,"maximum":10000,"default":5000}
Json stable_samples_schema();    // {"type":"integer","minimum":1,"maximum":5,"default":2}
Json boolean_schema();           // {"type":"boolean"}
Json nonempty_string_schema();   // {"type":"string","minLength":1}
Json number_schema();            // {"type":"number"}
Json tolerance_schema();         // {"type":"number","minimum":0,"maximum":100}

// The generated root schemas, before publication.
Json verify_state_input_json_schema();
Json verify_state_output_json_schema();

// ---- Reading ----

// Request records: object or array form; unknown members refused; null in an
// optional member is the member left out.
Read<StatePredicate> read_state_predicate(const Json& value);
Read<WindowPredicate> read_window_predicate(const Json& value);
Read<BoundsExpectation> read_bounds_expectation(const Json& value);
Read<ElementPredicate> read_element_predicate(const Json& value);
Read<ElementSelector> read_element_selector(const Json& value);

// Result records: object form (unknown members skipped) or an array of
// exactly all members.
Read<VerifyStateOutput> read_verify_state_output(const Json& value);
Read<PredicateOutcome> read_predicate_outcome(const Json& value);

// The output validator of `verify_state`: reads the result; any result that
// reads passes.
Verdict validate_verify_state_output(const Json& value);

// The JSON form producers write: every member, unset ones as null.
Json to_json(const PredicateOutcome& outcome);
Json to_json(const VerifyStateOutput& output);

}  // namespace zor::driver::contract::verification

namespace zor::driver::contract {
template <>
struct EnumNames<verification::VerificationStatus> {
  static constexpr std::array<std::string_view, 3> values{"satisfied", "unsatisfied", "unknown"};
};
template <>
struct EnumNames<verification::UnknownReason> {
  static constexpr std::array<std::string_view, 7> values{
      "invalid_predicate", "unsupported_predicate",   "untrusted_source",  "multi_match",
      "target_missing",    "observation_unavailable", "stability_unproven"};
};
}  // namespace zor::driver::contract
