#include "driver/core/policy/rego_policy.h"

#include <type_traits>

#include "lib/rego/text.h"

namespace zor::driver::core::policy {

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
    const std::size_t len = rego::decode_utf8(bytes, i, cp, nullptr);
    append_utf8(out, cp);
    i += len;
  }
  return out;
}

namespace {

std::string not_boolean(const rego::Value& v) {
  std::string out(kRegoDecisionRule);
  out += " must evaluate to a boolean, got ";
  out += rego::debug_notation(v, kRegoMessageValueBytes);
  return out;
}

}  // namespace

RegoPolicy::RegoPolicy(rego::Evaluator state) : state_(std::move(state)), decision_(state_.resolve_rule(kRegoDecisionRule)) {
  if (!decision_) return;  // arguments_read_ keeps everything
  rego::DocumentPart input = state_.input_read(*decision_);
  if (input.whole) return;  // arguments_read_ keeps everything
  arguments_read_.whole = false;
  for (rego::DocumentPart& member : input.members) {
    if (member.key == "server") server_key_ = member.key_value;
    if (member.key == "tool") tool_key_ = member.key_value;
    if (member.key == "arguments") {
      arguments_key_ = member.key_value;
      arguments_read_ = std::move(member);
    }
  }
}

std::expected<RegoPolicy, RegoPolicyError> compile_rego_policy(std::span<const std::filesystem::path> paths) {
  rego::Evaluator state;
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

RegoDecision evaluate_rego_policy(const RegoPolicy& policy, std::string_view tool, const Json& arguments,
                                  const rego::EvalOptions& options) {
  const rego::Evaluator& state = policy.state();
  // The input document {"server", "tool", "arguments"}, built as a value
  // (members in their sorted order) rather than written out as JSON text
  // and read back: the same document, without the round trip.
  const std::uint32_t max_depth = state.limits().max_value_depth;
  auto args = rego::from_json_part(arguments, policy.arguments_read(), max_depth > 0 ? max_depth - 1 : 0);
  if (!args) {
    return RegoDecision{RegoDecision::Kind::error, "invalid input document: " + args.error()};
  }
  // The fixed texts are made once and shared by every call (values are
  // immutable, their counts atomic).
  static const rego::Value kServerName = rego::Value::string("zor-driver");
  if (!policy.decision()) return RegoDecision{RegoDecision::Kind::error, policy.decision().error()};
  rego::ObjectBuilder input(3);  // the members in their sorted order
  input.add(policy.arguments_key(), std::move(*args));
  input.add(policy.server_key(), kServerName);
  input.add(policy.tool_key(), rego::Value::string(std::string(tool)));
  auto value = state.eval_resolved(*policy.decision(), input.finish(), options);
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

}  // namespace zor::driver::core::policy
