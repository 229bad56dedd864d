#pragma once

// A platform adapter for tests that ask little of it: every question the
// adapter must answer gets the quiet answer (no browser process, no window,
// no endpoint, clean-ups done, notices dropped), and process identities come
// from the `running` table. A test derives from it and overrides what it
// looks at.

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "driver/core/browser/platform_adapter.h"

namespace zor::driver::core::browser::testing {

class QuietBrowserPlatform : public BrowserPlatformAdapter {
 public:
  // pid -> its identity now (absent: no such process).
  std::map<std::int64_t, ProcessIdentity> running;

  void browser_input_notification(BrowserInputNotice) override {}
  std::expected<BrowserProcessClass, BrowserRefusal> classify_browser_process(std::int64_t, std::stop_token) override {
    return BrowserProcessClass{};
  }
  std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t, std::uint64_t,
                                                                         std::stop_token) override {
    return std::unexpected(BrowserRefusal{});
  }
  std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t,
                                                                                 std::stop_token) override {
    return std::unexpected(BrowserRefusal{});
  }
  std::expected<std::vector<NativeWindowProof>, BrowserRefusal> list_process_windows(std::int64_t,
                                                                                     std::stop_token) override {
    return std::vector<NativeWindowProof>{};
  }
  std::expected<bool, BrowserRefusal> check_browser_windows(std::int64_t, std::uint64_t, std::stop_token) override {
    return false;
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> discover_approved_devtools_endpoint(
      std::int64_t, std::stop_token) override {
    return std::nullopt;
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> validate_loopback_devtools_endpoint(
      std::int64_t, std::string_view, std::stop_token) override {
    return std::nullopt;
  }
  std::expected<void, BrowserRefusal> cleanup_existing_profile_setup(std::int64_t, std::uint64_t,
                                                                     std::uint8_t) override {
    return {};
  }
  std::expected<std::optional<ProcessIdentity>, BrowserRefusal> read_process_identity(std::int64_t pid,
                                                                                      std::stop_token) override {
    const auto found = running.find(pid);
    if (found == running.end()) return std::optional<ProcessIdentity>{};
    return std::optional{found->second};
  }
  void end_process_tree(const ProcessIdentity&) override {}
};

}  // namespace zor::driver::core::browser::testing
