// Feeds arbitrary text, parsed as JSON, to the result validators of the
// session, listing, desktop and agent-cursor tools; the first byte picks the
// tool. Any crash, sanitizer report or escaping exception is a failure, and
// so is a result that passes its validator but whose re-written full form
// fails the validator or the schema clients are shown. The window state's
// validator, which builds no record, must give the verdict and text of
// reading the record and applying the rules to it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/validator.h"
#include "driver/contract/outputs/agent_cursor.h"
#include "driver/contract/outputs/clipboard.h"
#include "driver/contract/outputs/desktop_state.h"
#include "driver/contract/outputs/screen.h"
#include "driver/contract/outputs/session.h"
#include "driver/contract/windows/window_state.h"

namespace {

using namespace zor::driver::contract;
using zor::Json;

// The full form a producer writes for a value that reads, or none where the
// record has no writer.
template <class R>
std::optional<Json> rewritten(const R& read) {
  if (!read) {
    __builtin_trap();  // the validator passed, so the reader must too
  }
  return outputs::to_json(*read);
}

std::optional<Json> rewrite(std::string_view tool, const Json& value) {
  using namespace outputs;
  if (tool == "start_session") return rewritten(deserialize_start_session_output(value));
  if (tool == "get_session") return rewritten(deserialize_session_output(value));
  if (tool == "list_sessions") return rewritten(read_list_sessions_output(value));
  if (tool == "end_session") return rewritten(read_end_session_output(value));
  if (tool == "get_desktop_state") return rewritten(read_desktop_state_output(value));
  if (tool == "get_screen_size") return rewritten(read_screen_size_output(value));
  if (tool == "get_cursor_position") return rewritten(read_cursor_position_output(value));
  if (tool == "clipboard_read") return rewritten(read_clipboard_read_output(value));
  if (tool == "clipboard_write") return rewritten(read_clipboard_write_output(value));
  if (tool == "set_agent_cursor_enabled") return rewritten(read_set_agent_cursor_enabled_output(value));
  if (tool == "set_agent_cursor_motion") return rewritten(read_set_agent_cursor_motion_output(value));
  if (tool == "set_agent_cursor_theme") return rewritten(read_set_agent_cursor_theme_output(value));
  if (tool == "set_agent_cursor_badge") return rewritten(read_set_agent_cursor_badge_output(value));
  if (tool == "get_agent_cursor_state") return rewritten(read_get_agent_cursor_state_output(value));
  return std::nullopt;  // list_apps, list_windows, get_window_state: no writer
}

const jsonschema::CompiledSchema& shown_schema(std::string_view tool) {
  static std::map<std::string_view, jsonschema::CompiledSchema> cache;
  auto it = cache.find(tool);
  if (it == cache.end()) {
    auto compiled = jsonschema::CompiledSchema::compile(*tool_output_schema(tool));
    if (!compiled) {
      __builtin_trap();
    }
    it = cache.emplace(tool, std::move(*compiled)).first;
  }
  return it->second;
}

constexpr std::string_view kTools[] = {
    "start_session",          "get_session",           "list_sessions",          "end_session",
    "list_apps",              "list_windows",          "get_window_state",       "get_desktop_state",
    "get_screen_size",        "get_cursor_position",   "clipboard_read",         "clipboard_write",
    "set_agent_cursor_enabled", "set_agent_cursor_motion", "set_agent_cursor_theme", "set_agent_cursor_badge",
    "get_agent_cursor_state"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view tool = kTools[data[0] % std::size(kTools)];
  auto parsed = zor::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!parsed) {
    return 0;
  }
  if (tool == "get_window_state") {
    const Verdict checked = windows::validate_get_window_state_output(*parsed);
    const Verdict read = verdict_of(windows::read_window_state_output(*parsed), windows::check_window_state_output);
    if (checked.has_value() != read.has_value() || (!checked && checked.error() != read.error())) {
      __builtin_trap();
    }
  }
  const auto check = validate_tool_structured_output(tool, *parsed);
  if (check.outcome == StructuredOutputCheck::Outcome::no_contract) {
    __builtin_trap();
  }
  if (check.outcome != StructuredOutputCheck::Outcome::valid) {
    return 0;
  }
  if (auto full = rewrite(tool, *parsed)) {
    if (validate_tool_structured_output(tool, *full).outcome != StructuredOutputCheck::Outcome::valid ||
        !shown_schema(tool).is_valid(*full)) {
      __builtin_trap();
    }
  }
  return 0;
}
