#pragma once

// The strict reader of JSON text from outside the process: exactly one value,
// with only spaces, tabs, carriage returns and line feeds around it (no byte
// order mark, no comments), nesting and the number of values bounded (both
// checked as the text is read, before the tree grows past them), and every
// failure placed by line and column. Objects keep their members in the order
// of the text; a member given twice keeps its first place and its last value,
// unless the caller refuses repeated members.

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zor {

// Where a reading that keeps repeated members says which objects had one.
struct RepeatedMembers {
  // The JSON pointer of each object that named a member twice, once per
  // object, in the order the repeats were read.
  std::vector<std::string> pointers;
  // Set when the pointers would have grown past the text's own size plus
  // 4 KiB: the list is cut there and cannot be trusted to be whole.
  bool incomplete = false;
};

// Where a reading keeps how chosen numbers were written: the tree holds a
// number as a 64-bit integer or a double, which cannot say "1.50",
// "1e2", "-0" or an integer beyond 64 bits as it came.
struct NumberTexts {
  // The places asked for, as JSON pointers ("/message/id").
  std::vector<std::string> wanted;
  // For each wanted place where the last value read is a number the tree
  // holds as a double (a fraction, an exponent, an integer beyond 64 bits)
  // or as the integer -0: the place and the number's text. A value read
  // later at the same place replaces the text or, when it is not such a
  // number, leaves it stale: look at the tree's value first.
  std::vector<std::pair<std::string, std::string>> found;

  // The text found at `pointer`, or null.
  const std::string* text_at(std::string_view pointer) const;
};

struct JsonTextOptions {
  std::size_t max_bytes = 64u * 1024u * 1024u;
  // Arrays and objects nested deeper than this are refused.
  std::size_t max_depth = 128;
  // More values and member names than this (every array, object, scalar
  // and member name counts one; a name is kept in the tree like a text) are
  // refused ("more than N values and names").
  std::size_t max_values = std::numeric_limits<std::size_t>::max();
  // When set, receives the texts of the numbers at its wanted places.
  NumberTexts* number_texts = nullptr;
  // Refuse an object that names a member twice ("duplicate field `k`").
  bool refuse_duplicate_members = false;
  // When set (and repeats are not refused), receives the objects that
  // named a member twice.
  RepeatedMembers* repeated_members = nullptr;
};

struct JsonTextError {
  // What is wrong, without the position.
  std::string description;
  // Where reading stopped: the line (from 1) and the number of bytes read on
  // that line (0 when it stopped at the start of a line).
  std::size_t line = 1;
  std::size_t column = 0;

  // The description, then " at line L column C".
  std::string text() const;
};

std::expected<Json, JsonTextError> read_json_text(std::string_view text, const JsonTextOptions& options = {});

namespace detail {

// The tree builder behind both JSON readers (`parse_json` and
// `read_json_text`): a builder that appends members without the map's
// linear key search (objects past a few members keep a hash index), so no
// text makes reading quadratic. A member given twice keeps its first place
// and its last value unless refused. The text is read by a one-pass reader
// of our own, which makes each string once at its size; when it meets a
// fault, nlohmann's parser reads the text again and words it, so the
// accepted texts, the trees and the errors are the library's.
struct JsonBuildFailure {
  enum class Kind : unsigned char {
    syntax,     // `what` is the parser's whole message
    too_deep,   // more than `max_depth` levels
    too_many,   // more than `max_values` values and names
    duplicate,  // `what` is the repeated name
    other,      // `what` is the exception's message
  };
  Kind kind;
  std::string what;
  // How many bytes the parser had read when it stopped.
  std::size_t offset = 0;
};

std::expected<Json, JsonBuildFailure> build_json_tree(
    std::string_view text, std::size_t max_depth, bool refuse_duplicate_members,
    RepeatedMembers* repeated_members = nullptr,
    std::size_t max_values = std::numeric_limits<std::size_t>::max(), NumberTexts* number_texts = nullptr);

// The two readers `build_json_tree` uses, alone (tests compare them): ours,
// which answers nothing at all on a fault (and leaves the records empty),
// and the library's.
std::optional<Json> build_json_tree_fast(std::string_view text, std::size_t max_depth, bool refuse_duplicate_members,
                                         RepeatedMembers* repeated_members = nullptr,
                                         std::size_t max_values = std::numeric_limits<std::size_t>::max(),
                                         NumberTexts* number_texts = nullptr);
std::expected<Json, JsonBuildFailure> build_json_tree_by_library(
    std::string_view text, std::size_t max_depth, bool refuse_duplicate_members,
    RepeatedMembers* repeated_members = nullptr,
    std::size_t max_values = std::numeric_limits<std::size_t>::max(), NumberTexts* number_texts = nullptr);

}  // namespace detail

}  // namespace zor
