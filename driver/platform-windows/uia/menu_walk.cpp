#include "driver/platform-windows/uia/menu_walk.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/unicode/unicode.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

bool is_menu_control_type(std::string_view type) {
  return type == "MenuItem" || type == "MenuBar" || type == "Menu";
}

// The element's trimmed name when it is a menu element with one.
std::optional<std::string_view> menu_name(const NativeElementRecord& record) {
  if (!is_menu_control_type(record.control_type) || !record.name) return std::nullopt;
  const std::string_view trimmed = unicode::trim_unicode_space(*record.name);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool chain_matches(std::span<const NativeElementRecord> elements,
                   const std::unordered_map<std::size_t, std::size_t>& positions, std::size_t start,
                   std::span<const std::string> labels) {
  // Leaf first; a well-formed read numbers parents before their children,
  // and the climb is bounded by the read's size whatever it holds.
  std::vector<std::string_view> names;
  std::size_t at = start;
  for (std::size_t steps = 0; steps <= elements.size(); ++steps) {
    const NativeElementRecord& record = elements[at];
    if (const auto name = menu_name(record)) {
      if (names.empty() || names.back() != *name) names.push_back(*name);
      if (names.size() > labels.size()) return false;
    }
    if (!record.parent_number) break;
    const auto parent = positions.find(*record.parent_number);
    if (parent == positions.end()) break;
    at = parent->second;
  }
  if (names.size() != labels.size()) return false;
  return std::equal(names.rbegin(), names.rend(), labels.begin(), labels.end());
}

enum class Hop { expand_or_invoke, invoke_or_select };

// A pattern of the element, or nothing when the element does not offer it
// (the request fails, answers no object, or the interface is not there).
template <class Query>
auto offered_pattern(platform::UiaElement& element, platform::PatternId id, Query query)
    -> typename decltype(query(std::declval<platform::UiaPattern&>()))::value_type {
  auto pattern = element.current_pattern(id);
  if (!pattern || !*pattern) return {};
  auto typed = query(**pattern);
  if (!typed || !*typed) return {};
  return std::move(*typed);
}

std::expected<void, std::string> act_on(platform::Platform& platform, platform::UiaElement& element, Hop hop) {
  const auto failed = [&](std::string_view call, platform::HResult code) {
    return std::unexpected(std::string(call) + " failed: " + menu_pattern_error_text(platform, code));
  };
  if (hop == Hop::expand_or_invoke) {
    if (auto expand = offered_pattern(element, platform::uia_pattern::expand_collapse,
                                      [](platform::UiaPattern& p) { return p.query_expand_collapse(); })) {
      if (auto done = expand->expand(); !done) return failed("ExpandCollapse.Expand", done.error());
      return {};
    }
  }
  if (auto invoke = offered_pattern(element, platform::uia_pattern::invoke,
                                    [](platform::UiaPattern& p) { return p.query_invoke(); })) {
    if (auto done = invoke->invoke(); !done) return failed("InvokePattern.Invoke", done.error());
    return {};
  }
  if (hop == Hop::invoke_or_select) {
    if (auto select = offered_pattern(element, platform::uia_pattern::selection_item,
                                      [](platform::UiaPattern& p) { return p.query_selection_item(); })) {
      if (auto done = select->select(); !done) return failed("SelectionItem.Select", done.error());
      return {};
    }
  }
  return std::unexpected(std::string("element exposes no usable native menu pattern"));
}

std::expected<void, std::string> walk_segments(platform::Platform& platform, std::span<const std::string> path,
                                               platform::WindowId window) {
  for (std::size_t j = 0; j < path.size(); ++j) {
    const std::string segment = "menu path segment " + std::to_string(j);
    std::vector<NativeElementRecord> elements = read_window_element_tree(platform, window);
    std::unordered_map<std::size_t, std::size_t> positions;
    positions.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].number) positions.emplace(*elements[i].number, i);
    }
    const std::vector<std::size_t> candidates = menu_path_candidates(elements, positions, path, j + 1);
    if (candidates.empty()) return std::unexpected(segment + " was not found");
    if (candidates.size() > 1) return std::unexpected(segment + " is ambiguous");
    const NativeElementRecord& chosen = elements[candidates.front()];
    if (chosen.source == ElementSource::msaa || !chosen.element) {
      return std::unexpected(segment + " is exposed only through MSAA, not UI Automation");
    }
    const bool last = j + 1 == path.size();
    auto acted = act_on(platform, *chosen.element, last ? Hop::invoke_or_select : Hop::expand_or_invoke);
    // This read's elements go before the pause; the next hop reads afresh.
    elements.clear();
    if (!acted) return std::unexpected(segment + ": " + acted.error());
    if (!last) platform.threads().sleep(static_cast<std::uint32_t>(kMenuHopPause.count()));
  }
  return {};
}

}  // namespace

std::vector<std::size_t> menu_path_candidates(std::span<const NativeElementRecord> elements,
                                              const std::unordered_map<std::size_t, std::size_t>& positions,
                                              std::span<const std::string> path, std::size_t labels) {
  std::vector<std::size_t> found;
  if (labels == 0 || labels > path.size()) return found;
  const std::string_view label = path[labels - 1];
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const NativeElementRecord& record = elements[i];
    if (record.enabled == std::optional<bool>(false)) continue;
    const auto name = menu_name(record);
    if (!name || *name != label) continue;
    if (chain_matches(elements, positions, i, path.first(labels))) found.push_back(i);
  }
  return found;
}

std::string menu_pattern_error_text(platform::Platform& platform, platform::HResult code) {
  if (const auto description = platform.accessibility().take_error_info()) {
    std::string text = platform::utf16_to_utf8(*description);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text + " (" + platform::hex_code(code.bits()) + ")";
  }
  return com_error_text(platform.errors(), code);
}

std::expected<MenuWalkSuccess, std::string> walk_native_menu_path(platform::Platform& platform,
                                                                  std::span<const std::string> path,
                                                                  platform::WindowId window,
                                                                  MenuWalkDelivery delivery) {
  MenuWalkSuccess success;
  if (delivery == MenuWalkDelivery::background) {
    auto walked = walk_segments(platform, path, window);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return success;
  }
  success.activated = true;
  const platform::WindowId previous = platform.windows().foreground_window();
  if (previous != window) {
    const input::EnsureForeground activated = input::ensure_foreground_window(platform, window);
    if (!activated.foreground) return std::unexpected(std::string("invoke_menu: target window could not be activated"));
    success.activation_retried = activated.first_try_failed;
    platform.threads().sleep(static_cast<std::uint32_t>(kMenuActivationSettle.count()));
  }
  auto walked = walk_segments(platform, path, window);
  if (previous != window && previous) (void)input::force_foreground_window(platform, previous);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return success;
}

}  // namespace zor::driver::platform_windows::uia
