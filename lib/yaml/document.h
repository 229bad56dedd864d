#pragma once

// A YAML stream composed into node trees, on libfyaml's YAML 1.2 event
// parser.
//
// The text is checked before the parser sees it: well-formed UTF-8 (a byte
// order mark only at the very start), of the characters YAML allows in a
// stream (no NUL or other control character but tab and line breaks; escapes
// in double quotes may still write them), with at most 100 blank lines (of
// spaces and tabs only) in a row, as the parser's time grows with the square
// of such a run inside a scalar. A document must be YAML 1.2: one
// that names another version ("%YAML 1.1", whose "yes" is a boolean and
// "010" an octal) is refused, not read by the wrong rules. The parser's
// known misreadings are refused too: a scalar's text must be the same bytes
// as its chunk iterator formats afresh (libfyaml 0.7.12 sizes a literal or
// folded scalar that ends the text without a content line one byte too long:
// "a: |\n" reads as "\0"), and a single-quoted scalar must not hold two
// escaped quotes in a row ("'a''''b'" reads as "a'''"), and a directive line
// must stand where no document is open and come before a "---" line
// ("a: b\n%FOO x\n" read as {"a": "b"}, the line dropped). Syntax faults are
// the parser's, worded by it, with their position.
//
// The composer keeps what the readers need to tell forms apart that a
// generic YAML library merges: a scalar keeps its text, its style (plain,
// quoted, block) and its tag, so an empty value, "~", "null" and a quoted
// "null" stay distinct. Typing a scalar is the readers' work (scalar.h,
// reader.h), not the composer's.
//
// Aliases are not copied: an alias is one more reference to the node its
// anchor names, so a document is a DAG. An anchor becomes usable when its
// node is complete, so no node can contain itself. Limits on outside input:
// the text's size, the nesting of collections (counted through aliases) and
// the number of nodes aliases add when the tree is walked in full (a
// "billion laughs" document fails here instead of exploding in a reader).
// Nesting is refused at the first collection too deep, before the rest of the
// text is parsed: flow collections ("[[[[...") from the head of the text up
// to that collection, since libfyaml tokenizes a nested flow run to its end
// before it reports the first level.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor::yaml {

struct Limits {
  // Largest text accepted, in bytes.
  std::size_t max_bytes = 4u * 1024u * 1024u;
  // Deepest nesting of collections, the root collection being level 1;
  // aliases count as the nesting they bring. Capped at 512 whatever is asked.
  std::size_t max_depth = 128;
  // Nodes that aliases may add to a full walk of a document, beyond the
  // nodes written in it.
  std::size_t max_alias_nodes = 256u * 1024u;
  // Bytes of scalar text that aliases may add to a full walk of a document,
  // beyond the text written in it: readers copy every scalar they meet, so
  // a few aliases of one long scalar would otherwise cost memory out of
  // proportion to the text.
  std::size_t max_alias_bytes = 16u * 1024u * 1024u;
  // Documents accepted by `parse_stream`.
  std::size_t max_documents = 64;
};

// A position in the text, counted from 1.
struct Mark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// A reading failure: the message proper, and where it happened (the path of
// keys and positions from the root, e.g. "allow[0].tool", and the position in
// the text). Callers that quote exact texts use `message`.
struct Error {
  std::string message;
  std::string path;
  std::optional<Mark> mark;

  // "{path}: {message} at line {l} column {c}", parts left out when unknown.
  std::string describe() const;
};

template <class T>
using Read = std::expected<T, Error>;

// Messages of the stream as a whole.
inline constexpr std::string_view kEndOfStream = "EOF while parsing a value";
inline constexpr std::string_view kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kRepetitionLimit = "repetition limit exceeded";
inline constexpr std::string_view kUnknownAnchor = "unknown anchor";

// Tags of the YAML core schema, as the parser resolves "!!str" and the like.
namespace tag {
inline constexpr std::string_view kStr = "tag:yaml.org,2002:str";
inline constexpr std::string_view kNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloat = "tag:yaml.org,2002:float";
inline constexpr std::string_view kSeq = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMap = "tag:yaml.org,2002:map";
}  // namespace tag

enum class NodeKind : std::uint8_t { scalar, sequence, mapping };
enum class ScalarStyle : std::uint8_t { plain, single_quoted, double_quoted, literal, folded };

using NodeId = std::uint32_t;

// One composed document. Nodes are numbered in document order; the children
// of a mapping alternate key, value.
class Document {
 public:
  NodeId root() const { return root_; }

  NodeKind kind(NodeId id) const { return nodes_[id].kind; }
  bool is_scalar(NodeId id) const { return nodes_[id].kind == NodeKind::scalar; }
  ScalarStyle style(NodeId id) const { return nodes_[id].style; }
  // The scalar's text after YAML's folding and escapes; empty for collections.
  std::string_view text(NodeId id) const;
  // The resolved tag ("tag:yaml.org,2002:str", "!", "!local"), empty when none.
  std::string_view tag(NodeId id) const;
  // A plain scalar without tag and without text: a key followed by nothing.
  bool is_empty_plain(NodeId id) const;
  // Children of a collection: items, or key and value alternating.
  std::span<const NodeId> children(NodeId id) const;
  Mark mark(NodeId id) const { return nodes_[id].mark; }

 private:
  friend class Composer;

  struct Node {
    NodeKind kind = NodeKind::scalar;
    ScalarStyle style = ScalarStyle::plain;
    // Nesting of collections below and including this node, aliases followed.
    std::uint16_t depth = 0;
    // 0: no tag; otherwise the index in `tags_` plus one.
    std::uint32_t tag = 0;
    // Scalars: offset and length in `text_`. Collections: first index and
    // number of entries in `children_`.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // Nodes a full walk from here visits, aliases followed (saturating).
    std::uint64_t expanded = 1;
    // Bytes of scalar text a full walk from here visits, aliases followed
    // (saturating).
    std::uint64_t expanded_bytes = 0;
    Mark mark;
  };

  std::vector<Node> nodes_;
  std::vector<NodeId> children_;
  std::string text_;
  std::vector<std::string> tags_;
  NodeId root_ = 0;
};

struct Stream {
  std::vector<Document> documents;
};

// Composes every document of the text. More than `limits.max_documents`
// documents fail.
std::expected<Stream, Error> parse_stream(std::string_view text, const Limits& limits = {});

// Composes the first document and notes whether another one starts after it
// (which is not composed). A text without documents (empty, comments only)
// has no first document.
struct FirstDocument {
  std::optional<Document> document;
  bool more_documents = false;
};
std::expected<FirstDocument, Error> parse_first_document(std::string_view text, const Limits& limits = {});

}  // namespace zor::yaml
