#include "common/json_text.h"

#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
              RepeatedMembers* repeated = nullptr, std::size_t repeated_budget = 0)
      : max_depth_(max_depth), refuse_duplicate_members_(refuse_duplicate_members), begin_(begin), reached_(reached),
        repeated_(repeated), repeated_budget_(repeated_budget) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t&) { return fail(JsonBuildFailure::Kind::other, "binary values are not JSON text"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = stack_.back();
    // The members as the vector they are (the map's operator[] looks keys up).
    auto& members = static_cast<Json::object_t::Container&>(frame.node->get_ref<Json::object_t&>());
    std::optional<std::size_t> found;
    if (frame.index) {
      if (const auto it = frame.index->find(name); it != frame.index->end()) {
        found = it->second;
      }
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
    // The map's own emplace would search the members again; the search
    // above already did.
    members.emplace_back(name, Json());
    if (frame.index) {
      frame.index->emplace(std::move(name), members.size() - 1);
    } else if (members.size() > kLinearKeySearch) {
      frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) {
        frame.index->emplace(members[i].first, i);
      }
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
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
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

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= max_depth_) {
      return fail(JsonBuildFailure::Kind::too_deep, {});
    }
    std::string token = repeated_ != nullptr ? next_token() : std::string();
    Json* node = place(std::move(container));
    stack_.push_back(Frame{node, nullptr, std::move(token)});
    return true;
  }

  bool close() {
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

std::string JsonTextError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace detail {

std::expected<Json, JsonBuildFailure> build_json_tree(std::string_view text, std::size_t max_depth,
                                                      bool refuse_duplicate_members,
                                                      RepeatedMembers* repeated_members) {
  const char* reached = text.data();
  TreeBuilder builder(max_depth, refuse_duplicate_members, text.data(), &reached, repeated_members,
                      text.size() + 4096);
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
  auto tree = detail::build_json_tree(text, options.max_depth, options.refuse_duplicate_members,
                                      options.repeated_members);
  if (tree) {
    return std::move(*tree);
  }
  std::string description;
  switch (tree.error().kind) {
    case JsonBuildFailure::Kind::syntax: description = description_of(tree.error().what.c_str()); break;
    case JsonBuildFailure::Kind::too_deep: description = "recursion limit exceeded"; break;
    case JsonBuildFailure::Kind::duplicate: description = "duplicate field `" + tree.error().what + "`"; break;
    case JsonBuildFailure::Kind::other: description = std::move(tree.error().what); break;
  }
  return std::unexpected(error_at(text, std::move(description), tree.error().offset));
}

}  // namespace zor
