#pragma once

// Built-in functions of the Rego evaluator (the list is in docs/REGO.md).
// Errors of built-ins are evaluation errors (strict): a policy never reads a
// failed built-in as undefined.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/rego/limits.h"
#include "lib/rego/program.h"
#include "lib/rego/value.h"

namespace zor::rego {

enum class Outcome : std::uint8_t { ok, undefined, error };

// Regular expressions compiled during one evaluation (patterns that are not
// constants of the policy), by pattern text, within a byte bound. Each entry
// counts an upper estimate of the memory RE2 may keep for it: its program
// and parse tree, and the DFA states matching may build, up to the memory
// cap the expression was compiled with (RE2's budget for its programs and
// DFAs together). When the total passes the bound the least
// recently used entries are released; a released pattern that comes back
// is compiled, and charged, again.
class RegexCache {
 public:
  struct Entry;

  explicit RegexCache(std::size_t max_bytes);
  ~RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The expression compiled from `pattern`, now the most recently used;
  // null when the cache does not hold it.
  const re2::RE2* find(const std::string& pattern);
  // Takes a compiled expression (it must be valid) and releases the least
  // recently used others until the total fits the bound again. The
  // expression stays valid until the next insert.
  const re2::RE2* insert(const std::string& pattern, std::unique_ptr<const re2::RE2> regex);

  std::size_t bytes() const { return bytes_; }
  std::size_t size() const;
  std::size_t max_bytes() const { return max_bytes_; }

  // The estimate an entry counts for `regex`.
  static std::size_t estimate_bytes(const re2::RE2& regex);

 private:
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

// What a built-in may use of the running evaluation.
class BuiltinContext {
 public:
  BuiltinContext(std::string_view name, Budget& budget, std::string& error, RegexCache& cache,
                 const CompiledPattern* precompiled, const Program* program)
      : name_(name),
        budget_(budget),
        error_(error),
        cache_(cache),
        precompiled_(precompiled),
        program_(program) {}

  std::string_view name() const { return name_; }
  const EvalLimits& limits() const { return budget_.limits(); }
  const CompiledPattern* precompiled() const { return precompiled_; }

  // Charges units of work; false (with the error set) once the budget is
  // spent, the time is up or the evaluation was cancelled.
  bool charge(std::uint64_t units);
  // Charges for reading `bytes` of text.
  bool charge_text(std::size_t bytes) { return charge(1 + bytes / 64); }
  // Charges for matching `bytes` of text against `regex`: the text, and
  // the text times the size of the compiled program (what matching costs
  // when RE2 cannot use its DFA).
  bool charge_match(const re2::RE2& regex, std::size_t bytes);

  // Sets the error "<name>: <message>".
  Outcome fail(std::string_view message);
  // "<name>: operand <n> must be <expected> but got <kind>".
  Outcome type_error(int operand, std::string_view expected, const Value& got);

  // Checks the size of a result about to be built; on failure the error is
  // set.
  bool fits_string(std::size_t bytes);
  bool fits_collection(std::size_t count);
  // The same for a result whose size is only known to be above `bytes`.
  void string_too_long(std::size_t bytes);

  // A compiled regular expression (the precompiled one when the pattern
  // matches it), or the compile error text (empty when the budget ran out).
  // When the policy holds the pattern text as a constant, the compiled
  // expression is shared with other evaluations (compiled once, charged
  // only for reading the pattern). Otherwise it comes from the input: it is
  // compiled under a memory cap the budget left can pay for, charged by the
  // size of its program, and kept in the evaluation's cache, valid until the
  // next call of regex().
  std::expected<const re2::RE2*, std::string> regex(const std::string& pattern);
  // The same for a string value: a string constant of the policy keeps its
  // compiled expression in its own node, found without a lookup.
  std::expected<const re2::RE2*, std::string> regex(const Value& pattern);

 private:
  std::expected<const re2::RE2*, std::string> regex_from_input(const std::string& pattern);

  std::string_view name_;
  Budget& budget_;
  std::string& error_;
  RegexCache& cache_;
  const CompiledPattern* precompiled_;
  const Program* program_;
};

// The arguments of a call, by reference: constants of the policy and parts
// of the input are passed without copying them.
class Args {
 public:
  Args(const Value* const* values, std::size_t n) : values_(values), n_(n) {}
  const Value& operator[](std::size_t i) const { return *values_[i]; }
  std::size_t size() const { return n_; }

 private:
  const Value* const* values_;
  std::size_t n_;
};

using BuiltinFn = Outcome (*)(BuiltinContext& ctx, Args args, Value& out);

// Which argument of a built-in holds a regular expression or a glob that is
// worth compiling once when the call passes a constant.
enum class PatternArg : std::uint8_t { none, regex0, regex1, glob };

struct Builtin {
  std::string_view name;
  std::uint8_t arity;
  BuiltinFn fn;
  PatternArg pattern = PatternArg::none;
};

// The built-in with this (dotted) name, or null.
const Builtin* find_builtin(std::string_view name);

// Compiles a regular expression with the options every built-in uses.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(std::string_view pattern);

// Units charged for compiling: per instruction of the compiled program, and
// for a pattern whose program passes RE2's memory cap (which RE2 compiled up
// to the cap before refusing it).
inline constexpr std::uint64_t kRegexUnitsPerInstruction = 16;
std::uint64_t regex_compile_units(const re2::RE2& regex);

// The regular expression a glob pattern stands for; error text for an
// invalid glob. `delimiters` empty means no delimiter.
std::expected<std::string, std::string> glob_to_regex(std::string_view glob, std::span<const std::string> delimiters);

// Precompiles the pattern of a call whose pattern arguments are constants
// (`constants` holds the arguments, undefined where one is not a constant);
// null when there is nothing to precompile or the pattern is invalid (the
// call then reports the error when it runs).
std::shared_ptr<const CompiledPattern> precompile_pattern(const Builtin& builtin, std::span<const Value> constants);

}  // namespace zor::rego
