#include "infra/device-agent/screen/location.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/device-agent/shared/agent_state.h"
#include "platform/accessibility.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::screen {
namespace {

namespace seam = ::zor::platform;

constexpr int kMostDepth = 12;

// Balances one successful entry into COM on the calling thread.
class ComEntry {
 public:
  explicit ComEntry(seam::Accessibility& accessibility)
      : accessibility_(accessibility), entered_(!accessibility.initialize_com(seam::Apartment::multithreaded).failed()) {}
  ~ComEntry() {
    if (entered_) accessibility_.uninitialize_com();
  }
  ComEntry(const ComEntry&) = delete;
  ComEntry& operator=(const ComEntry&) = delete;

 private:
  seam::Accessibility& accessibility_;
  bool entered_;
};

std::string string_property(const seam::ElementRef& element, seam::PropertyId id) {
  auto value = element->current_property(id);
  const std::u16string* text = value ? value->as_string() : nullptr;
  return text == nullptr ? std::string() : seam::utf16_to_utf8(*text);
}

std::optional<seam::ControlTypeId> control_type(const seam::ElementRef& element) {
  auto value = element->current_property(seam::uia_property::control_type);
  if (!value) return std::nullopt;
  return value->as_int32();
}

// The field's whole text; none when it cannot be read.
std::optional<std::string> field_text(const seam::ElementRef& element) {
  auto pattern = element->current_pattern(seam::uia_pattern::value);
  if (!pattern || !*pattern) return std::nullopt;
  auto value_pattern = (*pattern)->query_value();
  if (!value_pattern || !*value_pattern) return std::nullopt;
  auto text = (*value_pattern)->current_value();
  if (!text) return std::nullopt;
  return seam::utf16_to_utf8(*text);
}

struct Located {
  std::string window;
  std::optional<std::string> address;
};

// The window's name and its address field's text, from its element tree.
Located locate_in_window(seam::Platform& desktop, std::string_view window_id) {
  Located located;
  std::int64_t handle = 0;
  const auto [end, error] = std::from_chars(window_id.data(), window_id.data() + window_id.size(), handle);
  if (error != std::errc() || end != window_id.data() + window_id.size() || handle == 0) return located;
  seam::Accessibility& accessibility = desktop.accessibility();
  const ComEntry com(accessibility);
  auto automation = accessibility.create_automation();
  if (!automation || !*automation) return located;
  auto window = (*automation)->element_from_handle(seam::WindowId{static_cast<std::uint64_t>(handle)});
  if (!window || !*window) return located;
  located.window = string_property(*window, seam::uia_property::name);
  auto condition = (*automation)->create_true_condition();
  if (!condition || !*condition) return located;
  std::vector<std::pair<seam::ElementRef, int>> stack;
  stack.emplace_back(*window, 0);
  while (!stack.empty()) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > kMostDepth) continue;
    const auto type = control_type(node);
    if (type == seam::uia_control_type::document) continue;
    if (type == seam::uia_control_type::edit) {
      if (ui_is_address_field(string_property(node, seam::uia_property::name))) {
        located.address = field_text(node);
        return located;
      }
    }
    auto children = node->find_all(seam::tree_scope::children, *condition);
    if (!children || !*children) continue;
    const auto count = (*children)->length();
    if (!count) continue;
    for (std::int32_t i = 0; i < *count; ++i) {
      auto child = (*children)->element(i);
      if (child && *child) stack.emplace_back(std::move(*child), depth + 1);
    }
  }
  return located;
}

}  // namespace

bool ui_is_address_field(std::string_view name) {
  return name == "Search or enter web address" || name == "Address and search bar";
}

std::expected<Json, shared::AgentError> reader_locate(shared::AgentState& agent) {
  auto windows = agent.platform->list_windows();
  if (!windows) return std::unexpected(std::move(windows.error()));
  const platform::WindowRecord* front = nullptr;
  for (const platform::WindowRecord& window : *windows) {
    if (window.active) {
      front = &window;
      break;
    }
  }
  if (front == nullptr) return Json{{"window", nullptr}, {"address", nullptr}};
  if (agent.desktop == nullptr) return Json{{"window", front->name}, {"address", nullptr}};
  Located located = locate_in_window(*agent.desktop, front->id);
  return Json{{"window", std::move(located.window)},
              {"address", located.address ? Json(std::move(*located.address)) : Json(nullptr)}};
}

}  // namespace zor::infra::device_agent::screen
