#pragma once

// The arguments of one browser_pointer call, and the two readers the
// pointer and click tools share: a page ref or a viewport point under three
// keys, and a number of any JSON form as a float. Reading touches nothing
// but the arguments.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "driver/contract/inputs/fields.h"

namespace zor::driver::core::browser {

struct ViewportPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ViewportPoint&) const = default;
};

// A page ref's text (stored as given, any string) or a viewport point.
struct PageRefTarget {
  std::string ref;
  bool operator==(const PageRefTarget&) const = default;
};
using PointerTarget = std::variant<PageRefTarget, ViewportPoint>;

// What `parse_ref_or_point` found: nothing, a target, or a message.
struct RefOrPointNothing {
  bool operator==(const RefOrPointNothing&) const = default;
};
using RefOrPoint = std::variant<RefOrPointNothing, PointerTarget, std::string>;

// The ref key's value when it is a JSON string (other types count as
// absent), or both number keys' values as floats; messages "pass both <x>
// and <y>, or neither", "<x> and <y> must be finite numbers" and "pass
// either <ref> or <x>/<y>, not both". Arguments that are no object give
// nothing.
RefOrPoint parse_ref_or_point(const Json& arguments, std::string_view ref_key, std::string_view x_key,
                              std::string_view y_key);

// The key's value as a float when it is a JSON number of any form.
std::optional<double> json_arg_f64(const Json& arguments, std::string_view key);

// "browser_pointer needs a ref or x/y coordinates".
std::string browser_pointer_target_missing();

enum class BrowserPointerAction : std::uint8_t { hover, right_click, double_click, scroll, drag };
inline constexpr std::array<std::string_view, 5> kBrowserPointerActionNames = {"hover", "right_click",
                                                                              "double_click", "scroll", "drag"};
std::string_view browser_pointer_action_name(BrowserPointerAction action);

enum class BrowserInputRoute : std::uint8_t { trusted, dom_event };

struct BrowserPointerArgs {
  PointerTarget origin;
  std::optional<PointerTarget> destination;  // drag only
  double delta_x = 0;                        // scroll only; finite
  double delta_y = 0;
  BrowserInputRoute input_route = BrowserInputRoute::trusted;
  contract::inputs::InputDeliveryMode delivery_mode = contract::inputs::InputDeliveryMode::background;
  BrowserPointerAction action = BrowserPointerAction::hover;
  bool operator==(const BrowserPointerArgs&) const = default;
};

// The call's arguments, checked rule by rule in a fixed order; the first
// rule broken gives the one message.
std::expected<BrowserPointerArgs, std::string> parse_browser_pointer_args(const Json& arguments);

}  // namespace zor::driver::core::browser
