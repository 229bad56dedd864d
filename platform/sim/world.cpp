#include "platform/sim/world.h"

#include <algorithm>

namespace zor::platform::sim {

World::World(Clock& clock_in) : clock(clock_in), faults(clock_in) {
  WindowState root;
  root.id = kDefaultDesktop;
  root.name = "desktop";
  root.class_name = std::u16string(u"#32769", 6);
  root.rect = kDefaultScreen;
  root.thread = allocate_thread_id();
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
    windows.erase(gone);
  }
}

}  // namespace zor::platform::sim
