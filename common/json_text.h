#pragma once

// The strict reader of JSON text from outside the process: exactly one value,
// with only spaces, tabs, carriage returns and line feeds around it (no byte
// order mark, no comments), nesting bounded, and every failure placed by
// line and column. Objects keep their members in the order of the text; a
// member given twice keeps its first place and its last value, unless the
// caller refuses repeated members.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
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

struct JsonTextOptions {
  std::size_t max_bytes = 64u * 1024u * 1024u;
  // Arrays and objects nested deeper than this are refused.
  std::size_t max_depth = 128;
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
// `read_json_text`): nlohmann's parser with a builder that appends members
// without the map's linear key search (objects past a few members keep a
// hash index), so no text makes reading quadratic. A member given twice
// keeps its first place and its last value unless refused.
struct JsonBuildFailure {
  enum class Kind : unsigned char {
    syntax,     // `what` is the parser's whole message
    too_deep,   // more than `max_depth` levels
    duplicate,  // `what` is the repeated name
    other,      // `what` is the exception's message
  };
  Kind kind;
  std::string what;
  // How many bytes the parser had read when it stopped.
  std::size_t offset = 0;
};

std::expected<Json, JsonBuildFailure> build_json_tree(std::string_view text, std::size_t max_depth,
                                                      bool refuse_duplicate_members,
                                                      RepeatedMembers* repeated_members = nullptr);

}  // namespace detail

}  // namespace zor
