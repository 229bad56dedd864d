#pragma once

// The interface every driver tool implements, its definition record, and the
// call context every operation receives.
//
// Calls are synchronous code on threads: an operation that may wait (consent
// lookups, platform reads, the tool body) is an ordinary blocking call that
// honours the context's stop token and deadline. An operation with nothing to
// wait for simply returns.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/session/call_session.h"
#include "driver/core/tool/input_lane_guard.h"

namespace zor::driver::core::authz {
struct SessionAuthorizationContext;
}  // namespace zor::driver::core::authz

namespace zor::driver::core::capture {
class TurnCapture;
}  // namespace zor::driver::core::capture

namespace zor::driver::core::recording {
class ClickSourceSlot;
}  // namespace zor::driver::core::recording

namespace zor::driver::core::tool {

using contract::ContentItem;
using contract::ImageContent;
using contract::TextContent;
using contract::ToolRefusal;
using contract::ToolResult;

// The four hint flags of a tool, in their published order.
struct ToolAnnotations {
  bool read_only_hint = false;
  bool destructive_hint = false;
  bool idempotent_hint = false;
  bool open_world_hint = false;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  Json input_schema = Json::object();
  ToolAnnotations annotations;
};

// The connection key of calls that came without one.
inline constexpr std::string_view kLegacyConnectionKey = "legacy";

// The three promises a host makes for one call, handed unchanged to the
// internal-argument step and the overlay bookkeeping.
struct CallOptions {
  bool browser_download_host_approved = false;
  bool native_window_pixels = false;
  session::OverlayExclusionMode overlay_mode = session::OverlayExclusionMode::unchanged;
};

// What a call hands on to the calls it makes itself (the steps of a batch):
// the session its entry bound it to, the calling connection's label and
// its options.
struct InheritedCallContext {
  session::BoundSession bound_session;
  std::optional<std::string> transport_label;
  CallOptions options;
};

// What a running call carries with it, explicitly, instead of task-local
// state.
struct CallContext {
  std::stop_token stop;
  std::optional<Clock::Steady> deadline;
  std::optional<session::CallSessionIdentity> session;
  // The call's hold on the desktop input lane, empty when it holds none. A
  // tool whose work goes on after it returns copies this into that work:
  // the lane stays taken until the last copy is gone, and a call waiting for
  // it gives up 12 s after this call ended.
  InputLaneGuard input_lane;
  // The key of the transport connection that carries the call; per-connection
  // state (the snapshot store) is found under it. Calls that came without
  // one use `kLegacyConnectionKey`.
  std::optional<std::string> connection_key;
  // The runtime identity's 32 hexadecimal digits: the namespace of this
  // runtime's per-connection state.
  std::optional<std::string> runtime_namespace;
  // The call's authority: a shared handle to the one authorization record
  // of its session, and whether that record is bound to this call.
  std::shared_ptr<const authz::SessionAuthorizationContext> authority;
  bool authority_bound = false;
  InheritedCallContext inherited;
  // True while the call runs as one step of a batch (`run_steps`,
  // `run_script`).
  bool batch_step = false;
  // The trajectory recording's capture of this call's turn, when one is
  // being recorded.
  std::shared_ptr<capture::TurnCapture> turn_capture;
  // The recorded turn's click-source slot (click-family calls whose target
  // the recording knows); the pipeline takes it from the turn.
  std::shared_ptr<recording::ClickSourceSlot> pointer_capture;
  // The canonical path the call's file-transfer confirmation settled (a
  // clipboard write from a local file, a screenshot's output file); the
  // tool acts on exactly this path.
  std::optional<std::string> confirmed_path;

  std::string_view connection_key_or_legacy() const {
    return connection_key ? std::string_view(*connection_key) : kLegacyConnectionKey;
  }
};

// Why a tool could not name or re-prove the exact resource a protected
// operation touches: a message for the agent and, when the tool has one, the
// refusal code the call answers with (else the caller's default code).
struct ProtectedResourceError {
  std::string message;
  std::optional<std::string> code;

  ProtectedResourceError() = default;
  // A bare message (no code of its own).
  explicit ProtectedResourceError(std::string text) : message(std::move(text)) {}
  ProtectedResourceError(std::string text, std::string refusal_code)
      : message(std::move(text)), code(std::move(refusal_code)) {}

  friend bool operator==(const ProtectedResourceError&, const ProtectedResourceError&) = default;
};

// Every tool. Tool objects are shared by concurrent calls, so every operation
// must be safe to run from several threads at once.
class Tool {
 public:
  virtual ~Tool() = default;

  // 1. The tool's definition; lives as long as the tool.
  virtual const ToolDefinition& definition() const = 0;

  // 2. Whether a background, window-targeted call may run without the input
  // lane.
  virtual bool background_call_needs_no_lane(const Json& arguments) const;

  // 3. Whether `consent_class` is already satisfied for this call.
  virtual bool holds_standing_grant(const CallContext& context, std::string_view consent_class,
                                    const Json& arguments) const;

  // 4. The JSON identity of the protected resource `operation` touches; no
  // value when the tool cannot name one.
  virtual std::expected<std::optional<Json>, ProtectedResourceError> protected_resource_identity(
      const CallContext& context, std::string_view operation, const Json& arguments) const;

  // 5. Proves that the resource is still the one confirmed. By default the
  // identity is derived again and must equal `confirmed` strictly (1 is not
  // 1.0): "the protected resource identity cannot be re-proven" when there
  // is none, "the protected resource identity changed before dispatch" when
  // it differs, a failure of the description passed on unchanged.
  virtual std::expected<void, ProtectedResourceError> reprove_protected_resource(const CallContext& context,
                                                                                 std::string_view operation,
                                                                                 const Json& arguments,
                                                                                 const Json& confirmed) const;

  // 6. Runs the tool.
  virtual ToolResult call(const CallContext& context, Json arguments) const = 0;
};

// A definition built once, on first use, and shared by every call.
class LazyToolDefinition {
 public:
  template <class Build>
  const ToolDefinition& get(Build&& build) const {
    std::call_once(once_, [&] { definition_.emplace(std::forward<Build>(build)()); });
    return *definition_;
  }

 private:
  mutable std::once_flag once_;
  mutable std::optional<ToolDefinition> definition_;
};

// What the core reads of the published contract. The catalog implements it;
// tests hand in small tables.
struct ContractEntryView {
  std::string_view name;
  std::string_view description;
  const Json* input_schema = nullptr;
  ToolAnnotations annotations;
};

class ContractCatalogView {
 public:
  virtual ~ContractCatalogView() = default;
  // The entry whose name equals `name` byte for byte.
  virtual std::optional<ContractEntryView> find_entry(std::string_view name) const = 0;
};

// The process's published contract (`contract::contract_catalog`), built on
// first use.
const ContractCatalogView& process_contract_catalog();

// The definition of a tool the contract describes: name, description, input
// schema and flags copied from its entry. A missing entry stops the process
// with "canonical contract missing <name>".
ToolDefinition definition_from_contract(const ContractCatalogView& catalog, std::string_view name);

}  // namespace zor::driver::core::tool
