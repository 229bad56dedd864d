#include "driver/platform-windows/tools/desktop_coordinate_request.h"

#include <string>
#include <string_view>

namespace zor::driver::platform_windows::tools {
namespace {

bool desktop_coordinate_null_or_absent(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value == nullptr || value->is_null();
}

bool desktop_coordinate_is_number(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && value->is_number();
}

}  // namespace

bool is_desktop_coordinate_request(const Json& arguments) {
  if (!arguments.is_object()) return false;
  const Json* scope = find_member(arguments, "scope");
  return scope != nullptr && scope->is_string() && scope->get_ref<const std::string&>() == "desktop" &&
         desktop_coordinate_null_or_absent(arguments, "pid") &&
         desktop_coordinate_null_or_absent(arguments, "window_id") && desktop_coordinate_is_number(arguments, "x") &&
         desktop_coordinate_is_number(arguments, "y");
}

}  // namespace zor::driver::platform_windows::tools
