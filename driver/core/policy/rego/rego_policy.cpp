#include "driver/core/policy/rego/rego_policy.h"

#include <type_traits>

#include "driver/core/policy/rego/text.h"

namespace zor::driver::core::policy::rego {

std::string path_text(const std::filesystem::path& path) {
  std::string bytes;
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    bytes = path.native();
  } else {
    const auto u8 = path.u8string();
    bytes.assign(u8.begin(), u8.end());
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const std::size_t len = decode_utf8(bytes, i, cp, nullptr);
    append_utf8(out, cp);
    i += len;
  }
  return out;
}

namespace {

std::string not_boolean(const Value& v) {
  std::string out(kRegoDecisionRule);
  out += " must evaluate to a boolean, got ";
  out += debug_notation(v);
  return out;
}

}  // namespace

std::expected<RegoPolicy, RegoPolicyError> compile_rego_policy(std::span<const std::filesystem::path> paths) {
  Evaluator state;
  for (const auto& path : paths) {
    auto added = state.add_policy_from_file(path);
    if (!added) {
      return std::unexpected(RegoPolicyError{"failed to load Rego policy " + path_text(path), added.error()});
    }
  }
  auto compiled = state.compile();
  if (!compiled) {
    const std::size_t i = compiled.error().module;
    const std::string where = i < paths.size() ? path_text(paths[i]) : std::string();
    return std::unexpected(RegoPolicyError{"failed to load Rego policy " + where, compiled.error().message});
  }
  if (auto input = state.set_input_json(kRegoValidationInput); !input) {
    return std::unexpected(RegoPolicyError{input.error(), input.error()});
  }
  auto value = state.eval_rule(kRegoDecisionRule);
  if (!value) {
    return std::unexpected(RegoPolicyError{"failed to validate " + std::string(kRegoDecisionRule), value.error()});
  }
  if (!value->is_undefined() && !value->is_boolean()) {
    const std::string message = not_boolean(*value);
    return std::unexpected(RegoPolicyError{message, message});
  }
  return RegoPolicy(std::move(state));
}

RegoDecision evaluate_rego_policy(const RegoPolicy& policy, std::string_view tool, const Json& arguments) {
  Json input = Json::object();
  input["server"] = "zor-driver";
  input["tool"] = std::string(tool);
  input["arguments"] = arguments;
  Evaluator copy = policy.state();
  if (auto set = copy.set_input(input); !set) {
    return RegoDecision{RegoDecision::Kind::error, set.error()};
  }
  auto value = copy.eval_rule(kRegoDecisionRule);
  if (!value) {
    return RegoDecision{RegoDecision::Kind::error, value.error()};
  }
  if (value->is_boolean() && value->as_bool()) {
    return RegoDecision{RegoDecision::Kind::allow, {}};
  }
  if (value->is_undefined() || value->is_boolean()) {
    return RegoDecision{RegoDecision::Kind::deny, "tool '" + std::string(tool) + "' is not allowed by the Rego policy"};
  }
  return RegoDecision{RegoDecision::Kind::error, not_boolean(*value)};
}

}  // namespace zor::driver::core::policy::rego
