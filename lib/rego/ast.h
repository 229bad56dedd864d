#pragma once

// Syntax tree of one Rego module, as the parser produces it. Names are not
// resolved yet; the compiler turns a set of modules into a program.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/rego/value.h"

namespace zor::rego::ast {

struct Location {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct Body;

enum class TermKind : std::uint8_t {
  scalar,        // value
  var,           // name
  ref,           // items[0] is the head, items[1..] the segments (".x" is a string segment)
  array,         // items
  set,           // items
  object,        // items: key, value, key, value, ...
  array_compr,   // items[0] head; body
  set_compr,     // items[0] head; body
  object_compr,  // items[0] key, items[1] value; body
  call,          // function: its dotted name; items: the arguments
};

struct Term {
  TermKind kind = TermKind::scalar;
  Location loc;
  Value value;
  std::string name;
  std::vector<std::string> function;
  // An operator (==, +, in, ...): its built-in cannot be replaced by a rule.
  bool op = false;
  std::vector<Term> items;
  std::shared_ptr<Body> body;
};

enum class LiteralKind : std::uint8_t {
  expr,       // terms[0]
  assign,     // terms[0] := terms[1]
  unify,      // terms[0] = terms[1]
  some_decl,  // some names...: terms are vars
  some_in,    // some [terms[0] ","] terms[1] in terms[2]; has_key says whether terms[0] is there
  every,      // every [terms[0] ","] terms[1] in terms[2] { body }
  negation,   // not inner
};

struct Literal {
  LiteralKind kind = LiteralKind::expr;
  Location loc;
  std::vector<Term> terms;
  bool has_key = false;
  std::shared_ptr<Body> body;
  std::shared_ptr<Literal> inner;
};

struct Body {
  Location loc;
  std::vector<Literal> literals;
};

enum class RuleKind : std::uint8_t { complete, partial_set, partial_object, function };

// An `else` branch: its value (absent means true) and its body (absent means
// a body that always holds).
struct ElseBranch {
  Location loc;
  std::optional<Term> value;
  std::optional<Body> body;
};

struct Rule {
  Location loc;
  std::string name;
  RuleKind kind = RuleKind::complete;
  bool is_default = false;
  std::vector<Term> params;   // functions
  std::optional<Term> key;    // partial object key, or the element of a partial set
  std::optional<Term> value;  // absent means true
  std::optional<Body> body;
  std::vector<ElseBranch> elses;
};

struct Import {
  Location loc;
  std::vector<std::string> path;  // "data" or "input" first
  std::string alias;
};

struct Module {
  std::string name;  // how messages name the module (the file name)
  std::vector<std::string> package;
  Location package_loc;
  std::vector<Import> imports;
  std::vector<Rule> rules;
  bool rego_v1 = false;          // imports rego.v1
  bool future_keywords = false;  // imports future.keywords (v0 syntax with keywords)
};

}  // namespace zor::rego::ast
