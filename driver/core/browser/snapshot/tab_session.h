#pragma once

// The page session a read of a bound tab runs on: the target and tab looked
// up in the store under the call's session, the binding's live connection
// (a driver-owned endpoint's shared one, or the connection of the grant's
// generation), then a page session of the call's own attached to the tab's
// page target, detached when the record goes. Each step's refusal is
// returned unchanged; nothing is written to the store.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/page_session.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

struct TabPageSession {
  BrowserTargetRecord target;
  BrowserTabRecord tab;
  std::shared_ptr<CdpConnection> connection;
  AttachedPageSession page_session;
  std::string session_id;
};

std::expected<TabPageSession, BrowserRefusal> open_tab_page_session(BrowserEngine& engine,
                                                                    const tool::CallContext& context,
                                                                    std::string_view session,
                                                                    std::string_view target_id,
                                                                    std::string_view tab_id);

}  // namespace zor::driver::core::browser
