#include "driver/core/browser/binding/window_binding.h"

#include <cmath>
#include <utility>

namespace zor::driver::core::browser {

namespace {

WindowBounds bounds_of(const NativeWindowProof& native) {
  return WindowBounds{native.left, native.top, native.width, native.height};
}

bool same_bounds(const WindowBounds& a, const WindowBounds& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

bool same_native_bounds(const NativeWindowProof& a, const NativeWindowProof& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// One row's search for a free column, moving the holders of taken columns
// along their own alternatives. Depth is at most the number of rows.
bool augment_window_matching(std::size_t row, const std::vector<std::vector<std::size_t>>& compatible,
                             const std::optional<std::pair<std::size_t, std::size_t>>& forbidden,
                             std::vector<bool>& visited, std::vector<std::optional<std::size_t>>& holder) {
  for (const std::size_t column : compatible[row]) {
    if (forbidden && forbidden->first == row && forbidden->second == column) continue;
    if (visited[column]) continue;
    visited[column] = true;
    if (!holder[column] || augment_window_matching(*holder[column], compatible, forbidden, visited, holder)) {
      holder[column] = row;
      return true;
    }
  }
  return false;
}

}  // namespace

bool page_title_matches(std::string_view native_title, std::string_view page_title) {
  return !page_title.empty() && native_title.find(page_title) != std::string_view::npos;
}

BindingOutcome correlate_native_window(const NativeWindowProof& native,
                                       const std::vector<PageTargetWindow>& targets) {
  const std::vector<PageTargetWindow> candidates = group_page_windows_by_window(native.title, targets);
  if (native.bounds_known) {
    std::vector<const PageTargetWindow*> geometry;
    for (const auto& candidate : candidates) {
      if (window_bounds_match(candidate, bounds_of(native))) geometry.push_back(&candidate);
    }
    if (geometry.size() == 1) {
      if (geometry.front()->window_id) return BindingBound{*geometry.front(), false};
      return BindingNone{};
    }
    if (geometry.size() > 1) {
      const PageTargetWindow* titled = nullptr;
      std::size_t matches = 0;
      for (const PageTargetWindow* candidate : geometry) {
        if (page_title_matches(native.title, candidate->title)) {
          titled = candidate;
          ++matches;
        }
      }
      if (matches == 1 && titled->window_id) return BindingBound{*titled, false};
      return BindingAmbiguous{geometry.size()};
    }
  }
  const PageTargetWindow* titled = nullptr;
  std::size_t matches = 0;
  for (const auto& candidate : candidates) {
    if (page_title_matches(native.title, candidate.title)) {
      titled = &candidate;
      ++matches;
    }
  }
  if (matches == 0) return BindingNone{};
  if (matches > 1) return BindingAmbiguous{matches};
  return BindingBound{*titled, true};
}

std::optional<std::size_t> find_native_window_index(const NativeWindowProof& native,
                                                    const std::vector<NativeWindowProof>& process_windows) {
  for (std::size_t i = 0; i < process_windows.size(); ++i) {
    const NativeWindowProof& listed = process_windows[i];
    if (listed.window_id == native.window_id && listed.title == native.title && same_native_bounds(listed, native)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::size_t>> perfect_window_matching(
    const std::vector<std::vector<std::size_t>>& compatible, std::size_t columns,
    std::optional<std::pair<std::size_t, std::size_t>> forbidden) {
  std::vector<std::optional<std::size_t>> holder(columns);
  for (std::size_t row = 0; row < compatible.size(); ++row) {
    if (compatible[row].empty()) return std::nullopt;
    std::vector<bool> visited(columns, false);
    if (!augment_window_matching(row, compatible, forbidden, visited, holder)) return std::nullopt;
  }
  std::vector<std::size_t> column_of(compatible.size(), columns);
  for (std::size_t column = 0; column < columns; ++column) {
    if (holder[column]) column_of[*holder[column]] = column;
  }
  return column_of;
}

BindingOutcome resolve_browser_binding(const NativeWindowProof& native, const std::vector<PageTargetWindow>& targets,
                                       const std::vector<NativeWindowProof>& process_windows) {
  BindingOutcome first = correlate_native_window(native, targets);
  if (!std::holds_alternative<BindingAmbiguous>(first) || !native.bounds_known || process_windows.empty() ||
      process_windows.size() > kMaxMatchedWindows) {
    return first;
  }
  // Columns: the browser windows in order of first appearance, each with
  // one set of bounds.
  struct Column {
    std::int64_t window_id;
    WindowBounds bounds;
  };
  std::vector<Column> columns;
  for (const auto& target : targets) {
    if (!target.window_id || !target.bounds) return first;
    bool seen = false;
    for (const auto& column : columns) {
      if (column.window_id != *target.window_id) continue;
      if (!same_bounds(column.bounds, *target.bounds)) return first;
      seen = true;
      break;
    }
    if (!seen) columns.push_back(Column{*target.window_id, *target.bounds});
  }
  if (columns.size() != process_windows.size()) return first;
  for (std::size_t i = 0; i < process_windows.size(); ++i) {
    const NativeWindowProof& listed = process_windows[i];
    if (!listed.bounds_known || listed.owner_pid != native.owner_pid || listed.attributed_pid != native.owner_pid) {
      return first;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (process_windows[j].window_id == listed.window_id) return first;
    }
  }
  const auto requested = find_native_window_index(native, process_windows);
  if (!requested) return first;

  std::vector<std::vector<std::size_t>> compatible(process_windows.size());
  for (std::size_t row = 0; row < process_windows.size(); ++row) {
    const NativeWindowProof& window = process_windows[row];
    for (std::size_t column = 0; column < columns.size(); ++column) {
      for (const auto& target : targets) {
        if (*target.window_id == columns[column].window_id && window_bounds_match(target, bounds_of(window)) &&
            page_title_matches(window.title, target.title)) {
          compatible[row].push_back(column);
          break;
        }
      }
    }
  }
  const auto matching = perfect_window_matching(compatible, columns.size());
  if (!matching) return first;
  const std::size_t column = (*matching)[*requested];
  if (perfect_window_matching(compatible, columns.size(), std::pair{*requested, column})) return first;
  for (const auto& candidate : group_page_windows_by_window(native.title, targets)) {
    if (candidate.window_id && *candidate.window_id == columns[column].window_id) {
      return BindingBound{candidate, false};
    }
  }
  return first;
}

std::optional<std::string> pick_active_tab_target(std::string_view native_title,
                                                  const std::vector<PageTargetWindow>& targets,
                                                  std::optional<std::int64_t> window_id) {
  const PageTargetWindow* picked = nullptr;
  std::size_t count = 0;
  for (const auto& target : targets) {
    if (window_id) {
      if (target.window_id != window_id || !page_title_matches(native_title, target.title)) continue;
    } else if (target.window_id) {
      continue;
    }
    picked = &target;
    ++count;
  }
  if (count != 1) return std::nullopt;
  return picked->target_id;
}

Json tab_entry_json(const BrowserTabRecord& tab) {
  Json out = Json::object();
  out["tab_id"] = tab.tab_id;
  out["title"] = tab.listed_title;
  out["url"] = tab.listed_url;
  switch (tab.active) {
    case TabActive::selected: out["active"] = true; break;
    case TabActive::unselected: out["active"] = false; break;
    case TabActive::unknown: out["active"] = nullptr; break;
  }
  return out;
}

}  // namespace zor::driver::core::browser
