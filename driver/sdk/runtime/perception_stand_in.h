#pragma once

// The visual-region tool the runtime adds when its driver state lacks one,
// and the capture-session binder it is built with.
//
// STAND-IN for the perception client's parts, which the perception module
// replaces: the shared client state (no worker is ever started; its
// release is the SDK's `release_perception_workers` over an empty
// holder, counted), the identity of a capture named by
// "capture_id", and the tool's body, which answers as a client without an
// installed extension does.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "driver/core/capture/registry.h"
#include "driver/core/tool/tool.h"
#include "driver/sdk/worker/perception_workers.h"

namespace zor::driver::sdk::runtime {

// Whether a perception client that can reach a worker exists. While it does
// not, the program does not offer the visual-region tool: a tool that can
// only ever answer "not installed" is not listed.
inline constexpr bool kPerceptionClientBuilt = false;

// The perception error a binder failure produces.
struct PerceptionError {
  std::string message;
  std::string detail;
  std::uint16_t kind = 0;
  bool operator==(const PerceptionError&) const = default;
};

// The kind of "capture session binding is unavailable".
inline constexpr std::uint16_t kPerceptionBindingUnavailable = 0x0400;
inline constexpr std::string_view kCaptureBindingUnavailable = "capture session binding is unavailable";

// STAND-IN: the perception client state, created without a worker.
class PerceptionClientState {
 public:
  // Releases the warm workers held for sessions; never fails.
  void release_session_state() {
    worker::release_perception_workers(workers_);
    releases_.fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t releases() const { return releases_.load(std::memory_order_relaxed); }
  const worker::PerceptionWorkerHolder& workers() const { return workers_; }

 private:
  worker::PerceptionWorkerHolder workers_{std::make_shared<worker::PerceptionWorkerPool>()};
  std::atomic<std::uint64_t> releases_{0};
};

// The capture binding of the session the internal argument "_session_id"
// names (a text that is not blank); without one, the perception error
// "capture session binding is unavailable" whose detail is the capture
// registry's "capture has expired".
std::expected<core::capture::CaptureSessionKey, PerceptionError> perception_capture_binder(
    core::capture::CaptureRegistry& registry, const Json& arguments);

using PerceptionCaptureBinder = std::function<std::expected<core::capture::CaptureSessionKey, PerceptionError>(
    core::capture::CaptureRegistry&, const Json&)>;

class ParseVisualRegionsTool final : public core::tool::Tool {
 public:
  ParseVisualRegionsTool(core::tool::ToolDefinition definition,
                         std::shared_ptr<core::capture::CaptureRegistry> captures,
                         std::shared_ptr<PerceptionClientState> perception, PerceptionCaptureBinder binder)
      : definition_(std::move(definition)), captures_(std::move(captures)), perception_(std::move(perception)),
        binder_(std::move(binder)) {}

  const core::tool::ToolDefinition& definition() const override { return definition_; }
  // The identity of the capture "capture_id" names: {"display": "primary",
  // "capture_id"} or {"pid", "window_id", "capture_id"}, the id in its
  // canonical form; or the text of why it cannot be named. Re-proving uses
  // the core's default.
  std::expected<std::optional<Json>, core::tool::ProtectedResourceError> protected_resource_identity(
      const core::tool::CallContext& context, std::string_view operation, const Json& arguments) const override;
  core::tool::ToolResult call(const core::tool::CallContext& context, Json arguments) const override;

  const std::shared_ptr<PerceptionClientState>& perception() const { return perception_; }

 private:
  core::tool::ToolDefinition definition_;
  std::shared_ptr<core::capture::CaptureRegistry> captures_;
  std::shared_ptr<PerceptionClientState> perception_;
  PerceptionCaptureBinder binder_;
};

}  // namespace zor::driver::sdk::runtime
