#pragma once

// Completes the target of a window-action call before the tool runs: the pid
// an element token belongs to, and the one window of a pid-only call. A call
// whose pid has no window or several is refused with the candidates listed,
// so that the agent chooses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::targeting {

// One eligible top-level window of a process.
struct WindowCandidate {
  std::uint64_t window_id = 0;
  std::string title;
  bool is_on_screen = false;

  friend bool operator==(const WindowCandidate&, const WindowCandidate&) = default;
};

using snapshot::ElementTokenPidLookup;

// The eligible windows of a pid, in enumeration order. Blocks while the
// desktop is enumerated; empty for a pid above 4294967295.
class TargetWindowLister {
 public:
  virtual ~TargetWindowLister() = default;
  virtual std::vector<WindowCandidate> list_target_windows(std::uint64_t pid) const = 0;
};

// Whose element token the arguments carry. Quick: one lookup under the
// snapshot store's lock.
class ElementTokenPidResolver {
 public:
  virtual ~ElementTokenPidResolver() = default;
  virtual ElementTokenPidLookup resolve_element_token_pid(const Json& arguments) const = 0;
};

// The resolver over one snapshot store.
class SnapshotStoreTokenPidResolver final : public ElementTokenPidResolver {
 public:
  explicit SnapshotStoreTokenPidResolver(std::shared_ptr<const snapshot::SnapshotStore> store);
  ElementTokenPidLookup resolve_element_token_pid(const Json& arguments) const override;

 private:
  std::shared_ptr<const snapshot::SnapshotStore> store_;
};

inline constexpr std::string_view kWindowTargetNotFound = "window_target_not_found";
inline constexpr std::string_view kAmbiguousWindowTarget = "ambiguous_window_target";
inline constexpr std::string_view kWindowTargetResolutionFailed = "window_target_resolution_failed";

// The refusals, {"code","effect":"refused","pid","candidates"}; the failed
// resolution has no "candidates".
tool::ToolResult window_target_not_found_refusal(std::int64_t pid);
tool::ToolResult ambiguous_window_target_refusal(std::int64_t pid, const std::vector<WindowCandidate>& candidates);
tool::ToolResult window_target_resolution_failed_refusal(std::int64_t pid, std::string_view failure);

// The wrapper around each window-action tool. Everything but `call` is the
// wrapped tool's; `call` resolves the target and hands the call on.
class WindowTargetingTool final : public tool::Tool {
 public:
  WindowTargetingTool(std::unique_ptr<tool::Tool> inner, std::shared_ptr<const TargetWindowLister> window_lister,
                      std::shared_ptr<const ElementTokenPidResolver> element_token_resolver);

  const tool::ToolDefinition& definition() const override;
  bool background_call_needs_no_lane(const Json& arguments) const override;
  bool holds_standing_grant(const tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override;
  std::expected<std::optional<Json>, tool::ProtectedResourceError> protected_resource_identity(const tool::CallContext& context,
                                                                              std::string_view operation,
                                                                              const Json& arguments) const override;
  std::expected<void, tool::ProtectedResourceError> reprove_protected_resource(const tool::CallContext& context,
                                                              std::string_view operation, const Json& arguments,
                                                              const Json& confirmed) const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

  const tool::Tool& inner() const { return *inner_; }

 private:
  tool::ToolResult resolve_window_target(const tool::CallContext& context, Json arguments) const;

  std::unique_ptr<tool::Tool> inner_;
  std::shared_ptr<const TargetWindowLister> window_lister_;
  std::shared_ptr<const ElementTokenPidResolver> element_token_resolver_;
};

}  // namespace zor::driver::core::targeting
