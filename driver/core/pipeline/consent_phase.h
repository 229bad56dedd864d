#pragma once

// The consent and confirmation phase of the tool-call sequence: between
// admission and dispatch, a call whose classification holds a protected
// operation obtains the operator's consent to an exact subject, or an exact
// confirmation of the resource it acts on. In order: observation,
// clipboard, file transfers and outputs, the recording's redacted copy of
// the arguments, desktop input, the three exact operations (page-owned
// dialogs, authenticated browser tabs, process termination) and driver
// configuration changes. The first refusal ends the call.
//
// Subjects, hooks and confirmations read only the call's reviewed
// arguments. The path arguments of a file transfer were settled to their
// canonical paths before the call was authorized (`settle_transfer_paths`),
// so the policies, the manifest, the operator and the tool all see one
// resolution; the confirmation describes the settled paths without
// resolving them again. The working arguments are then replaced by the
// reviewed copy and the internal arguments written into it again, so the
// tool acts on exactly what was confirmed.

#include <expected>
#include <optional>

#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"

namespace zor::driver::core::pipeline {

inline constexpr std::string_view kNoLiveOriginText = "browser observation did not attest a live top-level origin";
inline constexpr std::string_view kDisplayUnavailableText = "display identity is unavailable";
inline constexpr std::string_view kDisplayUnreadableText = "display identity could not be read";
inline constexpr std::string_view kDisplayNotReturnedText = "display identity was not returned";

// Nothing: the call goes on (with its redacted copy made and its working
// arguments possibly rewritten). A result: the refusal that ends the call;
// the caller releases the lease before returning it. Cancelled: the call's
// stop was requested during a hook, a display read or a consent wait.
using ConsentPhaseOutcome = std::expected<std::optional<contract::ToolResult>, Cancelled>;

// `context` is what the tool's hooks and `get_screen_size` receive: the
// call's stop token, deadline and session binding. The confirmed canonical
// path of a clipboard write from a local file is stored in it.
// Admission's part of the file-transfer confirmation, run just before the
// call is authorized. When the call is a file transfer and something will
// decide on its paths (the confirmation, which runs in every mode but
// unrestricted without a capability manifest, or a loaded permission
// policy), its path arguments are checked and replaced in `arguments` by
// their canonical paths (`confirm::settle_file_transfer_paths`). A path
// that cannot be settled stays as given and its refusal waits in the
// answer, so that the checks before the confirmation keep their order; so
// does the refusal of a driver without the volume or the environment.
SettledTransferPaths settle_transfer_paths(const DriverContext& driver, std::string_view tool, Json& arguments,
                                           const authz::SessionAuthorizationContext& authority,
                                           const authz::PermissionPolicies& policies);

ConsentPhaseOutcome run_consent_phase(const DriverContext& driver, AdmittedCall& call, const CallAuthority& authority,
                                      const CallOptions& options, tool::CallContext& context);

}  // namespace zor::driver::core::pipeline
