#pragma once

// Test helpers: does a value fit a schema, and does a result a producer wrote
// fit everything the contract says about its tool? Some readers accept more
// than the published schemas do (a missing `session` in a session summary, a
// missing `position` in a cursor state), so producers must write the full
// forms; `produced_result_fits` catches a writer that does not.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/validator.h"

namespace zor::driver::contract::testing {

// The named entry of the contract document; a test failure and an empty
// entry when there is none.
inline const ToolContractEntry& entry(std::string_view name) {
  const ToolContractEntry* found = find_contract_entry(name);
  if (found == nullptr) {
    ADD_FAILURE() << "no entry " << name;
    static const ToolContractEntry none;
    return none;
  }
  return *found;
}

// Success when `instance` validates against `schema`; the first error else.
inline ::testing::AssertionResult fits(const Json& schema, const Json& instance) {
  auto compiled = jsonschema::CompiledSchema::compile(schema);
  if (!compiled) {
    return ::testing::AssertionFailure() << "schema does not compile: " << compiled.error();
  }
  auto verdict = compiled->validate(instance);
  if (!verdict) {
    return ::testing::AssertionFailure() << compact(instance) << ": " << jsonschema::to_text(verdict.error());
  }
  return ::testing::AssertionSuccess() << compact(instance) << " fits";
}

// A result as a producer of `tool` wrote it: the tool's validator accepts it,
// and it fits both the stored output schema and the one clients are shown.
inline ::testing::AssertionResult produced_result_fits(std::string_view tool, const Json& result) {
  const ToolContractEntry* entry = find_contract_entry(tool);
  if (entry == nullptr || !entry->output_schema) {
    return ::testing::AssertionFailure() << "no output schema for " << tool;
  }
  const auto check = validate_tool_structured_output(tool, result);
  if (check.outcome != StructuredOutputCheck::Outcome::valid) {
    return ::testing::AssertionFailure() << tool << " validator: " << check.text;
  }
  if (auto stored = fits(*entry->output_schema, result); !stored) {
    return ::testing::AssertionFailure() << tool << " stored schema: " << stored.message();
  }
  if (auto shown = fits(*tool_output_schema(tool), result); !shown) {
    return ::testing::AssertionFailure() << tool << " published schema: " << shown.message();
  }
  return ::testing::AssertionSuccess();
}

// The verdict of a result validator as text: "ok" or the error.
template <class V>
std::string verdict_text(V validator, std::string_view json) {
  auto verdict = validator(Json::parse(json));
  return verdict ? std::string("ok") : verdict.error();
}

}  // namespace zor::driver::contract::testing
