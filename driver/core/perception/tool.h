#pragma once

// `parse_visual_regions`: one retained screenshot, named by the capture id
// an earlier capturing tool of the same session handed out, turned into the
// text and icon regions the perception extension's worker finds in it.
//
// The call's steps, in order (the first failure ends it, once, as the error
// result of its `VisualParseError`): the capture session binding (before any
// argument is read), the typed input (only the input schema's properties,
// in the arguments' order), the contract's input rules, the capture id, the
// capture lookup, the installation, the worker round, the check of its
// answer against the driver's own record of the capture, the result.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/visual/capture.h"
#include "driver/core/capture/registry.h"
#include "driver/core/perception/client.h"
#include "driver/core/perception/worker/session.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::perception {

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

// The capture binding of the session the internal argument "_session_id"
// names (a text that is not blank); without one, the perception error
// "capture session binding is unavailable" whose detail is the capture
// registry's "capture has expired".
std::expected<capture::CaptureSessionKey, PerceptionError> perception_capture_binder(capture::CaptureRegistry& registry,
                                                                                   const Json& arguments);

using PerceptionCaptureBinder =
    std::function<std::expected<capture::CaptureSessionKey, PerceptionError>(capture::CaptureRegistry&, const Json&)>;

// What the driver itself knows of a retained capture, in the form the
// output carries: the canonical id, the source, "png-sha256:" and the PNG's
// digest in lower-case hexadecimal, "image/png", the size, and the
// coordinate space of its transform.
contract::visual::VisualCaptureProvenance retained_provenance(const capture::CaptureBinding& binding);

class ParseVisualRegionsTool final : public tool::Tool {
 public:
  ParseVisualRegionsTool(tool::ToolDefinition definition, std::shared_ptr<capture::CaptureRegistry> captures,
                         std::shared_ptr<PerceptionClient> client, PerceptionCaptureBinder binder,
                         const Clock& clock = system_clock(), WorkerRound round = {})
      : definition_(std::move(definition)), captures_(std::move(captures)), client_(std::move(client)),
        binder_(std::move(binder)), clock_(&clock),
        round_(round ? std::move(round) : make_worker_round(nullptr, system_clock())) {}

  const tool::ToolDefinition& definition() const override { return definition_; }
  // The identity of the capture "capture_id" names: {"display": "primary",
  // "capture_id"} or {"pid", "window_id", "capture_id"}, the id in its
  // canonical form; or the text of why it cannot be named. Re-proving uses
  // the core's default.
  std::expected<std::optional<Json>, tool::ProtectedResourceError> protected_resource_identity(
      const tool::CallContext& context, std::string_view operation, const Json& arguments) const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

  const std::shared_ptr<PerceptionClient>& client() const { return client_; }

 private:
  tool::ToolDefinition definition_;
  std::shared_ptr<capture::CaptureRegistry> captures_;
  std::shared_ptr<PerceptionClient> client_;
  PerceptionCaptureBinder binder_;
  const Clock* clock_;
  WorkerRound round_;  // the worker phase: without a launcher, "not_installed"
};

}  // namespace zor::driver::core::perception
