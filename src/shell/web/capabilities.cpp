#include "src/shell/web/capabilities.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/json.h"

namespace zor::app::shell::web {

// src/app/capabilities.json, compiled in (capabilities_file.cpp.in).
extern const std::string_view kCapabilityFile;

const Capabilities& Capabilities::builtin() {
  static const Capabilities caps = [] {
    auto parsed = parse(kCapabilityFile);
    if (!parsed) {
      std::fprintf(stderr, "vorn: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return caps;
}

std::expected<Capabilities, std::string> Capabilities::parse(std::string_view text) {
  auto doc = parse_json(text, JsonLimits{.max_bytes = 1u << 20, .max_depth = 8});
  if (!doc) return std::unexpected("capability file: " + doc.error());
  Capabilities caps;
  auto name_of = [](const std::string& plugin, const std::string& command) {
    return "plugin:" + plugin + "|" + command;
  };
  const Json* plugins = find_member(*doc, "plugins");
  if (!plugins || !plugins->is_object()) return std::unexpected("capability file: no plug-in list");
  for (const auto& [plugin, commands] : plugins->items()) {
    if (!commands.is_array()) return std::unexpected("capability file: " + plugin + " is not a list");
    for (const auto& command : commands) {
      if (!command.is_string()) return std::unexpected("capability file: a command of " + plugin + " is not a text");
      caps.known_.insert(name_of(plugin, command.get<std::string>()));
    }
  }
  const Json* list = find_member(*doc, "capabilities");
  if (!list || !list->is_array()) return std::unexpected("capability file: no capabilities");
  for (const auto& capability : *list) {
    const Json* windows = find_member(capability, "windows");
    const Json* grants = find_member(capability, "grants");
    if (!windows || !windows->is_array() || !grants || !grants->is_object())
      return std::unexpected("capability file: a capability without windows or grants");
    std::vector<std::string> patterns;
    for (const auto& w : *windows) {
      if (!w.is_string()) return std::unexpected("capability file: a window pattern is not a text");
      patterns.push_back(w.get<std::string>());
    }
    for (const auto& [plugin, commands] : grants->items()) {
      if (!commands.is_array()) return std::unexpected("capability file: grants of " + plugin + " are not a list");
      for (const auto& command : commands) {
        if (!command.is_string()) return std::unexpected("capability file: a grant of " + plugin + " is not a text");
        std::string name = name_of(plugin, command.get<std::string>());
        if (!caps.known_.contains(name)) return std::unexpected("capability file: grants an unknown command " + name);
        caps.allowed_[name].push_back(patterns);
      }
    }
  }
  return caps;
}

std::expected<void, std::string> Capabilities::check(std::string_view command, std::string_view label) const {
  if (!command.starts_with("plugin:")) return {};
  if (auto it = allowed_.find(command); it != allowed_.end()) {
    for (const auto& patterns : it->second)
      if (std::find(patterns.begin(), patterns.end(), label) != patterns.end()) return {};
  }
  if (!known_.contains(command)) return std::unexpected("Command " + std::string(command) + " not found");
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace zor::app::shell::web
