#include "driver/core/consent/scopes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "driver/core/home/environment.h"
#include "driver/core/paths/canonical.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::core::consent {
namespace {

using paths::WalkFailure;

std::unexpected<contract::ToolResult> refuse(std::string_view message) {
  return std::unexpected(contract::tool_refusal_result(kScopeInvalidCode, message));
}

// The words of one check for the three rules it shares with the others.
struct ExistingEntryTexts {
  std::string_view missing;        // link status cannot be read
  std::string_view wrong_kind;     // not the kind of entry the check wants, or a link
  std::string_view unresolved;     // canonicalisation failed
};

constexpr ExistingEntryTexts kUploadTexts{
    "an exact upload path does not exist",
    "upload paths must name regular files directly, not links or directories",
    "an upload path could not be canonicalized",
};
constexpr ExistingEntryTexts kClipboardTexts{
    "the exact clipboard path does not exist",
    "clipboard paths must name regular files directly, not links or directories",
    "the clipboard path could not be canonicalized",
};
constexpr ExistingEntryTexts kDirectoryTexts{
    "the exact directory does not exist",
    "the exact path must name a directory directly, not a link or file",
    "the exact directory could not be canonicalized",
};

enum class WantedKind { regular_file, directory };

// An existing entry named directly: its link status (the last link not
// followed) must show the wanted kind, then its canonical path.
ScopeResult<std::string> existing_entry(platform::Platform& platform, std::u16string_view path, WantedKind wanted,
                                        const ExistingEntryTexts& texts) {
  auto status = paths::link_status(platform, path);
  if (!status) {
    return refuse(texts.missing);
  }
  const bool fits = wanted == WantedKind::directory ? status->is_directory() : status->is_regular_file();
  if (!fits) {
    return refuse(texts.wrong_kind);
  }
  auto canonical = paths::canonical_path(platform, path);
  if (!canonical) {
    return refuse(texts.unresolved);
  }
  return platform::utf16_to_utf8(*canonical);
}

std::string_view output_walk_text(WalkFailure failure) {
  switch (failure) {
    case WalkFailure::unresolved:
      return "the exact path could not be canonicalized";
    case WalkFailure::broken_link:
      return "the output path contains a broken symbolic link";
    case WalkFailure::unavailable_entry:
      return "the output path contains an unavailable filesystem entry";
    case WalkFailure::no_existing_ancestor:
      return "the output path has no existing ancestor";
    case WalkFailure::ancestor_not_directory:
      return "an ancestor of the output path is not a directory";
    case WalkFailure::inspection_failed:
      return "the output path could not be inspected safely";
    case WalkFailure::ancestor_unavailable:
      return "the output ancestor is unavailable";
    case WalkFailure::deepest_not_directory:
      return "the output path's deepest existing ancestor is not a directory";
    case WalkFailure::ancestor_unresolved:
      return "the output ancestor could not be canonicalized";
    case WalkFailure::unsafe_component:
      return "the output path contains an unsafe component";
  }
  return "the output path could not be inspected safely";
}

}  // namespace

ScopeResult<std::string> require_exact_path_field(const Json& arguments, std::string_view field) {
  if (arguments.is_object()) {
    const auto found = arguments.find(field);
    if (found != arguments.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return refuse("missing exact path field `" + std::string(field) + "`");
}

ScopeResult<std::vector<std::string>> validate_file_resource_paths(platform::Platform& platform,
                                                                   const Json& arguments) {
  const Json* files = nullptr;
  if (arguments.is_object()) {
    if (const auto found = arguments.find("files"); found != arguments.end()) {
      files = &*found;
    }
  }
  if (files == nullptr || !files->is_array() || files->empty() || files->size() > kMaxUploadPaths) {
    return refuse("files must contain between 1 and 32 paths");
  }
  std::vector<std::string> out;
  out.reserve(files->size());
  for (const Json& element : *files) {
    auto canonical = validate_upload_path(platform, element);
    if (!canonical) {
      return std::unexpected(std::move(canonical.error()));
    }
    out.push_back(std::move(*canonical));
  }
  return out;
}

ScopeResult<std::string> validate_upload_path(platform::Platform& platform, const Json& element) {
  if (!element.is_string()) {
    return refuse("every upload path must be a string");
  }
  const std::u16string path = platform::utf8_to_utf16(element.get_ref<const std::string&>());
  if (!platform::is_absolute_path(path)) {
    return refuse("every upload path must be absolute");
  }
  return existing_entry(platform, path, WantedKind::regular_file, kUploadTexts);
}

ScopeResult<std::string> validate_clipboard_file_path(platform::Platform& platform, std::string_view path) {
  const std::u16string wide = platform::utf8_to_utf16(path);
  if (!platform::is_absolute_path(wide)) {
    return refuse("clipboard file paths must be absolute");
  }
  return existing_entry(platform, wide, WantedKind::regular_file, kClipboardTexts);
}

ScopeResult<std::string> validate_exact_directory(platform::Platform& platform, const home::Environment& environment,
                                                  std::string_view path) {
  auto resolved = resolve_scope_path(platform, environment, path);
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  return existing_entry(platform, *resolved, WantedKind::directory, kDirectoryTexts);
}

ScopeResult<std::string> canonicalize_exact_output_path(platform::Platform& platform,
                                                        const home::Environment& environment, std::string_view path) {
  auto resolved = resolve_scope_path(platform, environment, path);
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  auto canonical = paths::canonicalize_allowing_missing(platform, *resolved);
  if (!canonical) {
    return refuse(output_walk_text(canonical.error().failure));
  }
  return platform::utf16_to_utf8(*canonical);
}

ScopeResult<std::u16string> resolve_scope_path(platform::Platform& platform, const home::Environment& environment,
                                               std::string_view path) {
  std::u16string out;
  if (path == "~" || path.starts_with("~/")) {
    const std::optional<std::string> home = environment.get("HOME");
    if (!home) {
      return refuse("the home directory is unavailable");
    }
    const std::u16string base = platform::utf8_to_utf16(*home);
    out = path == "~" ? base : platform::join_paths(base, platform::utf8_to_utf16(path.substr(2)));
  } else {
    out = platform::utf8_to_utf16(path);
  }
  if (platform::is_absolute_path(out)) {
    return out;
  }
  auto current = paths::current_directory(platform);
  if (!current) {
    return refuse("the current directory is unavailable");
  }
  return platform::join_paths(*current, out);
}

namespace {

// The host path: "~" expanded, joined to the current folder when relative,
// repeated separators collapsed and trailing ones dropped ("/" stays).
ScopeResult<std::string> resolve_host_scope_path(const home::Environment& environment, std::string_view path) {
  std::string out;
  if (path == "~" || path.starts_with("~/")) {
    const std::optional<std::string> home = environment.get("HOME");
    if (!home) {
      return refuse("the home directory is unavailable");
    }
    out = *home;
    if (path != "~") {
      out += '/';
      out += path.substr(2);
    }
  } else {
    out = std::string(path);
  }
  if (!out.starts_with('/')) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error || !current.is_absolute()) {
      return refuse("the current directory is unavailable");
    }
    out = current.string() + "/" + out;
  }
  std::string normal;
  normal.reserve(out.size());
  for (char c : out) {
    if (c == '/' && !normal.empty() && normal.back() == '/') continue;
    normal.push_back(c);
  }
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<std::string> host_real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

ScopeResult<std::string> validate_host_exact_directory(const home::Environment& environment, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return refuse(kDirectoryTexts.missing);
  }
  auto resolved = resolve_host_scope_path(environment, path);
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  struct stat status {};
  if (::lstat(resolved->c_str(), &status) != 0) {
    return refuse(kDirectoryTexts.missing);
  }
  if (!S_ISDIR(status.st_mode)) {
    return refuse(kDirectoryTexts.wrong_kind);
  }
  auto canonical = host_real_path(*resolved);
  if (!canonical) {
    return refuse(kDirectoryTexts.unresolved);
  }
  return std::move(*canonical);
}

ScopeResult<std::string> canonicalize_host_output_path(const home::Environment& environment, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return refuse(output_walk_text(WalkFailure::unsafe_component));
  }
  auto resolved = resolve_host_scope_path(environment, path);
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  struct stat status {};
  if (::stat(resolved->c_str(), &status) == 0) {
    auto canonical = host_real_path(*resolved);
    if (!canonical) {
      return refuse(output_walk_text(WalkFailure::unresolved));
    }
    return std::move(*canonical);
  }

  // From the path towards "/", remembering the names not found, up to the
  // deepest entry whose target exists.
  std::vector<std::string> missing;  // the name farthest from the root first
  std::string current = *resolved;
  while (::stat(current.c_str(), &status) != 0) {
    struct stat link {};
    if (::lstat(current.c_str(), &link) == 0) {
      return refuse(output_walk_text(S_ISLNK(link.st_mode) ? WalkFailure::broken_link
                                                            : WalkFailure::unavailable_entry));
    }
    const int code = errno;
    if (code == ENOTDIR) {
      return refuse(output_walk_text(WalkFailure::ancestor_not_directory));
    }
    if (code != ENOENT) {
      return refuse(output_walk_text(WalkFailure::inspection_failed));
    }
    const std::size_t slash = current.rfind('/');
    if (slash == std::string::npos || slash + 1 == current.size()) {
      return refuse(output_walk_text(WalkFailure::no_existing_ancestor));
    }
    if (missing.size() == paths::kMaxMissingNames) {
      return refuse(output_walk_text(WalkFailure::inspection_failed));
    }
    missing.push_back(current.substr(slash + 1));
    current.resize(slash == 0 ? 1 : slash);
  }
  if (!S_ISDIR(status.st_mode)) {
    return refuse(output_walk_text(WalkFailure::deepest_not_directory));
  }
  auto out = host_real_path(current);
  if (!out) {
    return refuse(output_walk_text(WalkFailure::ancestor_unresolved));
  }
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (*name == "." || *name == "..") {
      return refuse(output_walk_text(WalkFailure::unsafe_component));
    }
    if (out->back() != '/') out->push_back('/');
    out->append(*name);
  }
  return std::move(*out);
}

}  // namespace zor::driver::core::consent
