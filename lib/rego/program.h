#pragma once

// The compiled form of a set of Rego modules: rules grouped by their path,
// names resolved to frame slots, rules, built-ins or the input document, and
// every body ordered so that each variable is bound before it is read. A
// program is immutable once built and is shared by every evaluation.

#include <cstdint>
#include <memory>
#include <string>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "lib/rego/value.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace zor::rego {

struct Builtin;

struct SourceLoc {
  std::uint32_t module = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A regular expression compiled once from a constant argument.
struct CompiledPattern {
  std::shared_ptr<const re2::RE2> regex;
};

enum class TermOp : std::uint8_t {
  constant,       // value
  local,          // index: the frame slot
  input,          // the input document
  rule,           // index: the rule set (a rule without arguments)
  ref,            // items[0] the head, items[1..] the segments
  array,          // items
  set,            // items
  object,         // items: key, value, key, value, ...
  array_compr,    // items[0] the head; body
  set_compr,      // items[0] the head; body
  object_compr,   // items[0] key, items[1] value; body
  builtin_call,   // builtin; items: the arguments
  function_call,  // index: the rule set; items: the arguments
};

struct Body;

struct Term {
  TermOp op = TermOp::constant;
  // Has at most one value and binds nothing where it is evaluated (no
  // reference in it iterates): evaluated directly, not by backtracking.
  bool single = false;
  SourceLoc loc;
  std::uint32_t index = 0;
  Value value;
  const Builtin* builtin = nullptr;
  std::vector<Term> items;
  std::shared_ptr<const Body> body;
  std::shared_ptr<const CompiledPattern> pattern;
};

enum class LiteralOp : std::uint8_t {
  truth,     // a: holds when defined and not false
  match,     // a: the pattern, b: the value (unification and assignment)
  some_in,   // a: key pattern (when has_key), b: value pattern, c: the collection
  every,     // a: key slot (when has_key), b: value slot, c: the domain; body
  negation,  // inner
};

struct Literal {
  LiteralOp op = LiteralOp::truth;
  // Holds in at most one way: evaluated in the body's loop instead of
  // through a continuation (bindings it makes are undone when the body
  // returns).
  bool deterministic = false;
  SourceLoc loc;
  bool has_key = false;
  Term a;
  Term b;
  Term c;
  std::shared_ptr<const Body> body;
  std::shared_ptr<const Literal> inner;
};

struct Body {
  std::vector<Literal> literals;
};

enum class RuleKind : std::uint8_t { complete, partial_set, partial_object, function };

// One body of a definition with the value it gives (the first branch, then
// its `else` branches in order).
struct Branch {
  SourceLoc loc;
  Body body;
  Term value;
};

struct Definition {
  SourceLoc loc;
  std::vector<Term> params;  // functions: the argument patterns
  Term key;                  // partial sets (the element) and objects (the key)
  std::vector<Branch> branches;
  std::uint32_t frame_size = 0;
};

struct RuleSet {
  std::string path;  // data.pkg.name
  RuleKind kind = RuleKind::complete;
  std::uint32_t arity = 0;
  std::vector<Definition> definitions;
  Value default_value;  // undefined when there is no default
  SourceLoc loc;
  // A complete rule of one definition with one branch, an empty body and a
  // constant value (`names := {"a", "b"}`): its value is that constant in
  // every evaluation, read from here instead of being evaluated and copied.
  bool constant = false;
};

struct Program {
  std::vector<std::string> modules;  // names, by module index
  std::vector<RuleSet> rules;
  std::unordered_map<std::string, std::uint32_t> rule_index;  // path -> rule set

  // Regular expressions shared by all evaluations. Every string constant of
  // the policy has an entry, empty until the string is first used as a
  // pattern (a pattern the policy holds as data, in a set say, is then
  // compiled once, and so is an input string equal to a constant). The map
  // itself never changes after compilation, so it is read without a lock; an
  // entry is filled once, atomically, with the compiled expression or, for a
  // pattern RE2 refused, with the refused one (which holds the error). Other
  // patterns from the input have no entry and cannot grow it.
  struct SharedPattern {
    std::atomic<const re2::RE2*> regex{nullptr};
    SharedPattern() = default;
    SharedPattern(const SharedPattern&) = delete;
    SharedPattern& operator=(const SharedPattern&) = delete;
    ~SharedPattern();
  };
  std::unordered_map<std::string, std::unique_ptr<SharedPattern>> shared_patterns;
};

}  // namespace zor::rego
