#include "infra/device-agent/platform/listed_windows.h"

#include <algorithm>

#include "infra/device-agent/platform/app_windows.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;

// GetClassNameW's buffer: 256 units and the terminator.
constexpr std::size_t kListedClassUnits = 257;
// The name buffer of the input desktop: 64 UTF-16 units (128 bytes).
constexpr std::size_t kDesktopNameUnits = 64;

bool is_listed(seam::Windows& windows, WindowId window) {
  if (!windows.is_visible(window)) return false;
  if (const auto cloak = windows.cloaked(window); cloak && *cloak != 0) return false;
  const auto length = windows.text_length(window);
  if (!length || *length < 1) return false;
  const auto ex_style = windows.window_long(window, seam::WindowLong::ex_style);
  const auto bits = ex_style ? static_cast<std::uint32_t>(*ex_style) : 0u;
  if ((bits & seam::window_ex_style::tool_window) != 0) return false;
  const auto owner = windows.owner(window);
  if (owner && *owner && (bits & seam::window_ex_style::app_window) == 0) return false;
  const auto class_name = windows.class_name(window, kListedClassUnits);
  const std::u16string class_units = class_name ? *class_name : std::u16string();
  return class_units != u"Progman" && class_units != u"WorkerW";
}

}  // namespace

std::vector<ListedWindow> enum_listed_windows(seam::Platform& platform, audio::DisplayNameCache& names) {
  auto& windows = platform.windows();
  std::vector<WindowId> handles;
  // A failed walk still gives what it visited.
  (void)windows.enum_top_level([&](WindowId window) {
    handles.push_back(window);
    return true;
  });
  std::vector<ListedWindow> listed;
  for (const WindowId window : handles) {
    if (!is_listed(windows, window)) continue;
    ListedWindow entry;
    entry.title = window_title(platform, window);
    entry.app = audio::process_display_name(platform, names, window_process_id(platform, window));
    entry.handle = window;
    entry.bounds = window_bounds(platform, window);
    listed.push_back(std::move(entry));
  }
  return listed;
}

Json listed_windows_summary(seam::Platform& platform, audio::DisplayNameCache& names) {
  const auto listed = enum_listed_windows(platform, names);
  auto& windows = platform.windows();
  const WindowId front = windows.foreground_window();
  const WindowId front_root = front ? windows.ancestor(front, seam::Ancestor::root_owner) : WindowId{};
  Json entries = Json::array();
  for (const ListedWindow& window : listed) {
    std::string title;
    if (!window.app.empty() && !window.title.empty()) {
      title = window.app + " - " + window.title;
    } else if (window.app.empty()) {
      title = window.title;
    } else {
      title = window.app;
    }
    Json entry = Json::object();
    entry["id"] = window_id_text(window.handle);
    entry["title"] = std::move(title);
    entry["x"] = window.bounds.left;
    entry["y"] = window.bounds.top;
    entry["width"] = std::int64_t{window.bounds.right} - window.bounds.left;
    entry["height"] = std::int64_t{window.bounds.bottom} - window.bounds.top;
    entry["active"] = front && (window.handle == front || window.handle == front_root);
    entries.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["windows"] = std::move(entries);
  return answer;
}

std::vector<DisplayRecord> list_display_records(seam::Platform& platform) {
  auto& displays = platform.displays();
  const auto monitors = displays.enum_monitors();
  if (!monitors) return {};
  std::vector<seam::MonitorInfo> infos;
  for (const seam::MonitorId monitor : *monitors) {
    if (const auto info = displays.monitor_info(monitor)) infos.push_back(*info);
  }
  std::stable_sort(infos.begin(), infos.end(), [](const seam::MonitorInfo& a, const seam::MonitorInfo& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.monitor.left != b.monitor.left) return a.monitor.left < b.monitor.left;
    return a.monitor.top < b.monitor.top;
  });
  std::vector<DisplayRecord> records;
  std::uint32_t number = 0;
  for (const seam::MonitorInfo& info : infos) {
    records.push_back(DisplayRecord{info.monitor.left, info.monitor.top,
                                    std::int64_t{info.monitor.right} - info.monitor.left,
                                    std::int64_t{info.monitor.bottom} - info.monitor.top, ++number});
  }
  return records;
}

std::optional<std::uint32_t> foreground_app_process(seam::Platform& platform, audio::DisplayNameCache& names) {
  auto& windows = platform.windows();
  const WindowId front = windows.foreground_window();
  if (!front) return std::nullopt;
  const WindowId root = windows.ancestor(front, seam::Ancestor::root_owner);
  const WindowId window = root ? root : front;
  if (!is_app_window(platform, names, window)) return std::nullopt;
  return window_process_id(platform, window);
}

std::expected<void, shared::AgentError> input_desktop_refusal(seam::Platform& platform) {
  const auto refusal = [] { return std::unexpected(shared::AgentError::locked(std::string(kSecureDesktopText))); };
  auto& station = platform.station();
  const auto desktop = station.open_input_desktop(0, false, seam::kDesktopReadObjects);
  if (!desktop || !*desktop) return refusal();
  auto name = station.user_object_name(*desktop);
  (void)station.close_desktop(*desktop);
  if (!name) return refusal();
  // The name as it fits the 64-unit buffer.
  if (name->size() > kDesktopNameUnits) name->resize(kDesktopNameUnits);
  constexpr std::u16string_view kNormal = u"default";
  if (name->size() != kNormal.size()) return refusal();
  for (std::size_t i = 0; i < kNormal.size(); ++i) {
    char16_t unit = (*name)[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != kNormal[i]) return refusal();
  }
  return {};
}

}  // namespace zor::infra::device_agent::platform
