#include "driver/core/browser/semantic.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "common/utf8.h"

namespace zor::driver::core::browser {
namespace {

constexpr std::uint64_t kFullMatch = std::numeric_limits<std::uint64_t>::max();

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t combine_hash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A key that points into the model's own strings; the model outlives every
// map of one call.
struct KeyView {
  std::string_view node_id;
  std::optional<std::string_view> frame_key;
  bool operator==(const KeyView&) const = default;
};
struct KeyViewHash {
  std::size_t operator()(const KeyView& key) const {
    std::size_t seed = std::hash<std::string_view>{}(key.node_id);
    return combine_hash(seed, key.frame_key ? std::hash<std::string_view>{}(*key.frame_key) : 0x27d4eb2dU);
  }
};

std::optional<std::string_view> frame_of(const SemanticNode& node) {
  if (!node.frame_key) return std::nullopt;
  return std::string_view(*node.frame_key);
}

KeyView key_of(const SemanticNode& node) { return KeyView{node.node_id, frame_of(node)}; }

bool is_web_area(const SemanticNode& node) { return node.role == "webarea" || node.role == "rootwebarea"; }

// One UTF-8 unit: a code point and its length, or U+FFFD for one byte that
// starts no valid sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const Utf8Step step = decode_utf8_step(text, at);
  if (!step.valid) return {0xFFFD, 1};
  return {step.code_point, step.length};
}

// Letters and numbers: the Alphabetic property or any Number category.
bool is_letter_or_number(char32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// A needle searched for in ASCII-lowered text, in time linear in the text
// (Knuth-Morris-Pratt over the needle's bytes).
class LoweredSearch {
 public:
  explicit LoweredSearch(std::string_view needle) : needle_(needle), failure_(needle.size(), 0) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = failure_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      failure_[i] = k;
    }
  }

  bool occurs_in(std::string_view haystack) const {
    if (needle_.empty()) return true;
    if (haystack.size() < needle_.size()) return false;
    std::size_t k = 0;
    for (const char raw : haystack) {
      const char c = lower_ascii_char(raw);
      while (k > 0 && c != needle_[k]) k = failure_[k - 1];
      if (c == needle_[k]) ++k;
      if (k == needle_.size()) return true;
    }
    return false;
  }

  bool occurs_in(const SemanticNode& node) const {
    return occurs_in(node.role) || (node.name && occurs_in(*node.name)) || (node.value && occurs_in(*node.value));
  }

 private:
  std::string_view needle_;
  std::vector<std::size_t> failure_;
};

// The query's distinct tokens with how often each occurs.
std::vector<std::pair<std::string, std::uint64_t>> query_tokens(std::string_view normalized) {
  std::vector<std::pair<std::string, std::uint64_t>> tokens;
  std::unordered_map<std::string, std::size_t> seen;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    std::string token(normalized.substr(start, end - start));
    const auto [found, inserted] = seen.emplace(token, tokens.size());
    if (inserted) {
      tokens.emplace_back(std::move(token), 1);
    } else {
      ++tokens[found->second].second;
    }
    start = std::string_view::npos;
  };
  while (at < normalized.size()) {
    const auto [cp, length] = decode_at(normalized, at);
    if (is_letter_or_number(cp)) {
      if (start == std::string_view::npos) start = at;
    } else {
      flush(at);
    }
    at += length;
  }
  flush(normalized.size());
  return tokens;
}

// The scoring of one query, prepared once for every node of a call.
class QueryScorer {
 public:
  explicit QueryScorer(std::string normalized) : normalized_(std::move(normalized)), whole_(normalized_) {
    for (auto& [token, count] : query_tokens(normalized_)) {
      tokens_.emplace_back(std::move(token), count);
    }
    for (const auto& [token, count] : tokens_) searches_.emplace_back(token);
  }
  QueryScorer(const QueryScorer&) = delete;
  QueryScorer& operator=(const QueryScorer&) = delete;

  bool empty() const { return normalized_.empty(); }
  bool matches(const SemanticNode& node) const { return whole_.occurs_in(node); }
  std::uint64_t word_score(const SemanticNode& node) const {
    std::uint64_t score = 0;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (searches_[i].occurs_in(node)) score += tokens_[i].second;
    }
    return score;
  }
  std::uint64_t score(const SemanticNode& node) const {
    if (empty()) return 0;
    if (matches(node)) return kFullMatch;
    return word_score(node);
  }

 private:
  std::string normalized_;
  LoweredSearch whole_;
  std::vector<std::pair<std::string, std::uint64_t>> tokens_;
  std::vector<LoweredSearch> searches_;  // point into `tokens_`, which no longer grows
};

std::uint8_t rank_priority(const SemanticNode& node) {
  const auto focused = node.states.find("focused");
  if (focused != node.states.end() && focused->second.is_boolean() && focused->second.get<bool>()) return 0;
  if (node.role == "alertdialog" || node.role == "dialog") return 0;
  const bool acts = !node.actions.empty();
  switch (node.visibility) {
    case NodeVisibility::in_viewport: return acts ? 1 : 2;
    case NodeVisibility::near_viewport: return acts ? 3 : 4;
    case NodeVisibility::no_layout:
    case NodeVisibility::unknown: return acts ? 5 : 6;
    case NodeVisibility::offscreen: return acts ? 7 : 8;
    case NodeVisibility::css_hidden:
    case NodeVisibility::page_occluded: return 9;
  }
  return 9;
}

bool excluded(const SemanticNode& node) {
  return node.visibility == NodeVisibility::css_hidden || node.visibility == NodeVisibility::page_occluded;
}

// A value as the outline prints it: unquoted, with line feeds and carriage
// returns written as \n and \r, so page text cannot forge outline rows.
void append_outline_value(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
}

void append_outline_line(std::string& out, const SemanticNode& node, std::size_t depth) {
  out.append(2 * std::min(depth, kOutlineMaxIndentDepth), ' ');
  out += "- ";
  out += node.role;
  if (node.name) {
    out.push_back(' ');
    out += outline_json_string(*node.name);
  }
  if (node.value && (!node.name || *node.name != *node.value)) {
    out += ": ";
    append_outline_value(out, *node.value);
  }
  if (!node.states.empty()) {
    out += " [";
    bool first = true;
    for (const auto& [key, value] : node.states) {
      if (!first) out.push_back(',');
      first = false;
      out += key;
      out.push_back('=');
      out += compact(value);
    }
    out.push_back(']');
  }
}

class ModelIndex {
 public:
  explicit ModelIndex(const std::vector<SemanticNode>& nodes) : nodes_(nodes) {
    positions_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) positions_.insert_or_assign(key_of(nodes[i]), i);
  }
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  std::size_t find(const KeyView& key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? kNone : found->second;
  }
  // The node's parent in its own document, or kNone.
  std::size_t parent_of(std::size_t position) const {
    const SemanticNode& node = nodes_[position];
    if (!node.parent_id) return kNone;
    return find(KeyView{*node.parent_id, frame_of(node)});
  }

 private:
  const std::vector<SemanticNode>& nodes_;
  std::unordered_map<KeyView, std::size_t, KeyViewHash> positions_;
};

using KeyViewSet = std::unordered_set<KeyView, KeyViewHash>;

// Step 2: every key reached from the scope root through child links, the
// root included.
KeyViewSet scope_set_of(const SemanticPageModel& model, const ModelIndex& index, const SemanticScope& scope) {
  KeyViewSet reached;
  const std::optional<std::string_view> frame =
      scope.frame_key ? std::optional<std::string_view>(*scope.frame_key) : std::nullopt;
  const auto root = std::find_if(model.nodes.begin(), model.nodes.end(), [&](const SemanticNode& node) {
    return node.backend_node_id && *node.backend_node_id == scope.backend_node_id && frame_of(node) == frame;
  });
  if (root == model.nodes.end()) return reached;
  std::vector<KeyView> stack{key_of(*root)};
  while (!stack.empty()) {
    const KeyView key = stack.back();
    stack.pop_back();
    if (!reached.insert(key).second) continue;
    const std::size_t position = index.find(key);
    if (position == ModelIndex::kNone) continue;
    const SemanticNode& expanded = model.nodes[position];
    for (const std::string& child : expanded.child_ids) {
      const KeyView child_key{child, frame_of(expanded)};
      if (!reached.contains(child_key)) stack.push_back(child_key);
    }
  }
  return reached;
}

// Step 9 for every listed node at once: depth(i) counts the distinct nodes on
// i's parent walk (stopped at a repeat or a missing link) that are in the
// output set and are not web areas. Parent links form chains that may end in
// one cycle; each node is resolved once.
std::vector<std::size_t> output_depths(const std::vector<SemanticNode>& nodes, const ModelIndex& index,
                                       const std::vector<char>& in_output, const std::vector<std::size_t>& listed) {
  constexpr std::uint8_t kUnseen = 0, kOnPath = 1, kDone = 2;
  const std::size_t n = nodes.size();
  std::vector<std::uint8_t> state(n, kUnseen);
  std::vector<std::size_t> depth(n, 0);
  std::vector<std::size_t> path_at(n, 0);
  const auto weight = [&](std::size_t position) -> std::size_t {
    return in_output[position] && !is_web_area(nodes[position]) ? 1 : 0;
  };
  std::vector<std::size_t> path;
  for (const std::size_t start : listed) {
    if (state[start] == kDone) continue;
    path.clear();
    std::size_t current = start;
    // Walk up until a resolved node, a missing link or this walk's own path.
    while (true) {
      state[current] = kOnPath;
      path_at[current] = path.size();
      path.push_back(current);
      const std::size_t parent = index.parent_of(current);
      if (parent == ModelIndex::kNone) {
        current = ModelIndex::kNone;
        break;
      }
      if (state[parent] != kUnseen) {
        current = parent;
        break;
      }
      current = parent;
    }
    std::size_t resolved = path.size();  // path[resolved..] have their depth
    if (current == ModelIndex::kNone) {
      depth[path.back()] = 0;
      state[path.back()] = kDone;
      resolved = path.size() - 1;
    } else if (state[current] == kOnPath) {
      // A cycle: every node on it meets each of the others exactly once.
      const std::size_t from = path_at[current];
      std::size_t total = 0;
      for (std::size_t i = from; i < path.size(); ++i) total += weight(path[i]);
      for (std::size_t i = from; i < path.size(); ++i) {
        depth[path[i]] = total - weight(path[i]);
        state[path[i]] = kDone;
      }
      resolved = from;
    } else {
      // `current` was resolved by an earlier walk: the last node's parent.
      const std::size_t last = path.back();
      depth[last] = weight(current) + depth[current];
      state[last] = kDone;
      resolved = path.size() - 1;
    }
    for (std::size_t i = resolved; i-- > 0;) {
      const std::size_t node = path[i];
      const std::size_t parent = path[i + 1];
      depth[node] = weight(parent) + depth[parent];
      state[node] = kDone;
    }
  }
  return depth;
}

}  // namespace

std::size_t NodeKeyHash::operator()(const NodeKey& key) const {
  const std::optional<std::string_view> frame =
      key.frame_key ? std::optional<std::string_view>(*key.frame_key) : std::nullopt;
  return KeyViewHash{}(KeyView{key.node_id, frame});
}

std::optional<std::string> find_root_web_area(const SemanticPageModel& model) {
  for (const SemanticNode& node : model.nodes) {
    if (is_web_area(node)) return node.name;
  }
  return std::nullopt;
}

bool semantic_node_in_scope(const std::optional<SemanticScope>& scope, const NodeKeySet& scope_set,
                            const SemanticNode& node) {
  if (!scope) return true;
  return scope_set.contains(NodeKey{node.node_id, node.frame_key});
}

std::string normalize_semantic_query(std::string_view query) {
  std::size_t begin = query.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < query.size();) {
    const auto [cp, length] = decode_at(query, at);
    if (!is_unicode_white_space(cp)) {
      begin = std::min(begin, at);
      end = at + length;
    }
    at += length;
  }
  if (begin >= end) return {};
  std::string normalized(query.substr(begin, end - begin));
  for (char& c : normalized) c = lower_ascii_char(c);
  return normalized;
}

bool semantic_node_matches_query(const SemanticNode& node, std::string_view normalized_query) {
  return LoweredSearch(normalized_query).occurs_in(node);
}

std::uint64_t semantic_query_score(const SemanticNode& node, std::string_view query) {
  return QueryScorer(normalize_semantic_query(query)).score(node);
}

SemanticRankKey semantic_rank_key(const SemanticNode& node, const std::optional<std::string>& query) {
  return SemanticRankKey{query ? semantic_query_score(node, *query) : 0, rank_priority(node), node.document_order};
}

std::string outline_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

SemanticSnapshotPage build_semantic_model(const SemanticPageModel& model, std::uint64_t offset,
                                          const std::optional<std::string>& query,
                                          const std::optional<SemanticScope>& scope) {
  const std::vector<SemanticNode>& nodes = model.nodes;
  SemanticSnapshotPage page;

  // 1. Index.
  const ModelIndex index(nodes);

  // 2. Scope set.
  KeyViewSet scope_set;
  if (scope && !nodes.empty()) scope_set = scope_set_of(model, index, *scope);
  const auto in_scope = [&](const SemanticNode& node) { return !scope || scope_set.contains(key_of(node)); };

  // 3. and 4. Candidates, in model order; the mode is chosen before
  // exclusion.
  const QueryScorer scorer(query ? normalize_semantic_query(*query) : std::string());
  std::vector<std::size_t> candidates;
  std::vector<std::uint64_t> scores(nodes.size(), 0);
  if (scorer.empty()) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (in_scope(nodes[i])) candidates.push_back(i);
    }
  } else {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (in_scope(nodes[i]) && scorer.matches(nodes[i])) {
        candidates.push_back(i);
        scores[i] = kFullMatch;
      }
    }
    if (candidates.empty()) {
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!in_scope(nodes[i])) continue;
        scores[i] = scorer.word_score(nodes[i]);
        if (scores[i] != 0) candidates.push_back(i);
      }
    }
  }

  // 5. Exclusion and ranking: a sort on (score descending, priority,
  // document order, model position), which is the stable sort of the rank
  // key over the model order.
  std::erase_if(candidates, [&](std::size_t i) { return excluded(nodes[i]); });
  struct Ranked {
    std::uint64_t score;
    std::uint8_t priority;
    std::uint64_t document_order;
    std::size_t position;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const std::size_t i : candidates) {
    ranked.push_back(Ranked{scores[i], rank_priority(nodes[i]), nodes[i].document_order, i});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.document_order != b.document_order) return a.document_order < b.document_order;
    return a.position < b.position;
  });
  const std::uint64_t total = ranked.size();
  page.total_nodes = total;

  // 6. Paging.
  const std::uint64_t start = std::min(offset, total);
  const std::uint64_t next = std::min(start + kSemanticNodeBudget, total);
  page.next_offset = next;
  page.has_more = start + kSemanticNodeBudget < total;
  page.selected_nodes = next - start;
  page.budget = total - next;

  // 7. Output set: the page's nodes and every ancestor they reach.
  std::vector<char> in_output(nodes.size(), 0);
  for (std::uint64_t r = start; r < next; ++r) in_output[ranked[r].position] = 1;
  for (std::uint64_t r = start; r < next; ++r) {
    for (std::size_t parent = index.parent_of(ranked[r].position); parent != ModelIndex::kNone;
         parent = index.parent_of(parent)) {
      if (in_output[parent]) break;
      in_output[parent] = 1;
    }
  }

  // 8. Document order.
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (in_output[i]) listed.push_back(i);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [&](std::size_t a, std::size_t b) { return nodes[a].document_order < nodes[b].document_order; });

  // 9. and 10. Depth and outline.
  const std::vector<std::size_t> depth = output_depths(nodes, index, in_output, listed);
  for (const std::size_t i : listed) {
    if (is_web_area(nodes[i])) continue;
    if (!page.outline.empty()) page.outline.push_back('\n');
    append_outline_line(page.outline, nodes[i], depth[i]);
  }

  // 11. Page nodes in rank order.
  page.nodes.reserve(page.selected_nodes);
  for (std::uint64_t r = start; r < next; ++r) page.nodes.push_back(nodes[ranked[r].position]);

  // 12. Census of the whole model.
  std::uint64_t css_hidden = 0;
  for (const SemanticNode& node : nodes) {
    switch (node.visibility) {
      case NodeVisibility::css_hidden: ++css_hidden; break;
      case NodeVisibility::offscreen: ++page.offscreen; break;
      case NodeVisibility::page_occluded: ++page.page_occluded; break;
      case NodeVisibility::no_layout: ++page.no_layout; break;
      case NodeVisibility::unknown: ++page.unknown; break;
      default: break;
    }
  }
  page.css_hidden = std::max(css_hidden, model.css_hidden);
  page.unprovable_frame = model.unprovable_frame;
  page.not_rendered = model.not_rendered;
  return page;
}

SemanticRefPage mint_semantic_refs(std::uint64_t snapshot_number, std::string url, std::string title,
                                   SemanticSnapshotPage page, bool complete, std::string scope_label,
                                   std::optional<std::uint64_t> carried, std::uint32_t first_index) {
  SemanticRefPage out;
  constexpr std::uint64_t kLastIndex = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t position = 0; position < page.nodes.size(); ++position) {
    SemanticNode& node = page.nodes[position];
    if (!node.backend_node_id) continue;
    const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(first_index) + std::min<std::uint64_t>(position, kLastIndex), kLastIndex));
    PageRefRecord record;
    record.node_id = node.node_id;
    record.actions = node.actions;
    record.name = node.name;
    record.frame_key = node.frame_key;
    record.frame_identity = node.frame_identity;
    record.frame_kind = node.frame_kind;
    record.backend_node_id = *node.backend_node_id;
    record.ref_kind = kSemanticRefKind;
    record.visibility = node.visibility;
    out.ref_map.insert_or_assign(index, std::move(record));
    auto& list = node.actions.empty() ? out.content_refs : out.refs;
    list.push_back(SemanticRef{page_ref_text(snapshot_number, index), std::move(node)});
  }
  if (page.has_more) out.continuation = new_semantic_continuation_token();
  out.carried = carried;
  out.url = std::move(url);
  out.title = std::move(title);
  out.outline = std::move(page.outline);
  out.scope = std::move(scope_label);
  out.snapshot_number = snapshot_number;
  out.selected_nodes = page.selected_nodes;
  out.total_nodes = page.total_nodes;
  out.css_hidden = page.css_hidden;
  out.offscreen = page.offscreen;
  out.page_occluded = page.page_occluded;
  out.no_layout = page.no_layout;
  out.unknown = page.unknown;
  out.budget = page.budget;
  out.unprovable_frame = page.unprovable_frame;
  out.not_rendered = page.not_rendered;
  out.complete = complete && !page.has_more;
  return out;
}

}  // namespace zor::driver::core::browser
