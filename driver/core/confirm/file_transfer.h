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
// The confirmation then asks operator consent for that resource. The call
// sequence settles the paths before the call is authorized, so that the
// permission policies decide on them too, and the description then takes
// them as settled.

#include <cstdint>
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

// What the path arguments of a call hold when it is described: what the
// caller wrote, or the canonical paths `settle_file_transfer_paths` already
// wrote there (they are then taken as they are: a path is resolved once).
enum class PathArguments : std::uint8_t { as_given, settled };

// Settles the path arguments of a file transfer: every path argument the
// tool's description names (`output_dir`, `screenshot_out_file`,
// `destination_root`, `dir`, `image_path` or else `file_path` of
// `clipboard_write`, and each of `files`) goes through its check, and only
// when all pass is each replaced, where its key stands, by its canonical
// path: the system's verbatim final path, every link resolved and every
// name in its stored case ("\\?\C:\Users\Ana\a.png",
// "\\?\UNC\server\share\a.png"). `output_dir` of `start_recording`
// and `dir` of `replay_trajectory` are on this host instead (the recorder
// and the replay keep their files there): their canonical host path, every
// link resolved ("/home/ana/rec"). A tool without path arguments (the
// installers, `stop_recording`, tools without a description) has nothing
// to settle. A refusal (code "protected_resource_scope_invalid",
// the check's text) leaves the arguments as given.
std::expected<void, contract::ToolResult> settle_file_transfer_paths(platform::Platform& platform,
                                                                     const home::Environment& environment,
                                                                     std::string_view tool, Json& arguments);

// Described (the arguments rewritten), nothing to confirm (`stop_recording`
// while nothing records; nothing rewritten), or a refusal with the code
// "protected_resource_scope_invalid" (nothing rewritten). A tool without a
// description, and an installer without `confirm` true, refuses with "the
// file-transfer operation has no reviewed exact scope". With
// `PathArguments::settled` the path arguments are read as the canonical
// paths they already are, without touching the volume. The folder
// `stop_recording` finalises is resolved on this host.
using FileTransferOutcome = std::expected<std::optional<FileTransferDescription>, contract::ToolResult>;

FileTransferOutcome describe_file_transfer_resource(platform::Platform& platform, const home::Environment& environment,
                                                    std::string_view tool, Json& arguments,
                                                    const recording::RecordingHolder& recording,
                                                    PathArguments paths = PathArguments::as_given);

// The consent question of one call (steps 2 and 3 below), or none when there
// is nothing to confirm; a refusal of the description or of the link walk.
using FileTransferConsentCall = std::expected<std::optional<consent::OperatorConsentCall>, contract::ToolResult>;
FileTransferConsentCall file_transfer_consent_call(const ConfirmationServices& services, std::string_view tool,
                                                   Json& arguments, const authz::CapabilityManifest* manifest,
                                                   const std::stop_token& stop,
                                                   PathArguments paths = PathArguments::as_given);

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
                                                                      const consent::ConsentWait& wait,
                                                                      PathArguments paths = PathArguments::as_given);

}  // namespace zor::driver::core::confirm
