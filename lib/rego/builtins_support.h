#pragma once

// Helpers shared by the files that implement built-in functions.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/rego/builtins.h"

namespace zor::rego::builtin_support {

// Argument checks: each returns false after recording a type error.
inline bool want(BuiltinContext& ctx, Args args, int i, ValueKind kind) {
  if (args[static_cast<std::size_t>(i)].kind() == kind) return true;
  ctx.type_error(i + 1, kind_name(kind), args[static_cast<std::size_t>(i)]);
  return false;
}

inline bool want_string(BuiltinContext& ctx, Args args, int i) {
  return want(ctx, args, i, ValueKind::string);
}

inline bool want_number(BuiltinContext& ctx, Args args, int i) {
  return want(ctx, args, i, ValueKind::number);
}

// An integer operand (integral doubles included) that fits 64 bits.
inline std::optional<std::int64_t> want_int(BuiltinContext& ctx, Args args, int i) {
  const Value& v = args[static_cast<std::size_t>(i)];
  if (!v.is_number()) {
    ctx.type_error(i + 1, "number", v);
    return std::nullopt;
  }
  auto n = v.as_int64();
  if (!n) {
    ctx.fail("operand " + std::to_string(i + 1) + " must be an integer that fits 64 bits");
    return std::nullopt;
  }
  return n;
}

// An array or set argument.
inline bool want_collection(BuiltinContext& ctx, Args args, int i) {
  const Value& v = args[static_cast<std::size_t>(i)];
  if (v.is_array() || v.is_set()) return true;
  ctx.type_error(i + 1, "one of {array, set}", v);
  return false;
}

inline Value make_bool(bool b) { return Value::boolean(b); }

// Builds a string result after checking its size.
inline Outcome string_result(BuiltinContext& ctx, std::string s, Value& out) {
  if (!ctx.fits_string(s.size())) return Outcome::error;
  if (!ctx.charge_text(s.size())) return Outcome::error;
  out = Value::string(std::move(s));
  return Outcome::ok;
}

// Builds an array result after checking its size; charged by its weight
// (its elements, nested values and text included), what reading it costs.
inline Outcome array_result(BuiltinContext& ctx, std::vector<Value> items, Value& out) {
  if (!ctx.fits_collection(items.size())) return Outcome::error;
  out = Value::array(std::move(items));
  if (!ctx.charge(out.weight())) return Outcome::error;
  return Outcome::ok;
}

}  // namespace zor::rego::builtin_support

namespace zor::rego {

// The built-ins defined in builtins_text.cpp (strings, regular expressions,
// globs, formatting).
std::span<const Builtin> text_builtins();

}  // namespace zor::rego
