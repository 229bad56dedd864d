#include "lib/yaml/reader.h"

#include <cmath>
#include <limits>

#include "common/reading_texts.h"

namespace zor::yaml {

// ---- Cursor ---------------------------------------------------------------

std::size_t Cursor::size() const {
  const std::size_t n = document_->children(id_).size();
  return is_mapping() ? n / 2 : n;
}

Cursor Cursor::item(std::size_t index) const& {
  return Cursor(*this, document_->children(id_)[index], Step::index, index);
}

Cursor Cursor::key(std::size_t pair) const& {
  // A key is reported at the path of its mapping.
  return Cursor(*this, document_->children(id_)[2 * pair], Step::same, 0);
}

Cursor Cursor::value(std::size_t pair) const& {
  const auto children = document_->children(id_);
  return Cursor(*this, children[2 * pair + 1], Step::key, children[2 * pair]);
}

bool Cursor::foreign_tag() const {
  if (is_scalar()) {
    return resolved().fit == TagFit::foreign;
  }
  const std::string_view t = tag();
  if (t.empty() || t == "!") {
    return false;
  }
  if (t == tag::kSeq) {
    return !is_sequence();
  }
  if (t == tag::kMap) {
    return !is_mapping();
  }
  // A local tag, or a core scalar tag on a collection. Other global tags
  // are read past, as on scalars.
  return t.front() == '!' || t == tag::kStr || t == tag::kNull || t == tag::kBool || t == tag::kInt ||
         t == tag::kFloat;
}

std::string Cursor::path() const {
  std::vector<const Cursor*> chain;
  for (const Cursor* c = this; c != nullptr; c = c->parent_) {
    chain.push_back(c);
  }
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Cursor& c = **it;
    switch (c.step_) {
      case Step::root:
      case Step::same:
        break;
      case Step::index:
        out.push_back('[');
        out += std::to_string(c.index_);
        out.push_back(']');
        break;
      case Step::key: {
        const auto key = static_cast<NodeId>(c.index_);
        if (!out.empty()) {
          out.push_back('.');
        }
        if (document_->is_scalar(key)) {
          out += document_->text(key);
        } else {
          out += "?";
        }
        break;
      }
    }
  }
  return out;
}

// The parser gives an empty value (a key or a dash followed by nothing) no
// position; such a value is reported where its key is, or else at the
// nearest enclosing node that has one.
Error Cursor::error(std::string message) const {
  std::optional<Mark> mark;
  for (const Cursor* c = this; c != nullptr && !mark; c = c->parent_) {
    if (const Mark own = document_->mark(c->id_); own.line != 0) {
      mark = own;
    } else if (c->step_ == Step::key) {
      if (const Mark key = document_->mark(static_cast<NodeId>(c->index_)); key.line != 0) {
        mark = key;
      }
    }
  }
  return Error{std::move(message), path(), mark};
}

// ---- Texts ----------------------------------------------------------------

std::string found_text(const Cursor& at) {
  if (!at.is_scalar() && at.foreign_tag()) {
    return "enum";
  }
  switch (at.kind()) {
    case NodeKind::sequence:
      return "sequence";
    case NodeKind::mapping:
      return "map";
    case NodeKind::scalar:
      break;
  }
  const Resolved resolved = at.resolved();
  if (resolved.fit == TagFit::foreign) {
    return "enum";
  }
  if (resolved.fit == TagFit::misfit) {
    return zor::found_text(Json(std::string(at.text())));
  }
  const Scalar& s = resolved.scalar;
  switch (s.type) {
    case Scalar::Type::null:
      return "unit value";
    case Scalar::Type::boolean:
      return s.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Type::integer:
      return "integer `" + s.integer.text() + "`";
    case Scalar::Type::floating:
      return "floating point `" + zor::float_text(s.floating) + "`";
    case Scalar::Type::string:
      break;
  }
  return zor::found_text(Json(std::string(at.text())));
}

Error invalid_type(const Cursor& at, std::string_view expected) {
  return at.error(zor::invalid_type_worded(found_text(at), expected));
}

Error invalid_value(const Cursor& at, std::string_view expected) {
  return at.error(zor::invalid_value_worded(found_text(at), expected));
}

Error untagged_mismatch(const Cursor& at, std::string_view name) {
  return at.error("data did not match any variant of untagged enum " + std::string(name));
}

namespace detail {

std::string long_sequence_text(std::size_t count, std::size_t fields) {
  return zor::invalid_length_text(count,
                                  std::to_string(fields) + (fields == 1 ? " element" : " elements") + " in sequence");
}

}  // namespace detail

// ---- Scalars --------------------------------------------------------------

namespace {

// A scalar typed by the schema, or the error for a tag it does not fit.
// Collections give nothing.
Read<std::optional<Scalar>> typed(const Cursor& at, std::string_view expected) {
  if (!at.is_scalar()) {
    return std::optional<Scalar>{};
  }
  const Resolved resolved = at.resolved();
  switch (resolved.fit) {
    case TagFit::fits:
      return std::optional<Scalar>{resolved.scalar};
    case TagFit::misfit:
      return std::unexpected(invalid_value(at, resolved.expected));
    case TagFit::foreign:
      return std::unexpected(invalid_type(at, expected));
  }
  return std::optional<Scalar>{};
}

template <class T>
Read<T> read_integer(const Cursor& at, std::string_view expected) {
  auto scalar = typed(at, expected);
  if (!scalar) {
    return std::unexpected(std::move(scalar.error()));
  }
  if (!*scalar || (*scalar)->type != Scalar::Type::integer) {
    return std::unexpected(invalid_type(at, expected));
  }
  const Integer& v = (*scalar)->integer;
  if constexpr (std::is_signed_v<T>) {
    if (v.fits_i64()) {
      const std::int64_t x = v.to_i64();
      if (x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max()) {
        return static_cast<T>(x);
      }
    }
  } else {
    if (v.fits_u64() && v.to_u64() <= std::numeric_limits<T>::max()) {
      return static_cast<T>(v.to_u64());
    }
  }
  return std::unexpected(invalid_value(at, expected));
}

}  // namespace

Read<bool> is_null(const Cursor& at) {
  if (!at.is_scalar()) {
    return false;
  }
  const std::string_view t = at.tag();
  if (t.empty()) {
    return at.style() == ScalarStyle::plain && is_plain_null(at.text());
  }
  if (t == tag::kNull) {
    if (!is_tagged_null(at.text())) {
      return std::unexpected(invalid_value(at, "null"));
    }
    return true;
  }
  return false;
}

Read<std::string> read_string(const Cursor& at) {
  if (!at.is_scalar() || at.foreign_tag()) {
    return std::unexpected(invalid_type(at, expect::kString));
  }
  if (at.form() == Form::document) {
    return std::string(at.text());
  }
  auto scalar = typed(at, expect::kString);
  if (!scalar) {
    return std::unexpected(std::move(scalar.error()));
  }
  if ((*scalar)->type != Scalar::Type::string) {
    return std::unexpected(invalid_type(at, expect::kString));
  }
  return std::string(at.text());
}

Read<bool> read_bool(const Cursor& at) {
  auto scalar = typed(at, expect::kBoolean);
  if (!scalar) {
    return std::unexpected(std::move(scalar.error()));
  }
  if (!*scalar || (*scalar)->type != Scalar::Type::boolean) {
    return std::unexpected(invalid_type(at, expect::kBoolean));
  }
  return (*scalar)->boolean;
}

Read<std::int64_t> read_i64(const Cursor& at) { return read_integer<std::int64_t>(at, expect::kI64); }
Read<std::uint64_t> read_u64(const Cursor& at) { return read_integer<std::uint64_t>(at, expect::kU64); }
Read<std::uint32_t> read_u32(const Cursor& at) { return read_integer<std::uint32_t>(at, expect::kU32); }

Read<double> read_f64(const Cursor& at) {
  auto scalar = typed(at, expect::kF64);
  if (!scalar) {
    return std::unexpected(std::move(scalar.error()));
  }
  if (*scalar) {
    if ((*scalar)->type == Scalar::Type::floating) {
      return (*scalar)->floating;
    }
    if ((*scalar)->type == Scalar::Type::integer) {
      return (*scalar)->integer.to_double();
    }
  }
  return std::unexpected(invalid_type(at, expect::kF64));
}

Read<std::string> read_key(const Cursor& key, std::string_view expected) {
  if (!key.is_scalar() || key.foreign_tag()) {
    return std::unexpected(invalid_type(key, expected));
  }
  if (key.form() == Form::document) {
    return std::string(key.text());
  }
  auto scalar = typed(key, expected);
  if (!scalar) {
    return std::unexpected(std::move(scalar.error()));
  }
  if ((*scalar)->type != Scalar::Type::string) {
    return std::unexpected(invalid_type(key, expected));
  }
  return std::string(key.text());
}

// ---- JSON -----------------------------------------------------------------

// Depth is bounded by the document's nesting limit, which the composer
// enforced through aliases too.
Read<Json> read_json(const Cursor& at) {
  if (at.is_scalar()) {
    auto scalar = typed(at, expect::kJsonValue);
    if (!scalar) {
      return std::unexpected(std::move(scalar.error()));
    }
    const Scalar& s = **scalar;
    switch (s.type) {
      case Scalar::Type::null:
        return Json(nullptr);
      case Scalar::Type::boolean:
        return Json(s.boolean);
      case Scalar::Type::integer:
        if (s.integer.fits_u64()) {
          return Json(s.integer.to_u64());
        }
        if (s.integer.fits_i64()) {
          return Json(s.integer.to_i64());
        }
        return std::unexpected(at.error("JSON number out of range"));
      case Scalar::Type::floating:
        if (!std::isfinite(s.floating)) {
          return Json(nullptr);
        }
        return Json(s.floating);
      case Scalar::Type::string:
        return Json(std::string(at.text()));
    }
    return Json(nullptr);
  }
  if (at.foreign_tag()) {
    return std::unexpected(invalid_type(at, expect::kJsonValue));
  }
  const std::size_t n = at.size();
  if (at.is_sequence()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
      const Cursor item = at.item(i);
      auto value = read_json(item);
      if (!value) {
        return std::unexpected(std::move(value.error()));
      }
      out.push_back(std::move(*value));
    }
    return out;
  }
  Json out = Json::object();
  for (std::size_t i = 0; i < n; ++i) {
    const Cursor key_at = at.key(i);
    auto key = read_key(key_at);
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    const Cursor value_at = at.value(i);
    auto value = read_json(value_at);
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    out[*key] = std::move(*value);
  }
  return out;
}

}  // namespace zor::yaml
