#include "driver/platform-windows/uia/tree_walk.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/uia/internal/walk_context.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {

namespace detail {

void install_query(UiaWalkContext& context, std::optional<std::string_view> query) {
  if (context.budget.query_mode && query && !platform::is_blank(*query)) {
    context.terms = core::query::query_terms(*query);
  }
}

void count_match(UiaWalkContext& context, const std::vector<TreeRowLine>& lines, std::size_t lines_before) {
  if (context.terms && lines.size() > lines_before &&
      core::query::row_line_matches_query(*context.terms, lines.back().text)) {
    ++context.budget.matches;
  }
}

std::string render_tree_text(UiaWalkContext& context, const std::vector<TreeRowLine>& lines,
                             std::optional<std::string_view> query) {
  if (!query) {
    return join_tree_rows(lines);
  }
  if (context.terms) {
    auto result = core::query::filter_rows_by_query(lines, *context.terms, context.budget.node_cap);
    core::query::note_query_cut(context.budget, result);
    return std::move(result.text);
  }
  // A query the budget does not count: projected, not capped.
  return core::query::filter_rows_by_query(lines, core::query::query_terms(*query),
                                           std::numeric_limits<std::uint64_t>::max())
      .text;
}

UiaTreeWalk failed_walk(std::string line) { return UiaTreeWalk{std::move(line), {}, false}; }

}  // namespace detail

namespace {

using detail::UiaWalkContext;
using detail::WalkRows;
using platform::ElementArrayRef;
using platform::ElementRef;
using platform::HResult;

constexpr std::uint32_t kMsaaStyles = platform::window_ex_style::no_activate | platform::window_ex_style::layered |
                                      platform::window_ex_style::tool_window;
// The class buffer of the path choice, in UTF-16 units.
constexpr std::size_t kClassNameCapacity = 64;

// Exactly the eight letters of "document", in any ASCII case.
bool is_document_role(std::string_view role) {
  return role.size() == 8 && platform::ascii_lowercase(role) == "document";
}

template <class T>
HResult error_of(const platform::HrResult<T>& result) {
  // A success without its object is reported as code 0.
  return result ? HResult{platform::hresult::ok} : result.error();
}

bool has_indexed_row(const std::vector<UiaElementRecord>& elements) {
  return std::any_of(elements.begin(), elements.end(),
                     [](const UiaElementRecord& record) { return record.element_index.has_value(); });
}

// The cached children still to walk below one element.
struct Frame {
  ElementArrayRef children;
  std::int32_t length = 0;
  std::int32_t next = 0;
  std::size_t depth = 0;         // of the children
  std::uint64_t meaningful = 0;  // of the children
  std::optional<std::size_t> parent;
  bool in_web_content = false;
};

// Pre-order over a cached subtree, with an explicit stack: a tree handed in
// by an application bounds nothing, so its depth never becomes ours.
void walk_cached_subtree(UiaWalkContext& context, const ElementRef& root, WalkRows& rows) {
  const std::uint64_t raw_cap = std::max(context.max_depth, kUiaRawDepthFloor);
  std::vector<Frame> stack;
  const auto visit = [&](const ElementRef& element, std::size_t depth, std::uint64_t meaningful,
                         std::optional<std::size_t> parent, bool in_web_content) {
    if (meaningful > context.max_depth || depth > raw_cap || !core::query::walk_budget_admit(context.budget)) {
      context.complete = false;
      return;
    }
    const std::size_t lines_before = rows.lines.size();
    RowWalkInfo info =
        read_uia_element_record(element, depth, parent, in_web_content, rows.elements, rows.lines, rows.counter);
    detail::count_match(context, rows.lines, lines_before);
    auto children = element->cached_children();
    if (!children) {
      context.complete = false;
      return;
    }
    if (!*children) {
      return;  // no children
    }
    const auto length = (*children)->length();
    if (!length) {
      context.complete = false;
      return;
    }
    if (*length <= 0) {
      return;
    }
    stack.push_back(Frame{std::move(*children), *length, 0, depth + 1, info.structural ? meaningful : meaningful + 1,
                          info.parent_index, in_web_content || is_document_role(info.role)});
  };
  visit(root, 0, 0, std::nullopt, false);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.length) {
      stack.pop_back();
      continue;
    }
    auto child = top.children->element(top.next++);
    if (!child || !*child) {
      context.complete = false;
      continue;
    }
    // `visit` takes its arguments by value: it may grow the stack under `top`.
    visit(*child, top.depth, top.meaningful, top.parent, top.in_web_content);
  }
}

// For a window whose own tree gave no row with an index: the top-level
// elements of its process, each cached once with the same request. Their
// rows replace the window's only when one of them has an index.
void walk_process_top_level_elements(platform::Platform& platform, platform::UiaAutomation& automation,
                                     const platform::CacheRequestRef& request, platform::WindowId hwnd,
                                     UiaWalkContext& context, WalkRows& own) {
  const auto pid = window_owner_pid(platform, hwnd);
  if (!pid) {
    return;
  }
  if (context.terms) {
    // The process's elements are counted afresh, as the next window of a
    // read would be.
    core::query::walk_budget_begin_window(context.budget);
  }
  // A failure before the loop ends the fallback.
  const auto give_up = [&] { context.complete = false; };
  auto root = automation.root_element();
  if (!root || !*root) {
    return give_up();
  }
  auto condition = automation.create_true_condition();
  if (!condition || !*condition) {
    return give_up();
  }
  auto found = (*root)->find_all(platform::tree_scope::children, *condition);
  if (!found || !*found) {
    return give_up();
  }
  const ElementArrayRef& top_level = *found;
  const auto length = top_level->length();
  if (!length) {
    return give_up();
  }
  WalkRows fallback;
  for (std::int32_t i = 0; i < *length; ++i) {
    auto element = top_level->element(i);
    if (!element || !*element) {
      context.complete = false;
      continue;
    }
    const auto process = (*element)->current_property(platform::uia_property::process_id);
    const auto number = process ? process->as_int32() : std::nullopt;
    if (!number) {
      context.complete = false;
      continue;
    }
    if (static_cast<platform::ProcessId>(*number) != *pid) {
      continue;
    }
    auto cached = (*element)->build_updated_cache(request);
    if (!cached || !*cached) {
      context.complete = false;
      continue;
    }
    walk_cached_subtree(context, *cached, fallback);
  }
  if (has_indexed_row(fallback.elements)) {
    own = std::move(fallback);
  }
}

}  // namespace

std::optional<platform::ProcessId> window_owner_pid(platform::Platform& platform, platform::WindowId hwnd) {
  const auto owner = platform.windows().thread_process(hwnd);
  if (!owner || owner->thread == 0 || owner->process == 0) {
    return std::nullopt;
  }
  return owner->process;
}

UiaTreeWalk walk_window_accessibility_tree(platform::Platform& platform, platform::WindowId hwnd,
                                           std::optional<std::string_view> query, std::uint64_t max_depth,
                                           core::query::WalkBudget& budget) {
  const auto ex_style = platform.windows().window_long(hwnd, platform::WindowLong::ex_style);
  if (ex_style && (static_cast<std::uint32_t>(*ex_style) & kMsaaStyles) == kMsaaStyles) {
    return walk_window_msaa_tree(platform, hwnd, query, max_depth, budget);
  }

  if (auto com = ensure_com_mta(platform); !com) {
    return detail::failed_walk(std::move(com.error()));
  }
  const platform::Errors& errors = platform.errors();
  auto automation = platform.accessibility().create_automation();
  if (!automation || !*automation) {
    return detail::failed_walk("UIA init failed: " + com_error_text(errors, error_of(automation)));
  }
  auto built = build_element_cache_request(**automation);
  if (!built) {
    return detail::failed_walk("CreateCacheRequest failed: " + com_error_text(errors, built.error()));
  }
  const platform::CacheRequestRef& request = built->request;
  UiaWalkContext context{budget, max_depth, built->complete, std::nullopt};
  if (!request->set_tree_scope(platform::tree_scope::subtree)) {
    context.complete = false;
  }
  const auto view = (*automation)->control_view_condition();
  if (!view || !*view || !request->set_tree_filter(*view)) {
    context.complete = false;
  }

  const auto class_name = platform.windows().class_name(hwnd, kClassNameCapacity);
  if (class_name && class_name->starts_with(u"SAL")) {
    return walk_window_msaa_tree(platform, hwnd, query, max_depth, budget);
  }

  auto root = (*automation)->element_from_handle(hwnd);
  if (!root || !*root) {
    return detail::failed_walk("ElementFromHandle failed: " + com_error_text(errors, error_of(root)));
  }
  ElementRef cached;
  HResult last_error;
  for (int attempt = 1; attempt <= kCacheBuildAttempts; ++attempt) {
    auto result = (*root)->build_updated_cache(request);
    if (result && *result) {
      cached = std::move(*result);
      break;
    }
    last_error = error_of(result);
    if (attempt < kCacheBuildAttempts) {
      platform.clock().sleep_for(kCacheBuildRetryPause);
    }
  }
  if (!cached) {
    return detail::failed_walk("BuildUpdatedCache failed after " + std::to_string(kCacheBuildAttempts) +
                               " attempts: " + com_error_text(errors, last_error));
  }

  detail::install_query(context, query);
  WalkRows rows;
  walk_cached_subtree(context, cached, rows);
  if (!has_indexed_row(rows.elements)) {
    context.complete = false;
    if (!core::query::walk_budget_expired(budget)) {
      walk_process_top_level_elements(platform, **automation, request, hwnd, context, rows);
    }
  }
  std::string text = detail::render_tree_text(context, rows.lines, query);
  return UiaTreeWalk{std::move(text), std::move(rows.elements), context.complete};
}

}  // namespace zor::driver::platform_windows::uia
