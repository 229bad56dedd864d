#pragma once

// The screen reader's view of the desktop: nodes with a role name ("push
// button", "entry", "document web"), a name, states, children, text,
// actions and extents. The screen reader and the secret cover use only
// this interface; the Windows backend (platform/windows/uia/) builds it on
// UI Automation through the platform seam.
//
// The operations keep their fixed slot order (0 to 41), the dispatch order
// of every backend. Slots no backend here gives a meaning answer the
// interface's defaults (zero, nothing, or 2).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::platform {

struct WindowRecord;

// What a backend keeps behind a node handle. A backend recognises its own
// nodes by their concrete type.
class AccessibleNodeState {
 public:
  virtual ~AccessibleNodeState() = default;
};

// A node handle: counted, shared by every copy, usable from any thread; the
// last copy to go frees the node and what it holds of the desktop.
class AccessibleNode {
 public:
  AccessibleNode() = default;
  explicit AccessibleNode(std::shared_ptr<AccessibleNodeState> state) : state_(std::move(state)) {}

  AccessibleNodeState* state() const { return state_.get(); }
  explicit operator bool() const { return state_ != nullptr; }
  // Whether two handles share one node (not whether they stand for one
  // control).
  friend bool operator==(const AccessibleNode& a, const AccessibleNode& b) { return a.state_ == b.state_; }

 private:
  std::shared_ptr<AccessibleNodeState> state_;
};

// An application node and a window node below it.
using AccessiblePair = std::pair<AccessibleNode, AccessibleNode>;

// NodeStates bits.
namespace node_state {
inline constexpr std::uint32_t focused = 1u << 0;
inline constexpr std::uint32_t checked = 1u << 1;
inline constexpr std::uint32_t selected = 1u << 2;
inline constexpr std::uint32_t expanded = 1u << 4;
inline constexpr std::uint32_t editable = 1u << 5;
inline constexpr std::uint32_t required = 1u << 6;
inline constexpr std::uint32_t enabled = 1u << 8;
inline constexpr std::uint32_t focusable = 1u << 9;
inline constexpr std::uint32_t showing = 1u << 10;
inline constexpr std::uint32_t active = 1u << 11;
}  // namespace node_state

// NodeInterfaces bits.
namespace node_interface {
inline constexpr std::uint32_t text = 1u << 0;
inline constexpr std::uint32_t value = 1u << 8;
inline constexpr std::uint32_t action = 1u << 16;
inline constexpr std::uint32_t editable_text = 1u << 24;
}  // namespace node_interface

// A node's place on the screen.
struct NodeExtents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const NodeExtents&, const NodeExtents&) = default;
};

template <class T>
using AccessResult = std::expected<T, shared::AgentError>;

class AccessibilityBackend {
 public:
  virtual ~AccessibilityBackend() = default;

  // 0: an (application, window) pair per top-level window whose node could
  // be read.
  virtual AccessResult<std::vector<AccessiblePair>> app_windows() = 0;
  // 1: the pair in front, when the backend knows it.
  virtual std::optional<AccessiblePair> foreground_pair() = 0;
  // 2: the title of the window in front (its root owner's); empty when none.
  virtual std::string foreground_title() = 0;
  // 3.
  virtual std::int64_t reserved_slot_3() { return 0; }
  // 4: whether a node of that role and name is a browser's address field.
  virtual bool is_address_bar(std::string_view role, std::string_view name) = 0;
  // 5.
  virtual void reserved_slot_5() {}
  // 6.
  virtual AccessResult<std::string> node_name(const AccessibleNode& node) = 0;
  // 7.
  virtual std::string node_role(const AccessibleNode& node) = 0;
  // 8: `node_state` bits.
  virtual std::uint32_t node_states(const AccessibleNode& node) = 0;
  // 9.
  virtual AccessResult<std::int32_t> child_count(const AccessibleNode& node) = 0;
  // 10: a negative index reads as 0; none at or past the end.
  virtual AccessResult<std::optional<AccessibleNode>> child_at(const AccessibleNode& node, std::int32_t index) = 0;
  // 11.
  virtual AccessResult<std::optional<AccessibleNode>> node_parent(const AccessibleNode& node) = 0;
  // 12.
  virtual bool is_application(const AccessibleNode& node) = 0;
  // 13: `node_interface` bits.
  virtual std::uint32_t node_interfaces(const AccessibleNode& node) = 0;
  // 14: characters (Unicode scalar values) of the node's text.
  virtual AccessResult<std::int64_t> char_count(const AccessibleNode& node) = 0;
  // 15: the characters from max(start, 0) up to end (below 0: to the end).
  virtual AccessResult<std::string> text_range(const AccessibleNode& node, std::int32_t start, std::int32_t end) = 0;
  // 16.
  virtual AccessResult<double> numeric_value(const AccessibleNode& node) = 0;
  // 17.
  virtual std::int32_t action_count(const AccessibleNode& node) = 0;
  // 18.
  virtual AccessResult<std::string> action_name(const AccessibleNode& node, std::int32_t index) = 0;
  // 19.
  virtual AccessResult<bool> do_action(const AccessibleNode& node, std::int32_t index) = 0;
  // 20.
  virtual AccessResult<NodeExtents> node_extents(const AccessibleNode& node) = 0;
  // 21.
  virtual AccessResult<bool> grab_focus(const AccessibleNode& node) = 0;
  // 22.
  virtual AccessResult<bool> set_text(const AccessibleNode& node, std::string_view text) = 0;
  // 23.
  virtual std::int64_t reserved_slot_23() { return 2; }
  // 24.
  virtual std::optional<std::string> selected_text(const AccessibleNode& node) = 0;
  // 25 to 29.
  virtual std::int64_t reserved_slot_25() { return 0; }
  virtual void reserved_slot_26() {}
  virtual std::int64_t reserved_slot_27() { return 0; }
  virtual std::int64_t reserved_slot_28() { return 2; }
  virtual std::int64_t reserved_slot_29() { return 0; }
  // 30.
  virtual std::optional<std::string> automation_id(const AccessibleNode& node) = 0;
  // 31.
  virtual std::optional<std::string> node_description(const AccessibleNode& node) = 0;
  // 32, 33.
  virtual std::int64_t reserved_slot_32() { return 0; }
  virtual std::int64_t reserved_slot_33() { return 0; }
  // 34.
  virtual bool scroll_into_view(const AccessibleNode& node) = 0;
  // 35: the node when fresh, a re-read one when stale, none when that fails.
  virtual std::optional<AccessibleNode> refresh_node(const AccessibleNode& node) = 0;
  // 36.
  virtual std::optional<AccessibleNode> app_node(const WindowRecord& window) = 0;
  // 37.
  virtual std::int64_t reserved_slot_37() { return 0; }
  // 38.
  virtual std::optional<AccessiblePair> app_and_window(const WindowRecord& window) = 0;
  // 39: makes an application build its tree for an accessibility client.
  virtual void wake_window(const WindowRecord& window) = 0;
  // 40.
  virtual std::vector<AccessibleNode> focused_nodes(const WindowRecord& window) = 0;
  // 41: the texts of the window's editable text nodes; none when there is
  // none.
  virtual std::optional<std::vector<std::string>> editable_texts(const WindowRecord& window) = 0;
};

}  // namespace zor::infra::device_agent::platform
