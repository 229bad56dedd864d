#include "common/json_text.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace zor {

namespace {

// A pointer into the text that also notes, in a place the reader can look at,
// how far the parser has read. Errors raised by the tree builder (depth,
// repeated members) have no position of their own; this gives them one.
class TrackedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  TrackedIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}

  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    ++at_;
    *reached_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackedIterator& a, const TrackedIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_ = nullptr;
  const char** reached_ = nullptr;
};

// Objects up to this size are searched for a repeated key member by member;
// larger ones keep a hash index, so no input makes the reader quadratic.
constexpr std::size_t kLinearKeySearch = 16;

// SipHash-1-3 of the name under a key drawn once per process: names chosen
// to collide under a fixed hash cannot be made for an unknown key, so no
// text turns the index into a list.
std::uint64_t name_hash(std::string_view name) {
  static const std::array<std::uint64_t, 2> key = [] {
    std::random_device source;
    std::array<std::uint64_t, 2> words{};
    for (auto& word : words) {
      word = (std::uint64_t{source()} << 32) ^ source();
    }
    return words;
  }();
  const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
  std::uint64_t v3 = 0x7465646279746573ULL ^ key[1];
  const auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t whole = name.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t m = 0;
    std::memcpy(&m, name.data() + at, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t{name.size() & 0xFF} << 56;
  for (std::size_t i = whole; i < name.size(); ++i) {
    last |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * (i - whole));
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// An object's members while it is read.
using StagedMembers = std::vector<std::pair<std::string, Json>>;

// The members of a large object by name: open addressing over the members'
// positions, names compared in the members themselves (none is copied).
class MemberIndex {
 public:
  using Members = StagedMembers;

  explicit MemberIndex(const Members& members) {
    grow(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      place(name_hash(members[i].first), i);
    }
  }

  std::optional<std::size_t> find(std::string_view name, std::uint64_t hash, const Members& members) const {
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.position == kEmpty) {
        return std::nullopt;
      }
      if (slot.hash == hash && members[slot.position].first == name) {
        return slot.position;
      }
    }
  }

  // Adds the member at `position`, whose name's hash is `hash`.
  void add(std::uint64_t hash, std::size_t position, const Members& members) {
    if (2 * (used_ + 1) > slots_.size()) {
      grow(used_ + 1);
      for (std::size_t i = 0; i < position; ++i) {
        place(name_hash(members[i].first), i);
      }
    }
    place(hash, position);
  }

 private:
  static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t position = kEmpty;
  };

  // Empties the table, sized for at least `count` members at half load.
  void grow(std::size_t count) {
    std::size_t size = 64;
    while (size < 2 * count) {
      size *= 2;
    }
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    used_ = 0;
  }

  void place(std::uint64_t hash, std::size_t position) {
    std::size_t at = hash & mask_;
    while (slots_[at].position != kEmpty) {
      at = (at + 1) & mask_;
    }
    slots_[at] = Slot{hash, position};
    ++used_;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

using detail::JsonBuildFailure;

// nlohmann's texts start with "[json.exception.parse_error.101] parse error at
// line 1, column 2: "; the position is ours to give.
std::string description_of(const char* what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    if (const auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  if (text.starts_with("parse error")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    }
  }
  return std::string(text);
}

class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  TreeBuilder(std::size_t max_depth, bool refuse_duplicate_members, const char* begin, const char* const* reached,
              RepeatedMembers* repeated, std::size_t repeated_budget, std::size_t max_values,
              NumberTexts* number_texts)
      : max_depth_(max_depth), refuse_duplicate_members_(refuse_duplicate_members), begin_(begin), reached_(reached),
        repeated_(repeated), repeated_budget_(repeated_budget), max_values_(max_values),
        number_texts_(number_texts), track_pointers_(repeated != nullptr || number_texts != nullptr) {
    if (number_texts_ != nullptr) {
      for (const std::string& pointer : number_texts_->wanted) {
        wanted_tokens_.push_back(pointer_tokens(pointer));
      }
    }
  }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) {
    // Only "-0" reads as the signed integer zero ("0" is unsigned).
    if (value == 0 && number_texts_ != nullptr) {
      keep_number_text("-0");
    }
    return put(Json(value));
  }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) { return number_float_text(value, text); }
  bool number_float_text(number_float_t value, std::string_view text) {
    if (number_texts_ != nullptr) {
      keep_number_text(text);
    }
    return put(Json(value));
  }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t&) { return fail(JsonBuildFailure::Kind::other, "binary values are not JSON text"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (!counted()) {
      return false;
    }
    Frame& frame = stack_.back();
    StagedMembers& members = frame.members;
    std::optional<std::size_t> found;
    std::uint64_t hash = 0;
    if (frame.index) {
      hash = name_hash(name);
      found = frame.index->find(name, hash, members);
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == name) {
          found = i;
          break;
        }
      }
    }
    if (found) {
      if (refuse_duplicate_members_) {
        return fail(JsonBuildFailure::Kind::duplicate, name);
      }
      note_repeat(frame);
      slot_ = &members[*found].second;
      slot_name_ = &members[*found].first;
      return true;
    }
    members.emplace_back(std::move(name), Json());
    if (frame.index) {
      frame.index->add(hash, members.size() - 1, members);
    } else if (members.size() > kLinearKeySearch) {
      frame.index = std::make_unique<MemberIndex>(members);
    }
    slot_ = &members.back().second;
    slot_name_ = &members.back().first;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    if (!failure_) {
      failure_ = JsonBuildFailure{JsonBuildFailure::Kind::syntax, error.what(), position};
    }
    return false;
  }

  Json& root() { return root_; }
  std::optional<JsonBuildFailure>& failure() { return failure_; }

  // A failure of the builder itself, placed where the parser had read to.
  bool fail(JsonBuildFailure::Kind kind, std::string what) {
    if (!failure_) {
      failure_ = JsonBuildFailure{kind, std::move(what), static_cast<std::size_t>(*reached_ - begin_)};
    }
    return false;
  }

 private:
  struct Frame {
    Json* node;
    // An object's members while it is read, names movable (the map's own
    // are const, so its vector copies every member each time it grows);
    // they go into the object, in one move each, when it closes.
    StagedMembers members = {};
    std::unique_ptr<MemberIndex> index = {};
    // Only while repeats are recorded: the escaped pointer token that leads
    // from the parent to this container, and whether a repeat was noted.
    std::string token = {};
    bool repeat_noted = false;
  };

  // The escaped reference token of the place the next value goes.
  std::string next_token() const {
    if (stack_.empty()) {
      return {};
    }
    const Json* parent = stack_.back().node;
    if (parent->is_array()) {
      return std::to_string(parent->size());
    }
    std::string token;
    for (const char c : *slot_name_) {
      if (c == '~') {
        token += "~0";
      } else if (c == '/') {
        token += "~1";
      } else {
        token += c;
      }
    }
    return token;
  }

  // The escaped reference tokens of a JSON pointer ("/a/b" gives "a", "b").
  static std::vector<std::string> pointer_tokens(std::string_view pointer) {
    std::vector<std::string> tokens;
    while (pointer.starts_with('/')) {
      pointer.remove_prefix(1);
      const std::size_t end = pointer.find('/');
      tokens.emplace_back(pointer.substr(0, end));
      pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    }
    return tokens;
  }

  // Keeps the text of the number about to be placed when its place is a
  // wanted one.
  void keep_number_text(std::string_view text) {
    const std::size_t depth = stack_.size();
    for (std::size_t w = 0; w < wanted_tokens_.size(); ++w) {
      const std::vector<std::string>& tokens = wanted_tokens_[w];
      if (tokens.size() != depth) {
        continue;
      }
      bool same = true;
      for (std::size_t i = 1; i < depth && same; ++i) {
        same = stack_[i].token == tokens[i - 1];
      }
      if (!same || (depth > 0 && next_token() != tokens.back())) {
        continue;
      }
      // The lexer writes the decimal point of the C library's locale; the
      // text keeps the one JSON has.
      std::string kept(text);
      for (char& c : kept) {
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E')) {
          c = '.';
        }
      }
      const std::string& pointer = number_texts_->wanted[w];
      for (auto& entry : number_texts_->found) {
        if (entry.first == pointer) {
          entry.second = std::move(kept);
          return;
        }
      }
      number_texts_->found.emplace_back(pointer, std::move(kept));
      return;
    }
  }

  void note_repeat(Frame& frame) {
    if (repeated_ == nullptr || frame.repeat_noted || repeated_->incomplete) {
      return;
    }
    frame.repeat_noted = true;
    std::size_t size = 0;
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      size += 1 + stack_[i].token.size();
    }
    if (size > repeated_budget_) {
      repeated_->incomplete = true;
      return;
    }
    repeated_budget_ -= size;
    std::string pointer;
    pointer.reserve(size);
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      pointer += '/';
      pointer += stack_[i].token;
    }
    repeated_->pointers.push_back(std::move(pointer));
  }

  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* parent = stack_.back().node;
    if (parent->is_array()) {
      auto& items = parent->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool counted() {
    if (values_ == max_values_) {
      return fail(JsonBuildFailure::Kind::too_many, {});
    }
    ++values_;
    return true;
  }

  bool put(Json&& value) {
    if (!counted()) {
      return false;
    }
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= max_depth_) {
      return fail(JsonBuildFailure::Kind::too_deep, {});
    }
    if (!counted()) {
      return false;
    }
    std::string token = track_pointers_ ? next_token() : std::string();
    Json* node = place(std::move(container));
    stack_.push_back(Frame{node, {}, nullptr, std::move(token)});
    return true;
  }

  bool close() {
    Frame& frame = stack_.back();
    if (frame.node->is_object()) {
      auto& members = static_cast<Json::object_t::Container&>(frame.node->get_ref<Json::object_t&>());
      members.reserve(frame.members.size());
      for (auto& [name, value] : frame.members) {
        members.emplace_back(std::move(name), std::move(value));
      }
    }
    stack_.pop_back();
    return true;
  }

  const std::size_t max_depth_;
  const bool refuse_duplicate_members_;
  const char* begin_;
  const char* const* reached_;
  Json root_;
  std::vector<Frame> stack_;
  Json* slot_ = nullptr;
  // The name of the member `slot_` belongs to.
  const std::string* slot_name_ = nullptr;
  std::optional<JsonBuildFailure> failure_;
  RepeatedMembers* repeated_;
  std::size_t repeated_budget_;
  const std::size_t max_values_;
  std::size_t values_ = 0;
  NumberTexts* number_texts_;
  std::vector<std::vector<std::string>> wanted_tokens_;
  // Whether frames keep the pointer tokens that lead to them.
  const bool track_pointers_;
};

// The reader for text that reads: one pass over the text, strings made at
// their final size, the tree built through the same builder. It answers
// only whether the whole text was one value; on any fault (or anything it
// does not read, such as a NUL after the value, which the library takes for
// the end) the library's reader reads the text again and words the fault,
// so both readers refuse and accept alike. The library's lexer keeps two
// growing copies of every token, which for a long text costs several times
// the text in fresh memory.
class FastReader {
 public:
  FastReader(std::string_view text, TreeBuilder& builder) : p_(text.data()), end_(text.data() + text.size()),
                                                            builder_(builder) {}

  bool read() {
    std::vector<char> open;  // '[' or '{' for each container being read
    for (;;) {
      // A value is due.
      skip_white_space();
      if (p_ == end_) {
        return false;
      }
      bool done = false;  // the value is read, containers may close
      switch (*p_) {
        case '{':
          ++p_;
          if (!builder_.start_object(std::size_t(-1))) {
            return false;
          }
          skip_white_space();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            builder_.end_object();
            done = true;
          } else {
            open.push_back('{');
            if (!member_key()) {
              return false;
            }
          }
          break;
        case '[':
          ++p_;
          if (!builder_.start_array(std::size_t(-1))) {
            return false;
          }
          skip_white_space();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            builder_.end_array();
            done = true;
          } else {
            open.push_back('[');
          }
          break;
        default:
          if (!scalar()) {
            return false;
          }
          done = true;
      }
      if (!done) {
        continue;
      }
      // After a value: close what ends here, then the next value is due.
      for (;;) {
        skip_white_space();
        if (open.empty()) {
          return p_ == end_;
        }
        if (p_ == end_) {
          return false;
        }
        if (*p_ == ',') {
          ++p_;
          if (open.back() == '{' && !member_key()) {
            return false;
          }
          break;
        }
        if (*p_ != (open.back() == '[' ? ']' : '}')) {
          return false;
        }
        ++p_;
        if (open.back() == '[') {
          builder_.end_array();
        } else {
          builder_.end_object();
        }
        open.pop_back();
      }
    }
  }

 private:
  void skip_white_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }

  // A member's name and the ":" after it.
  bool member_key() {
    skip_white_space();
    std::string name;
    if (p_ == end_ || *p_ != '"' || !string_text(name) || !builder_.key(name)) {
      return false;
    }
    skip_white_space();
    if (p_ == end_ || *p_ != ':') {
      return false;
    }
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"': {
        std::string text;
        return string_text(text) && builder_.string(text);
      }
      case 't':
        return literal("true") && builder_.boolean(true);
      case 'f':
        return literal("false") && builder_.boolean(false);
      case 'n':
        return literal("null") && builder_.null();
      default:
        return number();
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // As the library reads numbers: an integer in 64 bits when it fits
  // (strtoll, strtoull), else a double (strtod), which must be finite.
  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
    }
    if (p_ == end_ || !digit(*p_)) {
      return false;
    }
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) {
        ++p_;
      }
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) {
        return false;
      }
      while (p_ != end_ && digit(*p_)) {
        ++p_;
      }
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        ++p_;
      }
      if (p_ == end_ || !digit(*p_)) {
        return false;
      }
      while (p_ != end_ && digit(*p_)) {
        ++p_;
      }
    }
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    const std::size_t digits = text.size() - (negative ? 1 : 0);
    if (integer && digits <= 18) {
      // Fits 64 bits whatever the digits: what strtoll and strtoull give.
      std::uint64_t value = 0;
      for (const char c : text.substr(negative ? 1 : 0)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return negative ? builder_.number_integer(-static_cast<std::int64_t>(value)) : builder_.number_unsigned(value);
    }
    number_.assign(text);  // the C library reads up to a NUL
    char* stop = nullptr;
    if (integer) {
      errno = 0;
      if (negative) {
        const long long value = std::strtoll(number_.c_str(), &stop, 10);
        if (errno == 0) {
          return builder_.number_integer(value);
        }
      } else {
        const unsigned long long value = std::strtoull(number_.c_str(), &stop, 10);
        if (errno == 0) {
          return builder_.number_unsigned(value);
        }
      }
    }
    // The library hands strtod the locale's decimal point.
    if (const std::size_t point = number_.find('.'); point != std::string::npos) {
      number_[point] = decimal_point_;
    }
    const double value = std::strtod(number_.c_str(), &stop);
    return std::isfinite(value) && builder_.number_float_text(value, text);
  }

  // The length of the well-formed UTF-8 sequence at `at`, or 0.
  std::size_t utf8_sequence(const char* at) const {
    const Utf8Step step = decode_utf8_step(std::string_view(at, static_cast<std::size_t>(end_ - at)), 0);
    return step.valid ? step.length : 0;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  }

  // Four hexadecimal digits after "\u"; -1 when they are not there.
  long code_unit() {
    if (end_ - p_ < 4) {
      return -1;
    }
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int value = hex_digit(p_[i]);
      if (value < 0) {
        return -1;
      }
      unit = unit * 16 + value;
    }
    p_ += 4;
    return unit;
  }

  static void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // Whether [at, stop) is string text as it stands: no control character,
  // well-formed UTF-8. Eight printable ASCII bytes are passed at a time: a
  // byte of 0x80 or more, or one below 0x20 (whose subtraction borrows),
  // sets a high bit of the word or of the difference.
  bool plain_text(const char* at, const char* stop) const {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kSpace = 0x2020202020202020ULL;
    while (at != stop) {
      if (stop - at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        if ((((word - kSpace) | word) & kHigh) == 0) {
          at += 8;
          continue;
        }
        // Else the next byte is decided alone.
      }
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20) {
        return false;
      }
      if (c < 0x80) {
        ++at;
        continue;
      }
      // A sequence cannot run past the quote: none of its bytes is one.
      const std::size_t length = utf8_sequence(at);
      if (length == 0) {
        return false;
      }
      at += length;
    }
    return true;
  }

  // A string literal at p_ (its opening quote), decoded into `out`.
  bool string_text(std::string& out) {
    ++p_;
    const char* quote = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
    if (quote == nullptr) {
      return false;
    }
    // Most strings hold no escape: the literal then ends at its first
    // quote, its text is the bytes before it, and one pass checks them.
    if (std::memchr(p_, '\\', static_cast<std::size_t>(quote - p_)) == nullptr) {
      if (!plain_text(p_, quote)) {
        return false;
      }
      out.assign(p_, quote);
      p_ = quote + 1;
      return true;
    }
    // The text is at most as long as the literal: find its end first, so
    // the string is made once, at its size.
    const char* scan = p_;
    while (scan != end_ && *scan != '"') {
      if (*scan == '\\' && end_ - scan < 2) {
        return false;
      }
      scan += *scan == '\\' ? 2 : 1;
    }
    if (scan == end_) {
      return false;
    }
    out.reserve(static_cast<std::size_t>(scan - p_));
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
          break;
        }
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) {
        return false;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence(p_);
        if (length == 0) {
          return false;
        }
        out.append(p_, length);
        p_ += length;
        continue;
      }
      // An escape.
      ++p_;
      if (p_ == end_) {
        return false;
      }
      const char escaped = *p_++;
      switch (escaped) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          const long unit = code_unit();
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            return false;
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              return false;
            }
            p_ += 2;
            const long low = code_unit();
            if (low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<std::uint32_t>(low) - 0xDC00));
          } else {
            append_utf8(out, static_cast<std::uint32_t>(unit));
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* p_;
  const char* const end_;
  TreeBuilder& builder_;
  std::string number_;
  const char decimal_point_ = [] {
    const std::lconv* conventions = std::localeconv();
    return conventions->decimal_point == nullptr ? '.' : *conventions->decimal_point;
  }();
};

JsonTextError error_at(std::string_view text, std::string description, std::size_t offset) {
  JsonTextError error{std::move(description), 1, 0};
  if (offset > text.size()) {
    offset = text.size();
  }
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++error.line;
      error.column = 0;
    } else {
      ++error.column;
    }
  }
  return error;
}

}  // namespace

const std::string* NumberTexts::text_at(std::string_view pointer) const {
  for (const auto& [place, text] : found) {
    if (place == pointer) {
      return &text;
    }
  }
  return nullptr;
}

std::string JsonTextError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace detail {

std::expected<Json, JsonBuildFailure> build_json_tree(std::string_view text, std::size_t max_depth,
                                                      bool refuse_duplicate_members,
                                                      RepeatedMembers* repeated_members, std::size_t max_values,
                                                      NumberTexts* number_texts) {
  if (auto read = build_json_tree_fast(text, max_depth, refuse_duplicate_members, repeated_members, max_values,
                                       number_texts)) {
    return std::move(*read);
  }
  return build_json_tree_by_library(text, max_depth, refuse_duplicate_members, repeated_members, max_values,
                                    number_texts);
}

std::optional<Json> build_json_tree_fast(std::string_view text, std::size_t max_depth, bool refuse_duplicate_members,
                                         RepeatedMembers* repeated_members, std::size_t max_values,
                                         NumberTexts* number_texts) {
  const char* reached = text.data();
  TreeBuilder builder(max_depth, refuse_duplicate_members, text.data(), &reached, repeated_members,
                      text.size() + 4096, max_values, number_texts);
  if (FastReader(text, builder).read() && !builder.failure()) {
    return std::move(builder.root());
  }
  // What the reading noted goes with it.
  if (repeated_members != nullptr) {
    *repeated_members = RepeatedMembers{};
  }
  if (number_texts != nullptr) {
    number_texts->found.clear();
  }
  return std::nullopt;
}

std::expected<Json, JsonBuildFailure> build_json_tree_by_library(std::string_view text, std::size_t max_depth,
                                                                 bool refuse_duplicate_members,
                                                                 RepeatedMembers* repeated_members,
                                                                 std::size_t max_values, NumberTexts* number_texts) {
  const char* reached = text.data();
  TreeBuilder builder(max_depth, refuse_duplicate_members, text.data(), &reached, repeated_members,
                      text.size() + 4096, max_values, number_texts);
  try {
    const bool ok = Json::sax_parse(TrackedIterator(text.data(), &reached),
                                    TrackedIterator(text.data() + text.size(), &reached), &builder,
                                    nlohmann::detail::input_format_t::json, /*strict=*/true,
                                    /*ignore_comments=*/false);
    if (ok && !builder.failure()) {
      return std::move(builder.root());
    }
  } catch (const std::exception& e) {
    builder.fail(JsonBuildFailure::Kind::other, e.what());
  }
  auto& failure = builder.failure();
  if (!failure) {
    failure = JsonBuildFailure{JsonBuildFailure::Kind::other, "the JSON text could not be read",
                               static_cast<std::size_t>(reached - text.data())};
  }
  return std::unexpected(std::move(*failure));
}

}  // namespace detail

std::expected<Json, JsonTextError> read_json_text(std::string_view text, const JsonTextOptions& options) {
  if (text.size() > options.max_bytes) {
    return std::unexpected(error_at(text,
                                    "JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                        std::to_string(options.max_bytes) + " bytes",
                                    options.max_bytes));
  }
  // The parser would skip a UTF-8 byte order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(error_at(text, "a byte order mark is not JSON text", 1));
  }
  if (options.number_texts != nullptr) {
    options.number_texts->found.clear();
  }
  auto tree = detail::build_json_tree(text, options.max_depth, options.refuse_duplicate_members,
                                      options.repeated_members, options.max_values, options.number_texts);
  if (tree) {
    return std::move(*tree);
  }
  std::string description;
  switch (tree.error().kind) {
    case JsonBuildFailure::Kind::syntax: description = description_of(tree.error().what.c_str()); break;
    case JsonBuildFailure::Kind::too_deep: description = "recursion limit exceeded"; break;
    case JsonBuildFailure::Kind::too_many:
      description = "more than " + std::to_string(options.max_values) + " values and names";
      break;
    case JsonBuildFailure::Kind::duplicate: description = "duplicate field `" + tree.error().what + "`"; break;
    case JsonBuildFailure::Kind::other: description = std::move(tree.error().what); break;
  }
  return std::unexpected(error_at(text, std::move(description), tree.error().offset));
}

}  // namespace zor
