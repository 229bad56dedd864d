#pragma once

// The computer as the agent's paths see it, for tests: links with their
// targets (or none when the target cannot be read), entries that exist, the
// current folder and the environment, files with their contents (or the
// error their read gives), and a count of link lookups.

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::testing_support {

class FakePathHost final : public shared::PathHost {
 public:
  std::map<std::string, std::optional<std::string>, std::less<>> links;
  std::set<std::string, std::less<>> entries;
  std::optional<std::string> cwd = "C:/work";
  std::map<std::string, std::string, std::less<>> env;
  std::map<std::string, std::variant<std::string, std::error_code>, std::less<>> files;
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
  std::expected<std::string, std::error_code> read_file(std::string_view path, std::size_t limit) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (const auto* error = std::get_if<std::error_code>(&it->second)) return std::unexpected(*error);
    return std::get<std::string>(it->second).substr(0, limit);
  }
};

}  // namespace zor::infra::device_agent::testing_support
