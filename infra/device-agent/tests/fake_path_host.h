#pragma once

// The computer as the agent's paths see it, for tests: links with their
// targets (or none when the target cannot be read), entries that exist, the
// current folder and the environment, and a count of link lookups.

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::testing_support {

class FakePathHost final : public shared::PathHost {
 public:
  std::map<std::string, std::optional<std::string>, std::less<>> links;
  std::set<std::string, std::less<>> entries;
  std::optional<std::string> cwd = "C:/work";
  std::map<std::string, std::string, std::less<>> env;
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
};

}  // namespace zor::infra::device_agent::testing_support
