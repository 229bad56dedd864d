#include "driver/core/browser/input/pointer_args.h"

#include <cmath>

#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {
namespace {

const Json* member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : &*found;
}

std::optional<double> number_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<double>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<double>(value->get<std::int64_t>());
  if (value->is_number_float()) return value->get<double>();
  return std::nullopt;
}

}  // namespace

RefOrPoint parse_ref_or_point(const Json& arguments, std::string_view ref_key, std::string_view x_key,
                              std::string_view y_key) {
  if (!arguments.is_object()) return RefOrPointNothing{};
  const Json* ref_value = member(arguments, ref_key);
  std::optional<std::string> ref;
  if (ref_value != nullptr && ref_value->is_string()) ref = ref_value->get<std::string>();
  const auto x = number_of(member(arguments, x_key));
  const auto y = number_of(member(arguments, y_key));
  if (x.has_value() != y.has_value()) {
    return "pass both " + std::string(x_key) + " and " + std::string(y_key) + ", or neither";
  }
  if (x && y) {
    if (!std::isfinite(*x) || !std::isfinite(*y)) {
      return std::string(x_key) + " and " + std::string(y_key) + " must be finite numbers";
    }
    if (ref) {
      return "pass either " + std::string(ref_key) + " or " + std::string(x_key) + "/" + std::string(y_key) +
             ", not both";
    }
    return PointerTarget{ViewportPoint{*x, *y}};
  }
  if (ref) return PointerTarget{PageRefTarget{std::move(*ref)}};
  return RefOrPointNothing{};
}

std::optional<double> json_arg_f64(const Json& arguments, std::string_view key) {
  return number_of(member(arguments, key));
}

std::string browser_pointer_target_missing() { return "browser_pointer needs a ref or x/y coordinates"; }

std::string_view browser_pointer_action_name(BrowserPointerAction action) {
  return kBrowserPointerActionNames.at(static_cast<std::size_t>(action));
}

std::expected<BrowserPointerArgs, std::string> parse_browser_pointer_args(const Json& arguments) {
  BrowserPointerArgs args;
  // 1. The action.
  const Json* action = member(arguments, "action");
  if (action == nullptr || !action->is_string()) return std::unexpected("missing required string field: action");
  const auto& action_text = action->get_ref<const std::string&>();
  bool known = false;
  for (std::size_t i = 0; i < kBrowserPointerActionNames.size(); ++i) {
    if (action_text == kBrowserPointerActionNames[i]) {
      args.action = static_cast<BrowserPointerAction>(i);
      known = true;
    }
  }
  if (!known) {
    return std::unexpected("action must be hover, right_click, double_click, scroll, or drag, got " +
                           quoted_for_message(action_text));
  }
  // 2. The route.
  if (const Json* route = member(arguments, "input_route"); route != nullptr && route->is_string()) {
    const auto& text = route->get_ref<const std::string&>();
    if (text == "trusted") {
      args.input_route = BrowserInputRoute::trusted;
    } else if (text == "dom_event") {
      args.input_route = BrowserInputRoute::dom_event;
    } else {
      return std::unexpected("input_route must be \"trusted\" or \"dom_event\", got " + quoted_for_message(text));
    }
  }
  // 3. The delivery mode.
  auto delivery = parse_delivery_mode(arguments);
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  args.delivery_mode = *delivery;
  // 4. The origin.
  auto origin = parse_ref_or_point(arguments, "ref", "x", "y");
  if (auto* message = std::get_if<std::string>(&origin)) return std::unexpected(std::move(*message));
  if (std::holds_alternative<RefOrPointNothing>(origin)) return std::unexpected(browser_pointer_target_missing());
  args.origin = std::get<PointerTarget>(std::move(origin));
  // 5. The destination.
  auto destination = parse_ref_or_point(arguments, "destination_ref", "to_x", "to_y");
  if (auto* message = std::get_if<std::string>(&destination)) return std::unexpected(std::move(*message));
  if (auto* target = std::get_if<PointerTarget>(&destination)) args.destination = std::move(*target);
  // 6. to 8. How they combine.
  if (std::holds_alternative<ViewportPoint>(args.origin) && args.input_route == BrowserInputRoute::dom_event) {
    return std::unexpected("input_route=dom_event requires a ref");
  }
  if (args.action == BrowserPointerAction::drag && !args.destination) {
    return std::unexpected("action=drag requires destination_ref or to_x/to_y");
  }
  if (args.action != BrowserPointerAction::drag && args.destination) {
    return std::unexpected("destination_ref and to_x/to_y are valid only for action=drag");
  }
  // 9. to 12. The scroll distances.
  args.delta_x = json_arg_f64(arguments, "delta_x").value_or(0.0);
  args.delta_y = json_arg_f64(arguments, "delta_y").value_or(0.0);
  if (!std::isfinite(args.delta_x) || !std::isfinite(args.delta_y)) {
    return std::unexpected("delta_x and delta_y must be finite numbers");
  }
  if (args.action == BrowserPointerAction::scroll) {
    if (args.delta_x == 0 && args.delta_y == 0) {
      return std::unexpected("action=scroll requires a non-zero delta_x or delta_y");
    }
  } else if (member(arguments, "delta_x") != nullptr || member(arguments, "delta_y") != nullptr) {
    return std::unexpected("delta_x and delta_y are valid only for action=scroll");
  }
  return args;
}

}  // namespace zor::driver::core::browser
