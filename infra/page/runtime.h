#pragma once

// The page layer's process-wide state: the page loop and the table of live
// browser links by browser name, and the page call that runs one action in
// one browser's tab under that browser's first-come, first-served lock.
//
// Locks: the link table's mutex is held for one lookup, insertion or
// removal; a link's lock for a whole page call. The two are never held
// together.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/fifo_mutex.h"
#include "infra/page/cdp.h"
#include "infra/page/tabs.h"

namespace zor::infra::page {

// One connected browser: its session and the agent's tabs in it, both used
// only under `lock`.
struct BrowserLink {
  explicit BrowserLink(std::unique_ptr<CdpSession> connected) : session(std::move(connected)) {}

  FifoMutex lock;
  std::unique_ptr<CdpSession> session;
  std::set<std::string> owned_tabs;
};

class PageState {
 public:
  using LoopStarter = std::function<std::expected<std::unique_ptr<PageLoop>, std::string>()>;

  // Starts the loop; a failure is kept as "the pages' runtime: " + its text.
  explicit PageState(const LoopStarter& start = [] { return PageLoop::start(); });
  ~PageState();
  PageState(const PageState&) = delete;
  PageState& operator=(const PageState&) = delete;

  // The loop, or the failure of kind "WebPage" with the kept text.
  std::expected<PageLoop*, PageFailure> loop();

  std::shared_ptr<BrowserLink> find_link(std::string_view browser);
  // Puts a link under the name, replacing whatever was there.
  void insert_link(std::string_view browser, std::shared_ptr<BrowserLink> link);
  void remove_link(std::string_view browser);
  std::set<std::string> linked_browsers();

 private:
  std::unique_ptr<PageLoop> loop_;
  std::string failure_;
  std::mutex table_mutex_;
  std::map<std::string, std::shared_ptr<BrowserLink>, std::less<>> links_;
};

// The process's page state, built on the first call and kept until the
// process ends; when its loop could not start, the failure of kind
// "WebPage" on every call.
std::expected<PageState*, PageFailure> page_state();

// One page call: waits for the link's lock in arrival order, runs the tab
// logic with `act`, releases the lock and, when the failure marks a lost
// browser, removes the browser's link from `state` (whichever link it holds
// then). Runs on the calling thread; the page loop only drives its sockets
// and timers.
std::expected<Json, PageFailure> page_call(PageState& state, const std::shared_ptr<BrowserLink>& link,
                                           std::string_view browser, const std::optional<std::string>& target_id,
                                           std::string_view action, const PageAction& act, const PageWait& wait);

// The tool front's entry: `page_call` on the calling thread (a plain request
// thread, never a handler of the page loop), or the runtime's failure of
// kind "WebPage" when the page loop could not start.
std::expected<Json, PageFailure> run_page_call(PageState& state, const std::shared_ptr<BrowserLink>& link,
                                               std::string_view browser, const std::optional<std::string>& target_id,
                                               std::string_view action, const PageAction& act, const PageWait& wait);

}  // namespace zor::infra::page
