// Built-ins over text: strings, formatting, regular expressions (RE2, whose
// syntax is the reference language's) and globs (translated to RE2).

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "lib/rego/builtins.h"
#include "lib/rego/builtins_support.h"
#include "lib/rego/text.h"
#include "lib/unicode/unicode.h"

namespace zor::rego {

using namespace builtin_support;

// ---- regular expressions ------------------------------------------------------

namespace {

// The memory cap RE2 gets for one expression: its programs and the DFA
// states it builds while matching.
constexpr std::int64_t kRegexMaxMem = 8 << 20;

RE2::Options regex_options(std::int64_t max_mem) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  // Bounds the memory a pattern (possibly from the agent) may take.
  options.set_max_mem(max_mem);
  return options;
}

// Compiles; the expression may be invalid (ok() false, error() says why).
std::unique_ptr<re2::RE2> compile_any(std::string_view pattern, std::int64_t max_mem = kRegexMaxMem) {
  return std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), regex_options(max_mem));
}

// RE2 stops compiling at about one instruction per 12 bytes of its memory
// cap (two thirds of the cap for the program, 8 bytes an instruction;
// measured with RE2 2022-06-01).
constexpr std::int64_t kRegexCapBytesPerInstruction = 12;

// The memory cap under which RE2 builds no program larger than `units` of
// the budget pay for (at kRegexUnitsPerInstruction), never below 64 KiB
// nor above the cap of every pattern.
std::int64_t affordable_max_mem(std::uint64_t units) {
  constexpr std::uint64_t kFloor = 64 * 1024;
  const std::uint64_t insts = units / kRegexUnitsPerInstruction;
  if (insts >= static_cast<std::uint64_t>(kRegexMaxMem / kRegexCapBytesPerInstruction)) return kRegexMaxMem;
  return static_cast<std::int64_t>(std::max(kFloor, insts * kRegexCapBytesPerInstruction));
}

std::string regex_error(const re2::RE2& re) { return "error parsing regexp: " + re.error(); }

}  // namespace

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(std::string_view pattern) {
  auto re = compile_any(pattern);
  if (!re->ok()) return std::unexpected(regex_error(*re));
  return std::shared_ptr<const re2::RE2>(std::move(re));
}

std::uint64_t regex_compile_units(const re2::RE2& regex) {
  // Reading the pattern, then every instruction of the program built.
  const std::uint64_t read = 1 + regex.pattern().size() / 8;
  if (regex.ok()) return read + kRegexUnitsPerInstruction * static_cast<std::uint64_t>(regex.ProgramSize());
  if (regex.error_code() == RE2::ErrorPatternTooLarge) {
    // RE2 compiled up to its cap before it stopped.
    const std::int64_t cap = regex.options().max_mem();
    return read + kRegexUnitsPerInstruction * static_cast<std::uint64_t>(cap / kRegexCapBytesPerInstruction);
  }
  return read;
}

// ---- the evaluation's cache ---------------------------------------------------

struct RegexCache::Entry {
  std::unique_ptr<const re2::RE2> regex;
  std::size_t bytes = 0;
  std::uint64_t used = 0;
};

RegexCache::RegexCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
RegexCache::~RegexCache() = default;

std::size_t RegexCache::size() const { return entries_.size(); }

std::size_t RegexCache::estimate_bytes(const re2::RE2& regex) {
  // The parse trees RE2 keeps (a few dozen bytes a pattern byte), the
  // forward and reverse programs (16 bytes an instruction, with their
  // tables), and the DFA states, which RE2 lets grow to the expression's
  // memory cap.
  const auto insts = static_cast<std::size_t>(std::max(regex.ProgramSize(), 0));
  const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(regex.options().max_mem(), 0));
  return 1024 + 64 * regex.pattern().size() + 128 * insts + cap;
}

const re2::RE2* RegexCache::find(const std::string& pattern) {
  auto it = entries_.find(pattern);
  if (it == entries_.end()) return nullptr;
  it->second->used = ++clock_;
  return it->second->regex.get();
}

const re2::RE2* RegexCache::insert(const std::string& pattern, std::unique_ptr<const re2::RE2> regex) {
  auto entry = std::make_unique<Entry>();
  entry->bytes = estimate_bytes(*regex);
  entry->regex = std::move(regex);
  entry->used = ++clock_;
  const re2::RE2* raw = entry->regex.get();
  const std::size_t bytes = entry->bytes;
  if (auto old = entries_.find(pattern); old != entries_.end()) {
    bytes_ -= old->second->bytes;
    entries_.erase(old);
  }
  // Release the least recently used until the new entry fits; it stays even
  // when it alone passes the bound (it is in use), and goes first next time.
  while (!entries_.empty() && bytes_ + bytes > max_bytes_) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second->used < oldest->second->used) oldest = it;
    }
    bytes_ -= oldest->second->bytes;
    entries_.erase(oldest);
  }
  bytes_ += bytes;
  entries_.emplace(pattern, std::move(entry));
  return raw;
}

// ---- compiling and matching ---------------------------------------------------

Program::SharedPattern::~SharedPattern() { delete regex.load(); }

bool BuiltinContext::charge_match(const re2::RE2& regex, std::size_t bytes) {
  // RE2's DFA reads a byte in a few nanoseconds; when the DFA gives up (a
  // pattern whose states explode), its NFA takes time proportional to the
  // text times the program, some ten nanoseconds per byte and instruction.
  // A unit of the budget stands for a few dozen nanoseconds.
  const auto insts = static_cast<std::uint64_t>(std::max(regex.ProgramSize(), 1));
  const std::uint64_t n = bytes;
  const std::uint64_t product = insts > ~std::uint64_t{0} / (n + 1) ? ~std::uint64_t{0} : n * insts;
  return charge(1 + n / 64 + product / 16);
}

std::expected<const re2::RE2*, std::string> BuiltinContext::regex(const std::string& pattern) {
  if (precompiled_ && precompiled_->regex && precompiled_->regex->pattern() == pattern) {
    return precompiled_->regex.get();
  }
  Program::SharedPattern* shared = nullptr;
  if (program_) {
    auto it = program_->shared_patterns.find(pattern);
    if (it != program_->shared_patterns.end()) {
      shared = it->second.get();
      if (const re2::RE2* re = shared->regex.load(std::memory_order_acquire)) {
        if (!re->ok()) return std::unexpected(regex_error(*re));
        return re;
      }
    }
  }
  if (!shared) {
    if (const re2::RE2* re = cache_.find(pattern)) return re;
  }
  // Parsing reads the pattern; the rest is charged by the program RE2
  // built, once it is known.
  if (!charge(1 + pattern.size() / 8)) return std::unexpected(std::string());
  if (!shared) return regex_from_input(pattern);
  // A constant of the policy: compiled once for every evaluation, valid or
  // not, by the first one that needs it (the others use that). What it costs
  // is the policy's, fixed when it loaded, so it is not charged to the call
  // that happens to come first: decisions do not depend on the order of
  // calls.
  const re2::RE2* fresh = compile_any(pattern).release();
  const re2::RE2* expected = nullptr;
  const re2::RE2* result = fresh;
  if (!shared->regex.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    result = expected;
  }
  if (!result->ok()) return std::unexpected(regex_error(*result));
  return result;
}

std::expected<const re2::RE2*, std::string> BuiltinContext::regex(const Value& pattern) {
  const detail::StringNode* node = pattern.string_node();
  if (!node || !node->policy_constant.load(std::memory_order_relaxed)) return regex(pattern.as_string());
  const std::string& text = node->text;
  if (precompiled_ && precompiled_->regex && precompiled_->regex->pattern() == text) {
    return precompiled_->regex.get();
  }
  const re2::RE2* re = node->pattern.load(std::memory_order_acquire);
  if (!re) {
    // As for the program's shared entry (regex() above): compiled once,
    // valid or not, charged only for reading the pattern.
    if (!charge(1 + text.size() / 8)) return std::unexpected(std::string());
    const re2::RE2* fresh = compile_any(text).release();
    const re2::RE2* expected = nullptr;
    re = fresh;
    if (!node->pattern.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      delete fresh;
      re = expected;
    }
  }
  if (!re->ok()) return std::unexpected(regex_error(*re));
  return re;
}

std::expected<const re2::RE2*, std::string> BuiltinContext::regex_from_input(const std::string& pattern) {
  // RE2 gets no more memory than the budget left can pay for the program
  // it would build: compiling never runs far past the budget, however large
  // the program a short pattern stands for. A pattern that needs more is
  // the budget running out, not an invalid pattern.
  const std::int64_t max_mem = affordable_max_mem(budget_.left());
  auto re = compile_any(pattern, max_mem);
  if (!re->ok() && re->error_code() == RE2::ErrorPatternTooLarge && max_mem < kRegexMaxMem) {
    charge(budget_.left() + 1);
    return std::unexpected(std::string());
  }
  if (!charge(regex_compile_units(*re) - (1 + pattern.size() / 8))) return std::unexpected(std::string());
  if (!re->ok()) return std::unexpected(regex_error(*re));
  return cache_.insert(pattern, std::move(re));
}

namespace {

// A regular expression argument: from the precompiled call site or the
// evaluation's cache. The error is recorded on failure.
const re2::RE2* regex_arg(BuiltinContext& ctx, const Value& pattern) {
  auto re = ctx.regex(pattern);
  if (!re) {
    if (!re.error().empty()) ctx.fail(re.error());
    return nullptr;
  }
  return *re;
}

// Every match of `re` in `s`, leftmost first, as the reference language
// finds them: an empty match right after a previous match is skipped.
// `deliver` gets the submatches (groups + 1 of them) and returns false to
// stop.
template <class Deliver>
bool all_matches(BuiltinContext& ctx, const re2::RE2& re, std::string_view s, std::int64_t n, Deliver deliver) {
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups));
  std::size_t pos = 0;
  std::int64_t count = 0;
  std::ptrdiff_t prev_end = -1;
  const re2::StringPiece text(s.data(), s.size());
  while ((n < 0 || count < n) && pos <= s.size()) {
    if (!ctx.charge_match(re, s.size() - pos)) return false;
    if (!re.Match(text, pos, s.size(), RE2::UNANCHORED, sub.data(), groups)) break;
    const auto begin = static_cast<std::size_t>(sub[0].data() - s.data());
    const std::size_t end = begin + sub[0].size();
    bool accept = true;
    if (end == pos) {
      if (static_cast<std::ptrdiff_t>(begin) == prev_end) accept = false;
      if (pos < s.size()) {
        char32_t cp;
        pos += decode_utf8(s, pos, cp, nullptr);
      } else {
        pos = s.size() + 1;
      }
    } else {
      pos = end;
    }
    prev_end = static_cast<std::ptrdiff_t>(end);
    if (accept) {
      ++count;
      if (!deliver(sub)) return false;
    }
  }
  return true;
}

Outcome bi_regex_match(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  const re2::RE2* re = regex_arg(ctx, args[0]);
  if (!re) return Outcome::error;
  if (!ctx.charge_match(*re, args[1].size())) return Outcome::error;
  const std::string& s = args[1].as_string();
  // Whether it matches anywhere, asking for no submatch (what PartialMatch
  // does, without its argument handling).
  out = make_bool(re->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, nullptr, 0));
  return Outcome::ok;
}

Outcome bi_regex_is_valid(BuiltinContext& ctx, Args args, Value& out) {
  if (!args[0].is_string()) {
    out = make_bool(false);
    return Outcome::ok;
  }
  auto re = ctx.regex(args[0]);
  if (!re && re.error().empty()) return Outcome::error;  // out of budget
  out = make_bool(re.has_value());
  return Outcome::ok;
}

Outcome bi_regex_find_n(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  auto n = want_int(ctx, args, 2);
  if (!n) return Outcome::error;
  const re2::RE2* re = regex_arg(ctx, args[0]);
  if (!re) return Outcome::error;
  std::vector<Value> found;
  const bool ok = all_matches(ctx, *re, args[1].as_string(), *n, [&](const std::vector<re2::StringPiece>& sub) {
    found.push_back(Value::string(std::string(sub[0].data(), sub[0].size())));
    return ctx.fits_collection(found.size());
  });
  if (!ok) return Outcome::error;
  return array_result(ctx, std::move(found), out);
}

Outcome bi_regex_find_all_submatch(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  auto n = want_int(ctx, args, 2);
  if (!n) return Outcome::error;
  const re2::RE2* re = regex_arg(ctx, args[0]);
  if (!re) return Outcome::error;
  std::vector<Value> found;
  const bool ok = all_matches(ctx, *re, args[1].as_string(), *n, [&](const std::vector<re2::StringPiece>& sub) {
    std::vector<Value> groups;
    for (const auto& g : sub) groups.push_back(Value::string(g.data() ? std::string(g.data(), g.size()) : ""));
    if (!ctx.charge(groups.size())) return false;
    found.push_back(Value::array(std::move(groups)));
    return ctx.fits_collection(found.size());
  });
  if (!ok) return Outcome::error;
  return array_result(ctx, std::move(found), out);
}

Outcome bi_regex_split(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  const re2::RE2* re = regex_arg(ctx, args[0]);
  if (!re) return Outcome::error;
  const std::string& s = args[1].as_string();
  std::vector<Value> parts;
  if (!re->pattern().empty() && s.empty()) {
    parts.push_back(Value::string(""));
    return array_result(ctx, std::move(parts), out);
  }
  std::size_t beg = 0;
  std::size_t end = 0;
  const bool ok = all_matches(ctx, *re, s, -1, [&](const std::vector<re2::StringPiece>& sub) {
    const auto mb = static_cast<std::size_t>(sub[0].data() - s.data());
    const std::size_t me = mb + sub[0].size();
    end = mb;
    if (me != 0) parts.push_back(Value::string(s.substr(beg, end - beg)));
    beg = me;
    return ctx.fits_collection(parts.size());
  });
  if (!ok) return Outcome::error;
  if (end != s.size()) parts.push_back(Value::string(s.substr(beg)));
  return array_result(ctx, std::move(parts), out);
}

// $1, ${1}, $name, ${name} and $$ in a replacement, as the reference
// language expands them; a malformed reference is kept as written.
void expand(std::string& dst, std::string_view tmpl, const re2::RE2& re, const std::vector<re2::StringPiece>& sub) {
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (!tmpl.empty()) {
    const std::size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    dst.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view str = tmpl;
    bool brace = false;
    if (!str.empty() && str[0] == '{') {
      brace = true;
      str.remove_prefix(1);
    }
    std::size_t i = 0;
    while (i < str.size() && is_name_char(str[i])) ++i;
    bool ok = i > 0;
    std::string_view name = str.substr(0, i);
    if (ok && brace) {
      if (i >= str.size() || str[i] != '}') {
        ok = false;
      } else {
        ++i;
      }
    }
    if (!ok) {
      dst.push_back('$');
      continue;
    }
    tmpl = str.substr(i);
    int num = 0;
    for (char c : name) {
      if (c < '0' || c > '9' || num >= 100000000) {
        num = -1;
        break;
      }
      num = num * 10 + (c - '0');
    }
    if (name.size() > 1 && name[0] == '0') num = -1;
    if (num < 0) {
      const auto& names = re.NamedCapturingGroups();
      auto it = names.find(std::string(name));
      if (it != names.end()) num = it->second;
    }
    if (num >= 0 && static_cast<std::size_t>(num) < sub.size() && sub[static_cast<std::size_t>(num)].data()) {
      const auto& g = sub[static_cast<std::size_t>(num)];
      dst.append(g.data(), g.size());
    }
  }
  dst.append(tmpl);
}

Outcome bi_regex_replace(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1) || !want_string(ctx, args, 2)) return Outcome::error;
  const re2::RE2* re = regex_arg(ctx, args[1]);
  if (!re) return Outcome::error;
  const std::string& s = args[0].as_string();
  const std::string& repl = args[2].as_string();
  std::string result;
  std::size_t last = 0;
  const bool ok = all_matches(ctx, *re, s, -1, [&](const std::vector<re2::StringPiece>& sub) {
    const auto mb = static_cast<std::size_t>(sub[0].data() - s.data());
    result.append(s, last, mb - last);
    expand(result, repl, *re, sub);
    last = mb + sub[0].size();
    return ctx.fits_string(result.size()) && ctx.charge_text(repl.size());
  });
  if (!ok) return Outcome::error;
  result.append(s, last);
  return string_result(ctx, std::move(result), out);
}

// ---- globs ------------------------------------------------------------------

void append_rune_escaped(std::string& out, char32_t cp) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<unsigned>(cp), 16);
  out += "\\x{";
  out.append(buf, r.ptr);
  out.push_back('}');
}

class GlobTranslator {
 public:
  GlobTranslator(std::string_view glob, std::span<const std::string> delimiters) : g_(glob) {
    for (const auto& d : delimiters) {
      char32_t cp;
      decode_utf8(d, 0, cp, nullptr);
      append_rune_escaped(delims_, cp);
    }
  }

  std::expected<std::string, std::string> run() {
    std::string out = "(?s)";
    if (!sequence(out, 0, false)) return std::unexpected(error_);
    if (pos_ != g_.size()) return std::unexpected(std::string("unexpected '") + g_[pos_] + "' in glob");
    return out;
  }

 private:
  std::string_view g_;
  std::size_t pos_ = 0;
  std::string delims_;
  std::string error_;

  std::string not_delim() const { return delims_.empty() ? "." : "[^" + delims_ + "]"; }

  // Reads until the end, or (inside braces) an unescaped ',' or '}'.
  bool sequence(std::string& out, int depth, bool in_braces) {
    if (depth > 32) {
      error_ = "glob nests too deeply";
      return false;
    }
    while (pos_ < g_.size()) {
      const char c = g_[pos_];
      if (in_braces && (c == ',' || c == '}')) return true;
      switch (c) {
        case '*': {
          std::size_t stars = 0;
          while (pos_ < g_.size() && g_[pos_] == '*') {
            ++stars;
            ++pos_;
          }
          out += stars >= 2 ? ".*" : not_delim() + "*";
          break;
        }
        case '?':
          ++pos_;
          out += not_delim();
          break;
        case '[':
          if (!char_class(out)) return false;
          break;
        case '{': {
          ++pos_;
          out += "(?:";
          for (bool first = true;; first = false) {
            if (!first) out.push_back('|');
            if (!sequence(out, depth + 1, true)) return false;
            if (pos_ >= g_.size()) {
              error_ = "unexpected end of glob: '{' is not closed";
              return false;
            }
            if (g_[pos_++] == '}') break;
          }
          out.push_back(')');
          break;
        }
        case '\\':
          ++pos_;
          if (pos_ >= g_.size()) {
            error_ = "unexpected end of glob after '\\'";
            return false;
          }
          literal(out);
          break;
        default: literal(out);
      }
    }
    return true;
  }

  void literal(std::string& out) {
    char32_t cp;
    pos_ += decode_utf8(g_, pos_, cp, nullptr);
    append_rune_escaped(out, cp);
  }

  bool char_class(std::string& out) {
    ++pos_;  // [
    std::string cls = "[";
    if (pos_ < g_.size() && g_[pos_] == '!') {
      cls.push_back('^');
      ++pos_;
    }
    bool any = false;
    while (pos_ < g_.size() && g_[pos_] != ']') {
      if (g_[pos_] == '\\') ++pos_;
      if (pos_ >= g_.size()) break;
      char32_t lo;
      pos_ += decode_utf8(g_, pos_, lo, nullptr);
      append_rune_escaped(cls, lo);
      if (pos_ + 1 < g_.size() && g_[pos_] == '-' && g_[pos_ + 1] != ']') {
        ++pos_;
        if (g_[pos_] == '\\') ++pos_;
        if (pos_ >= g_.size()) break;
        char32_t hi;
        pos_ += decode_utf8(g_, pos_, hi, nullptr);
        if (hi < lo) {
          error_ = "invalid range in glob";
          return false;
        }
        cls.push_back('-');
        append_rune_escaped(cls, hi);
      }
      any = true;
    }
    if (pos_ >= g_.size()) {
      error_ = "unexpected end of glob: '[' is not closed";
      return false;
    }
    ++pos_;  // ]
    if (!any) {
      error_ = "empty character class in glob";
      return false;
    }
    cls.push_back(']');
    out += cls;
    return true;
  }
};

}  // namespace

std::expected<std::string, std::string> glob_to_regex(std::string_view glob, std::span<const std::string> delimiters) {
  return GlobTranslator(glob, delimiters).run();
}

namespace {

// glob.match delimiters: null means none, an empty array means ".". False
// when `v` is neither null nor an array of non-empty strings.
bool read_glob_delimiters(const Value& v, std::vector<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const auto& d : v.elements()) {
    if (!d.is_string() || d.as_string().empty()) return false;
    out.push_back(d.as_string());
  }
  if (out.empty()) out.emplace_back(".");
  return true;
}

// The same, recording the error.
bool glob_delimiters(BuiltinContext& ctx, const Value& v, std::vector<std::string>& out) {
  if (read_glob_delimiters(v, out)) return true;
  if (!v.is_array()) {
    ctx.type_error(2, "one of {array, null}", v);
  } else {
    ctx.fail("operand 2 must be an array of non-empty strings");
  }
  return false;
}

Outcome bi_glob_match(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 2)) return Outcome::error;
  const re2::RE2* re = nullptr;
  if (ctx.precompiled() && ctx.precompiled()->regex) {
    re = ctx.precompiled()->regex.get();
  } else {
    std::vector<std::string> delims;
    if (!glob_delimiters(ctx, args[1], delims)) return Outcome::error;
    if (!ctx.charge_text(args[0].size())) return Outcome::error;
    auto text = glob_to_regex(args[0].as_string(), delims);
    if (!text) return ctx.fail(text.error());
    auto compiled = ctx.regex(*text);
    if (!compiled) {
      if (!compiled.error().empty()) ctx.fail(compiled.error());
      return Outcome::error;
    }
    re = *compiled;
  }
  if (!ctx.charge_match(*re, args[2].size())) return Outcome::error;
  const std::string& s = args[2].as_string();
  out = make_bool(RE2::FullMatch(re2::StringPiece(s.data(), s.size()), *re));
  return Outcome::ok;
}

Outcome bi_glob_quote_meta(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  std::string r;
  for (char c : args[0].as_string()) {
    switch (c) {
      case '*':
      case ',':
      case '?':
      case '\\':
      case '[':
      case ']':
      case '{':
      case '}': r.push_back('\\'); break;
      default: break;
    }
    r.push_back(c);
  }
  return string_result(ctx, std::move(r), out);
}

// ---- strings ----------------------------------------------------------------

Outcome bi_concat(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!args[1].is_array() && !args[1].is_set()) {
    return ctx.type_error(2, "one of {array, set}", args[1]);
  }
  std::string r;
  bool first = true;
  for (const auto& e : args[1].elements()) {
    if (!e.is_string()) return ctx.fail("operand 2 must be one of {array, set} of strings");
    if (!first) r += args[0].as_string();
    first = false;
    r += e.as_string();
    if (!ctx.fits_string(r.size())) return Outcome::error;
  }
  return string_result(ctx, std::move(r), out);
}

template <int which>  // 0 contains, 1 startswith, 2 endswith
Outcome bi_substring_test(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  if (!ctx.charge_text(args[0].size() + args[1].size())) return Outcome::error;
  const std::string& s = args[0].as_string();
  const std::string& t = args[1].as_string();
  bool r = which == 0 ? TextFinder(t).find(s) != std::string::npos : (which == 1 ? s.starts_with(t) : s.ends_with(t));
  out = make_bool(r);
  return Outcome::ok;
}

Outcome bi_indexof(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  if (args[1].as_string().empty()) return ctx.fail("empty search character");
  if (!ctx.charge_text(args[0].size() * 2 + args[1].size())) return Outcome::error;
  // Searched as characters: invalid bytes on both sides read as U+FFFD.
  std::string base;
  for (char32_t c : runes(args[0].as_string())) append_utf8(base, c);
  std::string search;
  for (char32_t c : runes(args[1].as_string())) append_utf8(search, c);
  const std::size_t at = TextFinder(search).find(base);
  out = Value::integer(at == std::string::npos ? std::int64_t{-1}
                                               : static_cast<std::int64_t>(rune_count(std::string_view(base).substr(0, at))));
  return Outcome::ok;
}

// An ASCII text without a letter in ['from', 'from' + 26): one that case
// mapping leaves as it is.
bool ascii_without(std::string_view s, char from) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= static_cast<unsigned char>(from) && b < static_cast<unsigned char>(from) + 26)) return false;
  }
  return true;
}

// A text that mapping leaves unchanged is the argument itself, charged as
// the mapped copy would be.
Outcome unchanged_result(BuiltinContext& ctx, const Value& text, Value& out) {
  if (!ctx.fits_string(text.size())) return Outcome::error;
  if (!ctx.charge_text(text.size())) return Outcome::error;
  out = text;
  return Outcome::ok;
}

Outcome bi_lower(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (ascii_without(args[0].as_string(), 'A')) return unchanged_result(ctx, args[0], out);
  return string_result(ctx, to_lower(args[0].as_string()), out);
}

Outcome bi_upper(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (ascii_without(args[0].as_string(), 'a')) return unchanged_result(ctx, args[0], out);
  return string_result(ctx, to_upper(args[0].as_string()), out);
}

Outcome bi_split(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  if (!ctx.charge_text(args[0].size())) return Outcome::error;
  const std::string& s = args[0].as_string();
  const std::string& sep = args[1].as_string();
  std::vector<Value> parts;
  if (sep.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp;
      const std::size_t len = decode_utf8(s, i, cp, nullptr);
      parts.push_back(Value::string(s.substr(i, len)));
      i += len;
      if (!ctx.fits_collection(parts.size())) return Outcome::error;
    }
    return array_result(ctx, std::move(parts), out);
  }
  std::size_t start = 0;
  const TextFinder finder(sep);
  for (;;) {
    const std::size_t at = finder.find(s, start);
    if (at == std::string::npos) break;
    parts.push_back(Value::string(s.substr(start, at - start)));
    if (!ctx.fits_collection(parts.size())) return Outcome::error;
    start = at + sep.size();
  }
  parts.push_back(Value::string(s.substr(start)));
  return array_result(ctx, std::move(parts), out);
}

Outcome bi_replace(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1) || !want_string(ctx, args, 2)) return Outcome::error;
  if (!ctx.charge_text(args[0].size())) return Outcome::error;
  const std::string& s = args[0].as_string();
  const std::string& old = args[1].as_string();
  const std::string& rep = args[2].as_string();
  std::string r;
  if (old.empty()) {
    // An empty pattern matches before every character and at the end.
    r += rep;
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp;
      const std::size_t len = decode_utf8(s, i, cp, nullptr);
      r.append(s, i, len);
      r += rep;
      i += len;
      if (!ctx.fits_string(r.size())) return Outcome::error;
    }
    return string_result(ctx, std::move(r), out);
  }
  std::size_t start = 0;
  const TextFinder finder(old);
  for (;;) {
    const std::size_t at = finder.find(s, start);
    if (at == std::string::npos) break;
    r.append(s, start, at - start);
    r += rep;
    start = at + old.size();
    if (!ctx.fits_string(r.size())) return Outcome::error;
  }
  r.append(s, start);
  return string_result(ctx, std::move(r), out);
}

std::string encode_runes(const std::vector<char32_t>& rs, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) append_utf8(s, rs[i]);
  return s;
}

Outcome bi_substring(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  auto start = want_int(ctx, args, 1);
  if (!start) return Outcome::error;
  auto length = want_int(ctx, args, 2);
  if (!length) return Outcome::error;
  if (!args[1].is_integer()) return ctx.fail("operand 2 must be integer number but got floating-point number");
  if (!args[2].is_integer()) return ctx.fail("operand 3 must be integer number but got floating-point number");
  if (*start < 0) return ctx.fail("negative offset");
  if (!ctx.charge_text(args[0].size() * 2)) return Outcome::error;
  const auto rs = runes(args[0].as_string());
  const auto n = static_cast<std::int64_t>(rs.size());
  if (*start >= n) {
    out = Value::string("");
    return Outcome::ok;
  }
  std::int64_t end = n;
  if (*length >= 0 && *start + *length < n) end = *start + *length;
  return string_result(ctx, encode_runes(rs, static_cast<std::size_t>(*start), static_cast<std::size_t>(end)), out);
}

// 0 both ends, 1 left, 2 right
template <int which>
Outcome bi_trim_cutset(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  if (!ctx.charge_text(args[0].size() * 2)) return Outcome::error;
  const auto rs = runes(args[0].as_string());
  auto cut = runes(args[1].as_string());
  std::sort(cut.begin(), cut.end());
  auto in_cut = [&](char32_t c) { return std::binary_search(cut.begin(), cut.end(), c); };
  std::size_t b = 0;
  std::size_t e = rs.size();
  if (which != 2) {
    while (b < e && in_cut(rs[b])) ++b;
  }
  if (which != 1) {
    while (e > b && in_cut(rs[e - 1])) --e;
  }
  if (b == 0 && e == rs.size()) {
    out = args[0];
    return Outcome::ok;
  }
  return string_result(ctx, encode_runes(rs, b, e), out);
}

Outcome bi_trim_space(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!ctx.charge_text(args[0].size() * 2)) return Outcome::error;
  out = Value::string(std::string(unicode::trim_unicode_space(args[0].as_string())));
  return Outcome::ok;
}

template <bool prefix>
Outcome bi_trim_affix(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  const std::string& s = args[0].as_string();
  const std::string& a = args[1].as_string();
  if (!ctx.charge_text(a.size())) return Outcome::error;
  if (!a.empty() && (prefix ? s.starts_with(a) : s.ends_with(a))) {
    // The rest is copied: charged as text built.
    return string_result(ctx, prefix ? s.substr(a.size()) : s.substr(0, s.size() - a.size()), out);
  }
  out = args[0];
  return Outcome::ok;
}

Outcome bi_strings_count(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0) || !want_string(ctx, args, 1)) return Outcome::error;
  if (!ctx.charge_text(args[0].size())) return Outcome::error;
  const std::string& s = args[0].as_string();
  const std::string& sub = args[1].as_string();
  std::int64_t n = 0;
  if (sub.empty()) {
    n = static_cast<std::int64_t>(rune_count(s)) + 1;
  } else {
    const TextFinder finder(sub);
    for (std::size_t at = finder.find(s); at != std::string::npos; at = finder.find(s, at + sub.size())) ++n;
  }
  out = Value::integer(n);
  return Outcome::ok;
}

bool string_list(BuiltinContext& ctx, const Value& v, int operand, std::vector<const std::string*>& out) {
  if (v.is_string()) {
    out.push_back(&v.as_string());
    return true;
  }
  if (v.is_array() || v.is_set()) {
    for (const auto& e : v.elements()) {
      if (!e.is_string()) {
        ctx.fail("operand " + std::to_string(operand) + " must be one of {string, array, set} of strings");
        return false;
      }
      out.push_back(&e.as_string());
    }
    return true;
  }
  ctx.type_error(operand, "one of {string, array, set}", v);
  return false;
}

template <bool prefix>
Outcome bi_any_affix_match(BuiltinContext& ctx, Args args, Value& out) {
  std::vector<const std::string*> search;
  std::vector<const std::string*> base;
  if (!string_list(ctx, args[0], 1, search) || !string_list(ctx, args[1], 2, base)) return Outcome::error;
  std::size_t base_bytes = 0;
  for (const auto* b : base) base_bytes += b->size();
  if (!ctx.charge(1 + search.size() * (base.size() + base_bytes / 64))) return Outcome::error;
  bool r = false;
  for (const auto* s : search) {
    for (const auto* b : base) {
      if (prefix ? s->starts_with(*b) : s->ends_with(*b)) {
        r = true;
        break;
      }
    }
    if (r) break;
  }
  out = make_bool(r);
  return Outcome::ok;
}

Outcome bi_strings_reverse(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  auto rs = runes(args[0].as_string());
  std::reverse(rs.begin(), rs.end());
  return string_result(ctx, encode_runes(rs, 0, rs.size()), out);
}

// ---- sprintf ----------------------------------------------------------------

// The text a value has in a policy (composites as written in Rego), written
// while `out` stays within `max` bytes; false once it would not.
bool rego_text(std::string& out, const Value& v, std::size_t max) {
  if (out.size() > max) return false;
  switch (v.kind()) {
    case ValueKind::array:
    case ValueKind::set: {
      if (v.is_set() && v.size() == 0) {
        out += "set()";
        return out.size() <= max;
      }
      out.push_back(v.is_array() ? '[' : '{');
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out += ", ";
        first = false;
        if (!rego_text(out, e, max)) return false;
      }
      out.push_back(v.is_array() ? ']' : '}');
      return out.size() <= max;
    }
    case ValueKind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : v.members()) {
        if (!first) out += ", ";
        first = false;
        if (!rego_text(out, k, max)) return false;
        out += ": ";
        if (!rego_text(out, val, max)) return false;
      }
      out.push_back('}');
      return out.size() <= max;
    }
    default: {
      auto text = json_text_within(v, max - out.size());
      if (!text) return false;
      out += *text;
      return true;
    }
  }
}

struct Directive {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
};

void pad(std::string& out, const std::string& body, const Directive& directive, bool numeric) {
  const auto len = static_cast<int>(rune_count(body));
  if (directive.width <= len) {
    out += body;
    return;
  }
  const auto fill = static_cast<std::size_t>(directive.width - len);
  if (directive.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string go_quote(std::string_view s) {
  std::string out = "\"";
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool valid = true;
    const std::size_t len = decode_utf8(s, i, cp, &valid);
    if (!valid) {
      out += "\\x";
      out.push_back(hex[static_cast<unsigned char>(s[i]) >> 4]);
      out.push_back(hex[static_cast<unsigned char>(s[i]) & 15]);
    } else {
      switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7f) {
            out += "\\x";
            out.push_back(hex[cp >> 4]);
            out.push_back(hex[cp & 15]);
          } else {
            out.append(s.substr(i, len));
          }
      }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// %g without a precision: the shortest digits, in exponent form when the
// exponent is below -4 or at least 6 (as the reference language prints a
// float64 with %v).
std::string float_shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const std::size_t e = sci.find('e');
  const int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    std::string mant = sci.substr(0, e);
    std::string ex = std::to_string(std::abs(exp));
    if (ex.size() < 2) ex = "0" + ex;
    return mant + "e" + (exp < 0 ? "-" : "+") + ex;
  }
  r = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string c_format(const char* conv, const Directive& directive, double d) {
  std::string f = "%";
  if (directive.plus) f += '+';
  if (directive.space) f += ' ';
  if (directive.sharp) f += '#';
  if (directive.precision >= 0) f += "." + std::to_string(std::min(directive.precision, 300));
  f += conv;
  char buf[512];
  std::snprintf(buf, sizeof(buf), f.c_str(), d);
  return buf;
}

std::string bad_verb(char verb, const char* type, const std::string& text) {
  return std::string("%!") + verb + "(" + type + "=" + text + ")";
}

bool fits_int64(Int128 n) {
  return n >= std::numeric_limits<std::int64_t>::min() && n <= std::numeric_limits<std::int64_t>::max();
}

// An integer beyond 64 bits is an arbitrary-precision integer to the
// reference language's formatter, which writes it whole, padding included:
// %d, %s and %v in decimal, %b %o %O %x %X in their bases, anything else
// as "%!f(big.Int=...)" with no padding.
void format_big_integer(std::string& out, char verb, const Directive& directive, Int128 n) {
  int base = 0;
  switch (verb) {
    case 'b': base = 2; break;
    case 'o':
    case 'O': base = 8; break;
    case 'd':
    case 's':
    case 'v': base = 10; break;
    case 'x':
    case 'X': base = 16; break;
    default: out += bad_verb(verb, "big.Int", int128_text(n)); return;
  }
  std::string digits = int128_text(n, base, verb == 'X');
  const bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  const std::string sign = negative ? "-" : directive.plus ? "+" : directive.space ? " " : "";
  std::string prefix;
  if (directive.sharp) {
    if (verb == 'b') prefix = "0b";
    else if (verb == 'o') prefix = "0";
    else if (verb == 'x') prefix = "0x";
    else if (verb == 'X') prefix = "0X";
  }
  if (verb == 'O') prefix = "0o";
  std::size_t zeros = 0;
  std::size_t left = 0;
  std::size_t right = 0;
  if (directive.precision >= 0 && digits.size() < static_cast<std::size_t>(directive.precision)) {
    zeros = static_cast<std::size_t>(directive.precision) - digits.size();
  }
  const std::size_t length = sign.size() + prefix.size() + zeros + digits.size();
  if (directive.width >= 0 && length < static_cast<std::size_t>(directive.width)) {
    const std::size_t d = static_cast<std::size_t>(directive.width) - length;
    if (directive.minus) right = d;
    else if (directive.zero && directive.precision < 0) zeros = d;
    else left = d;
  }
  out.append(left, ' ');
  out += sign;
  out += prefix;
  out.append(zeros, '0');
  out += digits;
  out.append(right, ' ');
}

Outcome bi_sprintf(BuiltinContext& ctx, Args args, Value& out) {
  if (!want_string(ctx, args, 0)) return Outcome::error;
  if (!want(ctx, args, 1, ValueKind::array)) return Outcome::error;
  const std::string& fmt = args[0].as_string();
  auto values = args[1].elements();
  if (!ctx.charge_text(fmt.size()) || !ctx.charge(values.size())) return Outcome::error;
  std::string r;
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      r.push_back(fmt[i++]);
      continue;
    }
    ++i;
    Directive directive;
    for (; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '-') directive.minus = true;
      else if (c == '+') directive.plus = true;
      else if (c == '0') directive.zero = true;
      else if (c == ' ') directive.space = true;
      else if (c == '#') directive.sharp = true;
      else break;
    }
    auto number = [&](int& into) {
      if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        into = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
          into = std::min(into * 10 + (fmt[i] - '0'), 100000);
          ++i;
        }
      }
    };
    number(directive.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      directive.precision = 0;
      number(directive.precision);
    }
    if (i >= fmt.size()) {
      r += "%!(NOVERB)";
      break;
    }
    const char verb = fmt[i++];
    if (verb == '%') {
      r.push_back('%');
      continue;
    }
    if (next_arg >= values.size()) {
      r += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Value& v = values[next_arg++];
    std::string body;
    bool numeric = false;
    if (v.is_number() && v.is_integer() && !fits_int64(*v.as_integer())) {
      format_big_integer(r, verb, directive, *v.as_integer());
      if (!ctx.fits_string(r.size())) return Outcome::error;
      continue;
    }
    if (v.is_number() && v.is_integer()) {
      const Int128 n = *v.as_integer();
      const std::string dec = int128_text(n);
      numeric = true;
      switch (verb) {
        case 'v':
        case 'd': body = dec; break;
        case 'x': body = int128_text(n, 16); break;
        case 'X': body = int128_text(n, 16, true); break;
        case 'o': body = int128_text(n, 8); break;
        case 'b': body = int128_text(n, 2); break;
        case 'c': {
          if (n >= 0 && n <= 0x10FFFF) append_utf8(body, static_cast<char32_t>(n));
          numeric = false;
          break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
          const std::string conv(1, verb);
          if (verb == 'g' && directive.precision < 0) {
            body = float_shortest(static_cast<double>(n));
          } else {
            Directive s2 = directive;
            if (s2.precision < 0 && verb != 'g' && verb != 'G') s2.precision = 6;
            body = c_format(conv.c_str(), s2, static_cast<double>(n));
          }
          break;
        }
        default: body = bad_verb(verb, "int", dec); numeric = false;
      }
      if (numeric && directive.plus && n >= 0 && body[0] != '+') body = "+" + body;
      else if (numeric && directive.space && n >= 0 && body[0] != ' ' && body[0] != '+') body = " " + body;
    } else if (v.is_number()) {
      const double d = v.as_double();
      numeric = true;
      switch (verb) {
        case 'v':
        case 'g':
          if (directive.precision < 0) {
            body = float_shortest(d);
            if (directive.plus && d >= 0) body = "+" + body;
          } else {
            body = c_format("g", directive, d);
          }
          break;
        case 'G': body = c_format("G", directive, d); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F': {
          Directive s2 = directive;
          if (s2.precision < 0) s2.precision = 6;
          body = c_format(std::string(1, verb).c_str(), s2, d);
          break;
        }
        default: body = bad_verb(verb, "float64", float_shortest(d)); numeric = false;
      }
    } else {
      std::string text;
      if (v.is_string()) {
        text = v.as_string();
      } else {
        // Reading the value whole: charged by its weight, written no
        // further than the result may grow.
        if (!ctx.charge(v.weight())) return Outcome::error;
        const std::size_t room = ctx.limits().max_string_bytes - std::min(r.size(), ctx.limits().max_string_bytes);
        if (!rego_text(text, v, room)) {
          ctx.string_too_long(ctx.limits().max_string_bytes);
          return Outcome::error;
        }
      }
      switch (verb) {
        case 'v':
        case 's':
          body = text;
          if (directive.precision >= 0) {
            auto rs = runes(body);
            if (rs.size() > static_cast<std::size_t>(directive.precision)) {
              body = encode_runes(rs, 0, static_cast<std::size_t>(directive.precision));
            }
          }
          break;
        case 'q': body = go_quote(text); break;
        case 'x':
        case 'X': {
          const char* digits = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
          for (unsigned char c : text) {
            body.push_back(digits[c >> 4]);
            body.push_back(digits[c & 15]);
          }
          break;
        }
        default: body = bad_verb(verb, "string", text);
      }
    }
    pad(r, body, directive, numeric);
    if (!ctx.fits_string(r.size())) return Outcome::error;
  }
  if (next_arg < values.size()) {
    r += "%!(EXTRA ";
    for (std::size_t k = next_arg; k < values.size(); ++k) {
      if (k > next_arg) r += ", ";
      const Value& v = values[k];
      if (v.is_number()) {
        if (v.is_integer()) {
          r += (fits_int64(*v.as_integer()) ? "int=" : "*big.Int=") + int128_text(*v.as_integer());
        } else {
          r += "float64=" + float_shortest(v.as_double());
        }
      } else {
        r += "string=";
        if (v.is_string()) {
          r += v.as_string();
        } else {
          if (!ctx.charge(v.weight())) return Outcome::error;
          if (!rego_text(r, v, ctx.limits().max_string_bytes)) {
            ctx.string_too_long(ctx.limits().max_string_bytes);
            return Outcome::error;
          }
        }
      }
      if (!ctx.fits_string(r.size())) return Outcome::error;
    }
    r += ")";
  }
  return string_result(ctx, std::move(r), out);
}

constexpr Builtin kTextBuiltins[] = {
    {"concat", 2, bi_concat},
    {"contains", 2, bi_substring_test<0>},
    {"startswith", 2, bi_substring_test<1>},
    {"endswith", 2, bi_substring_test<2>},
    {"indexof", 2, bi_indexof},
    {"lower", 1, bi_lower},
    {"upper", 1, bi_upper},
    {"split", 2, bi_split},
    {"replace", 3, bi_replace},
    {"substring", 3, bi_substring},
    {"trim", 2, bi_trim_cutset<0>},
    {"trim_left", 2, bi_trim_cutset<1>},
    {"trim_right", 2, bi_trim_cutset<2>},
    {"trim_prefix", 2, bi_trim_affix<true>},
    {"trim_suffix", 2, bi_trim_affix<false>},
    {"trim_space", 1, bi_trim_space},
    {"sprintf", 2, bi_sprintf},
    {"strings.count", 2, bi_strings_count},
    {"strings.any_prefix_match", 2, bi_any_affix_match<true>},
    {"strings.any_suffix_match", 2, bi_any_affix_match<false>},
    {"strings.reverse", 1, bi_strings_reverse},
    {"regex.match", 2, bi_regex_match, PatternArg::regex0},
    {"regex.is_valid", 1, bi_regex_is_valid},
    {"regex.find_n", 3, bi_regex_find_n, PatternArg::regex0},
    {"regex.find_all_string_submatch_n", 3, bi_regex_find_all_submatch, PatternArg::regex0},
    {"regex.split", 2, bi_regex_split, PatternArg::regex0},
    {"regex.replace", 3, bi_regex_replace, PatternArg::regex1},
    {"glob.match", 3, bi_glob_match, PatternArg::glob},
    {"glob.quote_meta", 1, bi_glob_quote_meta},
};

}  // namespace

std::span<const Builtin> text_builtins() { return kTextBuiltins; }

std::shared_ptr<const CompiledPattern> precompile_pattern(const Builtin& builtin, std::span<const Value> constants) {
  std::string regex;
  switch (builtin.pattern) {
    case PatternArg::none: return nullptr;
    case PatternArg::regex0:
    case PatternArg::regex1: {
      const std::size_t i = builtin.pattern == PatternArg::regex0 ? 0 : 1;
      if (i >= constants.size() || !constants[i].is_string()) return nullptr;
      regex = constants[i].as_string();
      break;
    }
    case PatternArg::glob: {
      std::vector<std::string> delims;
      if (constants.size() < 2 || !constants[0].is_string() || !read_glob_delimiters(constants[1], delims)) {
        return nullptr;
      }
      auto text = glob_to_regex(constants[0].as_string(), delims);
      if (!text) return nullptr;
      regex = std::move(*text);
      break;
    }
  }
  auto re = compile_regex(regex);
  if (!re) return nullptr;
  auto out = std::make_shared<CompiledPattern>();
  out->regex = std::move(*re);
  return out;
}

}  // namespace zor::rego
