#pragma once

// The Rego evaluator: our own implementation of the subset of Rego that
// permission policies use (docs/REGO.md lists it). Anything outside the
// subset is refused when the policy is loaded, never evaluated to a guess.
//
// Use:
//   Evaluator e;
//   e.add_policy_from_file("policy.rego");      // parses; once per file
//   e.compile();                                // whole-policy checks
//   Evaluator copy = e;                         // cheap: shares the program
//   copy.set_input_json(R"({"tool":"click"})");
//   auto v = copy.eval_rule("data.zor.policy.allow");
//
// A compiled evaluator is immutable in what matters: copies share the
// compiled program (reference counted) and each copy holds only its own
// input and limits, so one compiled evaluator can be copied and evaluated
// from any number of threads at once. One Evaluator object itself is not
// for concurrent use.

#include <cstddef>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "lib/rego/limits.h"
#include "lib/rego/value.h"

namespace zor::rego {

namespace ast {
struct Module;
}  // namespace ast
struct Program;

// A failure that belongs to one added module: which one (by the order in
// which modules were added) and the evaluator's text.
struct ModuleError {
  std::size_t module = 0;
  std::string message;
};

class Evaluator {
 public:
  Evaluator();
  Evaluator(const Evaluator&);
  Evaluator(Evaluator&&) noexcept;
  Evaluator& operator=(const Evaluator&);
  Evaluator& operator=(Evaluator&&) noexcept;
  ~Evaluator();

  // Reads a module file and parses it (the file's name names it in
  // messages). Compiled with the other modules by compile() or by the first
  // evaluation.
  std::expected<void, std::string> add_policy_from_file(const std::filesystem::path& path);
  // The same for text in memory.
  std::expected<void, std::string> add_policy(std::string_view name, std::string_view text);

  // Compiles all modules added so far. A refusal names the module it is in.
  std::expected<void, ModuleError> compile();
  bool compiled() const { return program_ != nullptr; }

  // The input document, from JSON text (bounded in size and depth) or from
  // a parsed document. Without one, `input` is undefined.
  std::expected<void, std::string> set_input_json(std::string_view json);
  std::expected<void, std::string> set_input(const Json& input);
  // A document already converted (its depth is checked here too).
  std::expected<void, std::string> set_input_value(Value input);
  void clear_input() { input_ = Value(); }

  void set_limits(const EvalLimits& limits) { limits_ = limits; }
  const EvalLimits& limits() const { return limits_; }
  // The clock the time limit is measured on and the stop token of later
  // evaluations (the process clock and no stop token by default).
  void set_options(EvalOptions options) { options_ = std::move(options); }
  const EvalOptions& options() const { return options_; }

  // Evaluates the rule at a dotted path ("data.zor.policy.allow"); segments
  // after a rule's path index into its value. The value is undefined when
  // the rule is. Paths that no rule defines are an error. Compiles first if
  // needed.
  std::expected<Value, std::string> eval_rule(std::string_view path);

  // A dotted path resolved once against the compiled program: the rule that
  // a prefix of it names (the prefix eval_rule takes), and the segments
  // after that prefix, which index into the rule's value.
  struct RulePath {
    std::uint32_t rule = 0;
    std::vector<Value> rest;
  };
  // Resolves a path as eval_rule does (compiling first if needed).
  std::expected<RulePath, std::string> resolve_rule(std::string_view path);
  // Evaluates a resolved path for `input` with this evaluator's limits and
  // the given options, leaving the evaluator itself unchanged: one compiled
  // evaluator serves any number of threads this way without a copy. The
  // input's depth is checked as set_input_value checks it. The evaluator
  // must be compiled (resolve_rule does that).
  std::expected<Value, std::string> eval_resolved(const RulePath& path, const Value& input,
                                                  const EvalOptions& options) const;
  // The part of the input document that evaluating the resolved path can
  // read (input_paths.h); the evaluator must be compiled.
  DocumentPart input_read(const RulePath& path) const;

 private:
  std::shared_ptr<const std::vector<ast::Module>> modules_;
  std::shared_ptr<const Program> program_;
  Value input_;
  EvalLimits limits_;
  EvalOptions options_;
};

}  // namespace zor::rego
