#include "driver/core/manifest/validation.h"

#include <fmt/format.h>

#include <utility>

#include "driver/core/authz/tool_risk.h"
#include "driver/core/paths/canonical.h"
#include "lib/unicode/unicode.h"
#include "lib/url/url.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::core::manifest {
namespace {

using paths::WalkFailure;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

std::string_view trimmed(std::string_view text) { return unicode::trim_unicode_space(text); }

std::string_view tool_alias(std::string_view name) {
  if (name == "type_text_chars") return "type_text";
  if (name == "run_actions") return "run_steps";
  return name;
}

// The reason text of a walk that failed. Operating-system failures read as
// the system's own text, whichever step they stopped.
std::string walk_reason(const platform::Errors& errors, const paths::WalkError& error) {
  switch (error.failure) {
    case WalkFailure::broken_link:
      return "path contains a broken symbolic link";
    case WalkFailure::unavailable_entry:
      return "path contains an unavailable filesystem entry";
    case WalkFailure::no_existing_ancestor:
      return "path has no existing ancestor";
    case WalkFailure::ancestor_not_directory:
      return "an ancestor of the path is not a directory";
    case WalkFailure::deepest_not_directory:
      return "deepest existing ancestor is not a directory";
    case WalkFailure::unsafe_component:
      return "path contains an unsafe component";
    case WalkFailure::unresolved:
    case WalkFailure::inspection_failed:
    case WalkFailure::ancestor_unavailable:
    case WalkFailure::ancestor_unresolved:
      break;
  }
  return paths::os_error_text(errors, error.code);
}

// The canonical path as text, or the reason in the manifest's words.
std::expected<std::string, std::string> canonicalize(platform::Platform& platform, std::u16string_view path) {
  auto canonical = paths::canonicalize_allowing_missing(platform, path);
  if (!canonical) {
    return failure(walk_reason(platform.errors(), canonical.error()));
  }
  return platform::utf16_to_utf8(*canonical);
}

// ".." anywhere, or "." in a verbatim path (which the system does not
// evaluate there); elsewhere "." components were dropped when the path was
// taken apart.
bool has_relative_component(std::u16string_view path) {
  for (const auto& component : platform::path_components(path)) {
    if (component.kind == platform::PathComponentKind::parent ||
        component.kind == platform::PathComponentKind::current) {
      return true;
    }
  }
  return false;
}

// One entry of an exact path list, up to its canonical path. The entry is
// not compared with a re-encoded spelling of itself: text read from the
// manifest is valid UTF-8, so it always equals its own wide-character round
// trip and such a check could never refuse anything.
std::expected<std::string, std::string> exact_path(platform::Platform& platform, std::string_view label,
                                                   std::string_view entry) {
  const std::u16string path = platform::utf8_to_utf16(trimmed(entry));
  if (!platform::is_absolute_path(path) || has_relative_component(path)) {
    return failure(fmt::format("{} path '{}' must be absolute and contain no '..' components", label, entry));
  }
  if (!platform::parent_path(path)) {
    return failure(fmt::format("{} path '{}' must not name a filesystem root", label, entry));
  }
  if (platform::is_path_separator(path.back())) {
    return failure(fmt::format("{} path '{}' must not end with a directory separator", label, entry));
  }
  auto canonical = canonicalize(platform, path);
  if (!canonical) {
    return failure(fmt::format("{} path '{}' could not be resolved safely: {}", label, entry, canonical.error()));
  }
  // The rule holds for where the entry leads as well: a folder that is a
  // junction or a link to a drive or a share would otherwise stand for the
  // whole volume or share.
  if (!platform::parent_path(platform::utf8_to_utf16(*canonical))) {
    return failure(fmt::format("{} path '{}' must not name a filesystem root", label, entry));
  }
  return canonical;
}

bool same_components(std::u16string_view a, std::u16string_view b) {
  return platform::path_components(a) == platform::path_components(b);
}

}  // namespace

std::expected<std::set<std::string>, std::string> validate_tool_list(std::string_view label,
                                                                     std::span<const std::string> names) {
  std::set<std::string> out;
  for (const std::string& entry : names) {
    const std::string_view name = tool_alias(trimmed(entry));
    if (name.empty() || authz::classify_tool_risk(name).risk_class == authz::RiskClass::unclassified) {
      return failure(fmt::format("capability manifest {}.tools contains unknown or unreviewed tool '{}'", label, entry));
    }
    if (!out.emplace(name).second) {
      return failure(fmt::format("capability manifest {}.tools repeats '{}'", label, name));
    }
  }
  return out;
}

std::expected<std::set<std::int64_t>, std::string> validate_pid_list(std::string_view label,
                                                                     std::span<const std::int64_t> pids) {
  std::set<std::int64_t> out;
  for (const std::int64_t pid : pids) {
    if (pid < 1) {
      return failure(fmt::format("{} entries must be positive pids", label));
    }
    if (!out.insert(pid).second) {
      return failure(fmt::format("{} repeats pid {}", label, pid));
    }
  }
  return out;
}

std::expected<std::vector<ApplicationIdentity>, std::string> validate_application_resources(
    platform::Platform& platform, std::span<const RawApplicationResource> entries) {
  std::vector<ApplicationIdentity> out;
  std::set<std::string> bundle_ids;
  std::set<std::string> executables;
  for (const RawApplicationResource& entry : entries) {
    const auto present = [](const std::optional<std::string>& value) -> std::optional<std::string_view> {
      if (!value) return std::nullopt;
      const std::string_view text = trimmed(*value);
      return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
    };
    const auto bundle_id = present(entry.bundle_id);
    const auto executable = present(entry.executable);
    if (bundle_id.has_value() == executable.has_value()) {
      return failure("each application resource must declare exactly one of bundle_id or executable");
    }
    ApplicationIdentity identity;
    identity.launch = entry.launch;
    if (bundle_id) {
      identity.bundle_id = std::string(*bundle_id);
    } else {
      const std::u16string path = platform::utf8_to_utf16(*executable);
      if (!platform::is_absolute_path(path)) {
        return failure("application executable identities must be canonical absolute paths");
      }
      auto canonical = canonicalize(platform, path);
      if (!canonical) {
        return failure(std::move(canonical.error()));
      }
      identity.executable = std::move(*canonical);
    }
    if (entry.windows && *entry.windows != "all") {
      return failure(fmt::format("unsupported application windows scope '{}'; expected all", *entry.windows));
    }
    if (entry.terminate) {
      const std::string& scope = *entry.terminate;
      if (scope == "deny") {
        identity.terminate = ApplicationTerminateScope::deny;
      } else if (scope == "driver_launched") {
        identity.terminate = ApplicationTerminateScope::driver_launched;
      } else if (scope == "any") {
        identity.terminate = ApplicationTerminateScope::any;
      } else {
        return failure(fmt::format(
            "unsupported application terminate scope '{}'; expected deny, driver_launched, or any", scope));
      }
    }
    const bool fresh = identity.bundle_id ? bundle_ids.insert(*identity.bundle_id).second
                                          : executables.insert(*identity.executable).second;
    if (!fresh) {
      return failure("application resources repeat an identity");
    }
    out.push_back(std::move(identity));
  }
  return out;
}

std::expected<std::set<std::string>, std::string> validate_exact_paths(platform::Platform& platform,
                                                                       std::string_view label,
                                                                       std::span<const std::string> paths) {
  std::set<std::string> out;
  for (const std::string& entry : paths) {
    auto canonical = exact_path(platform, label, entry);
    if (!canonical) {
      return failure(std::move(canonical.error()));
    }
    if (out.contains(*canonical)) {
      return failure(fmt::format("{} repeats path '{}'", label, *canonical));
    }
    out.insert(std::move(*canonical));
  }
  return out;
}

std::expected<PathGrants, std::string> validate_path_grants(platform::Platform& platform, std::string_view label,
                                                            std::span<const RawPathResource> entries,
                                                            std::uint32_t version) {
  PathGrants out;
  for (const RawPathResource& entry : entries) {
    if (const auto* plain = std::get_if<std::string>(&entry.form)) {
      auto canonical = exact_path(platform, label, *plain);
      if (!canonical) {
        return failure(std::move(canonical.error()));
      }
      out.exact.insert(std::move(*canonical));
      continue;
    }
    const auto& directory = std::get<RawPathResource::Directory>(entry.form);
    if (version < 2) {
      return failure(fmt::format("{} directory roots require capability manifest version 2 or later", label));
    }
    auto canonical = exact_path(platform, label, directory.dir);
    if (!canonical) {
      return failure(std::move(canonical.error()));
    }
    std::u16string root = platform::utf8_to_utf16(*canonical);
    // A root that does not exist yet is accepted; one that exists must be a
    // folder once links are followed.
    if (auto status = paths::target_status(platform, root); status && !status->is_directory()) {
      return failure(fmt::format("{} directory root must name a directory", label));
    }
    for (const DirectoryGrant& earlier : out.directories) {
      if (earlier.recursive == directory.recursive && same_components(earlier.path, root)) {
        return failure(fmt::format("{} repeats directory root '{}'", label, *canonical));
      }
    }
    out.directories.push_back(DirectoryGrant{std::move(root), directory.recursive});
  }
  return out;
}

std::expected<std::string, std::string> canonicalize_manifest_path(platform::Platform& platform,
                                                                   std::string_view path) {
  return canonicalize(platform, platform::utf8_to_utf16(path));
}

std::expected<std::string, std::string> normalize_browser_origin(std::string_view text) {
  const std::string_view input = trimmed(text);
  if (input == "about:blank") {
    return std::string(input);
  }
  auto url = url::parse_url(input);
  if (!url) {
    return failure(fmt::format("invalid browser URL or origin '{}'", text));
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return failure(fmt::format("browser URL or origin '{}' must use http or https", text));
  }
  if (!url->host || url->host->empty()) {
    return failure(fmt::format("browser URL or origin '{}' has no host", text));
  }
  auto origin = url::http_origin(*url);
  if (!origin) {
    return failure(fmt::format("browser URL or origin '{}' has no host", text));
  }
  return std::move(*origin);
}

}  // namespace zor::driver::core::manifest
