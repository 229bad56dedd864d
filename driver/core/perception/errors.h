#pragma once

// Every failure of visual region parsing is one `VisualParseError`: a stable
// code, a fixed lower-case message, a retryable flag and an optional detail.
// The fixed messages live in one table, each with its code and flag, so no
// message is written twice; the worker's own messages (its error replies)
// are carried as it wrote them. A failure travels up unchanged and becomes
// an error result once, at the end of the call.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/contract/tool_result.h"
#include "driver/contract/visual/parse.h"

namespace zor::driver::core::perception {

using contract::visual::VisualParseError;
using contract::visual::VisualParseErrorCode;

// name, code, retryable, message
#define ZOR_PERCEPTION_FAILURES(X)                                                                                     \
  X(not_installed, not_installed, false, "the optional zor-perception extension is not installed")                  \
  X(capture_id_invalid, capture_not_found, false, "capture_id is unknown")                                          \
  X(capture_unknown, capture_not_found, false, "capture id is unknown")                                             \
  X(capture_other_target, capture_not_found, false, "capture belongs to another target")                            \
  X(capture_expired, capture_expired, false, "capture has expired")                                                 \
  X(binding_unavailable, capture_generation_mismatch, false, "capture session binding is unavailable")              \
  X(capture_other_generation, capture_generation_mismatch, false,                                                   \
    "capture belongs to another runtime or session generation")                                                     \
  X(incompatible_protocol_version, incompatible_protocol, false,                                                    \
    "perception worker returned an incompatible protocol version")                                                  \
  X(incompatible_health, incompatible_protocol, false, "perception worker health response is incompatible")        \
  X(invalid_frame_length, invalid_frame, false, "perception worker returned an invalid frame length")               \
  X(invalid_json, invalid_frame, false, "perception worker returned invalid JSON")                                  \
  X(request_id_mismatch, invalid_frame, false, "perception worker response request_id did not match")               \
  X(unknown_status, invalid_frame, false, "perception worker returned an unknown status")                           \
  X(error_without_payload, invalid_frame, false, "perception worker error omitted its payload")                     \
  X(success_without_result, invalid_frame, false, "perception worker success omitted its result")                   \
  X(private_directory, worker_launch_failed, true, "failed to create a private perception worker directory")        \
  X(acl_boundary_busy, worker_launch_failed, true, "another perception worker is using the Windows ACL boundary")   \
  X(assign_job, worker_launch_failed, false, "failed to assign the perception worker to its containment job object") \
  X(resume, worker_launch_failed, false, "failed to resume the contained perception worker")                        \
  X(resolve_argument, worker_launch_failed, false, "failed to resolve a perception worker argument for launch")     \
  X(create_pipe, worker_launch_failed, false, "failed to create a private perception worker protocol pipe")         \
  X(open_pipe_end, worker_launch_failed, false, "failed to open the worker end of a perception protocol pipe")      \
  X(connect_pipe, worker_launch_failed, false, "failed to connect a private perception worker protocol pipe")       \
  X(resolve_executable, worker_launch_failed, false, "failed to resolve a perception worker executable")            \
  X(executable_not_file, worker_launch_failed, false, "a perception worker executable is not a file")               \
  X(resolve_sandbox_directory, worker_launch_failed, false, "failed to resolve a perception worker sandbox directory") \
  X(sandbox_not_directory, worker_launch_failed, false, "a perception worker sandbox path is not a directory")      \
  X(resolve_read_path, worker_launch_failed, false, "failed to resolve a perception worker path for the read sandbox") \
  X(read_path_no_directory, worker_launch_failed, false,                                                            \
    "a perception worker path has no directory for the read sandbox")                                               \
  X(read_path_too_broad, worker_launch_failed, false,                                                               \
    "a perception worker path resolves to a directory too broad to grant the worker")                               \
  X(launch, worker_launch_failed, false, "failed to launch the contained perception worker")                        \
  X(read_driver_identity, worker_launch_failed, false, "failed to read the Driver identity for the perception worker sandbox") \
  X(size_driver_identity, worker_launch_failed, false, "failed to size the Driver identity for the perception worker sandbox") \
  X(create_container_identity, worker_launch_failed, false, "failed to create the perception worker AppContainer identity") \
  X(container_identity_empty, worker_launch_failed, false, "the perception worker AppContainer identity was empty") \
  X(build_acl, worker_launch_failed, false, "failed to build the access control list for the perception worker")   \
  X(create_security_descriptor, worker_launch_failed, false,                                                        \
    "failed to create the private security descriptor for the perception worker")                                   \
  X(apply_private_acl, worker_launch_failed, false, "failed to apply the private access control list for the perception worker") \
  X(create_profile_directory, worker_launch_failed, false, "failed to create the perception worker's private profile directory") \
  X(create_roaming_directory, worker_launch_failed, false,                                                          \
    "failed to create the perception worker's private roaming application data directory")                         \
  X(create_local_directory, worker_launch_failed, false,                                                            \
    "failed to create the perception worker's private local application data directory")                            \
  X(read_system_directory, worker_launch_failed, false,                                                             \
    "failed to read the system directory for the perception worker environment")                                    \
  X(size_attribute_list, worker_launch_failed, false, "failed to size the perception worker process attribute list") \
  X(create_attribute_list, worker_launch_failed, false, "failed to create the perception worker process attribute list") \
  X(restrict_handles, worker_launch_failed, false, "failed to restrict the perception worker's inherited handles")  \
  X(place_in_container, worker_launch_failed, false, "failed to place the perception worker in its AppContainer")   \
  X(create_job, worker_launch_failed, false, "failed to create the perception worker containment job object")       \
  X(job_limits, worker_launch_failed, false, "failed to apply the perception worker containment job object limits") \
  X(job_ui_restrictions, worker_launch_failed, false,                                                               \
    "failed to apply the perception worker containment job object UI restrictions")                                 \
  X(open_null_device, worker_launch_failed, false, "failed to open the null device for the perception worker")      \
  X(retain_process, worker_launch_failed, false, "failed to retain the perception worker process for ACL cleanup")  \
  X(create_desktop, worker_launch_failed, false, "failed to create the private desktop for the perception worker") \
  X(resolve_private_directory, worker_launch_failed, false, "failed to resolve the private perception worker directory") \
  X(open_acl_target, worker_launch_failed, false, "failed to open a perception worker path for an ACL update")      \
  X(validate_acl_target, worker_launch_failed, false, "failed to validate a perception worker ACL target")          \
  X(acl_target_reparse_point, worker_launch_failed, false, "a perception worker ACL target is a reparse point")     \
  X(size_acl_target_path, worker_launch_failed, false, "failed to size a perception worker ACL target path")       \
  X(read_acl_target_path, worker_launch_failed, false, "failed to read a perception worker ACL target path")       \
  X(acl_target_changed, worker_launch_failed, false, "a perception worker ACL target changed while it was opened")  \
  X(identify_acl_target, worker_launch_failed, false, "failed to identify a perception worker ACL target")         \
  X(save_permissions, worker_launch_failed, false, "failed to save the existing permissions of a perception worker path") \
  X(save_acl_control, worker_launch_failed, false, "failed to save perception worker ACL control flags")            \
  X(apply_directory_acl, worker_launch_failed, false,                                                               \
    "failed to apply the private access control list to the perception worker directory")                           \
  X(grant_bundle, worker_launch_failed, false, "failed to grant the perception worker access to its own bundle")    \
  X(enumerate_acl_directory, worker_launch_failed, false, "failed to enumerate a perception worker ACL directory")  \
  X(revoke_access, worker_launch_failed, false, "failed to revoke temporary perception worker filesystem access")   \
  X(open_lease, worker_launch_failed, false, "failed to open the perception ACL coordination lease")                \
  X(inspect_lease, worker_launch_failed, false, "failed to inspect the perception ACL coordination lease")          \
  X(lease_not_file, worker_launch_failed, false, "the perception ACL coordination lease is not a regular file")     \
  X(acquire_lease, worker_launch_failed, false, "failed to acquire the perception ACL coordination lease")          \
  X(profile_name_too_long, worker_launch_failed, false, "the perception AppContainer profile name exceeds the Windows limit") \
  X(journal_malformed, worker_launch_failed, false, "the perception AppContainer recovery journal is malformed")     \
  X(journal_exists, worker_launch_failed, false, "the perception AppContainer recovery journal already exists")     \
  X(create_journal, worker_launch_failed, false, "failed to create the perception AppContainer recovery journal")   \
  X(persist_journal, worker_launch_failed, false, "failed to persist the perception AppContainer recovery journal") \
  X(journal_states, worker_launch_failed, false, "multiple perception AppContainer recovery journal states exist")  \
  X(open_pending_journal, worker_launch_failed, false, "failed to open the pending perception AppContainer journal") \
  X(pending_journal_not_file, worker_launch_failed, false,                                                          \
    "the pending perception AppContainer journal is not a regular file")                                            \
  X(remove_pending_journal, worker_launch_failed, false, "failed to remove the pending perception AppContainer journal") \
  X(open_journal, worker_launch_failed, false, "failed to open the perception AppContainer recovery journal")       \
  X(journal_not_file, worker_launch_failed, false, "the perception AppContainer recovery journal is not a regular file") \
  X(read_journal, worker_launch_failed, false, "failed to read the perception AppContainer recovery journal")       \
  X(delete_profile, worker_launch_failed, false, "failed to delete the perception worker AppContainer profile")     \
  X(commit_journal_removal, worker_launch_failed, false, "failed to commit perception AppContainer journal removal") \
  X(remove_cleared_journal, worker_launch_failed, false,                                                            \
    "failed to remove the cleared perception AppContainer recovery journal")                                        \
  X(journal_disappeared, worker_launch_failed, false,                                                               \
    "the perception AppContainer recovery journal disappeared before cleanup")                                      \
  X(ipc_failed, worker_crashed, true, "perception worker IPC failed")                                               \
  X(exited_before_response, worker_crashed, true, "perception worker exited before completing its response")        \
  X(exited_unsuccessfully, worker_crashed, true, "perception worker exited unsuccessfully after responding")        \
  X(request_pipe_closed, worker_crashed, true, "the perception worker request pipe was already closed")             \
  X(request_cancelled, worker_cancelled, true, "perception worker request was cancelled")                           \
  X(request_deadline, timeout, true, "the perception worker exceeded its request deadline")                         \
  X(startup_deadline, timeout, true, "the perception worker exceeded its startup deadline")                         \
  X(inference_deadline, timeout, true, "the perception worker exceeded its inference deadline")                     \
  X(containment_ceiling, resource_limit_exceeded, false,                                                            \
    "the perception worker exhausted a containment resource ceiling")                                               \
  X(request_too_large, resource_limit_exceeded, false, "perception request exceeds the framed IPC limit")           \
  X(arguments_invalid, artifact_invalid, false, "parse_visual_regions arguments are invalid")                       \
  X(serialize_request, artifact_invalid, false, "failed to serialize the perception request")                       \
  X(identity_mismatch, artifact_invalid, false,                                                                     \
    "perception worker identity did not match the verified signed extension manifest")                              \
  X(output_invalid, artifact_invalid, false, "perception worker output failed contract validation")                 \
  X(regions_missing, artifact_invalid, false, "perception worker result omitted regions")                           \
  X(regions_invalid, artifact_invalid, false, "perception worker returned invalid regions")

enum class Failure : std::uint16_t {
#define ZOR_PERCEPTION_FAILURE_NAME(name, code, retryable, message) name,
  ZOR_PERCEPTION_FAILURES(ZOR_PERCEPTION_FAILURE_NAME)
#undef ZOR_PERCEPTION_FAILURE_NAME
};

struct FixedFailure {
  std::string_view name;
  VisualParseErrorCode code;
  bool retryable;
  std::string_view message;
};

// The table row of a failure.
const FixedFailure& fixed_failure(Failure failure);
// Every row, in the table's order.
std::span<const FixedFailure> fixed_failures();

// The error of a fixed failure, with a detail when given.
VisualParseError perception_error(Failure failure, std::optional<std::string> detail = std::nullopt);
// The plain builder: any code and message, not retryable.
VisualParseError plain_error(VisualParseErrorCode code, std::string message,
                             std::optional<std::string> detail = std::nullopt);
// A launch failure with the calling thread's last system error as its detail
// ("os error N"); the caller reads the code from the seam.
VisualParseError last_system_error(Failure failure, std::uint32_t last_error);

// The detail forms.
std::string os_error_detail(std::optional<std::int64_t> code);  // "os error N" / "os error unavailable"
std::string hresult_detail(std::uint32_t hresult);              // "hresult 0x%08x"
std::string exit_code_detail(std::uint32_t exit_code);          // "exit code 0x%08x"

// The error result: the message as the one text item, the error record
// ({"code","message","retryable","detail"?}) as structured content, the
// error flag set.
contract::ToolResult visual_parse_error_result(const VisualParseError& error);

}  // namespace zor::driver::core::perception
