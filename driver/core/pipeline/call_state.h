#pragma once

// What one tool call brings in and the state its admission leaves for the
// consent and dispatch phases.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/core/authz/authorization_classes.h"
#include "driver/core/authz/process_fingerprint.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/session/call_session.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline {

using tool::CallOptions;

// The call's authority: a shared handle to the one authorization record of
// its session, and whether that record is bound to this call.
struct CallAuthority {
  std::shared_ptr<const authz::SessionAuthorizationContext> context;
  bool bound = false;
};

// One call as it arrives, top-level or nested.
struct ToolCallRequest {
  std::string tool_name;  // as the caller sent it
  Json arguments;         // any JSON value
  CallAuthority authority;
  CallOptions options;
  // The session the call's entry bound it to and the calling connection's
  // label (before runtime qualification).
  session::BoundSession bound_session;
  std::optional<std::string> transport_label;
};

// How one step of the sequence ends: the next step runs; the call ends with
// the result the step left; or the call's stop was requested (the call ends
// as `Cancelled`).
enum class StepEnd : std::uint8_t { next, ended, cancelled };

// A call ended by a stop request: no result.
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};

// The path arguments of a file transfer as admission settled them, just
// before the call was authorized (see `settle_transfer_paths`).
struct SettledTransferPaths {
  // The arguments hold the canonical paths: the confirmation takes them as
  // they are and the tool acts on them.
  bool settled = false;
  // They could not be settled: the call ends with this refusal at the
  // file-transfer confirmation step, in every mode.
  std::optional<contract::ToolResult> refusal;
};

// A call that passed admission. Owns its session lease: dropping the call
// releases it.
struct AdmittedCall {
  std::string requested_name;
  std::string canonical_name;
  std::shared_ptr<tool::Tool> tool;
  Json working_arguments;
  Json reviewed_arguments;
  session::CallSessionIdentity binding;
  authz::AuthorizationClasses classification;
  std::optional<authz::ProcessFingerprint> process_fingerprint;
  bool launched_by_runtime = false;
  std::string launched_process_key;
  std::optional<std::uint64_t> ui_tree_revision;
  std::optional<session::SessionCallLease> lease;
  // The recording's copy of the reviewed arguments, made once the
  // confirmations have settled them.
  Json redacted_arguments;
  SettledTransferPaths transfer_paths;
  // The record of the tool (null for a tool without one).
  const contract::ToolFacts* facts = nullptr;
};

// Either the admitted call or the result that ended it.
using AdmissionOutcome = std::variant<AdmittedCall, contract::ToolResult>;

}  // namespace zor::driver::core::pipeline
