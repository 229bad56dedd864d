#pragma once

// STAND-IN for the browser engine and its tool registration, which the
// browser engine module replaces. The engine keeps the platform adapter it
// was made with and nothing else: it registers no session hook and joins no
// engine list, and `register_browser_tools` adds no tool, so the registry
// never offers a browser tool that cannot run.

#include <memory>
#include <utility>

#include "driver/core/browser/platform_adapter.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::browser {

class BrowserEngine {
 public:
  explicit BrowserEngine(std::shared_ptr<BrowserPlatformAdapter> platform) : platform_(std::move(platform)) {}
  const std::shared_ptr<BrowserPlatformAdapter>& platform() const { return platform_; }

 private:
  std::shared_ptr<BrowserPlatformAdapter> platform_;
};

inline std::shared_ptr<BrowserEngine> make_browser_engine(std::shared_ptr<BrowserPlatformAdapter> platform) {
  return std::make_shared<BrowserEngine>(std::move(platform));
}

// Adds the browser tools to `registry`.
inline void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserEngine>& engine) {
  (void)registry;
  (void)engine;
}

}  // namespace zor::driver::core::browser
