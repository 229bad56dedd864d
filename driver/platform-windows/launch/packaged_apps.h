#pragma once

// Packaged applications for `launch_app`: activation through the system's
// application activation manager, and the lookup of a plain application
// name in the shell's applications folder ("shell:AppsFolder"), whose
// enumeration is done once per process and cached. Both operations block
// and run on a blocking worker; the lookup passes the process-wide
// `apps_folder_lookup_gate` (lib/single_flight), whose permit it
// gives back on every path.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/single_flight/single_flight.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::launch {

// What an activation is given.
struct PackagedActivationRequest {
  std::string aumid;
  std::string arguments;  // empty: none
};

// A failed COM call: its code and, when the error information had one, its
// description.
struct ComFailureText {
  std::int32_t code = 0;
  std::optional<std::string> message;  // the description, else the system's message for the code
  friend bool operator==(const ComFailureText&, const ComFailureText&) = default;
};

// "{message} (0x{code, eight upper-case hexadecimal digits})", or the code
// alone without a message.
std::string com_failure_text(const ComFailureText& failure);

// The system's message for a code (its line ending and trailing blanks
// removed), when it has one.
std::optional<std::string> system_message_text(platform::Platform& platform, std::int32_t code);

// One item of the applications folder.
struct AppsFolderEntry {
  std::string display_name;
  std::string display_name_lower;  // Unicode lower case
  std::string aumid;
  friend bool operator==(const AppsFolderEntry&, const AppsFolderEntry&) = default;
};

struct AppsFolderPackaged {
  std::string aumid;
  friend bool operator==(const AppsFolderPackaged&, const AppsFolderPackaged&) = default;
};
struct AppsFolderShellPath {
  std::string path;  // "shell:AppsFolder\{aumid}"
  friend bool operator==(const AppsFolderShellPath&, const AppsFolderShellPath&) = default;
};
struct AppsFolderNotFound {
  friend bool operator==(const AppsFolderNotFound&, const AppsFolderNotFound&) = default;
};
using AppsFolderMatch = std::variant<AppsFolderPackaged, AppsFolderShellPath, AppsFolderNotFound>;

// Exactly one "!" with text on both sides.
bool is_packaged_aumid(std::string_view id);

// The query a name is looked up by: Unicode-trimmed, Unicode lower-cased,
// a final ".exe" removed; nothing when it is empty before or after.
std::optional<std::string> apps_folder_query(std::string_view name);

// The match of a name among the entries: the first entry whose display name
// has the query's byte length and equals it with ASCII case ignored; else,
// of the entries whose lower-cased display name begins with the query, the
// shortest (the earliest among equals).
AppsFolderMatch match_apps_folder(const std::vector<AppsFolderEntry>& entries, std::string_view name);

// The applications folder's items with an AUMID and a display name, in
// enumeration order (empty when the folder or its enumerator cannot be
// had). Initialises a single-threaded apartment on the calling thread and
// never uninitialises it.
std::vector<AppsFolderEntry> enumerate_apps_folder(platform::Platform& platform);

// The cache of the enumeration: absent until the first enumeration stores
// its list, never replaced. Read under the shared lock for a copy, written
// under the exclusive lock for a store; a holder that failed while holding
// it leaves it poisoned (reads then answer nothing, stores store nothing).
struct AppsFolderCache {
  std::shared_mutex mutex;
  std::optional<std::vector<AppsFolderEntry>> list;
  bool poisoned = false;
};
// The process-wide one.
AppsFolderCache& apps_folder_cache();

// What a lookup is given: the name, and the gate's permit (given back when
// the lookup ends, or when the request is destroyed unrun).
struct AppsFolderLookupRequest {
  std::string name;
  std::optional<single_flight::SingleFlightPermit> permit;
};

// The lookup: NotFound in session 0 (a failing session query is no
// failure), else the cached list (the enumeration runs without any lock
// when there is none, and the first list stored stays), matched.
AppsFolderMatch lookup_apps_folder_name(platform::Platform& platform, AppsFolderLookupRequest request,
                                        AppsFolderCache& cache = apps_folder_cache());

// The text of the session-0 refusal, with the AUMID.
std::string session_zero_activation_message(std::string_view aumid);

// The activation: the session check, the apartment, the manager, the
// remembered foreground window, ActivateApplication (options 0), then on
// success the foreground hand-back (VK 0xFC pressed and released, then up
// to three SetForegroundWindow tries 50 ms apart of the desktop's clock
// while the remembered window lives). The pid as reported, or the failure.
std::expected<std::uint32_t, ComFailureText> activate_packaged_app(platform::Platform& platform,
                                                                   const PackagedActivationRequest& request);

}  // namespace zor::driver::platform_windows::launch
