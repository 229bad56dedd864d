// Feeds arbitrary text to the host's side of a tool call: as argument text,
// and parsed as JSON, as the raw result of one of a few tools (the first
// byte picks the tool) and as arguments whose "session" members are
// stripped. Any crash, sanitizer report or escaping exception is a failure,
// and so is a decode whose raw text is not the value's compact text, an
// action result that breaks the contract's rules, or a "session" member
// left behind, or an action result whose validator (which builds no
// record) answers other than reading it and applying the rules.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/outputs/action_result.h"
#include "driver/sdk/session_keys.h"
#include "driver/sdk/typed_result.h"

namespace {

constexpr std::string_view kFuzzedTools[] = {"click", "verify_state", "list_windows", "type_text_chars"};

bool holds_session_member(const zor::Json& value) {
  std::vector<const zor::Json*> pending{&value};
  while (!pending.empty()) {
    const zor::Json* node = pending.back();
    pending.pop_back();
    if (node->is_object() && node->contains("session")) {
      return true;
    }
    if (node->is_structured()) {
      for (const zor::Json& child : *node) {
        pending.push_back(&child);
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view tool = kFuzzedTools[data[0] % std::size(kFuzzedTools)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto arguments = zor::driver::sdk::parse_tool_arguments(tool, text);
  if (arguments && !arguments->is_object()) {
    __builtin_trap();
  }

  auto parsed = zor::parse_json(text);
  if (!parsed) {
    return 0;
  }
  zor::Json stripped = *parsed;
  zor::driver::sdk::strip_session_keys(stripped);
  if (holds_session_member(stripped)) {
    __builtin_trap();
  }

  {
    namespace contract = zor::driver::contract;
    const contract::Verdict checked = contract::outputs::deserialize_action_result(*parsed);
    const contract::Verdict read = contract::verdict_of(contract::outputs::read_action_result(*parsed),
                                                        contract::outputs::validate_action_result);
    if (checked.has_value() != read.has_value() || (!checked && checked.error() != read.error())) {
      __builtin_trap();
    }
  }
  const zor::Json original = *parsed;
  auto decoded = zor::driver::sdk::decode_tool_result(tool, std::move(*parsed));
  if (!decoded) {
    return 0;
  }
  // The raw text is the value as it came, images included.
  if (decoded->raw_json != zor::compact(original)) {
    __builtin_trap();
  }
  if (decoded->action_result) {
    if (decoded->is_error || !zor::driver::contract::outputs::validate_action_result(*decoded->action_result)) {
      __builtin_trap();
    }
  } else if (!decoded->is_error && tool != "verify_state" && tool != "list_windows") {
    __builtin_trap();
  }
  return 0;
}
