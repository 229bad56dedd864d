#include "lib/rego/compiler.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/rego/builtins.h"

namespace zor::rego {

namespace {

using Path = std::vector<std::string>;

std::string dotted(const Path& path) {
  std::string out;
  for (const auto& s : path) {
    if (!out.empty()) out.push_back('.');
    out += s;
  }
  return out;
}

// data.<package> of a module.
Path package_path(const ast::Module& m) {
  Path path{"data"};
  path.insert(path.end(), m.package.begin(), m.package.end());
  return path;
}

struct Failure {
  std::uint32_t module;
  ast::Location loc;
  std::string message;
};

[[noreturn]] void fail(std::uint32_t module, ast::Location loc, std::string message) {
  throw Failure{module, loc, std::move(message)};
}

SourceLoc source(std::uint32_t module, ast::Location loc) { return SourceLoc{module, loc.line, loc.column}; }

// One rule path with everything that defines it, before compilation.
struct RuleEntry {
  Path path;
  RuleKind kind = RuleKind::complete;
  std::uint32_t arity = 0;
  bool seen_definition = false;
  std::vector<std::pair<std::uint32_t, const ast::Rule*>> definitions;
  std::uint32_t default_module = 0;
  const ast::Rule* default_rule = nullptr;
};

RuleKind kind_of(ast::RuleKind k) {
  switch (k) {
    case ast::RuleKind::complete: return RuleKind::complete;
    case ast::RuleKind::partial_set: return RuleKind::partial_set;
    case ast::RuleKind::partial_object: return RuleKind::partial_object;
    case ast::RuleKind::function: return RuleKind::function;
  }
  return RuleKind::complete;
}

// Set of bound slots while bodies are ordered, with a trail so that a
// literal that turns out not to be ready can be taken back cheaply.
class Bound {
 public:
  Bound() = default;
  Bound(std::size_t n, char v) : bits_(n, v) {}
  char operator[](std::size_t i) const { return bits_[i]; }
  void set(std::uint32_t i) {
    if (!bits_[i]) {
      bits_[i] = 1;
      trail_.push_back(i);
    }
  }
  std::size_t checkpoint() const { return trail_.size(); }
  void rollback(std::size_t cp) {
    while (trail_.size() > cp) {
      bits_[trail_.back()] = 0;
      trail_.pop_back();
    }
  }
  // Slots bound since the checkpoint.
  std::span<const std::uint32_t> since(std::size_t cp) const {
    return std::span<const std::uint32_t>(trail_).subspan(cp);
  }

 private:
  std::vector<char> bits_;
  std::vector<std::uint32_t> trail_;
};

// Longest body: ordering a body takes time quadratic in its length at worst.
constexpr std::size_t kMaxBodyLiterals = 10000;

class Compiler;

// Compiles the definitions of one rule, one module at a time: names are
// resolved per scope, each variable gets a frame slot.
class DefinitionCompiler {
 public:
  DefinitionCompiler(Compiler& c, std::uint32_t module, const ast::Module& m, std::set<std::uint32_t>& deps)
      : c_(c), module_(module), m_(m), deps_(deps) {}

  Definition definition(const ast::Rule& r, RuleKind kind);
  Value constant_value(const ast::Term& t, std::string_view what);

 private:
  struct Slot {
    std::string name;
    std::uint32_t level;
    bool wildcard;
  };
  struct Scope {
    std::uint32_t level;
    std::unordered_map<std::string, std::uint32_t> names;
    // Names this scope assigned with := or declared with some (they may not
    // be declared again), with the index of the literal that declares them.
    std::unordered_set<std::string> declared;
    std::unordered_map<std::string, std::size_t> declared_at;
    std::unordered_map<std::string, ast::Location> declared_loc;
    // Rule and import names the scope's literals used before any
    // declaration of the name: declaring one later is refused, since it
    // would change what the earlier use means.
    std::unordered_set<std::string> used_globals;
    // The literal being converted; a closure inside it sees the enclosing
    // scope's declarations up to that literal only.
    std::size_t current = static_cast<std::size_t>(-1);
    std::size_t collecting = 0;
  };

  Compiler& c_;
  std::uint32_t module_;
  const ast::Module& m_;
  std::set<std::uint32_t>& deps_;
  std::vector<Slot> slots_;
  std::vector<Scope> scopes_;

  [[noreturn]] void fail_at(ast::Location loc, std::string message) { fail(module_, loc, std::move(message)); }

  std::uint32_t level() const { return scopes_.back().level; }
  std::uint32_t new_slot(std::string name, bool wildcard) {
    slots_.push_back(Slot{std::move(name), level(), wildcard});
    return static_cast<std::uint32_t>(slots_.size() - 1);
  }
  const std::uint32_t* lookup_local(const std::string& name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto f = it->names.find(name);
      if (f == it->names.end()) continue;
      if (it != scopes_.rbegin()) {
        auto d = it->declared_at.find(name);
        if (d != it->declared_at.end() && d->second > it->current) continue;  // declared after the closure
      }
      return &f->second;
    }
    return nullptr;
  }
  bool is_global(const std::string& name) const;
  // The path of a rule of this module's package.
  Path rule_path(const std::string& name) const {
    Path path = package_path(m_);
    path.push_back(name);
    return path;
  }

  // ---- first pass: which names the body's own literals declare or use ----
  void declare(const std::string& name, ast::Location loc, bool explicit_decl, std::size_t params_scope);
  void uses(const ast::Term& t);
  void pattern_declares(const ast::Term& t, ast::Location loc, std::size_t params_scope);
  void collect(const ast::Literal& lit, std::size_t params_scope);
  void collect_body(const ast::Body& body, std::size_t params_scope);

  // ---- second pass: conversion ----
  Term term(const ast::Term& t);
  Term var(const ast::Term& t);
  Term data_ref(const ast::Term& ref, const Path& prefix, std::size_t first_segment);
  Term call(const ast::Term& t, bool allow_output, Term* output);
  Term comprehension(const ast::Term& t);
  Term pattern(const ast::Term& t);
  void literal(const ast::Literal& lit, std::vector<Literal>& out);
  Body body(const ast::Body& b);

  // ---- ordering ----
  // What a literal that is not ready waits for: a variable, or for a
  // unification either of two.
  struct Blocked {
    std::uint32_t slot = 0;
    bool set = false;
    std::uint32_t slot2 = 0;
    bool set2 = false;
  };
  bool eval_ok(const Term& t, Bound& bound, bool outputs, std::uint32_t lvl, Blocked& why) const;
  bool pattern_ok(const Term& t, Bound& bound, std::uint32_t lvl, Blocked& why) const;
  bool closure_ready(const Term& t, const Bound& bound, std::uint32_t lvl, Blocked& why) const;
  bool closure_ready(const Body& b, const std::vector<const Term*>& extra, const Bound& bound, std::uint32_t lvl,
                     Blocked& why) const;
  void free_slots(const Term& t, std::uint32_t lvl, std::vector<std::uint32_t>& out) const;
  void free_slots(const Body& b, std::uint32_t lvl, std::vector<std::uint32_t>& out) const;
  void free_slots(const Literal& l, std::uint32_t lvl, std::vector<std::uint32_t>& out) const;
  bool ready(Literal& lit, Bound& bound, std::uint32_t lvl, Blocked& why) const;
  void finish(Literal& lit, const Bound& before, std::uint32_t lvl);
  void finish_term(Term& t, const Bound& before, std::uint32_t lvl);
  void order(Body& b, Bound& bound, std::uint32_t lvl);
  // After ordering: marks single-valued terms and deterministic literals,
  // following the bindings in evaluation order.
  bool mark(Term& t, Bound& bound);
  bool mark_pattern(Term& t, Bound& bound);
  void mark(Literal& l, Bound& bound);
  void mark(Body& b, Bound& bound);
  [[noreturn]] void unsafe(SourceLoc loc, const Blocked& why);
};

class Compiler {
 public:
  explicit Compiler(const std::vector<ast::Module>& modules) : modules_(modules) {}

  std::shared_ptr<const Program> run();

  const std::vector<ast::Module>& modules_;
  std::map<Path, std::uint32_t> rule_ids_;
  std::vector<RuleEntry> entries_;
  std::set<Path> packages_;  // every package and every prefix of one, with "data" first
  std::vector<std::set<std::uint32_t>> deps_;

  // The rule at `path`, or null.
  const std::uint32_t* rule_at(const Path& path) const {
    auto it = rule_ids_.find(path);
    return it == rule_ids_.end() ? nullptr : &it->second;
  }

 private:
  void gather();
  void check_recursion(const Program& p);
  void collect_strings(Program& p);
  void share_strings(Program& p);
};

// ---- gathering --------------------------------------------------------------

void Compiler::gather() {
  for (std::uint32_t mi = 0; mi < modules_.size(); ++mi) {
    const auto& m = modules_[mi];
    const Path pkg = package_path(m);
    for (std::size_t i = 1; i <= pkg.size(); ++i) {
      packages_.insert(Path(pkg.begin(), pkg.begin() + static_cast<std::ptrdiff_t>(i)));
    }
    std::set<std::string> aliases;
    for (const auto& imp : m.imports) {
      if (!aliases.insert(imp.alias).second) fail(mi, imp.loc, "import alias '" + imp.alias + "' is used twice");
    }
    for (const auto& r : m.rules) {
      if (r.name == "input" || r.name == "data") fail(mi, r.loc, "a rule cannot be named '" + r.name + "'");
      if (aliases.contains(r.name)) fail(mi, r.loc, "rule '" + r.name + "' has the name of an import");
      Path path = pkg;
      path.push_back(r.name);
      auto [it, inserted] = rule_ids_.emplace(path, static_cast<std::uint32_t>(entries_.size()));
      if (inserted) {
        RuleEntry e;
        e.path = path;
        entries_.push_back(std::move(e));
      }
      RuleEntry& e = entries_[it->second];
      const RuleKind kind = kind_of(r.kind);
      const auto arity = static_cast<std::uint32_t>(r.params.size());
      const std::string shown = dotted(path);
      if (r.is_default) {
        if (e.default_rule) fail(mi, r.loc, "multiple default rules " + shown + " found");
        if (kind != RuleKind::complete && kind != RuleKind::function) {
          fail(mi, r.loc, "default rules must be complete rules or functions");
        }
        e.default_rule = &r;
        e.default_module = mi;
      } else {
        e.definitions.emplace_back(mi, &r);
      }
      if (!e.seen_definition) {
        e.seen_definition = true;
        e.kind = kind;
        e.arity = arity;
      } else if (e.kind != kind) {
        fail(mi, r.loc, "conflicting rules " + shown + " found");
      } else if (e.arity != arity) {
        fail(mi, r.loc, "function " + shown + " is defined with different numbers of arguments");
      }
    }
  }
  for (const auto& e : entries_) {
    if (packages_.contains(e.path)) {
      const auto& [mi, r] = e.definitions.empty() ? std::pair{e.default_module, e.default_rule} : e.definitions[0];
      fail(mi, r->loc, "rule " + dotted(e.path) + " conflicts with a package of the same path");
    }
  }
}

std::shared_ptr<const Program> Compiler::run() {
  gather();
  auto program = std::make_shared<Program>();
  for (const auto& m : modules_) program->modules.push_back(m.name);
  deps_.resize(entries_.size());
  program->rules.resize(entries_.size());
  for (std::uint32_t id = 0; id < entries_.size(); ++id) {
    const RuleEntry& e = entries_[id];
    RuleSet& rs = program->rules[id];
    rs.path = dotted(e.path);
    rs.kind = e.kind;
    rs.arity = e.arity;
    program->rule_index.emplace(rs.path, id);
    if (!e.definitions.empty()) {
      rs.loc = source(e.definitions[0].first, e.definitions[0].second->loc);
    } else {
      rs.loc = source(e.default_module, e.default_rule->loc);
    }
    for (const auto& [mi, r] : e.definitions) {
      DefinitionCompiler dc(*this, mi, modules_[mi], deps_[id]);
      rs.definitions.push_back(dc.definition(*r, e.kind));
    }
    if (e.default_rule) {
      DefinitionCompiler dc(*this, e.default_module, modules_[e.default_module], deps_[id]);
      rs.default_value = dc.constant_value(*e.default_rule->value, "the value of a default rule");
    }
    rs.constant = rs.kind == RuleKind::complete && rs.definitions.size() == 1 &&
                  rs.definitions[0].branches.size() == 1 && rs.definitions[0].branches[0].body.literals.empty() &&
                  rs.definitions[0].branches[0].value.op == TermOp::constant &&
                  !rs.definitions[0].branches[0].value.value.is_undefined();
  }
  check_recursion(*program);
  share_strings(*program);
  collect_strings(*program);
  return program;
}

namespace {

using StringKeys = std::unordered_map<std::string, std::unique_ptr<Program::SharedPattern>>;

void strings_of(const Value& v, StringKeys& out) {
  switch (v.kind()) {
    case ValueKind::string:
      if (v.size() <= 4096) {
        // The constant compiles once and keeps its expression itself.
        v.string_node()->policy_constant.store(true, std::memory_order_relaxed);
        if (!out.contains(v.as_string())) out.emplace(v.as_string(), std::make_unique<Program::SharedPattern>());
      }
      return;
    case ValueKind::array:
    case ValueKind::set:
      for (const auto& e : v.elements()) strings_of(e, out);
      return;
    case ValueKind::object:
      for (const auto& [k, val] : v.members()) {
        strings_of(k, out);
        strings_of(val, out);
      }
      return;
    default: return;
  }
}

void strings_of(const Body& b, StringKeys& out);

void strings_of(const Term& t, StringKeys& out) {
  if (t.op == TermOp::constant) strings_of(t.value, out);
  for (const auto& i : t.items) strings_of(i, out);
  if (t.body) strings_of(*t.body, out);
}

void strings_of(const Literal& l, StringKeys& out) {
  strings_of(l.a, out);
  strings_of(l.b, out);
  strings_of(l.c, out);
  if (l.body) strings_of(*l.body, out);
  if (l.inner) strings_of(*l.inner, out);
}

void strings_of(const Body& b, StringKeys& out) {
  for (const auto& l : b.literals) strings_of(l, out);
}

}  // namespace

namespace {

// One node per text for the string constants of a program's terms (the
// elements of constant collections keep theirs): equal names in different
// places of a policy are then the same value, found by identity where the
// evaluator looks a key up or compares.
using SharedTexts = std::unordered_map<std::string, Value>;

void share_strings(Body& b, SharedTexts& texts);

void share_strings(Term& t, SharedTexts& texts) {
  if (t.op == TermOp::constant && t.value.is_string()) {
    auto [it, fresh] = texts.try_emplace(t.value.as_string(), t.value);
    if (!fresh) t.value = it->second;
  }
  for (auto& i : t.items) share_strings(i, texts);
  if (t.body) share_strings(const_cast<Body&>(*t.body), texts);
}

void share_strings(Literal& l, SharedTexts& texts) {
  share_strings(l.a, texts);
  share_strings(l.b, texts);
  share_strings(l.c, texts);
  if (l.body) share_strings(const_cast<Body&>(*l.body), texts);
  if (l.inner) share_strings(const_cast<Literal&>(*l.inner), texts);
}

void share_strings(Body& b, SharedTexts& texts) {
  for (auto& l : b.literals) share_strings(l, texts);
}

}  // namespace

void Compiler::share_strings(Program& p) {
  SharedTexts texts;
  for (auto& rs : p.rules) {
    for (auto& def : rs.definitions) {
      for (auto& param : def.params) rego::share_strings(param, texts);
      rego::share_strings(def.key, texts);
      for (auto& br : def.branches) {
        rego::share_strings(br.body, texts);
        rego::share_strings(br.value, texts);
      }
    }
  }
}

void Compiler::collect_strings(Program& p) {
  for (const auto& rs : p.rules) {
    strings_of(rs.default_value, p.shared_patterns);
    for (const auto& def : rs.definitions) {
      for (const auto& param : def.params) strings_of(param, p.shared_patterns);
      strings_of(def.key, p.shared_patterns);
      for (const auto& br : def.branches) {
        strings_of(br.body, p.shared_patterns);
        strings_of(br.value, p.shared_patterns);
      }
    }
  }
}

void Compiler::check_recursion(const Program& p) {
  // 0 unvisited, 1 on the path, 2 done
  std::vector<int> color(entries_.size(), 0);
  std::vector<std::uint32_t> path;
  struct Frame {
    std::uint32_t id;
    std::set<std::uint32_t>::const_iterator next;
  };
  for (std::uint32_t start = 0; start < entries_.size(); ++start) {
    if (color[start] != 0) continue;
    std::vector<Frame> stack{{start, deps_[start].begin()}};
    color[start] = 1;
    path.assign(1, start);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == deps_[f.id].end()) {
        color[f.id] = 2;
        stack.pop_back();
        path.pop_back();
        continue;
      }
      const std::uint32_t dep = *f.next++;
      if (color[dep] == 1) {
        std::string cycle;
        auto it = std::find(path.begin(), path.end(), dep);
        for (; it != path.end(); ++it) cycle += p.rules[*it].path + " -> ";
        cycle += p.rules[dep].path;
        const SourceLoc loc = p.rules[dep].loc;
        fail(loc.module, ast::Location{loc.line, loc.column},
             "rule " + p.rules[dep].path + " is recursive: " + cycle);
      }
      if (color[dep] == 0) {
        color[dep] = 1;
        path.push_back(dep);
        stack.push_back(Frame{dep, deps_[dep].begin()});
      }
    }
  }
}

// ---- definitions ------------------------------------------------------------

bool DefinitionCompiler::is_global(const std::string& name) const {
  if (name == "input" || name == "data") return true;
  for (const auto& imp : m_.imports) {
    if (imp.alias == name) return true;
  }
  return c_.rule_at(rule_path(name)) != nullptr;
}

void DefinitionCompiler::declare(const std::string& name, ast::Location loc, bool explicit_decl,
                                 std::size_t params_scope) {
  Scope& scope = scopes_.back();
  if (explicit_decl) {
    if (name == "input" || name == "data") fail_at(loc, "cannot assign to " + name);
    const bool in_params = params_scope < scopes_.size() - 1 && scopes_[params_scope].names.contains(name);
    if (scope.declared.contains(name) || in_params) fail_at(loc, "var " + name + " assigned above");
    if (scope.names.contains(name) || scope.used_globals.contains(name)) {
      fail_at(loc, "var " + name + " referenced above");
    }
    scope.declared.insert(name);
    scope.declared_at.emplace(name, scope.collecting);
    scope.declared_loc.emplace(name, loc);
    scope.names.emplace(name, new_slot(name, false));
    return;
  }
  if (lookup_local(name)) return;
  if (is_global(name)) {
    scope.used_globals.insert(name);
    // A closure (comprehension or every) that reads a rule or import name
    // which its enclosing body declares in a later literal: the same
    // shadowing, seen from inside.
    for (std::size_t i = 0; i + 1 < scopes_.size(); ++i) {
      const Scope& outer = scopes_[i];
      auto d = outer.declared_at.find(name);
      if (d != outer.declared_at.end() && d->second > outer.current) {
        fail_at(outer.declared_loc.at(name), "var " + name + " referenced above");
      }
    }
    return;
  }
  scope.names.emplace(name, new_slot(name, false));
}

void DefinitionCompiler::uses(const ast::Term& t) {
  switch (t.kind) {
    case ast::TermKind::scalar: return;
    case ast::TermKind::var:
      if (t.name != "_") declare(t.name, t.loc, false, 0);
      return;
    case ast::TermKind::array_compr:
    case ast::TermKind::set_compr:
    case ast::TermKind::object_compr: return;  // a scope of its own
    case ast::TermKind::ref:
    case ast::TermKind::array:
    case ast::TermKind::set:
    case ast::TermKind::object:
    case ast::TermKind::call:
      for (const auto& i : t.items) uses(i);
      return;
  }
}

void DefinitionCompiler::pattern_declares(const ast::Term& t, ast::Location loc, std::size_t params_scope) {
  switch (t.kind) {
    case ast::TermKind::var:
      if (t.name != "_") declare(t.name, loc, true, params_scope);
      return;
    case ast::TermKind::scalar: return;
    case ast::TermKind::array:
      for (const auto& i : t.items) pattern_declares(i, loc, params_scope);
      return;
    case ast::TermKind::object:
      for (std::size_t i = 0; i < t.items.size(); i += 2) {
        uses(t.items[i]);
        pattern_declares(t.items[i + 1], loc, params_scope);
      }
      return;
    default: fail_at(t.loc, "can only assign to a variable, or an array or object of variables");
  }
}

void DefinitionCompiler::collect(const ast::Literal& lit, std::size_t params_scope) {
  switch (lit.kind) {
    case ast::LiteralKind::expr:
    case ast::LiteralKind::unify:
      for (const auto& t : lit.terms) uses(t);
      return;
    case ast::LiteralKind::assign:
      uses(lit.terms[1]);
      pattern_declares(lit.terms[0], lit.loc, params_scope);
      return;
    case ast::LiteralKind::some_decl:
      for (const auto& t : lit.terms) {
        if (t.name == "_") continue;
        declare(t.name, t.loc, true, params_scope);
      }
      return;
    case ast::LiteralKind::some_in:
      uses(lit.terms[2]);
      if (lit.has_key) pattern_declares(lit.terms[0], lit.loc, params_scope);
      pattern_declares(lit.terms[1], lit.loc, params_scope);
      return;
    case ast::LiteralKind::every: uses(lit.terms[2]); return;
    case ast::LiteralKind::negation:
      if (lit.inner->kind == ast::LiteralKind::assign) fail_at(lit.loc, "':=' cannot be negated");
      collect(*lit.inner, params_scope);
      return;
  }
}

void DefinitionCompiler::collect_body(const ast::Body& b, std::size_t params_scope) {
  for (std::size_t i = 0; i < b.literals.size(); ++i) {
    scopes_.back().collecting = i;
    collect(b.literals[i], params_scope);
  }
}

// ---- conversion -------------------------------------------------------------

Term DefinitionCompiler::var(const ast::Term& t) {
  Term out;
  out.loc = source(module_, t.loc);
  if (t.name == "_") {
    out.op = TermOp::local;
    out.index = new_slot("_", true);
    return out;
  }
  if (const std::uint32_t* slot = lookup_local(t.name)) {
    out.op = TermOp::local;
    out.index = *slot;
    return out;
  }
  for (const auto& imp : m_.imports) {
    if (imp.alias == t.name) {
      ast::Term ref;
      ref.kind = ast::TermKind::ref;
      ref.loc = t.loc;
      ast::Term head;
      head.kind = ast::TermKind::var;
      head.loc = t.loc;
      head.name = imp.path[0];
      ref.items.push_back(head);
      for (std::size_t i = 1; i < imp.path.size(); ++i) {
        ast::Term seg;
        seg.loc = t.loc;
        seg.value = Value::string(imp.path[i]);
        ref.items.push_back(seg);
      }
      if (imp.path[0] == "input" && imp.path.size() == 1) {
        out.op = TermOp::input;
        return out;
      }
      return term(ref);
    }
  }
  if (t.name == "input") {
    out.op = TermOp::input;
    return out;
  }
  if (t.name == "data") fail_at(t.loc, "references to the whole data document are not supported");
  const Path path = rule_path(t.name);
  if (const std::uint32_t* id = c_.rule_at(path)) {
    if (c_.entries_[*id].kind == RuleKind::function) {
      fail_at(t.loc, "function " + dotted(path) + " must be called with arguments");
    }
    deps_.insert(*id);
    out.op = TermOp::rule;
    out.index = *id;
    return out;
  }
  fail_at(t.loc, "var " + t.name + " is unsafe");
}

// data.a.b.rule[...]: the constant segments lead to a rule.
Term DefinitionCompiler::data_ref(const ast::Term& ref, const Path& prefix, std::size_t first_segment) {
  Path path = prefix;
  std::size_t i = first_segment;
  for (;;) {
    if (const std::uint32_t* id = c_.rule_at(path)) {
      if (c_.entries_[*id].kind == RuleKind::function) {
        fail_at(ref.loc, "function " + dotted(path) + " must be called with arguments");
      }
      deps_.insert(*id);
      Term head;
      head.op = TermOp::rule;
      head.index = *id;
      head.loc = source(module_, ref.loc);
      if (i >= ref.items.size()) return head;
      Term out;
      out.op = TermOp::ref;
      out.loc = head.loc;
      out.items.push_back(std::move(head));
      for (; i < ref.items.size(); ++i) out.items.push_back(term(ref.items[i]));
      return out;
    }
    if (!c_.packages_.contains(path)) {
      fail_at(ref.loc, "undefined reference " + dotted(path) + ": no rule or package has this path");
    }
    if (i >= ref.items.size() || ref.items[i].kind != ast::TermKind::scalar || !ref.items[i].value.is_string()) {
      fail_at(ref.loc, "references to a whole package (" + dotted(path) + ") are not supported");
    }
    path.push_back(ref.items[i].value.as_string());
    ++i;
  }
}

Term DefinitionCompiler::term(const ast::Term& t) {
  Term out;
  out.loc = source(module_, t.loc);
  switch (t.kind) {
    case ast::TermKind::scalar:
      out.op = TermOp::constant;
      out.value = t.value;
      return out;
    case ast::TermKind::var: return var(t);
    case ast::TermKind::ref: {
      const ast::Term& head = t.items[0];
      if (head.kind == ast::TermKind::var && !lookup_local(head.name)) {
        if (head.name == "data") return data_ref(t, Path{"data"}, 1);
        for (const auto& imp : m_.imports) {
          if (imp.alias == head.name && imp.path[0] == "data") return data_ref(t, imp.path, 1);
        }
      }
      Term h = term(head);
      if (h.op == TermOp::ref) {
        out = std::move(h);
      } else {
        out.op = TermOp::ref;
        out.items.push_back(std::move(h));
      }
      for (std::size_t i = 1; i < t.items.size(); ++i) out.items.push_back(term(t.items[i]));
      return out;
    }
    case ast::TermKind::array:
    case ast::TermKind::set:
    case ast::TermKind::object: {
      bool constant = true;
      for (const auto& i : t.items) {
        out.items.push_back(term(i));
        constant = constant && out.items.back().op == TermOp::constant;
      }
      out.op = t.kind == ast::TermKind::array ? TermOp::array
                                               : (t.kind == ast::TermKind::set ? TermOp::set : TermOp::object);
      if (t.kind == ast::TermKind::object) {
        // Constant keys must differ.
        std::vector<std::size_t> keys;
        for (std::size_t i = 0; i < out.items.size(); i += 2) {
          if (out.items[i].op == TermOp::constant) keys.push_back(i);
        }
        std::stable_sort(keys.begin(), keys.end(), [&](std::size_t a, std::size_t b) {
          return compare(out.items[a].value, out.items[b].value) < 0;
        });
        for (std::size_t k = 1; k < keys.size(); ++k) {
          if (out.items[keys[k - 1]].value == out.items[keys[k]].value) {
            const std::size_t later = std::max(keys[k - 1], keys[k]);
            fail_at(t.items[later].loc, "duplicate key " + json_text(out.items[later].value, 256) + " in object");
          }
        }
      }
      if (!constant) return out;
      std::vector<Value> values;
      for (auto& i : out.items) values.push_back(std::move(i.value));
      Term folded;
      folded.loc = out.loc;
      folded.op = TermOp::constant;
      if (t.kind == ast::TermKind::array) {
        folded.value = Value::array(std::move(values));
      } else if (t.kind == ast::TermKind::set) {
        folded.value = Value::set(std::move(values));
      } else {
        std::vector<Member> members;
        for (std::size_t i = 0; i < values.size(); i += 2) members.emplace_back(values[i], values[i + 1]);
        folded.value = Value::object(std::move(members));
      }
      return folded;
    }
    case ast::TermKind::array_compr:
    case ast::TermKind::set_compr:
    case ast::TermKind::object_compr: return comprehension(t);
    case ast::TermKind::call: return call(t, false, nullptr);
  }
  return out;
}

Term DefinitionCompiler::comprehension(const ast::Term& t) {
  Term out;
  out.loc = source(module_, t.loc);
  out.op = t.kind == ast::TermKind::array_compr
               ? TermOp::array_compr
               : (t.kind == ast::TermKind::set_compr ? TermOp::set_compr : TermOp::object_compr);
  scopes_.push_back(Scope{level() + 1, {}, {}});
  collect_body(*t.body, scopes_.size() - 1);
  for (const auto& h : t.items) uses(h);
  out.body = std::make_shared<Body>(body(*t.body));
  for (const auto& h : t.items) out.items.push_back(term(h));
  scopes_.pop_back();
  return out;
}

Term DefinitionCompiler::call(const ast::Term& t, bool allow_output, Term* output) {
  Term out;
  out.loc = source(module_, t.loc);
  const Path& fn = t.function;
  const std::string shown = dotted(fn);
  std::optional<std::uint32_t> rule;
  const Builtin* builtin = nullptr;
  if (t.op) {
    builtin = find_builtin(fn[0]);
  } else {
    if (lookup_local(fn[0])) fail_at(t.loc, "'" + fn[0] + "' is a variable and cannot be called");
    Path path;
    bool user = false;
    if (fn[0] == "data") {
      path = fn;
      user = true;
    } else {
      for (const auto& imp : m_.imports) {
        if (imp.alias == fn[0]) {
          if (imp.path[0] != "data") fail_at(t.loc, shown + " is not a function");
          path = imp.path;
          path.insert(path.end(), fn.begin() + 1, fn.end());
          user = true;
        }
      }
    }
    if (!user && fn.size() == 1) {
      Path local = rule_path(fn[0]);
      if (c_.rule_at(local)) {
        if (find_builtin(fn[0])) {
          fail_at(t.loc, "'" + fn[0] + "' names both a rule and a built-in function");
        }
        path = local;
        user = true;
      }
    }
    if (user) {
      const std::uint32_t* id = c_.rule_at(path);
      if (!id) fail_at(t.loc, "undefined function " + dotted(path));
      if (c_.entries_[*id].kind != RuleKind::function) fail_at(t.loc, dotted(path) + " is not a function");
      rule = *id;
    } else {
      builtin = find_builtin(shown);
      if (!builtin) fail_at(t.loc, "undefined function " + shown);
    }
  }
  const std::size_t arity = rule ? c_.entries_[*rule].arity : builtin->arity;
  std::size_t given = t.items.size();
  if (given == arity + 1 && allow_output && output) {
    --given;
    *output = term(t.items.back());
  } else if (given != arity) {
    fail_at(t.loc, shown + ": expected " + std::to_string(arity) + " argument" + (arity == 1 ? "" : "s") + ", got " +
                       std::to_string(t.items.size()));
  }
  for (std::size_t i = 0; i < given; ++i) out.items.push_back(term(t.items[i]));
  if (rule) {
    out.op = TermOp::function_call;
    out.index = *rule;
    deps_.insert(*rule);
  } else {
    out.op = TermOp::builtin_call;
    out.builtin = builtin;
    if (builtin->pattern != PatternArg::none) {
      std::vector<Value> constants;
      for (const auto& a : out.items) constants.push_back(a.op == TermOp::constant ? a.value : Value());
      out.pattern = precompile_pattern(*builtin, constants);
    }
  }
  return out;
}

// A term in a position that binds: variables, constants, and arrays and
// objects of them; anything else is read and compared.
Term DefinitionCompiler::pattern(const ast::Term& t) { return term(t); }

void DefinitionCompiler::literal(const ast::Literal& lit, std::vector<Literal>& out) {
  Literal l;
  l.loc = source(module_, lit.loc);
  switch (lit.kind) {
    case ast::LiteralKind::expr: {
      const ast::Term& t = lit.terms[0];
      if (t.kind == ast::TermKind::call && !t.op) {
        Term output;
        output.op = TermOp::constant;
        Term c = call(t, true, &output);
        if (c.items.size() != t.items.size()) {
          l.op = LiteralOp::match;
          l.a = std::move(output);
          l.b = std::move(c);
          out.push_back(std::move(l));
          return;
        }
        l.op = LiteralOp::truth;
        l.a = std::move(c);
        out.push_back(std::move(l));
        return;
      }
      l.op = LiteralOp::truth;
      l.a = term(t);
      out.push_back(std::move(l));
      return;
    }
    case ast::LiteralKind::assign:
    case ast::LiteralKind::unify: {
      const ast::Term& lhs = lit.terms[0];
      const ast::Term& rhs = lit.terms[1];
      // [a, b] = [x, y] unifies element by element.
      if (lit.kind == ast::LiteralKind::unify && lhs.kind == rhs.kind &&
          (lhs.kind == ast::TermKind::array) && lhs.items.size() == rhs.items.size()) {
        for (std::size_t i = 0; i < lhs.items.size(); ++i) {
          ast::Literal part;
          part.kind = ast::LiteralKind::unify;
          part.loc = lit.loc;
          part.terms = {lhs.items[i], rhs.items[i]};
          literal(part, out);
        }
        return;
      }
      // {"a": x, "b": 1} = {"a": 1, "b": x} unifies value by value when both
      // objects are written with the same constant keys.
      if (lit.kind == ast::LiteralKind::unify && lhs.kind == ast::TermKind::object &&
          rhs.kind == ast::TermKind::object && lhs.items.size() == rhs.items.size()) {
        // Each key of the right pairs with one key of the left, so a
        // repeated key never hides a key the other side lacks.
        std::vector<std::size_t> right;  // the right's key positions, sorted by key
        bool constant_keys = true;
        for (std::size_t j = 0; j + 1 < rhs.items.size(); j += 2) {
          constant_keys = constant_keys && rhs.items[j].kind == ast::TermKind::scalar;
          right.push_back(j);
        }
        auto key_less = [&](std::size_t x, std::size_t y) { return compare(rhs.items[x].value, rhs.items[y].value) < 0; };
        if (constant_keys) std::sort(right.begin(), right.end(), key_less);
        std::vector<bool> taken(right.size(), false);
        std::vector<std::size_t> partner;
        for (std::size_t i = 0; constant_keys && i + 1 < lhs.items.size(); i += 2) {
          if (lhs.items[i].kind != ast::TermKind::scalar) break;
          const Value& key = lhs.items[i].value;
          auto at = std::lower_bound(right.begin(), right.end(), key, [&](std::size_t j, const Value& k) {
            return compare(rhs.items[j].value, k) < 0;
          });
          const auto slot = static_cast<std::size_t>(at - right.begin());
          if (at == right.end() || compare(rhs.items[*at].value, key) != 0 || taken[slot]) break;
          taken[slot] = true;
          partner.push_back(*at);
        }
        if (partner.size() * 2 == lhs.items.size()) {
          for (std::size_t i = 0; i < partner.size(); ++i) {
            ast::Literal part;
            part.kind = ast::LiteralKind::unify;
            part.loc = lit.loc;
            part.terms = {lhs.items[2 * i + 1], rhs.items[partner[i] + 1]};
            literal(part, out);
          }
          return;
        }
      }
      l.op = LiteralOp::match;
      l.a = pattern(lhs);
      l.b = term(rhs);
      // For a match, has_key marks an assignment: its direction is fixed.
      l.has_key = lit.kind == ast::LiteralKind::assign;
      out.push_back(std::move(l));
      return;
    }
    case ast::LiteralKind::some_decl: return;
    case ast::LiteralKind::some_in:
      l.op = LiteralOp::some_in;
      l.c = term(lit.terms[2]);
      l.has_key = lit.has_key;
      if (lit.has_key) l.a = pattern(lit.terms[0]);
      l.b = pattern(lit.terms[1]);
      out.push_back(std::move(l));
      return;
    case ast::LiteralKind::every: {
      l.op = LiteralOp::every;
      l.c = term(lit.terms[2]);
      l.has_key = lit.has_key;
      scopes_.push_back(Scope{level() + 1, {}, {}});
      auto bind = [&](const ast::Term& v, Term& slot) {
        slot.op = TermOp::local;
        slot.loc = source(module_, v.loc);
        if (v.name == "_") {
          slot.index = new_slot("_", true);
        } else {
          if (scopes_.back().names.contains(v.name)) fail_at(v.loc, "var " + v.name + " declared above");
          slot.index = new_slot(v.name, false);
          scopes_.back().names.emplace(v.name, slot.index);
          scopes_.back().declared.insert(v.name);
        }
      };
      if (lit.has_key) bind(lit.terms[0], l.a);
      bind(lit.terms[1], l.b);
      collect_body(*lit.body, scopes_.size() - 1);
      l.body = std::make_shared<Body>(body(*lit.body));
      scopes_.pop_back();
      out.push_back(std::move(l));
      return;
    }
    case ast::LiteralKind::negation: {
      std::vector<Literal> inner;
      literal(*lit.inner, inner);
      if (inner.size() != 1) {
        fail_at(lit.loc, "'not' applies to one expression");
      }
      l.op = LiteralOp::negation;
      l.inner = std::make_shared<Literal>(std::move(inner[0]));
      out.push_back(std::move(l));
      return;
    }
  }
}

Body DefinitionCompiler::body(const ast::Body& b) {
  Body out;
  for (std::size_t i = 0; i < b.literals.size(); ++i) {
    // Closures inside the literal push scopes, so the vector may move: the
    // scope is looked up again each time.
    scopes_.back().current = i;
    literal(b.literals[i], out.literals);
  }
  scopes_.back().current = static_cast<std::size_t>(-1);
  return out;
}

// ---- ordering ---------------------------------------------------------------

void DefinitionCompiler::free_slots(const Term& t, std::uint32_t lvl, std::vector<std::uint32_t>& out) const {
  if (t.op == TermOp::local) {
    if (slots_[t.index].level <= lvl) out.push_back(t.index);
    return;
  }
  for (const auto& i : t.items) free_slots(i, lvl, out);
  if (t.body) free_slots(*t.body, lvl, out);
}

void DefinitionCompiler::free_slots(const Literal& l, std::uint32_t lvl, std::vector<std::uint32_t>& out) const {
  free_slots(l.a, lvl, out);
  free_slots(l.b, lvl, out);
  free_slots(l.c, lvl, out);
  if (l.body) free_slots(*l.body, lvl, out);
  if (l.inner) free_slots(*l.inner, lvl, out);
}

void DefinitionCompiler::free_slots(const Body& b, std::uint32_t lvl, std::vector<std::uint32_t>& out) const {
  for (const auto& l : b.literals) free_slots(l, lvl, out);
}

// A closure (comprehension or every) may run once every variable it shares
// with the enclosing bodies is bound.
bool DefinitionCompiler::closure_ready(const Body& b, const std::vector<const Term*>& extra, const Bound& bound,
                                       std::uint32_t lvl, Blocked& why) const {
  std::vector<std::uint32_t> free;
  free_slots(b, lvl, free);
  for (const Term* t : extra) free_slots(*t, lvl, free);
  for (std::uint32_t s : free) {
    if (!bound[s]) {
      why = Blocked{s, true};
      return false;
    }
  }
  return true;
}

bool DefinitionCompiler::closure_ready(const Term& t, const Bound& bound, std::uint32_t lvl, Blocked& why) const {
  std::vector<const Term*> heads;
  for (const auto& h : t.items) heads.push_back(&h);
  return closure_ready(*t.body, heads, bound, lvl, why);
}

bool DefinitionCompiler::eval_ok(const Term& t, Bound& bound, bool outputs, std::uint32_t lvl, Blocked& why) const {
  switch (t.op) {
    case TermOp::constant:
    case TermOp::input:
    case TermOp::rule: return true;
    case TermOp::local:
      if (bound[t.index]) return true;
      why = Blocked{t.index, true};
      return false;
    case TermOp::ref:
      if (!eval_ok(t.items[0], bound, outputs, lvl, why)) return false;
      for (std::size_t i = 1; i < t.items.size(); ++i) {
        const Term& seg = t.items[i];
        if (seg.op == TermOp::local && !bound[seg.index]) {
          if (!outputs) {
            why = Blocked{seg.index, true};
            return false;
          }
          bound.set(seg.index);  // bound by iterating the collection
          continue;
        }
        if (!eval_ok(seg, bound, outputs, lvl, why)) return false;
      }
      return true;
    case TermOp::array:
    case TermOp::set:
    case TermOp::object:
    case TermOp::builtin_call:
    case TermOp::function_call:
      for (const auto& i : t.items) {
        if (!eval_ok(i, bound, outputs, lvl, why)) return false;
      }
      return true;
    case TermOp::array_compr:
    case TermOp::set_compr:
    case TermOp::object_compr: return closure_ready(t, bound, lvl, why);
  }
  return false;
}

bool DefinitionCompiler::pattern_ok(const Term& t, Bound& bound, std::uint32_t lvl, Blocked& why) const {
  switch (t.op) {
    case TermOp::local: bound.set(t.index); return true;
    case TermOp::constant: return true;
    case TermOp::array:
      for (const auto& i : t.items) {
        if (!pattern_ok(i, bound, lvl, why)) return false;
      }
      return true;
    case TermOp::object:
      for (std::size_t i = 0; i < t.items.size(); i += 2) {
        if (!eval_ok(t.items[i], bound, false, lvl, why)) return false;
        if (!pattern_ok(t.items[i + 1], bound, lvl, why)) return false;
      }
      return true;
    default: return eval_ok(t, bound, true, lvl, why);
  }
}

bool DefinitionCompiler::ready(Literal& lit, Bound& bound, std::uint32_t lvl, Blocked& why) const {
  // On failure the bindings made while checking are taken back.
  const std::size_t cp = bound.checkpoint();
  auto undo = [&] {
    bound.rollback(cp);
    return false;
  };
  switch (lit.op) {
    case LiteralOp::truth:
      if (!eval_ok(lit.a, bound, true, lvl, why)) return undo();
      return true;
    case LiteralOp::match: {
      if (eval_ok(lit.b, bound, true, lvl, why) && pattern_ok(lit.a, bound, lvl, why)) return true;
      bound.rollback(cp);
      if (lit.has_key) return false;  // := reads its right side
      const Blocked first = why;
      Blocked second;
      if (eval_ok(lit.a, bound, true, lvl, second) && pattern_ok(lit.b, bound, lvl, second)) {
        std::swap(lit.a, lit.b);
        return true;
      }
      why = Blocked{first.slot, first.set, second.slot, second.set};
      return undo();
    }
    case LiteralOp::some_in:
      if (!eval_ok(lit.c, bound, true, lvl, why)) return undo();
      if (lit.has_key && !pattern_ok(lit.a, bound, lvl, why)) return undo();
      if (!pattern_ok(lit.b, bound, lvl, why)) return undo();
      return true;
    case LiteralOp::every:
      if (!eval_ok(lit.c, bound, true, lvl, why)) return undo();
      if (!closure_ready(*lit.body, {}, bound, lvl, why)) return undo();
      return true;
    case LiteralOp::negation: {
      Literal& inner = const_cast<Literal&>(*lit.inner);
      if (!ready(inner, bound, lvl, why)) return false;
      // Only wildcards may be bound inside a negation; it binds nothing
      // outside.
      for (std::uint32_t s : bound.since(cp)) {
        if (!slots_[s].wildcard) {
          why = Blocked{s, true};
          return undo();
        }
      }
      bound.rollback(cp);
      return true;
    }
  }
  return undo();
}

void DefinitionCompiler::finish_term(Term& t, const Bound& before, std::uint32_t lvl) {
  if (t.op == TermOp::array_compr || t.op == TermOp::set_compr || t.op == TermOp::object_compr) {
    Bound inner = before;
    Body& b = const_cast<Body&>(*t.body);
    order(b, inner, lvl + 1);
    for (auto& h : t.items) {
      Blocked why;
      Bound check = inner;
      if (!eval_ok(h, check, false, lvl + 1, why)) unsafe(h.loc, why);
      finish_term(h, inner, lvl + 1);
    }
    return;
  }
  for (auto& i : t.items) finish_term(i, before, lvl);
}

void DefinitionCompiler::finish(Literal& lit, const Bound& before, std::uint32_t lvl) {
  finish_term(lit.a, before, lvl);
  finish_term(lit.b, before, lvl);
  finish_term(lit.c, before, lvl);
  if (lit.op == LiteralOp::every) {
    Bound inner = before;
    if (lit.has_key) inner.set(lit.a.index);
    inner.set(lit.b.index);
    Body& b = const_cast<Body&>(*lit.body);
    order(b, inner, lvl + 1);
  }
  if (lit.op == LiteralOp::negation) {
    finish(const_cast<Literal&>(*lit.inner), before, lvl);
  }
}

void DefinitionCompiler::order(Body& b, Bound& bound, std::uint32_t lvl) {
  if (b.literals.size() > kMaxBodyLiterals) {
    const SourceLoc loc = b.literals[kMaxBodyLiterals].loc;
    fail(loc.module, ast::Location{loc.line, loc.column},
         "a body has more than " + std::to_string(kMaxBodyLiterals) + " literals");
  }
  // Passes in the written order, each placing every literal whose variables
  // are bound by then. A literal that waits for a variable is not looked at
  // again until that variable is bound.
  std::vector<Literal> lits = std::move(b.literals);
  std::vector<Blocked> blocked(lits.size());
  std::vector<std::size_t> pending(lits.size());
  for (std::size_t i = 0; i < lits.size(); ++i) pending[i] = i;
  std::vector<Literal> placed;
  placed.reserve(lits.size());
  while (!pending.empty()) {
    bool progress = false;
    std::size_t kept = 0;
    for (std::size_t i : pending) {
      const Blocked& w = blocked[i];
      if (w.set && !bound[w.slot] && (!w.set2 || !bound[w.slot2])) {
        pending[kept++] = i;
        continue;
      }
      Blocked why;
      if (ready(lits[i], bound, lvl, why)) {
        // A closure reads only variables bound before it runs, so the state
        // after the literal orders it as well as the state at that point.
        finish(lits[i], bound, lvl);
        placed.push_back(std::move(lits[i]));
        progress = true;
      } else {
        blocked[i] = why;
        pending[kept++] = i;
      }
    }
    pending.resize(kept);
    if (!progress) {
      Blocked why;
      ready(lits[pending[0]], bound, lvl, why);
      unsafe(lits[pending[0]].loc, why);
    }
  }
  b.literals = std::move(placed);
}

void DefinitionCompiler::unsafe(SourceLoc loc, const Blocked& why) {
  const std::string name = why.set ? slots_[why.slot].name : std::string("?");
  fail(loc.module, ast::Location{loc.line, loc.column}, "var " + name + " is unsafe");
}

// ---- definitions ------------------------------------------------------------

bool DefinitionCompiler::mark(Term& t, Bound& bound) {
  bool single = true;
  switch (t.op) {
    case TermOp::constant:
    case TermOp::input:
    case TermOp::rule:
    case TermOp::local: break;
    case TermOp::ref:
      single = mark(t.items[0], bound);
      for (std::size_t i = 1; i < t.items.size(); ++i) {
        Term& seg = t.items[i];
        if (seg.op == TermOp::local && !bound[seg.index]) {
          bound.set(seg.index);
          single = false;
          continue;
        }
        single = mark(seg, bound) && single;
      }
      break;
    case TermOp::array:
    case TermOp::set:
    case TermOp::object:
    case TermOp::builtin_call:
    case TermOp::function_call:
      for (auto& i : t.items) single = mark(i, bound) && single;
      break;
    case TermOp::array_compr:
    case TermOp::set_compr:
    case TermOp::object_compr: {
      Bound inner = bound;
      mark(const_cast<Body&>(*t.body), inner);
      for (auto& h : t.items) mark(h, inner);
      break;
    }
  }
  t.single = single;
  return single;
}

bool DefinitionCompiler::mark_pattern(Term& t, Bound& bound) {
  switch (t.op) {
    case TermOp::local:
      bound.set(t.index);
      t.single = true;
      return true;
    case TermOp::constant: t.single = true; return true;
    case TermOp::array: {
      bool single = true;
      for (auto& i : t.items) single = mark_pattern(i, bound) && single;
      return single;
    }
    case TermOp::object: {
      bool single = true;
      for (std::size_t i = 0; i < t.items.size(); i += 2) {
        single = mark(t.items[i], bound) && single;
        single = mark_pattern(t.items[i + 1], bound) && single;
      }
      return single;
    }
    default: return mark(t, bound);
  }
}

void DefinitionCompiler::mark(Literal& l, Bound& bound) {
  switch (l.op) {
    case LiteralOp::truth: l.deterministic = mark(l.a, bound); return;
    case LiteralOp::match: {
      const bool value = mark(l.b, bound);
      const bool pattern = mark_pattern(l.a, bound);
      l.deterministic = value && pattern;
      return;
    }
    case LiteralOp::some_in:
      mark(l.c, bound);
      if (l.has_key) mark_pattern(l.a, bound);
      mark_pattern(l.b, bound);
      l.deterministic = false;
      return;
    case LiteralOp::every: {
      l.deterministic = mark(l.c, bound);
      Bound inner = bound;
      if (l.has_key) inner.set(l.a.index);
      inner.set(l.b.index);
      mark(const_cast<Body&>(*l.body), inner);
      return;
    }
    case LiteralOp::negation: {
      Bound inner = bound;
      mark(const_cast<Literal&>(*l.inner), inner);
      l.deterministic = true;
      return;
    }
  }
}

void DefinitionCompiler::mark(Body& b, Bound& bound) {
  for (auto& l : b.literals) mark(l, bound);
}

Definition DefinitionCompiler::definition(const ast::Rule& r, RuleKind kind) {
  Definition def;
  def.loc = source(module_, r.loc);
  scopes_.push_back(Scope{0, {}, {}});
  // Parameters: patterns whose variables the arguments bind.
  std::function<void(const ast::Term&)> param_vars = [&](const ast::Term& p) {
    switch (p.kind) {
      case ast::TermKind::var:
        if (p.name != "_" && !scopes_[0].names.contains(p.name)) {
          if (p.name == "input" || p.name == "data") fail_at(p.loc, "cannot use " + p.name + " as a parameter");
          scopes_[0].names.emplace(p.name, new_slot(p.name, false));
        }
        return;
      case ast::TermKind::scalar: return;
      case ast::TermKind::array:
        for (const auto& i : p.items) param_vars(i);
        return;
      case ast::TermKind::object:
        for (std::size_t i = 0; i < p.items.size(); i += 2) {
          if (p.items[i].kind != ast::TermKind::scalar) fail_at(p.items[i].loc, "object keys of parameters must be constants");
          param_vars(p.items[i + 1]);
        }
        return;
      default: fail_at(p.loc, "function parameters must be variables, constants, arrays or objects");
    }
  };
  for (const auto& p : r.params) param_vars(p);
  for (const auto& p : r.params) def.params.push_back(pattern(p));

  auto branch = [&](const std::optional<ast::Body>& b, const std::optional<ast::Term>& value, ast::Location loc,
                    const std::optional<ast::Term>* key) {
    Branch out;
    out.loc = source(module_, loc);
    scopes_.push_back(Scope{0, {}, {}});
    if (b) collect_body(*b, 0);
    if (key && *key) uses(**key);
    if (value) uses(*value);
    if (b) out.body = body(*b);
    if (key && *key) def.key = term(**key);
    if (value) {
      out.value = term(*value);
    } else {
      out.value.op = TermOp::constant;
      out.value.loc = out.loc;
      out.value.value = Value::boolean(true);
    }
    scopes_.pop_back();
    return out;
  };

  def.branches.push_back(branch(r.body, r.value, r.loc, &r.key));
  for (const auto& e : r.elses) def.branches.push_back(branch(e.body, e.value, e.loc, nullptr));
  if (kind == RuleKind::partial_set) {
    // The element is the rule's key; it has no separate value.
    def.branches[0].value = Term();
  }

  // Order the bodies and check that the head reads only bound variables.
  Bound start(slots_.size(), 0);
  for (const auto& p : def.params) {
    Blocked why;
    pattern_ok(p, start, 0, why);
  }
  for (auto& br : def.branches) {
    Bound bound = start;
    order(br.body, bound, 0);
    Bound marking = start;
    for (auto& p : def.params) mark_pattern(p, marking);
    mark(br.body, marking);
    if (kind == RuleKind::partial_set || kind == RuleKind::partial_object) {
      Bound head = marking;
      mark(def.key, head);
    }
    if (kind != RuleKind::partial_set) {
      Bound head = marking;
      mark(br.value, head);
    }
    Blocked why;
    Bound check = bound;
    if (kind == RuleKind::partial_set || kind == RuleKind::partial_object) {
      if (!eval_ok(def.key, check, false, 0, why)) unsafe(def.key.loc, why);
      finish_term(def.key, bound, 0);
    }
    if (kind != RuleKind::partial_set) {
      check = bound;
      if (!eval_ok(br.value, check, false, 0, why)) unsafe(br.value.loc, why);
      finish_term(br.value, bound, 0);
    }
  }
  def.frame_size = static_cast<std::uint32_t>(slots_.size());
  scopes_.pop_back();
  return def;
}

Value DefinitionCompiler::constant_value(const ast::Term& t, std::string_view what) {
  scopes_.push_back(Scope{0, {}, {}});
  std::function<void(const ast::Term&)> check = [&](const ast::Term& x) {
    switch (x.kind) {
      case ast::TermKind::scalar: return;
      case ast::TermKind::array:
      case ast::TermKind::set:
      case ast::TermKind::object:
        for (const auto& i : x.items) check(i);
        return;
      default: fail_at(x.loc, std::string(what) + " must be a constant");
    }
  };
  check(t);
  Term c = term(t);
  scopes_.pop_back();
  return c.value;
}

}  // namespace

std::expected<std::shared_ptr<const Program>, CompileError> compile_program(const std::vector<ast::Module>& modules) {
  try {
    Compiler c(modules);
    return c.run();
  } catch (const Failure& f) {
    const std::string& name = f.module < modules.size() ? modules[f.module].name : std::string("policy");
    return std::unexpected(CompileError{f.module, name + ":" + std::to_string(f.loc.line) + ":" +
                                                      std::to_string(f.loc.column) + ": " + f.message});
  } catch (const std::bad_alloc&) {
    return std::unexpected(CompileError{0, "out of memory while compiling the policy"});
  }
}

}  // namespace zor::rego
