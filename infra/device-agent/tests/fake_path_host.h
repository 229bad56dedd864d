#pragma once

// The computer as the agent's paths see it, for tests: links with their
// targets (or none when the target cannot be read), entries that exist, the
// current folder and the environment, files with their contents (or the
// error their read gives), entries' metadata (a link's own, not its
// target's), failures of listings, and a count of link lookups. A folder's
// listing is the entries of `meta` directly below it, in name order.

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::testing_support {

class FakePathHost final : public shared::PathHost {
 public:
  std::map<std::string, std::optional<std::string>, std::less<>> links;
  std::set<std::string, std::less<>> entries;
  std::optional<std::string> cwd = "C:/work";
  std::map<std::string, std::string, std::less<>> env;
  std::map<std::string, std::variant<std::string, std::error_code>, std::less<>> files;
  std::map<std::string, Metadata, std::less<>> meta;
  std::map<std::string, std::error_code, std::less<>> listing_errors;
  mutable std::atomic<std::size_t> lookups{0};

  LinkLookup lookup_link(std::string_view path) const override {
    ++lookups;
    const auto it = links.find(path);
    if (it == links.end()) {
      return {};
    }
    return {.is_link = true, .target = it->second};
  }
  bool exists(std::string_view path) const override { return entries.contains(path); }
  std::optional<std::string> current_folder() const override { return cwd; }
  std::optional<std::string> environment(std::string_view name) const override {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::expected<Metadata, std::error_code> metadata(std::string_view path, bool follow_links) const override {
    const std::string target = follow_links ? shared::pathx_resolve(*this, path) : std::string(path);
    const auto it = meta.find(target);
    if (it == meta.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return it->second;
  }
  std::expected<std::vector<FolderEntry>, std::error_code> list_folder(std::string_view path) const override {
    if (const auto failure = listing_errors.find(path); failure != listing_errors.end()) {
      return std::unexpected(failure->second);
    }
    const auto folder = metadata(path, true);
    if (!folder) return std::unexpected(folder.error());
    if (!folder->is_folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    const std::string real = shared::pathx_resolve(*this, path);
    std::vector<FolderEntry> entries;
    for (const auto& [entry, data] : meta) {
      const auto [parent, name] = shared::pathx_split_name(entry);
      if (parent != real || name.empty()) continue;
      const auto followed = metadata(entry, true);
      entries.push_back({.name = name, .is_link = data.is_link, .is_folder = followed && followed->is_folder});
    }
    return entries;
  }
  std::expected<std::string, std::error_code> read_file(std::string_view path, std::size_t limit) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (const auto* error = std::get_if<std::error_code>(&it->second)) return std::unexpected(*error);
    return std::get<std::string>(it->second).substr(0, limit);
  }
};

}  // namespace zor::infra::device_agent::testing_support
