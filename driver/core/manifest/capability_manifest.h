#pragma once

// A loaded capability manifest: the checked, canonical form of everything one
// manifest file grants, built whole by `manifest::load_capability_manifest`
// (driver/core/manifest/loading.h) and never changed afterwards. Holders
// share it as `std::shared_ptr<const CapabilityManifest>`, so any thread
// reads it without a lock.
//
// Membership questions (tools, window pairs, origins, content kinds,
// operations, process ids, exact paths) are set lookups; lists keep the
// order of the document.

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/manifest/validation.h"

namespace zor::driver::core::authz {

// A window by its process id (positive) and window id (non-zero).
struct ManifestWindow {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
  auto operator<=>(const ManifestWindow&) const = default;
};

// One exact driver configuration change: the key trimmed of surrounding
// white space, the value as read.
struct ManifestConfigurationChange {
  std::string key;
  Json value;
};

struct CapabilityManifest {
  // Format version, 1 to 3.
  std::uint32_t version = 0;
  // 64 lowercase hexadecimal digits over the version's label and the file's
  // bytes.
  std::string digest;
  // Unix milliseconds: the load time plus `expires_after`; absent without it.
  // Sums saturate at the largest value, like every wall-clock expiry.
  std::optional<std::uint64_t> expires_at_unix_ms;
  // Whole seconds (the nanoseconds are zero). Without `expires_after` any
  // number of seconds is allowed, so it is never turned into an instant.
  std::optional<SecondsNanos> idle_timeout;

  // Canonical tool names; `allowed_tools` is never empty and shares no name
  // with `denied_tools` (which holds a legacy manifest's `ask` tools too).
  std::set<std::string> allowed_tools;
  std::set<std::string> denied_tools;

  std::set<ManifestWindow> existing_profile_windows;
  // Some browser profile entry has the kind "existing_profile".
  bool existing_profile_allowed = false;
  // Canonical origins; empty means the manifest is not origin-scoped.
  std::set<std::string> browser_origins;

  std::set<std::int64_t> desktop_applications;
  std::set<ManifestWindow> desktop_windows;
  bool desktop_display = false;

  std::vector<manifest::ApplicationIdentity> applications;
  manifest::PathGrants file_read;
  manifest::PathGrants file_write;
  std::set<std::string> file_deny;

  // Each one of "types", "text", "image", "file_url".
  std::set<std::string> clipboard_content_kinds;
  std::set<std::int64_t> terminable_processes;
  std::vector<ManifestConfigurationChange> configuration_changes;
  // Each "status" or "query".
  std::set<std::string> computer_history_operations;
};

}  // namespace zor::driver::core::authz
