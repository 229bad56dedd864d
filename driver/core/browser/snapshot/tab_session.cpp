#include "driver/core/browser/snapshot/tab_session.h"

#include <utility>

#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/grants/existing_profile.h"

namespace zor::driver::core::browser {

std::expected<TabPageSession, BrowserRefusal> open_tab_page_session(BrowserEngine& engine,
                                                                    const tool::CallContext& context,
                                                                    std::string_view session,
                                                                    std::string_view target_id,
                                                                    std::string_view tab_id) {
  auto target = browser_store_target_lookup(*engine.state->store, session, target_id);
  if (!target) return std::unexpected(std::move(target.error()));
  const BrowserTabRecord* tab = target->tabs.find(tab_id);
  if (tab == nullptr) return std::unexpected(tab_not_found_refusal(tab_id, target_id));
  TabPageSession out;
  out.tab = *tab;
  out.target = std::move(*target);
  const CdpCallWait wait = cdp_call_wait(context);
  auto connection = connect_for_binding(engine, session, out.target, current_grant_environment(&context), wait);
  if (!connection) return std::unexpected(std::move(connection.error()));
  out.connection = std::move(*connection);
  auto page_session = attach_call_page_session(out.connection, out.tab.page_target_id, wait);
  if (!page_session) return std::unexpected(std::move(page_session.error()));
  out.page_session = std::move(*page_session);
  out.session_id = out.page_session.id();
  return out;
}

}  // namespace zor::driver::core::browser
