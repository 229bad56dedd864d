#pragma once

// An accessibility backend for agents over a test desktop: it sees no
// window and no node; the operations that report errors refuse.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/device-agent/platform/accessibility_backend.h"

namespace zor::infra::device_agent::testing_support {

class EmptyAccessibilityBackend : public platform::AccessibilityBackend {
 public:
  using Node = platform::AccessibleNode;
  template <class T>
  using Result = platform::AccessResult<T>;

  Result<std::vector<platform::AccessiblePair>> app_windows() override { return refused(); }
  std::optional<platform::AccessiblePair> foreground_pair() override { return std::nullopt; }
  std::string foreground_title() override { return {}; }
  bool is_address_bar(std::string_view, std::string_view) override { return false; }
  Result<std::string> node_name(const Node&) override { return refused(); }
  std::string node_role(const Node&) override { return "unknown"; }
  std::uint32_t node_states(const Node&) override { return 0; }
  Result<std::int32_t> child_count(const Node&) override { return refused(); }
  Result<std::optional<Node>> child_at(const Node&, std::int32_t) override { return refused(); }
  Result<std::optional<Node>> node_parent(const Node&) override { return refused(); }
  bool is_application(const Node&) override { return false; }
  std::uint32_t node_interfaces(const Node&) override { return 0; }
  Result<std::int64_t> char_count(const Node&) override { return refused(); }
  Result<std::string> text_range(const Node&, std::int32_t, std::int32_t) override { return refused(); }
  Result<double> numeric_value(const Node&) override { return refused(); }
  std::int32_t action_count(const Node&) override { return 0; }
  Result<std::string> action_name(const Node&, std::int32_t) override { return refused(); }
  Result<bool> do_action(const Node&, std::int32_t) override { return refused(); }
  Result<platform::NodeExtents> node_extents(const Node&) override { return refused(); }
  Result<bool> grab_focus(const Node&) override { return refused(); }
  Result<bool> set_text(const Node&, std::string_view) override { return refused(); }
  std::optional<std::string> selected_text(const Node&) override { return std::nullopt; }
  std::optional<std::string> automation_id(const Node&) override { return std::nullopt; }
  std::optional<std::string> node_description(const Node&) override { return std::nullopt; }
  bool scroll_into_view(const Node&) override { return false; }
  std::optional<Node> refresh_node(const Node&) override { return std::nullopt; }
  std::optional<Node> app_node(const platform::WindowRecord&) override { return std::nullopt; }
  std::optional<platform::AccessiblePair> app_and_window(const platform::WindowRecord&) override {
    return std::nullopt;
  }
  void wake_window(const platform::WindowRecord&) override {}
  std::vector<Node> focused_nodes(const platform::WindowRecord&) override { return {}; }
  std::optional<std::vector<std::string>> editable_texts(const platform::WindowRecord&) override {
    return std::nullopt;
  }

 private:
  static std::unexpected<shared::AgentError> refused() {
    return std::unexpected(shared::AgentError::py("UIAError", "the test desktop has no accessibility"));
  }
};

}  // namespace zor::infra::device_agent::testing_support
