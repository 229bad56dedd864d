#include "driver/core/args/call_activity.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "lib/unicode/unicode.h"

namespace zor::driver::core::args {

namespace {

using namespace std::string_view_literals;

// Tools of other embedders, which this driver does not register: the
// overlay shows the same kinds for every embedder's tool set. The driver's
// own tools state their kind in their records.
struct OtherTool {
  std::string_view name;
  ActivityKind kind;
};

using K = ActivityKind;

constexpr std::array kOtherTools = std::to_array<OtherTool>({
    {"activate_app", K::applications_and_windows},
    {"browser_activate", K::sessions_and_upkeep},
    {"browser_close", K::sessions_and_upkeep},
    {"browser_close_tab", K::moving_and_navigating},
    {"browser_double_click", K::clicking},
    {"browser_drag", K::dragging},
    {"browser_fill", K::typing},
    {"browser_get_state", K::looking},
    {"browser_get_tabs", K::looking},
    {"browser_go_back", K::moving_and_navigating},
    {"browser_go_forward", K::moving_and_navigating},
    {"browser_hotkey", K::pressing_keys},
    {"browser_new_tab", K::moving_and_navigating},
    {"browser_press_key", K::pressing_keys},
    {"browser_release", K::sessions_and_upkeep},
    {"browser_reload", K::moving_and_navigating},
    {"browser_right_click", K::clicking},
    {"browser_screenshot", K::looking},
    {"browser_scroll", K::scrolling},
    {"browser_select_tab", K::moving_and_navigating},
    {"browser_snapshot", K::looking},
    {"browser_tabs", K::looking},
    {"check_update", K::sessions_and_upkeep},
    {"copy_file", K::files},
    {"download_file", K::files},
    {"get_ax_tree", K::looking},
    {"move_file", K::files},
    {"screenshot", K::looking},
    {"update", K::sessions_and_upkeep},
    {"upload_file", K::files},
});
static_assert(std::ranges::is_sorted(kOtherTools, {}, &OtherTool::name));

constexpr std::array<std::string_view, 11> kMeanings = {
    "looking", "clicking", "dragging", "scrolling", "typing", "pressing keys", "moving and navigating",
    "applications and windows", "files", "recording", "sessions and driver upkeep"};

// The rows, in kind order: the driver's tools (by name) then the others'.
struct Table {
  std::array<std::vector<std::string_view>, kMeanings.size()> tools;
  std::array<CallActivityRow, kMeanings.size()> rows;
};

const Table& table() {
  static const Table built = [] {
    Table out;
    const auto add = [&](std::string_view name, ActivityKind kind) {
      out.tools[static_cast<std::size_t>(kind) - 1].push_back(name);
    };
    for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
      if (facts.activity.value) add(facts.name, *facts.activity.value);
    }
    for (const OtherTool& other : kOtherTools) add(other.name, other.kind);
    for (std::size_t i = 0; i < kMeanings.size(); ++i) {
      out.rows[i] = CallActivityRow{static_cast<ActivityKind>(i + 1), kMeanings[i], out.tools[i]};
    }
    return out;
  }();
  return built;
}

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
  const std::string_view trimmed = unicode::trim_unicode_space(value->get_ref<const std::string&>());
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
      const std::string_view part = unicode::trim_unicode_space(rest.substr(0, plus));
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

std::span<const CallActivityRow> call_activity_table() { return table().rows; }

std::optional<ActivityKind> call_activity_kind(std::string_view tool_name) {
  if (const contract::ToolFacts* facts = contract::find_tool_facts(tool_name)) {
    return facts->activity.value;
  }
  const auto other = std::ranges::lower_bound(kOtherTools, tool_name, {}, &OtherTool::name);
  return other != kOtherTools.end() && other->name == tool_name ? std::optional(other->kind) : std::nullopt;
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
