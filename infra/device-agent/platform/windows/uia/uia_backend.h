#pragma once

// The accessibility backend of the Windows desktop, over UI Automation
// (and one MSAA call that wakes trees applications build on demand),
// reached through the platform seam.
//
// Nodes are `WinNode`s: an application node (a name, nothing else) standing
// between the desktop and a top-level window, or an element node holding
// one element whose properties were cached when the node was made. Element
// properties come from two cache requests (the element alone, and the
// element with its control-view children): 21 properties and 8 patterns
// fetched at once. Only the reads that must be current go live: a node's
// value and document text, the selection, writes, actions, and the
// rectangle of a node read 1.5 s ago or longer (on the backend's clock).
//
// The UI Automation context is made once, by the first call that needs it
// on any thread, and kept for the backend's life whether it could be made
// or not; each thread joins the multithreaded apartment on its first call.
// Every walk and text read is bounded (3,000 nodes, the first 1,000
// children of a node, 10,000 characters, 64 selection ranges, 64 windows
// woken), because names and values come from any application.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/platform/accessibility_backend.h"
#include "platform/accessibility.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform::uia {

inline constexpr std::size_t kWalkNodeLimit = 3000;
inline constexpr std::size_t kWalkChildLimit = 1000;
inline constexpr std::int32_t kDocumentTextLimit = 10000;
inline constexpr std::size_t kSelectionRangeLimit = 64;
inline constexpr std::size_t kWakeWindowLimit = 64;
inline constexpr std::uint32_t kWakePauseMs = 150;
inline constexpr std::uint32_t kProviderTimeoutMs = 1500;
inline constexpr std::uint32_t kEditSelectionTimeoutMs = 1000;
// A node is fresh for this long after its cache was read.
inline constexpr std::chrono::milliseconds kFreshFor{1500};

inline constexpr std::string_view kApplicationNotControlText = "an application is not a control";
inline constexpr std::string_view kUnavailablePrefix = "UI Automation is not available: ";
inline constexpr std::string_view kNoSuchActionText = "no such action";
inline constexpr std::string_view kNoValueText = "no value";
// What the guard against another backend's node says.
inline constexpr std::string_view kForeignNodeText = "a node made by the Windows backend";

// The node behind a handle of this backend.
class WinNode final : public AccessibleNodeState {
 public:
  // An application node.
  explicit WinNode(std::string name) : application_(true), name_(std::move(name)) {}
  // An element node whose cache was read at `read_at`.
  WinNode(zor::platform::ElementRef element, Clock::Steady read_at)
      : application_(false), element_(std::move(element)), read_at_(read_at) {}

  bool application() const { return application_; }
  const std::string& name() const { return name_; }
  const zor::platform::ElementRef& element() const { return element_; }
  Clock::Steady read_at() const { return read_at_; }

  // The control-view children, once stored; empty until then.
  std::optional<std::vector<zor::platform::ElementRef>> children() const;
  // Stores `children` unless a list is there already; the list kept.
  std::vector<zor::platform::ElementRef> store_children(std::vector<zor::platform::ElementRef> children);
  // The role worked out from the cache, once (the cache never changes).
  std::optional<std::string> role() const;
  void store_role(const std::string& role) const;

 private:
  bool application_;
  std::string name_;
  zor::platform::ElementRef element_;
  Clock::Steady read_at_{};
  mutable std::mutex mutex_;
  std::optional<std::vector<zor::platform::ElementRef>> children_;
  mutable std::optional<std::string> role_;
};

// The automation object, its two cache requests, the control-view walker
// and the desktop's root element; or the system text of the failure that
// stopped their making.
struct UiaContext {
  zor::platform::AutomationRef automation;
  zor::platform::CacheRequestRef element_request;
  zor::platform::CacheRequestRef children_request;
  zor::platform::TreeWalkerRef walker;
  zor::platform::ElementRef root;
  std::optional<std::string> failure;
};

class UiaBackend final : public AccessibilityBackend {
 public:
  // The seam, the display-name cache and the clock must outlive the
  // backend.
  UiaBackend(zor::platform::Platform& desktop, audio::DisplayNameCache& names, const Clock& clock);
  ~UiaBackend() override;

  AccessResult<std::vector<AccessiblePair>> app_windows() override;
  std::optional<AccessiblePair> foreground_pair() override;
  std::string foreground_title() override;
  bool is_address_bar(std::string_view role, std::string_view name) override;
  AccessResult<std::string> node_name(const AccessibleNode& node) override;
  std::string node_role(const AccessibleNode& node) override;
  std::uint32_t node_states(const AccessibleNode& node) override;
  AccessResult<std::int32_t> child_count(const AccessibleNode& node) override;
  AccessResult<std::optional<AccessibleNode>> child_at(const AccessibleNode& node, std::int32_t index) override;
  AccessResult<std::optional<AccessibleNode>> node_parent(const AccessibleNode& node) override;
  bool is_application(const AccessibleNode& node) override;
  std::uint32_t node_interfaces(const AccessibleNode& node) override;
  AccessResult<std::int64_t> char_count(const AccessibleNode& node) override;
  AccessResult<std::string> text_range(const AccessibleNode& node, std::int32_t start, std::int32_t end) override;
  AccessResult<double> numeric_value(const AccessibleNode& node) override;
  std::int32_t action_count(const AccessibleNode& node) override;
  AccessResult<std::string> action_name(const AccessibleNode& node, std::int32_t index) override;
  AccessResult<bool> do_action(const AccessibleNode& node, std::int32_t index) override;
  AccessResult<NodeExtents> node_extents(const AccessibleNode& node) override;
  AccessResult<bool> grab_focus(const AccessibleNode& node) override;
  AccessResult<bool> set_text(const AccessibleNode& node, std::string_view text) override;
  std::optional<std::string> selected_text(const AccessibleNode& node) override;
  std::optional<std::string> automation_id(const AccessibleNode& node) override;
  std::optional<std::string> node_description(const AccessibleNode& node) override;
  bool scroll_into_view(const AccessibleNode& node) override;
  std::optional<AccessibleNode> refresh_node(const AccessibleNode& node) override;
  std::optional<AccessibleNode> app_node(const WindowRecord& window) override;
  std::optional<AccessiblePair> app_and_window(const WindowRecord& window) override;
  void wake_window(const WindowRecord& window) override;
  std::vector<AccessibleNode> focused_nodes(const WindowRecord& window) override;
  std::optional<std::vector<std::string>> editable_texts(const WindowRecord& window) override;

  // The node's control-view children, read once per node (the first list
  // stored wins); "UIAError" "children: …" when they cannot be read.
  AccessResult<std::vector<zor::platform::ElementRef>> node_children(const WinNode& node);
  // The node's actions, in the order click, toggle, expand or collapse,
  // select.
  std::vector<std::string> node_actions(const WinNode& node);
  // Depth first in document order from `root`: at most kWalkNodeLimit
  // nodes examined, the first kWalkChildLimit children of each; children
  // that cannot be read are passed over.
  void walk(const AccessibleNode& root, const std::function<void(const AccessibleNode&)>& examine);

 private:
  // The calling thread in the multithreaded apartment, then the context.
  AccessResult<const UiaContext*> context();
  AccessibleNode element_node(zor::platform::ElementRef element) const;
  bool fresh(const WinNode& node) const;
  std::optional<std::u16string> node_text(const WinNode& node);
  std::string role_of(const WinNode& node);
  std::string read_role(const WinNode& node);
  bool editable(const WinNode& node, std::string_view role);
  std::optional<zor::platform::WindowId> top_level_window_of(const WinNode& node);
  std::string process_name(std::uint32_t pid);
  shared::AgentError com_error(std::string_view word, zor::platform::HResult code);
  void drop_error_info();

  zor::platform::Platform& desktop_;
  audio::DisplayNameCache& names_;
  const Clock& clock_;
  std::once_flag context_once_;
  UiaContext context_;
};

// The node's backend state; the guard (kForeignNodeText) ends the process
// when the handle was made by another backend.
const WinNode& win_node(const AccessibleNode& node);

}  // namespace zor::infra::device_agent::platform::uia
