#include "platform/sim/internal/displays.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "platform/sim/fixture_reading.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

// Fixtures describe a few monitors; anything larger is a mistake.
constexpr std::size_t kMaxMonitors = 16;
constexpr std::uint64_t kFixtureMonitorHandle = 0x10001;

std::int64_t overlap_area(Rect a, Rect b) {
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance between two rectangles (0 when they touch or
// overlap).
std::int64_t gap_between(Rect a, Rect b) {
  const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
  const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

bool rect_is_empty(Rect r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

OsResult<std::vector<MonitorId>> SimDisplays::enum_monitors() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::enum_display_monitors, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::vector<MonitorId>{};
  std::shared_lock lock(world_.mutex);
  std::vector<MonitorId> out;
  for (const MonitorState& m : world_.monitor_list()) out.push_back(MonitorId{m.handle});
  return out;
}

MonitorId SimDisplays::monitor_from_window(WindowId window, std::uint32_t fallback) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::monitor_from_window, std::optional(FaultTarget::window(window)));
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return {};
  }
  if (gate.kind == Kind::null_result) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return {};
  }
  const Rect rect = w->minimized ? w->minimized_rect : w->rect;
  const auto monitors = world_.monitor_list();
  const MonitorState* best = nullptr;
  std::int64_t best_area = 0;
  for (const MonitorState& m : monitors) {
    const std::int64_t area = overlap_area(rect, m.rect);
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best != nullptr) return MonitorId{best->handle};
  switch (fallback) {
    case monitor_default::to_primary:
      for (const MonitorState& m : monitors) {
        if (m.primary) return MonitorId{m.handle};
      }
      return {};
    case monitor_default::to_nearest: {
      std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
      for (const MonitorState& m : monitors) {
        const std::int64_t gap = gap_between(rect, m.rect);
        if (gap < best_gap) {
          best = &m;
          best_gap = gap;
        }
      }
      return best != nullptr ? MonitorId{best->handle} : MonitorId{};
    }
    default:
      return {};
  }
}

MonitorId SimDisplays::monitor_from_point(Point point, std::uint32_t fallback) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::monitor_from_point, std::nullopt);
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  const auto monitors = world_.monitor_list();
  for (const MonitorState& m : monitors) {
    if (point.x >= m.rect.left && point.x < m.rect.right && point.y >= m.rect.top && point.y < m.rect.bottom) {
      return MonitorId{m.handle};
    }
  }
  switch (fallback) {
    case monitor_default::to_primary:
      for (const MonitorState& m : monitors) {
        if (m.primary) return MonitorId{m.handle};
      }
      return {};
    case monitor_default::to_nearest: {
      // The squared distance from the point to each monitor's pixels.
      const MonitorState* best = nullptr;
      std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
      for (const MonitorState& m : monitors) {
        const std::int64_t x = point.x, y = point.y;
        const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{m.rect.left} - x, x - (std::int64_t{m.rect.right} - 1)});
        const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{m.rect.top} - y, y - (std::int64_t{m.rect.bottom} - 1)});
        const std::int64_t gap = dx * dx + dy * dy;
        if (gap < best_gap) {
          best = &m;
          best_gap = gap;
        }
      }
      return best != nullptr ? MonitorId{best->handle} : MonitorId{};
    }
    default:
      return {};
  }
}

OsResult<MonitorInfo> SimDisplays::monitor_info(MonitorId monitor) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_monitor_info, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return MonitorInfo{};
  std::shared_lock lock(world_.mutex);
  for (const MonitorState& m : world_.monitor_list()) {
    if (m.handle == monitor.value) return MonitorInfo{m.rect, m.work, m.primary};
  }
  lock.unlock();
  return fail_os(os_error::invalid_monitor_handle);
}

std::expected<void, std::string> read_monitors_fixture(World& world, const Json& section) {
  using namespace reading;
  if (!section.is_array()) return error("monitors", "expected an array, found " + type_name(section));
  if (section.empty()) return error("monitors", "a desktop has at least one monitor");
  if (section.size() > kMaxMonitors) {
    return error("monitors", "more than " + std::to_string(kMaxMonitors) + " monitors");
  }
  std::vector<MonitorState> monitors;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string at = item("monitors", i);
    const Json& entry = section[i];
    if (auto ok = check_fields(entry, at, {"rect", "work", "primary"}); !ok) return ok;
    MonitorState m;
    m.handle = kFixtureMonitorHandle + 2 * i;
    const Json* rect = find(entry, "rect");
    if (rect == nullptr) return error(at, "missing field `rect`");
    auto r = read_rect(*rect, member(at, "rect"));
    if (!r) return std::unexpected(r.error());
    if (rect_is_empty(*r)) return error(member(at, "rect"), "a monitor has a positive width and height");
    m.rect = *r;
    m.work = *r;
    if (const Json* work = find(entry, "work")) {
      auto w = read_rect(*work, member(at, "work"));
      if (!w) return std::unexpected(w.error());
      if (rect_is_empty(*w) || w->left < r->left || w->top < r->top || w->right > r->right || w->bottom > r->bottom) {
        return error(member(at, "work"), "the work area lies inside the monitor");
      }
      m.work = *w;
    }
    if (const Json* primary = find(entry, "primary")) {
      auto b = read_bool(*primary, member(at, "primary"));
      if (!b) return std::unexpected(b.error());
      m.primary = *b;
    }
    if (m.primary && (m.rect.left != 0 || m.rect.top != 0)) {
      return error(member(at, "rect"), "the primary monitor's top-left is 0, 0");
    }
    for (const MonitorState& other : monitors) {
      if (overlap_area(other.rect, m.rect) > 0) return error(member(at, "rect"), "overlaps another monitor");
    }
    monitors.push_back(m);
  }
  const auto primaries = std::count_if(monitors.begin(), monitors.end(), [](const MonitorState& m) { return m.primary; });
  if (primaries != 1) return error("monitors", "exactly one monitor is `primary`");
  const MonitorState& primary = *std::find_if(monitors.begin(), monitors.end(), [](const MonitorState& m) { return m.primary; });
  // The desktop window is the primary screen: a `desktop.rect` that says
  // otherwise is a contradiction, not a choice.
  WindowState& root = world.windows.at(world.desktop);
  if (root.rect != World::kDefaultScreen && root.rect != primary.rect) {
    return error("monitors", "the primary monitor differs from `desktop.rect`");
  }
  root.rect = primary.rect;
  world.monitors = std::move(monitors);
  return {};
}

std::expected<std::uint32_t, std::string> read_colour(const Json& value, const std::string& path) {
  const auto bad = [&] { return reading::error(path, "expected a colour \"#RRGGBB\""); };
  if (!value.is_string()) return bad();
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 7 || text[0] != '#') return bad();
  std::uint32_t colour = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return bad();
    colour = colour << 4 | static_cast<std::uint32_t>(digit);
  }
  return colour;
}

std::expected<void, std::string> read_window_content(WindowState& window, const Json& value, const std::string& path) {
  using namespace reading;
  if (auto ok = check_fields(value, path, {"fill", "marker", "alpha", "render", "client"}); !ok) return ok;
  WindowContent content;
  if (const Json* client = find(value, "client")) {
    auto colour = read_colour(*client, member(path, "client"));
    if (!colour) return std::unexpected(colour.error());
    content.client = *colour;
  }
  if (const Json* fill = find(value, "fill")) {
    auto colour = read_colour(*fill, member(path, "fill"));
    if (!colour) return std::unexpected(colour.error());
    content.fill = *colour;
  }
  if (const Json* marker = find(value, "marker")) {
    auto b = read_bool(*marker, member(path, "marker"));
    if (!b) return std::unexpected(b.error());
    content.marker = *b;
  }
  if (const Json* alpha = find(value, "alpha")) {
    auto n = read_int(*alpha, member(path, "alpha"), 0, 255);
    if (!n) return std::unexpected(n.error());
    content.alpha = static_cast<std::uint8_t>(*n);
  }
  if (const Json* render = find(value, "render")) {
    static constexpr std::pair<std::string_view, RenderProfile> kProfiles[] = {
        {"normal", RenderProfile::normal},
        {"gpu_only", RenderProfile::gpu_only},
        {"not_composed", RenderProfile::not_composed},
        {"black", RenderProfile::black}};
    const auto* found = std::find_if(std::begin(kProfiles), std::end(kProfiles), [&](const auto& p) {
      return render->is_string() && render->get_ref<const std::string&>() == p.first;
    });
    if (found == std::end(kProfiles)) {
      return error(member(path, "render"), "expected \"normal\", \"gpu_only\", \"not_composed\" or \"black\"");
    }
    content.render = found->second;
  }
  window.content = content;
  return {};
}

}  // namespace zor::platform::sim
