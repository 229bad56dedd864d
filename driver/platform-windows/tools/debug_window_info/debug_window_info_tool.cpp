#include "driver/platform-windows/tools/debug_window_info/debug_window_info_tool.h"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::debug_window_info {
namespace {

using contract::ToolResult;

constexpr std::string_view kDescription =
    "Diagnostic: dump everything zor-driver sees about a pid's top-level windows from the daemon's session "
    "perspective. Returns window class names, owning .exe basename + path, and \u2014 when CUIAutomation succeeds "
    "\u2014 the focused UIA element with the list of patterns it supports (ValuePattern, InvokePattern, TextPattern, "
    "TogglePattern, etc.). Used to design / debug input routing for XAML / UWP / WinUI3 targets; see ZOR-543.";

struct ProbedPattern {
  std::string_view name;
  platform::PatternId id;
};
// Probed in this order, and named so in `supported_patterns`.
constexpr std::array<ProbedPattern, 7> kProbedPatterns{{
    {"Value", platform::uia_pattern::value},
    {"Invoke", platform::uia_pattern::invoke},
    {"Text", platform::uia_pattern::text},
    {"Toggle", platform::uia_pattern::toggle},
    {"ExpandCollapse", platform::uia_pattern::expand_collapse},
    {"SelectionItem", platform::uia_pattern::selection_item},
    {"LegacyIAccessible", platform::uia_pattern::legacy_iaccessible},
}};

core::tool::ToolDefinition build_debug_window_info_definition() {
  Json pid = Json::object();
  pid["type"] = "integer";
  pid["description"] = "PID of the process to inspect.";
  Json properties = Json::object();
  properties["pid"] = std::move(pid);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"pid"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "debug_window_info";
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = true,
                            .destructive_hint = false,
                            .idempotent_hint = true,
                            .open_world_hint = false};
  return definition;
}

std::uint32_t session_of(platform::Platform& platform, platform::ProcessId pid) {
  const auto session = platform.station().process_session_id(pid);
  return session ? *session : 0;
}

std::optional<std::string> image_path_of(platform::Platform& platform, platform::ProcessId pid) {
  platform::Processes& processes = platform.processes();
  const auto opened = processes.open_process(pid, platform::process_access::query_limited_information);
  if (!opened || !*opened) return std::nullopt;
  const platform::UniqueProcessHandle handle(processes, *opened);
  const auto path = processes.image_path(handle.get(), platform::ImagePathForm::win32, kImagePathUnits);
  if (!path || path->empty()) return std::nullopt;
  return platform::utf16_to_utf8(*path);
}

// The part after the last backslash or slash, ASCII lower-cased.
std::string lowered_base_name(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return platform::ascii_lowercase(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool has_xaml_descendant(platform::Platform& platform, platform::WindowId window) {
  if (!window) return false;
  bool found = false;
  (void)platform.windows().enum_children(
      window, [&](platform::WindowId child) { return win32::has_xaml_child_window(platform, child, found); });
  return found;
}

std::vector<platform::WindowId> pid_top_level_windows(platform::Platform& platform, platform::ProcessId pid) {
  platform::Windows& windows = platform.windows();
  std::vector<platform::WindowId> kept;
  // Never stopped early; every window is looked at.
  (void)windows.enum_top_level([&](platform::WindowId window) {
    const auto owner = windows.thread_process(window);
    if (!owner || owner->process != pid) return true;
    if (!windows.is_visible(window)) return true;
    const auto owned_by = windows.owner(window);
    if (owned_by && *owned_by) return true;
    kept.push_back(window);
    return true;
  });
  return kept;
}

Json window_object(platform::Platform& platform, platform::WindowId window) {
  platform::Windows& windows = platform.windows();
  Json object = Json::object();
  object["hwnd"] = static_cast<std::int64_t>(window.value);
  std::optional<std::string> class_name;
  if (const auto read = windows.class_name(window, kClassNameUnits); read && !read->empty()) {
    class_name = platform::utf16_to_utf8(*read);
  }
  object["class_name"] = class_name ? Json(*class_name) : Json(nullptr);
  const auto title = windows.text(window, kTitleUnits);
  object["title"] = title && !title->empty() ? Json(platform::utf16_to_utf8(*title)) : Json(nullptr);
  object["xaml_class_match"] = class_name && win32::is_xaml_window_class(*class_name);
  object["xaml_descendant_match"] = has_xaml_descendant(platform, window);
  return object;
}

std::string string_property(platform::UiaElement& element, platform::PropertyId id) {
  const auto value = element.current_property(id);
  if (!value) return "";
  const std::u16string* text = value->as_string();
  return text != nullptr ? platform::utf16_to_utf8(*text) : std::string();
}

Json read_value_pattern_is_read_only(platform::UiaElement& element) {
  const auto pattern = element.current_pattern(platform::uia_pattern::value);
  if (!pattern || !*pattern) return nullptr;
  const auto value = (*pattern)->query_value();
  if (!value || !*value) return nullptr;
  const auto read_only = (*value)->current_is_read_only();
  if (!read_only) return nullptr;
  return *read_only;
}

// The desktop's focused element, in a single-threaded apartment of this
// thread that is left again at the end.
Json focused_element_object(platform::Platform& platform) {
  platform::Accessibility& accessibility = platform.accessibility();
  const platform::HResult entered = accessibility.initialize_com(platform::Apartment::single_threaded);
  Json object = nullptr;
  {
    const auto automation = accessibility.create_automation();
    const auto focused = automation && *automation ? (*automation)->focused_element()
                                                   : platform::HrResult<platform::ElementRef>{};
    if (automation && *automation && focused && *focused) {
      platform::UiaElement& element = **focused;
      Json patterns = Json::array();
      bool has_value = false;
      for (const ProbedPattern& probed : kProbedPatterns) {
        const auto pattern = element.current_pattern(probed.id);
        if (!pattern || !*pattern) continue;
        patterns.push_back(probed.name);
        if (probed.id == platform::uia_pattern::value) has_value = true;
      }
      object = Json::object();
      object["name"] = string_property(element, platform::uia_property::name);
      object["class_name"] = string_property(element, platform::uia_property::class_name);
      const auto control_type = element.current_property(platform::uia_property::control_type);
      const auto type_id = control_type ? control_type->as_int32() : std::nullopt;
      object["control_type_id"] = type_id.value_or(0);
      object["supported_patterns"] = std::move(patterns);
      object["value_pattern_is_read_only"] = has_value ? read_value_pattern_is_read_only(element) : Json(nullptr);
    }
  }
  if (!entered.failed()) accessibility.uninitialize_com();
  return object;
}

// The argument check: an integer from 1 to 4294967295, nothing else.
std::optional<std::uint32_t> pid_argument(const Json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find("pid");
  if (found == arguments.end()) return std::nullopt;
  std::uint64_t value = 0;
  if (found->is_number_unsigned()) {
    value = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(found->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

const core::tool::ToolDefinition& debug_window_info_definition() {
  static const core::tool::LazyToolDefinition slot;
  return slot.get(build_debug_window_info_definition);
}

Json debug_window_info_dump(platform::Platform& platform, std::uint32_t pid) {
  const std::uint32_t session_id = session_of(platform, pid);
  const std::optional<std::string> exe_path = image_path_of(platform, pid);
  const std::vector<platform::WindowId> windows = pid_top_level_windows(platform, pid);
  Json focused = focused_element_object(platform);

  Json window_objects = Json::array();
  for (const platform::WindowId window : windows) window_objects.push_back(window_object(platform, window));

  const bool packaged_path = exe_path && win32::is_windowsapps_install_path(*exe_path);
  bool xaml_descendant_class = false;
  for (const platform::WindowId window : windows) {
    if (has_xaml_descendant(platform, window)) {
      xaml_descendant_class = true;
      break;
    }
  }
  bool exe_xaml_match = false;
  if (exe_path) {
    const std::string base = lowered_base_name(*exe_path);
    if (win32::is_xaml_host_process_name(base)) {
      exe_xaml_match = true;
    } else if (win32::is_notepad_process_name(base)) {
      exe_xaml_match = packaged_path || xaml_descendant_class;
    }
  }
  const platform::ProcessId daemon_pid = platform.processes().current_process_id();
  const std::uint32_t daemon_session_id = session_of(platform, daemon_pid);

  bool routing = exe_xaml_match;
  for (std::size_t i = 0; !routing && i < windows.size(); ++i) routing = win32::is_xaml_app_window(platform, windows[i]);

  Json dump = Json::object();
  dump["pid"] = pid;
  dump["session_id"] = session_id;
  dump["daemon_pid"] = daemon_pid;
  dump["daemon_session_id"] = daemon_session_id;
  dump["exe_path"] = exe_path ? Json(*exe_path) : Json(nullptr);
  dump["exe_basename"] = exe_path ? Json(lowered_base_name(*exe_path)) : Json(nullptr);
  dump["exe_xaml_match"] = exe_xaml_match;
  Json evidence = Json::object();
  evidence["packaged_path"] = packaged_path;
  evidence["xaml_descendant_class"] = xaml_descendant_class;
  dump["exe_xaml_evidence"] = std::move(evidence);
  dump["windows"] = std::move(window_objects);
  dump["focused_element"] = std::move(focused);
  dump["xaml_routing_recommended"] = routing;
  return dump;
}

ToolResult debug_window_info_tool_run(platform::Platform& platform, const core::tool::CallContext& context,
                                      const Json& arguments) {
  const auto pid = pid_argument(arguments);
  if (!pid) return contract::tool_error_result_from_str("debug_window_info: missing or invalid `pid`");
  auto dumped = core::tool::run_blocking_step<Json>(platform.clock(), context.stop, context.deadline,
                                                    [platform = &platform, pid = *pid] {
                                                      return debug_window_info_dump(*platform, pid);
                                                    });
  if (!dumped) return contract::tool_error_result_from_string("debug_window_info: join error: " + dumped.error().text);
  ToolResult result = contract::tool_result_text(dumped->dump(2));
  result.structured_content = std::move(*dumped);
  return result;
}

std::unique_ptr<core::tool::Tool> make_debug_window_info_tool(const state::ToolMaterials& materials) {
  return std::make_unique<DebugWindowInfoTool>(*materials.platform);
}

}  // namespace zor::driver::platform_windows::tools::debug_window_info
