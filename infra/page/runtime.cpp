#include "infra/page/runtime.h"

#include <utility>

namespace zor::infra::page {

PageState::PageState(const LoopStarter& start) {
  auto started = start();
  if (started) {
    loop_ = std::move(*started);
  } else {
    failure_ = "the pages' runtime: " + started.error();
  }
}

PageState::~PageState() {
  {
    std::lock_guard lock(table_mutex_);
    links_.clear();
  }
  loop_.reset();
}

std::expected<PageLoop*, PageFailure> PageState::loop() {
  if (!loop_) {
    return std::unexpected(PageFailure{PageFailure::Form::web_page, failure_});
  }
  return loop_.get();
}

std::shared_ptr<BrowserLink> PageState::find_link(std::string_view browser) {
  std::lock_guard lock(table_mutex_);
  const auto found = links_.find(browser);
  return found == links_.end() ? nullptr : found->second;
}

void PageState::insert_link(std::string_view browser, std::shared_ptr<BrowserLink> link) {
  std::shared_ptr<BrowserLink> replaced;
  {
    std::lock_guard lock(table_mutex_);
    auto& slot = links_[std::string(browser)];
    replaced = std::exchange(slot, std::move(link));
  }
  // The replaced link (and its socket) goes outside the lock.
}

void PageState::remove_link(std::string_view browser) {
  std::shared_ptr<BrowserLink> removed;
  {
    std::lock_guard lock(table_mutex_);
    const auto found = links_.find(browser);
    if (found != links_.end()) {
      removed = std::move(found->second);
      links_.erase(found);
    }
  }
}

std::set<std::string> PageState::linked_browsers() {
  std::lock_guard lock(table_mutex_);
  std::set<std::string> names;
  for (const auto& [name, link] : links_) {
    names.insert(name);
  }
  return names;
}

std::expected<PageState*, PageFailure> page_state() {
  // Never freed: page calls may still run while the process ends.
  static PageState* const state = new PageState();
  if (auto loop = state->loop(); !loop) {
    return std::unexpected(loop.error());
  }
  return state;
}

std::expected<Json, PageFailure> page_call(PageState& state, const std::shared_ptr<BrowserLink>& link,
                                           std::string_view browser, const std::optional<std::string>& target_id,
                                           std::string_view action, const PageAction& act, const PageWait& wait) {
  std::expected<Json, PageFailure> result = std::unexpected(PageFailure{});
  {
    auto held = FifoLock::acquire(link->lock, *wait.clock, wait.stop, wait.deadline);
    if (!held) {
      return std::unexpected(PageFailure{PageFailure::Form::text, held.error() == FifoMutex::LockError::stopped
                                                                      ? "the call was stopped"
                                                                      : "the browser didn't answer in time"});
    }
    result = run_in_tab(*link->session, link->owned_tabs, browser, target_id, action, act, wait);
  }
  if (!result && result.error().form == PageFailure::Form::web_page && marks_browser_closed(result.error().message)) {
    state.remove_link(browser);
  }
  return result;
}

std::expected<Json, PageFailure> run_page_call(PageState& state, const std::shared_ptr<BrowserLink>& link,
                                               std::string_view browser, const std::optional<std::string>& target_id,
                                               std::string_view action, const PageAction& act, const PageWait& wait) {
  if (auto loop = state.loop(); !loop) {
    return std::unexpected(loop.error());
  }
  return page_call(state, link, browser, target_id, action, act, wait);
}

}  // namespace zor::infra::page
