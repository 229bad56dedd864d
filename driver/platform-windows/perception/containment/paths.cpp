#include "driver/platform-windows/perception/containment/paths.h"

#include <algorithm>

#include "driver/core/paths/canonical.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::Failure;
using core::perception::os_error_detail;
using core::perception::perception_error;

namespace {

std::vector<platform::PathComponent> components(std::u16string_view path) { return platform::path_components(path); }

// Three-way comparison of two components: kind, then text.
int compare_component(const platform::PathComponent& a, const platform::PathComponent& b) {
  if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind) ? -1 : 1;
  const int c = a.text.compare(b.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool is_directory_status(const core::paths::FileStatus& status) { return status.is_directory(); }

struct Resolved {
  std::u16string path;
  bool directory = false;  // metadata readable, a folder, not a link
  bool readable = false;   // metadata readable
  bool link = false;
};

// Opens the path, reads its final path, then the final path's metadata
// (links followed).
std::expected<Resolved, std::uint32_t> resolve(platform::Platform& platform, std::u16string_view path) {
  auto final_path = core::paths::canonical_path(platform, path);
  if (!final_path) return std::unexpected(final_path.error().code);
  Resolved resolved;
  resolved.path = std::move(*final_path);
  if (auto status = core::paths::target_status(platform, resolved.path)) {
    resolved.readable = true;
    resolved.link = status->is_symlink();
    resolved.directory = is_directory_status(*status);
  }
  return resolved;
}

std::size_t named_components(std::u16string_view path) {
  std::size_t count = 0;
  for (const auto& component : components(path)) {
    if (component.kind == platform::PathComponentKind::normal) ++count;
  }
  return count;
}

}  // namespace

bool same_path(std::u16string_view a, std::u16string_view b) {
  const auto x = components(a);
  const auto y = components(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (compare_component(x[i], y[i]) != 0) return false;
  }
  return true;
}

bool path_less(std::u16string_view a, std::u16string_view b) {
  const auto x = components(a);
  const auto y = components(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (const int c = compare_component(x[i], y[i]); c != 0) return c < 0;
  }
  return x.size() < y.size();
}

bool path_starts_with(std::u16string_view path, std::u16string_view base) {
  const auto x = components(path);
  const auto y = components(base);
  if (y.size() > x.size()) return false;
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (compare_component(x[i], y[i]) != 0) return false;
  }
  return true;
}

Launch<std::u16string> resolve_worker_executable(platform::Platform& platform, std::u16string_view path) {
  auto resolved = resolve(platform, path);
  if (!resolved) return std::unexpected(perception_error(Failure::resolve_executable, os_error_detail(resolved.error())));
  if (!resolved->readable || resolved->directory || resolved->link) {
    return std::unexpected(perception_error(Failure::executable_not_file));
  }
  return std::move(resolved->path);
}

Launch<std::u16string> resolve_sandbox_directory(platform::Platform& platform, std::u16string_view path) {
  auto resolved = resolve(platform, path);
  if (!resolved) {
    return std::unexpected(perception_error(Failure::resolve_sandbox_directory, os_error_detail(resolved.error())));
  }
  if (!resolved->directory) return std::unexpected(perception_error(Failure::sandbox_not_directory));
  return std::move(resolved->path);
}

Launch<std::u16string> resolve_read_sandbox_directory(platform::Platform& platform, std::u16string_view path) {
  auto resolved = resolve(platform, path);
  if (!resolved) return std::unexpected(perception_error(Failure::resolve_read_path, os_error_detail(resolved.error())));
  std::u16string chosen;
  if (resolved->directory) {
    chosen = resolved->path;
  } else {
    auto parent = platform::parent_path(resolved->path);
    if (!parent) return std::unexpected(perception_error(Failure::read_path_no_directory));
    chosen = std::u16string(*parent);
  }
  bool too_broad = named_components(chosen) < 2;
  if (!too_broad) {
    if (auto parent = platform::parent_path(chosen)) {
      if (auto name = platform::path_file_name(*parent)) {
        too_broad = platform::ascii_lowercase(platform::utf16_to_utf8(*name)) == "users";
      }
    }
  }
  if (!too_broad) {
    if (auto profile = platform.system().environment_variable(u"USERPROFILE")) {
      if (auto profile_path = core::paths::canonical_path(platform, *profile)) {
        too_broad = same_path(chosen, *profile_path);
      }
    }
  }
  if (too_broad) return std::unexpected(perception_error(Failure::read_path_too_broad));
  return chosen;
}

std::vector<std::u16string> normalize_sandbox_directories(std::vector<std::u16string> directories) {
  std::sort(directories.begin(), directories.end(), [](const auto& a, const auto& b) { return path_less(a, b); });
  std::vector<std::u16string> kept;
  for (auto& directory : directories) {
    const bool covered = std::any_of(kept.begin(), kept.end(),
                                     [&](const std::u16string& base) { return path_starts_with(directory, base); });
    if (!covered) kept.push_back(std::move(directory));
  }
  return kept;
}

bool is_absolute_windows_path(std::u16string_view path) {
  const auto prefix = platform::path_prefix(path);
  using Kind = platform::PathPrefixKind;
  if (prefix.kind != Kind::drive && prefix.kind != Kind::verbatim_drive && prefix.kind != Kind::unc &&
      prefix.kind != Kind::verbatim_unc) {
    return false;
  }
  const auto parts = components(path);
  return parts.size() >= 2 && parts[1].kind == platform::PathComponentKind::root &&
         (prefix.kind != Kind::drive || !parts[1].text.empty());
}

namespace {

// An absolute path naming an entry (a link as itself).
bool names_existing_entry(platform::Platform& platform, std::u16string_view path) {
  return is_absolute_windows_path(path) && core::paths::link_status(platform, path).has_value();
}

}  // namespace

Launch<std::vector<std::string>> map_worker_arguments(platform::Platform& platform,
                                                      const std::vector<std::string>& arguments) {
  std::vector<std::string> mapped;
  mapped.reserve(arguments.size());
  for (const auto& argument : arguments) {
    const std::u16string wide = platform::utf8_to_utf16(argument);
    if (!names_existing_entry(platform, wide)) {
      mapped.push_back(argument);
      continue;
    }
    auto final_path = core::paths::canonical_path(platform, wide);
    if (!final_path) {
      return std::unexpected(perception_error(Failure::resolve_argument, os_error_detail(final_path.error().code)));
    }
    mapped.push_back(platform::utf16_to_utf8(*final_path));
  }
  return mapped;
}

Launch<SandboxDirectories> sandbox_directories(platform::Platform& platform, std::u16string_view private_directory,
                                               std::u16string_view executable,
                                               const std::vector<std::string>& arguments) {
  SandboxDirectories lists;
  lists.read.emplace_back(private_directory);
  auto executable_directory = resolve_read_sandbox_directory(platform, executable);
  if (!executable_directory) return std::unexpected(executable_directory.error());
  lists.read.push_back(std::move(*executable_directory));
  for (const auto& argument : arguments) {
    const std::u16string wide = platform::utf8_to_utf16(argument);
    if (!names_existing_entry(platform, wide)) continue;
    auto directory = resolve_read_sandbox_directory(platform, wide);
    if (!directory) return std::unexpected(directory.error());
    lists.read.push_back(std::move(*directory));
  }
  lists.write.emplace_back(private_directory);
  lists.read = normalize_sandbox_directories(std::move(lists.read));
  lists.write = normalize_sandbox_directories(std::move(lists.write));
  return lists;
}

}  // namespace zor::driver::platform_windows::perception::containment
