#pragma once

// Focus emulation held for the length of one trusted-input step. The guard
// turns "Emulation.setFocusEmulationEnabled" on through the call's own tab
// (its 20-second limit, stop token and deadline) and off again the same
// way; whatever path leaves the scope while emulation may still be on (an
// early return, a failed or stopped command, an exception) the destructor
// sends {"enabled":false} once more through a second sender that has its
// own short limit and no tie to the call, so a stopped call does not leave
// the person's tab emulating focus.

#include <chrono>
#include <expected>
#include <string>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

// The limit of the guard's own closing command.
inline constexpr std::chrono::seconds kFocusEmulationRestoreLimit{2};

// The tab's page session on its connection, with a limit of its own and
// neither the call's stop token nor its deadline: the closing sender.
class CdpFocusRestoreTab final : public TabCommands {
 public:
  CdpFocusRestoreTab(CdpConnection& connection, std::string session_id,
                     std::chrono::nanoseconds limit = kFocusEmulationRestoreLimit)
      : connection_(connection), session_id_(std::move(session_id)), limit_(limit) {}

  std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) override {
    return cdp_send_command(connection_, method, params, session_id_, limit_, CdpCallWait{});
  }
  std::string_view session_id() const override { return session_id_; }

 private:
  CdpConnection& connection_;
  std::string session_id_;
  std::chrono::nanoseconds limit_;
};

class FocusEmulationGuard {
 public:
  // `call_tab` carries the call's commands; `closing` sends the last
  // {"enabled":false} when the scope ends with emulation possibly on. Both
  // must outlive the guard and address the same session.
  FocusEmulationGuard(TabCommands& call_tab, TabCommands& closing) : tab_(call_tab), closing_(closing) {}
  ~FocusEmulationGuard();
  FocusEmulationGuard(const FocusEmulationGuard&) = delete;
  FocusEmulationGuard& operator=(const FocusEmulationGuard&) = delete;

  // Sends {"enabled":true} on the call's tab. A refusal from the browser
  // leaves emulation off (nothing to undo); a stop, deadline or any failure
  // after which the browser may have acted leaves the guard holding it.
  std::expected<void, CdpCommandError> enable();
  // Sends {"enabled":false} on the call's tab. On success the guard holds
  // nothing; on failure it keeps holding, so the destructor tries once more
  // on the closing sender. Sends nothing when nothing is held.
  std::expected<void, CdpCommandError> disable();
  // Whether emulation may be on (enabled, or its enabling's outcome unknown,
  // and not yet switched off).
  bool held() const { return held_; }

 private:
  TabCommands& tab_;
  TabCommands& closing_;
  bool held_ = false;
};

// restore_focus_emulation for a guarded scope: switches emulation off
// through the guard; when that fails the refusal's message gains " Focus
// emulation could not be restored afterwards (<error>)." and its detail
// "focus_emulation_restored": false. Never fails.
BrowserRefusal restore_focus_emulation(FocusEmulationGuard& guard, BrowserRefusal refusal);

}  // namespace zor::driver::core::browser
