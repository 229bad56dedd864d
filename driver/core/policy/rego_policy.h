#pragma once

// The Rego permission policy: compiles a policy's files into one evaluator
// state, proves at load time that data.zor.policy.allow answers with a
// boolean (or is undefined), and decides tool calls with it.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lib/rego/evaluator.h"

namespace zor::driver::core::policy {

// The rule that decides, and the input document of the load-time check.
inline constexpr std::string_view kRegoDecisionRule = "data.zor.policy.allow";
inline constexpr std::string_view kRegoValidationInput = R"({"server":"zor-driver","tool":"","arguments":{}})";
// How much of a value a message shows (the rest is cut, and the text says
// so).
inline constexpr std::size_t kRegoMessageValueBytes = 256;

// A compiled Rego policy: the evaluator state after all files were added and
// the validation input was set, the decision rule resolved in it, and the
// part of a call's arguments that deciding can read (the rest is never
// converted). Never changed after compilation; evaluations only read it.
class RegoPolicy {
 public:
  // Resolves the decision rule in `state` (compiling it first if need be);
  // a state without one answers every call with the resolution's error.
  explicit RegoPolicy(rego::Evaluator state);
  const rego::Evaluator& state() const { return state_; }
  const std::expected<rego::Evaluator::RulePath, std::string>& decision() const { return decision_; }
  const rego::DocumentPart& arguments_read() const { return arguments_read_; }
  // The input document's member names, shared by every decision (the
  // policy's own texts where it reads the member).
  const rego::Value& arguments_key() const { return arguments_key_; }
  const rego::Value& server_key() const { return server_key_; }
  const rego::Value& tool_key() const { return tool_key_; }

 private:
  rego::Evaluator state_;
  std::expected<rego::Evaluator::RulePath, std::string> decision_;
  rego::DocumentPart arguments_read_;
  rego::Value arguments_key_ = rego::Value::string("arguments");
  rego::Value server_key_ = rego::Value::string("server");
  rego::Value tool_key_ = rego::Value::string("tool");
};

// A failure to compile: `message` is the outermost text (what a stored
// loading error keeps); `cause` is the evaluator's own text, for logs.
struct RegoPolicyError {
  std::string message;
  std::string cause;
};

// One policy's answer for one call.
struct RegoDecision {
  enum class Kind { allow, deny, error };
  Kind kind = Kind::deny;
  std::string message;  // empty for allow

  bool operator==(const RegoDecision&) const = default;
};

// Compiles the files, in the order given, into one policy:
//   a file that cannot be read or parsed, or a module the compiler refuses:
//     "failed to load Rego policy <path>" (no file after a syntax error is
//     read);
//   the validation input cannot be set: the evaluator's message;
//   allow fails to evaluate: "failed to validate data.zor.policy.allow";
//   allow is neither boolean nor undefined:
//     "data.zor.policy.allow must evaluate to a boolean, got <value>" (the
//     value's debug notation, cut after kRegoMessageValueBytes bytes).
std::expected<RegoPolicy, RegoPolicyError> compile_rego_policy(std::span<const std::filesystem::path> paths);

// Decides one call with the input {"server":"zor-driver","tool":<tool>,
// "arguments":<arguments>}: true allows; false and undefined deny with
// "tool '<tool>' is not allowed by the Rego policy"; any other value is an
// error "data.zor.policy.allow must evaluate to a boolean, got <value>";
// an evaluation error is an error with the evaluator's message. The
// evaluation ends with an error at the policy's time limit on the options'
// clock, or when the options' stop token (the call's) asks it to stop.
RegoDecision evaluate_rego_policy(const RegoPolicy& policy, std::string_view tool, const Json& arguments,
                                  const rego::EvalOptions& options = {});

// A path as message text: UTF-8, with bytes that are not valid UTF-8
// replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zor::driver::core::policy
