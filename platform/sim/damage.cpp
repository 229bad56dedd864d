// Damage on the simulated desktop's screen (see damage.h).

#include "platform/sim/internal/damage.h"

#include <algorithm>
#include <unordered_map>

#include "platform/sim/painter/window_painter.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

bool box_empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool boxes_overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

Rect bounding(const Rect& a, const Rect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// More rectangles than this are painted as their bounding box.
constexpr std::size_t kMaxDamageRects = 64;

}  // namespace

ScreenScene screen_scene(const World& world, Rect area, const ComposeOptions& options) {
  ScreenScene scene;
  scene.area = area;
  for (const MonitorState& m : world.monitor_list()) scene.monitors.push_back(m.rect);
  scene.background = world.background & 0xFFFFFFu;
  scene.layered = options.layered;
  scene.cursor = world.cursor;
  const WindowState* root = world.find(world.desktop);
  if (root == nullptr) return scene;
  scene.windows.reserve(root->children.size());
  for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) {
    const WindowState* w = world.find(*it);
    if (w == nullptr || !w->shown || w->minimized || w->cloaked != 0) continue;
    if (std::find(options.leave_out.begin(), options.leave_out.end(), w->id) != options.leave_out.end()) continue;
    const bool layered = (w->ex_style & window_ex_style::layered) != 0;
    if (layered && !options.layered) continue;
    ScreenScene::Window out;
    out.id = w->id;
    out.rect = w->rect;
    out.look = ScreenScene::Look{.fill = w->content.fill,
                                 .marker = w->content.marker,
                                 .client = w->content.client,
                                 .alpha = w->content.alpha,
                                 .render = w->content.render,
                                 .layered = layered,
                                 .frame = w->frame};
    out.live = (layered && !w->layered_pixels.empty()) ||
               (w->content.render != RenderProfile::black && painter::painted_window(w->content));
    scene.windows.push_back(std::move(out));
  }
  return scene;
}

std::vector<Rect> screen_damage(const ScreenScene& before, const ScreenScene& after) {
  const Rect& area = after.area;
  const Rect whole{0, 0, area.right - area.left, area.bottom - area.top};
  if (box_empty(area)) return {};
  if (before.area != after.area || before.monitors != after.monitors || before.background != after.background ||
      before.layered != after.layered) {
    return {whole};
  }
  std::vector<Rect> damage;
  const auto add = [&](const Rect& r) {
    const Rect clipped{std::max(r.left, area.left), std::max(r.top, area.top), std::min(r.right, area.right),
                       std::min(r.bottom, area.bottom)};
    if (box_empty(clipped)) return;
    damage.push_back(Rect{clipped.left - area.left, clipped.top - area.top, clipped.right - area.left,
                          clipped.bottom - area.top});
  };

  std::unordered_map<WindowId, std::size_t> was;
  was.reserve(before.windows.size());
  for (std::size_t i = 0; i < before.windows.size(); ++i) was.emplace(before.windows[i].id, i);
  std::unordered_map<WindowId, std::size_t> is;
  is.reserve(after.windows.size());
  for (std::size_t i = 0; i < after.windows.size(); ++i) is.emplace(after.windows[i].id, i);

  for (const ScreenScene::Window& w : after.windows) {
    const auto found = was.find(w.id);
    if (found == was.end()) {
      add(w.rect);
      continue;
    }
    const ScreenScene::Window& old = before.windows[found->second];
    if (w.live || old.live || w.rect != old.rect || w.look != old.look) {
      add(old.rect);
      add(w.rect);
    }
  }
  for (const ScreenScene::Window& w : before.windows) {
    if (!is.contains(w.id)) add(w.rect);
  }
  // The windows on both sides in their z-order: from the first place where
  // the two orders part, every window may now cover or be covered anew.
  std::vector<WindowId> order_before;
  for (const auto& w : before.windows) {
    if (is.contains(w.id)) order_before.push_back(w.id);
  }
  std::vector<WindowId> order_after;
  for (const auto& w : after.windows) {
    if (was.contains(w.id)) order_after.push_back(w.id);
  }
  const auto parted = std::ranges::mismatch(order_before, order_after);
  for (auto it = parted.in1; it != order_before.end(); ++it) add(before.windows[was.at(*it)].rect);
  for (auto it = parted.in2; it != order_after.end(); ++it) add(after.windows[is.at(*it)].rect);

  // Many rectangles (a z-order change under many windows) are painted as
  // their bounding box, before any merging, so the merging below stays small.
  if (damage.size() > kMaxDamageRects) {
    Rect box = damage.front();
    for (const Rect& r : damage) box = bounding(box, r);
    damage = {box};
  }
  // Overlapping damage merged until every rectangle stands alone.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < damage.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < damage.size(); ++j) {
        if (boxes_overlap(damage[i], damage[j])) {
          damage[i] = bounding(damage[i], damage[j]);
          damage.erase(damage.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
      }
    }
  }
  return damage;
}

}  // namespace zor::platform::sim
