#include "driver/platform-windows/uia/element_tree_read.h"

#include <utility>
#include <variant>

#include "driver/core/query/element_query.h"
#include "driver/platform-windows/uia/tree_walk.h"

namespace zor::driver::platform_windows::uia {

std::vector<NativeElementRecord> read_window_element_tree(platform::Platform& platform, platform::WindowId window) {
  core::query::WalkBudget budget(platform.clock(), false, kElementTreeReadElements, kElementTreeReadTime);
  UiaTreeWalk walk = walk_window_accessibility_tree(platform, window, std::nullopt, kElementTreeReadDepth, budget);
  std::vector<NativeElementRecord> records;
  records.reserve(walk.elements.size());
  for (UiaElementRecord& row : walk.elements) {
    NativeElementRecord record;
    record.number = row.element_index;
    record.parent_number = row.parent_index;
    record.control_type = std::move(row.role);
    record.name = std::move(row.name);
    record.enabled = row.enabled;
    if (auto* element = std::get_if<platform::ElementRef>(&row.element)) {
      record.source = ElementSource::ui_automation;
      record.element = std::move(*element);
    } else {
      record.source = ElementSource::msaa;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace zor::driver::platform_windows::uia
