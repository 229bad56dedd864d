// The simulated reconnect consent prompt of a browser window: the answer a
// test sets per window, the open prompt a pending answer keeps, and its
// closing.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "driver/platform-windows/browser/browser_platform_state.h"

namespace zor::driver::platform_windows::state {

using core::browser::BrowserRefusal;
using core::browser::BrowserRefusalKind;

struct BrowserPlatformState::ReconnectPrompts {
  using Key = std::pair<std::int64_t, std::uint64_t>;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<Key, ReconnectPromptAnswer> answers;
  // Open prompts and the answer given to each (none yet).
  std::map<Key, std::optional<bool>> open;
  std::size_t shown = 0;
  std::size_t closed = 0;
};

std::shared_ptr<BrowserPlatformState::ReconnectPrompts> BrowserPlatformState::new_reconnect_prompts() {
  return std::make_shared<ReconnectPrompts>();
}

void BrowserPlatformState::set_reconnect_prompt_answer(std::int64_t pid, std::uint64_t window,
                                                       ReconnectPromptAnswer answer) {
  std::lock_guard lock(reconnect_prompts_->mutex);
  reconnect_prompts_->answers[{pid, window}] = answer;
}

void BrowserPlatformState::answer_reconnect_prompt(std::int64_t pid, std::uint64_t window, bool allow) {
  std::lock_guard lock(reconnect_prompts_->mutex);
  auto found = reconnect_prompts_->open.find({pid, window});
  if (found != reconnect_prompts_->open.end()) {
    found->second = allow;
    reconnect_prompts_->changed.notify_all();
  }
}

std::size_t BrowserPlatformState::reconnect_prompts_shown() const {
  std::lock_guard lock(reconnect_prompts_->mutex);
  return reconnect_prompts_->shown;
}

std::size_t BrowserPlatformState::reconnect_prompts_closed() const {
  std::lock_guard lock(reconnect_prompts_->mutex);
  return reconnect_prompts_->closed;
}

std::expected<void, BrowserRefusal> BrowserPlatformState::prompt_existing_profile_reconnect(
    std::shared_ptr<std::atomic<bool>> shown, std::int64_t pid, std::uint64_t window, std::uint8_t attempt,
    std::stop_token stop) {
  auto declined = [] {
    return std::unexpected(
        BrowserRefusal{"the person declined the browser reconnect", std::nullopt, BrowserRefusalKind::consent_revoked});
  };
  ReconnectPrompts& prompts = *reconnect_prompts_;
  std::unique_lock lock(prompts.mutex);
  const ReconnectPrompts::Key key{pid, window};
  const auto found = prompts.answers.find(key);
  if (found == prompts.answers.end() || found->second == ReconnectPromptAnswer::no_prompt) {
    return std::unexpected(
        BrowserRefusal{"no browser reconnect consent prompt appeared for attempt " + std::to_string(attempt),
                       std::nullopt, BrowserRefusalKind::consent_required});
  }
  ++prompts.shown;
  // The flag tells the caller the prompt was acted on: set once Allow is
  // pressed, never for a prompt cancelled or left open.
  switch (found->second) {
    case ReconnectPromptAnswer::allow:
      if (shown) shown->store(true);
      return {};
    case ReconnectPromptAnswer::decline:
      return declined();
    case ReconnectPromptAnswer::action_fails:
      return std::unexpected(BrowserRefusal{
          "the Allow button of the browser reconnect prompt could not be pressed for attempt " +
              std::to_string(attempt),
          std::nullopt, BrowserRefusalKind::action_unavailable});
    case ReconnectPromptAnswer::no_prompt:
    case ReconnectPromptAnswer::pending:
      break;
  }
  prompts.open[key] = std::nullopt;
  const bool answered = prompts.changed.wait(lock, stop, [&] {
    const auto open = prompts.open.find(key);
    return open == prompts.open.end() || open->second.has_value();
  });
  const auto open = prompts.open.find(key);
  const std::optional<bool> answer = open != prompts.open.end() ? open->second : std::nullopt;
  if (open != prompts.open.end()) prompts.open.erase(open);
  if (!answered) {
    return std::unexpected(BrowserRefusal{"the browser reconnect prompt was abandoned", std::nullopt,
                                          BrowserRefusalKind::consent_required});
  }
  if (answer == true) {
    if (shown) shown->store(true);
    return {};
  }
  return declined();
}

std::expected<void, BrowserRefusal> BrowserPlatformState::close_existing_profile_reconnect_prompt(
    std::int64_t pid, std::uint64_t window) {
  std::lock_guard lock(reconnect_prompts_->mutex);
  if (reconnect_prompts_->open.erase({pid, window}) > 0) {
    ++reconnect_prompts_->closed;
    reconnect_prompts_->changed.notify_all();
  }
  return {};
}

}  // namespace zor::driver::platform_windows::state
