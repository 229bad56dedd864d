#include "driver/core/targeting/shared_arguments.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "driver/core/session/call_session.h"

namespace zor::driver::core::targeting {
namespace {

constexpr std::size_t kTypingBatchUnits = 16;
constexpr std::uint64_t kTypingDelayCapMs = 200;

constexpr std::string_view kDeliveryModeDescription =
    "Input delivery mode. 'background' (default) never swaps foreground: it routes through UIA Invoke / "
    "PostMessage and the window is never raised. For targets whose input stack silently drops posted events "
    "(Chromium/Electron content, GTK buttons, VCL/LibreOffice accelerators) the tool returns a structured "
    "background_unavailable error rather than fronting. 'foreground' is the explicit escalation: a brief "
    "SetForegroundWindow swap + SendInput, restoring the prior foreground afterward. IMPORTANT: 'background' is "
    "not a hint to weigh \u2014 it is the mandatory first attempt. Do NOT pass 'foreground' preemptively because a "
    "target 'looks like' GTK/Chromium/Electron; the DRIVER decides when background is impossible and tells you so "
    "via a background_unavailable error (or a verified no-op). Only THEN re-issue the same action with "
    "'foreground'. The lists above are the driver's detectors, not a checklist for you to front on a guess \u2014 "
    "fronting up-front needlessly steals the user's focus and is a bug, not a shortcut. Matches the macOS "
    "delivery_mode surface.";

Json shared_string_enum_schema(std::initializer_list<std::string_view> values, std::string_view description) {
  Json schema = Json::object();
  schema["type"] = "string";
  Json allowed = Json::array();
  for (std::string_view value : values) allowed.push_back(value);
  schema["enum"] = std::move(allowed);
  schema["description"] = description;
  return schema;
}

}  // namespace

Json mouse_button_property_schema() {
  return shared_string_enum_schema({"left", "right", "middle"}, "Mouse button. Default \"left\".");
}

Json modifiers_property_schema() {
  Json items = Json::object();
  items["type"] = "string";
  Json schema = Json::object();
  schema["type"] = "array";
  schema["items"] = std::move(items);
  schema["description"] = "Modifier keys held during the action: cmd, shift, option/alt, ctrl.";
  return schema;
}

Json delivery_mode_property_schema() {
  return shared_string_enum_schema({"background", "foreground"}, kDeliveryModeDescription);
}

Json element_token_property_schema() {
  Json schema = Json::object();
  schema["type"] = "string";
  schema["pattern"] = "^s[0-9a-f]{8}:[0-9]+$";
  schema["description"] =
      "Element handle `<snapshot_id>:<row>` from get_window_state: row `[11]` of snapshot s0000002a is "
      "\"s0000002a:11\".";
  return schema;
}

std::vector<TypingBatch> split_typing_batches(std::span<const TypingUnitClass> classes) {
  std::vector<TypingBatch> batches;
  const std::size_t n = classes.size();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    std::size_t k = i + 1;
    if (classes[i] == TypingUnitClass::own_key_press) {
      if (start < i) batches.emplace_back(start, i);
      batches.emplace_back(i, i + 1);
      start = i + 1;
      i = i + 1;
      continue;
    }
    if (classes[i] == TypingUnitClass::high_surrogate && i + 1 < n &&
        classes[i + 1] != TypingUnitClass::own_key_press) {
      k = i + 2;
    }
    if (k - start > kTypingBatchUnits) {
      batches.emplace_back(start, i);
      start = i;
    }
    i = k;
  }
  if (start < n) batches.emplace_back(start, n);
  return batches;
}

std::uint64_t typing_delay_ms(const Json& arguments) {
  if (!arguments.is_object()) return 0;
  const auto found = arguments.find("delay_ms");
  if (found == arguments.end()) return 0;
  if (found->is_number_unsigned()) return std::min(found->get<std::uint64_t>(), kTypingDelayCapMs);
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return std::min(static_cast<std::uint64_t>(found->get<std::int64_t>()), kTypingDelayCapMs);
  }
  return 0;
}

bool session_cursor_suppressed(std::string_view session_label) { return session::is_overlay_excluded(session_label); }

bool detect_remote_debugging_flag(std::string_view command_line) {
  std::string lowered(command_line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("--remote-debugging-port") != std::string::npos ||
         lowered.find("--remote-debugging-pipe") != std::string::npos;
}

}  // namespace zor::driver::core::targeting
