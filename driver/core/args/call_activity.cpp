#include "driver/core/args/call_activity.h"

#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "lib/unicode/unicode.h"

namespace zor::driver::core::args {

namespace {

using namespace std::string_view_literals;

constexpr std::array kLooking = {
    "zoom"sv,          "screenshot"sv,       "get_ax_tree"sv,        "browser_tabs"sv,       "get_screen_size"sv,
    "get_window_state"sv, "browser_snapshot"sv, "browser_get_tabs"sv, "get_desktop_state"sv, "browser_get_state"sv,
    "browser_screenshot"sv, "get_cursor_position"sv, "get_accessibility_tree"sv,
};
constexpr std::array kClicking = {
    "click"sv, "right_click"sv, "double_click"sv, "browser_click"sv, "browser_right_click"sv, "browser_double_click"sv,
};
constexpr std::array kDragging = {"drag"sv, "browser_drag"sv};
constexpr std::array kScrolling = {"scroll"sv, "browser_scroll"sv};
constexpr std::array kTyping = {"type_text"sv, "set_value"sv, "browser_type"sv, "browser_fill"sv};
constexpr std::array kPressingKeys = {"hotkey"sv, "press_key"sv, "browser_hotkey"sv, "browser_press_key"sv};
constexpr std::array kMoving = {
    "move_cursor"sv,       "browser_reload"sv,     "browser_go_back"sv,    "browser_new_tab"sv,
    "browser_navigate"sv,  "browser_close_tab"sv,  "browser_go_forward"sv, "browser_select_tab"sv,
};
constexpr std::array kApplications = {
    "kill_app"sv,     "list_apps"sv,    "launch_app"sv,     "invoke_menu"sv,      "activate_app"sv,
    "list_windows"sv, "agent_display"sv, "bring_to_front"sv, "set_window_frame"sv,
};
constexpr std::array kFiles = {"copy_file"sv, "move_file"sv, "upload_file"sv, "download_file"sv};
constexpr std::array kRecording = {"stop_recording"sv, "start_recording"sv, "replay_trajectory"sv,
                                   "get_recording_state"sv};
constexpr std::array kSessions = {
    "update"sv,          "get_config"sv,       "set_config"sv,        "end_session"sv,     "check_update"sv,
    "start_session"sv,   "health_report"sv,    "browser_close"sv,     "install_ffmpeg"sv,  "browser_prepare"sv,
    "browser_release"sv, "browser_activate"sv, "check_permissions"sv, "install_extension"sv,
};

constexpr std::array<CallActivityRow, 11> kTable = {{
    {ActivityKind::looking, "looking", kLooking},
    {ActivityKind::clicking, "clicking", kClicking},
    {ActivityKind::dragging, "dragging", kDragging},
    {ActivityKind::scrolling, "scrolling", kScrolling},
    {ActivityKind::typing, "typing", kTyping},
    {ActivityKind::pressing_keys, "pressing keys", kPressingKeys},
    {ActivityKind::moving_and_navigating, "moving and navigating", kMoving},
    {ActivityKind::applications_and_windows, "applications and windows", kApplications},
    {ActivityKind::files, "files", kFiles},
    {ActivityKind::recording, "recording", kRecording},
    {ActivityKind::sessions_and_upkeep, "sessions and driver upkeep", kSessions},
}};

// The hook and its lock. The hook is held by a shared reference so that a
// publisher can run it after releasing the lock while an installer replaces
// it.
struct HookSlot {
  std::shared_mutex mutex;
  std::shared_ptr<const CallActivityHook> hook;
};

HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

// A text that is not blank, trimmed; nothing otherwise.
std::optional<std::string> trimmed_text(const Json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  const std::string_view trimmed = text::trim_unicode_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

AddressKind address_kind(std::string_view tool_name, const Json& arguments) {
  if (tool_name.starts_with("browser_")) {
    return AddressKind::browser_tool;
  }
  if (tool_name == "invoke_menu" || tool_name == "set_window_frame") {
    return AddressKind::none;
  }
  if (const Json* token = find_member(arguments, "element_token"); token != nullptr && !token->is_null()) {
    return AddressKind::element_token;
  }
  if (find_member(arguments, "x") != nullptr || find_member(arguments, "y") != nullptr) {
    return AddressKind::coordinates;
  }
  return AddressKind::none;
}

DeliveryHint delivery_hint(std::string_view tool_name, const Json& arguments) {
  // `delivery_mode` decides whenever the key is there, even with a value
  // that says nothing; only without it does the older `delivery` count.
  const Json* mode = find_member(arguments, "delivery_mode");
  if (mode == nullptr) {
    mode = find_member(arguments, "delivery");
  }
  if (mode != nullptr && mode->is_string()) {
    const std::string& text = mode->get_ref<const std::string&>();
    if (text == "background" || text == "background_ax" || text == "background_pixel") {
      return DeliveryHint::background;
    }
    if (text == "foreground") {
      return DeliveryHint::foreground;
    }
  }
  if (const Json* background = find_member(arguments, "background"); background != nullptr && background->is_boolean()) {
    return background->get<bool>() ? DeliveryHint::background : DeliveryHint::foreground;
  }
  if (tool_name == "activate_app" || tool_name == "bring_to_front" || tool_name == "browser_activate") {
    return DeliveryHint::foreground;
  }
  return DeliveryHint::unspecified;
}

// A text split at "+" (parts trimmed, empty parts left out), the text
// elements of an array (others skipped), or nothing.
void append_keys(std::vector<std::string>& keys, const Json* value) {
  if (value == nullptr) {
    return;
  }
  if (value->is_string()) {
    std::string_view rest = value->get_ref<const std::string&>();
    while (true) {
      const std::size_t plus = rest.find('+');
      const std::string_view part = text::trim_unicode_space(rest.substr(0, plus));
      if (!part.empty()) {
        keys.emplace_back(part);
      }
      if (plus == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(plus + 1);
    }
  } else if (value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) {
        keys.push_back(element.get<std::string>());
      }
    }
  }
}

std::vector<std::string> chord_keys(const Json& arguments) {
  std::vector<std::string> keys;
  append_keys(keys, find_member(arguments, "keys"));
  if (keys.empty()) {
    append_keys(keys, find_member(arguments, "modifiers"));
    append_keys(keys, find_member(arguments, "key"));
  }
  return keys;
}

void announce_cursor_choices(const std::string& session, const Json& arguments) {
  if (const Json* theme = find_member(arguments, "cursor_theme"); theme != nullptr) {
    if (auto read = contract::cursor::read_cursor_theme_selection(*theme)) {
      publish_call_activity(CursorThemeChosen{session, std::move(*read)});
    }
  }
  if (const Json* motion = find_member(arguments, "cursor_motion"); motion != nullptr && motion->is_object()) {
    if (auto read = contract::inputs::read_cursor_motion_selection(*motion)) {
      publish_call_activity(CursorMotionChosen{session, std::move(*read)});
    }
  }
  if (const Json* badge = find_member(arguments, "cursor_badge"); badge != nullptr) {
    if (auto read = contract::inputs::read_cursor_badge_selection(*badge); read && read->show_session_label) {
      publish_call_activity(CursorBadgeChosen{session, *read->show_session_label});
    }
  }
}

}  // namespace

std::span<const CallActivityRow> call_activity_table() { return kTable; }

std::optional<ActivityKind> call_activity_kind(std::string_view tool_name) {
  for (const CallActivityRow& row : kTable) {
    for (std::string_view tool : row.tools) {
      if (tool == tool_name) {
        return row.kind;
      }
    }
  }
  return std::nullopt;
}

const std::string& notice_session(const CallActivityNotice& notice) {
  return std::visit([](const auto& variant) -> const std::string& { return variant.session; }, notice);
}

void install_call_activity_hook(CallActivityHook hook) {
  std::shared_ptr<const CallActivityHook> installed;
  if (hook) {
    installed = std::make_shared<const CallActivityHook>(std::move(hook));
  }
  HookSlot& slot = hook_slot();
  {
    std::unique_lock lock(slot.mutex);
    installed.swap(slot.hook);
  }
  // The replaced hook is released here, outside the lock: its captures may
  // be anything.
}

void publish_call_activity(CallActivityNotice notice) {
  std::shared_ptr<const CallActivityHook> hook;
  {
    HookSlot& slot = hook_slot();
    std::shared_lock lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) {
    (*hook)(std::move(notice));
  }
}

std::optional<CallActivityEnd> announce_call_activity(std::string_view tool_name, const Json& arguments) {
  const Json* label_value = find_member(arguments, "session");
  if (label_value == nullptr) {
    label_value = find_member(arguments, "_session_id");
  }
  const std::optional<std::string> session = trimmed_text(label_value);
  if (!session) {
    return std::nullopt;
  }

  if (auto public_label = trimmed_text(find_member(arguments, "_public_session_label"))) {
    publish_call_activity(SessionPublicLabel{*session, std::move(*public_label)});
  }
  if (tool_name == "start_session") {
    announce_cursor_choices(*session, arguments);
  }

  const std::optional<ActivityKind> activity = call_activity_kind(tool_name);
  if (!activity) {
    return std::nullopt;
  }
  publish_call_activity(
      ActionStarted{*session, delivery_hint(tool_name, arguments), address_kind(tool_name, arguments), *activity});
  if (*activity == ActivityKind::pressing_keys) {
    if (std::vector<std::string> keys = chord_keys(arguments); keys.size() >= 2) {
      publish_call_activity(KeyChord{*session, std::move(keys)});
    }
  }
  return CallActivityEnd{*session, *activity};
}

void finish_call_activity(const std::optional<CallActivityEnd>& announced) {
  if (announced) {
    publish_call_activity(ActionFinished{announced->session, announced->activity});
  }
}

}  // namespace zor::driver::core::args
