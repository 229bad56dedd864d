#include "driver/contract/verification/verify_state.h"

#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::verification {
namespace {

using schema::typed;
using schema::bounded;

using schema::admit_null;
using schema::described;
using schema::ObjectSchema;

// An unsigned 64-bit integer as the generator writes it; the format goes
// when the schema is published.
Json u64_schema() {
  Json out = typed("integer");
  out["format"] = "uint64";
  out["minimum"] = 0;
  return out;
}

Json bounds_expectation_schema() {
  return ObjectSchema()
      .deny_unknown()
      .required("x", number_schema())
      .required("y", number_schema())
      .required("width", number_schema())
      .required("height", number_schema())
      .optional("tolerance_px", tolerance_schema())
      .build();
}

Json window_predicate_schema() {
  return ObjectSchema()
      .deny_unknown()
      .optional("exists", admit_null(typed("boolean")))
      .optional("bounds", admit_null(bounds_expectation_schema()))
      .build();
}

Json element_selector_schema() {
  return ObjectSchema()
      .deny_unknown()
      .optional("role", nonempty_string_schema())
      .optional("label_contains", nonempty_string_schema())
      .build();
}

Json element_predicate_schema() {
  return ObjectSchema()
      .deny_unknown()
      .required("selector", element_selector_schema())
      .optional("exists", described(boolean_schema(),
                                    "Assert that at least one trusted element matches the selector.\n\n"
                                    "Element walks are not yet exhaustive on every platform, so absence\n"
                                    "cannot be proven. `false` is rejected instead of returning an\n"
                                    "indefinitely-unknown predicate."))
      .optional("value_equals", admit_null(typed("string")))
      .optional("enabled", admit_null(typed("boolean")))
      .optional("selected", admit_null(typed("boolean")))
      .build();
}

Json state_predicate_schema() {
  return ObjectSchema()
      .deny_unknown()
      .optional("window", admit_null(window_predicate_schema()))
      .optional("element", admit_null(element_predicate_schema()))
      .build();
}

Json predicate_outcome_schema() {
  return ObjectSchema()
      .required("index", u64_schema())
      .required("status", schema::enum_schema<VerificationStatus>())
      .required("unknown_reason", schema::any_of_null(schema::enum_schema<UnknownReason>()))
      .required("observed_json", described(schema::any_of_null(typed("string")),
                                           "Normalized, bounded JSON projection of the matched state."))
      .build();
}

// ---- Records ----

const Record<BoundsExpectation>& bounds_record() {
  static const Record<BoundsExpectation> record(
      "BoundsExpectation",
      {fields::required("x", &BoundsExpectation::x, read_f64), fields::required("y", &BoundsExpectation::y, read_f64),
       fields::required("width", &BoundsExpectation::width, read_f64),
       fields::required("height", &BoundsExpectation::height, read_f64),
       fields::optional("tolerance_px", &BoundsExpectation::tolerance_px, read_f64, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<WindowPredicate>& window_record() {
  static const Record<WindowPredicate> record(
      "WindowPredicate",
      {fields::optional("exists", &WindowPredicate::exists, read_bool, true),
       fields::optional("bounds", &WindowPredicate::bounds, read_bounds_expectation, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ElementSelector>& selector_record() {
  static const Record<ElementSelector> record(
      "ElementSelector",
      {fields::optional("role", &ElementSelector::role, read_string, true),
       fields::optional("label_contains", &ElementSelector::label_contains, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ElementPredicate>& element_record() {
  static const Record<ElementPredicate> record(
      "ElementPredicate",
      {fields::required("selector", &ElementPredicate::selector, read_element_selector),
       fields::optional("exists", &ElementPredicate::exists, read_bool, true),
       fields::optional("value_equals", &ElementPredicate::value_equals, read_string, true),
       fields::optional("enabled", &ElementPredicate::enabled, read_bool, true),
       fields::optional("selected", &ElementPredicate::selected, read_bool, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<StatePredicate>& predicate_record() {
  static const Record<StatePredicate> record(
      "StatePredicate",
      {fields::optional("window", &StatePredicate::window, read_window_predicate, true),
       fields::optional("element", &StatePredicate::element, read_element_predicate, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<PredicateOutcome>& outcome_record() {
  // A missing `unknown_reason` or `observed_json` reads as null in the
  // object form; the array form needs all four elements.
  static const Record<PredicateOutcome> record(
      "PredicateOutcome",
      {fields::required("index", &PredicateOutcome::index, read_u64),
       fields::required("status", &PredicateOutcome::status, read_enum<VerificationStatus>),
       fields::optional("unknown_reason", &PredicateOutcome::unknown_reason, read_enum<UnknownReason>),
       fields::optional("observed_json", &PredicateOutcome::observed_json, read_string)},
      {.unknown = Unknown::skip});
  return record;
}

const Record<VerifyStateOutput>& output_record() {
  static const Record<VerifyStateOutput> record(
      "VerifyStateOutput",
      {fields::required("status", &VerifyStateOutput::status, read_enum<VerificationStatus>),
       fields::required("stable", &VerifyStateOutput::stable, read_bool),
       fields::required("elapsed_ms", &VerifyStateOutput::elapsed_ms, read_u64),
       fields::required("samples", &VerifyStateOutput::samples, read_u64),
       fields::required("predicates", &VerifyStateOutput::predicates,
                        [](const Json& value) { return read_sequence(value, read_predicate_outcome); })},
      {.unknown = Unknown::skip});
  return record;
}

}  // namespace

Json positive_integer_schema() { return bounded("integer", 1, std::nullopt); }
Json integer_schema() { return typed("integer"); }
Json string_schema() { return typed("string"); }

Json timeout_schema() {
  Json out = bounded("integer", 0, 10000);
  out["default"] = 5000;
  return out;
}

Json stable_samples_schema() {
  Json out = bounded("integer", 1, 5);
  out["default"] = 2;
  return out;
}

Json boolean_schema() { return typed("boolean"); }

Json nonempty_string_schema() {
  Json out = typed("string");
  out["minLength"] = 1;
  return out;
}

Json number_schema() { return typed("number"); }
Json tolerance_schema() { return bounded("number", 0, 100); }

Json verify_state_input_json_schema() {
  Json expect = schema::array_of(state_predicate_schema());
  expect["description"] = "One to eight predicates, combined with logical AND.";
  // The field's length bounds, in their array form.
  expect["minItems"] = 1;
  expect["maxItems"] = 8;
  return ObjectSchema()
      .deny_unknown()
      .required("pid", described(positive_integer_schema(), "Exact process whose window may be observed."))
      .required("window_id", described(integer_schema(), "Exact native window identifier."))
      .required("expect", std::move(expect))
      .optional("session", described(string_schema(),
                                     "For multi-call work, prefer a short public session label and repeat it on "
                                     "every call that\naccepts it. This field never selects capture modality or "
                                     "authorization."))
      .optional("timeout_ms", described(timeout_schema(), "Bounded wait. Zero performs one sample."))
      .optional("stable_samples",
                described(stable_samples_schema(), "Consecutive satisfied samples required before returning success."))
      .optional("include_screenshot",
                described(admit_null(typed("boolean")),
                          "Return the final window screenshot as image content for a multimodal\n"
                          "caller. The driver does not interpret that image."))
      .build();
}

Json verify_state_output_json_schema() {
  return ObjectSchema()
      .required("status", schema::enum_schema<VerificationStatus>())
      .required("stable", typed("boolean"))
      .required("elapsed_ms", u64_schema())
      .required("samples", u64_schema())
      .required("predicates", schema::array_of(predicate_outcome_schema()))
      .build();
}

Read<StatePredicate> read_state_predicate(const Json& value) { return predicate_record().read(value); }
Read<WindowPredicate> read_window_predicate(const Json& value) { return window_record().read(value); }
Read<BoundsExpectation> read_bounds_expectation(const Json& value) { return bounds_record().read(value); }
Read<ElementPredicate> read_element_predicate(const Json& value) { return element_record().read(value); }
Read<ElementSelector> read_element_selector(const Json& value) { return selector_record().read(value); }
Read<VerifyStateOutput> read_verify_state_output(const Json& value) { return output_record().read(value); }
Read<PredicateOutcome> read_predicate_outcome(const Json& value) { return outcome_record().read(value); }

Verdict validate_verify_state_output(const Json& value) { return verdict_of(read_verify_state_output(value)); }

Json to_json(const PredicateOutcome& outcome) {
  Json out = Json::object();
  out["index"] = outcome.index;
  out["status"] = enum_name(outcome.status);
  out["unknown_reason"] = value_or_null(outcome.unknown_reason);
  out["observed_json"] = value_or_null(outcome.observed_json);
  return out;
}

Json to_json(const VerifyStateOutput& output) {
  Json predicates = Json::array();
  for (const auto& outcome : output.predicates) {
    predicates.push_back(to_json(outcome));
  }
  Json out = Json::object();
  out["status"] = enum_name(output.status);
  out["stable"] = output.stable;
  out["elapsed_ms"] = output.elapsed_ms;
  out["samples"] = output.samples;
  out["predicates"] = std::move(predicates);
  return out;
}

}  // namespace zor::driver::contract::verification
