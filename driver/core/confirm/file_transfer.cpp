#include "driver/core/confirm/file_transfer.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "driver/core/authz/adapters.h"
#include "driver/core/authz/call_authorization.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/confirm/link_targets.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/consent/scopes.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/recording/holder.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::confirm {
namespace {

constexpr std::string_view kFileTransferAdapter = "file_transfer_and_output";

FileTransferOutcome no_reviewed_scope() {
  return std::unexpected(contract::tool_refusal_result(consent::kScopeInvalidCode,
                                                       "the file-transfer operation has no reviewed exact scope"));
}

FileTransferOutcome described_transfer(Json resource, std::string prompt) {
  return std::optional<FileTransferDescription>(FileTransferDescription{std::move(resource), std::move(prompt)});
}

// The member when the arguments are an object that holds it.
const Json* argument_member(const Json& arguments, std::string_view key) { return find_member(&arguments, key); }

// "target_id", "tab_id", "ref": the text when the argument is a string.
Json text_or_null(const Json& arguments, std::string_view key) {
  const Json* value = argument_member(arguments, key);
  return value != nullptr && value->is_string() ? *value : Json(nullptr);
}

// A JSON integer that fits a signed 64-bit value, negative ones included.
Json signed_integer_or_null(const Json& arguments, std::string_view key) {
  const Json* value = argument_member(arguments, key);
  if (value == nullptr) return nullptr;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? Json(n) : Json(nullptr);
  }
  if (value->is_number_integer()) return Json(value->get<std::int64_t>());
  return nullptr;
}

// A non-negative JSON integer.
Json unsigned_integer_or_null(const Json& arguments, std::string_view key) {
  const Json* value = argument_member(arguments, key);
  if (value == nullptr) return nullptr;
  if (value->is_number_unsigned()) return Json(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return Json(static_cast<std::uint64_t>(value->get<std::int64_t>()));
  }
  return nullptr;
}

bool confirm_is_true(const Json& arguments) {
  const Json* confirm = argument_member(arguments, "confirm");
  return confirm != nullptr && confirm->is_boolean() && confirm->get<bool>();
}

// The tools that name one path argument: which argument, how it is checked,
// and how the resource is built once it is rewritten.
// The recording's folder and the replay's trajectory are on this host (the
// recorder and the replay keep their files there), the other paths on the
// desktop's volume: each is settled on the file system that will be
// written or read.
enum class PathCheck : std::uint8_t { output_path, exact_directory, clipboard_file, host_output_path, host_directory };

consent::ScopeResult<std::string> run_check(PathCheck check, platform::Platform& platform,
                                            const home::Environment& environment, std::string_view path) {
  switch (check) {
    case PathCheck::output_path:
      return consent::canonicalize_exact_output_path(platform, environment, path);
    case PathCheck::exact_directory:
      return consent::validate_exact_directory(platform, environment, path);
    case PathCheck::clipboard_file:
      return consent::validate_clipboard_file_path(platform, path);
    case PathCheck::host_output_path:
      return consent::canonicalize_host_output_path(environment, path);
    case PathCheck::host_directory:
      return consent::validate_host_exact_directory(environment, path);
  }
  return std::unexpected(contract::tool_refusal_result(consent::kScopeInvalidCode, "unreachable path check"));
}

// Checks the argument `key`, then writes its canonical path in place.
consent::ScopeResult<std::string> check_and_rewrite(Json& arguments, std::string_view key, PathCheck check,
                                                    platform::Platform& platform,
                                                    const home::Environment& environment) {
  auto text = consent::require_exact_path_field(arguments, key);
  if (!text) return std::unexpected(std::move(text.error()));
  auto canonical = run_check(check, platform, environment, *text);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // The key exists (the field check found it): its value is replaced where
  // it stands.
  *arguments.find(key) = *canonical;
  return canonical;
}

// The one path argument of a tool's row and its check; none for the rows
// without one (uploads name an array, installers and `stop_recording`
// nothing) and for tools without a row.
struct PathArgument {
  std::string_view key;
  PathCheck check;
};

std::optional<PathArgument> single_path_argument(std::string_view tool, const Json& arguments) {
  if (tool == "start_recording") return PathArgument{"output_dir", PathCheck::host_output_path};
  if (tool == "get_window_state" || tool == "get_desktop_state") {
    return PathArgument{"screenshot_out_file", PathCheck::output_path};
  }
  if (tool == "browser_download") return PathArgument{"destination_root", PathCheck::exact_directory};
  if (tool == "replay_trajectory") return PathArgument{"dir", PathCheck::host_directory};
  if (tool == "clipboard_write") {
    // `image_path` decides when it is a string, even an empty one (which
    // then refuses); otherwise `file_path`, even when that is absent.
    const Json* image = argument_member(arguments, "image_path");
    const bool is_image = image != nullptr && image->is_string();
    return PathArgument{is_image ? "image_path" : "file_path", PathCheck::clipboard_file};
  }
  return std::nullopt;
}

// The canonical path of the row's argument: read as it stands when it was
// settled, otherwise checked and rewritten now.
consent::ScopeResult<std::string> canonical_argument(Json& arguments, const PathArgument& argument,
                                                     PathArguments paths, platform::Platform& platform,
                                                     const home::Environment& environment) {
  if (paths == PathArguments::settled) {
    return consent::require_exact_path_field(arguments, argument.key);
  }
  return check_and_rewrite(arguments, argument.key, argument.check, platform, environment);
}

std::unexpected<contract::ToolResult> scope_refusal(std::string_view message) {
  return std::unexpected(contract::tool_refusal_result(consent::kScopeInvalidCode, message));
}

// The canonical upload paths: read from `files` when they were settled
// (which keeps its shape: 1 to 32 texts), otherwise checked and written
// back as the array of canonical paths.
consent::ScopeResult<std::vector<std::string>> canonical_uploads(Json& arguments, PathArguments paths,
                                                                 platform::Platform& platform) {
  if (paths == PathArguments::settled) {
    const Json* files = argument_member(arguments, "files");
    if (files == nullptr || !files->is_array() || files->empty() || files->size() > consent::kMaxUploadPaths) {
      return scope_refusal("files must contain between 1 and 32 paths");
    }
    std::vector<std::string> out;
    out.reserve(files->size());
    for (const Json& element : *files) {
      if (!element.is_string()) return scope_refusal("every upload path must be a string");
      out.push_back(element.get<std::string>());
    }
    return out;
  }
  auto checked = consent::validate_file_resource_paths(platform, arguments);
  if (!checked) return std::unexpected(std::move(checked.error()));
  Json canonical_paths = Json::array();
  for (const std::string& path : *checked) {
    canonical_paths.push_back(path);
  }
  *arguments.find("files") = std::move(canonical_paths);
  return checked;
}

}  // namespace

std::expected<void, contract::ToolResult> settle_file_transfer_paths(platform::Platform& platform,
                                                                     const home::Environment& environment,
                                                                     std::string_view tool, Json& arguments) {
  if (tool == "browser_set_input_files") {
    auto uploads = canonical_uploads(arguments, PathArguments::as_given, platform);
    if (!uploads) return std::unexpected(std::move(uploads.error()));
    return {};
  }
  const std::optional<PathArgument> argument = single_path_argument(tool, arguments);
  if (!argument) return {};
  auto canonical = check_and_rewrite(arguments, argument->key, argument->check, platform, environment);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return {};
}

FileTransferOutcome describe_file_transfer_resource(platform::Platform& platform, const home::Environment& environment,
                                                    std::string_view tool, Json& arguments,
                                                    const recording::RecordingHolder& recording, PathArguments paths) {
  if (tool == "install_ffmpeg" || tool == "install_extension") {
    if (!confirm_is_true(arguments)) {
      return no_reviewed_scope();
    }
    if (tool == "install_ffmpeg") {
      Json resource = Json::object();
      resource["kind"] = "dependency_install";
      resource["dependency"] = "ffmpeg";
      resource["direction"] = "network_to_system";
      return described_transfer(std::move(resource),
                                "Allow Zor to install ffmpeg using the detected system package manager");
    }
    Json resource = Json::object();
    resource["kind"] = "extension_install";
    resource["extension"] = "perception";
    resource["direction"] = "local_catalog_to_driver";
    return described_transfer(std::move(resource),
                              "Allow Zor to install the reviewed perception extension into the Driver home");
  }

  if (tool == "stop_recording") {
    const recording::RecordingStateSnapshot active = recording.recording_state_snapshot();
    if (!active.enabled || !active.output_dir) {
      return std::optional<FileTransferDescription>{};
    }
    // The recorder's folder is on this host.
    auto canonical = consent::canonicalize_host_output_path(environment, *active.output_dir);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    Json resource = Json::object();
    resource["kind"] = "recording_finalize";
    resource["direction"] = "driver_to_local";
    resource["canonical_output_directory"] = std::move(*canonical);
    return described_transfer(std::move(resource),
                              "Allow Zor to finalize the active recording in its exact local directory");
  }

  if (tool == "browser_set_input_files") {
    auto uploads = canonical_uploads(arguments, paths, platform);
    if (!uploads) return std::unexpected(std::move(uploads.error()));
    Json canonical_paths = Json::array();
    for (const std::string& path : *uploads) {
      canonical_paths.push_back(path);
    }
    Json resource = Json::object();
    resource["kind"] = "browser_upload";
    resource["target_id"] = text_or_null(arguments, "target_id");
    resource["tab_id"] = text_or_null(arguments, "tab_id");
    resource["ref"] = text_or_null(arguments, "ref");
    resource["direction"] = "local_to_browser";
    resource["canonical_paths"] = std::move(canonical_paths);
    return described_transfer(std::move(resource), "Allow Zor to upload " + std::to_string(uploads->size()) +
                                                       " exact local file(s) to this browser tab");
  }

  // The rows below name one path argument each.
  const std::optional<PathArgument> argument = single_path_argument(tool, arguments);

  if (tool == "start_recording") {
    auto canonical = canonical_argument(arguments, *argument, paths, platform, environment);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    const Json* record_video = argument_member(arguments, "record_video");
    Json resource = Json::object();
    resource["kind"] = "recording_output";
    resource["direction"] = "driver_to_local";
    resource["canonical_output_directory"] = std::move(*canonical);
    resource["record_video"] = record_video != nullptr && record_video->is_boolean() && record_video->get<bool>();
    return described_transfer(std::move(resource),
                              "Allow Zor to write trajectory evidence to the exact local directory");
  }

  if (tool == "get_window_state" || tool == "get_desktop_state") {
    auto canonical = canonical_argument(arguments, *argument, paths, platform, environment);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    Json resource = Json::object();
    resource["kind"] = "screenshot_output";
    resource["tool"] = std::string(tool);
    resource["pid"] = signed_integer_or_null(arguments, "pid");
    resource["window_id"] = unsigned_integer_or_null(arguments, "window_id");
    resource["direction"] = "driver_to_local";
    resource["canonical_output_path"] = std::move(*canonical);
    return described_transfer(std::move(resource), "Allow Zor to write this screenshot to the exact local path");
  }

  if (tool == "browser_download") {
    auto canonical = canonical_argument(arguments, *argument, paths, platform, environment);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    Json resource = Json::object();
    resource["kind"] = "browser_download";
    resource["target_id"] = text_or_null(arguments, "target_id");
    resource["tab_id"] = text_or_null(arguments, "tab_id");
    resource["ref"] = text_or_null(arguments, "ref");
    resource["direction"] = "browser_to_local";
    resource["canonical_destination_root"] = std::move(*canonical);
    return described_transfer(
        std::move(resource), "Allow Zor to download one file from this browser tab to the exact destination directory");
  }

  if (tool == "clipboard_write") {
    const bool is_image = argument->key == "image_path";
    auto canonical = canonical_argument(arguments, *argument, paths, platform, environment);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    const std::string content_kind = is_image ? "image" : "file_url";
    Json resource = Json::object();
    resource["kind"] = "clipboard_local_file";
    resource["content_kind"] = content_kind;
    resource["direction"] = "local_to_clipboard";
    resource["canonical_source_path"] = std::move(*canonical);
    return described_transfer(std::move(resource),
                              "Allow Zor to read this exact local " + content_kind + " into the clipboard");
  }

  if (tool == "replay_trajectory") {
    auto canonical = canonical_argument(arguments, *argument, paths, platform, environment);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    Json resource = Json::object();
    resource["kind"] = "trajectory_replay";
    resource["direction"] = "local_to_driver";
    resource["canonical_source_directory"] = std::move(*canonical);
    return described_transfer(std::move(resource),
                              "Allow Zor to read and replay actions from the exact trajectory directory");
  }

  return no_reviewed_scope();
}

FileTransferConsentCall file_transfer_consent_call(const ConfirmationServices& services, std::string_view tool,
                                                   Json& arguments, const authz::CapabilityManifest* manifest,
                                                   const std::stop_token& stop, PathArguments paths) {
  auto description = describe_file_transfer_resource(services.platform, services.environment, tool, arguments,
                                                     services.recording, paths);
  if (!description) return std::unexpected(std::move(description.error()));
  if (!description->has_value()) {
    return std::optional<consent::OperatorConsentCall>{};
  }
  FileTransferDescription& described = **description;
  const Json* kind = find_member(&described.resource, "kind");
  const bool finalizing =
      kind != nullptr && kind->is_string() && kind->get_ref<const std::string&>() == "recording_finalize";

  if (manifest != nullptr && !finalizing && !manifest->file_deny.empty() &&
      manifest::attest_operation_against_manifest(*manifest, kFileTransferAdapter, described.resource)) {
    // A resource the manifest refuses is not walked: the consent decision
    // attests it again and refuses it there.
    constexpr std::string_view kDirectoryKeys[] = {"canonical_destination_root", "canonical_output_directory",
                                                   "canonical_source_directory"};
    for (std::string_view key : kDirectoryKeys) {
      const Json* directory = find_member(&described.resource, key);
      if (directory == nullptr || !directory->is_string()) continue;
      const std::vector<std::string> denied(manifest->file_deny.begin(), manifest->file_deny.end());
      // A recording's folder and a replay's trajectory are walked on this
      // host, where they are written and read.
      const std::string_view kind_text = kind != nullptr && kind->is_string()
                                             ? std::string_view(kind->get_ref<const std::string&>())
                                             : std::string_view();
      const bool on_host = kind_text == "recording_output" || kind_text == "trajectory_replay";
      const std::string& root = directory->get_ref<const std::string&>();
      auto targets = on_host ? collect_host_canonical_link_targets(services.platform, root, denied, stop)
                             : collect_canonical_link_targets(services.platform, root, denied, stop);
      if (!targets) return std::unexpected(std::move(targets.error()));
      Json list = Json::array();
      for (std::string& target : *targets) {
        list.push_back(std::move(target));
      }
      described.resource["canonical_link_targets"] = std::move(list);
      break;
    }
  }

  consent::OperatorConsentCall call;
  call.subject = std::move(described.resource);
  call.idle_lifetime = authz::SecondsNanos{1800, 0};
  call.absolute_lifetime = authz::SecondsNanos{28800, 0};
  call.adapter_id = std::string(kFileTransferAdapter);
  call.human_summary = described.prompt + " using " + std::string(tool);
  call.risk_class = authz::RiskClass::r3;
  return std::optional<consent::OperatorConsentCall>(std::move(call));
}

std::expected<void, contract::ToolResult> confirm_protected_resources(const ConfirmationServices& services,
                                                                      std::string_view tool, Json& arguments,
                                                                      const authz::SessionAuthorizationContext& context,
                                                                      const session::CallSessionIdentity& binding,
                                                                      const consent::ConsentWait& wait,
                                                                      PathArguments paths) {
  if (context.permission_mode == authz::PermissionMode::unrestricted && context.manifest == nullptr) {
    return {};
  }
  auto call = file_transfer_consent_call(services, tool, arguments, context.manifest.get(), wait.stop, paths);
  if (!call) return std::unexpected(std::move(call.error()));
  if (!call->has_value()) {
    return {};
  }
  auto outcome = consent::request_operator_consent(services.consent, context, binding, **call, wait);
  if (!outcome) {
    return std::unexpected(authz::authorization_failure_refusal(std::move(outcome.error())));
  }
  return {};
}

}  // namespace zor::driver::core::confirm
