#include "lib/yaml/document.h"

#include <libfyaml.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "common/utf8.h"

namespace zor::yaml {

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

Mark to_mark(const fy_mark& mark) {
  constexpr int kMax = std::numeric_limits<int>::max() - 1;
  return Mark{static_cast<std::uint32_t>(std::clamp(mark.line, 0, kMax) + 1),
              static_cast<std::uint32_t>(std::clamp(mark.column, 0, kMax) + 1)};
}

// The earliest of the marks of an event's tokens (its anchor, its tag and
// the node itself): where the node starts in the text. Nothing when the
// event has no token at all (a block collection starts implicitly).
std::optional<fy_mark> node_start(fy_event* event) {
  std::optional<fy_mark> out;
  fy_token* main = fy_event_get_token(event);
  for (fy_token* token : {fy_event_get_anchor_token(event), fy_event_get_tag_token(event), main}) {
    if (token == nullptr) {
      continue;
    }
    const fy_mark* found = fy_token_start_mark(token);
    if (found == nullptr) {
      continue;
    }
    fy_mark mark = *found;
    // A quoted scalar's text starts after its opening quote; the node, at it.
    const fy_scalar_style style = event->type == FYET_SCALAR && token == main ? fy_token_scalar_style(token) : FYSS_PLAIN;
    if ((style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) && mark.column > 0 && mark.input_pos > 0) {
      --mark.column;
      --mark.input_pos;
    }
    if (!out || mark.input_pos < out->input_pos) {
      out = mark;
    }
  }
  return out;
}

std::optional<Mark> event_mark(fy_event* event) {
  auto start = node_start(event);
  if (!start) {
    return std::nullopt;
  }
  return to_mark(*start);
}

// A token's text; the event owns it.
std::optional<std::string_view> token_text(fy_token* token) {
  if (token == nullptr) {
    return std::string_view{};
  }
  std::size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::string_view(text, length);
}

ScalarStyle to_style(fy_scalar_style style) {
  switch (style) {
    case FYSS_SINGLE_QUOTED: return ScalarStyle::single_quoted;
    case FYSS_DOUBLE_QUOTED: return ScalarStyle::double_quoted;
    case FYSS_LITERAL: return ScalarStyle::literal;
    case FYSS_FOLDED: return ScalarStyle::folded;
    default: return ScalarStyle::plain;
  }
}

Error out_of_memory() { return Error{"out of memory while parsing YAML", {}, std::nullopt}; }

// The deepest nesting any caller may ask for.
constexpr std::size_t kMaxDepthCap = 512;

// Only a double-quoted scalar's escapes can write a control character: the
// text was checked to hold none (check_characters below), and the other
// styles only fold its line breaks. A control character in their value is
// the parser's misreading.
std::optional<Error> check_scalar_text(ScalarStyle style, std::string_view text, std::optional<Mark> mark) {
  if (style == ScalarStyle::double_quoted) {
    return std::nullopt;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) {
      return Error{"the YAML parser misread this scalar", {}, mark};
    }
  }
  return std::nullopt;
}

}  // namespace

// Builds documents from the parser's events.
class Composer {
 public:
  Composer(std::string_view input, const Limits& limits)
      : input_(input),
        max_depth_(std::min(limits.max_depth, kMaxDepthCap)),
        max_alias_nodes_(limits.max_alias_nodes),
        max_alias_bytes_(limits.max_alias_bytes) {}

  void start_document() {
    doc_ = Document{};
    anchors_.clear();
    tag_index_.clear();
    depth_ = 0;
    has_root_ = false;
  }

  Document finish_document() { return std::move(doc_); }

  std::optional<Error> scalar(fy_event* event) {
    const auto& data = event->scalar;
    const std::optional<Mark> mark = event_mark(event);
    const ScalarStyle style = to_style(fy_token_scalar_style(data.value));
    if (style == ScalarStyle::single_quoted && adjacent_quote_escapes(data.value)) {
      return Error{"two escaped quotes in a row ('''') in a single-quoted scalar are not read (the YAML parser "
                   "misreads them); write the value in double quotes",
                   {},
                   mark};
    }
    auto tag = token_text(data.tag);
    auto anchor = token_text(data.anchor);
    if (!tag || !anchor) {
      return out_of_memory();
    }
    remember_span(data.value);
    const std::size_t first = doc_.text_.size();
    const Formatted formatted = append_formatted(data.value);
    if (formatted == Formatted::too_large) {
      return Error{"YAML text too large", {}, mark};
    }
    if (formatted == Formatted::failed) {
      return out_of_memory();
    }
    // libfyaml 0.7.12 reckons one byte for a literal or folded scalar that
    // ends the text without any content line ("a: |\n"), and formats none.
    if (formatted == Formatted::shorter && (style == ScalarStyle::literal || style == ScalarStyle::folded)) {
      return Error{"a block scalar without content at the end of the text is not read (the YAML parser misreads "
                   "it); write '' for an empty string",
                   {},
                   mark};
    }
    if (formatted != Formatted::same) {
      return Error{"the YAML parser misread this scalar", {}, mark};
    }
    const std::string_view text = std::string_view(doc_.text_).substr(first);
    if (auto misread = check_scalar_text(style, text, mark)) {
      return misread;
    }
    Document::Node node;
    node.kind = NodeKind::scalar;
    node.style = style;
    node.tag = intern_tag(*tag);
    node.first = static_cast<std::uint32_t>(first);
    node.count = static_cast<std::uint32_t>(text.size());
    node.expanded_bytes = text.size();
    node.mark = mark.value_or(Mark{});
    const NodeId id = add(node);
    remember(*anchor, id);
    return attach(id, node.mark);
  }

  std::optional<Error> start_collection(fy_event* event, NodeKind kind) {
    const std::optional<Mark> mark = event_mark(event);
    if (depth_ + 1 > max_depth_) {
      return Error{std::string(kRecursionLimit), {}, mark};
    }
    auto tag = token_text(fy_event_get_tag_token(event));
    auto anchor = token_text(fy_event_get_anchor_token(event));
    if (!tag || !anchor) {
      return out_of_memory();
    }
    Document::Node node;
    node.kind = kind;
    node.tag = intern_tag(*tag);
    node.mark = mark.value_or(Mark{});
    const NodeId id = add(node);
    Frame& frame = push_frame();
    frame.id = id;
    frame.anchor = *anchor;
    // A block collection starts where its first entry does.
    frame.mark_pending = !mark.has_value();
    return std::nullopt;
  }

  std::optional<Error> end_collection(fy_event* event) {
    Frame& frame = frames_[depth_ - 1];
    const NodeId id = frame.id;
    if (frame.mark_pending) {
      frame.mark_pending = false;
      doc_.nodes_[id].mark = event_mark(event).value_or(Mark{});
    }
    Document::Node& node = doc_.nodes_[id];
    node.first = static_cast<std::uint32_t>(doc_.children_.size());
    node.count = static_cast<std::uint32_t>(frame.children.size());
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t expanded = 1;
    std::uint64_t expanded_bytes = 0;
    std::uint16_t deepest = 0;
    for (NodeId child : frame.children) {
      const Document::Node& c = doc_.nodes_[child];
      expanded = c.expanded > kMax - expanded ? kMax : expanded + c.expanded;
      expanded_bytes = c.expanded_bytes > kMax - expanded_bytes ? kMax : expanded_bytes + c.expanded_bytes;
      deepest = std::max(deepest, c.depth);
    }
    doc_.children_.insert(doc_.children_.end(), frame.children.begin(), frame.children.end());
    node.expanded = expanded;
    node.expanded_bytes = expanded_bytes;
    node.depth = static_cast<std::uint16_t>(deepest + 1);
    if (node.depth > max_depth_) {
      return Error{std::string(kRecursionLimit), {}, node.mark};
    }
    if (expanded > doc_.nodes_.size() + max_alias_nodes_ || expanded_bytes > doc_.text_.size() + max_alias_bytes_) {
      return Error{std::string(kRepetitionLimit), {}, node.mark};
    }
    std::string anchor = std::move(frame.anchor);
    frame.children.clear();
    --depth_;
    remember(anchor, id);
    return attach(id, node.mark);
  }

  std::optional<Error> alias(fy_event* event) {
    auto name = token_text(event->alias.anchor);
    if (!name) {
      return out_of_memory();
    }
    const Mark mark = event_mark(event).value_or(Mark{});
    auto found = anchors_.find(std::string(*name));
    if (found == anchors_.end()) {
      return Error{std::string(kUnknownAnchor), {}, mark};
    }
    return attach(found->second, mark);
  }

 private:
  // In the source of a single-quoted scalar (between its quotes), two escaped
  // quotes in a row: libfyaml 0.7.12 reads "'a''''b'" as "a'''", and from
  // five in a row on, asking for the text leaks memory. Checked before the
  // text is asked for.
  bool adjacent_quote_escapes(fy_token* value) const {
    const fy_mark* start = fy_token_start_mark(value);
    const fy_mark* end = fy_token_end_mark(value);
    if (start == nullptr || end == nullptr || start->input_pos > end->input_pos || end->input_pos > input_.size()) {
      return true;
    }
    return input_.substr(start->input_pos, end->input_pos - start->input_pos).find("''''") != std::string_view::npos;
  }

  enum class Formatted { same, longer, shorter, too_large, failed };

  // Appends a scalar's text to the document's, as libfyaml's chunk iterator
  // formats it, and compares its length with the one libfyaml reckoned while
  // scanning (the length its own text buffer gets). They differ when the
  // scanner misread the scalar: a reckoning too long leaves that buffer's
  // tail unwritten (a block scalar ending the text reads as "\0"), one too
  // short makes libfyaml give up on formatting and lose the iterator's
  // chunks (a quoted scalar of CR LF breaks only). Either way the scalar is
  // refused, and its text is never asked of libfyaml.
  Formatted append_formatted(fy_token* value) {
    if (value == nullptr) {
      return Formatted::same;
    }
    const std::size_t reckoned = fy_token_get_text_length(value);
    if (reckoned == static_cast<std::size_t>(-1)) {
      return Formatted::failed;
    }
    if (reckoned > std::numeric_limits<std::uint32_t>::max() - doc_.text_.size()) {
      return Formatted::too_large;
    }
    if (!iter_) {
      iter_.reset(fy_token_iter_create(nullptr));
      if (!iter_) {
        return Formatted::failed;
      }
    }
    fy_token_iter* iter = iter_.get();
    fy_token_iter_start(value, iter);
    const std::size_t first = doc_.text_.size();
    int error = 0;
    const fy_iter_chunk* chunk = nullptr;
    Formatted out = Formatted::same;
    while ((chunk = fy_token_iter_chunk_next(iter, chunk, &error)) != nullptr) {
      if (chunk->len > reckoned - (doc_.text_.size() - first)) {
        out = Formatted::longer;
        break;
      }
      doc_.text_.append(chunk->str, chunk->len);
    }
    fy_token_iter_finish(iter);
    if (out == Formatted::same && error != 0) {
      out = Formatted::failed;
    } else if (out == Formatted::same && doc_.text_.size() - first < reckoned) {
      out = Formatted::shorter;
    }
    if (out != Formatted::same) {
      doc_.text_.resize(first);
    }
    return out;
  }

  void remember_span(fy_token* value) {
    const fy_mark* start = fy_token_start_mark(value);
    const fy_mark* end = fy_token_end_mark(value);
    if (start != nullptr && end != nullptr && start->input_pos < end->input_pos) {
      spans_.emplace_back(start->input_pos, end->input_pos);
    }
  }

 public:
  // Where the scalars of the stream lie in the text, [start, end), in order.
  const std::vector<std::pair<std::size_t, std::size_t>>& scalar_spans() const { return spans_; }

 private:
  struct Frame {
    NodeId id = 0;
    std::string anchor;
    std::vector<NodeId> children;
    bool mark_pending = false;
  };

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

  std::optional<Error> attach(NodeId id, Mark mark) {
    if (depth_ == 0) {
      if (has_root_) {
        return Error{"more than one root node in a document", {}, mark};
      }
      doc_.root_ = id;
      has_root_ = true;
      return std::nullopt;
    }
    Frame& parent = frames_[depth_ - 1];
    if (parent.mark_pending) {
      parent.mark_pending = false;
      doc_.nodes_[parent.id].mark = mark;
    }
    parent.children.push_back(id);
    return std::nullopt;
  }

  std::string_view input_;
  // One chunk iterator for every scalar of the stream, started and finished
  // on each in turn.
  struct IterDelete {
    void operator()(fy_token_iter* iter) const { fy_token_iter_destroy(iter); }
  };
  std::unique_ptr<fy_token_iter, IterDelete> iter_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::size_t max_depth_;
  std::size_t max_alias_nodes_;
  std::size_t max_alias_bytes_;
  Document doc_;
  std::unordered_map<std::string, NodeId> anchors_;
  std::unordered_map<std::string, std::uint32_t> tag_index_;
  // Frames are reused between collections; `depth_` of them are open.
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  bool has_root_ = false;
};

namespace {

// ---- Our own checks of the text ---------------------------------------------
//
// The parser reads YAML 1.2 well, but some faults it lets through or reads to
// a wrong value without a word (a NUL byte ends a plain scalar, ill-formed
// UTF-8 empties one, a UTF-16 text reads as an empty stream). The text is
// checked first: UTF-8, well formed, of the characters YAML 1.2 allows in a
// stream (c-printable: tab, line feed, carriage return, U+0020..U+007E,
// U+0085, U+00A0..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF), with a byte
// order mark at most at the very start.
//
// libfyaml 0.7.12 also takes time quadratic in a run of lines holding
// nothing but spaces and tabs inside a scalar (160,000 empty lines in a block
// scalar: 45 s), so such runs are bounded: a text would hang the loader
// long before it reached the size limit.
constexpr std::size_t kMaxBlankLineRun = 100;

struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

bool is_printable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string code_point_text(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t rest = c; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kHex[rest & 0xF]);
  }
  return "U+" + digits;
}

std::optional<Error> check_characters(std::string_view text) {
  TextPosition at;
  // Lines of spaces and tabs only, in a row; whether this line is one so far.
  std::size_t blank_run = 0;
  bool blank_line = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = decode_utf8_step(text, i);
    if (!step.valid) {
      return Error{"invalid UTF-8 in the YAML text", {}, Mark{at.line, at.column}};
    }
    const char32_t c = step.code_point;
    const std::size_t length = step.length;
    if (c == 0xFEFF && i != 0) {
      return Error{"byte order mark inside the YAML text", {}, Mark{at.line, at.column}};
    }
    if (c != 0xFEFF && !is_printable(c)) {
      return Error{"character " + code_point_text(c) + " is not allowed in YAML", {}, Mark{at.line, at.column}};
    }
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      blank_run = blank_line ? blank_run + 1 : 0;
      if (blank_run > kMaxBlankLineRun) {
        return Error{"more than " + std::to_string(kMaxBlankLineRun) + " blank lines in a row", {},
                     Mark{at.line, 1}};
      }
      blank_line = true;
      ++at.line;
      at.column = 1;
    } else if (c != '\r') {
      blank_line = blank_line && (c == ' ' || c == '\t');
      ++at.column;
    }
    i += length;
  }
  return std::nullopt;
}

// ---- The parser ---------------------------------------------------------------

struct DiagDeleter {
  void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
};
struct ParserDeleter {
  void operator()(fy_parser* parser) const { fy_parser_destroy(parser); }
};

struct EventGuard {
  fy_parser* parser;
  fy_event* event;
  ~EventGuard() { fy_parser_event_free(parser, event); }
};

// A YAML 1.2 parser over the text, its faults collected quietly.
struct Parser {
  std::unique_ptr<fy_diag, DiagDeleter> diag;
  std::unique_ptr<fy_parser, ParserDeleter> parser;
};

std::optional<Parser> make_parser(std::string_view text) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
  diag_cfg.colorize = false;
  Parser out;
  out.diag.reset(fy_diag_create(&diag_cfg));
  if (!out.diag) {
    return std::nullopt;
  }
  fy_diag_set_collect_errors(out.diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = out.diag.get();
  out.parser.reset(fy_parser_create(&cfg));
  if (!out.parser || fy_parser_set_string(out.parser.get(), text.data(), text.size()) != 0) {
    return std::nullopt;
  }
  return out;
}

// The parser's account of the first fault it collected, with its position.
Error parser_failure(fy_diag* diag) {
  void* iterator = nullptr;
  if (const fy_diag_error* error = fy_diag_errors_iterate(diag, &iterator)) {
    std::optional<Mark> mark;
    if (error->line > 0 && error->column > 0) {
      mark = Mark{static_cast<std::uint32_t>(error->line), static_cast<std::uint32_t>(error->column)};
    }
    return Error{error->msg != nullptr && *error->msg != '\0' ? error->msg : "invalid YAML", {}, mark};
  }
  return Error{"invalid YAML", {}, std::nullopt};
}

// Only YAML 1.2 is read: a document that names another version ("%YAML 1.1",
// whose booleans and octals differ) is refused rather than misread.
std::optional<Error> check_version(fy_event* event) {
  fy_document_state* state = event->document_start.document_state;
  if (state == nullptr || !fy_document_state_version_explicit(state)) {
    return std::nullopt;
  }
  const fy_version* version = fy_document_state_version(state);
  if (version != nullptr && version->major == 1 && version->minor == 2) {
    return std::nullopt;
  }
  std::string named = version == nullptr ? std::string("?")
                                         : std::to_string(version->major) + "." + std::to_string(version->minor);
  return Error{"YAML version " + named + " is not supported; documents are read as YAML 1.2", {},
               event_mark(event)};
}

// A directive ("%YAML 1.2", "%TAG ...", a reserved "%FOO") may stand only
// where a document is not open: at the start of the text or after a "..."
// line, with only comments and blank lines between, and a "---" line must
// follow it. libfyaml 0.7.12 lets one through after an open document that
// nothing follows ("a: b\n%FOO bar\n" reads as {"a": "b"}, the line
// dropped). A line starting with '%' inside a scalar (a top-level block or
// multi-line scalar) is that scalar's text.
bool starts_marker(std::string_view line, std::string_view marker) {
  return line.starts_with(marker) &&
         (line.size() == marker.size() || line[marker.size()] == ' ' || line[marker.size()] == '\t');
}

std::optional<Error> check_directive_lines(std::string_view text,
                                           const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  auto in_scalar = [&spans](std::size_t pos) {
    auto after = std::upper_bound(spans.begin(), spans.end(), pos,
                                  [](std::size_t p, const auto& span) { return p < span.first; });
    return after != spans.begin() && pos < std::prev(after)->second;
  };
  bool directive_place = true;  // no document open
  bool directive_pending = false;
  std::optional<Mark> pending_at;
  std::uint32_t line_number = 0;
  std::size_t start = 0;
  if (text.starts_with("\xef\xbb\xbf")) {
    start = 3;
  }
  while (start < text.size()) {
    ++line_number;
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    const std::size_t next = end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'
                                 ? end + 2
                                 : end + 1;
    const Mark at{line_number, 1};
    const std::size_t content = line.find_first_not_of(" \t");
    if (line.starts_with('%') && !in_scalar(start)) {
      if (!directive_place) {
        return Error{"a directive may only stand before a document's \"---\" line, at the start of the text or "
                     "after \"...\"",
                     {},
                     at};
      }
      directive_pending = true;
      pending_at = at;
    } else if (content == std::string_view::npos || line[content] == '#') {
      // Blank or comment.
    } else if (starts_marker(line, "---")) {
      directive_pending = false;
      directive_place = false;
    } else if (starts_marker(line, "...")) {
      if (directive_pending) {
        break;
      }
      directive_place = true;
    } else {
      if (directive_pending) {
        break;
      }
      directive_place = false;
    }
    start = next;
  }
  if (directive_pending) {
    return Error{"a directive must be followed by a document's \"---\" line", {}, pending_at};
  }
  return std::nullopt;
}

// ---- Flow collections nested too deep -----------------------------------------
//
// libfyaml 0.7.12 holds back every event while an implicit key is still
// possible, and in flow context it drops a possible key only when the key's
// flow level closes (never for its length or its line). Every "[" or "{"
// may begin a key, so the parser tokenizes a nested flow run down to its
// innermost level before the first collection event leaves it: 4 MiB of "["
// cost over 10 s and 1.4 GB before the composer could count one level
// (block collections stream and cost nothing of the kind).
//
// So the text is scanned for flow collections first. When they nest deeper
// than the limit, the parser's own scanner (which tokenizes a text that ends
// without holding anything back) checks the head of the text up to the
// bracket that opens the first level too deep, and when it agrees, only that
// head is composed: its events up to there are those of the whole text, so
// the composer refuses it at the same event, with the same text and position,
// and a fault before it is found as in the whole text. The scan follows YAML's
// lexical structure (quoted and block scalars, comments, plain scalars and
// their continuation lines, tags, anchors, directives) to find brackets where
// the parser finds them, but it decides nothing itself: what the parser's
// scanner does not confirm is ignored, and the whole text is composed as
// before.
class FlowNestingScan {
 public:
  FlowNestingScan(std::string_view text, std::size_t max_depth) : t_(text), max_depth_(max_depth) {}

  // Where the parser's text should end: just past the bracket that opens
  // flow level max_depth + 1; nothing when flow collections stay within it.
  std::optional<std::size_t> deep_end() {
    std::size_t p = t_.starts_with("\xef\xbb\xbf") ? 3 : 0;
    p = begin_line(p);
    while (p < t_.size()) {
      const char c = t_[p];
      if (is_break(c)) {
        if (flow_ == 0) {
          // A line ending after "key:" or "-": its node comes on a later line.
          pending_parent_ = node_start_ ? std::optional<long>(parent_) : std::nullopt;
        }
        p = begin_line(after_break(p));
        continue;
      }
      if (is_blank(c)) {
        ++p;
        continue;
      }
      if (c == '#') {
        p = line_end(p);
        continue;
      }
      if (c == '[' || c == '{') {
        if (flow_ == 0) {
          key_column_ = column(p);
        }
        if (++flow_ > max_depth_) {
          return p + 1;
        }
        node_start_ = true;
        ++p;
        continue;
      }
      if (c == ']' || c == '}') {
        if (flow_ > 0) {
          --flow_;
        }
        node_start_ = false;
        carry_ = Carry::none;
        ++p;
        continue;
      }
      if (c == ',') {
        node_start_ = flow_ > 0 || node_start_;
        ++p;
        continue;
      }
      if (is_indicator(p)) {
        if (flow_ == 0) {
          // "key: value": the value's collection is the key's; "- x",
          // "? x" and an explicit ": x" stand at their own column.
          parent_ = c == ':' && !node_start_ ? key_column_ : column(p);
        }
        node_start_ = true;
        ++p;
        continue;
      }
      if (!node_start_) {
        // Text where no node may begin ("'a' b", "*x y"): a fault the parser
        // reports; read on as a plain scalar would be.
        p = plain(p);
        continue;
      }
      p = node(p);
    }
    return std::nullopt;
  }

 private:
  enum class Carry : std::uint8_t { none, plain, block_scalar };

  static bool is_break(char c) { return c == '\n' || c == '\r'; }
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

  bool ends_token(std::size_t p) const { return p >= t_.size() || is_blank(t_[p]) || is_break(t_[p]); }
  long column(std::size_t p) const { return static_cast<long>(p - line_start_); }
  std::size_t line_end(std::size_t p) const {
    while (p < t_.size() && !is_break(t_[p])) {
      ++p;
    }
    return p;
  }
  std::size_t after_break(std::size_t p) const {
    return t_[p] == '\r' && p + 1 < t_.size() && t_[p + 1] == '\n' ? p + 2 : p + 1;
  }
  std::size_t next_line(std::size_t p) const {
    p = line_end(p);
    return p < t_.size() ? after_break(p) : p;
  }

  // "-", "?" or ":" followed by a blank or the end of the line, or in flow
  // context "?" and ":" followed by a flow indicator; a ":" right after a
  // node in flow context ("'a':b", "[x]:y").
  bool is_indicator(std::size_t p) const {
    const char c = t_[p];
    if (c != '-' && c != '?' && c != ':') {
      return false;
    }
    if (ends_token(p + 1)) {
      return true;
    }
    return flow_ > 0 && c != '-' && (is_flow_indicator(t_[p + 1]) || (c == ':' && !node_start_));
  }

  // A line begins at `p`: block scalars and plain scalars go on over the lines
  // indented deeper than their collection; comment and directive lines, and
  // blank lines, hold nothing. Answers where the line's tokens start, or the
  // start of a later line.
  std::size_t begin_line(std::size_t p) {
    while (p < t_.size()) {
      line_start_ = p;
      std::size_t first = p;
      while (first < t_.size() && t_[first] == ' ') {
        ++first;
      }
      const long indent = static_cast<long>(first - p);
      while (first < t_.size() && is_blank(t_[first])) {
        ++first;
      }
      const bool blank = first == t_.size() || is_break(t_[first]);
      if (flow_ > 0) {
        if (carry_ == Carry::plain) {
          if (blank) {
            p = next_line(p);
            continue;
          }
          carry_ = Carry::none;
          // A plain scalar goes on over lines in flow context, unless the line
          // starts with what ends one.
          if (t_[first] != '#' && !is_flow_indicator(t_[first]) && !is_indicator(first)) {
            return plain(first);
          }
        }
        return first;
      }
      const std::string_view line = t_.substr(p, line_end(p) - p);
      const bool marker = starts_marker(line, "---") || starts_marker(line, "...");
      if (carry_ == Carry::block_scalar) {
        if (!marker && (blank || indent > carry_parent_)) {
          p = next_line(p);
          continue;
        }
        carry_ = Carry::none;
      } else if (carry_ == Carry::plain) {
        if (blank) {
          p = next_line(p);
          continue;
        }
        carry_ = Carry::none;
        if (!marker && t_[first] != '#' && indent > carry_parent_) {
          parent_ = carry_parent_;
          return plain(first);
        }
      }
      if (blank || t_[first] == '#' || (indent == 0 && t_[p] == '%')) {
        p = next_line(p);
        continue;
      }
      node_start_ = true;
      if (marker) {
        pending_parent_.reset();
        parent_ = -1;
        if (line.starts_with("...")) {
          p = next_line(p);
          continue;
        }
        return p + 3;
      }
      parent_ = pending_parent_.value_or(indent - 1);
      pending_parent_.reset();
      return first;
    }
    return p;
  }

  // A node begins at `p` (not a flow indicator, not "-", "?" or ":").
  std::size_t node(std::size_t p) {
    const char c = t_[p];
    key_column_ = column(p);
    switch (c) {
      case '\'':
      case '"':
        node_start_ = false;
        return quoted(p);
      case '&':
      case '*':
      case '!': {
        // An anchor, an alias or a tag: up to a blank or a flow indicator;
        // a verbatim tag "!<...>" up to its ">".
        node_start_ = c != '*';
        if (c == '!' && p + 1 < t_.size() && t_[p + 1] == '<') {
          while (p < t_.size() && t_[p] != '>' && !is_break(t_[p])) {
            ++p;
          }
          return p < t_.size() && t_[p] == '>' ? p + 1 : p;
        }
        ++p;
        while (!ends_token(p) && !is_flow_indicator(t_[p])) {
          ++p;
        }
        return p;
      }
      case '|':
      case '>':
        if (flow_ == 0) {
          // A block scalar: its lines are those indented deeper than its
          // collection (and blank ones).
          node_start_ = false;
          carry_ = Carry::block_scalar;
          carry_parent_ = parent_;
          return line_end(p);
        }
        return p + 1;
      case '%':
      case '@':
      case '`':
        // Characters no node starts with: the parser's fault to report.
        return p + 1;
      default:
        node_start_ = false;
        return plain(p);
    }
  }

  // A quoted scalar, over as many lines as it takes; the end of the text
  // when it never closes (the parser refuses that).
  std::size_t quoted(std::size_t p) {
    const char quote = t_[p++];
    while (p < t_.size()) {
      const char c = t_[p];
      if (quote == '\'' && c == '\'') {
        if (p + 1 < t_.size() && t_[p + 1] == '\'') {
          p += 2;
          continue;
        }
        return p + 1;
      }
      if (quote == '"' && c == '\\') {
        p = std::min(p + 2, t_.size());
        // An escaped line break joins the next line.
        if (p > 0 && is_break(t_[p - 1])) {
          p = p < t_.size() && t_[p - 1] == '\r' && t_[p] == '\n' ? p + 1 : p;
          line_start_ = p;
        }
        continue;
      }
      if (quote == '"' && c == '"') {
        return p + 1;
      }
      if (is_break(c)) {
        p = after_break(p);
        line_start_ = p;
        continue;
      }
      ++p;
    }
    return p;
  }

  // A plain scalar's text from `p` to where it ends on this line: before ": "
  // (it was a key), before " #" (a comment), in flow context before a flow
  // indicator or ":" followed by one. A plain scalar that reaches the end of
  // its line may go on over the next ones.
  std::size_t plain(std::size_t p) {
    node_start_ = false;
    while (p < t_.size()) {
      const char c = t_[p];
      if (is_break(c)) {
        carry_ = Carry::plain;
        carry_parent_ = parent_;
        return p;
      }
      if (c == ':' && (ends_token(p + 1) || (flow_ > 0 && is_flow_indicator(t_[p + 1])))) {
        return p;
      }
      if (flow_ > 0 && is_flow_indicator(c)) {
        return p;
      }
      if (is_blank(c) && p + 1 < t_.size() && t_[p + 1] == '#') {
        return line_end(p);
      }
      ++p;
    }
    return p;
  }

  std::string_view t_;
  std::size_t max_depth_;
  std::size_t flow_ = 0;
  std::size_t line_start_ = 0;
  // Whether a node may begin at the next token.
  bool node_start_ = true;
  // Block context: the indentation of the collection that holds the node
  // being read (-1 for the document's root), and of the one a node on a later
  // line will belong to.
  long parent_ = -1;
  std::optional<long> pending_parent_;
  // Where the last node of the line began (a key, when ":" follows it).
  long key_column_ = 0;
  // A scalar that goes on over the following lines deeper than `carry_parent_`.
  Carry carry_ = Carry::none;
  long carry_parent_ = -1;
};

// Runs the parser over the text, already checked. Stops when a document would
// start after `stop_after` documents were composed (reporting that one
// follows).
std::optional<Error> run_parser(std::string_view text, const Limits& limits, std::size_t stop_after,
                                std::vector<Document>& out, bool& more) {
  auto session = make_parser(text);
  if (!session) {
    return out_of_memory();
  }
  const auto& diag = session->diag;
  const auto& parser = session->parser;

  Composer composer(text, limits);
  for (;;) {
    fy_event* event = fy_parser_parse(parser.get());
    // A fault the parser only reported counts as much as one it stopped at.
    if (event == nullptr || fy_diag_got_error(diag.get())) {
      fy_parser_event_free(parser.get(), event);
      if (event == nullptr && !fy_parser_get_stream_error(parser.get()) && !fy_diag_got_error(diag.get())) {
        return Error{"YAML stream ended before its end", {}, std::nullopt};
      }
      return parser_failure(diag.get());
    }
    EventGuard event_guard{parser.get(), event};
    std::optional<Error> failure;
    switch (event->type) {
      case FYET_STREAM_END:
        return check_directive_lines(text, composer.scalar_spans());
      case FYET_DOCUMENT_START:
        if (out.size() >= stop_after) {
          more = true;
          // The text of the documents read, up to this one's "---".
          const fy_mark* at = fy_event_start_mark(event);
          std::size_t read_up_to = at != nullptr ? std::min(at->input_pos, text.size()) : 0;
          if (at == nullptr && !composer.scalar_spans().empty()) {
            read_up_to = composer.scalar_spans().back().second;
          }
          return check_directive_lines(text.substr(0, read_up_to), composer.scalar_spans());
        }
        if (out.size() >= limits.max_documents) {
          return Error{"YAML stream holds more than " + std::to_string(limits.max_documents) + " documents", {},
                       event_mark(event)};
        }
        if (auto unsupported = check_version(event)) {
          return unsupported;
        }
        composer.start_document();
        break;
      case FYET_DOCUMENT_END:
        out.push_back(composer.finish_document());
        break;
      case FYET_ALIAS:
        failure = composer.alias(event);
        break;
      case FYET_SCALAR:
        failure = composer.scalar(event);
        break;
      case FYET_SEQUENCE_START:
        failure = composer.start_collection(event, NodeKind::sequence);
        break;
      case FYET_MAPPING_START:
        failure = composer.start_collection(event, NodeKind::mapping);
        break;
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END:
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

// Whether the parser's own scanner (which hands out tokens as it reads a text
// that ends) finds flow collections nested deeper than `max_depth` in the text.
bool tokens_nest_deeper(std::string_view text, std::size_t max_depth) {
  auto session = make_parser(text);
  if (!session) {
    return false;
  }
  std::size_t depth = 0;
  while (fy_token* token = fy_scan(session->parser.get())) {
    const fy_token_type type = fy_token_get_type(token);
    fy_scan_token_free(session->parser.get(), token);
    if (type == FYTT_FLOW_SEQUENCE_START || type == FYTT_FLOW_MAPPING_START) {
      if (++depth > max_depth) {
        return true;
      }
    } else if ((type == FYTT_FLOW_SEQUENCE_END || type == FYTT_FLOW_MAPPING_END) && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Checks the text, then composes it. When the text nests flow collections
// deeper than the limit, only its head up to the first level too deep is
// composed (see FlowNestingScan): the whole text would fail as the head does,
// with the same text in all but one case, a flow collection nested too deep
// written as an implicit key of a block mapping ("[[...]]: v"), whose head
// fails for the ":" it lacks.
std::optional<Error> compose(std::string_view text, const Limits& limits, std::size_t stop_after,
                             std::vector<Document>& out, bool& more) {
  if (text.size() > limits.max_bytes || text.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
    return Error{"YAML text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                     std::to_string(limits.max_bytes) + " bytes",
                 {},
                 std::nullopt};
  }
  if (auto failure = check_characters(text)) {
    return failure;
  }
  const std::size_t max_depth = std::min(limits.max_depth, kMaxDepthCap);
  if (const auto deep_end = FlowNestingScan(text, max_depth).deep_end()) {
    const std::string_view head = text.substr(0, *deep_end);
    if (tokens_nest_deeper(head, max_depth)) {
      std::vector<Document> documents;
      bool more_documents = false;
      if (auto failure = run_parser(head, limits, stop_after, documents, more_documents)) {
        return failure;
      }
      // The nesting is in a document after those composed.
    }
  }
  return run_parser(text, limits, stop_after, out, more);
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

}  // namespace zor::yaml
