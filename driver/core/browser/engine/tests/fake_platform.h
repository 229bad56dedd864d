#pragma once

// A platform adapter for the ownership and reconnect tests: every answer is
// a field the test sets, every question is counted, and the reconnect
// prompt answers as the test's mode says (the person allows, declines, or no
// prompt appears) after running the test's own step.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/browser/platform_adapter.h"

namespace zor::driver::core::browser::testing {

class FakeBrowserPlatform final : public BrowserPlatformAdapter {
 public:
  enum class Prompt : std::uint8_t { allow, decline, none_appeared };

  std::mutex mutex;
  BrowserProcessClass process_class{true, false};
  std::optional<BrowserRefusal> classify_refusal;
  // pid -> its identity now (absent: no such process).
  std::map<std::int64_t, ProcessIdentity> identities;
  std::optional<NativeWindowProof> window;
  std::optional<EndpointOwnershipProof> discovered;
  std::optional<EndpointOwnershipProof> validated;
  std::optional<BrowserRefusal> validate_refusal;
  std::map<std::int64_t, std::string> cleanup_refusals;
  // The answer of the sole-window check.
  bool sole_window = false;
  int window_checks = 0;
  Prompt prompt = Prompt::allow;
  // Run inside the prompt before it answers (the person's part).
  std::function<void(std::uint8_t attempt)> on_prompt;

  // What was asked.
  std::vector<std::uint8_t> prompted_attempts;
  int closed_prompts = 0;
  std::atomic<int> cleanups{0};

  void browser_input_notification(BrowserInputNotice) override {}
  std::expected<BrowserProcessClass, BrowserRefusal> classify_browser_process(std::int64_t, std::stop_token) override {
    std::lock_guard lock(mutex);
    if (classify_refusal) return std::unexpected(*classify_refusal);
    return process_class;
  }
  std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t, std::uint64_t,
                                                                         std::stop_token) override {
    std::lock_guard lock(mutex);
    if (!window)
      return std::unexpected(BrowserRefusal{"no such window", std::nullopt, BrowserRefusalKind::tab_not_found});
    return *window;
  }
  std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t w,
                                                                                 std::stop_token stop) override {
    return inspect_native_window(0, w, stop);
  }
  std::expected<std::vector<NativeWindowProof>, BrowserRefusal> list_process_windows(std::int64_t,
                                                                                     std::stop_token) override {
    return std::vector<NativeWindowProof>{};
  }
  std::expected<bool, BrowserRefusal> check_browser_windows(std::int64_t, std::uint64_t, std::stop_token) override {
    std::lock_guard lock(mutex);
    ++window_checks;
    return sole_window;
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> discover_approved_devtools_endpoint(
      std::int64_t, std::stop_token) override {
    std::lock_guard lock(mutex);
    return discovered;
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> validate_loopback_devtools_endpoint(
      std::int64_t, std::string_view, std::stop_token) override {
    std::lock_guard lock(mutex);
    if (validate_refusal) return std::unexpected(*validate_refusal);
    return validated;
  }
  std::expected<void, BrowserRefusal> cleanup_existing_profile_setup(std::int64_t pid, std::uint64_t,
                                                                     std::uint8_t) override {
    cleanups.fetch_add(1);
    std::lock_guard lock(mutex);
    if (auto found = cleanup_refusals.find(pid); found != cleanup_refusals.end()) {
      return std::unexpected(BrowserRefusal{found->second, std::nullopt, BrowserRefusalKind::route_unavailable});
    }
    return {};
  }
  std::expected<std::optional<ProcessIdentity>, BrowserRefusal> read_process_identity(std::int64_t pid,
                                                                                      std::stop_token) override {
    std::lock_guard lock(mutex);
    auto found = identities.find(pid);
    if (found == identities.end()) return std::optional<ProcessIdentity>();
    return std::optional<ProcessIdentity>(found->second);
  }
  void end_process_tree(const ProcessIdentity&) override {}

  std::expected<void, BrowserRefusal> prompt_existing_profile_reconnect(std::shared_ptr<std::atomic<bool>> shown,
                                                                        std::int64_t, std::uint64_t,
                                                                        std::uint8_t attempt,
                                                                        std::stop_token) override {
    std::function<void(std::uint8_t)> step;
    Prompt mode;
    {
      std::lock_guard lock(mutex);
      prompted_attempts.push_back(attempt);
      step = on_prompt;
      mode = prompt;
    }
    if (mode == Prompt::none_appeared) {
      return std::unexpected(BrowserRefusal{"no reconnect prompt appeared for attempt " + std::to_string(attempt),
                                            std::nullopt, BrowserRefusalKind::consent_required});
    }
    shown->store(true);
    if (step) step(attempt);
    if (mode == Prompt::decline) {
      return std::unexpected(BrowserRefusal{"the person declined the browser reconnect", std::nullopt,
                                            BrowserRefusalKind::consent_revoked});
    }
    return {};
  }
  std::expected<void, BrowserRefusal> close_existing_profile_reconnect_prompt(std::int64_t, std::uint64_t) override {
    std::lock_guard lock(mutex);
    ++closed_prompts;
    return {};
  }
};

}  // namespace zor::driver::core::browser::testing
