#include "lib/rego/parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "lib/rego/text.h"
#include "lib/unicode/unicode.h"

namespace zor::rego {

namespace {

using ast::Location;

enum class Tok : std::uint8_t {
  end,
  ident,
  number,
  string,
  lbrace,
  rbrace,
  lbrack,
  rbrack,
  lparen,
  rparen,
  dot,
  comma,
  semicolon,
  colon,
  assign,  // :=
  unify,   // =
  eq,
  neq,
  lt,
  lte,
  gt,
  gte,
  plus,
  minus,
  star,
  slash,
  percent,
  amp,
  pipe,
};

struct Token {
  Tok kind = Tok::end;
  Location loc;
  bool nl_before = false;  // a line break separates it from the previous token
  std::string_view text;
  Value value;  // numbers and strings
};

struct SyntaxError {
  Location loc;
  std::string message;
};

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

bool is_keyword(std::string_view s) {
  static constexpr std::string_view kKeywords[] = {"as",   "default", "else", "false", "import", "package",
                                                   "not",  "null",    "true", "with",  "some",   "in",
                                                   "every", "contains", "if"};
  for (auto k : kKeywords) {
    if (s == k) return true;
  }
  return false;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {
    if (src_.starts_with("\xEF\xBB\xBF")) {
      pos_ = 3;
    }
  }

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      Token t = next();
      out.push_back(t);
      if (t.kind == Tok::end) break;
    }
    return out;
  }

 private:
  std::string_view src_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;

  // Columns count bytes from 1.
  Location here() const { return Location{line_, static_cast<std::uint32_t>(pos_ - line_start_ + 1)}; }

  [[noreturn]] void fail(Location loc, std::string message) { throw SyntaxError{loc, std::move(message)}; }

  void newline() {
    ++line_;
    line_start_ = pos_;
  }

  Token next() {
    bool nl = false;
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c == '\n') {
        ++pos_;
        newline();
        nl = true;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
    Token t;
    t.nl_before = nl;
    t.loc = here();
    if (pos_ >= src_.size()) {
      t.kind = Tok::end;
      return t;
    }
    const std::size_t start = pos_;
    const char c = src_[pos_];
    if (is_ident_start(c)) {
      while (pos_ < src_.size() && is_ident_char(src_[pos_])) ++pos_;
      t.kind = Tok::ident;
      t.text = src_.substr(start, pos_ - start);
      return t;
    }
    if (is_digit(c)) {
      return number(t);
    }
    if (c == '"') {
      return string(t);
    }
    if (c == '`') {
      return raw_string(t);
    }
    auto two = [&](char second) { return pos_ + 1 < src_.size() && src_[pos_ + 1] == second; };
    auto punct = [&](Tok kind, std::size_t len) {
      t.kind = kind;
      t.text = src_.substr(pos_, len);
      pos_ += len;
      return t;
    };
    switch (c) {
      case '{': return punct(Tok::lbrace, 1);
      case '}': return punct(Tok::rbrace, 1);
      case '[': return punct(Tok::lbrack, 1);
      case ']': return punct(Tok::rbrack, 1);
      case '(': return punct(Tok::lparen, 1);
      case ')': return punct(Tok::rparen, 1);
      case '.': return punct(Tok::dot, 1);
      case ',': return punct(Tok::comma, 1);
      case ';': return punct(Tok::semicolon, 1);
      case ':': return two('=') ? punct(Tok::assign, 2) : punct(Tok::colon, 1);
      case '=': return two('=') ? punct(Tok::eq, 2) : punct(Tok::unify, 1);
      case '!':
        if (two('=')) return punct(Tok::neq, 2);
        break;
      case '<': return two('=') ? punct(Tok::lte, 2) : punct(Tok::lt, 1);
      case '>': return two('=') ? punct(Tok::gte, 2) : punct(Tok::gt, 1);
      case '+': return punct(Tok::plus, 1);
      case '-': return punct(Tok::minus, 1);
      case '*': return punct(Tok::star, 1);
      case '/': return punct(Tok::slash, 1);
      case '%': return punct(Tok::percent, 1);
      case '&': return punct(Tok::amp, 1);
      case '|': return punct(Tok::pipe, 1);
      default: break;
    }
    char32_t cp;
    decode_utf8(src_, pos_, cp, nullptr);
    std::string shown;
    append_utf8(shown, cp);
    fail(t.loc, "unexpected character '" + shown + "'");
  }

  Token number(Token t) {
    const std::size_t start = pos_;
    bool integral = true;
    while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    if (pos_ - start > 1 && src_[start] == '0') {
      fail(t.loc, "invalid number: leading zero");
    }
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && is_digit(src_[pos_ + 1])) {
      integral = false;
      ++pos_;
      while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
      if (p >= src_.size() || !is_digit(src_[p])) {
        fail(t.loc, "invalid number: missing exponent digits");
      }
      integral = false;
      pos_ = p;
      while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && is_ident_start(src_[pos_])) {
      fail(t.loc, "invalid number: letters after digits");
    }
    t.kind = Tok::number;
    t.text = src_.substr(start, pos_ - start);
    t.value = parse_number(t.text, integral, t.loc);
    return t;
  }

  Value parse_number(std::string_view text, bool integral, Location loc) {
    if (integral) {
      if (auto v = decimal_int128(text)) return Value::integer(*v);
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || !std::isfinite(d)) {
      fail(loc, "number out of range: " + std::string(text));
    }
    return Value::floating(d);
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  int read_hex4(Location loc) {
    if (pos_ + 4 > src_.size()) fail(loc, "invalid escape in string: \\u needs four hexadecimal digits");
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(src_[pos_ + static_cast<std::size_t>(i)]);
      if (h < 0) fail(loc, "invalid escape in string: \\u needs four hexadecimal digits");
      v = v * 16 + h;
    }
    pos_ += 4;
    return v;
  }

  Token string(Token t) {
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= src_.size()) fail(t.loc, "unterminated string");
      const char c = src_[pos_];
      if (c == '"') {
        ++pos_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        fail(here(), c == '\n' ? "unterminated string (line break inside a string)" : "control character in string");
      }
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      const Location esc = here();
      ++pos_;
      if (pos_ >= src_.size()) fail(t.loc, "unterminated string");
      const char e = src_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = static_cast<char32_t>(read_hex4(esc));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate pairs with a following \u low surrogate.
            if (pos_ + 6 <= src_.size() && src_[pos_] == '\\' && src_[pos_ + 1] == 'u') {
              const std::size_t save = pos_;
              pos_ += 2;
              const auto low = static_cast<char32_t>(read_hex4(esc));
              if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          append_utf8(out, cp);
          break;
        }
        default: {
          std::string shown(1, e);
          fail(esc, "invalid escape in string: \\" + shown);
        }
      }
    }
    t.kind = Tok::string;
    t.text = src_.substr(start, pos_ - start);
    t.value = Value::string(std::move(out));
    return t;
  }

  Token raw_string(Token t) {
    const std::size_t start = pos_;
    ++pos_;
    const std::size_t close = src_.find('`', pos_);
    if (close == std::string_view::npos) fail(t.loc, "unterminated raw string");
    std::string out(src_.substr(pos_, close - pos_));
    for (std::size_t i = pos_; i < close; ++i) {
      if (src_[i] == '\n') {
        pos_ = i + 1;
        newline();
      }
    }
    pos_ = close + 1;
    t.kind = Tok::string;
    t.text = src_.substr(start, pos_ - start);
    t.value = Value::string(std::move(out));
    return t;
  }
};

std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::end: return "end of file";
    case Tok::ident: return is_keyword(t.text) ? "keyword '" + std::string(t.text) + "'" : "name '" + std::string(t.text) + "'";
    case Tok::number: return "number " + std::string(t.text);
    case Tok::string: return "string";
    default: return "'" + std::string(t.text) + "'";
  }
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  ast::Module module() {
    ast::Module m;
    expect_keyword("package");
    m.package_loc = peek().loc;
    m.package = path("package");
    end_of_line();
    while (at_keyword("import")) {
      parse_import(m);
      end_of_line();
    }
    module_ = &m;
    while (peek().kind != Tok::end) {
      if (at_keyword("package")) fail(peek(), "a module holds one package declaration");
      if (at_keyword("import")) fail(peek(), "imports must come before the rules");
      m.rules.push_back(rule());
      end_of_line();
    }
    return m;
  }

 private:
  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool newline_ends_ = true;  // a line break ends the current literal or rule
  bool pipe_ok_ = true;       // '|' is the union operator (not a comprehension bar)
  const ast::Module* module_ = nullptr;

  // Entering a nested construct: bounds the nesting and sets how line breaks
  // and '|' are read inside it.
  class Nest {
   public:
    Nest(Parser& p, bool newline_ends, bool pipe_ok)
        : p_(p), newline_ends_(p.newline_ends_), pipe_ok_(p.pipe_ok_) {
      if (++p_.depth_ > kMaxSyntaxNesting) {
        --p_.depth_;
        p_.fail(p_.peek(), "nesting is deeper than " + std::to_string(kMaxSyntaxNesting) + " levels");
      }
      p_.newline_ends_ = newline_ends;
      p_.pipe_ok_ = pipe_ok;
    }
    ~Nest() {
      --p_.depth_;
      p_.newline_ends_ = newline_ends_;
      p_.pipe_ok_ = pipe_ok_;
    }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
    bool newline_ends_;
    bool pipe_ok_;
  };

  const Token& peek(std::size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token& advance() {
    const Token& t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool at(Tok kind) const { return peek().kind == kind; }
  bool at_keyword(std::string_view kw) const { return peek().kind == Tok::ident && peek().text == kw; }
  // The next token continues the current construct (no line break ends it).
  bool continues() const { return !(newline_ends_ && peek().nl_before); }

  [[noreturn]] void fail(const Token& t, std::string message) { throw SyntaxError{t.loc, std::move(message)}; }

  const Token& expect(Tok kind, std::string_view what) {
    if (!at(kind)) fail(peek(), "expected " + std::string(what) + ", found " + describe(peek()));
    return advance();
  }
  void expect_keyword(std::string_view kw) {
    if (!at_keyword(kw)) fail(peek(), "expected '" + std::string(kw) + "', found " + describe(peek()));
    advance();
  }
  std::string name(std::string_view what) {
    if (!at(Tok::ident)) fail(peek(), "expected " + std::string(what) + ", found " + describe(peek()));
    if (is_keyword(peek().text)) fail(peek(), "keyword '" + std::string(peek().text) + "' cannot be a name");
    return std::string(advance().text);
  }
  void end_of_line() {
    if (!at(Tok::end) && !peek().nl_before) {
      fail(peek(), "unexpected " + describe(peek()) + "; expected a line break");
    }
  }

  // a.b.c or a["b"].c
  std::vector<std::string> path(std::string_view what) {
    std::vector<std::string> out;
    out.push_back(name(what));
    for (;;) {
      if (at(Tok::dot) && !peek().nl_before) {
        advance();
        if (!at(Tok::ident)) fail(peek(), "expected a name after '.', found " + describe(peek()));
        out.emplace_back(advance().text);
      } else if (at(Tok::lbrack) && !peek().nl_before) {
        advance();
        const Token& s = expect(Tok::string, "a string");
        out.push_back(s.value.as_string());
        expect(Tok::rbrack, "']'");
      } else {
        break;
      }
    }
    return out;
  }

  void parse_import(ast::Module& m) {
    const Token& start = advance();
    ast::Import imp;
    imp.loc = start.loc;
    const Token& first = peek();
    imp.path = path("an import path");
    std::string alias;
    if (at_keyword("as") && !peek().nl_before) {
      advance();
      alias = name("an import alias");
    }
    const std::string& root = imp.path[0];
    if (root == "rego") {
      if (imp.path.size() != 2 || imp.path[1] != "v1" || !alias.empty()) {
        fail(first, "unsupported import; the only import of rego is 'import rego.v1'");
      }
      m.rego_v1 = true;
      return;
    }
    if (root == "future") {
      const bool ok = imp.path.size() >= 2 && imp.path[1] == "keywords" &&
                      (imp.path.size() == 2 ||
                       (imp.path.size() == 3 && (imp.path[2] == "in" || imp.path[2] == "if" ||
                                                 imp.path[2] == "contains" || imp.path[2] == "every")));
      if (!ok || !alias.empty()) fail(first, "unsupported import of future keywords");
      m.future_keywords = true;
      return;
    }
    if (root != "data" && root != "input") {
      fail(first, "unsupported import; imports name data, input, rego.v1 or future.keywords");
    }
    if (imp.path.size() == 1 && alias.empty()) {
      return;  // `import data` and `import input` change nothing
    }
    imp.alias = alias.empty() ? imp.path.back() : alias;
    if (is_keyword(imp.alias)) fail(first, "import alias '" + imp.alias + "' is a keyword");
    m.imports.push_back(std::move(imp));
  }

  // ---- rules ----------------------------------------------------------------

  ast::Rule rule() {
    ast::Rule r;
    r.loc = peek().loc;
    if (at_keyword("default")) {
      advance();
      r.is_default = true;
      r.name = name("a rule name");
      if (at(Tok::lparen)) {
        r.kind = ast::RuleKind::function;
        r.params = params();
      }
      if (!at(Tok::assign) && !at(Tok::unify)) fail(peek(), "expected ':=' or '=' after the default rule's name");
      advance();
      r.value = expr();
      return r;
    }
    if (!at(Tok::ident)) fail(peek(), "expected a rule, found " + describe(peek()));
    r.name = name("a rule name");
    if (at(Tok::dot) && !peek().nl_before) {
      fail(peek(), "rule heads with dotted names are not supported");
    }
    bool bracket = false;
    bool contains = false;
    if (at(Tok::lparen) && !peek().nl_before) {
      r.kind = ast::RuleKind::function;
      r.params = params();
    } else if (at(Tok::lbrack) && !peek().nl_before) {
      advance();
      {
        Nest n(*this, false, true);
        r.key = expr();
      }
      expect(Tok::rbrack, "']'");
      bracket = true;
      if (at(Tok::lbrack) && !peek().nl_before) fail(peek(), "rule heads with more than one key are not supported");
    } else if (at_keyword("contains") && !peek().nl_before) {
      advance();
      r.kind = ast::RuleKind::partial_set;
      r.key = expr();
      contains = true;
    }
    if ((at(Tok::assign) || at(Tok::unify)) && !peek().nl_before) {
      if (contains) fail(peek(), "a 'contains' rule has no value");
      advance();
      r.value = expr();
    }
    const bool has_if = at_keyword("if");
    r.body = rule_body();
    if (bracket) {
      if (r.value) {
        r.kind = ast::RuleKind::partial_object;
      } else if (has_if && !(module_->future_keywords && !module_->rego_v1)) {
        // name[key] if ...: an object whose members are true (set syntax
        // with `if` only where future keywords are imported without rego.v1).
        r.kind = ast::RuleKind::partial_object;
      } else {
        r.kind = ast::RuleKind::partial_set;
      }
      if (r.kind == ast::RuleKind::partial_set && module_->rego_v1) {
        fail(toks_[pos_], "partial set rules need 'contains' under rego.v1");
      }
    }
    if (!r.body && !r.value && r.kind != ast::RuleKind::partial_set) {
      fail(peek(), "rule '" + r.name + "' has neither a value nor a body");
    }
    while (at_keyword("else")) {
      const Token& e = advance();
      if (r.kind != ast::RuleKind::complete && r.kind != ast::RuleKind::function) {
        fail(e, "'else' applies only to complete rules and functions");
      }
      ast::ElseBranch branch;
      branch.loc = e.loc;
      if ((at(Tok::assign) || at(Tok::unify)) && !peek().nl_before) {
        advance();
        branch.value = expr();
      }
      branch.body = rule_body();
      r.elses.push_back(std::move(branch));
    }
    return r;
  }

  std::vector<ast::Term> params() {
    expect(Tok::lparen, "'('");
    std::vector<ast::Term> out;
    Nest n(*this, false, true);
    if (!at(Tok::rparen)) {
      for (;;) {
        out.push_back(expr());
        if (!at(Tok::comma)) break;
        advance();
        if (at(Tok::rparen)) break;
      }
    }
    expect(Tok::rparen, "')'");
    return out;
  }

  // After a rule head: `if { ... }`, `if <literal>`, `{ ... }` or nothing.
  std::optional<ast::Body> rule_body() {
    if (at_keyword("if")) {
      advance();
      if (at(Tok::lbrace)) {
        return block();
      }
      ast::Body b;
      b.loc = peek().loc;
      b.literals.push_back(literal());
      return b;
    }
    if (at(Tok::lbrace)) {
      if (module_->rego_v1) fail(peek(), "'if' is required before a rule body under rego.v1");
      return block();
    }
    return std::nullopt;
  }

  // { literal (; | newline) literal ... }
  ast::Body block() {
    const Token& open = expect(Tok::lbrace, "'{'");
    ast::Body b = query(Tok::rbrace, open);
    expect(Tok::rbrace, "'}'");
    return b;
  }

  // Literals up to (not including) `close`.
  ast::Body query(Tok close, const Token& open) {
    Nest n(*this, true, true);
    ast::Body b;
    b.loc = open.loc;
    if (at(close)) fail(peek(), "empty body");
    for (;;) {
      b.literals.push_back(literal());
      if (at(Tok::semicolon)) {
        advance();
        if (at(close)) break;
        continue;
      }
      if (at(close)) break;
      if (!peek().nl_before) fail(peek(), "unexpected " + describe(peek()) + "; expected ';' or a line break");
    }
    return b;
  }

  // ---- literals -------------------------------------------------------------

  ast::Literal literal() {
    ast::Literal lit;
    lit.loc = peek().loc;
    if (at_keyword("some")) {
      advance();
      std::vector<ast::Term> items;
      items.push_back(relation());
      while (at(Tok::comma) && continues()) {
        advance();
        items.push_back(relation());
      }
      if (at_keyword("in") && continues()) {
        advance();
        if (items.size() > 2) fail(peek(), "'some ... in' takes one or two variables");
        lit.kind = ast::LiteralKind::some_in;
        lit.has_key = items.size() == 2;
        if (!lit.has_key) lit.terms.emplace_back();
        for (auto& t : items) lit.terms.push_back(std::move(t));
        lit.terms.push_back(relation());
        return lit;
      }
      for (const auto& t : items) {
        if (t.kind != ast::TermKind::var) fail(peek(), "'some' declares variables; expected 'in' after a term");
      }
      lit.kind = ast::LiteralKind::some_decl;
      lit.terms = std::move(items);
      return lit;
    }
    if (at_keyword("every")) {
      advance();
      std::vector<ast::Term> items;
      items.push_back(relation());
      if (at(Tok::comma)) {
        advance();
        items.push_back(relation());
      }
      for (const auto& t : items) {
        if (t.kind != ast::TermKind::var) fail(peek(), "'every' binds variables, not other terms");
      }
      expect_keyword("in");
      lit.kind = ast::LiteralKind::every;
      lit.has_key = items.size() == 2;
      if (!lit.has_key) lit.terms.emplace_back();
      for (auto& t : items) lit.terms.push_back(std::move(t));
      lit.terms.push_back(relation());
      lit.body = std::make_shared<ast::Body>(block());
      return lit;
    }
    if (at_keyword("not")) {
      advance();
      if (at_keyword("some") || at_keyword("not")) {
        fail(peek(), "'not' applies to an expression");
      }
      lit.kind = ast::LiteralKind::negation;
      lit.inner = std::make_shared<ast::Literal>(at_keyword("every") ? literal() : simple_literal(false));
      return lit;
    }
    return simple_literal(true);
  }

  // expr, expr := expr, expr = expr, and the key-value membership k, v in c.
  ast::Literal simple_literal(bool allow_assign) {
    ast::Literal lit;
    lit.loc = peek().loc;
    if (at(Tok::minus)) {
      fail(peek(), "a literal may not begin with '-'; write the expression on one line or in parentheses");
    }
    ast::Term first = expr();
    if (at(Tok::comma) && continues()) {
      advance();
      ast::Term value = relation();
      if (!at_keyword("in")) fail(peek(), "expected 'in' after 'key, value'");
      const Token& in = advance();
      ast::Term call = operator_call(in, "internal.member_3");
      call.items.push_back(std::move(first));
      call.items.push_back(std::move(value));
      call.items.push_back(relation());
      first = std::move(call);
      // `in` associates to the left: `k, v in c in d` asks whether the
      // first membership's answer is in d.
      while (at_keyword("in") && continues()) {
        const Token& next = advance();
        ast::Term rhs = relation();
        first = make_binary(next, "internal.member_2", std::move(first), std::move(rhs));
      }
    }
    if (at(Tok::assign) && continues()) {
      if (!allow_assign) fail(peek(), "':=' cannot be negated");
      advance();
      lit.kind = ast::LiteralKind::assign;
      lit.terms.push_back(std::move(first));
      lit.terms.push_back(expr());
    } else if (at(Tok::unify) && continues()) {
      advance();
      lit.kind = ast::LiteralKind::unify;
      lit.terms.push_back(std::move(first));
      lit.terms.push_back(expr());
    } else {
      lit.kind = ast::LiteralKind::expr;
      lit.terms.push_back(std::move(first));
    }
    if (at_keyword("with") && continues()) fail(peek(), "'with' is not supported");
    return lit;
  }

  // ---- expressions ----------------------------------------------------------

  static ast::Term operator_call(const Token& t, std::string_view builtin) {
    ast::Term call;
    call.kind = ast::TermKind::call;
    call.loc = t.loc;
    call.op = true;
    call.function = {std::string(builtin)};
    return call;
  }

  // Binary operators by precedence climbing (one frame per level of
  // brackets, not one per precedence level): `in` binds loosest, then the
  // comparisons, |, &, + and -, and * / % tightest; all associate left.
  ast::Term expr() { return binary(0); }
  ast::Term relation() { return binary(1); }

  // The operator at the current token: its built-in and precedence, or -1.
  int operator_at(std::string_view& fn) const {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::ident:
        if (t.text == "in") {
          fn = "internal.member_2";
          return 0;
        }
        return -1;
      case Tok::eq: fn = "equal"; return 1;
      case Tok::neq: fn = "neq"; return 1;
      case Tok::lt: fn = "lt"; return 1;
      case Tok::lte: fn = "lte"; return 1;
      case Tok::gt: fn = "gt"; return 1;
      case Tok::gte: fn = "gte"; return 1;
      case Tok::pipe:
        if (!pipe_ok_) return -1;
        fn = "or";
        return 2;
      case Tok::amp: fn = "and"; return 3;
      case Tok::plus: fn = "plus"; return 4;
      case Tok::minus: fn = "minus"; return 4;
      case Tok::star: fn = "mul"; return 5;
      case Tok::slash: fn = "div"; return 5;
      case Tok::percent: fn = "rem"; return 5;
      default: return -1;
    }
  }

  ast::Term binary(int min_prec) {
    ast::Term lhs = unary();
    for (;;) {
      if (!continues()) break;
      std::string_view fn;
      const int prec = operator_at(fn);
      if (prec < 0 || prec < min_prec) break;
      const Token& op = advance();
      ast::Term rhs = binary(prec + 1);
      lhs = make_binary(op, fn, std::move(lhs), std::move(rhs));
    }
    return lhs;
  }

  static ast::Term make_binary(const Token& t, std::string_view builtin, ast::Term lhs, ast::Term rhs) {
    ast::Term call = operator_call(t, builtin);
    call.items.reserve(2);
    call.items.push_back(std::move(lhs));
    call.items.push_back(std::move(rhs));
    return call;
  }

  ast::Term unary() {
    if (at(Tok::minus)) {
      const Token& minus = advance();
      if (!at(Tok::number)) fail(minus, "unary minus applies only to number literals");
      const Token& num = advance();
      ast::Term t;
      t.kind = ast::TermKind::scalar;
      t.loc = minus.loc;
      if (num.value.is_integer()) {
        t.value = Value::integer(-*num.value.as_integer());
      } else {
        t.value = Value::floating(-num.value.as_double());
      }
      return postfix(std::move(t), false);
    }
    return postfix(primary(), true);
  }

  ast::Term postfix(ast::Term t, bool callable_start) {
    // Calls are made on a name or a dotted name (regex.match, data.lib.f).
    bool callable = callable_start && t.kind == ast::TermKind::var;
    for (;;) {
      if (!continues()) break;
      if (at(Tok::dot)) {
        const Token& dot = advance();
        if (!at(Tok::ident)) fail(peek(), "expected a name after '.', found " + describe(peek()));
        const Token& field = advance();
        ast::Term seg;
        seg.kind = ast::TermKind::scalar;
        seg.loc = field.loc;
        seg.value = Value::string(std::string(field.text));
        t = append_segment(std::move(t), std::move(seg), dot.loc);
      } else if (at(Tok::lbrack)) {
        const Token& open = advance();
        ast::Term seg;
        {
          Nest n(*this, false, true);
          seg = expr();
        }
        expect(Tok::rbrack, "']'");
        t = append_segment(std::move(t), std::move(seg), open.loc);
        callable = false;
      } else if (at(Tok::lparen)) {
        if (!callable) fail(peek(), "only names and dotted names can be called");
        t = call(std::move(t));
        callable = false;
      } else {
        break;
      }
    }
    return t;
  }

  static ast::Term append_segment(ast::Term t, ast::Term seg, Location loc) {
    if (t.kind != ast::TermKind::ref) {
      ast::Term ref;
      ref.kind = ast::TermKind::ref;
      ref.loc = t.loc.line ? t.loc : loc;
      ref.items.push_back(std::move(t));
      t = std::move(ref);
    }
    t.items.push_back(std::move(seg));
    return t;
  }

  ast::Term call(ast::Term callee) {
    ast::Term c;
    c.kind = ast::TermKind::call;
    c.loc = callee.loc;
    if (callee.kind == ast::TermKind::var) {
      c.function.push_back(callee.name);
    } else {
      c.function.push_back(callee.items[0].name);
      for (std::size_t i = 1; i < callee.items.size(); ++i) {
        c.function.push_back(callee.items[i].value.as_string());
      }
    }
    advance();  // (
    Nest n(*this, false, true);
    if (!at(Tok::rparen)) {
      for (;;) {
        c.items.push_back(expr());
        if (!at(Tok::comma)) break;
        advance();
        if (at(Tok::rparen)) break;
      }
    }
    expect(Tok::rparen, "')'");
    return c;
  }

  ast::Term primary() {
    const Token& t = peek();
    ast::Term out;
    out.loc = t.loc;
    switch (t.kind) {
      case Tok::number:
      case Tok::string:
        out.kind = ast::TermKind::scalar;
        out.value = t.value;
        advance();
        return out;
      case Tok::ident: {
        if (t.text == "true" || t.text == "false") {
          out.kind = ast::TermKind::scalar;
          out.value = Value::boolean(t.text == "true");
          advance();
          return out;
        }
        if (t.text == "null") {
          out.kind = ast::TermKind::scalar;
          out.value = Value::null();
          advance();
          return out;
        }
        if (t.text == "set" && peek(1).kind == Tok::lparen && peek(2).kind == Tok::rparen && !peek(1).nl_before) {
          advance();
          advance();
          advance();
          out.kind = ast::TermKind::set;
          return out;
        }
        // `contains` is a keyword of rule heads and the name of a built-in.
        const bool call_of_contains = t.text == "contains" && peek(1).kind == Tok::lparen && !peek(1).nl_before;
        if (is_keyword(t.text) && !call_of_contains) fail(t, "unexpected " + describe(t));
        out.kind = ast::TermKind::var;
        out.name = std::string(t.text);
        advance();
        return out;
      }
      case Tok::lparen: {
        advance();
        ast::Term inner;
        {
          Nest n(*this, false, true);
          inner = expr();
        }
        expect(Tok::rparen, "')'");
        return inner;
      }
      case Tok::lbrack: return array();
      case Tok::lbrace: return braces();
      default: fail(t, "unexpected " + describe(t));
    }
  }

  ast::Term array() {
    const Token& open = advance();
    ast::Term out;
    out.loc = open.loc;
    out.kind = ast::TermKind::array;
    Nest n(*this, false, false);
    if (at(Tok::rbrack)) {
      advance();
      return out;
    }
    ast::Term first = expr();
    if (at(Tok::pipe)) {
      const Token& bar = advance();
      out.kind = ast::TermKind::array_compr;
      out.items.push_back(std::move(first));
      out.body = std::make_shared<ast::Body>(query(Tok::rbrack, bar));
      expect(Tok::rbrack, "']'");
      return out;
    }
    pipe_ok_ = true;
    out.items.push_back(std::move(first));
    while (at(Tok::comma)) {
      advance();
      if (at(Tok::rbrack)) break;
      out.items.push_back(expr());
    }
    expect(Tok::rbrack, "']' or ','");
    return out;
  }

  ast::Term braces() {
    const Token& open = advance();
    ast::Term out;
    out.loc = open.loc;
    out.kind = ast::TermKind::object;
    Nest n(*this, false, false);
    if (at(Tok::rbrace)) {
      advance();
      return out;
    }
    ast::Term first = expr();
    if (at(Tok::colon)) {
      advance();
      ast::Term value = expr();
      if (at(Tok::pipe)) {
        const Token& bar = advance();
        out.kind = ast::TermKind::object_compr;
        out.items.push_back(std::move(first));
        out.items.push_back(std::move(value));
        out.body = std::make_shared<ast::Body>(query(Tok::rbrace, bar));
        expect(Tok::rbrace, "'}'");
        return out;
      }
      pipe_ok_ = true;
      out.items.push_back(std::move(first));
      out.items.push_back(std::move(value));
      while (at(Tok::comma)) {
        advance();
        if (at(Tok::rbrace)) break;
        out.items.push_back(expr());
        expect(Tok::colon, "':'");
        out.items.push_back(expr());
      }
      expect(Tok::rbrace, "'}' or ','");
      return out;
    }
    if (at(Tok::pipe)) {
      const Token& bar = advance();
      out.kind = ast::TermKind::set_compr;
      out.items.push_back(std::move(first));
      out.body = std::make_shared<ast::Body>(query(Tok::rbrace, bar));
      expect(Tok::rbrace, "'}'");
      return out;
    }
    pipe_ok_ = true;
    out.kind = ast::TermKind::set;
    out.items.push_back(std::move(first));
    while (at(Tok::comma)) {
      advance();
      if (at(Tok::rbrace)) break;
      out.items.push_back(expr());
    }
    expect(Tok::rbrace, "'}' or ','");
    return out;
  }
};

}  // namespace

std::expected<ast::Module, std::string> parse_module(std::string_view name, std::string_view text) {
  try {
    if (!unicode::is_valid_utf8(text)) {
      return std::unexpected(std::string(name) + ": the module is not valid UTF-8");
    }
    Lexer lexer(text);
    Parser parser(lexer.run());
    ast::Module m = parser.module();
    m.name = std::string(name);
    return m;
  } catch (const SyntaxError& e) {
    return std::unexpected(std::string(name) + ":" + std::to_string(e.loc.line) + ":" + std::to_string(e.loc.column) +
                           ": " + e.message);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(name) + ": out of memory while parsing");
  }
}

}  // namespace zor::rego
