// Feeds arbitrary text, parsed as JSON, to the action result validator. Any
// crash, sanitizer report or escaping exception is a failure, and so is a
// verdict or text of the validator (which builds no record) that differs
// from reading the record and applying the rules to it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "driver/contract/outputs/action_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = zor::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    return 0;
  }
  auto verdict = zor::driver::contract::outputs::deserialize_action_result(*parsed);
  auto read_verdict = zor::driver::contract::verdict_of(zor::driver::contract::outputs::read_action_result(*parsed),
                                                        zor::driver::contract::outputs::validate_action_result);
  if (verdict.has_value() != read_verdict.has_value() || (!verdict && verdict.error() != read_verdict.error())) {
    __builtin_trap();
  }
  if (verdict) {
    // Whatever passes must also read back from the form producers write.
    auto read = zor::driver::contract::outputs::read_action_result(*parsed);
    if (!read || !zor::driver::contract::outputs::deserialize_action_result(
                     zor::driver::contract::outputs::to_json(*read))) {
      __builtin_trap();
    }
  }
  return 0;
}
