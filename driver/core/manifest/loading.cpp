#include "driver/core/manifest/loading.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/raw.h"
#include "driver/core/manifest/validation.h"
#include "driver/core/policy/rego_policy.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::manifest {
namespace {

namespace fs = std::filesystem;
using authz::CapabilityManifest;
using authz::ManifestWindow;

static_assert(kMaxManifestBytes == yaml::Limits{}.max_bytes, "a manifest file is bounded as the YAML text it holds");

std::unexpected<std::string> load_failure(std::string text) { return std::unexpected(std::move(text)); }

std::string_view trimmed_text(std::string_view text) { return unicode::trim_unicode_space(text); }

// ---- Reading the file ---------------------------------------------------------

std::string system_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, or the reason it could not be read. Reading stops one
// chunk past the bound, so a huge file (or an endless device) costs no more
// than the bound in memory.
std::expected<std::string, std::string> read_manifest_file(const fs::path& path) {
  // The system would stop the name at the NUL and open another file.
  if (path.native().find('\0') != std::string::npos) {
    return load_failure("file name contained an unexpected NUL byte");
  }
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return load_failure(system_text(errno));
  }
  std::string bytes;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return load_failure(system_text(errno));
    }
    if (got == 0) {
      return bytes;
    }
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxManifestBytes) {
      return load_failure(fmt::format("the file is larger than {} bytes", kMaxManifestBytes));
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// ---- Durations ----------------------------------------------------------------

// Where the last character of non-empty text starts: the last byte that does
// not continue a UTF-8 sequence (ill-formed bytes count one by one).
std::size_t last_character_start(std::string_view text) {
  std::size_t start = text.size() - 1;
  std::size_t continuation = 0;
  while (start > 0 && continuation < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  const Utf8Step step = decode_utf8_step(text, start);
  return step.valid && step.length == continuation + 1 ? start : text.size() - 1;
}

std::string invalid_duration(std::string_view text) {
  return fmt::format("invalid duration '{}'; use forms such as 30m or 8h", text);
}

// ---- Checks -------------------------------------------------------------------

// The canonical names of an already validated tool list, in document order
// (the sets the check answers have no order, but texts must be stable).
std::vector<std::string> tools_in_order(std::string_view label, std::span<const std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    auto one = validate_tool_list(label, std::span<const std::string>(&name, 1));
    if (one && !one->empty()) {
      out.push_back(*one->begin());
    }
  }
  return out;
}

std::string decision_conflict(std::string_view tool) {
  return fmt::format("capability manifest tool '{}' appears in more than one decision set", tool);
}

template <class Entry>
std::expected<std::set<ManifestWindow>, std::string> window_set(std::span<const Entry> entries,
                                                               std::string_view label) {
  std::set<ManifestWindow> out;
  for (const auto& entry : entries) {
    if (entry.pid <= 0 || entry.window_id == 0) {
      return load_failure(fmt::format("{} entries require positive pid and window_id", label));
    }
    if (!out.insert(ManifestWindow{entry.pid, entry.window_id}).second) {
      return load_failure(fmt::format("{} repeats pid {} window {}", label, entry.pid, entry.window_id));
    }
  }
  return out;
}

// A text that two JSON values share exactly when `zor::strict_equal` holds
// between them: numbers keep their kind (1 is not 1.0; a signed and an
// unsigned integer of one value are one number), objects are taken in key
// order. Repeated changes are found by set lookup, so a manifest with many
// changes of one key costs no quadratic number of comparisons. The depth is
// bounded by the document's nesting limit.
void append_fingerprint(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += 'n';
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? 't' : 'f';
      return;
    case Json::value_t::number_integer:
      out += 'i' + std::to_string(value.get<std::int64_t>()) + ';';
      return;
    case Json::value_t::number_unsigned:
      out += 'i' + std::to_string(value.get<std::uint64_t>()) + ';';
      return;
    case Json::value_t::number_float: {
      double number = value.get<double>();
      if (number == 0.0) {
        number = 0.0;  // -0.0 equals 0.0
      }
      std::array<char, 64> digits{};
      const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
      out += 'd';
      out.append(digits.data(), written.ptr);
      out += ';';
      return;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      out += 's' + std::to_string(text.size()) + ':';
      out += text;
      return;
    }
    case Json::value_t::array:
      out += '[' + std::to_string(value.size()) + ';';
      for (const auto& item : value) {
        append_fingerprint(out, item);
      }
      out += ']';
      return;
    case Json::value_t::object: {
      std::vector<std::pair<std::string_view, const Json*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        members.emplace_back(it.key(), &it.value());
      }
      std::ranges::sort(members, {}, &std::pair<std::string_view, const Json*>::first);
      out += '{' + std::to_string(members.size()) + ';';
      for (const auto& [key, member] : members) {
        out += std::to_string(key.size()) + ':';
        out += key;
        append_fingerprint(out, *member);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  out += '?';
}

// The tools that reach a page without the typed browser origin adapter, in
// the order they are looked up.
constexpr std::array<std::string_view, 20> kOriginBypassingTools = {
    "page",       "click",      "double_click",      "right_click",     "drag",
    "scroll",     "type_text",  "press_key",         "hotkey",          "set_value",
    "run_steps",  "run_script", "mouse_button_down", "mouse_button_up", "mouse_drag",
    "parallel_mouse_drag",      "get_accessibility_tree",               "get_window_state",
    "verify_state",             "get_desktop_state",
};

}  // namespace

std::expected<std::uint64_t, std::string> parse_manifest_duration(std::string_view text) {
  const std::string_view value = trimmed_text(text);
  if (value.empty()) {
    return load_failure(invalid_duration(text));
  }
  const std::size_t unit_at = last_character_start(value);
  if (unit_at == 0) {
    return load_failure(invalid_duration(text));
  }
  std::string_view number = value.substr(0, unit_at);
  const std::string_view unit = value.substr(unit_at);
  if (number == "+" || number == "-") {
    return load_failure(invalid_duration(text));
  }
  if (number.starts_with('+')) {
    number.remove_prefix(1);
  }
  std::uint64_t count = 0;
  if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
    return load_failure(invalid_duration(text));
  }
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), count);
  if (parsed.ec != std::errc{} || parsed.ptr != number.data() + number.size()) {
    return load_failure(invalid_duration(text));
  }
  std::uint64_t factor = 0;
  if (unit == "s") {
    factor = 1;
  } else if (unit == "m") {
    factor = 60;
  } else if (unit == "h") {
    factor = 3600;
  } else {
    return load_failure(fmt::format("invalid duration unit in '{}'; expected s, m, or h", text));
  }
  std::uint64_t seconds = 0;
  if (__builtin_mul_overflow(count, factor, &seconds)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return seconds;
}

std::string capability_manifest_digest(std::uint32_t version, std::string_view bytes) {
  const std::string_view label = version >= 3 ? "zor-driver-capability-manifest" : "zor-driver-session-policy";
  std::string header(label);
  header += "-v";
  header += std::to_string(version);
  header.push_back('\0');
  Sha256Stream hash;
  hash.update(header);
  hash.update(bytes);
  return hash.finish_hex();
}

LoadedManifest load_capability_manifest(const fs::path& path, platform::Platform& platform, const Clock& clock) {
  const std::string shown = policy::path_text(path);
  auto bytes = read_manifest_file(path);
  if (!bytes) {
    return load_failure(fmt::format("failed to read capability manifest {}: {}", shown, bytes.error()));
  }
  return load_capability_manifest_bytes(shown, *bytes, platform, clock);
}

LoadedManifest load_capability_manifest_bytes(std::string_view shown_path, std::string_view bytes,
                                              platform::Platform& platform, const Clock& clock) {
  if (bytes.empty()) {
    return load_failure(fmt::format("capability manifest {} is empty", shown_path));
  }
  auto read = read_raw_manifest(bytes);
  if (!read) {
    return load_failure(fmt::format("failed to parse capability manifest {}: {}", shown_path, read.error().describe()));
  }
  RawManifest& raw = *read;
  RawResources& resources = raw.resources;
  const std::uint32_t version = raw.version;
  auto manifest = std::make_shared<CapabilityManifest>();
  manifest->version = version;

  // Version, mode and lifetimes. The legacy mode is checked and dropped: the
  // host chooses a session's permission mode, never the manifest.
  if (version < 1 || version > 3) {
    return load_failure(fmt::format("unsupported capability manifest version {}; expected 1, 2, or 3", version));
  }
  const bool legacy = version < 3;
  if (!legacy) {
    if (raw.mode) {
      return load_failure("capability manifest version 3 must not declare mode");
    }
  } else {
    if (!raw.mode || (*raw.mode != "bounded" && *raw.mode != "autonomous")) {
      return load_failure("legacy capability manifest mode must be bounded");
    }
    if (!raw.expires_after || !raw.idle_timeout) {
      return load_failure("legacy capability manifests require expires_after and idle_timeout");
    }
  }
  std::optional<std::uint64_t> expires_after;
  std::optional<std::uint64_t> idle_timeout;
  if (raw.expires_after) {
    auto seconds = parse_manifest_duration(*raw.expires_after);
    if (!seconds) {
      return load_failure(std::move(seconds.error()));
    }
    expires_after = *seconds;
  }
  if (raw.idle_timeout) {
    auto seconds = parse_manifest_duration(*raw.idle_timeout);
    if (!seconds) {
      return load_failure(std::move(seconds.error()));
    }
    idle_timeout = *seconds;
  }
  constexpr std::uint64_t kLongestGrant = 24 * 60 * 60;
  if (expires_after && (*expires_after == 0 || *expires_after > kLongestGrant)) {
    return load_failure("expires_after must be greater than zero and no more than 24h");
  }
  if (idle_timeout && (*idle_timeout == 0 || (expires_after && *idle_timeout > *expires_after))) {
    return load_failure("idle_timeout must be greater than zero and no more than expires_after when both are declared");
  }
  if (idle_timeout) {
    manifest->idle_timeout = authz::SecondsNanos{*idle_timeout, 0};
  }

  // Decision sets. A legacy `ask` tool is denied.
  auto allowed = validate_tool_list("allow", raw.allow.tools);
  if (!allowed) {
    return load_failure(std::move(allowed.error()));
  }
  auto denied = validate_tool_list("deny", raw.deny.tools);
  if (!denied) {
    return load_failure(std::move(denied.error()));
  }
  if (!legacy && raw.ask) {
    return load_failure("capability manifest version 3 does not support ask.tools");
  }
  if (legacy) {
    const std::vector<std::string> none;
    const std::vector<std::string>& ask_tools = raw.ask ? raw.ask->tools : none;
    auto asked = validate_tool_list("ask", ask_tools);
    if (!asked) {
      return load_failure(std::move(asked.error()));
    }
    for (auto& tool : tools_in_order("ask", ask_tools)) {
      if (denied->contains(tool)) {
        return load_failure(decision_conflict(tool));
      }
      denied->insert(std::move(tool));
    }
  }
  if (allowed->empty()) {
    return load_failure("capability manifest allow.tools must not be empty");
  }
  for (const auto& tool : tools_in_order("allow", raw.allow.tools)) {
    if (denied->contains(tool)) {
      return load_failure(decision_conflict(tool));
    }
  }
  manifest->allowed_tools = std::move(*allowed);
  manifest->denied_tools = std::move(*denied);

  // Browser.
  const RawBrowserResources& browser = resources.browser;
  auto existing = window_set<RawExistingProfile>(browser.existing_profiles, "browser existing_profiles");
  if (!existing) {
    return load_failure(std::move(existing.error()));
  }
  manifest->existing_profile_windows = std::move(*existing);
  if (version == 1 && !browser.profiles.empty()) {
    return load_failure("browser profiles require capability manifest version 2 or later");
  }
  for (const auto& profile : browser.profiles) {
    const std::string_view kind = trimmed_text(profile.kind);
    if (kind != "isolated" && kind != "isolated_new" && kind != "existing_profile") {
      return load_failure(fmt::format("unsupported browser profile kind '{}'; expected isolated or existing_profile", kind));
    }
    manifest->existing_profile_allowed = manifest->existing_profile_allowed || kind == "existing_profile";
  }
  for (const auto& entry : browser.origins) {
    auto origin = normalize_browser_origin(entry);
    if (!origin) {
      return load_failure(std::move(origin.error()));
    }
    std::string_view written = trimmed_text(entry);
    while (written.ends_with('/')) {
      written.remove_suffix(1);
    }
    if (written != *origin) {
      return load_failure(fmt::format("browser origin '{}' must be an exact canonical origin without a path", entry));
    }
    if (manifest->browser_origins.contains(*origin)) {
      return load_failure(fmt::format("browser origins repeats '{}'", *origin));
    }
    manifest->browser_origins.insert(std::move(*origin));
  }

  // Desktop applications and application identities.
  auto applications = validate_pid_list("desktop applications", resources.desktop.applications);
  if (!applications) {
    return load_failure(std::move(applications.error()));
  }
  manifest->desktop_applications = std::move(*applications);
  if (version == 1 && !resources.apps.empty()) {
    return load_failure("application identity resources require capability manifest version 2 or later");
  }
  auto identities = validate_application_resources(platform, resources.apps);
  if (!identities) {
    return load_failure(std::move(identities.error()));
  }
  manifest->applications = std::move(*identities);

  auto windows = window_set<RawDesktopWindow>(resources.desktop.windows, "desktop windows");
  if (!windows) {
    return load_failure(std::move(windows.error()));
  }
  manifest->desktop_windows = std::move(*windows);
  manifest->desktop_display = resources.desktop.display;

  // Files.
  auto file_read = validate_path_grants(platform, "files.read", resources.files.read, version);
  if (!file_read) {
    return load_failure(std::move(file_read.error()));
  }
  auto file_write = validate_path_grants(platform, "files.write", resources.files.write, version);
  if (!file_write) {
    return load_failure(std::move(file_write.error()));
  }
  auto file_deny = validate_exact_paths(platform, "files.deny", resources.files.deny);
  if (!file_deny) {
    return load_failure(std::move(file_deny.error()));
  }
  manifest->file_read = std::move(*file_read);
  manifest->file_write = std::move(*file_write);
  manifest->file_deny = std::move(*file_deny);

  // Clipboard.
  if (const auto& clipboard = resources.clipboard.system_clipboard) {
    if (clipboard->content_kind.empty()) {
      return load_failure("clipboard system_clipboard content_kind must not be empty");
    }
    for (const auto& entry : clipboard->content_kind) {
      const std::string_view kind = trimmed_text(entry);
      if (kind != "types" && kind != "text" && kind != "image" && kind != "file_url") {
        return load_failure(fmt::format(
            "unsupported clipboard content_kind '{}'; expected types, text, image, or file_url", kind));
      }
      if (!manifest->clipboard_content_kinds.emplace(kind).second) {
        return load_failure(fmt::format("clipboard content_kind repeats '{}'", kind));
      }
    }
  }

  auto terminable = validate_pid_list("processes.terminate", resources.processes.terminate);
  if (!terminable) {
    return load_failure(std::move(terminable.error()));
  }
  manifest->terminable_processes = std::move(*terminable);

  // Configuration changes: one key may come with several values, but one
  // exact change only once.
  std::map<std::string, std::set<std::string>, std::less<>> changes_seen;
  for (auto& change : resources.driver_configuration.changes) {
    const std::string_view key = trimmed_text(change.key);
    if (key.empty() || key == "capture_scope") {
      return load_failure("driver_configuration changes require a non-retired config key");
    }
    std::string fingerprint;
    append_fingerprint(fingerprint, change.value);
    auto& values = changes_seen[std::string(key)];
    if (!values.insert(std::move(fingerprint)).second) {
      return load_failure(fmt::format("driver_configuration changes repeats exact change '{}'", key));
    }
    manifest->configuration_changes.push_back({std::string(key), std::move(change.value)});
  }

  const auto& operations = resources.computer_history.operations;
  if (legacy && !operations.empty()) {
    return load_failure("computer_history resources require capability manifest version 3");
  }
  for (const auto& entry : operations) {
    const std::string_view operation = trimmed_text(entry);
    if (operation != "status" && operation != "query") {
      return load_failure(
          fmt::format("unsupported computer_history operation '{}'; expected status or query", operation));
    }
    if (!manifest->computer_history_operations.emplace(operation).second) {
      return load_failure(fmt::format("computer_history operations repeats '{}'", operation));
    }
  }

  if (!manifest->browser_origins.empty()) {
    for (const std::string_view tool : kOriginBypassingTools) {
      if (manifest->allowed_tools.contains(std::string(tool))) {
        return load_failure(fmt::format(
            "origin-scoped capability manifests cannot allow '{}' because it bypasses the typed browser origin "
            "adapter",
            tool));
      }
    }
  }

  // Digest and expiry come last: the same bytes that were parsed, and the
  // lifetime starting when the load completes.
  manifest->digest = capability_manifest_digest(version, bytes);
  if (expires_after) {
    manifest->expires_at_unix_ms = authz::saturating_add_ms(authz::unix_time_ms(clock), *expires_after * 1000);
  }
  return std::shared_ptr<const CapabilityManifest>(std::move(manifest));
}

}  // namespace zor::driver::core::manifest
