#include "driver/core/policy/constraints.h"

#include <re2/re2.h>

#include <cmath>
#include <utility>

#include "driver/contract/reading.h"
#include "lib/text/regex_classes.h"

namespace zor::driver::core::policy {

ArgumentConstraint::ArgumentConstraint() = default;
ArgumentConstraint::~ArgumentConstraint() = default;
ArgumentConstraint::ArgumentConstraint(ArgumentConstraint&&) noexcept = default;
ArgumentConstraint& ArgumentConstraint::operator=(ArgumentConstraint&&) noexcept = default;

std::string bound_text(double bound) {
  std::string text = zor::driver::contract::float_text(bound);
  if (text.size() > 2 && text.ends_with(".0")) {
    text.resize(text.size() - 2);
  }
  return text;
}

namespace {

PolicyError wrap(std::string message, PolicyError inner) {
  PolicyError out{std::move(message), {}, std::move(inner.location)};
  out.causes.reserve(inner.causes.size() + 1);
  out.causes.push_back(std::move(inner.message));
  for (auto& cause : inner.causes) {
    out.causes.push_back(std::move(cause));
  }
  return out;
}

// The pattern as written must compile (RE2's own texts for its faults);
// what is searched is its rewrite with Unicode-aware classes (\s, \d, \w and
// their negations), or the refusal of a class without an exact Unicode form.
std::expected<std::unique_ptr<const re2::RE2>, std::string> compile_pattern(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_never_capture(true);
  auto unicode = zor::text::unicode_regex_classes(pattern);
  if (!unicode || *unicode != pattern) {
    const re2::RE2 as_written(pattern, options);
    if (!as_written.ok()) {
      return std::unexpected(as_written.error());
    }
  }
  if (!unicode) {
    return std::unexpected(std::move(unicode.error()));
  }
  auto re = std::make_unique<re2::RE2>(*unicode, options);
  if (!re->ok()) {
    return std::unexpected(re->error());
  }
  return re;
}

// Characters are Unicode scalar values: every byte that is not a UTF-8
// continuation byte starts one.
std::uint64_t character_count(std::string_view text) {
  std::uint64_t count = 0;
  for (char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1u : 0u;
  }
  return count;
}

// An argument's name: the top-level name and the positions of the elements
// below it. Written out only for a refusal.
struct Name {
  std::string_view base;
  std::vector<std::size_t>& positions;

  std::string text() const {
    std::string out(base);
    for (std::size_t p : positions) {
      out.push_back('[');
      out += std::to_string(p);
      out.push_back(']');
    }
    return out;
  }
};

std::string refusal(const Name& name, std::string_view what) {
  return "argument '" + name.text() + "' " + std::string(what);
}

// Recursion follows `items`, whose nesting the policy document bounds.
std::optional<std::string> check(const ArgumentConstraint& c, const Name& name, const Json& value) {
  if (c.min || c.max) {
    if (!value.is_number()) {
      return refusal(name, "must be a number");
    }
    const double v = value.get<double>();
    if (c.min && *c.min > v) {
      return refusal(name, "must be >= " + bound_text(*c.min));
    }
    if (c.max && v > *c.max) {
      return refusal(name, "must be <= " + bound_text(*c.max));
    }
  }
  if (c.max_length || c.pattern) {
    if (!value.is_string()) {
      return refusal(name, "must be a string");
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (c.max_length && character_count(text) > *c.max_length) {
      return refusal(name, "must be at most " + std::to_string(*c.max_length) + " characters");
    }
    if (c.pattern && !re2::RE2::PartialMatch(text, *c.pattern)) {
      return refusal(name, "does not match the required pattern");
    }
  }
  if (c.allowed) {
    bool found = false;
    for (const Json& allowed : *c.allowed) {
      if (zor::strict_equal(value, allowed)) {
        found = true;
        break;
      }
    }
    if (!found) {
      return refusal(name, "is not in the allowed values");
    }
  }
  if (c.items) {
    if (!value.is_array()) {
      return refusal(name, "must be an array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      name.positions.push_back(i);
      auto failure = check(*c.items, name, value[i]);
      name.positions.pop_back();
      if (failure) {
        return failure;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Recursion follows `items`, whose nesting the policy document bounds.
std::expected<ArgumentConstraint, PolicyError> compile_constraint(const RawConstraint& raw) {
  if (!raw.min && !raw.max && !raw.max_length && !raw.pattern && !raw.allowed && !raw.items) {
    return std::unexpected(PolicyError{"constraint must define at least one check", {}, {}});
  }
  // A NaN bound compares false with every value, so it would let any number
  // through.
  if (raw.min && std::isnan(*raw.min)) {
    return std::unexpected(PolicyError{"min cannot be NaN", {}, {}});
  }
  if (raw.max && std::isnan(*raw.max)) {
    return std::unexpected(PolicyError{"max cannot be NaN", {}, {}});
  }
  if (raw.min && raw.max && *raw.min > *raw.max) {
    return std::unexpected(PolicyError{"min cannot be greater than max", {}, {}});
  }
  ArgumentConstraint out;
  if (raw.pattern) {
    auto pattern = compile_pattern(*raw.pattern);
    if (!pattern) {
      return std::unexpected(PolicyError{"invalid regex pattern", {std::move(pattern.error())}, {}});
    }
    out.pattern = std::move(*pattern);
  }
  if (raw.items) {
    if (raw.items->optional) {
      return std::unexpected(PolicyError{"invalid items constraint", {"array items cannot be optional"}, {}});
    }
    auto items = compile_constraint(*raw.items);
    if (!items) {
      return std::unexpected(wrap("invalid items constraint", std::move(items.error())));
    }
    out.items = std::make_unique<const ArgumentConstraint>(std::move(*items));
  }
  out.min = raw.min;
  out.max = raw.max;
  out.max_length = raw.max_length;
  out.allowed = raw.allowed;
  out.optional = raw.optional;
  return out;
}

std::expected<ConstraintMap, PolicyError> compile_constraint_map(std::string_view tool,
                                                                 const RawConstraintMap& raw) {
  ConstraintMap out;
  for (const auto& [argument, constraint] : raw) {
    auto compiled = compile_constraint(constraint);
    if (!compiled) {
      return std::unexpected(wrap("invalid constraint for '" + std::string(tool) + "." + argument + "'",
                                  std::move(compiled.error())));
    }
    out.emplace(argument, std::move(*compiled));
  }
  return out;
}

std::optional<std::string> check_argument_constraint(const ArgumentConstraint& constraint, std::string_view name,
                                                     const Json& value) {
  std::vector<std::size_t> positions;
  return check(constraint, Name{name, positions}, value);
}

std::optional<std::string> check_rule_arguments(const ConstraintMap& constraints, const Json& arguments) {
  if (!arguments.is_object()) {
    return std::string("arguments must be a JSON object");
  }
  std::vector<std::size_t> positions;
  for (const auto& [argument, constraint] : constraints) {
    auto found = arguments.find(argument);
    if (found == arguments.end()) {
      if (constraint.optional) {
        continue;
      }
      return "missing required argument '" + argument + "'";
    }
    if (auto failure = check(constraint, Name{argument, positions}, *found)) {
      return failure;
    }
  }
  return std::nullopt;
}

}  // namespace zor::driver::core::policy
