#include "driver/platform-windows/uia/internal/native_tree.h"

#include <string_view>
#include <utility>

#include "driver/platform-windows/uia/com.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

constexpr std::string_view kBudgetExceeded = "the native UIA tree exceeded the element budget";
constexpr std::string_view kLevelUnreadable = "a native UIA level could not be read: ";

bool is_native_document_role(std::string_view role) {
  return role.size() == 8 && platform::ascii_lowercase(role) == "document";
}

template <class T>
platform::HResult native_error_of(const platform::HrResult<T>& result) {
  // A success without its object is reported as code 0.
  return result ? platform::HResult{platform::hresult::ok} : result.error();
}

}  // namespace

// Recursion is bounded by kNativeTreeMaxDepth: the walk returns before
// reading anything deeper, so an application's tree depth never becomes the
// stack's.
std::expected<void, std::string> read_native_uia_tree_budgeted(const platform::Errors& errors,
                                                               const platform::ElementRef& element,
                                                               const platform::CacheRequestRef& request,
                                                               std::size_t depth,
                                                               std::optional<std::size_t> parent_index,
                                                               NativeTreeRows& rows, core::query::WalkBudget& budget) {
  // Depth first: an element past the depth limit costs no budget.
  if (depth > kNativeTreeMaxDepth) {
    return {};
  }
  if (!core::query::walk_budget_admit(budget)) {
    return std::unexpected(std::string(kBudgetExceeded));
  }
  const RowWalkInfo info =
      read_uia_element_record(element, depth, parent_index, false, rows.elements, rows.lines, rows.counter);
  if (is_native_document_role(info.role)) {
    return {};
  }
  auto children = element->cached_children();
  if (!children || !*children) {
    return {};
  }
  const platform::ElementArrayRef array = std::move(*children);
  const auto length = array->length();
  const std::int32_t count = length ? *length : 0;
  for (std::int32_t index = 0; index < count; ++index) {
    platform::ElementRef updated;
    {
      auto child = array->element(index);
      if (!child || !*child) {
        return std::unexpected(std::string(kLevelUnreadable) + com_error_text(errors, native_error_of(child)));
      }
      auto refreshed = (*child)->build_updated_cache(request);
      if (!refreshed || !*refreshed) {
        return std::unexpected(std::string(kLevelUnreadable) + com_error_text(errors, native_error_of(refreshed)));
      }
      updated = std::move(*refreshed);
      // The child as the array handed it out is released here.
    }
    auto walked = read_native_uia_tree_budgeted(errors, updated, request, depth + 1, info.parent_index, rows, budget);
    if (!walked) {
      return walked;
    }
  }
  return {};
}

}  // namespace zor::driver::platform_windows::uia
