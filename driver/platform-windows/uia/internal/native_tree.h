#pragma once

// The native part of a window's UI Automation tree: the controls the
// application draws itself (a browser's tab strip, toolbars, address field
// and dialogs), without the web content inside it. The walk goes depth
// first through cached children, refreshing each child with the caller's
// cache request before reading it, and does not descend below an element
// whose role is "document".
//
// It runs on the calling thread, which has COM initialised; every object it
// obtains is released before it returns, on every path. Records it appended
// stay in the caller's list, also when the walk fails.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/query/element_query.h"
#include "driver/platform-windows/uia/element_record.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// Elements deeper than this are not read, and cost no budget.
inline constexpr std::size_t kNativeTreeMaxDepth = 25;

// What a native walk fills: the records, their lines and the counter that
// numbers the rows with actions.
struct NativeTreeRows {
  std::vector<UiaElementRecord> elements;
  std::vector<TreeRowLine> lines;
  std::size_t counter = 0;
};

// Reads `element` (built with `request`, whose scope covers the element and
// its children) at `depth` below the walk's root, its row inheriting
// `parent_index`, and then its subtree. The budget is asked once per element
// read. Errors: "the native UIA tree exceeded the element budget" when the
// budget refuses; "a native UIA level could not be read: " and the COM error
// when a child cannot be taken from its parent's cached children or
// refreshed with the request (the siblings before it are read completely,
// the ones after it are not). A parent whose cached children or their
// count cannot be read simply has none.
std::expected<void, std::string> read_native_uia_tree_budgeted(const platform::Errors& errors,
                                                               const platform::ElementRef& element,
                                                               const platform::CacheRequestRef& request,
                                                               std::size_t depth,
                                                               std::optional<std::size_t> parent_index,
                                                               NativeTreeRows& rows, core::query::WalkBudget& budget);

}  // namespace zor::driver::platform_windows::uia
