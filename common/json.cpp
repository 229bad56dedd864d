#include "common/json.h"

#include "common/json_text.h"

#include <utility>
#include <vector>

namespace zor {

std::expected<Json, std::string> parse_json(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected("JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                           std::to_string(limits.max_bytes) + " bytes");
  }
  // The builder appends members without the map's linear key search, so an
  // object of many members costs linear time; a repeated member keeps its
  // first place and its last value, as the library's own parser does.
  auto tree = detail::build_json_tree(text, limits.max_depth, /*refuse_duplicate_members=*/false);
  if (tree) {
    return std::move(*tree);
  }
  switch (tree.error().kind) {
    case detail::JsonBuildFailure::Kind::too_deep:
      return std::unexpected("JSON nesting exceeds the limit of " + std::to_string(limits.max_depth) + " levels");
    case detail::JsonBuildFailure::Kind::syntax:
      return std::unexpected(std::move(tree.error().what));
    default:
      return std::unexpected(std::string("JSON text is too large"));
  }
}

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const Json* find_member(const Json* object, std::string_view key) {
  return object == nullptr ? nullptr : find_member(*object, key);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

bool scalar_equal(const Json& a, const Json& b) {
  using T = Json::value_t;
  const T ta = a.type();
  const T tb = b.type();
  const bool ia = ta == T::number_integer || ta == T::number_unsigned;
  const bool ib = tb == T::number_integer || tb == T::number_unsigned;
  if (ia && ib) {
    // Signed and unsigned storage of the same integer are the same number.
    if (ta == T::number_integer && a.get<std::int64_t>() < 0) {
      return tb == T::number_integer && a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (tb == T::number_integer && b.get<std::int64_t>() < 0) {
      return false;
    }
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (ta != tb) {
    return false;
  }
  return a == b;
}

}  // namespace

bool strict_equal(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->is_object()) {
      if (!y->is_object() || x->size() != y->size()) {
        return false;
      }
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) {
          return false;
        }
        work.emplace_back(&it.value(), &*other);
      }
    } else if (x->is_array()) {
      if (!y->is_array() || x->size() != y->size()) {
        return false;
      }
      for (std::size_t i = 0; i < x->size(); ++i) {
        work.emplace_back(&(*x)[i], &(*y)[i]);
      }
    } else if (!scalar_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> work{{&value, 0}};
  while (!work.empty()) {
    auto [node, depth] = work.back();
    work.pop_back();
    if (node->is_structured()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& child : *node) {
        work.emplace_back(&child, depth + 1);
      }
    }
  }
  return deepest;
}

}  // namespace zor
