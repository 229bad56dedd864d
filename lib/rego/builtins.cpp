#include "lib/rego/builtins.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/base64.h"
#include "common/json.h"
#include "lib/rego/builtins_support.h"
#include "lib/rego/text.h"

namespace zor::rego {

using namespace builtin_support;

// ---- context ----------------------------------------------------------------

bool BuiltinContext::charge(std::uint64_t units) {
  if (budget_.spend(units)) return true;
  if (error_.empty()) error_ = budget_.error();
  return false;
}

Outcome BuiltinContext::fail(std::string_view message) {
  if (error_.empty()) error_ = std::string(name_) + ": " + std::string(message);
  return Outcome::error;
}

Outcome BuiltinContext::type_error(int operand, std::string_view expected, const Value& got) {
  return fail("operand " + std::to_string(operand) + " must be " + std::string(expected) + " but got " +
              std::string(kind_name(got.kind())));
}

bool BuiltinContext::fits_string(std::size_t bytes) {
  if (bytes <= limits().max_string_bytes) return true;
  fail("the result of " + std::to_string(bytes) + " bytes exceeds the limit of " +
       std::to_string(limits().max_string_bytes) + " bytes");
  return false;
}

void BuiltinContext::string_too_long(std::size_t bytes) {
  fail("the result of more than " + std::to_string(bytes) + " bytes exceeds the limit of " +
       std::to_string(limits().max_string_bytes) + " bytes");
}

bool BuiltinContext::fits_collection(std::size_t count) {
  if (count <= limits().max_collection_size) return true;
  fail("the result of " + std::to_string(count) + " elements exceeds the limit of " +
       std::to_string(limits().max_collection_size) + " elements");
  return false;
}

namespace {

// ---- comparison and membership ----------------------------------------------

// Comparing reads at most the smaller value.
bool charge_compare(BuiltinContext& ctx, const Value& a, const Value& b) {
  const std::uint64_t w = std::min(a.weight(), b.weight());
  return w <= 1 || ctx.charge(w);
}

// A lookup by key in a sorted collection compares the key a logarithmic
// number of times.
bool charge_lookup(BuiltinContext& ctx, const Value& coll, const Value& key) {
  const std::uint64_t w = key.weight();
  if (w <= 1) return ctx.charge(1);
  return ctx.charge(w * search_steps(coll.size()));
}

// Building a sorted collection compares its elements about n log n times.
bool charge_sort(BuiltinContext& ctx, std::span<const Value> items) {
  std::uint64_t total = 0;
  for (const auto& v : items) total += v.weight();
  return ctx.charge(total * search_steps(items.size()));
}

template <class Pred>
Outcome relation(BuiltinContext& ctx, Args args, Value& out, Pred pred) {
  if (!charge_compare(ctx, args[0], args[1])) return Outcome::error;
  out = make_bool(pred(compare(args[0], args[1])));
  return Outcome::ok;
}

Outcome bi_equal(BuiltinContext& c, Args a, Value& o) {
  return relation(c, a, o, [](int r) { return r == 0; });
}
Outcome bi_neq(BuiltinContext& c, Args a, Value& o) {
  return relation(c, a, o, [](int r) { return r != 0; });
}
Outcome bi_lt(BuiltinContext& c, Args a, Value& o) {
  return relation(c, a, o, [](int r) { return r < 0; });
}
Outcome bi_lte(BuiltinContext& c, Args a, Value& o) {
  return relation(c, a, o, [](int r) { return r <= 0; });
}
Outcome bi_gt(BuiltinContext& c, Args a, Value& o) {
  return relation(c, a, o, [](int r) { return r > 0; });
}
Outcome bi_gte(BuiltinContext& c, Args a, Value& o) {
  return relation(c, a, o, [](int r) { return r >= 0; });
}

Outcome bi_member2(BuiltinContext& ctx, Args args, Value& out) {
  const Value& x = args[0];
  const Value& coll = args[1];
  bool found = false;
  switch (coll.kind()) {
    case ValueKind::set:
      if (!charge_lookup(ctx, coll, x)) return Outcome::error;
      found = coll.find(x) != nullptr;
      break;
    case ValueKind::array:
      for (const auto& e : coll.elements()) {
        if (!ctx.charge(1) || !charge_compare(ctx, x, e)) return Outcome::error;
        if (e == x) {
          found = true;
          break;
        }
      }
      break;
    case ValueKind::object:
      for (const auto& m : coll.members()) {
        if (!ctx.charge(1) || !charge_compare(ctx, x, m.second)) return Outcome::error;
        if (m.second == x) {
          found = true;
          break;
        }
      }
      break;
    default: break;
  }
  out = make_bool(found);
  return Outcome::ok;
}

Outcome bi_member3(BuiltinContext& ctx, Args args, Value& out) {
  const Value& key = args[0];
  const Value& val = args[1];
  const Value& coll = args[2];
  bool found = false;
  if (coll.is_collection()) {
    if (!charge_lookup(ctx, coll, key)) return Outcome::error;
    if (coll.is_set()) {
      found = key == val && coll.find(key) != nullptr;
    } else if (const Value* v = coll.find(key)) {
      if (!charge_compare(ctx, *v, val)) return Outcome::error;
      found = *v == val;
    }
  }
  out = make_bool(found);
  return Outcome::ok;
}

// ---- arithmetic -------------------------------------------------------------

enum class Arith { plus, minus, mul, div, rem };

Outcome number_result(BuiltinContext& ctx, double d, Value& out) {
  if (!std::isfinite(d)) return ctx.fail("arithmetic result out of range");
  out = Value::floating(d);
  return Outcome::ok;
}

Outcome arith(BuiltinContext& ctx, Arith op, const Value& a, const Value& b, Value& out) {
  auto x = a.as_integer();
  auto y = b.as_integer();
  const bool ints = a.is_integer() && b.is_integer();
  if (op == Arith::rem) {
    if (!x || !y) return ctx.fail("modulo on floating-point number");
    if (*y == 0) return ctx.fail("modulo by zero");
    out = (*y == -1) ? Value::integer(static_cast<std::int64_t>(0)) : Value::integer(*x % *y);
    return Outcome::ok;
  }
  if (ints) {
    Int128 r = 0;
    bool overflow = false;
    switch (op) {
      case Arith::plus: overflow = __builtin_add_overflow(*x, *y, &r); break;
      case Arith::minus: overflow = __builtin_sub_overflow(*x, *y, &r); break;
      case Arith::mul: overflow = __builtin_mul_overflow(*x, *y, &r); break;
      case Arith::div:
        if (*y == 0) return ctx.fail("divide by zero");
        if (*y == -1) {
          overflow = __builtin_sub_overflow(static_cast<Int128>(0), *x, &r);
        } else if (*x % *y == 0) {
          r = *x / *y;
        } else {
          return number_result(ctx, static_cast<double>(*x) / static_cast<double>(*y), out);
        }
        break;
      case Arith::rem: break;
    }
    if (overflow) return ctx.fail("integer overflow");
    out = Value::integer(r);
    return Outcome::ok;
  }
  const double p = a.as_double();
  const double q = b.as_double();
  switch (op) {
    case Arith::plus: return number_result(ctx, p + q, out);
    case Arith::minus: return number_result(ctx, p - q, out);
    case Arith::mul: return number_result(ctx, p * q, out);
    case Arith::div:
      if (q == 0) return ctx.fail("divide by zero");
      return number_result(ctx, p / q, out);
    case Arith::rem: break;
  }
  return Outcome::error;
}

template <Arith op>
Outcome bi_arith(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_number(ctx, args, 0) || !want_number(ctx, args, 1)) return Outcome::error;
  return arith(ctx, op, args[0], args[1], out);
}

Outcome set_op(BuiltinContext& ctx, Args args, Value& out, int which) {
  // which: 0 difference, 1 intersection, 2 union
  if (!want(ctx, args, 0, ValueKind::set) || !want(ctx, args, 1, ValueKind::set)) return Outcome::error;
  auto a = args[0].elements();
  auto b = args[1].elements();
  if (!ctx.charge(args[0].weight() + args[1].weight())) return Outcome::error;
  std::vector<Value> r;
  auto less = [](const Value& x, const Value& y) { return compare(x, y) < 0; };
  if (which == 0) {
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r), less);
  } else if (which == 1) {
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r), less);
  } else {
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r), less);
  }
  if (!ctx.fits_collection(r.size())) return Outcome::error;
  out = Value::sorted_set(std::move(r));
  return Outcome::ok;
}

Outcome bi_minus(BuiltinContext& ctx, Args args, Value& out) {
  // The first operand decides what the second must be: `1 - {1}` names
  // operand 2 ("must be number"), as the reference language does.
  if (args[0].is_set()) {
    if (!args[1].is_set()) return ctx.type_error(2, "set", args[1]);
    return set_op(ctx, args, out, 0);
  }
  if (!args[0].is_number()) return ctx.type_error(1, "one of {number, set}", args[0]);
  if (!args[1].is_number()) return ctx.type_error(2, "number", args[1]);
  return arith(ctx, Arith::minus, args[0], args[1], out);
}

Outcome bi_and(BuiltinContext& ctx, Args args, Value& out) { return set_op(ctx, args, out, 1); }
Outcome bi_or(BuiltinContext& ctx, Args args, Value& out) { return set_op(ctx, args, out, 2); }

// ---- aggregates -------------------------------------------------------------

Outcome bi_count(BuiltinContext& ctx, Args args, Value& out) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::array:
    case ValueKind::set:
    case ValueKind::object: out = Value::integer(static_cast<std::int64_t>(v.size())); return Outcome::ok;
    case ValueKind::string:
      if (!ctx.charge_text(v.size())) return Outcome::error;
      out = Value::integer(static_cast<std::int64_t>(rune_count(v.as_string())));
      return Outcome::ok;
    default: return ctx.type_error(1, "one of {array, object, set, string}", v);
  }
}

Outcome fold_numbers(BuiltinContext& ctx, Args args, Value& out, bool product) {
  if (!want_collection(ctx, args, 0)) return Outcome::error;
  Value acc = Value::integer(static_cast<std::int64_t>(product ? 1 : 0));
  for (const auto& e : args[0].elements()) {
    if (!ctx.charge(1)) return Outcome::error;
    if (!e.is_number()) return ctx.fail("operand 1 must be one of {array, set} of numbers but holds a " +
                                        std::string(kind_name(e.kind())));
    Value next;
    if (arith(ctx, product ? Arith::mul : Arith::plus, acc, e, next) != Outcome::ok) return Outcome::error;
    acc = std::move(next);
  }
  out = std::move(acc);
  return Outcome::ok;
}

Outcome bi_sum(BuiltinContext& ctx, Args args, Value& out) {
  return fold_numbers(ctx, args, out, false);
}
Outcome bi_product(BuiltinContext& ctx, Args args, Value& out) {
  return fold_numbers(ctx, args, out, true);
}

Outcome extreme(BuiltinContext& ctx, Args args, Value& out, bool max) {
  if (!want_collection(ctx, args, 0)) return Outcome::error;
  auto items = args[0].elements();
  if (items.empty()) return Outcome::undefined;
  if (!ctx.charge(items.size())) return Outcome::error;
  if (args[0].is_set()) {
    out = max ? items.back() : items.front();
    return Outcome::ok;
  }
  const Value* best = &items[0];
  for (const auto& e : items) {
    if (!charge_compare(ctx, e, *best)) return Outcome::error;
    const int c = compare(e, *best);
    if (max ? c > 0 : c < 0) best = &e;
  }
  out = *best;
  return Outcome::ok;
}

Outcome bi_max(BuiltinContext& ctx, Args args, Value& out) { return extreme(ctx, args, out, true); }
Outcome bi_min(BuiltinContext& ctx, Args args, Value& out) { return extreme(ctx, args, out, false); }

Outcome bi_sort(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_collection(ctx, args, 0)) return Outcome::error;
  std::vector<Value> items(args[0].elements().begin(), args[0].elements().end());
  if (!charge_sort(ctx, items)) return Outcome::error;
  if (args[0].is_array()) {
    std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) { return compare(a, b) < 0; });
  }
  out = Value::array(std::move(items));
  return Outcome::ok;
}

// ---- numbers ----------------------------------------------------------------

Outcome integral_result(BuiltinContext& ctx, double d, Value& out) {
  constexpr double two63 = 9223372036854775808.0;
  if (!std::isfinite(d)) return ctx.fail("arithmetic result out of range");
  if (d >= -two63 && d < two63) {
    out = Value::integer(static_cast<std::int64_t>(d));
  } else {
    out = Value::floating(d);
  }
  return Outcome::ok;
}

template <int which>  // 0 abs, 1 ceil, 2 floor, 3 round
Outcome bi_rounding(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_number(ctx, args, 0)) return Outcome::error;
  const Value& v = args[0];
  if (v.is_integer()) {
    Int128 i = *v.as_integer();
    if (which == 0 && i < 0) {
      if (__builtin_sub_overflow(static_cast<Int128>(0), i, &i)) return ctx.fail("integer overflow");
    }
    out = Value::integer(i);
    return Outcome::ok;
  }
  const double d = v.as_double();
  switch (which) {
    case 0: out = Value::floating(std::fabs(d)); return Outcome::ok;
    case 1: return integral_result(ctx, std::ceil(d), out);
    case 2: return integral_result(ctx, std::floor(d), out);
    default: return integral_result(ctx, std::round(d), out);
  }
}

Outcome bi_numbers_range(BuiltinContext& ctx, Args args, Value& out) {
  auto a = want_int(ctx, args, 0);
  if (!a) return Outcome::error;
  auto b = want_int(ctx, args, 1);
  if (!b) return Outcome::error;
  if (!args[0].is_integer()) return ctx.fail("operand 1 must be integer number but got floating-point number");
  if (!args[1].is_integer()) return ctx.fail("operand 2 must be integer number but got floating-point number");
  const Int128 n = (*a <= *b ? static_cast<Int128>(*b) - *a : static_cast<Int128>(*a) - *b) + 1;
  if (n > static_cast<Int128>(ctx.limits().max_collection_size)) {
    ctx.fits_collection(ctx.limits().max_collection_size + 1);
    return Outcome::error;
  }
  std::vector<Value> items;
  items.reserve(static_cast<std::size_t>(n));
  const std::int64_t step = *a <= *b ? 1 : -1;
  for (std::int64_t i = *a;; i += step) {
    items.push_back(Value::integer(i));
    if (i == *b) break;
  }
  return array_result(ctx, std::move(items), out);
}

// The number a string spells: an optional sign, digits with an optional
// fraction and exponent. Hexadecimal, infinities and NaN are refused.
std::optional<Value> parse_number_text(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  bool integral = true;
  std::size_t int_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (integral) {
    if (auto v = decimal_int128(s.substr(digits_start))) return Value::integer(negative ? -*v : *v);
  }
  std::string text(s.substr(s[0] == '+' ? 1 : 0));
  char* end = nullptr;
  // strtod reads the locale's decimal point; the text uses '.', which the
  // process's C locale also uses.
  const double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
  return Value::floating(d);
}

Outcome bi_to_number(BuiltinContext& ctx, Args args, Value& out) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::null: out = Value::integer(static_cast<std::int64_t>(0)); return Outcome::ok;
    case ValueKind::boolean: out = Value::integer(static_cast<std::int64_t>(v.as_bool() ? 1 : 0)); return Outcome::ok;
    case ValueKind::number: out = v; return Outcome::ok;
    case ValueKind::string: {
      if (!ctx.charge_text(v.size())) return Outcome::error;
      auto n = parse_number_text(v.as_string());
      if (!n) return ctx.fail("invalid syntax");
      out = std::move(*n);
      return Outcome::ok;
    }
    default: return ctx.type_error(1, "one of {null, boolean, number, string}", v);
  }
}

Outcome bi_format_int(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_number(ctx, args, 0) || !want_number(ctx, args, 1)) return Outcome::error;
  auto base = args[1].as_int64();
  if (!base || (*base != 2 && *base != 8 && *base != 10 && *base != 16)) {
    return ctx.fail("operand 2 must be one of {2, 8, 10, 16}");
  }
  Int128 n;
  if (args[0].is_integer()) {
    n = *args[0].as_integer();
  } else {
    const double t = std::trunc(args[0].as_double());
    if (std::fabs(t) >= 1.7e38) return ctx.fail("operand 1 is out of range");
    n = static_cast<Int128>(t);
  }
  out = Value::string(int128_text(n, static_cast<int>(*base)));
  return Outcome::ok;
}

// ---- types ------------------------------------------------------------------

template <ValueKind kind>
Outcome bi_is(BuiltinContext&, Args args, Value& out) {
  out = make_bool(args[0].kind() == kind);
  return Outcome::ok;
}

Outcome bi_type_name(BuiltinContext&, Args args, Value& out) {
  out = Value::string(std::string(kind_name(args[0].kind())));
  return Outcome::ok;
}

// ---- arrays, sets, objects --------------------------------------------------

Outcome bi_array_concat(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::array) || !want(ctx, args, 1, ValueKind::array)) return Outcome::error;
  std::vector<Value> items(args[0].elements().begin(), args[0].elements().end());
  items.insert(items.end(), args[1].elements().begin(), args[1].elements().end());
  return array_result(ctx, std::move(items), out);
}

Outcome bi_array_slice(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::array)) return Outcome::error;
  auto start = want_int(ctx, args, 1);
  if (!start) return Outcome::error;
  auto stop = want_int(ctx, args, 2);
  if (!stop) return Outcome::error;
  auto items = args[0].elements();
  const auto len = static_cast<std::int64_t>(items.size());
  std::int64_t s = std::clamp<std::int64_t>(*start, 0, len);
  std::int64_t e = std::clamp<std::int64_t>(*stop, 0, len);
  if (s >= e) {
    out = Value::array({});
    return Outcome::ok;
  }
  return array_result(ctx, std::vector<Value>(items.begin() + s, items.begin() + e), out);
}

Outcome bi_array_reverse(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::array)) return Outcome::error;
  std::vector<Value> items(args[0].elements().rbegin(), args[0].elements().rend());
  return array_result(ctx, std::move(items), out);
}

Outcome sets_fold(BuiltinContext& ctx, Args args, Value& out, bool intersect) {
  if (!want(ctx, args, 0, ValueKind::set)) return Outcome::error;
  std::vector<Value> acc;
  bool first = true;
  auto less = [](const Value& x, const Value& y) { return compare(x, y) < 0; };
  for (const auto& s : args[0].elements()) {
    if (!s.is_set()) return ctx.fail("operand 1 must be a set of sets");
    std::uint64_t acc_weight = 0;
    for (const auto& v : acc) acc_weight += v.weight();
    if (!ctx.charge(1 + s.weight() + acc_weight)) return Outcome::error;
    auto items = s.elements();
    std::vector<Value> next;
    if (first) {
      next.assign(items.begin(), items.end());
      first = false;
    } else if (intersect) {
      std::set_intersection(acc.begin(), acc.end(), items.begin(), items.end(), std::back_inserter(next), less);
    } else {
      std::set_union(acc.begin(), acc.end(), items.begin(), items.end(), std::back_inserter(next), less);
    }
    if (!ctx.fits_collection(next.size())) return Outcome::error;
    acc = std::move(next);
  }
  out = Value::sorted_set(std::move(acc));
  return Outcome::ok;
}

Outcome bi_intersection(BuiltinContext& ctx, Args args, Value& out) {
  return sets_fold(ctx, args, out, true);
}
Outcome bi_union(BuiltinContext& ctx, Args args, Value& out) {
  return sets_fold(ctx, args, out, false);
}

Outcome bi_object_get(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::object)) return Outcome::error;
  if (!args[1].is_array()) {
    if (!charge_lookup(ctx, args[0], args[1])) return Outcome::error;
    const Value* v = args[0].find(args[1]);
    out = v ? *v : args[2];
    return Outcome::ok;
  }
  const Value* cur = &args[0];
  for (const auto& key : args[1].elements()) {
    if (!charge_lookup(ctx, *cur, key)) return Outcome::error;
    cur = cur->find(key);
    if (!cur) {
      out = args[2];
      return Outcome::ok;
    }
  }
  out = *cur;
  return Outcome::ok;
}

Outcome bi_object_keys(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::object)) return Outcome::error;
  std::vector<Value> keys;
  for (const auto& m : args[0].members()) keys.push_back(m.first);
  out = Value::sorted_set(std::move(keys));
  return ctx.charge(out.weight()) ? Outcome::ok : Outcome::error;
}

// The keys named by an array, a set or an object (its keys).
bool key_collection(BuiltinContext& ctx, const Value& v, int operand, std::vector<Value>& keys) {
  if (v.is_array() || v.is_set()) {
    keys.assign(v.elements().begin(), v.elements().end());
  } else if (v.is_object()) {
    for (const auto& m : v.members()) keys.push_back(m.first);
  } else {
    ctx.type_error(operand, "one of {array, object, set}", v);
    return false;
  }
  if (!charge_sort(ctx, keys)) return false;
  std::sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return compare(a, b) < 0; });
  return true;
}

Outcome filter_object(BuiltinContext& ctx, Args args, Value& out, bool keep) {
  if (!want(ctx, args, 0, ValueKind::object)) return Outcome::error;
  std::vector<Value> keys;
  if (!key_collection(ctx, args[1], 2, keys)) return Outcome::error;
  std::vector<Member> members;
  if (!ctx.charge(args[0].weight())) return Outcome::error;
  for (const auto& m : args[0].members()) {
    const bool listed = std::binary_search(keys.begin(), keys.end(), m.first,
                                           [](const Value& a, const Value& b) { return compare(a, b) < 0; });
    if (listed == keep) members.push_back(m);
  }
  out = Value::sorted_object(std::move(members));
  return Outcome::ok;
}

Outcome bi_object_remove(BuiltinContext& ctx, Args args, Value& out) {
  return filter_object(ctx, args, out, false);
}
Outcome bi_object_filter(BuiltinContext& ctx, Args args, Value& out) {
  return filter_object(ctx, args, out, true);
}

bool merge_objects(BuiltinContext& ctx, const Value& a, const Value& b, Value& out) {
  if (!a.is_object() || !b.is_object()) {
    out = b;
    return true;
  }
  if (!ctx.charge(a.size() + b.size())) return false;
  for (const auto& m : a.members()) {
    if (m.first.weight() > 1 && !ctx.charge(m.first.weight())) return false;
  }
  std::vector<Member> members;
  auto x = a.members();
  auto y = b.members();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() || j < y.size()) {
    if (j == y.size() || (i < x.size() && compare(x[i].first, y[j].first) < 0)) {
      members.push_back(x[i++]);
    } else if (i == x.size() || compare(y[j].first, x[i].first) < 0) {
      members.push_back(y[j++]);
    } else {
      Value merged;
      if (!merge_objects(ctx, x[i].second, y[j].second, merged)) return false;
      members.emplace_back(x[i].first, std::move(merged));
      ++i;
      ++j;
    }
  }
  out = Value::sorted_object(std::move(members));
  return true;
}

Outcome bi_object_union(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::object) || !want(ctx, args, 1, ValueKind::object)) return Outcome::error;
  if (!merge_objects(ctx, args[0], args[1], out)) return Outcome::error;
  // The object built holds the values of both: charged by its weight.
  if (!ctx.fits_collection(out.size()) || !ctx.charge(out.weight())) return Outcome::error;
  return Outcome::ok;
}

Outcome bi_object_union_n(BuiltinContext& ctx, Args args, Value& out) {
  if (!want(ctx, args, 0, ValueKind::array)) return Outcome::error;
  Value acc = Value::object({});
  for (const auto& o : args[0].elements()) {
    if (!o.is_object()) return ctx.fail("operand 1 must be an array of objects");
    Value next;
    if (!merge_objects(ctx, acc, o, next)) return Outcome::error;
    if (!ctx.fits_collection(next.size())) return Outcome::error;
    acc = std::move(next);
  }
  out = std::move(acc);
  return ctx.charge(out.weight()) ? Outcome::ok : Outcome::error;
}

// ---- encodings --------------------------------------------------------------

Outcome bi_json_marshal(BuiltinContext& ctx, Args args, Value& out) {
  if (!ctx.charge(args[0].weight())) return Outcome::error;
  // Written up to the size limit only: escapes make the text longer than
  // the weight says.
  auto text = json_text_within(args[0], ctx.limits().max_string_bytes);
  if (!text) {
    ctx.string_too_long(ctx.limits().max_string_bytes);
    return Outcome::error;
  }
  return string_result(ctx, std::move(*text), out);
}

std::expected<Value, std::string> unmarshal(BuiltinContext& ctx, const std::string& text) {
  JsonLimits limits;
  limits.max_bytes = text.size();
  limits.max_depth = ctx.limits().max_value_depth;
  auto parsed = parse_json(text, limits);
  if (!parsed) return std::unexpected(parsed.error());
  return from_json(*parsed, ctx.limits().max_value_depth);
}

Outcome bi_json_unmarshal(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!ctx.charge_text(args[0].size() * 4)) return Outcome::error;
  auto v = unmarshal(ctx, args[0].as_string());
  if (!v) return ctx.fail(v.error());
  if (!ctx.charge(v->weight())) return Outcome::error;
  out = std::move(*v);
  return Outcome::ok;
}

Outcome bi_json_is_valid(BuiltinContext& ctx, Args args, Value& out) {
  // Anything but a string is not valid JSON text: false, not an error, as
  // the reference language answers even with strict built-in errors.
  if (!args[0].is_string()) {
    out = make_bool(false);
    return Outcome::ok;
  }
  if (!ctx.charge_text(args[0].size() * 4)) return Outcome::error;
  out = make_bool(unmarshal(ctx, args[0].as_string()).has_value());
  return Outcome::ok;
}

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Padded base64 as the reference language's standard decoder reads it:
// line breaks are skipped, padding is required, the first bad byte is
// reported by its offset.
std::expected<std::string, std::string> b64_decode(std::string_view in, const char* alphabet) {
  int table[256];
  std::fill(std::begin(table), std::end(table), -1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  std::string out;
  unsigned acc = 0;
  int have = 0;
  std::size_t pad_at = std::string_view::npos;
  std::size_t pads = 0;
  std::size_t significant = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (pad_at == std::string_view::npos) pad_at = i;
      ++pads;
      ++significant;
      continue;
    }
    if (pad_at != std::string_view::npos || table[c] < 0) {
      return std::unexpected("illegal base64 data at input byte " + std::to_string(i));
    }
    ++significant;
    acc = (acc << 6) | static_cast<unsigned>(table[c]);
    if (++have == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
  }
  if (significant % 4 != 0 || pads > 2 || (pads > 0 && have + static_cast<int>(pads) != 4) || have == 1) {
    return std::unexpected("illegal base64 data at input byte " + std::to_string(in.size()));
  }
  if (have == 2) {
    out.push_back(static_cast<char>((acc >> 4) & 0xFF));
  } else if (have == 3) {
    out.push_back(static_cast<char>((acc >> 10) & 0xFF));
    out.push_back(static_cast<char>((acc >> 2) & 0xFF));
  }
  return out;
}

Outcome bi_base64_encode(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  return string_result(ctx, zor::base64_encode(args[0].as_string()), out);
}

Outcome bi_base64url_encode(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  return string_result(ctx, zor::base64_encode(args[0].as_string(), zor::Base64Alphabet::url), out);
}

Outcome bi_base64url_encode_no_pad(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  return string_result(ctx, zor::base64_encode(args[0].as_string(), zor::Base64Alphabet::url, false), out);
}

Outcome bi_base64_decode(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!ctx.charge_text(args[0].size())) return Outcome::error;
  auto d = b64_decode(args[0].as_string(), kStd);
  if (!d) return ctx.fail(d.error());
  out = Value::string(std::move(*d));
  return Outcome::ok;
}

Outcome bi_base64_is_valid(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!ctx.charge_text(args[0].size())) return Outcome::error;
  out = make_bool(b64_decode(args[0].as_string(), kStd).has_value());
  return Outcome::ok;
}

Outcome bi_base64url_decode(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!ctx.charge_text(args[0].size())) return Outcome::error;
  std::string s = args[0].as_string();
  // Unpadded input gets its padding back first.
  if (!s.ends_with("=")) {
    switch (s.size() % 4) {
      case 0: break;
      case 2: s += "=="; break;
      case 3: s += "="; break;
      default: return ctx.fail("illegal base64url string: " + s);
    }
  }
  auto d = b64_decode(s, kUrl);
  if (!d) return ctx.fail(d.error());
  out = Value::string(std::move(*d));
  return Outcome::ok;
}

constexpr Builtin kBuiltins[] = {
    // operators (also callable by name)
    {"equal", 2, bi_equal},
    {"neq", 2, bi_neq},
    {"lt", 2, bi_lt},
    {"lte", 2, bi_lte},
    {"gt", 2, bi_gt},
    {"gte", 2, bi_gte},
    {"plus", 2, bi_arith<Arith::plus>},
    {"minus", 2, bi_minus},
    {"mul", 2, bi_arith<Arith::mul>},
    {"div", 2, bi_arith<Arith::div>},
    {"rem", 2, bi_arith<Arith::rem>},
    {"and", 2, bi_and},
    {"or", 2, bi_or},
    {"internal.member_2", 2, bi_member2},
    {"internal.member_3", 3, bi_member3},
    // aggregates
    {"count", 1, bi_count},
    {"sum", 1, bi_sum},
    {"product", 1, bi_product},
    {"max", 1, bi_max},
    {"min", 1, bi_min},
    {"sort", 1, bi_sort},
    // numbers
    {"abs", 1, bi_rounding<0>},
    {"ceil", 1, bi_rounding<1>},
    {"floor", 1, bi_rounding<2>},
    {"round", 1, bi_rounding<3>},
    {"numbers.range", 2, bi_numbers_range},
    {"to_number", 1, bi_to_number},
    {"format_int", 2, bi_format_int},
    // types
    {"is_number", 1, bi_is<ValueKind::number>},
    {"is_string", 1, bi_is<ValueKind::string>},
    {"is_boolean", 1, bi_is<ValueKind::boolean>},
    {"is_array", 1, bi_is<ValueKind::array>},
    {"is_set", 1, bi_is<ValueKind::set>},
    {"is_object", 1, bi_is<ValueKind::object>},
    {"is_null", 1, bi_is<ValueKind::null>},
    {"type_name", 1, bi_type_name},
    // arrays, sets, objects
    {"array.concat", 2, bi_array_concat},
    {"array.slice", 3, bi_array_slice},
    {"array.reverse", 1, bi_array_reverse},
    {"intersection", 1, bi_intersection},
    {"union", 1, bi_union},
    {"object.get", 3, bi_object_get},
    {"object.keys", 1, bi_object_keys},
    {"object.remove", 2, bi_object_remove},
    {"object.filter", 2, bi_object_filter},
    {"object.union", 2, bi_object_union},
    {"object.union_n", 1, bi_object_union_n},
    // encodings
    {"json.marshal", 1, bi_json_marshal},
    {"json.unmarshal", 1, bi_json_unmarshal},
    {"json.is_valid", 1, bi_json_is_valid},
    {"base64.encode", 1, bi_base64_encode},
    {"base64.decode", 1, bi_base64_decode},
    {"base64.is_valid", 1, bi_base64_is_valid},
    {"base64url.encode", 1, bi_base64url_encode},
    {"base64url.encode_no_pad", 1, bi_base64url_encode_no_pad},
    {"base64url.decode", 1, bi_base64url_decode},
};

}  // namespace

const Builtin* find_builtin(std::string_view name) {
  static const std::map<std::string_view, const Builtin*> table = [] {
    std::map<std::string_view, const Builtin*> t;
    for (const auto& b : kBuiltins) t.emplace(b.name, &b);
    for (const auto& b : text_builtins()) t.emplace(b.name, &b);
    return t;
  }();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace zor::rego
