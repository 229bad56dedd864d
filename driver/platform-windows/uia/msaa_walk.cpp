// The MSAA read of a window: its client object and the objects below it,
// into the same records and text as a UI Automation read.

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/uia/tree_walk.h"
#include "driver/platform-windows/uia/internal/walk_context.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

using detail::UiaWalkContext;
using detail::WalkRows;
using platform::AccessibleRef;

bool role_in(std::optional<std::int32_t> role, std::initializer_list<std::int32_t> roles) {
  return role && std::find(roles.begin(), roles.end(), *role) != roles.end();
}

// Menu item, link, list item, page tab, push, check and radio buttons, combo
// box: acting on them means invoking them.
bool invokable_role(std::optional<std::int32_t> role) { return role_in(role, {12, 30, 34, 37, 43, 44, 45, 46}); }
// Drop-down and menu buttons, drop-down grid, split button.
bool drop_down_role(std::optional<std::int32_t> role) { return role_in(role, {56, 57, 58, 62}); }

std::optional<std::string> non_blank(const platform::HrResult<std::u16string>& read) {
  if (!read) return std::nullopt;
  std::string text = platform::utf16_to_utf8(*read);
  if (platform::is_blank(text)) return std::nullopt;
  return text;
}

// The location's rectangle when the call succeeds with a positive size. A
// server can answer an origin and a size whose far edge lies beyond 32 bits;
// no screen holds such a rectangle, so it counts as no location.
std::optional<platform::Rect> location_rect(platform::MsaaAccessible& object) {
  const auto location = object.location();
  if (!location || location->width <= 0 || location->height <= 0) return std::nullopt;
  const std::int64_t right = std::int64_t{location->x} + location->width;
  const std::int64_t bottom = std::int64_t{location->y} + location->height;
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  if (right > kMost || bottom > kMost) return std::nullopt;
  return platform::Rect{location->x, location->y, static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
}

// The row of one object, if it makes one; the parent its children inherit.
std::optional<std::size_t> read_msaa_record(UiaWalkContext& context, const AccessibleRef& object, std::size_t depth,
                                            std::optional<std::size_t> parent_index, WalkRows& rows, bool& structural) {
  platform::MsaaAccessible& o = *object;
  const auto role_answer = o.role();
  const std::optional<std::int32_t> role = role_answer ? role_answer->as_int32() : std::nullopt;
  std::optional<std::string> name = non_blank(o.name());
  const bool default_action = non_blank(o.default_action()).has_value();
  const std::optional<platform::Rect> location = location_rect(o);

  UiaElementRecord record;
  record.role = msaa_role_name(role);
  if (invokable_role(role) || default_action || drop_down_role(role)) {
    record.actions.emplace_back("invoke");
  }
  if (drop_down_role(role)) {
    record.actions.emplace_back("expand");
  }
  structural = (record.role == "Pane" || record.role == "Custom" || record.role == "Group") &&
               record.actions.empty() && !name;
  if (!name && record.actions.empty()) {
    return parent_index;
  }
  record.name = std::move(name);
  std::optional<std::size_t> children_parent = parent_index;
  if (!record.actions.empty()) {
    record.element_index = rows.counter++;
    children_parent = record.element_index;
    if (location) record.bounds = bounds_with_centre(*location);
  } else if (location) {
    // Kept for rows without actions too, without a centre.
    record.bounds = ElementBounds{location->left, location->top, location->right, location->bottom, 0, 0};
  }
  record.msaa_role = role;
  record.element = object;
  record.depth = depth;
  record.parent_index = parent_index;
  const std::size_t lines_before = rows.lines.size();
  rows.lines.push_back({depth, format_tree_row_line(record)});
  rows.elements.push_back(std::move(record));
  detail::count_match(context, rows.lines, lines_before);
  return children_parent;
}

struct MsaaFrame {
  AccessibleRef object;
  std::int32_t count = 0;
  std::int64_t next_id = 1;  // wide: the count may be the largest 32-bit value
  std::size_t depth = 0;         // of the children
  std::uint64_t meaningful = 0;  // of the children
  std::optional<std::size_t> parent;
};

// Pre-order with an explicit stack, as the UI Automation walk. Children are
// asked for by child id from 1 to the count; ids without an object of their
// own are skipped.
void walk_msaa_subtree(UiaWalkContext& context, const AccessibleRef& root, WalkRows& rows) {
  const std::uint64_t raw_cap = std::max(context.max_depth, kMsaaRawDepthFloor);
  std::vector<MsaaFrame> stack;
  const auto visit = [&](const AccessibleRef& object, std::size_t depth, std::uint64_t meaningful,
                         std::optional<std::size_t> parent) {
    if (meaningful > context.max_depth || depth > raw_cap || !core::query::walk_budget_admit(context.budget)) {
      context.complete = false;
      return;
    }
    bool structural = false;
    const auto children_parent = read_msaa_record(context, object, depth, parent, rows, structural);
    const std::int32_t count = object->child_count().value_or(0);
    if (count > 0) {
      stack.push_back(MsaaFrame{object, count, 1, depth + 1, structural ? meaningful : meaningful + 1,
                                children_parent});
    }
  };
  visit(root, 0, 0, std::nullopt);
  while (!stack.empty()) {
    MsaaFrame& top = stack.back();
    if (top.next_id > top.count) {
      stack.pop_back();
      continue;
    }
    auto child = top.object->child(static_cast<std::int32_t>(top.next_id));
    ++top.next_id;
    if (!child || !*child) {
      continue;  // a simple child, or one that could not be read
    }
    visit(*child, top.depth, top.meaningful, top.parent);
  }
}

}  // namespace

UiaTreeWalk walk_window_msaa_tree(platform::Platform& platform, platform::WindowId hwnd,
                                  std::optional<std::string_view> query, std::uint64_t max_depth,
                                  core::query::WalkBudget& budget) {
  UiaWalkContext context{budget, max_depth, true, std::nullopt};
  detail::install_query(context, query);
  auto client = platform.accessibility().accessible_object_from_window(hwnd, platform::msaa_object_id::client);
  if (!client || !*client) {
    const std::string outcome = client ? "Ok(())" : "Err(" + com_error_text(platform.errors(), client.error()) + ")";
    // "\xE2\x80\x94" is an em dash.
    return detail::failed_walk("- Window <SAL/VCL \xE2\x80\x94 MSAA fallback failed (AccessibleObjectFromWindow hr=" +
                               outcome + ")>\n");
  }
  WalkRows rows;
  walk_msaa_subtree(context, *client, rows);
  std::string text = detail::render_tree_text(context, rows.lines, query);
  // Nothing tells what an MSAA server left out: never complete.
  return UiaTreeWalk{std::move(text), std::move(rows.elements), false};
}

}  // namespace zor::driver::platform_windows::uia
