#include "src/commands/shell_plugins.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "platform/text.h"

namespace zor::app::commands {

namespace {

namespace web = shell::web;

// Bounds on what a page may hand the dialog.
constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxFilters = 32;
constexpr std::size_t kMaxExtensions = 64;

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid args `options` for command `open`: " + std::string(why));
}

// A text member: absent or null is none; anything else but a UTF-8 text
// within bounds fails.
std::expected<std::optional<std::u16string>, std::string> text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::u16string>{};
  if (!found->is_string()) return invalid(std::string("`") + key + "` is not a text");
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() > kMaxText || !platform::is_utf8(text)) return invalid(std::string("`") + key + "` is too long");
  return std::optional<std::u16string>(platform::utf8_to_utf16(text));
}

std::expected<bool, std::string> flag_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return false;
  if (!found->is_boolean()) return invalid(std::string("`") + key + "` is not a boolean");
  return found->get<bool>();
}

}  // namespace

std::expected<platform::OpenFileDialog, std::string> read_open_options(const Json& args) {
  platform::OpenFileDialog dialog;
  if (!args.is_object()) return invalid("not an object");
  const auto options_at = args.find("options");
  if (options_at == args.end() || options_at->is_null()) return dialog;
  const Json& options = *options_at;
  if (!options.is_object()) return invalid("not an object");
  auto folders = flag_member(options, "directory");
  if (!folders) return std::unexpected(folders.error());
  auto multiple = flag_member(options, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto title = text_member(options, "title");
  if (!title) return std::unexpected(title.error());
  if (auto start = text_member(options, "defaultPath"); !start) return std::unexpected(start.error());
  dialog.folders = *folders;
  dialog.multiple = *multiple;
  if (*title) dialog.title = std::move(**title);
  const auto filters = options.find("filters");
  if (filters == options.end() || filters->is_null()) return dialog;
  if (!filters->is_array()) return invalid("`filters` is not a list");
  if (filters->size() > kMaxFilters) return invalid("too many `filters`");
  for (std::size_t i = 0; i < filters->size(); ++i) {
    const Json& filter = (*filters)[i];
    if (!filter.is_object()) return invalid("a filter is not an object");
    auto name = text_member(filter, "name");
    if (!name) return std::unexpected(name.error());
    if (!*name) return invalid("a filter has no `name`");
    const auto extensions = filter.find("extensions");
    if (extensions == filter.end() || !extensions->is_array()) return invalid("a filter's `extensions` is not a list");
    if (extensions->size() > kMaxExtensions) return invalid("too many `extensions`");
    platform::FileTypeFilter read{std::move(**name), {}};
    for (const Json& extension : *extensions) {
      if (!extension.is_string() || extension.get_ref<const std::string&>().size() > kMaxText ||
          !platform::is_utf8(extension.get_ref<const std::string&>())) {
        return invalid("an extension is not a text");
      }
      read.extensions.push_back(platform::utf8_to_utf16(extension.get_ref<const std::string&>()));
    }
    // Every filter is read (and checked); the desktop's dialog shows the first.
    if (i == 0) dialog.filter = std::move(read);
  }
  return dialog;
}

Json open_answer(const std::vector<std::string>& picked, bool multiple) {
  if (picked.empty()) return nullptr;
  if (!multiple) return picked.front();
  Json list = Json::array();
  for (const std::string& path : picked) list.push_back(path);
  return list;
}

std::optional<std::string> window_query_name(std::string_view command) {
  static constexpr std::string_view kPrefix = "plugin:window|";
  static constexpr std::string_view kServed[] = {"get_all_windows", "scale_factor", "outer_position",
                                                 "outer_size",      "is_visible",   "title",
                                                 "is_decorated",    "is_resizable", "is_maximizable",
                                                 "is_minimizable",  "is_closable",  "primary_monitor",
                                                 "is_minimized",    "is_enabled",   "is_always_on_top",
                                                 "is_focused",      "current_monitor", "available_monitors",
                                                 "cursor_position", "inner_position", "inner_size",
                                                 "is_fullscreen",   "is_maximized", "monitor_from_point",
                                                 "theme",           "activity_name", "scene_identifier",
                                                 "internal_toggle_maximize"};
  if (!command.starts_with(kPrefix)) return std::nullopt;
  const std::string_view name = command.substr(kPrefix.size());
  for (std::string_view served : kServed)
    if (served == name) return std::string(name);
  return std::nullopt;
}

namespace {

// A monitor as the pages read one: its rectangle, its work area and the
// system's scale.
Json monitor_json(const platform::MonitorInfo& info, double scale) {
  const auto rect = [](const platform::Rect& r) {
    return Json{{"position", Json{{"x", r.left}, {"y", r.top}}},
                {"size", Json{{"width", r.right - r.left}, {"height", r.bottom - r.top}}}};
  };
  Json out = rect(info.monitor);
  out["workArea"] = rect(info.work);
  out["scaleFactor"] = scale;
  return out;
}

// Where the system keeps whether applications are drawn light.
constexpr std::u16string_view kPersonalizeKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr std::u16string_view kAppsUseLightTheme = u"AppsUseLightTheme";

// One coordinate of `monitor_from_point`: a finite number, rounded down and
// held to the screen's 32-bit coordinates.
std::optional<std::int32_t> coordinate(const Json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  const double low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::floor(value), low, high));
}

// {"ok": value} or {"error": text}.
Json window_query(shell::Shell& shell, const web::PageCall& call, const std::string& query) {
  const auto fail = [](std::string text) { return Json{{"error", std::move(text)}}; };
  platform::Platform& desktop = shell.platform();
  const double system_scale = static_cast<double>(desktop.dpi().dpi_for_system()) / 96.0;
  if (query == "available_monitors") {
    auto monitors = desktop.displays().enum_monitors();
    if (!monitors) return fail(shell.os_error_text(monitors.error().code));
    Json list = Json::array();
    for (const platform::MonitorId monitor : *monitors) {
      auto info = desktop.displays().monitor_info(monitor);
      if (!info) return fail(shell.os_error_text(info.error().code));
      list.push_back(monitor_json(*info, system_scale));
    }
    return Json{{"ok", list}};
  }
  if (query == "cursor_position") {
    auto at = desktop.input().physical_cursor_pos();
    if (!at) return fail(shell.os_error_text(at.error().code));
    return Json{{"ok", Json{{"x", at->x}, {"y", at->y}}}};
  }
  if (query == "monitor_from_point") {
    const auto x = call.bytes || !call.args.is_object() ? std::nullopt : coordinate(call.args, "x");
    const auto y = call.bytes || !call.args.is_object() ? std::nullopt : coordinate(call.args, "y");
    if (!x || !y) return fail("invalid args `x`, `y` for command `monitor_from_point`: expected two finite numbers");
    // Off every monitor the page reads null, as MONITOR_DEFAULTTONULL answers.
    const platform::MonitorId monitor =
        desktop.displays().monitor_from_point(platform::Point{*x, *y}, platform::monitor_default::to_null);
    if (!monitor) return Json{{"ok", nullptr}};
    auto info = desktop.displays().monitor_info(monitor);
    if (!info) return Json{{"ok", nullptr}};
    return Json{{"ok", monitor_json(*info, system_scale)}};
  }
  if (query == "get_all_windows") {
    Json labels = Json::array();
    for (const std::string& label : shell.window_labels()) labels.push_back(label);
    return Json{{"ok", labels}};
  }
  if (query == "primary_monitor") {
    auto monitor = shell.primary_monitor();
    if (!monitor) return fail(monitor.error());
    if (!*monitor) return Json{{"ok", nullptr}};
    const shell::MonitorFacts& m = **monitor;
    return Json{{"ok", Json{{"position", Json{{"x", m.position.x}, {"y", m.position.y}}},
                            {"size", Json{{"width", m.size.width}, {"height", m.size.height}}},
                            {"scaleFactor", m.scale}}}};
  }
  // Of the calling window, or of the window `label` names.
  std::string label = call.label;
  if (call.bytes || !call.args.is_object()) return fail("invalid args `label` for command `" + query + "`: not an object");
  if (auto named = call.args.find("label"); named != call.args.end() && !named->is_null()) {
    if (!named->is_string()) {
      return fail("invalid args `label` for command `" + query + "`: invalid type: expected a string");
    }
    label = named->get<std::string>();
  }
  const WindowConfig* config = nullptr;
  for (const WindowConfig& window : shell.context().windows)
    if (window.label == label) config = &window;
  if (config == nullptr || !shell.window_id(label)) return fail("window not found");
  if (query == "scale_factor") {
    auto scale = shell.scale_factor(label);
    return scale ? Json{{"ok", *scale}} : fail(scale.error());
  }
  if (query == "outer_position") {
    auto at = shell.outer_position(label);
    return at ? Json{{"ok", Json{{"x", at->x}, {"y", at->y}}}} : fail(at.error());
  }
  if (query == "outer_size") {
    auto size = shell.outer_size(label);
    return size ? Json{{"ok", Json{{"width", size->width}, {"height", size->height}}}} : fail(size.error());
  }
  if (query == "is_visible") {
    auto visible = shell.is_visible(label);
    return visible ? Json{{"ok", *visible}} : fail(visible.error());
  }
  const platform::WindowId id = *shell.window_id(label);
  if (query == "is_focused") return Json{{"ok", shell.platform().windows().foreground_window() == id}};
  if (query == "current_monitor") {
    const platform::MonitorId monitor = desktop.displays().monitor_from_window(id, platform::monitor_default::to_null);
    auto info = desktop.displays().monitor_info(monitor);
    if (!info) return Json{{"ok", nullptr}};
    return Json{{"ok", monitor_json(*info, system_scale)}};
  }
  if (query == "is_minimized" || query == "is_enabled" || query == "is_always_on_top") {
    const bool extended = query == "is_always_on_top";
    auto bits = shell.platform().windows().window_long(id, extended ? platform::WindowLong::ex_style
                                                                     : platform::WindowLong::style);
    if (!bits) return fail(shell.os_error_text(bits.error().code));
    const auto value = static_cast<std::uint32_t>(*bits);
    if (query == "is_minimized") return Json{{"ok", (value & platform::window_style::minimize) != 0}};
    if (query == "is_enabled") return Json{{"ok", (value & platform::window_style::disabled) == 0}};
    return Json{{"ok", (value & platform::window_ex_style::topmost) != 0}};
  }
  if (query == "inner_position") {
    auto at = desktop.windows().client_to_screen(id, platform::Point{0, 0});
    if (!at) return fail(shell.os_error_text(at.error().code));
    return Json{{"ok", Json{{"x", at->x}, {"y", at->y}}}};
  }
  if (query == "inner_size") {
    auto client = desktop.windows().client_rect(id);
    if (!client) return fail(shell.os_error_text(client.error().code));
    return Json{{"ok", Json{{"width", client->right - client->left}, {"height", client->bottom - client->top}}}};
  }
  if (query == "is_maximized") return Json{{"ok", desktop.windows().is_zoomed(id)}};
  if (query == "is_fullscreen") return Json{{"ok", platform::is_full_screen(desktop.windows(), desktop.displays(), id)}};
  if (query == "theme") {
    // Dark when the system says applications are not light; light when it
    // says they are, and when it says nothing (the system's default).
    auto light = desktop.system().registry_dword(platform::RegistryRoot::current_user, kPersonalizeKey,
                                                 kAppsUseLightTheme);
    return Json{{"ok", light && *light == 0 ? "dark" : "light"}};
  }
  // Mobile systems' notions: a window here has neither.
  if (query == "activity_name" || query == "scene_identifier") return Json{{"ok", nullptr}};
  if (query == "internal_toggle_maximize") {
    // A window the person may resize and maximise toggles (a double click on
    // its drag region); any other is left as it is.
    if (config->resizable && config->maximizable) {
      const bool zoomed = desktop.windows().is_zoomed(id);
      desktop.windows().show_window(id, zoomed ? platform::show_window_command::restore
                                               : platform::show_window_command::show_maximized);
    }
    return Json{{"ok", nullptr}};
  }
  if (query == "title") return Json{{"ok", config->title}};
  if (query == "is_decorated") return Json{{"ok", config->decorations}};
  if (query == "is_resizable") return Json{{"ok", config->resizable}};
  if (query == "is_maximizable") return Json{{"ok", config->maximizable}};
  if (query == "is_minimizable") return Json{{"ok", config->minimizable}};
  return Json{{"ok", config->closable}};
}

}  // namespace

std::function<void(web::PageCall, web::Reply)> shell_plugins(shell::Shell& shell, shell::Dialogs& dialogs) {
  return [&shell, &dialogs](web::PageCall call, web::Reply reply) {
    if (auto query = window_query_name(call.command)) {
      // The shell's windows are read on its main thread.
      const bool posted = shell.run_on_main_thread([&shell, reply, call = std::move(call), query = *query] {
        Json answer = window_query(shell, call, query);
        if (answer.contains("ok")) reply.ok(std::move(answer["ok"]));
        else reply.error(std::move(answer["error"]));
      });
      if (!posted) reply.error(Json("the shell has ended"));
      return;
    }
    if (call.command != "plugin:dialog|open") {
      reply.error(Json("Command " + call.command + " is not served by this shell"));
      return;
    }
    std::expected<platform::OpenFileDialog, std::string> dialog =
        call.bytes ? std::expected<platform::OpenFileDialog, std::string>(invalid("not an object"))
                   : read_open_options(call.args);
    if (!dialog) {
      reply.error(Json(dialog.error()));
      return;
    }
    const bool multiple = dialog->multiple;
    const bool posted = shell.run_on_main_thread([&dialogs, reply, multiple, dialog = std::move(*dialog)]() mutable {
      dialogs.pick(std::move(dialog), [reply, multiple](shell::Answer<std::vector<std::string>> picked) {
        if (!picked) {
          reply.error(Json(picked.error()));
          return;
        }
        reply.ok(open_answer(*picked, multiple));
      });
    });
    if (!posted) reply.error(Json(std::string(shell::kDialogClosedText)));
  };
}

}  // namespace zor::app::commands
