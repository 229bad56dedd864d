#pragma once
// The records that cross between run_script's parent side and the
// zor-script-engine helper: one JSON object per line on the socket pair.
//
//   parent -> helper  {"type":"start","script":...,"options":{...}}
//                     {"type":"reply","reply":{"ok":true,"result":...}}
//                     {"type":"reply","reply":{"ok":false,"message":...,"code":...}}
//                     {"type":"cancel","reason":"deadline"|"cancel"}
//   helper -> parent  {"type":"request","op":...,"args":{...},"line":N,"call":N}
//                     {"type":"outcome",...}   (see engine_process.h)
//
// Both sides bound every line and check the nesting of every JSON text
// before parsing it, so neither a hostile script nor a confused parent can
// make the other side allocate or recurse without limit. Header only: the
// helper is built on its own (without the sanitizers), so it links nothing
// of the tree but this.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zor::driver::core::script::engine::wire {

inline constexpr std::size_t kMaxStartLine = std::size_t{1} << 20;        // 1 MiB
inline constexpr std::size_t kMaxRequestLine = std::size_t{8} << 20;      // 8 MiB
inline constexpr std::size_t kMaxReplyLine = std::size_t{8} << 20;        // 8 MiB
inline constexpr std::size_t kMaxOutcomeLine = std::size_t{48} << 20;     // 48 MiB
inline constexpr std::size_t kMaxControlLine = std::size_t{4} << 10;      // cancel records

// What ended a script in failure, as its outcome record and the run report
// name it; the helper and the parent read the same table.
enum class ScriptErrorKind { exception, syntax, timeout, cancelled, memory, stalled, internal };

constexpr std::string_view script_error_kind_label(ScriptErrorKind kind) {
  switch (kind) {
    case ScriptErrorKind::exception: return "exception";
    case ScriptErrorKind::syntax: return "syntax";
    case ScriptErrorKind::timeout: return "timeout";
    case ScriptErrorKind::cancelled: return "cancelled";
    case ScriptErrorKind::memory: return "memory";
    case ScriptErrorKind::stalled: return "stalled";
    case ScriptErrorKind::internal: return "internal";
  }
  return "internal";
}
// Deeper JSON is refused before it is parsed: the parser and the writer
// recurse per level.
inline constexpr std::size_t kMaxDepth = 256;

// The descriptor the helper finds its socket on.
inline constexpr int kHelperSocketFd = 3;

// Whether a JSON text nests arrays and objects at most `limit` deep (string
// contents are skipped). Malformed text passes: the parser refuses it.
inline bool nesting_within(std::string_view text, std::size_t limit = kMaxDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace detail {
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The code unit of a "\uXXXX" escape starting at `at` (the backslash), or -1.
inline int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    int h = hex_value(text[k]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}
}  // namespace detail

// JavaScript strings may hold lone surrogates, which JSON.stringify writes
// as "\udXXX" escapes and which a strict JSON parser refuses. They are
// replaced by "\ufffd" so that such a value still crosses.
inline std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    int unit = detail::escaped_unit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = detail::escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
      } else {
        out.append("\\ufffd");
        i += 5;
      }
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\ufffd");
      i += 5;
      continue;
    }
    // Any other escape: copy the backslash and the character after it.
    out.push_back(c);
    if (i + 1 < text.size()) out.push_back(text[++i]);
  }
  return out;
}

// Parses one JSON text after the nesting check; the error text on failure.
struct Parsed {
  std::optional<nlohmann::ordered_json> value;
  std::string error;
};
inline Parsed parse_bounded(std::string_view text) {
  Parsed out;
  if (!nesting_within(text)) {
    out.error = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return out;
  }
  try {
    out.value = nlohmann::ordered_json::parse(text);
  } catch (nlohmann::ordered_json::exception const& e) {
    out.error = e.what();
  }
  return out;
}

// Whether `text` is one well-formed JSON text nested at most `limit` deep
// (what parse_bounded would take at kMaxDepth), without building its value.
inline bool json_text_within(std::string_view text, std::size_t limit = kMaxDepth) {
  if (!nesting_within(text, limit)) return false;
  try {
    return nlohmann::ordered_json::accept(text);
  } catch (std::exception const&) {
    return false;
  }
}

// Whether a JSON text that parses is an object (its first character
// besides white space opens one).
inline bool json_text_is_object(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{';
  }
  return false;
}

// One line of text: compact JSON, invalid UTF-8 replaced, and a line feed.
inline std::string to_line(nlohmann::ordered_json const& record) {
  std::string text = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

}  // namespace zor::driver::core::script::engine::wire
