#include "driver/core/expectation/predicate.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::driver::core::expectation {
namespace {

namespace verification = contract::verification;

StatePredicate predicate_from(const char* text) {
  auto read = verification::read_state_predicate(Json::parse(text));
  EXPECT_TRUE(read) << text << ": " << read.error();
  return read ? *read : StatePredicate{};
}

VerificationSample listed_window_sample(const char* record) {
  VerificationSample sample;
  sample.window = Json::parse(record);
  return sample;
}

VerificationSample element_sample(const char* rows, bool complete = true) {
  VerificationSample sample = listed_window_sample(R"({"window_id": 8, "pid": 1234})");
  sample.elements = Json::parse(rows).get<std::vector<Json>>();
  sample.degraded = false;
  sample.elements_complete = complete;
  return sample;
}

struct JudgementCase {
  const char* label;
  const char* predicate;
  VerificationSample sample;
  VerificationStatus status;
  std::optional<UnknownReason> reason;
  const char* observed;  // compact JSON, or null for none
};

void expect_judgements(const std::vector<JudgementCase>& cases) {
  for (const auto& c : cases) {
    const PredicateOutcome outcome = evaluate_state_predicate(predicate_from(c.predicate), 3, c.sample);
    EXPECT_EQ(outcome.index, 3u) << c.label;
    EXPECT_EQ(contract::enum_name(outcome.status), contract::enum_name(c.status)) << c.label;
    EXPECT_EQ(outcome.unknown_reason.has_value(), c.reason.has_value()) << c.label;
    if (outcome.unknown_reason && c.reason) {
      EXPECT_EQ(contract::enum_name(*outcome.unknown_reason), contract::enum_name(*c.reason)) << c.label;
    }
    if (c.observed == nullptr) {
      EXPECT_FALSE(outcome.observed) << c.label << ": " << compact(outcome.observed.value_or(Json()));
    } else {
      EXPECT_EQ(outcome.observed ? compact(*outcome.observed) : "(none)", c.observed) << c.label;
    }
  }
}

constexpr auto kSatisfied = VerificationStatus::satisfied;
constexpr auto kUnsatisfied = VerificationStatus::unsatisfied;
constexpr auto kUnknown = VerificationStatus::unknown;

TEST(EvaluateStatePredicate, WindowExistenceAndBounds) {
  const VerificationSample missing;
  const auto at = [](const char* bounds) {
    return listed_window_sample((std::string(R"({"window_id": 8, "pid": 1234, "bounds": )") + bounds + "}").c_str());
  };
  const VerificationSample framed = at(R"({"x": 10, "y": -20, "width": 800.5, "height": 600})");
  const std::string framed_seen = R"({"exists":true,"bounds":{"x":10,"y":-20,"width":800.5,"height":600}})";
  expect_judgements({
      {"absent, exists false", R"({"window": {"exists": false}})", missing, kSatisfied, {}, R"({"exists":false})"},
      {"absent, bounds", R"({"window": {"bounds": {"x": 0, "y": 0, "width": 1, "height": 1}}})", missing, kUnknown,
       UnknownReason::target_missing, R"({"exists":false})"},
      {"absent, exists true and bounds",
       R"({"window": {"exists": true, "bounds": {"x": 0, "y": 0, "width": 1, "height": 1}}})", missing, kUnsatisfied,
       {}, R"({"exists":false})"},
      {"absent, exists false and bounds",
       R"({"window": {"exists": false, "bounds": {"x": 0, "y": 0, "width": 1, "height": 1}}})", missing, kUnknown,
       UnknownReason::target_missing, R"({"exists":false})"},
      {"listed, exists false", R"({"window": {"exists": false}})", framed, kUnsatisfied, {}, R"({"exists":true})"},
      {"listed, nothing asked", R"({"window": {"exists": null}})", framed, kUnknown, UnknownReason::invalid_predicate,
       nullptr},
      {"listed, exists true", R"({"window": {"exists": true}})", framed, kSatisfied, {}, framed_seen.c_str()},
      {"listed without bounds, exists true", R"({"window": {"exists": true}})",
       listed_window_sample(R"({"window_id": 8, "pid": 1234})"), kSatisfied, {}, R"({"exists":true,"bounds":null})"},
      {"bounds exact", R"({"window": {"bounds": {"x": 10, "y": -20, "width": 800.5, "height": 600}}})", framed,
       kSatisfied, {}, framed_seen.c_str()},
      {"off by the default tolerance", R"({"window": {"bounds": {"x": 11, "y": -21, "width": 799.5, "height": 601}}})",
       framed, kSatisfied, {}, framed_seen.c_str()},
      {"off by more than the default", R"({"window": {"bounds": {"x": 10, "y": -20, "width": 800.5, "height": 601.01}}})",
       framed, kUnsatisfied, {}, framed_seen.c_str()},
      {"off by exactly tolerance_px",
       R"({"window": {"bounds": {"x": 15, "y": -20, "width": 800.5, "height": 600, "tolerance_px": 5}}})", framed,
       kSatisfied, {}, framed_seen.c_str()},
      {"off by a hair more than tolerance_px",
       R"({"window": {"bounds": {"x": 15.000001, "y": -20, "width": 800.5, "height": 600, "tolerance_px": 5}}})",
       framed, kUnsatisfied, {}, framed_seen.c_str()},
      {"tolerance 0", R"({"window": {"bounds": {"x": 10, "y": -20, "width": 800.5, "height": 600.5, "tolerance_px": 0}}})",
       framed, kUnsatisfied, {}, framed_seen.c_str()},
      {"unsigned and float numbers read alike",
       R"({"window": {"bounds": {"x": 10.0, "y": -20, "width": 800.5, "height": 600.0, "tolerance_px": 0}}})", framed,
       kSatisfied, {}, framed_seen.c_str()},
      {"bounds lacking height", R"({"window": {"bounds": {"x": 1, "y": 2, "width": 3, "height": 4}}})",
       at(R"({"x": 1, "y": 2, "width": 3})"), kUnknown, UnknownReason::unsupported_predicate,
       R"({"exists":true,"bounds":{"x":1,"y":2,"width":3}})"},
      {"bounds holding a text", R"({"window": {"bounds": {"x": 1, "y": 2, "width": 3, "height": 4}}})",
       at(R"({"x": "1", "y": 2, "width": 3, "height": 4})"), kUnknown, UnknownReason::unsupported_predicate,
       R"({"exists":true,"bounds":{"x":"1","y":2,"width":3,"height":4}})"},
      {"bounds not an object", R"({"window": {"bounds": {"x": 1, "y": 2, "width": 3, "height": 4}}})", at("null"),
       kUnknown, UnknownReason::unsupported_predicate, R"({"exists":true,"bounds":null})"},
      {"record without bounds", R"({"window": {"bounds": {"x": 1, "y": 2, "width": 3, "height": 4}}})",
       listed_window_sample(R"({"window_id": 8})"), kUnknown, UnknownReason::unsupported_predicate,
       R"({"exists":true})"},
      // A failing bound decides only after every coordinate was found.
      {"a miss before a missing height", R"({"window": {"bounds": {"x": 100, "y": 2, "width": 3, "height": 4}}})",
       at(R"({"x": 1, "y": 2, "width": 3})"), kUnknown, UnknownReason::unsupported_predicate,
       R"({"exists":true,"bounds":{"x":1,"y":2,"width":3}})"},
  });
}

TEST(EvaluateStatePredicate, PredicateShapeAndSelectorsAreChecked) {
  const VerificationSample sample = element_sample(R"([{"role": "Button", "label": "OK"}])");
  expect_judgements({
      {"both parts", R"({"window": {"exists": true}, "element": {"selector": {"role": "button"}}})", sample, kUnknown,
       UnknownReason::invalid_predicate, nullptr},
      {"neither part", R"({})", sample, kUnknown, UnknownReason::invalid_predicate, nullptr},
      {"null parts", R"({"window": null, "element": null})", sample, kUnknown, UnknownReason::invalid_predicate,
       nullptr},
      {"exists false", R"({"element": {"selector": {"role": "button"}, "exists": false}})", sample, kUnknown,
       UnknownReason::invalid_predicate, nullptr},
      {"empty selector", R"({"element": {"selector": {}}})", sample, kUnknown, UnknownReason::invalid_predicate,
       nullptr},
      {"blank role", R"({"element": {"selector": {"role": " \u3000", "label_contains": "OK"}}})", sample, kUnknown,
       UnknownReason::invalid_predicate, nullptr},
      {"blank label", R"({"element": {"selector": {"role": "button", "label_contains": "\t"}}})", sample, kUnknown,
       UnknownReason::invalid_predicate, nullptr},
  });
}

TEST(EvaluateStatePredicate, WhatTheLookCouldNotShow) {
  VerificationSample degraded = element_sample(R"([{"role": "Button"}])");
  degraded.degraded = true;
  VerificationSample unread = listed_window_sample(R"({"window_id": 8, "pid": 1234})");
  unread.degraded = false;
  const char* button = R"({"element": {"selector": {"role": "button"}, "exists": true}})";
  expect_judgements({
      {"window missing", button, VerificationSample{}, kUnknown, UnknownReason::target_missing,
       R"({"window_exists":false})"},
      {"degraded read", button, degraded, kUnknown, UnknownReason::untrusted_source, nullptr},
      {"no elements read", button, unread, kUnknown, UnknownReason::observation_unavailable, nullptr},
      // The default look (no read at all) counts as degraded.
      {"no read", button, listed_window_sample(R"({"window_id": 8})"), kUnknown, UnknownReason::untrusted_source,
       nullptr},
  });
}

TEST(EvaluateStatePredicate, ElementMatchesAndExpectations) {
  const VerificationSample two_ok = element_sample(R"([
      {"element_index": 0, "role": "Window", "label": "Dialog"},
      {"element_index": 1, "parent_index": 0, "role": "Button", "label": "OK", "enabled": true},
      {"element_index": 2, "parent_index": 0, "role": "Button", "label": "OK", "enabled": true}])");
  const VerificationSample one_ok = element_sample(R"([
      {"element_index": 0, "role": "Window", "label": "Dialog"},
      {"element_index": 4, "parent_index": 0, "role": "Edit", "label": "Count", "value": "5", "enabled": true,
       "element_token": "s1:4", "frame": {"x": 1, "y": 2, "width": 3, "height": 4}},
      {"element_index": 5, "parent_index": 0, "role": "CheckBox", "label": "Wrap", "value": 5, "enabled": 1,
       "selected": null}])");
  const char* count_seen =
      R"({"element_index":4,"role":"Edit","label":"Count","value":"5","enabled":true,)"
      R"("frame":{"x":1,"y":2,"width":3,"height":4}})";
  const char* wrap_seen = R"({"element_index":5,"role":"CheckBox","label":"Wrap","value":5,"enabled":1,"selected":null})";
  expect_judgements({
      {"two OK buttons", R"({"element": {"selector": {"role": "button", "label_contains": "ok"}}})", two_ok, kSatisfied,
       {}, R"({"matches":2})"},
      {"two OK buttons, enabled asked", R"({"element": {"selector": {"label_contains": "OK"}, "enabled": true}})",
       two_ok, kUnknown, UnknownReason::multi_match, R"({"matches":2})"},
      {"value equal", R"({"element": {"selector": {"label_contains": "count"}, "value_equals": "5", "enabled": true}})",
       one_ok, kSatisfied, {}, count_seen},
      {"value differs", R"({"element": {"selector": {"label_contains": "count"}, "value_equals": "6"}})", one_ok,
       kUnsatisfied, {}, count_seen},
      {"no selected key", R"({"element": {"selector": {"label_contains": "count"}, "selected": false}})", one_ok,
       kUnknown, UnknownReason::unsupported_predicate, count_seen},
      // JSON types decide: the number 5 is not the text "5", 1 is not true,
      // and null is a value that differs from false.
      {"number against text", R"({"element": {"selector": {"role": "checkbox"}, "value_equals": "5"}})", one_ok,
       kUnsatisfied, {}, wrap_seen},
      {"one against true", R"({"element": {"selector": {"role": "checkbox"}, "enabled": true}})", one_ok, kUnsatisfied,
       {}, wrap_seen},
      {"null against false", R"({"element": {"selector": {"role": "checkbox"}, "selected": false}})", one_ok,
       kUnsatisfied, {}, wrap_seen},
      // Expectations are taken in order, and the first that fails decides.
      {"enabled differs before selected is missing",
       R"({"element": {"selector": {"label_contains": "count"}, "enabled": false, "selected": true}})", one_ok,
       kUnsatisfied, {}, count_seen},
      {"differing value before missing key",
       R"({"element": {"selector": {"label_contains": "count"}, "value_equals": "7", "selected": true}})", one_ok,
       kUnsatisfied, {}, count_seen},
      {"missing key before a differing one",
       R"({"element": {"selector": {"role": "window"}, "value_equals": "x", "enabled": false}})", one_ok, kUnknown,
       UnknownReason::unsupported_predicate, R"({"element_index":0,"role":"Window","label":"Dialog"})"},
  });
}

TEST(EvaluateStatePredicate, RoleSpellingsMatchThroughTheCompactRole) {
  const VerificationSample spellings = element_sample(R"([
      {"role": "AXButton", "label": "A"}, {"role": "push button", "label": "B"}, {"role": "PushButton", "label": "C"},
      {"role": "Buttons", "label": "D"}])");
  expect_judgements({
      {"button", R"({"element": {"selector": {"role": "button"}}})", spellings, kSatisfied, {}, R"({"matches":3})"},
      {"Push Button", R"({"element": {"selector": {"role": "Push Button", "label_contains": "b"}}})", spellings,
       kSatisfied, {}, R"({"role":"push button","label":"B"})"},
  });
}

TEST(EvaluateStatePredicate, DisplayOnlyRowsCountOnlyWithoutAnActionableMatch) {
  const VerificationSample only_display = element_sample(R"([
      {"element_index": 0, "role": "Button", "label": "Cancel"},
      {"role": "Text", "label": "Saved", "value": "yes", "display_only": true}])");
  const VerificationSample both = element_sample(R"([
      {"role": "Text", "label": "Saved", "display_only": true},
      {"element_index": 3, "role": "Button", "label": "Saved", "value": "on"},
      {"role": "Text", "label": "Saved again", "display_only": true}])");
  expect_judgements({
      {"display-only match", R"({"element": {"selector": {"label_contains": "saved"}, "value_equals": "yes"}})",
       only_display, kSatisfied, {}, R"({"role":"Text","label":"Saved","value":"yes","display_only":true})"},
      {"actionable match hides display-only ones",
       R"({"element": {"selector": {"label_contains": "saved"}, "value_equals": "on"}})", both, kSatisfied, {},
       R"({"element_index":3,"role":"Button","label":"Saved","value":"on"})"},
      {"count of actionable only", R"({"element": {"selector": {"label_contains": "saved"}}})", both, kSatisfied, {},
       R"({"element_index":3,"role":"Button","label":"Saved","value":"on"})"},
  });
}

TEST(EvaluateStatePredicate, WebContentAndMissingMatches) {
  const VerificationSample page = element_sample(R"([
      {"element_index": 0, "role": "Window", "label": "Browser"},
      {"element_index": 1, "parent_index": 0, "role": "Document", "label": "Shop"},
      {"element_index": 2, "parent_index": 1, "role": "Button", "label": "Pay now"},
      {"element_index": 3, "parent_index": 0, "role": "Button", "label": "Reload"}])");
  const VerificationSample native = element_sample(R"([
      {"element_index": 0, "role": "Window", "label": "Notepad"},
      {"element_index": 1, "parent_index": 0, "role": "Button", "label": "Save"}])");
  const VerificationSample native_partial = element_sample(R"([{"element_index": 0, "role": "Window"}])", false);
  const VerificationSample flagged = element_sample(R"([{"role": "Text", "label": "x", "in_web_content": true}])", false);
  expect_judgements({
      {"label inside a web area", R"({"element": {"selector": {"label_contains": "pay"}}})", page, kUnknown,
       UnknownReason::untrusted_source, R"({"matches":1})"},
      {"native row beside a web area", R"({"element": {"selector": {"role": "button"}, "exists": true}})", page,
       kSatisfied, {}, R"({"element_index":3,"role":"Button","label":"Reload"})"},
      {"no match, page present", R"({"element": {"selector": {"label_contains": "absent"}, "exists": true}})", page,
       kUnknown, UnknownReason::untrusted_source,
       R"({"matches":0,"elements_complete":true,"contains_untrusted_region":true})"},
      {"no match, flagged row, partial list", R"({"element": {"selector": {"label_contains": "absent"}}})", flagged,
       kUnknown, UnknownReason::untrusted_source,
       R"({"matches":0,"elements_complete":false,"contains_untrusted_region":true})"},
      {"no match, complete, exists", R"({"element": {"selector": {"label_contains": "open"}, "exists": true}})", native,
       kUnsatisfied, {}, R"({"matches":0})"},
      {"no match, complete, exists absent", R"({"element": {"selector": {"label_contains": "open"}}})", native,
       kUnknown, UnknownReason::target_missing, R"({"matches":0})"},
      {"no match, partial list", R"({"element": {"selector": {"label_contains": "open"}, "exists": true}})",
       native_partial, kUnknown, UnknownReason::observation_unavailable,
       R"({"matches":0,"elements_complete":false,"contains_untrusted_region":false})"},
  });
}

TEST(PublishOutcome, ObservedObjectsBecomeBoundedText) {
  PredicateOutcome outcome{Json{{"label", std::string(3000, 'a')}}, 2, VerificationStatus::unsatisfied, std::nullopt};
  const auto published = publish_outcome(outcome);
  ASSERT_TRUE(published.observed_json);
  EXPECT_EQ(published.observed_json->size(), 2000u);
  EXPECT_TRUE(published.observed_json->ends_with("aaa..."));
  EXPECT_EQ(published.index, 2u);
  EXPECT_FALSE(publish_outcome(PredicateOutcome{}).observed_json);
}

}  // namespace
}  // namespace zor::driver::core::expectation
