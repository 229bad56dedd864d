#include "driver/contract/jsonschema/document.h"

#include <bit>
#include <utility>

#include "driver/contract/jsonschema/names.h"

namespace zor::driver::contract::jsonschema {

// Appends entries, interning member names as they come. Shared by the copy
// of a tree and the reading of text.
class DocumentBuilder {
 public:
  // Values, names and bytes a document may hold: indices and offsets are 32 bits.
  static constexpr std::size_t kMaxCount = 0xFFFFFFFEu;

  bool too_large() const { return too_large_; }

  bool scalar(std::uint32_t name, Json::value_t kind, std::uint64_t payload) {
    return push(name, kind, payload);
  }

  bool string(std::uint32_t name, std::string_view s) {
    const std::size_t offset = doc_.bytes_.size();
    if (s.size() > kMaxCount - offset) return refuse();
    doc_.bytes_.append(s);
    return push(name, Json::value_t::string, offset | (std::uint64_t{s.size()} << 32));
  }

  // A container's entry; its count and end are set by `close`.
  bool open(std::uint32_t name, Json::value_t kind) { return push(name, kind, 0); }

  void close(std::uint32_t index, std::uint32_t count) {
    const auto end = static_cast<std::uint32_t>(doc_.entries_.size());
    doc_.entries_[index].payload = count | (std::uint64_t{end} << 32);
  }

  std::uint32_t next_index() const { return static_cast<std::uint32_t>(doc_.entries_.size()); }

  // The index of `name` in the document's names, added on first sight;
  // kNoName when the document would grow past its bounds.
  std::uint32_t intern(std::string_view name) {
    const detail::NameKey key = detail::name_key(name);
    if (table_.empty() || (doc_.names_.size() + 1) * 2 > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t at = detail::key_hash(key) & mask;
    while (const std::uint32_t entry = table_[at]) {
      const Document::Name& known = doc_.names_[entry - 1];
      if (known.a == key.a && known.b == key.b && known.size == key.size &&
          (key.size <= 16 || std::memcmp(doc_.bytes_.data() + known.offset, name.data(), name.size()) == 0)) {
        return entry - 1;
      }
      at = (at + 1) & mask;
    }
    const std::size_t offset = doc_.bytes_.size();
    if (doc_.names_.size() >= kMaxCount || name.size() > kMaxCount - offset) {
      refuse();
      return Document::kNoName;
    }
    doc_.bytes_.append(name);
    doc_.names_.push_back({key.a, key.b, static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(offset)});
    table_[at] = static_cast<std::uint32_t>(doc_.names_.size());
    return static_cast<std::uint32_t>(doc_.names_.size() - 1);
  }

  // Whether the object whose entry is at `index` (closed) names a member twice.
  bool repeats_a_name(std::uint32_t index) {
    marks_.resize(doc_.names_.size(), 0);
    const std::uint32_t mark = index + 1;
    const auto& entries = doc_.entries_;
    const std::uint32_t end = entries[index].high();
    for (std::uint32_t i = index + 1; i < end;) {
      const Document::Entry& e = entries[i];
      if (marks_[e.name] == mark) return true;
      marks_[e.name] = mark;
      i = is_container(e) ? e.high() : i + 1;
    }
    return false;
  }

  Document take() && { return std::move(doc_); }

  static bool is_container(const Document::Entry& e) {
    return e.kind == static_cast<std::uint8_t>(Json::value_t::object) ||
           e.kind == static_cast<std::uint8_t>(Json::value_t::array);
  }

 private:
  bool refuse() {
    too_large_ = true;
    return false;
  }

  bool push(std::uint32_t name, Json::value_t kind, std::uint64_t payload) {
    if (doc_.entries_.size() >= kMaxCount) return refuse();
    doc_.entries_.push_back({static_cast<std::uint8_t>(kind), name, payload});
    return true;
  }

  void grow() {
    std::vector<std::uint32_t> table(table_.empty() ? 64 : table_.size() * 2, 0);
    const std::size_t mask = table.size() - 1;
    for (std::uint32_t i = 0; i < doc_.names_.size(); ++i) {
      const Document::Name& n = doc_.names_[i];
      std::size_t at = detail::key_hash({n.a, n.b, n.size}) & mask;
      while (table[at] != 0) at = (at + 1) & mask;
      table[at] = i + 1;
    }
    table_ = std::move(table);
  }

  Document doc_;
  std::vector<std::uint32_t> table_;  // name indices plus one, by fingerprint
  std::vector<std::uint32_t> marks_;
  bool too_large_ = false;
};

namespace {

const char* const kTooLarge = "the value is too large for a document";

// One scalar of the tree; false when it cannot be held.
bool add_scalar(DocumentBuilder& b, std::uint32_t name, const Json& v) {
  using T = Json::value_t;
  switch (v.type()) {
    case T::null: return b.scalar(name, T::null, 0);
    case T::boolean: return b.scalar(name, T::boolean, v.get<bool>() ? 1 : 0);
    case T::number_integer:
      return b.scalar(name, T::number_integer, static_cast<std::uint64_t>(v.get_ref<const std::int64_t&>()));
    case T::number_unsigned: return b.scalar(name, T::number_unsigned, v.get_ref<const std::uint64_t&>());
    case T::number_float:
      return b.scalar(name, T::number_float, std::bit_cast<std::uint64_t>(v.get_ref<const double&>()));
    case T::string: return b.string(name, v.get_ref<const std::string&>());
    default: return false;
  }
}

// Reads text through the parser's events, straight into entries.
class DocumentReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DocumentReader(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return value(b_.scalar(take_name(), Json::value_t::null, 0)); }
  bool boolean(bool v) { return value(b_.scalar(take_name(), Json::value_t::boolean, v ? 1 : 0)); }
  bool number_integer(number_integer_t v) {
    return value(b_.scalar(take_name(), Json::value_t::number_integer, static_cast<std::uint64_t>(v)));
  }
  bool number_unsigned(number_unsigned_t v) { return value(b_.scalar(take_name(), Json::value_t::number_unsigned, v)); }
  bool number_float(number_float_t v, const string_t&) {
    return value(b_.scalar(take_name(), Json::value_t::number_float, std::bit_cast<std::uint64_t>(v)));
  }
  bool string(string_t& s) { return value(b_.string(take_name(), s)); }
  bool binary(binary_t&) { return fail("a binary value is not JSON"); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool key(string_t& k) {
    name_ = b_.intern(k);
    return name_ != Document::kNoName || fail(kTooLarge);
  }
  bool end_object() {
    const Open top = stack_.back();
    stack_.pop_back();
    b_.close(top.index, top.count);
    if (b_.repeats_a_name(top.index)) return fail("an object names a member twice");
    return true;
  }
  bool end_array() {
    const Open top = stack_.back();
    stack_.pop_back();
    b_.close(top.index, top.count);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  const std::string& error() const { return error_; }
  Document take() && { return std::move(b_).take(); }

 private:
  struct Open {
    std::uint32_t index;
    std::uint32_t count;
  };

  std::uint32_t take_name() {
    if (!stack_.empty()) ++stack_.back().count;
    return std::exchange(name_, Document::kNoName);
  }
  bool value(bool added) { return added || fail(kTooLarge); }
  bool open(Json::value_t kind) {
    if (stack_.size() >= max_depth_) {
      return fail("JSON nesting exceeds the limit of " + std::to_string(max_depth_) + " levels");
    }
    const std::uint32_t index = b_.next_index();
    if (!b_.open(take_name(), kind)) return fail(kTooLarge);
    stack_.push_back({index, 0});
    return true;
  }
  bool fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }

  const std::size_t max_depth_;
  DocumentBuilder b_;
  std::vector<Open> stack_;
  std::uint32_t name_ = Document::kNoName;
  std::string error_;
};

}  // namespace

std::expected<Document, std::string> Document::of(const Json& value) {
  DocumentBuilder b;
  // Containers still being copied: the tree, the next member or element, the entry.
  struct Frame {
    const Json* container;
    std::size_t next;
    std::uint32_t index;
  };
  std::vector<Frame> stack;
  auto add = [&](std::uint32_t name, const Json& v) -> bool {
    if (v.is_object() || v.is_array()) {
      const std::uint32_t index = b.next_index();
      if (!b.open(name, v.type())) return false;
      stack.push_back({&v, 0, index});
      return true;
    }
    return add_scalar(b, name, v);
  };
  auto refused = [&]() -> std::unexpected<std::string> {
    return std::unexpected(std::string(b.too_large() ? kTooLarge : "a binary value is not JSON"));
  };
  if (!add(Document::kNoName, value)) return refused();
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.container->is_object()) {
      const auto& members = top.container->get_ref<const Json::object_t&>();
      if (top.next == members.size()) {
        b.close(top.index, static_cast<std::uint32_t>(members.size()));
        stack.pop_back();
        continue;
      }
      const auto& [key, member] = *(members.begin() + static_cast<std::ptrdiff_t>(top.next++));
      const std::uint32_t name = b.intern(key);
      if (name == Document::kNoName || !add(name, member)) return refused();
    } else {
      const auto& elements = top.container->get_ref<const Json::array_t&>();
      if (top.next == elements.size()) {
        b.close(top.index, static_cast<std::uint32_t>(elements.size()));
        stack.pop_back();
        continue;
      }
      if (!add(Document::kNoName, elements[top.next++])) return refused();
    }
  }
  return std::move(b).take();
}

std::expected<Document, std::string> Document::parse(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected("JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                           std::to_string(limits.max_bytes) + " bytes");
  }
  DocumentReader reader(limits.max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.data(), text.data() + text.size(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok || !reader.error().empty()) {
    return std::unexpected(reader.error().empty() ? std::string("the JSON text could not be read") : reader.error());
  }
  return std::move(reader).take();
}

}  // namespace zor::driver::contract::jsonschema
