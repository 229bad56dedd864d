#include "driver/core/perception/errors.h"

#include <array>
#include <cstdio>

namespace zor::driver::core::perception {

namespace {

constexpr FixedFailure kFailures[] = {
#define ZOR_PERCEPTION_FAILURE_ROW(name, code, retryable, message) \
  {#name, VisualParseErrorCode::code, retryable, message},
    ZOR_PERCEPTION_FAILURES(ZOR_PERCEPTION_FAILURE_ROW)
#undef ZOR_PERCEPTION_FAILURE_ROW
};

std::string hex8(std::string_view prefix, std::uint32_t value) {
  char digits[11];
  std::snprintf(digits, sizeof digits, "0x%08x", value);
  return std::string(prefix) + digits;
}

}  // namespace

const FixedFailure& fixed_failure(Failure failure) { return kFailures[static_cast<std::size_t>(failure)]; }

std::span<const FixedFailure> fixed_failures() { return kFailures; }

VisualParseError perception_error(Failure failure, std::optional<std::string> detail) {
  const FixedFailure& row = fixed_failure(failure);
  return VisualParseError{row.code, std::string(row.message), row.retryable, std::move(detail)};
}

VisualParseError plain_error(VisualParseErrorCode code, std::string message, std::optional<std::string> detail) {
  return VisualParseError{code, std::move(message), false, std::move(detail)};
}

VisualParseError last_system_error(Failure failure, std::uint32_t last_error) {
  VisualParseError error = perception_error(failure, "os error " + std::to_string(last_error));
  error.code = VisualParseErrorCode::worker_launch_failed;
  error.retryable = false;
  return error;
}

std::string os_error_detail(std::optional<std::int64_t> code) {
  return code ? "os error " + std::to_string(*code) : std::string("os error unavailable");
}

std::string hresult_detail(std::uint32_t hresult) { return hex8("hresult ", hresult); }

std::string exit_code_detail(std::uint32_t exit_code) { return hex8("exit code ", exit_code); }

contract::ToolResult visual_parse_error_result(const VisualParseError& error) {
  auto result = contract::tool_error_result_from_str(error.message);
  result.structured_content = contract::visual::to_json(error);
  return result;
}

}  // namespace zor::driver::core::perception
