#include "lib/rego/evaluator.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/rego/ast.h"
#include "lib/rego/compiler.h"
#include "lib/rego/input_paths.h"
#include "lib/rego/machine.h"
#include "common/atomic_file.h"
#include "lib/rego/limits.h"
#include "lib/rego/parser.h"
#include "lib/rego/program.h"

namespace zor::rego {

Evaluator::Evaluator() : modules_(std::make_shared<const std::vector<ast::Module>>()) {}
Evaluator::Evaluator(const Evaluator&) = default;
Evaluator::Evaluator(Evaluator&&) noexcept = default;
Evaluator& Evaluator::operator=(const Evaluator&) = default;
Evaluator& Evaluator::operator=(Evaluator&&) noexcept = default;
Evaluator::~Evaluator() = default;

std::expected<void, std::string> Evaluator::add_policy_from_file(const std::filesystem::path& path) {
  // Read to a bound far above any policy's size: a huge or endless file
  // fails here instead of filling memory.
  auto read = read_file_bounded(path, kMaxModuleFileBytes);
  if (!read) {
    return std::unexpected((read.error() == BoundedReadError::cannot_open ? "cannot open " : "cannot read ") +
                           path.string());
  }
  std::string text = std::move(*read);
  std::string name = path.filename().string();
  if (name.empty()) name = "policy";
  return add_policy(name, text);
}

std::expected<void, std::string> Evaluator::add_policy(std::string_view name, std::string_view text) {
  auto parsed = parse_module(name, text);
  if (!parsed) return std::unexpected(parsed.error());
  auto modules = std::make_shared<std::vector<ast::Module>>(*modules_);
  modules->push_back(std::move(*parsed));
  modules_ = std::move(modules);
  program_.reset();
  return {};
}

std::expected<void, ModuleError> Evaluator::compile() {
  if (program_) return {};
  auto program = compile_program(*modules_);
  if (!program) return std::unexpected(ModuleError{program.error().module, program.error().message});
  program_ = std::move(*program);
  return {};
}

std::expected<void, std::string> Evaluator::set_input_json(std::string_view json) {
  JsonLimits limits;
  limits.max_depth = limits_.max_value_depth;
  auto parsed = parse_json(json, limits);
  if (!parsed) return std::unexpected("invalid input document: " + parsed.error());
  return set_input(*parsed);
}

std::expected<void, std::string> Evaluator::set_input(const Json& input) {
  auto v = from_json(input, limits_.max_value_depth);
  if (!v) return std::unexpected("invalid input document: " + v.error());
  input_ = std::move(*v);
  return {};
}

std::expected<void, std::string> Evaluator::set_input_value(Value input) {
  if (input.depth() > limits_.max_value_depth) {
    return std::unexpected("invalid input document: the document nests deeper than " +
                           std::to_string(limits_.max_value_depth) + " levels");
  }
  input_ = std::move(input);
  return {};
}

namespace {

// The part of a rule's value that the segments after the rule's path name.
std::expected<Value, std::string> index_into(std::expected<Value, std::string> value, const std::vector<Value>& rest) {
  if (!value || rest.empty()) return value;
  Value cur = std::move(*value);
  for (const Value& key : rest) {
    if (cur.is_undefined()) break;
    const Value* next = cur.find(key);
    cur = next ? *next : Value();
  }
  return cur;
}

}  // namespace

std::expected<Evaluator::RulePath, std::string> Evaluator::resolve_rule(std::string_view path) {
  if (!program_) {
    auto c = compile();
    if (!c) return std::unexpected(c.error().message);
  }
  // The first prefix of the path (shortest first) that names a rule; the
  // rest indexes its value.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string prefix;
  for (std::size_t n = 0; n < parts.size(); ++n) {
    if (n > 0) prefix.push_back('.');
    prefix.append(parts[n]);
    auto it = program_->rule_index.find(prefix);
    if (it == program_->rule_index.end()) continue;
    if (program_->rules[it->second].kind == RuleKind::function) {
      return std::unexpected(prefix + " is a function; it cannot be evaluated without arguments");
    }
    RulePath resolved{it->second, {}};
    for (std::size_t k = n + 1; k < parts.size(); ++k) resolved.rest.push_back(Value::string(std::string(parts[k])));
    return resolved;
  }
  return std::unexpected("no rule is defined at " + std::string(path));
}

std::expected<Value, std::string> Evaluator::eval_resolved(const RulePath& path, const Value& input,
                                                           const EvalOptions& options) const {
  if (input.depth() > limits_.max_value_depth) {
    return std::unexpected("invalid input document: the document nests deeper than " +
                           std::to_string(limits_.max_value_depth) + " levels");
  }
  return index_into(evaluate_rule(*program_, path.rule, input, limits_, options), path.rest);
}

DocumentPart Evaluator::input_read(const RulePath& path) const { return input_read_by(*program_, path.rule); }

std::expected<Value, std::string> Evaluator::eval_rule(std::string_view path) {
  auto resolved = resolve_rule(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return index_into(evaluate_rule(*program_, resolved->rule, input_, limits_, options_), resolved->rest);
}

}  // namespace zor::rego
