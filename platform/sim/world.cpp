#include "platform/sim/world.h"

#include "platform/windows.h"

#include <algorithm>

namespace zor::platform::sim {

World* WorldLink::enter() {
  std::lock_guard lock(mutex_);
  if (world_ != nullptr) {
    world_->calls.enter();
  }
  return world_;
}

void WorldLink::sever() {
  std::lock_guard lock(mutex_);
  world_ = nullptr;
}

LinkedCall::~LinkedCall() {
  if (world_ != nullptr) {
    world_->calls.leave();
  }
}

World::World(Clock& clock_in) : clock(clock_in), faults(clock_in), link(std::make_shared<WorldLink>(*this)) {
  WindowState root;
  root.id = kDefaultDesktop;
  root.name = "desktop";
  root.class_name = std::u16string(u"#32769", 6);
  root.rect = kDefaultScreen;
  root.thread = allocate_thread_id();
  root.uia = std::make_shared<ElementNode>();
  root.uia->window = root.id;
  root.uia->follows_child_windows = true;
  root.msaa = std::make_shared<MsaaNode>();
  root.msaa->window = root.id;
  desktop = root.id;
  names.emplace(root.name, root.id);
  windows.emplace(root.id, std::move(root));
}

WindowId World::allocate_window_id() {
  while (true) {
    const WindowId id{next_window};
    next_window += 2;
    if (!windows.contains(id)) {
      return id;
    }
  }
}

ThreadId World::allocate_thread_id() {
  const ThreadId id = next_thread;
  next_thread += 4;
  return id;
}

ThreadId World::default_thread(ProcessId pid) {
  auto it = processes.find(pid);
  if (it == processes.end()) {
    return allocate_thread_id();
  }
  if (it->second.threads.empty()) {
    it->second.threads.push_back(allocate_thread_id());
  }
  return it->second.threads.front();
}

void World::destroy(WindowId id) {
  if (id == desktop) {
    return;
  }
  std::vector<WindowId> doomed;
  std::vector<WindowId> work{id};
  while (!work.empty()) {
    const WindowId next = work.back();
    work.pop_back();
    const WindowState* w = find(next);
    if (w == nullptr || std::find(doomed.begin(), doomed.end(), next) != doomed.end()) {
      continue;
    }
    doomed.push_back(next);
    work.insert(work.end(), w->children.begin(), w->children.end());
    // Windows it owns go with it.
    for (const auto& [other_id, other] : windows) {
      if (other.owner == next) {
        work.push_back(other_id);
      }
    }
  }
  for (WindowId gone : doomed) {
    const WindowState* w = find(gone);
    if (WindowState* parent = find(w->parent)) {
      std::erase(parent->children, gone);
    }
  }
  for (WindowId gone : doomed) {
    auto it = windows.find(gone);
    retire(it->second.uia);
    retire(it->second.msaa);
    retire(it->second.taskbar_button);
    windows.erase(it);
  }
}

std::vector<World::TaskbarButton> World::taskbar_buttons(const WindowState& taskbar) const {
  std::vector<const WindowState*> shown;
  const WindowState* root = find(desktop);
  if (root == nullptr) return {};
  for (const WindowId id : root->children) {
    const WindowState* w = find(id);
    if (w == nullptr || !w->shown || w->cloaked != 0 || w->title.empty() || w->class_name == u"Progman") continue;
    const bool app_window = (w->ex_style & window_ex_style::app_window) != 0;
    if (!app_window && ((w->ex_style & window_ex_style::tool_window) != 0 || w->owner)) continue;
    shown.push_back(w);
  }
  std::sort(shown.begin(), shown.end(), [](const WindowState* a, const WindowState* b) { return a->id.value < b->id.value; });
  constexpr std::int64_t kButtonWidth = 180;
  constexpr std::int64_t kGap = 4;
  const Rect bar = taskbar.rect;
  std::vector<TaskbarButton> buttons;
  std::int64_t left = std::int64_t{bar.left} + 8;
  for (const WindowState* w : shown) {
    if (left + kButtonWidth > bar.right) break;
    buttons.push_back({w, Rect{static_cast<std::int32_t>(left), bar.top + 4,
                               static_cast<std::int32_t>(left + kButtonWidth), bar.bottom - 4}});
    left += kButtonWidth + kGap;
  }
  return buttons;
}

const WindowState* World::taskbar() const {
  const WindowState* root = find(desktop);
  if (root == nullptr) return nullptr;
  for (const WindowId id : root->children) {
    const WindowState* w = find(id);
    if (w != nullptr && w->class_name == u"Shell_TrayWnd") return w;
  }
  return nullptr;
}

std::u16string taskbar_button_name(const WindowState& window) {
  if (!window.overlay) return window.title;
  return window.title + u" - " + *window.overlay;
}

void give_taskbar_button(WindowState& window) {
  window.taskbar_button = std::make_shared<ElementNode>();
  window.taskbar_button->button_of = window.id;
}

namespace {

// Marks the node and everything below it gone, iteratively: trees may be
// deep. Their children lists are emptied, so a handle kept to a gone node
// keeps nothing below it alive.
template <class Node>
void retire_tree(const std::shared_ptr<Node>& node,
                 std::unordered_map<std::uint64_t, std::shared_ptr<Node>>& ids) {
  if (!node) {
    return;
  }
  if (auto parent = node->parent.lock()) {
    std::erase(parent->children, node);
  }
  node->parent.reset();
  std::vector<std::shared_ptr<Node>> work{node};
  while (!work.empty()) {
    std::shared_ptr<Node> next = std::move(work.back());
    work.pop_back();
    if (!next) continue;  // an MSAA simple child
    next->removed = true;
    if (next->id != 0) {
      auto it = ids.find(next->id);
      if (it != ids.end() && it->second == next) {
        ids.erase(it);
      }
    }
    for (auto& child : next->children) {
      if (child) child->parent.reset();
      work.push_back(std::move(child));
    }
    next->children.clear();
  }
}

}  // namespace

void World::retire(const std::shared_ptr<ElementNode>& node) { retire_tree(node, element_ids); }
void World::retire(const std::shared_ptr<MsaaNode>& node) { retire_tree(node, msaa_ids); }

}  // namespace zor::platform::sim
