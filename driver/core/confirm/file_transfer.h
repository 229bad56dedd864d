#pragma once

// Confirming a file transfer or an output before the tool runs: screenshots
// written to a file, recordings started and finalised, trajectory replays,
// browser downloads and uploads, clipboard writes from a local file, and the
// two installers.
//
// The description settles, from the tool name and the arguments alone, the
// exact resource the call will touch: it checks the path the call names,
// canonicalises it and writes the canonical path back into the arguments, in
// place, so the tool later acts on exactly the path that was confirmed.
// Every check comes before the rewrite: a refused call keeps its arguments.
// The confirmation then asks operator consent for that resource.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::home {
class Environment;
}  // namespace zor::driver::core::home

namespace zor::driver::core::recording {
class RecordingHolder;
}  // namespace zor::driver::core::recording

namespace zor::driver::core::consent {
class ConsentState;
struct ConsentWait;
struct OperatorConsentCall;
}  // namespace zor::driver::core::consent

namespace zor::driver::core::session {
struct CallSessionIdentity;
}  // namespace zor::driver::core::session

namespace zor::driver::core::authz {
struct SessionAuthorizationContext;
struct CapabilityManifest;
}  // namespace zor::driver::core::authz

namespace zor::driver::core::confirm {

// What the confirmation steps use of the driver. Every member outlives the
// calls that use it.
struct ConfirmationServices {
  consent::ConsentState& consent;
  platform::Platform& platform;
  // Where "~" in output paths and exact folders is expanded from.
  const home::Environment& environment;
  const recording::RecordingHolder& recording;
};

// The exact resource of a file transfer and the sentence shown to the
// operator.
struct FileTransferDescription {
  Json resource;  // an object, keys in the order of its kind
  std::string prompt;
};

// Described (the arguments rewritten), nothing to confirm (`stop_recording`
// while nothing records; nothing rewritten), or a refusal with the code
// "protected_resource_scope_invalid" (nothing rewritten). A tool without a
// description, and an installer without `confirm` true, refuses with "the
// file-transfer operation has no reviewed exact scope".
using FileTransferOutcome = std::expected<std::optional<FileTransferDescription>, contract::ToolResult>;

FileTransferOutcome describe_file_transfer_resource(platform::Platform& platform, const home::Environment& environment,
                                                    std::string_view tool, Json& arguments,
                                                    const recording::RecordingHolder& recording);

// The consent question of one call (steps 2 and 3 below), or none when there
// is nothing to confirm; a refusal of the description or of the link walk.
using FileTransferConsentCall = std::expected<std::optional<consent::OperatorConsentCall>, contract::ToolResult>;
FileTransferConsentCall file_transfer_consent_call(const ConfirmationServices& services, std::string_view tool,
                                                   Json& arguments, const authz::CapabilityManifest* manifest,
                                                   const std::stop_token& stop);

// Confirms the file transfer of one call:
//  1. unrestricted mode without a manifest: success, nothing described;
//  2. the description (its refusal ends the call; nothing to confirm is
//     success);
//  3. under a manifest that denies paths, unless a recording is finalised:
//     when the manifest admits the resource and it names an exact folder
//     ("canonical_destination_root", "canonical_output_directory",
//     "canonical_source_directory", the first that is a string), the
//     folder's link targets are appended as "canonical_link_targets"; a
//     resource the manifest refuses is left to the consent decision;
//  4. operator consent for "file_transfer_and_output" (risk r3, 1800 s idle,
//     28800 s absolute) with the prompt, " using " and the tool name.
// A refusal leaves the arguments as the description left them.
std::expected<void, contract::ToolResult> confirm_protected_resources(const ConfirmationServices& services,
                                                                      std::string_view tool, Json& arguments,
                                                                      const authz::SessionAuthorizationContext& context,
                                                                      const session::CallSessionIdentity& binding,
                                                                      const consent::ConsentWait& wait);

}  // namespace zor::driver::core::confirm
