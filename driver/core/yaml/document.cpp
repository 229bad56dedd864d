#include "driver/core/yaml/document.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace zor::driver::core::yaml {

std::string Error::describe() const {
  std::string out;
  if (!path.empty()) {
    out = path + ": ";
  }
  out += message;
  if (mark) {
    out += " at line " + std::to_string(mark->line) + " column " + std::to_string(mark->column);
  }
  return out;
}

std::string_view Document::text(NodeId id) const {
  const Node& node = nodes_[id];
  if (node.kind != NodeKind::scalar) {
    return {};
  }
  return std::string_view(text_).substr(node.first, node.count);
}

std::string_view Document::tag(NodeId id) const {
  const Node& node = nodes_[id];
  return node.tag == 0 ? std::string_view{} : std::string_view(tags_[node.tag - 1]);
}

bool Document::is_empty_plain(NodeId id) const {
  const Node& node = nodes_[id];
  return node.kind == NodeKind::scalar && node.style == ScalarStyle::plain && node.tag == 0 && node.count == 0;
}

std::span<const NodeId> Document::children(NodeId id) const {
  const Node& node = nodes_[id];
  if (node.kind == NodeKind::scalar) {
    return {};
  }
  return std::span<const NodeId>(children_).subspan(node.first, node.count);
}

namespace {

Mark to_mark(const yaml_mark_t& mark) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max() - 1;
  return Mark{static_cast<std::uint32_t>(std::min(mark.line, kMax) + 1),
              static_cast<std::uint32_t>(std::min(mark.column, kMax) + 1)};
}

std::string mark_text(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// libyaml's own account of a syntax or encoding fault, with its positions.
std::string parser_failure(const yaml_parser_t& parser) {
  if (parser.error == YAML_MEMORY_ERROR) {
    return "out of memory while parsing YAML";
  }
  std::string out = parser.problem != nullptr ? parser.problem : "invalid YAML";
  const yaml_mark_t& problem = parser.problem_mark;
  if (problem.line != 0 || problem.column != 0) {
    out += " at " + mark_text(problem);
  } else if (parser.problem_offset != 0) {
    out += " at position " + std::to_string(parser.problem_offset);
  }
  if (parser.context != nullptr) {
    out += ", ";
    out += parser.context;
    const yaml_mark_t& context = parser.context_mark;
    if ((context.line != 0 || context.column != 0) &&
        (context.line != problem.line || context.column != problem.column)) {
      out += " at " + mark_text(context);
    }
  }
  return out;
}

std::string_view c_text(const yaml_char_t* text) {
  return text == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(text));
}

ScalarStyle to_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::folded;
    default: return ScalarStyle::plain;
  }
}

struct EventGuard {
  yaml_event_t* event;
  ~EventGuard() { yaml_event_delete(event); }
};

struct ParserGuard {
  yaml_parser_t* parser;
  ~ParserGuard() { yaml_parser_delete(parser); }
};

}  // namespace

// Builds documents from libyaml's events.
class Composer {
 public:
  explicit Composer(const Limits& limits)
      : max_depth_(std::min<std::size_t>(limits.max_depth, 512)), max_alias_nodes_(limits.max_alias_nodes) {}

  void start_document() {
    doc_ = Document{};
    anchors_.clear();
    tag_index_.clear();
    depth_ = 0;
    has_root_ = false;
  }

  Document finish_document() { return std::move(doc_); }

  std::optional<Error> scalar(const yaml_event_t& event) {
    const auto& data = event.data.scalar;
    if (doc_.text_.size() + data.length > std::numeric_limits<std::uint32_t>::max()) {
      return fail("YAML text too large", event.start_mark);
    }
    Document::Node node;
    node.kind = NodeKind::scalar;
    node.style = to_style(data.style);
    node.tag = intern_tag(c_text(data.tag));
    node.first = static_cast<std::uint32_t>(doc_.text_.size());
    node.count = static_cast<std::uint32_t>(data.length);
    node.mark = to_mark(event.start_mark);
    doc_.text_.append(reinterpret_cast<const char*>(data.value), data.length);
    const NodeId id = add(node);
    remember(c_text(data.anchor), id);
    return attach(id, event.start_mark);
  }

  std::optional<Error> start_collection(const yaml_event_t& event, NodeKind kind) {
    if (depth_ + 1 > max_depth_) {
      return fail(std::string(kRecursionLimit), event.start_mark);
    }
    Document::Node node;
    node.kind = kind;
    const bool is_sequence = kind == NodeKind::sequence;
    node.tag = intern_tag(c_text(is_sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag));
    node.mark = to_mark(event.start_mark);
    const NodeId id = add(node);
    Frame& frame = push_frame();
    frame.id = id;
    frame.anchor = c_text(is_sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor);
    return std::nullopt;
  }

  std::optional<Error> end_collection(const yaml_event_t& event) {
    Frame& frame = frames_[depth_ - 1];
    const NodeId id = frame.id;
    Document::Node& node = doc_.nodes_[id];
    node.first = static_cast<std::uint32_t>(doc_.children_.size());
    node.count = static_cast<std::uint32_t>(frame.children.size());
    std::uint64_t expanded = 1;
    std::uint16_t deepest = 0;
    for (NodeId child : frame.children) {
      const Document::Node& c = doc_.nodes_[child];
      expanded = c.expanded > std::numeric_limits<std::uint64_t>::max() - expanded
                     ? std::numeric_limits<std::uint64_t>::max()
                     : expanded + c.expanded;
      deepest = std::max(deepest, c.depth);
    }
    doc_.children_.insert(doc_.children_.end(), frame.children.begin(), frame.children.end());
    node.expanded = expanded;
    node.depth = static_cast<std::uint16_t>(deepest + 1);
    if (node.depth > max_depth_) {
      return Error{std::string(kRecursionLimit), {}, node.mark};
    }
    if (expanded > doc_.nodes_.size() + max_alias_nodes_) {
      return Error{std::string(kRepetitionLimit), {}, node.mark};
    }
    std::string anchor = std::move(frame.anchor);
    frame.children.clear();
    --depth_;
    remember(anchor, id);
    return attach(id, event.start_mark);
  }

  std::optional<Error> alias(const yaml_event_t& event) {
    auto found = anchors_.find(std::string(c_text(event.data.alias.anchor)));
    if (found == anchors_.end()) {
      return fail(std::string(kUnknownAnchor), event.start_mark);
    }
    return attach(found->second, event.start_mark);
  }

 private:
  struct Frame {
    NodeId id = 0;
    std::string anchor;
    std::vector<NodeId> children;
  };

  static Error fail(std::string message, const yaml_mark_t& mark) {
    return Error{std::move(message), {}, to_mark(mark)};
  }

  Frame& push_frame() {
    if (depth_ == frames_.size()) {
      frames_.emplace_back();
    }
    return frames_[depth_++];
  }

  NodeId add(const Document::Node& node) {
    doc_.nodes_.push_back(node);
    return static_cast<NodeId>(doc_.nodes_.size() - 1);
  }

  std::uint32_t intern_tag(std::string_view tag) {
    if (tag.empty()) {
      return 0;
    }
    auto [it, inserted] = tag_index_.try_emplace(std::string(tag), 0);
    if (inserted) {
      doc_.tags_.emplace_back(tag);
      it->second = static_cast<std::uint32_t>(doc_.tags_.size());
    }
    return it->second;
  }

  void remember(std::string_view anchor, NodeId id) {
    if (!anchor.empty()) {
      anchors_.insert_or_assign(std::string(anchor), id);
    }
  }

  std::optional<Error> attach(NodeId id, const yaml_mark_t& mark) {
    if (depth_ == 0) {
      if (has_root_) {
        return fail("more than one root node in a document", mark);
      }
      doc_.root_ = id;
      has_root_ = true;
      return std::nullopt;
    }
    frames_[depth_ - 1].children.push_back(id);
    return std::nullopt;
  }

  std::size_t max_depth_;
  std::size_t max_alias_nodes_;
  Document doc_;
  std::unordered_map<std::string, NodeId> anchors_;
  std::unordered_map<std::string, std::uint32_t> tag_index_;
  // Frames are reused between collections; `depth_` of them are open.
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  bool has_root_ = false;
};

namespace {

// Runs the parser over the text. Stops when a document would start after
// `stop_after` documents were composed (reporting that one follows).
std::optional<Error> compose(std::string_view text, const Limits& limits, std::size_t stop_after,
                             std::vector<Document>& out, bool& more) {
  if (text.size() > limits.max_bytes || text.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
    return Error{"YAML text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                     std::to_string(limits.max_bytes) + " bytes",
                 {},
                 std::nullopt};
  }
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) {
    return Error{"out of memory while parsing YAML", {}, std::nullopt};
  }
  ParserGuard parser_guard{&parser};
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

  Composer composer(limits);
  for (;;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      return Error{parser_failure(parser), {}, std::nullopt};
    }
    EventGuard event_guard{&event};
    std::optional<Error> failure;
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        return std::nullopt;
      case YAML_DOCUMENT_START_EVENT:
        if (out.size() >= stop_after) {
          more = true;
          return std::nullopt;
        }
        if (out.size() >= limits.max_documents) {
          return Error{"YAML stream holds more than " + std::to_string(limits.max_documents) + " documents", {},
                       to_mark(event.start_mark)};
        }
        composer.start_document();
        break;
      case YAML_DOCUMENT_END_EVENT:
        out.push_back(composer.finish_document());
        break;
      case YAML_ALIAS_EVENT:
        failure = composer.alias(event);
        break;
      case YAML_SCALAR_EVENT:
        failure = composer.scalar(event);
        break;
      case YAML_SEQUENCE_START_EVENT:
        failure = composer.start_collection(event, NodeKind::sequence);
        break;
      case YAML_MAPPING_START_EVENT:
        failure = composer.start_collection(event, NodeKind::mapping);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        failure = composer.end_collection(event);
        break;
      default:
        break;
    }
    if (failure) {
      return failure;
    }
  }
}

}  // namespace

std::expected<Stream, Error> parse_stream(std::string_view text, const Limits& limits) {
  Stream stream;
  bool more = false;
  if (auto failure = compose(text, limits, std::numeric_limits<std::size_t>::max(), stream.documents, more)) {
    return std::unexpected(std::move(*failure));
  }
  return stream;
}

std::expected<FirstDocument, Error> parse_first_document(std::string_view text, const Limits& limits) {
  std::vector<Document> documents;
  FirstDocument first;
  if (auto failure = compose(text, limits, 1, documents, first.more_documents)) {
    return std::unexpected(std::move(*failure));
  }
  if (!documents.empty()) {
    first.document = std::move(documents.front());
  }
  return first;
}

}  // namespace zor::driver::core::yaml
