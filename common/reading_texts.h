#pragma once

// The texts a reading failure is reported with, shared by every strict
// reader (the contract's JSON records, the YAML records):
//
//   missing field `{key}`
//   unknown field `{key}`, expected {names}
//   unknown variant `{value}`, expected {names}
//   invalid type: {found}, expected {expected}
//   invalid value: {found}, expected {expected}
//   invalid length {count}, expected {expected}
//
// and "duplicate field `{key}`" for a record given one member twice.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor {

// How a found value is named: null, boolean `true`, integer `5`,
// floating point `12.0`, string "a\"b", sequence, map.
std::string found_text(const Json& value);
// Shortest decimal text that reads back to `value`, without exponent, with
// ".0" when it has no fraction ("1000.0", "0.0000001", "-0.0").
std::string float_text(double value);
// `a` | `a` or `b` | one of `a`, `b`, `c`
std::string names_text(std::span<const std::string_view> names);

std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant_text(std::string_view value, std::span<const std::string_view> names);
std::string invalid_type_text(const Json& found, std::string_view expected);
std::string invalid_value_text(const Json& found, std::string_view expected);
// The same two texts with the found part already worded ("map", ...).
std::string invalid_type_worded(std::string_view found, std::string_view expected);
std::string invalid_value_worded(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t count, std::string_view expected);

// "struct {record}"
std::string struct_expectation(std::string_view record);
// "struct {record} with {n} elements" ("element" for one).
std::string struct_length_expectation(std::string_view record, std::size_t fields);

}  // namespace zor
