#include "driver/contract/jsonschema/ecma_pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.h"

namespace zor::driver::contract::jsonschema {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr std::uint32_t kMaxRepeat = 1000;  // RE2's own bound on {n,m}
constexpr std::string_view kNotUtf8 = "pattern is not valid UTF-8";

// ECMA-262 WhiteSpace and LineTerminator, the members of \s, as RE2 class items.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// Everything but the line terminators, the meaning of "." without the s flag.
constexpr std::string_view kDot = "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_syntax_char(char32_t c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
    case '(': case ')': case '[': case ']': case '{': case '}': case '|':
      return true;
    default:
      return false;
  }
}
bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
std::uint32_t hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Decodes UTF-8; nullopt on a malformed sequence.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_step(text, i);
    if (!step.valid) return std::nullopt;
    out.push_back(step.code_point);
    i += step.length;
  }
  return out;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80 && (is_ascii_letter(c) || is_digit(c))) {
    out.push_back(static_cast<char>(c));
  } else {
    out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
  }
}

// A repetition count of {n,m} at p[i], advancing i past its digits; nullopt
// when no digit is there. Counts saturate at 2^30, far above any bound.
std::optional<std::uint64_t> read_count(const std::vector<char32_t>& p, std::size_t& i) {
  if (i >= p.size() || !is_digit(p[i])) return std::nullopt;
  std::uint64_t n = 0;
  while (i < p.size() && is_digit(p[i])) {
    n = std::min<std::uint64_t>(n * 10 + (p[i] - '0'), 1u << 30);
    ++i;
  }
  return n;
}

class Translator {
 public:
  explicit Translator(const std::vector<char32_t>& pattern) : p_(pattern) {}

  std::expected<std::string, std::string> run() {
    while (i_ < p_.size()) {
      if (auto failed = step(); !failed.empty()) {
        return std::unexpected(std::move(failed));
      }
    }
    if (depth_ != 0) {
      return std::unexpected(fmt::format("unterminated group at offset {}", p_.size()));
    }
    return std::move(out_);
  }

 private:
  // One item at i_. Answers an empty text, or the reason the pattern is refused.
  std::string step() {
    const std::size_t at = i_;
    const char32_t c = p_[i_++];
    switch (c) {
      case '\\':
        return escape(at);
      case '.':
        out_ += kDot;
        quantifiable_ = true;
        return {};
      case '^':
      case '$':
        out_.push_back(static_cast<char>(c));
        quantifiable_ = false;
        return {};
      case '|':
        out_.push_back('|');
        quantifiable_ = false;
        return {};
      case '(':
        return group(at);
      case ')':
        if (depth_ == 0) return fmt::format("unmatched ) at offset {}", at);
        --depth_;
        out_.push_back(')');
        quantifiable_ = true;
        return {};
      case '[':
        return char_class(at);
      case '*':
      case '+':
      case '?':
        return quantifier(at, std::string(1, static_cast<char>(c)));
      case '{': {
        auto counted = braces(at);
        if (!counted) return counted.error();
        return quantifier(at, *counted);
      }
      case '}':
      case ']':
        return fmt::format("lone {} at offset {}", static_cast<char>(c), at);
      default:
        append_code_point(out_, c);
        quantifiable_ = true;
        return {};
    }
  }

  std::string quantifier(std::size_t at, std::string text) {
    if (!quantifiable_) return fmt::format("nothing to repeat at offset {}", at);
    out_ += text;
    if (i_ < p_.size() && p_[i_] == '?') {
      out_.push_back('?');
      ++i_;
    }
    quantifiable_ = false;
    return {};
  }

  // {n}, {n,} or {n,m}; i_ is just past the "{".
  std::expected<std::string, std::string> braces(std::size_t at) {
    const auto lo = read_count(p_, i_);
    if (!lo) return std::unexpected(fmt::format("lone {{ at offset {}", at));
    std::optional<std::uint64_t> hi = lo;
    bool open = false;
    if (i_ < p_.size() && p_[i_] == ',') {
      ++i_;
      hi = read_count(p_, i_);
      open = !hi;
    }
    if (i_ >= p_.size() || p_[i_] != '}') return std::unexpected(fmt::format("lone {{ at offset {}", at));
    ++i_;
    if (!open && *hi < *lo) return std::unexpected(fmt::format("numbers out of order in quantifier at offset {}", at));
    if (*lo > kMaxRepeat || (!open && *hi > kMaxRepeat)) {
      return std::unexpected(fmt::format("repetition count above {} at offset {}", kMaxRepeat, at));
    }
    if (open) return fmt::format("{{{},}}", *lo);
    if (*hi == *lo) return fmt::format("{{{}}}", *lo);
    return fmt::format("{{{},{}}}", *lo, *hi);
  }

  std::string group(std::size_t at) {
    if (i_ < p_.size() && p_[i_] == '?') {
      ++i_;
      if (i_ >= p_.size()) return fmt::format("invalid group at offset {}", at);
      const char32_t kind = p_[i_++];
      if (kind == '=' || kind == '!') return fmt::format("lookahead is not supported (offset {})", at);
      if (kind == '<' && i_ < p_.size() && (p_[i_] == '=' || p_[i_] == '!')) {
        return fmt::format("lookbehind is not supported (offset {})", at);
      }
      if (kind == '<') {
        // A named group: the name is an identifier, the group captures nothing here.
        const std::size_t start = i_;
        while (i_ < p_.size() && p_[i_] != '>') {
          const char32_t n = p_[i_];
          const bool ok = is_ascii_letter(n) || n == '_' || n == '$' || (i_ > start && is_digit(n));
          if (!ok) return fmt::format("invalid group name at offset {}", at);
          ++i_;
        }
        if (i_ >= p_.size() || i_ == start) return fmt::format("invalid group name at offset {}", at);
        ++i_;
      } else if (kind != ':') {
        return fmt::format("invalid group at offset {}", at);
      }
    }
    out_ += "(?:";
    ++depth_;
    quantifiable_ = false;
    return {};
  }

  // A code point escape shared by classes and the rest: \t \n \v \f \r \0 \cX
  // \xHH \uHHHH \u{...}. i_ is at the letter after the backslash. nullopt when
  // the letter starts no such escape; an error text when it starts one badly.
  std::optional<std::expected<char32_t, std::string>> code_point_escape(std::size_t at) {
    using Result = std::expected<char32_t, std::string>;
    const char32_t c = p_[i_];
    switch (c) {
      case 't': ++i_; return Result(U'\t');
      case 'n': ++i_; return Result(U'\n');
      case 'v': ++i_; return Result(U'\v');
      case 'f': ++i_; return Result(U'\f');
      case 'r': ++i_; return Result(U'\r');
      case '0':
        ++i_;
        if (i_ < p_.size() && is_digit(p_[i_])) {
          return Result(std::unexpect, fmt::format("octal escape at offset {}", at));
        }
        return Result(U'\0');
      case 'c':
        if (i_ + 1 < p_.size() && is_ascii_letter(p_[i_ + 1])) {
          const char32_t letter = p_[i_ + 1];
          i_ += 2;
          return Result(static_cast<char32_t>(letter % 32));
        }
        return Result(std::unexpect, fmt::format("invalid \\c escape at offset {}", at));
      case 'x':
        if (i_ + 2 < p_.size() && is_hex(p_[i_ + 1]) && is_hex(p_[i_ + 2])) {
          const char32_t v = hex_value(p_[i_ + 1]) * 16 + hex_value(p_[i_ + 2]);
          i_ += 3;
          return Result(v);
        }
        return Result(std::unexpect, fmt::format("invalid \\x escape at offset {}", at));
      case 'u': {
        ++i_;
        auto value = unicode_escape_body(at);
        if (!value) return Result(std::unexpect, value.error());
        char32_t v = *value;
        if (v >= 0xD800 && v <= 0xDBFF && i_ + 1 < p_.size() && p_[i_] == '\\' && p_[i_ + 1] == 'u') {
          const std::size_t save = i_;
          i_ += 2;
          auto low = unicode_escape_body(at);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            v = 0x10000 + ((v - 0xD800) << 10) + (*low - 0xDC00);
          } else {
            i_ = save;
          }
        }
        if (is_surrogate(v)) return Result(std::unexpect, fmt::format("lone surrogate at offset {}", at));
        return Result(v);
      }
      default:
        return std::nullopt;
    }
  }

  // After "\u": HHHH or {H...}.
  std::expected<char32_t, std::string> unicode_escape_body(std::size_t at) {
    if (i_ < p_.size() && p_[i_] == '{') {
      ++i_;
      std::uint32_t v = 0;
      std::size_t digits = 0;
      while (i_ < p_.size() && is_hex(p_[i_])) {
        v = v * 16 + hex_value(p_[i_]);
        if (v > kMaxCodePoint) return std::unexpected(fmt::format("code point out of range at offset {}", at));
        ++i_;
        ++digits;
      }
      if (digits == 0 || i_ >= p_.size() || p_[i_] != '}') {
        return std::unexpected(fmt::format("invalid \\u escape at offset {}", at));
      }
      ++i_;
      return static_cast<char32_t>(v);
    }
    if (i_ + 4 > p_.size()) return std::unexpected(fmt::format("invalid \\u escape at offset {}", at));
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (!is_hex(p_[i_ + k])) return std::unexpected(fmt::format("invalid \\u escape at offset {}", at));
      v = v * 16 + hex_value(p_[i_ + k]);
    }
    i_ += 4;
    return static_cast<char32_t>(v);
  }

  std::string escape(std::size_t at) {
    if (i_ >= p_.size()) return fmt::format("\\ at end of pattern (offset {})", at);
    const char32_t c = p_[i_];
    quantifiable_ = true;
    switch (c) {
      case 'd': case 'D': case 'w': case 'W':
        out_.push_back('\\');
        out_.push_back(static_cast<char>(c));
        ++i_;
        return {};
      case 's':
        out_ += "[";
        out_ += kSpaceItems;
        out_ += "]";
        ++i_;
        return {};
      case 'S':
        out_ += "[^";
        out_ += kSpaceItems;
        out_ += "]";
        ++i_;
        return {};
      case 'b': case 'B':
        out_.push_back('\\');
        out_.push_back(static_cast<char>(c));
        ++i_;
        quantifiable_ = false;
        return {};
      case 'k':
        return fmt::format("backreferences are not supported (offset {})", at);
      case 'p': case 'P':
        return fmt::format("property classes are not supported (offset {})", at);
      default:
        break;
    }
    if (c >= '1' && c <= '9') return fmt::format("backreferences are not supported (offset {})", at);
    if (auto cp = code_point_escape(at)) {
      if (!*cp) return cp->error();
      append_code_point(out_, **cp);
      return {};
    }
    if (is_syntax_char(c) || c == '/') {
      append_code_point(out_, c);
      ++i_;
      return {};
    }
    return fmt::format("invalid escape at offset {}", at);
  }

  // One member of a class: a code point, or a set (\d \D \w \W \s) written
  // as RE2 class items.
  struct ClassAtom {
    bool is_set = false;
    char32_t code_point = 0;
    std::string set;
  };

  std::expected<ClassAtom, std::string> class_atom() {
    const std::size_t at = i_;
    const char32_t c = p_[i_++];
    if (c != '\\') return ClassAtom{.code_point = c};
    if (i_ >= p_.size()) return std::unexpected(fmt::format("unterminated class at offset {}", at));
    const char32_t e = p_[i_];
    switch (e) {
      case 'd': case 'D': case 'w': case 'W':
        ++i_;
        return ClassAtom{.is_set = true, .set = std::string("\\") + static_cast<char>(e)};
      case 's':
        ++i_;
        return ClassAtom{.is_set = true, .set = std::string(kSpaceItems)};
      case 'S':
        return std::unexpected(fmt::format("\\S inside a class is not supported (offset {})", at));
      case 'b':
        ++i_;
        return ClassAtom{.code_point = U'\b'};
      case '-':
        ++i_;
        return ClassAtom{.code_point = U'-'};
      case 'p': case 'P':
        return std::unexpected(fmt::format("property classes are not supported (offset {})", at));
      default:
        break;
    }
    if (auto cp = code_point_escape(at)) {
      if (!*cp) return std::unexpected(cp->error());
      return ClassAtom{.code_point = **cp};
    }
    if (is_syntax_char(e) || e == '/') {
      ++i_;
      return ClassAtom{.code_point = e};
    }
    return std::unexpected(fmt::format("invalid escape at offset {}", at));
  }

  std::string char_class(std::size_t at) {
    bool negated = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negated = true;
      ++i_;
    }
    std::string items;
    bool empty = true;
    while (true) {
      if (i_ >= p_.size()) return fmt::format("unterminated class at offset {}", at);
      if (p_[i_] == ']') {
        ++i_;
        break;
      }
      auto first = class_atom();
      if (!first) return first.error();
      empty = false;
      // A range "a-z": a hyphen between two atoms, not at the end of the class.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        const std::size_t dash = i_;
        ++i_;
        auto second = class_atom();
        if (!second) return second.error();
        if (first->is_set || second->is_set) return fmt::format("invalid class range at offset {}", dash);
        if (second->code_point < first->code_point) {
          return fmt::format("class range out of order at offset {}", dash);
        }
        append_code_point(items, first->code_point);
        items.push_back('-');
        append_code_point(items, second->code_point);
        continue;
      }
      if (first->is_set) {
        items += first->set;
      } else {
        append_code_point(items, first->code_point);
      }
    }
    quantifiable_ = true;
    if (empty) {
      // [] matches nothing, [^] any code point.
      out_ += negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]";
      return {};
    }
    out_ += negated ? "[^" : "[";
    out_ += items;
    out_ += "]";
    return {};
  }

  const std::vector<char32_t>& p_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  bool quantifiable_ = false;
  std::string out_;
};

}  // namespace

namespace detail {

// A pattern "^" item* ["$"], where each item is an ASCII character or a class
// of ASCII characters under a quantifier, unrolled into at most 63 positions.
// State i means "the first i positions are matched"; a set of states is one
// machine word, and each input byte advances all of them at once (shift-and):
// a position consumes the byte and moves on, a repeating one consumes it and
// stays, and optional or repeating positions may also be passed over. A byte
// costs a few word operations, so matching is linear.
struct AsciiSequence {
  std::array<std::uint64_t, 128> accepts{};  // bit p: position p takes the byte
  std::uint64_t repeating = 0;
  std::uint64_t skippable = 0;
  unsigned positions = 0;
  bool anchored_end = false;

  // Adds the states reached by passing over skippable positions. Within a run
  // of skippable positions, adding the run's lowest reached bit carries
  // through to the run's end: the sum differs from the run exactly in the
  // states from that bit to just past the run.
  std::uint64_t closure(std::uint64_t states) const {
    return states | ((skippable + (states & skippable)) ^ skippable);
  }

  bool search(std::string_view text) const {
    const std::uint64_t done = std::uint64_t{1} << positions;
    std::uint64_t states = closure(1);
    for (const char ch : text) {
      if (!anchored_end && (states & done)) return true;
      const auto byte = static_cast<unsigned char>(ch);
      if (byte >= 0x80) return false;  // no position takes a byte of a non-ASCII character
      const std::uint64_t moved = states & accepts[byte];
      states = closure(((moved & ~repeating) << 1) | (moved & repeating));
      if (states == 0) return false;
    }
    return (states & done) != 0;
  }
};

}  // namespace detail

namespace {

using CharSet = std::array<bool, 128>;

// Builds the fast matcher when the pattern has its form, or answers nullptr.
// The pattern has already passed translate_ecma_pattern, so anything unusual
// is simply left to RE2.
class SequenceBuilder {
 public:
  explicit SequenceBuilder(const std::vector<char32_t>& p) : p_(p) {}

  std::shared_ptr<const detail::AsciiSequence> run() {
    if (p_.empty() || p_[0] != '^') return nullptr;
    i_ = 1;
    auto out = std::make_shared<detail::AsciiSequence>();
    while (i_ < p_.size()) {
      if (p_[i_] == '$') {
        if (i_ + 1 != p_.size()) return nullptr;
        out->anchored_end = true;
        break;
      }
      CharSet set{};
      if (!atom(set)) return nullptr;
      std::uint64_t min = 1;
      std::uint64_t max = 1;
      if (!quantifier(min, max)) return nullptr;
      const std::uint64_t copies = max == kUnbounded ? min + 1 : max;
      if (out->positions + copies > 63) return nullptr;
      for (std::uint64_t k = 0; k < copies; ++k) {
        const unsigned position = out->positions++;
        const std::uint64_t bit = std::uint64_t{1} << position;
        for (unsigned b = 0; b < 128; ++b) {
          if (set[b]) out->accepts[b] |= bit;
        }
        if (k >= min) {
          out->skippable |= bit;
          if (max == kUnbounded) out->repeating |= bit;
        }
      }
    }
    return out;
  }

 private:
  static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

  static void add_range(CharSet& set, char32_t lo, char32_t hi) {
    for (char32_t c = lo; c <= hi; ++c) set[c] = true;
  }

  // One ASCII character, written plainly or as an escape that stands for one
  // character; nullopt for anything else.
  std::optional<char32_t> single(bool in_class) {
    if (i_ >= p_.size()) return std::nullopt;
    const char32_t c = p_[i_];
    if (c != '\\') {
      if (c >= 0x80) return std::nullopt;
      if (in_class ? c == ']' : is_syntax_char(c)) return std::nullopt;
      ++i_;
      return c;
    }
    if (i_ + 1 >= p_.size()) return std::nullopt;
    const char32_t e = p_[i_ + 1];
    char32_t value = 0;
    switch (e) {
      case 't': value = '\t'; break;
      case 'n': value = '\n'; break;
      case 'v': value = '\v'; break;
      case 'f': value = '\f'; break;
      case 'r': value = '\r'; break;
      case '-':
        if (!in_class) return std::nullopt;
        value = '-';
        break;
      case 'b':
        if (!in_class) return std::nullopt;
        value = '\b';
        break;
      case 'x':
        if (i_ + 3 < p_.size() && is_hex(p_[i_ + 2]) && is_hex(p_[i_ + 3])) {
          value = hex_value(p_[i_ + 2]) * 16 + hex_value(p_[i_ + 3]);
          if (value >= 0x80) return std::nullopt;
          i_ += 4;
          return value;
        }
        return std::nullopt;
      default:
        if (is_syntax_char(e) || e == '/') {
          value = e;
          break;
        }
        return std::nullopt;  // \0, \c, \u and the rest are left to RE2
    }
    i_ += 2;
    return value;
  }

  // \d or \w at i_.
  bool set_escape(CharSet& set) {
    if (i_ + 1 >= p_.size() || p_[i_] != '\\') return false;
    if (p_[i_ + 1] == 'd') {
      add_range(set, '0', '9');
    } else if (p_[i_ + 1] == 'w') {
      add_range(set, '0', '9');
      add_range(set, 'A', 'Z');
      add_range(set, 'a', 'z');
      set['_'] = true;
    } else {
      return false;
    }
    i_ += 2;
    return true;
  }

  bool atom(CharSet& set) {
    if (set_escape(set)) return true;
    if (p_[i_] != '[') {
      const auto c = single(false);
      if (!c) return false;
      set[*c] = true;
      return true;
    }
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') return false;  // a negated class takes non-ASCII characters
    while (i_ < p_.size() && p_[i_] != ']') {
      if (set_escape(set)) continue;
      const auto lo = single(true);
      if (!lo) return false;
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        if (set_escape(set)) return false;
        const auto hi = single(true);
        if (!hi || *hi < *lo) return false;
        add_range(set, *lo, *hi);
      } else {
        set[*lo] = true;
      }
    }
    if (i_ >= p_.size()) return false;
    ++i_;  // the closing ]
    return true;
  }

  bool quantifier(std::uint64_t& min, std::uint64_t& max) {
    if (i_ >= p_.size()) return true;
    const char32_t c = p_[i_];
    if (c == '*' || c == '+' || c == '?') {
      min = c == '+' ? 1 : 0;
      max = c == '?' ? 1 : kUnbounded;
      ++i_;
    } else if (c == '{') {
      ++i_;
      const auto lo = read_count(p_, i_);
      if (!lo) return false;
      min = max = *lo;
      if (i_ < p_.size() && p_[i_] == ',') {
        ++i_;
        const auto hi = read_count(p_, i_);
        max = hi ? *hi : kUnbounded;
      }
      if (i_ >= p_.size() || p_[i_] != '}' || max < min) return false;
      ++i_;
    } else {
      return true;
    }
    if (i_ < p_.size() && p_[i_] == '?') ++i_;  // lazy: the same strings match
    return true;
  }

  const std::vector<char32_t>& p_;
  std::size_t i_ = 0;
};

}  // namespace

std::expected<std::string, std::string> translate_ecma_pattern(std::string_view pattern) {
  const auto decoded = decode_utf8(pattern);
  if (!decoded) return std::unexpected(std::string(kNotUtf8));
  return Translator(*decoded).run();
}

EcmaPattern::EcmaPattern(std::string source, std::shared_ptr<const re2::RE2> regex,
                         std::shared_ptr<const detail::AsciiSequence> fast)
    : source_(std::move(source)), regex_(std::move(regex)), fast_(std::move(fast)) {}

std::expected<EcmaPattern, std::string> EcmaPattern::compile(std::string_view pattern, bool use_fast_path) {
  const auto decoded = decode_utf8(pattern);
  if (!decoded) return std::unexpected(std::string(kNotUtf8));
  auto translated = Translator(*decoded).run();
  if (!translated) return std::unexpected(std::move(translated.error()));
  std::shared_ptr<const detail::AsciiSequence> fast;
  if (use_fast_path) fast = SequenceBuilder(*decoded).run();
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_never_capture(true);
  options.set_dot_nl(false);
  auto regex = std::make_shared<const re2::RE2>(*translated, options);
  if (!regex->ok()) return std::unexpected(regex->error());
  return EcmaPattern(std::string(pattern), std::move(regex), std::move(fast));
}

bool EcmaPattern::search(std::string_view text) const {
  if (fast_) return fast_->search(text);
  const re2::StringPiece view(text.data(), text.size());
  return regex_->Match(view, 0, view.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

}  // namespace zor::driver::contract::jsonschema
