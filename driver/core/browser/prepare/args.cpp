#include "driver/core/browser/prepare/args.h"

#include <limits>

namespace zor::driver::core::browser {

std::expected<std::int64_t, contract::ToolResult> parse_pid_argument(const Json& arguments) {
  if (arguments.is_object()) {
    const auto found = arguments.find("pid");
    if (found != arguments.end()) {
      if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return static_cast<std::int64_t>(value);
        }
      } else if (found->is_number_integer()) {
        return found->get<std::int64_t>();
      }
    }
  }
  return std::unexpected(contract::tool_error_result_from_str(kMissingPidText));
}

std::optional<std::uint64_t> json_arg_u64(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // A value built in code from a signed integer is stored signed.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace zor::driver::core::browser
