#include "driver/core/manifest/attestation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/validation.h"
#include "lib/unicode/unicode.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::core::manifest {
namespace {

using authz::CapabilityManifest;
using authz::ManifestWindow;

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

std::string_view attested_trimmed(std::string_view text) { return unicode::trim_unicode_space(text); }

// ---- JSON reading ---------------------------------------------------------

// The member `key` of an object, or nothing (also when `value` is no object).
// The member `inner` of the object member `outer`: a two-step JSON pointer.
const Json* nested_member(const Json& value, std::string_view outer, std::string_view inner) {
  const Json* first = find_member(value, outer);
  return first ? find_member(*first, inner) : nullptr;
}

const std::string* string_of(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JSON integer in the signed 64-bit range; floats never count.
std::optional<std::int64_t> signed_integer(const Json* value) {
  if (!value) {
    return std::nullopt;
  }
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return std::nullopt;
}

// A non-negative JSON integer.
std::optional<std::uint64_t> unsigned_integer(const Json* value) {
  if (!value) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) {
      return static_cast<std::uint64_t>(signed_value);
    }
  }
  return std::nullopt;
}

// ---- Paths ----------------------------------------------------------------

// A path's components with their own storage, so one split serves many
// comparisons.
struct OwnedComponent {
  platform::PathComponentKind kind = platform::PathComponentKind::normal;
  std::u16string text;
  friend bool operator==(const OwnedComponent&, const OwnedComponent&) = default;
};
using Components = std::vector<OwnedComponent>;

Components components_of_wide(std::u16string_view wide) {
  Components out;
  for (const platform::PathComponent& component : platform::path_components(wide)) {
    // A root is a root, whether written or implied by a share's prefix.
    const bool root = component.kind == platform::PathComponentKind::root;
    out.push_back({component.kind, root ? std::u16string() : std::u16string(component.text)});
  }
  return out;
}

Components components_of(std::string_view utf8) { return components_of_wide(platform::utf8_to_utf16(utf8)); }

Components lower_components_of(std::string_view utf8) { return components_of(unicode::unicode_lower(utf8)); }

// `base` is a leading part of `path` (the whole of it included).
bool starts_with_components(const Components& path, const Components& base) {
  return base.size() <= path.size() && std::equal(base.begin(), base.end(), path.begin());
}

bool is_name_component(const OwnedComponent& component) {
  return component.kind == platform::PathComponentKind::normal ||
         component.kind == platform::PathComponentKind::current ||
         component.kind == platform::PathComponentKind::parent;
}

// The deny list, lower-cased and split once per check.
struct DenyEntry {
  const std::string* text;
  Components lower;
};

std::vector<DenyEntry> split_deny_list(const std::set<std::string>& deny) {
  std::vector<DenyEntry> out;
  out.reserve(deny.size());
  for (const std::string& path : deny) {
    out.push_back({&path, lower_components_of(path)});
  }
  return out;
}

// ---- Application identities -----------------------------------------------

bool same_normal_form(std::string_view a, std::string_view b) {
  auto first = normalize_windows_path_for_match(a);
  if (!first) {
    return false;
  }
  auto second = normalize_windows_path_for_match(b);
  return second && *first == *second;
}

// ---- The rules ------------------------------------------------------------

Attestation window_rule(const CapabilityManifest& manifest, const Json& scope) {
  const auto pid = signed_integer(find_member(scope, "pid"));
  if (!pid) {
    return refusal("window resource did not attest a pid");
  }
  const auto window_id = unsigned_integer(find_member(scope, "window_id"));
  if (!window_id) {
    return refusal("window resource did not attest a window_id");
  }
  const ManifestWindow window{*pid, *window_id};
  if (manifest.desktop_windows.contains(window) || manifest.existing_profile_windows.contains(window)) {
    return {};
  }
  // Every identity grants all of its application's windows.
  if (application_identity_matches(manifest, scope)) {
    return {};
  }
  return refusal(fmt::format("desktop pid {} window {} is outside the capability manifest", *pid, *window_id));
}

Attestation application_rule(const CapabilityManifest& manifest, const Json& scope) {
  const auto pid = signed_integer(find_member(scope, "pid"));
  if (!pid) {
    return refusal("application resource did not attest a pid");
  }
  if (manifest.desktop_applications.contains(*pid)) {
    return {};
  }
  const bool profile_window =
      std::any_of(manifest.existing_profile_windows.begin(), manifest.existing_profile_windows.end(),
                  [&](const ManifestWindow& window) { return window.pid == *pid; });
  if (profile_window || application_identity_matches(manifest, scope)) {
    return {};
  }
  return refusal(fmt::format("desktop application pid {} is outside the capability manifest", *pid));
}

Attestation origin_listed(const CapabilityManifest& manifest, const std::string& origin) {
  if (manifest.browser_origins.contains(origin)) {
    return {};
  }
  return refusal("the live browser origin is outside the capability manifest");
}

Attestation browser_rule(const CapabilityManifest& manifest, const Json& scope) {
  const std::string* origin = string_of(find_member(scope, "live_origin"));
  if (!origin) {
    return refusal("browser resource did not attest a live origin");
  }
  return origin_listed(manifest, *origin);
}

Attestation clipboard_rule(const CapabilityManifest& manifest, const Json& scope) {
  const std::string* operation = string_of(find_member(scope, "operation"));
  if (!operation) {
    return refusal("clipboard did not attest an operation");
  }
  const std::string* kind = string_of(find_member(scope, "content_kind"));
  if (!kind) {
    return refusal("clipboard did not attest a content kind");
  }
  const auto& kinds = manifest.clipboard_content_kinds;
  bool admitted = false;
  if (*operation == "write") {
    admitted = (*kind == "text" || *kind == "image" || *kind == "file_url") && kinds.contains(*kind);
  } else if (*operation == "read") {
    // Reading the list of types reveals less than the text, so either grant
    // covers it; reading text needs the text grant. There is no plain text
    // read kind.
    if (*kind == "types") {
      admitted = kinds.contains("types") || kinds.contains("text");
    } else if (*kind == "text_and_types") {
      admitted = kinds.contains("text");
    }
  }
  if (admitted) {
    return {};
  }
  return refusal(fmt::format("clipboard {} of {} is outside the capability manifest", *operation, *kind));
}

Attestation history_rule(const CapabilityManifest& manifest, const Json& scope) {
  const std::string* operation = string_of(find_member(scope, "operation"));
  if (!operation) {
    return refusal("computer history did not attest an operation");
  }
  if (manifest.computer_history_operations.contains(*operation)) {
    return {};
  }
  return refusal(fmt::format("computer history operation '{}' is outside the capability manifest", *operation));
}

Attestation process_rule(const CapabilityManifest& manifest, const Json& scope) {
  const auto pid = signed_integer(nested_member(scope, "fingerprint", "pid"));
  if (!pid) {
    return refusal("process control did not attest a pid");
  }
  const std::string* executable = string_of(nested_member(scope, "fingerprint", "executable"));
  const Json* owned = find_member(scope, "driver_owned");
  const bool driver_owned = owned && owned->is_boolean() && owned->get<bool>();
  if (executable) {
    for (const ApplicationIdentity& identity : manifest.applications) {
      if (!identity.executable || *identity.executable != *executable) {
        continue;
      }
      if (identity.terminate == ApplicationTerminateScope::any ||
          (identity.terminate == ApplicationTerminateScope::driver_launched && driver_owned)) {
        return {};
      }
    }
  }
  if (manifest.terminable_processes.contains(*pid)) {
    return {};
  }
  return refusal(fmt::format("process pid {} is outside the capability manifest", *pid));
}

Attestation configuration_rule(const CapabilityManifest& manifest, const Json& scope) {
  const Json* changes = find_member(scope, "exact_changes");
  if (!changes || !changes->is_object()) {
    return refusal("driver configuration did not attest exact changes");
  }
  if (changes->empty()) {
    return {};
  }
  // Indexed by key, so an attested object with many members costs one
  // lookup each rather than a pass over every granted change.
  std::multimap<std::string_view, const Json*> granted;
  for (const auto& change : manifest.configuration_changes) {
    granted.emplace(change.key, &change.value);
  }
  for (auto it = changes->begin(); it != changes->end(); ++it) {
    auto [first, last] = granted.equal_range(it.key());
    const bool found =
        std::any_of(first, last, [&](const auto& entry) { return strict_equal(*entry.second, it.value()); });
    if (!found) {
      return refusal(fmt::format("driver configuration change '{}' is outside the capability manifest", it.key()));
    }
  }
  return {};
}

enum class GrantSide : std::uint8_t { read, write, none };

struct FileKind {
  std::string_view kind;
  std::string_view key;
  GrantSide side;
};

constexpr FileKind kFileKinds[] = {
    {"browser_upload", "canonical_paths", GrantSide::read},
    {"trajectory_replay", "canonical_source_directory", GrantSide::read},
    {"clipboard_local_file", "canonical_source_path", GrantSide::read},
    {"browser_download", "canonical_destination_root", GrantSide::write},
    {"recording_output", "canonical_output_directory", GrantSide::write},
    {"recording_finalize", "canonical_output_directory", GrantSide::write},
    {"screenshot_output", "canonical_output_path", GrantSide::write},
    {"dependency_install", "", GrantSide::none},
};

Attestation file_rule(const CapabilityManifest& manifest, const std::string& kind, const Json& scope) {
  const FileKind* row = nullptr;
  for (const FileKind& candidate : kFileKinds) {
    if (candidate.kind == kind) {
      row = &candidate;
      break;
    }
  }
  if (!row) {
    return refusal(fmt::format("file resource kind '{}' is outside the capability manifest", kind));
  }
  if (row->side == GrantSide::none) {
    return {};
  }
  const PathGrants& grants = row->side == GrantSide::read ? manifest.file_read : manifest.file_write;
  const Json* value = find_member(scope, row->key);
  if (kind == "browser_upload") {
    // Every upload path must be granted, and there must be one.
    const bool inside = value && value->is_array() && !value->empty() &&
                        std::all_of(value->begin(), value->end(), [&](const Json& path) {
                          return path.is_string() && path_within_grants(path.get_ref<const std::string&>(), grants);
                        });
    if (inside) {
      return {};
    }
    return refusal("one or more upload paths are outside the capability manifest");
  }
  const std::string* path = string_of(value);
  if (!path) {
    return refusal(fmt::format("file resource did not attest {}", row->key));
  }
  if (path_within_grants(*path, grants)) {
    return {};
  }
  return refusal("the exact path is outside the capability manifest");
}

// Keys whose paths are folders: what the manifest denies may lie below them.
bool names_container(std::string_view key) {
  return key.ends_with("_directory") || key.ends_with("_root") || key == "canonical_link_targets";
}

Attestation deny_check_path(const std::vector<DenyEntry>& deny, std::string_view key, const std::string& path) {
  const Components lower = lower_components_of(path);
  for (const DenyEntry& entry : deny) {
    if (starts_with_components(lower, entry.lower)) {
      return refusal(fmt::format("the path '{}' is denied by the capability manifest files.deny", path));
    }
  }
  if (names_container(key)) {
    for (const DenyEntry& entry : deny) {
      if (starts_with_components(entry.lower, lower)) {
        return refusal(fmt::format("the directory '{}' contains '{}', which the capability manifest files.deny denies",
                                   path, *entry.text));
      }
    }
  }
  return {};
}

Attestation deny_check(const CapabilityManifest& manifest, const Json& scope) {
  if (manifest.file_deny.empty()) {
    return {};
  }
  const std::vector<DenyEntry> deny = split_deny_list(manifest.file_deny);
  for (auto it = scope.begin(); it != scope.end(); ++it) {
    const std::string& key = it.key();
    if (!key.starts_with("canonical_")) {
      continue;
    }
    const Json& value = it.value();
    const auto non_string = [&] {
      return refusal(fmt::format("file resource attested a non-string {} under files.deny", key));
    };
    if (value.is_string()) {
      if (auto checked = deny_check_path(deny, key, value.get_ref<const std::string&>()); !checked) {
        return checked;
      }
      continue;
    }
    if (!value.is_array()) {
      return non_string();
    }
    for (const Json& path : value) {
      if (!path.is_string()) {
        return non_string();
      }
      if (auto checked = deny_check_path(deny, key, path.get_ref<const std::string&>()); !checked) {
        return checked;
      }
    }
  }
  return {};
}

// ---- Dispatch --------------------------------------------------------------

enum class Rule : std::uint8_t {
  window,
  application,
  display,
  browser,
  clipboard,
  history,
  process,
  configuration,
  file,
  deny_then_file,
  admit,
};

struct DispatchRow {
  std::string_view operation;
  std::string_view kind;  // empty: any kind
  Rule rule;
  std::string_view refusal = {};  // the display rule's text
};

// The first row whose operation and kind match decides.
constexpr DispatchRow kDispatch[] = {
    {"clipboard", "system_clipboard", Rule::clipboard},
    {"desktop_input", "window_input", Rule::window},
    {"desktop_input", "display_input", Rule::display, "desktop-wide input is outside the capability manifest"},
    {"desktop_input", "application_input", Rule::application},
    {"private_observation", "window", Rule::window},
    {"private_observation", "display", Rule::display, "desktop display observation is outside the capability manifest"},
    {"private_observation", "application", Rule::application},
    {"private_observation", "browser_target", Rule::browser},
    {"private_observation", "authenticated_browser_tab", Rule::browser},
    {"private_observation", "session_trajectory_recording", Rule::admit},
    {"browser_bound_input", "", Rule::browser},
    {"browser_consequential_action", "", Rule::browser},
    {"process_control", "", Rule::process},
    {"computer_history", "computer_history", Rule::history},
    {"driver_configuration", "", Rule::configuration},
    // Finalizing a recording answers to the grants alone, not the deny list.
    {"file_transfer_and_output", "recording_finalize", Rule::file},
    {"file_transfer_and_output", "", Rule::deny_then_file},
};

const DispatchRow* dispatch_row(std::string_view operation, std::string_view kind) {
  for (const DispatchRow& row : kDispatch) {
    if (row.operation == operation && (row.kind.empty() || row.kind == kind)) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

ManifestToolDecision manifest_tool_decision(const CapabilityManifest& manifest, std::string_view tool) {
  if (tool == "type_text_chars") {
    tool = "type_text";
  } else if (tool == "run_actions") {
    tool = "run_steps";
  }
  const std::string name(tool);
  if (manifest.denied_tools.contains(name)) {
    return ManifestToolDecision::denied;
  }
  return manifest.allowed_tools.contains(name) ? ManifestToolDecision::allowed : ManifestToolDecision::outside;
}

Attestation check_manifest_expiry(const CapabilityManifest& manifest, authz::PermissionMode mode, const Clock& clock) {
  if (mode == authz::PermissionMode::bounded && (!manifest.expires_at_unix_ms || !manifest.idle_timeout)) {
    return refusal("bounded mode requires capability manifest expires_after and idle_timeout");
  }
  if (!manifest.expires_at_unix_ms) {
    return {};
  }
  // A clock before 1970 reads as 0, which no expiry is below.
  if (*manifest.expires_at_unix_ms < authz::unix_time_ms(clock)) {
    return refusal("capability manifest expired");
  }
  return {};
}

Attestation attest_live_browser_origin(const CapabilityManifest& manifest, std::string_view url_or_origin) {
  auto origin = normalize_browser_origin(url_or_origin);
  if (!origin) {
    return refusal(std::move(origin.error()));
  }
  return origin_listed(manifest, *origin);
}

namespace {

Attestation attest_existing_profile(const CapabilityManifest& manifest, const Json& arguments) {
  const std::string* strategy = string_of(nested_member(arguments, "strategy", "kind"));
  if (!strategy || *strategy != "existing_profile") {
    return {};
  }
  const auto pid = signed_integer(find_member(arguments, "pid"));
  if (!pid) {
    return refusal("bounded existing-profile access requires pid");
  }
  const auto window_id = unsigned_integer(find_member(arguments, "window_id"));
  if (!window_id) {
    return refusal("bounded existing-profile access requires window_id");
  }
  if (manifest.existing_profile_allowed || manifest.existing_profile_windows.contains({*pid, *window_id})) {
    return {};
  }
  return refusal(fmt::format("browser pid {} window {} is outside the capability manifest", *pid, *window_id));
}

// Whether one launch key's attested_trimmed value names an application the manifest
// lets the session launch.
bool launch_covered(const CapabilityManifest& manifest, std::string_view key, std::string_view value) {
  if (key == "bundle_id" || key == "aumid") {
    // Identifiers only: an identity whose bundle id is a path is matched by
    // path below, never by an identifier that happens to spell it.
    return std::any_of(manifest.applications.begin(), manifest.applications.end(), [&](const ApplicationIdentity& a) {
      return a.launch && a.bundle_id && !looks_like_windows_path(*a.bundle_id) && *a.bundle_id == value;
    });
  }
  // "name", "path", "launch_path": a plain application name could start
  // anything the system finds under it, so only paths are covered.
  if (!looks_like_windows_path(value)) {
    return false;
  }
  const bool absolute = platform::is_absolute_path(platform::utf8_to_utf16(value));
  const auto normal = normalize_windows_path_for_match(value);
  for (const ApplicationIdentity& identity : manifest.applications) {
    if (!identity.launch) {
      continue;
    }
    if (identity.executable && absolute && *identity.executable == value) {
      return true;
    }
    if (!normal) {
      continue;
    }
    // The canonical executable, or a bundle id written as a path.
    const std::string* path = nullptr;
    if (identity.executable) {
      path = &*identity.executable;
    } else if (identity.bundle_id && looks_like_windows_path(*identity.bundle_id)) {
      path = &*identity.bundle_id;
    }
    if (path) {
      auto identity_normal = normalize_windows_path_for_match(*path);
      if (identity_normal && *identity_normal == *normal) {
        return true;
      }
    }
  }
  return false;
}

Attestation attest_launch(const CapabilityManifest& manifest, const Json& arguments) {
  static constexpr std::string_view kKeys[] = {"bundle_id", "aumid", "name", "path", "launch_path"};
  bool any = false;
  for (std::string_view key : kKeys) {
    const Json* value = find_member(arguments, key);
    if (!value) {
      continue;
    }
    any = true;
    const std::string* text = string_of(value);
    const std::string_view given = text ? attested_trimmed(*text) : std::string_view();
    if (given.empty()) {
      return refusal(fmt::format("bounded launch requires {} to be a string", key));
    }
    if (!launch_covered(manifest, key, given)) {
      return refusal(fmt::format("launch_app {} '{}' is outside the capability manifest", key, given));
    }
  }
  if (!any) {
    return refusal("bounded launch requires a bundle_id or an absolute application path");
  }
  return {};
}

}  // namespace

Attestation attest_bounded_browser_or_launch(const CapabilityManifest& manifest, std::string_view tool,
                                             const Json& arguments) {
  if (tool == "browser_navigate") {
    const std::string* url = string_of(find_member(arguments, "url"));
    if (!url) {
      return refusal("bounded browser navigation requires url");
    }
    return attest_live_browser_origin(manifest, *url);
  }
  if (tool == "browser_prepare") {
    return attest_existing_profile(manifest, arguments);
  }
  if (tool == "launch_app") {
    return attest_launch(manifest, arguments);
  }
  return {};
}

Attestation attest_operation_against_manifest(const CapabilityManifest& manifest, std::string_view operation,
                                              const Json& scope) {
  const std::string* kind = string_of(find_member(scope, "kind"));
  if (!kind) {
    return refusal(fmt::format("{} did not attest a resource kind", operation));
  }
  const DispatchRow* row = dispatch_row(operation, *kind);
  if (!row) {
    return refusal(fmt::format("{} resource kind '{}' is outside the capability manifest", operation, *kind));
  }
  switch (row->rule) {
    case Rule::window: return window_rule(manifest, scope);
    case Rule::application: return application_rule(manifest, scope);
    case Rule::display:
      if (manifest.desktop_display) {
        return {};
      }
      return refusal(std::string(row->refusal));
    case Rule::browser: return browser_rule(manifest, scope);
    case Rule::clipboard: return clipboard_rule(manifest, scope);
    case Rule::history: return history_rule(manifest, scope);
    case Rule::process: return process_rule(manifest, scope);
    case Rule::configuration: return configuration_rule(manifest, scope);
    case Rule::file: return file_rule(manifest, *kind, scope);
    case Rule::deny_then_file:
      if (auto denied = deny_check(manifest, scope); !denied) {
        return denied;
      }
      return file_rule(manifest, *kind, scope);
    case Rule::admit: return {};
  }
  return refusal(fmt::format("{} resource kind '{}' is outside the capability manifest", operation, *kind));
}

bool path_is_within(std::string_view path, std::string_view base) {
  return starts_with_components(lower_components_of(path), lower_components_of(base));
}

bool paths_overlap_any(std::span<const std::string> paths, std::string_view path) {
  const Components lower = lower_components_of(path);
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& other) {
    const Components other_lower = lower_components_of(other);
    return starts_with_components(lower, other_lower) || starts_with_components(other_lower, lower);
  });
}

void mark_security_prompt_input_allowed(bool allowed, Json& arguments) {
  if (allowed && arguments.is_object()) {
    arguments["_security_prompt_input_allowed"] = true;
  }
}

bool application_identity_matches(const CapabilityManifest& manifest, const Json& scope) {
  const std::string* bundle_id = string_of(find_member(scope, "bundle_id"));
  const std::string* executable = string_of(nested_member(scope, "fingerprint", "executable"));
  for (const ApplicationIdentity& identity : manifest.applications) {
    if (identity.bundle_id) {
      if (looks_like_windows_path(*identity.bundle_id)) {
        // A bundle id written as a path names the executable.
        if (executable && same_normal_form(*identity.bundle_id, *executable)) {
          return true;
        }
      } else if (bundle_id && *identity.bundle_id == *bundle_id) {
        return true;
      }
    } else if (identity.executable && executable && *identity.executable == *executable) {
      return true;
    }
  }
  return false;
}

bool looks_like_windows_path(std::string_view text) {
  const std::string_view t = attested_trimmed(text);
  if (t.starts_with("\\\\")) {
    return true;
  }
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return t.size() >= 3 && letter(t[0]) && t[1] == ':' && (t[2] == '\\' || t[2] == '/');
}

std::optional<std::string> normalize_windows_path_for_match(std::string_view text) {
  std::string path(attested_trimmed(text));
  std::replace(path.begin(), path.end(), '/', '\\');

  std::string_view rest = path;
  bool share = false;
  if (rest.starts_with("\\\\?\\UNC\\")) {
    rest.remove_prefix(8);
    share = true;
  } else if (rest.starts_with("\\\\?\\")) {
    rest.remove_prefix(4);
  } else if (rest.starts_with("\\\\")) {
    // "\\.\" and other "\\?" forms name devices, not files.
    if (rest.size() > 2 && (rest[2] == '.' || rest[2] == '?')) {
      return std::nullopt;
    }
    rest.remove_prefix(2);
    share = true;
  }

  std::vector<std::string_view> pieces;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    if (end > 0) {
      pieces.push_back(rest.substr(0, end));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }

  std::string out;
  std::size_t next = 0;
  if (share) {
    if (pieces.size() < 2) {
      return std::nullopt;
    }
    out = "\\\\" + unicode::unicode_lower(pieces[0]) + "\\" + unicode::unicode_lower(pieces[1]);
    next = 2;
  } else {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (pieces.empty() || pieces[0].size() != 2 || !letter(pieces[0][0]) || pieces[0][1] != ':') {
      return std::nullopt;
    }
    out = unicode::unicode_lower(pieces[0]);
    next = 1;
  }
  if (next == pieces.size()) {
    return std::nullopt;  // a bare drive or share
  }
  for (; next < pieces.size(); ++next) {
    if (pieces[next] == "." || pieces[next] == "..") {
      return std::nullopt;
    }
    out += '\\';
    out += unicode::unicode_lower(pieces[next]);
  }
  return out;
}

bool path_within_grants(std::string_view path, const PathGrants& grants) {
  if (grants.exact.contains(std::string(path))) {
    return true;
  }
  if (grants.directories.empty()) {
    return false;
  }
  const Components components = components_of(path);
  // A "." or ".." is refused wherever it stands: a verbatim path keeps it as
  // a name, which the file system may still read as a step up. So is a name
  // holding "/": a verbatim path splits on "\" only, and "a/../.." would
  // pass as one name that the file system reads as steps up.
  for (const OwnedComponent& component : components) {
    if (component.kind == platform::PathComponentKind::parent ||
        component.kind == platform::PathComponentKind::current || component.text == u"." || component.text == u".." ||
        component.text.find(u'/') != std::u16string::npos) {
      return false;
    }
  }
  const bool has_parent = !components.empty() && is_name_component(components.back());
  for (const DirectoryGrant& grant : grants.directories) {
    const Components granted = components_of_wide(grant.path);
    if (grant.recursive) {
      if (starts_with_components(components, granted)) {
        return true;
      }
      continue;
    }
    if (components == granted) {
      return true;
    }
    if (has_parent && granted.size() + 1 == components.size() &&
        std::equal(granted.begin(), granted.end(), components.begin())) {
      return true;
    }
  }
  return false;
}

}  // namespace zor::driver::core::manifest
