#include "lib/rego/input_paths.h"

#include <algorithm>
#include <vector>

namespace zor::rego {

namespace {

class InputReads {
 public:
  explicit InputReads(const Program& program) : program_(program), seen_(program.rules.size(), false) {
    root_.whole = false;
  }

  DocumentPart run(std::uint32_t rule) {
    reach(rule);
    while (!pending_.empty() && !root_.whole) {
      const std::uint32_t id = pending_.back();
      pending_.pop_back();
      const RuleSet& rs = program_.rules[id];
      for (const Definition& def : rs.definitions) {
        for (const Term& p : def.params) term(p);
        term(def.key);
        for (const Branch& br : def.branches) {
          body(br.body);
          term(br.value);
        }
      }
    }
    return std::move(root_);
  }

 private:
  const Program& program_;
  std::vector<bool> seen_;
  std::vector<std::uint32_t> pending_;
  DocumentPart root_;

  void reach(std::uint32_t id) {
    if (id < seen_.size() && !seen_[id]) {
      seen_[id] = true;
      pending_.push_back(id);
    }
  }

  // The input read through these segments: what the constant text ones
  // name, whole from the first other one.
  void read(std::span<const Term> segments) {
    DocumentPart* node = &root_;
    for (const Term& seg : segments) {
      if (node->whole) return;
      if (seg.op != TermOp::constant || !seg.value.is_string()) break;
      const std::string& key = seg.value.as_string();
      auto it = std::lower_bound(node->members.begin(), node->members.end(), key,
                                 [](const DocumentPart& m, const std::string& k) { return m.key < k; });
      if (it == node->members.end() || it->key != key) {
        DocumentPart part;
        part.key = key;
        part.key_value = seg.value;
        part.whole = false;
        it = node->members.insert(it, std::move(part));
      }
      node = &*it;
    }
    node->whole = true;
    node->members.clear();
  }

  void term(const Term& t) {
    switch (t.op) {
      case TermOp::input: read({}); return;
      case TermOp::rule: reach(t.index); return;
      case TermOp::function_call: reach(t.index); break;
      case TermOp::ref:
        if (!t.items.empty() && t.items[0].op == TermOp::input) {
          read(std::span<const Term>(t.items).subspan(1));
          for (std::size_t i = 1; i < t.items.size(); ++i) term(t.items[i]);
          return;
        }
        break;
      default: break;
    }
    for (const Term& item : t.items) term(item);
    if (t.body) body(*t.body);
  }

  void literal(const Literal& l) {
    term(l.a);
    term(l.b);
    term(l.c);
    if (l.body) body(*l.body);
    if (l.inner) literal(*l.inner);
  }

  void body(const Body& b) {
    for (const Literal& l : b.literals) literal(l);
  }
};

}  // namespace

DocumentPart input_read_by(const Program& program, std::uint32_t rule) { return InputReads(program).run(rule); }

}  // namespace zor::rego
