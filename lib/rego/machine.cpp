#include "lib/rego/machine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/rego/builtins.h"

namespace zor::rego {

namespace {

// A non-owning reference to a callable; continuations live on the stack of
// the call that passes them.
template <class Sig>
class Fn;

template <class R, class... A>
class Fn<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Fn>)
  Fn(F&& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(obj_, a...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// Every evaluation function returns true to stop: either the continuation
// asked for it (a construct found what it needed) or an error was recorded.
// A construct that stops its own inner evaluation tells the two apart by
// checking failed().
using K = Fn<bool()>;
using VK = Fn<bool(const Value&)>;
using KV2 = Fn<bool(const Value&, const Value&)>;

class Machine {
 public:
  Machine(const Program& program, const Value& input, const EvalLimits& limits, const EvalOptions& options)
      : prog_(program),
        input_(input),
        lim_(limits),
        budget_(limits, options),
        rules_(program.rules.size()),
        regex_cache_(limits.max_regex_cache_bytes) {
    if (rules_ > kInlineRules) {
      heap_states_ = std::make_unique<std::uint8_t[]>(rules_);  // zeroed
      heap_values_ = std::make_unique<RawValue[]>(rules_);
      states_ = heap_states_.get();
      values_ = heap_values_.get();
    } else {
      std::memset(inline_states_, 0, rules_);
    }
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine() {
    for (std::size_t i = 0; i < rules_; ++i) {
      if (states_[i] == 2) cached(i).~Value();
    }
    for (std::size_t i = 0; i < inline_built_; ++i) inline_slots()[i].~Value();
  }

  std::expected<Value, std::string> run(std::uint32_t rule) {
    const Value* out = rule_ptr(rule, prog_.rules[rule].loc);
    if (failed()) return std::unexpected(error_);
    return out ? *out : Value();
  }

 private:
  const Program& prog_;
  const Value& input_;
  const EvalLimits& lim_;
  Budget budget_;
  std::uint32_t depth_ = 0;
  std::string error_;
  // Each rule's state (0 not computed, 1 computing, 2 done, 3 a constant
  // rule, checked) and, once done, its value, constructed then (a constant
  // rule's value stays in the program). A policy's rules usually fit the
  // inline tables, so an evaluation allocates nothing and clears only the
  // states for them.
  struct RawValue {
    alignas(Value) unsigned char bytes[sizeof(Value)];
  };
  static constexpr std::size_t kInlineRules = 32;
  std::uint8_t inline_states_[kInlineRules];
  RawValue inline_values_[kInlineRules];
  std::unique_ptr<std::uint8_t[]> heap_states_;
  std::unique_ptr<RawValue[]> heap_values_;
  std::size_t rules_;
  std::uint8_t* states_ = inline_states_;
  RawValue* values_ = inline_values_;

  Value& cached(std::size_t id) { return *std::launder(reinterpret_cast<Value*>(values_[id].bytes)); }
  Value* frame_ = nullptr;
  RegexCache regex_cache_;

  bool failed() const { return !error_.empty(); }

  std::string where(SourceLoc loc) const {
    const std::string& module = loc.module < prog_.modules.size() ? prog_.modules[loc.module] : std::string("policy");
    return module + ":" + std::to_string(loc.line) + ": ";
  }

  bool fail(SourceLoc loc, std::string_view message) {
    if (!failed()) error_ = where(loc) + std::string(message);
    return true;
  }

  // Spends units of the budget; true (with the error set) once the
  // evaluation must end: the budget is spent, the time is up or it was
  // cancelled.
  bool step(SourceLoc loc, std::uint64_t n = 1) {
    if (budget_.spend(n)) return false;
    return fail(loc, budget_.error());
  }

  class Depth {
   public:
    Depth(Machine& m, SourceLoc loc) : m_(m) {
      if (++m_.depth_ > m_.lim_.max_depth) [[unlikely]] {
        exceeded_ = true;
        m_.too_deep(loc);
      }
    }
    ~Depth() { --m_.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    bool exceeded() const { return exceeded_; }

   private:
    Machine& m_;
    bool exceeded_ = false;
  };

  // Frames live in blocks that never move, used last in, first out: a
  // frame's slots stay where they are while inner frames come and go. The
  // first block is part of the machine (most evaluations need no other);
  // block k > 0 is blocks_[k - 1].
  struct Block {
    std::unique_ptr<Value[]> slots;
    std::size_t size = 0;
  };
  // The first block's slots are constructed as they are first used.
  static constexpr std::size_t kInlineSlots = 32;
  RawValue inline_raw_[kInlineSlots];
  std::size_t inline_built_ = 0;
  std::vector<Block> blocks_;
  std::size_t top_block_ = 0;
  std::size_t top_ = 0;

  Value* inline_slots() { return std::launder(reinterpret_cast<Value*>(inline_raw_[0].bytes)); }
  Value* block_slots(std::size_t b) { return b == 0 ? inline_slots() : blocks_[b - 1].slots.get(); }
  std::size_t block_size(std::size_t b) const { return b == 0 ? kInlineSlots : blocks_[b - 1].size; }

  // Runs `f` with a fresh frame of `size` unbound slots.
  template <class F>
  bool with_frame(std::uint32_t size, F&& f) {
    const std::size_t saved_block = top_block_;
    const std::size_t saved_top = top_;
    if (top_ + size > block_size(top_block_)) {
      ++top_block_;
      top_ = 0;
      if (top_block_ > blocks_.size()) {
        blocks_.push_back(Block{});
      }
      Block& block = blocks_[top_block_ - 1];
      if (block.size < size) {
        // Blocks past the top hold no live frame.
        const std::size_t n = std::max<std::size_t>(64, size);
        block = Block{std::unique_ptr<Value[]>(new Value[n]), n};
      }
    }
    if (top_block_ == 0 && top_ + size > inline_built_) {
      for (; inline_built_ < top_ + size; ++inline_built_) new (inline_raw_[inline_built_].bytes) Value();
    }
    Value* slots = block_slots(top_block_) + top_;
    top_ += size;
    Value* saved = frame_;
    frame_ = slots;
    const bool r = f();
    frame_ = saved;
    for (std::uint32_t i = 0; i < size; ++i) slots[i] = Value();
    top_block_ = saved_block;
    top_ = saved_top;
    return r;
  }

  // Comparing reads at most the smaller value; the step budget pays for it.
  bool equal_charged(SourceLoc loc, const Value& a, const Value& b, bool& equal) {
    const std::uint64_t w = std::min(a.weight(), b.weight());
    if (w > 1 && step(loc, w)) return true;
    equal = a == b;
    return false;
  }

  // A lookup by a large key compares it a logarithmic number of times.
  bool charge_lookup(SourceLoc loc, const Value& coll, const Value& key) {
    const std::uint64_t w = key.weight();
    return w > 1 && step(loc, w * search_steps(coll.size()));
  }

  // Sorting the elements of a set or object compares them n log n times.
  bool charge_sort(SourceLoc loc, std::span<const Value> items) {
    std::uint64_t total = 0;
    for (const auto& v : items) total += v.weight();
    return step(loc, total * search_steps(items.size()));
  }

  bool charge_sort(SourceLoc loc, std::span<const Member> members) {
    std::uint64_t total = 0;
    for (const auto& m : members) total += m.first.weight();
    return step(loc, total * search_steps(members.size()));
  }

  [[gnu::noinline, gnu::cold]] void too_deep(SourceLoc loc) {
    fail(loc, "evaluation nested deeper than " + std::to_string(lim_.max_depth) + " levels");
  }

  bool check_built(SourceLoc loc, const Value& v) {
    if (v.kind() < ValueKind::string) return false;  // scalars are within every bound
    if ((v.is_string() ? v.size() <= lim_.max_string_bytes
                       : v.size() <= lim_.max_collection_size && v.depth() <= lim_.max_value_depth)) [[likely]] {
      return false;
    }
    return check_built_slow(loc, v);
  }

  [[gnu::noinline]] bool check_built_slow(SourceLoc loc, const Value& v) {
    if (v.is_collection() && v.size() > lim_.max_collection_size) {
      return fail(loc, "a collection of " + std::to_string(v.size()) + " elements exceeds the limit of " +
                           std::to_string(lim_.max_collection_size));
    }
    if (v.is_string() && v.size() > lim_.max_string_bytes) {
      return fail(loc, "a string of " + std::to_string(v.size()) + " bytes exceeds the limit of " +
                           std::to_string(lim_.max_string_bytes));
    }
    if (v.depth() > lim_.max_value_depth) {
      return fail(loc, "a value nests deeper than " + std::to_string(lim_.max_value_depth) + " levels");
    }
    return false;
  }

  // ---- bodies -----------------------------------------------------------------

  // Runs the deterministic literals from i on in a loop (they hold in at
  // most one way), then the next literal that may hold in several ways
  // through a continuation. Bindings made in the loop are undone on return.
  bool body(const Body& b, std::size_t i, K k) {
    Value* fr = frame_;
    std::uint32_t bound_here[8];
    std::vector<std::uint32_t> bound_more;
    std::size_t nbound = 0;
    auto undo = [&] {
      for (std::size_t j = 0; j < nbound && j < 8; ++j) fr[bound_here[j]] = Value();
      for (auto s : bound_more) fr[s] = Value();
    };
    auto record = [&](std::uint32_t slot) {
      if (nbound < 8) {
        bound_here[nbound] = slot;
      } else {
        bound_more.push_back(slot);
      }
      ++nbound;
    };
    for (; i < b.literals.size() && b.literals[i].deterministic; ++i) {
      const Literal& l = b.literals[i];
      if (step(l.loc)) {
        undo();
        return true;
      }
      bool holds = false;
      switch (l.op) {
        case LiteralOp::truth: {
          Value storage;
          const Value* v = nullptr;
          holds = value_ref(l.a, storage, v) && v->truthy();
          break;
        }
        case LiteralOp::match: {
          Value storage;
          const Value* v = nullptr;
          holds = value_ref(l.b, storage, v) && match_direct(l.a, *v, record);
          break;
        }
        case LiteralOp::negation:
          if (negation_direct(l, holds)) break;
          [[fallthrough]];
        default: {
          Depth d(*this, l.loc);
          if (d.exceeded()) break;
          literal(l, [&] {
            holds = true;
            return true;
          });
          break;
        }
      }
      if (failed() || !holds) {
        undo();
        return failed();
      }
    }
    bool r;
    if (i == b.literals.size()) {
      r = k();
    } else {
      r = literal(b.literals[i], [&] { return body(b, i + 1, k); });
    }
    undo();
    return r;
  }

  // `not <expression>` where the expression is a term with at most one
  // value that needs no continuation (a rule, a reference, a call): decided
  // here, charged and nested as literal() would (the negation, then its
  // inner literal); false when it is not such a literal. `holds` is left
  // false when the evaluation fails.
  bool negation_direct(const Literal& l, bool& holds) {
    const Literal& in = *l.inner;
    if (in.op != LiteralOp::truth || !in.deterministic) return false;
    switch (in.a.op) {
      case TermOp::constant:
      case TermOp::local:
      case TermOp::input:
      case TermOp::rule:
      case TermOp::ref:
      case TermOp::builtin_call:
      case TermOp::function_call: break;
      default: return false;
    }
    Depth d0(*this, l.loc);
    if (d0.exceeded()) return true;
    if (step(l.loc)) return true;
    Depth d1(*this, l.loc);
    if (d1.exceeded()) return true;
    if (step(in.loc)) return true;
    Depth d2(*this, in.loc);
    if (d2.exceeded()) return true;
    Value storage;
    const Value* v = nullptr;
    const bool found = value_ref(in.a, storage, v) && v->truthy();
    if (!failed()) holds = !found;
    return true;
  }

  // Matches a pattern whose parts are all single-valued; unbound variables
  // are bound and reported to `record`.
  template <class Record>
  bool match_direct(const Term& p, const Value& v, Record& record) {
    switch (p.op) {
      case TermOp::local: {
        Value& slot = frame_[p.index];
        if (slot.is_undefined()) {
          slot = v;
          record(p.index);
          return true;
        }
        bool eq = false;
        return !equal_charged(p.loc, slot, v, eq) && eq;
      }
      case TermOp::constant: {
        bool eq = false;
        return !equal_charged(p.loc, p.value, v, eq) && eq;
      }
      case TermOp::array: {
        if (!v.is_array() || v.size() != p.items.size()) return false;
        auto items = v.elements();
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (!match_direct(p.items[i], items[i], record)) return false;
        }
        return true;
      }
      case TermOp::object: {
        if (!v.is_object() || v.size() * 2 != p.items.size()) return false;
        for (std::size_t i = 0; i < p.items.size(); i += 2) {
          Value key;
          if (!value_of(p.items[i], key)) return false;
          const Value* found = v.find(key);
          if (!found || !match_direct(p.items[i + 1], *found, record)) return false;
        }
        return true;
      }
      default: {
        Value pv;
        if (!value_of(p, pv)) return false;
        bool eq = false;
        return !equal_charged(p.loc, pv, v, eq) && eq;
      }
    }
  }

  // The value of a single-valued term; false when it is undefined or the
  // evaluation failed (failed() tells which).
  bool value_of(const Term& t, Value& out) {
    switch (t.op) {
      case TermOp::constant: out = t.value; return true;
      case TermOp::local:
        out = frame_[t.index];
        if (out.is_undefined()) {
          fail(t.loc, "internal error: a variable is read before it is bound");
          return false;
        }
        return true;
      case TermOp::input:
        if (input_.is_undefined()) return false;
        out = input_;
        return true;
      case TermOp::rule: {
        const Value* v = rule_ptr(t.index, t.loc);
        if (!v) return false;
        out = *v;
        return true;
      }
      case TermOp::ref: {
        Value storage;
        const Value* found = nullptr;
        if (!value_ref(t, storage, found)) return false;
        out = *found;
        return true;
      }
      case TermOp::builtin_call:
      case TermOp::function_call:
        if (t.single) return call_direct(t, out);
        break;
      case TermOp::array:
      case TermOp::set:
      case TermOp::object:
        if (t.single) {
          std::vector<Value> items(t.items.size());
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (!value_of(t.items[i], items[i])) return false;
          }
          return !build(t, items, out);
        }
        break;
      default: break;
    }
    // Comprehensions, and calls and composites not marked single-valued: the
    // first value the term gives.
    bool got = false;
    term_cps(t, [&](const Value& v) {
      out = v;
      got = true;
      return false;
    });
    return got && !failed();
  }

  bool literal(const Literal& l, K k) {
    if (step(l.loc)) return true;
    Depth d(*this, l.loc);
    if (d.exceeded()) return true;
    switch (l.op) {
      case LiteralOp::truth:
        return term(l.a, [&](const Value& v) { return v.truthy() ? k() : false; });
      case LiteralOp::match: return term(l.b, [&](const Value& v) { return match(l.a, v, k); });
      case LiteralOp::some_in:
        return term(l.c, [&](const Value& coll) {
          return iterate(l.loc, coll, [&](const Value& key, const Value& val) {
            if (l.has_key) {
              return match(l.a, key, [&] { return match(l.b, val, k); });
            }
            return match(l.b, val, k);
          });
        });
      case LiteralOp::every: return every(l, k);
      case LiteralOp::negation: {
        bool found = false;
        literal(*l.inner, [&] {
          found = true;
          return true;
        });
        if (failed()) return true;
        return found ? false : k();
      }
    }
    return false;
  }

  bool every(const Literal& l, K k) {
    return term(l.c, [&](const Value& domain) {
      // A domain that is defined but not a collection has no elements to
      // vouch for it: the literal does not hold (as in the reference
      // language), so `every p in input.paths` never passes a string.
      if (!domain.is_collection()) return false;
      Value* fr = frame_;
      bool all = true;
      iterate(l.loc, domain, [&](const Value& key, const Value& val) {
        if (l.has_key) fr[l.a.index] = key;
        fr[l.b.index] = val;
        bool holds = false;
        body(*l.body, 0, [&] {
          holds = true;
          return true;
        });
        if (l.has_key) fr[l.a.index] = Value();
        fr[l.b.index] = Value();
        if (failed()) return true;
        if (!holds) {
          all = false;
          return true;
        }
        return false;
      });
      if (failed()) return true;
      return all ? k() : false;
    });
  }

  // Calls f(key, value) for each element: arrays give index and element,
  // sets the element twice, objects key and value. Other values have none.
  bool iterate(SourceLoc loc, const Value& coll, KV2 f) {
    switch (coll.kind()) {
      case ValueKind::array: {
        auto items = coll.elements();
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (step(loc)) return true;
          if (f(Value::integer(static_cast<std::int64_t>(i)), items[i])) return true;
        }
        return false;
      }
      case ValueKind::set:
        for (const auto& e : coll.elements()) {
          if (step(loc)) return true;
          if (f(e, e)) return true;
        }
        return false;
      case ValueKind::object:
        for (const auto& [key, val] : coll.members()) {
          if (step(loc)) return true;
          if (f(key, val)) return true;
        }
        return false;
      default: return false;
    }
  }

  // ---- unification --------------------------------------------------------------

  bool match(const Term& p, const Value& v, K k) {
    switch (p.op) {
      case TermOp::local: {
        Value* fr = frame_;
        if (fr[p.index].is_undefined()) {
          fr[p.index] = v;
          const bool r = k();
          fr[p.index] = Value();
          return r;
        }
        bool eq = false;
        if (equal_charged(p.loc, fr[p.index], v, eq)) return true;
        return eq ? k() : false;
      }
      case TermOp::constant: {
        bool eq = false;
        if (equal_charged(p.loc, p.value, v, eq)) return true;
        return eq ? k() : false;
      }
      case TermOp::array:
        if (!v.is_array() || v.size() != p.items.size()) return false;
        return match_items(p, v, 0, k);
      case TermOp::object:
        if (!v.is_object() || v.size() * 2 != p.items.size()) return false;
        return match_members(p, v, 0, k);
      default:
        return term(p, [&](const Value& pv) {
          bool eq = false;
          if (equal_charged(p.loc, pv, v, eq)) return true;
          return eq ? k() : false;
        });
    }
  }

  bool match_items(const Term& p, const Value& v, std::size_t i, K k) {
    if (i == p.items.size()) return k();
    Depth d(*this, p.loc);
    if (d.exceeded()) return true;
    return match(p.items[i], v.elements()[i], [&] { return match_items(p, v, i + 1, k); });
  }

  bool match_members(const Term& p, const Value& v, std::size_t i, K k) {
    if (i * 2 == p.items.size()) return k();
    Depth d(*this, p.loc);
    if (d.exceeded()) return true;
    return term(p.items[i * 2], [&](const Value& key) {
      const Value* found = v.find(key);
      if (!found) return false;
      return match(p.items[i * 2 + 1], *found, [&] { return match_members(p, v, i + 1, k); });
    });
  }

  // ---- terms --------------------------------------------------------------------

  bool term(const Term& t, VK k) {
    if (t.single && t.op == TermOp::ref) {
      Value storage;
      const Value* v = nullptr;
      if (value_ref(t, storage, v)) return k(*v);
      return failed();
    }
    if (t.single && (t.op == TermOp::builtin_call || t.op == TermOp::function_call)) {
      Value v;
      if (call_direct(t, v)) return k(v);
      return failed();
    }
    return term_cps(t, k);
  }

  // A call whose arguments are single-valued.
  // Storage for the arguments of a call: inline for up to four, only as
  // many values constructed as the call has arguments.
  class ArgStorage {
   public:
    explicit ArgStorage(std::size_t n) : n_(n) {
      if (n > kInline) {
        large_ = std::make_unique<Value[]>(n);
        large_ptrs_ = std::make_unique<const Value*[]>(n);
        values_ = large_.get();
        ptrs_ = large_ptrs_.get();
      } else {
        values_ = std::launder(reinterpret_cast<Value*>(raw_[0].bytes));
        for (std::size_t i = 0; i < n; ++i) new (raw_[i].bytes) Value();
      }
    }
    ~ArgStorage() {
      if (n_ <= kInline) {
        for (std::size_t i = 0; i < n_; ++i) values_[i].~Value();
      }
    }
    ArgStorage(const ArgStorage&) = delete;
    ArgStorage& operator=(const ArgStorage&) = delete;
    Value* values() { return values_; }
    const Value** ptrs() { return ptrs_; }

   private:
    static constexpr std::size_t kInline = 4;
    std::size_t n_;
    RawValue raw_[kInline];
    const Value* small_ptrs_[kInline];
    std::unique_ptr<Value[]> large_;
    std::unique_ptr<const Value*[]> large_ptrs_;
    Value* values_;
    const Value** ptrs_ = small_ptrs_;
  };

  bool call_direct(const Term& t, Value& out) {
    const std::size_t n = t.items.size();
    ArgStorage args(n);
    Value* storage = args.values();
    const Value** ptrs = args.ptrs();
    for (std::size_t i = 0; i < n; ++i) {
      if (!value_ref(t.items[i], storage[i], ptrs[i])) return false;
    }
    if (!out.is_undefined()) out = Value();
    if (t.op == TermOp::builtin_call) {
      if (builtin_into(t, Args(ptrs, n), out)) return false;
    } else {
      if (function_into(t, Args(ptrs, n), out)) return false;
    }
    return !out.is_undefined() && !failed();
  }

  // Points `out` at the value of a single-valued term: at the constant, the
  // variable's slot, the input, a cached rule value or a part of one of
  // them, without copying (constants are shared between threads, and
  // copying them would make every evaluation write to their counts).
  // Anything computed is stored in `storage`, which must outlive the use.
  bool value_ref(const Term& t, Value& storage, const Value*& out) {
    // Constants and bound variables, most of what is read, inline.
    if (t.op == TermOp::constant) {
      out = &t.value;
      return true;
    }
    if (t.op == TermOp::local && !frame_[t.index].is_undefined()) {
      out = &frame_[t.index];
      return true;
    }
    return value_ref_slow(t, storage, out);
  }

  bool value_ref_slow(const Term& t, Value& storage, const Value*& out) {
    switch (t.op) {
      case TermOp::constant: out = &t.value; return true;
      case TermOp::local:
        out = &frame_[t.index];
        if (out->is_undefined()) {
          fail(t.loc, "internal error: a variable is read before it is bound");
          return false;
        }
        return true;
      case TermOp::input:
        if (input_.is_undefined()) return false;
        out = &input_;
        return true;
      case TermOp::rule:
        out = rule_ptr(t.index, t.loc);
        return out != nullptr;
      case TermOp::ref: {
        const Value* cur = nullptr;
        if (!value_ref(t.items[0], storage, cur)) return false;
        for (std::size_t i = 1; i < t.items.size(); ++i) {
          const Term& seg = t.items[i];
          Value key_storage;
          const Value* key = nullptr;
          if (!value_ref(seg, key_storage, key)) return false;
          if (charge_lookup(seg.loc, *cur, *key)) return false;
          cur = cur->find(*key);
          if (!cur) return false;
        }
        out = cur;
        return true;
      }
      default:
        if (!value_of(t, storage)) return false;
        out = &storage;
        return true;
    }
  }

  bool term_cps(const Term& t, VK k) {
    switch (t.op) {
      case TermOp::constant: return k(t.value);
      case TermOp::local: {
        const Value& v = frame_[t.index];
        if (v.is_undefined()) return fail(t.loc, "internal error: a variable is read before it is bound");
        return k(v);
      }
      case TermOp::input:
        if (input_.is_undefined()) return false;
        return k(input_);
      case TermOp::rule: {
        const Value* v = rule_ptr(t.index, t.loc);
        if (!v) return failed();
        return k(*v);
      }
      case TermOp::ref:
        return term(t.items[0], [&](const Value& head) { return ref(t, 1, head, k); });
      case TermOp::array:
      case TermOp::set:
      case TermOp::object: return composite(t, k);
      case TermOp::array_compr:
      case TermOp::set_compr:
      case TermOp::object_compr: return comprehension(t, k);
      case TermOp::builtin_call:
      case TermOp::function_call: {
        std::vector<Value> args;
        args.reserve(t.items.size());
        return arguments(t, 0, args, [&] {
          std::vector<const Value*> ptrs(args.size());
          for (std::size_t i = 0; i < args.size(); ++i) ptrs[i] = &args[i];
          const Args view(ptrs.data(), ptrs.size());
          return t.op == TermOp::builtin_call ? builtin(t, view, k) : function(t, view, k);
        });
      }
    }
    return false;
  }

  bool arguments(const Term& t, std::size_t i, std::vector<Value>& args, K k) {
    if (i == t.items.size()) return k();
    Depth d(*this, t.items[i].loc);
    if (d.exceeded()) return true;
    return term(t.items[i], [&](const Value& v) {
      args.push_back(v);
      const bool r = arguments(t, i + 1, args, k);
      args.pop_back();
      return r;
    });
  }

  bool ref(const Term& t, std::size_t i, const Value& start, VK k) {
    // Lookups by single-valued keys run in a loop; iteration and keys with
    // several values continue through continuations.
    const Value* cur = &start;
    for (; i < t.items.size(); ++i) {
      const Term& seg = t.items[i];
      if (seg.op == TermOp::local && frame_[seg.index].is_undefined()) break;
      if (!seg.single && seg.op != TermOp::constant && seg.op != TermOp::local) break;
      if (seg.op == TermOp::constant) {
        if (charge_lookup(seg.loc, *cur, seg.value)) return true;
        cur = cur->find(seg.value);
      } else {
        Value key;
        if (!value_of(seg, key)) return failed();
        if (charge_lookup(seg.loc, *cur, key)) return true;
        cur = cur->find(key);
      }
      if (!cur) return false;
    }
    if (i == t.items.size()) return k(*cur);
    Depth d(*this, t.loc);
    if (d.exceeded()) return true;
    const Term& seg = t.items[i];
    const Value& here = *cur;
    if (seg.op == TermOp::local && frame_[seg.index].is_undefined()) {
      Value* fr = frame_;
      return iterate(seg.loc, here, [&](const Value& key, const Value& val) {
        fr[seg.index] = key;
        const bool r = ref(t, i + 1, val, k);
        fr[seg.index] = Value();
        return r;
      });
    }
    return term(seg, [&](const Value& key) {
      if (charge_lookup(seg.loc, here, key)) return true;
      const Value* found = here.find(key);
      if (!found) return false;
      return ref(t, i + 1, *found, k);
    });
  }

  bool composite(const Term& t, VK k) {
    std::vector<Value> items;
    items.reserve(t.items.size());
    return arguments(t, 0, items, [&] {
      Value built;
      if (build(t, items, built)) return true;
      return k(built);
    });
  }

  // Builds an array, set or object from its evaluated items; true to stop.
  // A value built is charged by its weight: what reading it whole costs,
  // its shared parts counted each time they occur, so that a value that
  // doubles by holding another twice runs out of budget, not memory.
  bool build(const Term& t, const std::vector<Value>& items, Value& built) {
    if (t.op == TermOp::array) {
      built = Value::array(items);
    } else if (t.op == TermOp::set) {
      if (charge_sort(t.loc, items)) return true;
      built = Value::set(items);
    } else {
      std::vector<Member> members;
      members.reserve(items.size() / 2);
      for (std::size_t i = 0; i < items.size(); i += 2) members.emplace_back(items[i], items[i + 1]);
      if (unique_object(t.loc, std::move(members), built)) return true;
    }
    if (step(t.loc, built.weight())) return true;
    return check_built(t.loc, built);
  }

  bool comprehension(const Term& t, VK k) {
    Depth d(*this, t.loc);
    if (d.exceeded()) return true;
    std::vector<Value> items;
    std::vector<Member> members;
    const bool object = t.op == TermOp::object_compr;
    body(*t.body, 0, [&] {
      return term(t.items[0], [&](const Value& key) {
        if (!object) {
          if (step(t.loc, key.weight())) return true;
          items.push_back(key);
          if (items.size() > lim_.max_collection_size * 2) {
            return fail(t.loc, "a comprehension grew beyond " + std::to_string(lim_.max_collection_size) +
                                   " elements");
          }
          return false;
        }
        return term(t.items[1], [&](const Value& val) {
          if (step(t.loc, add_units(key.weight(), val.weight()))) return true;
          members.emplace_back(key, val);
          if (members.size() > lim_.max_collection_size * 2) {
            return fail(t.loc, "a comprehension grew beyond " + std::to_string(lim_.max_collection_size) +
                                   " elements");
          }
          return false;
        });
      });
    });
    if (failed()) return true;
    Value built;
    switch (t.op) {
      case TermOp::array_compr: built = Value::array(std::move(items)); break;
      case TermOp::set_compr:
        if (charge_sort(t.loc, items)) return true;
        built = Value::set(std::move(items));
        break;
      default: {
        Value obj;
        if (unique_object(t.loc, std::move(members), obj)) return true;
        built = std::move(obj);
      }
    }
    if (check_built(t.loc, built)) return true;
    return k(built);
  }

  // Builds an object from members whose equal keys must carry equal values.
  bool unique_object(SourceLoc loc, std::vector<Member> members, Value& out) {
    if (charge_sort(loc, members)) return true;
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return compare(a.first, b.first) < 0; });
    std::vector<Member> unique;
    unique.reserve(members.size());
    for (auto& m : members) {
      if (!unique.empty() && unique.back().first == m.first) {
        if (!(unique.back().second == m.second)) return fail(loc, "object keys must be unique");
        continue;
      }
      unique.push_back(std::move(m));
    }
    out = Value::sorted_object(std::move(unique));
    return false;
  }

  bool builtin(const Term& t, Args args, VK k) {
    Value out;
    if (builtin_into(t, args, out)) return true;
    return out.is_undefined() ? false : k(out);
  }

  // The value of a built-in call in `out` (left undefined when it has
  // none); true to stop.
  bool builtin_into(const Term& t, Args args, Value& out) {
    if (step(t.loc)) return true;
    std::string message;
    BuiltinContext ctx(t.builtin->name, budget_, message, regex_cache_, t.pattern.get(), &prog_);
    const Outcome o = t.builtin->fn(ctx, args, out);
    if (o == Outcome::error) return fail(t.loc, message.empty() ? std::string(t.builtin->name) + ": failed" : message);
    if (o == Outcome::undefined) {
      out = Value();
      return false;
    }
    return check_built(t.loc, out);
  }

  // ---- rules and functions ----------------------------------------------------

  // The cached value of a rule (computed first if need be); null when it
  // is undefined or the evaluation failed. The cache never moves.
  // The value of a rule (computed first if need be): the cached one, or
  // for a constant rule the program's own constant, never copied; null when
  // it is undefined or the evaluation failed. The cache never moves.
  const Value* rule_ptr(std::uint32_t id, SourceLoc loc) {
    if (states_[id] == 0 && prog_.rules[id].constant) {
      // compute_rule's charges and checks for a constant rule, inline.
      if (step(loc)) return nullptr;
      if (depth_ + 1 > lim_.max_depth) {
        too_deep(loc);
        return nullptr;
      }
      const Value& v = prog_.rules[id].definitions[0].branches[0].value.value;
      if (check_built(prog_.rules[id].loc, v)) return nullptr;
      states_[id] = 3;
      return &v;
    }
    if (states_[id] < 2 && compute_rule(id, loc)) return nullptr;
    const Value& v = states_[id] == 3 ? prog_.rules[id].definitions[0].branches[0].value.value : cached(id);
    return v.is_undefined() ? nullptr : &v;
  }

  // Computes a rule's value into the cache; true to stop. A constant rule
  // (program.h) is charged and checked as its evaluation would be (a step
  // for the rule, a level of nesting, the value's bounds) without running
  // its empty body.
  bool compute_rule(std::uint32_t id, SourceLoc loc) {
    const RuleSet& rs = prog_.rules[id];
    if (states_[id] == 1) return fail(loc, "rule " + rs.path + " depends on itself");
    if (step(loc)) return true;
    Depth d(*this, loc);
    if (d.exceeded()) return true;
    if (rs.constant) {
      if (check_built(rs.loc, rs.definitions[0].branches[0].value.value)) return true;
      states_[id] = 3;
      return false;
    }
    states_[id] = 1;
    Value out;
    bool stop = false;
    switch (rs.kind) {
      case RuleKind::complete: stop = complete(rs, out); break;
      case RuleKind::partial_set: stop = partial_set(rs, out); break;
      case RuleKind::partial_object: stop = partial_object(rs, out); break;
      case RuleKind::function: return fail(loc, rs.path + " is a function");
    }
    if (stop || failed()) return true;
    if (check_built(rs.loc, out)) return true;
    new (values_[id].bytes) Value(std::move(out));
    states_[id] = 2;
    return false;
  }

  // Evaluates a definition's branches in order (the else chain): the first
  // branch whose body holds gives the value; all its solutions, and the
  // values of the other definitions, must agree.
  bool definition_value(const Definition& def, Args args, Value& result, const char* conflict) {
    return with_frame(def.frame_size, [&] {
      for (const auto& br : def.branches) {
        bool produced = false;
        const bool constant = br.value.op == TermOp::constant;
        auto on_body = [&] {
          return term(br.value, [&](const Value& v) {
            if (!result.is_undefined()) {
              bool eq = false;
              if (equal_charged(br.loc, result, v, eq)) return true;
              if (!eq) return fail(br.loc, conflict);
            }
            result = v;
            produced = true;
            return constant;
          });
        };
        if (args.size() == 0) {
          body(br.body, 0, on_body);
        } else {
          params(def, args, 0, [&] { return body(br.body, 0, on_body); });
        }
        if (failed()) return true;
        if (produced) break;
      }
      return false;
    });
  }

  bool params(const Definition& def, Args args, std::size_t i, K k) {
    if (i == def.params.size()) return k();
    Depth d(*this, def.loc);
    if (d.exceeded()) return true;
    return match(def.params[i], args[i], [&] { return params(def, args, i + 1, k); });
  }

  // A definition need not run when it can only give the value already found.
  static bool cannot_change(const Definition& def, const Value& result) {
    if (result.is_undefined()) return false;
    for (const auto& br : def.branches) {
      if (br.value.op != TermOp::constant || !(br.value.value == result)) return false;
    }
    return true;
  }

  bool complete(const RuleSet& rs, Value& out) {
    Value result;
    for (const auto& def : rs.definitions) {
      if (cannot_change(def, result)) continue;
      if (definition_value(def, Args(nullptr, 0), result, "complete rules must not produce multiple outputs")) {
        return true;
      }
    }
    out = result.is_undefined() ? rs.default_value : std::move(result);
    return false;
  }

  bool partial_set(const RuleSet& rs, Value& out) {
    std::vector<Value> items;
    for (const auto& def : rs.definitions) {
      const bool stop = with_frame(def.frame_size, [&] {
        return body(def.branches[0].body, 0, [&] {
          return term(def.key, [&](const Value& v) {
            if (step(def.loc, v.weight())) return true;
            items.push_back(v);
            if (items.size() > lim_.max_collection_size * 2) {
              return fail(def.loc, "rule " + rs.path + " grew beyond " + std::to_string(lim_.max_collection_size) +
                                       " elements");
            }
            return false;
          });
        });
      });
      if (stop || failed()) return true;
    }
    if (charge_sort(rs.loc, items)) return true;
    out = Value::set(std::move(items));
    return false;
  }

  bool partial_object(const RuleSet& rs, Value& out) {
    std::vector<Member> members;
    for (const auto& def : rs.definitions) {
      const Branch& br = def.branches[0];
      const bool stop = with_frame(def.frame_size, [&] {
        return body(br.body, 0, [&] {
          return term(def.key, [&](const Value& key) {
            return term(br.value, [&](const Value& val) {
              if (step(def.loc, add_units(key.weight(), val.weight()))) return true;
              members.emplace_back(key, val);
              if (members.size() > lim_.max_collection_size * 2) {
                return fail(def.loc, "rule " + rs.path + " grew beyond " +
                                         std::to_string(lim_.max_collection_size) + " elements");
              }
              return false;
            });
          });
        });
      });
      if (stop || failed()) return true;
    }
    return unique_object(rs.loc, std::move(members), out);
  }

  bool function(const Term& t, Args args, VK k) {
    Value result;
    if (function_into(t, args, result)) return true;
    return result.is_undefined() ? false : k(result);
  }

  // The value of a function call in `result` (undefined when it has none);
  // true to stop.
  bool function_into(const Term& t, Args args, Value& result) {
    const RuleSet& rs = prog_.rules[t.index];
    if (step(t.loc)) return true;
    Depth d(*this, t.loc);
    if (d.exceeded()) return true;
    for (const auto& def : rs.definitions) {
      if (cannot_change(def, result)) continue;
      if (definition_value(def, args, result, "functions must not produce multiple outputs for same inputs")) {
        return true;
      }
    }
    if (result.is_undefined()) result = rs.default_value;
    return false;
  }
};

}  // namespace

std::expected<Value, std::string> evaluate_rule(const Program& program, std::uint32_t rule, const Value& input,
                                                const EvalLimits& limits, const EvalOptions& options) {
  try {
    Machine m(program, input, limits, options);
    return m.run(rule);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("evaluation ran out of memory"));
  }
}

}  // namespace zor::rego
