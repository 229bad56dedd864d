#pragma once

// What an element search picks out of a window read: the rows of its tree
// text that show something but carry no element token (display-only rows),
// the element objects whose frame is not empty, and the elements with a
// given label. Each walks the read in place; nothing of it is copied but
// the display-only row records it makes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/steps/locate/query.h"

namespace zor::driver::core::steps::locate {

// The tree text's display-only rows that fit `query`'s role, name and text
// (each when set), in line order, as records {"role", "label", "value",
// "text", "display_only": true}. `markdown` and `query` outlive it.
class DisplayOnlyRows {
 public:
  DisplayOnlyRows(std::string_view markdown, const ElementLocator& query);
  std::optional<Json> next();

 private:
  std::string_view rest_;
  const ElementLocator& query_;
  std::optional<std::string> name_;  // folded
  std::optional<std::string> text_;  // folded
};

// Every element except those whose frame proves empty (a width that is a
// number not above 0, or a number height not above 0 with a width that is
// not such a number).
class ElementsWithArea {
 public:
  explicit ElementsWithArea(std::span<const Json> elements) : elements_(elements) {}
  const Json* next();

 private:
  std::span<const Json> elements_;
  std::size_t at_ = 0;
};

// The elements whose trimmed, lower-cased label is `needle` (given trimmed
// and lower-cased); an empty label never matches.
class ElementsWithLabel {
 public:
  ElementsWithLabel(std::span<const Json> elements, std::string needle)
      : elements_(elements), needle_(std::move(needle)) {}
  const Json* next();

 private:
  std::span<const Json> elements_;
  std::string needle_;
  std::size_t at_ = 0;
};

// The elements of a read's "elements" member: its items when it is an
// array, else none.
std::span<const Json> element_values(const Json& elements);

}  // namespace zor::driver::core::steps::locate
