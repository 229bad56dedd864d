#pragma once

// The page sessions a call attaches, and the domains it turns on in them,
// given back when the call ends on every path: a returned refusal, a
// thrown-through stack, a stopped or late call.
//
// Each call works on a flattened page session of its own
// (`attach_call_page_session`) and the guard detaches it when it goes. The
// connection keeps only what it needs beyond one call, at most one of each
// per page target: the target's registered page session, which has the Page
// domain on so that a dialog the page opens between calls is announced
// (and can be answered: only a session that saw the dialog open can), and
// the reduced-motion session, whose emulation lasts as long as it is
// attached. A call never works on the registered session: when its attach
// made that one, it attaches a second for itself. Two calls on one tab
// therefore never share a session, and detaching one never breaks the
// other.
//
// Clean-up commands wait at most `kPageCleanupLimit` for their reply and
// are sent whatever the call's stop or deadline (a stopped call's session
// goes too); their failures are not reported (a closed connection took its
// sessions with it).

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

inline constexpr std::chrono::seconds kPageCleanupLimit{2};

// Whether the connection keeps `session_id` past the call that attached it:
// the registered page session of a target, or a target's reduced-motion
// session.
bool cdp_connection_keeps_session(CdpConnection& connection, std::string_view session_id);

// "Target.detachFromTarget" for `session_id`, on the browser's own session,
// within `kPageCleanupLimit` and no call's stop; the failure text, if any.
std::expected<void, std::string> cdp_detach_page_session(CdpConnection& connection, std::string_view session_id);

// One page session a call attached. Moving hands the duty on; the guard
// detaches its session when it goes unless the connection keeps it by then.
class AttachedPageSession {
 public:
  AttachedPageSession() = default;
  AttachedPageSession(std::shared_ptr<CdpConnection> connection, std::string session_id);
  AttachedPageSession(AttachedPageSession&& other) noexcept;
  AttachedPageSession& operator=(AttachedPageSession&& other) noexcept;
  AttachedPageSession(const AttachedPageSession&) = delete;
  AttachedPageSession& operator=(const AttachedPageSession&) = delete;
  ~AttachedPageSession();

  const std::string& id() const { return session_id_; }
  // Detaches now (unless kept); afterwards the guard holds nothing.
  void release();

 private:
  std::shared_ptr<CdpConnection> connection_;
  std::string session_id_;
};

// A page session of the call's own on `target_id` (`cdp_attach_to_target`,
// whose refusals are passed on): when the attach registered its session as
// the target's page session, a second attach gives the call its own.
std::expected<AttachedPageSession, BrowserRefusal> attach_call_page_session(
    const std::shared_ptr<CdpConnection>& connection, std::string_view target_id, const CdpCallWait& wait = {});

// What a call turned on in one page session, turned off again when the
// guard goes: each domain's "<Domain>.disable" and each added command, in
// the order they were added. A domain is added before the command that
// turns it on is sent (a time-out may leave it on).
class SessionDomainsOff {
 public:
  SessionDomainsOff(CdpConnection& connection, std::string session_id)
      : connection_(connection), session_id_(std::move(session_id)) {}
  SessionDomainsOff(const SessionDomainsOff&) = delete;
  SessionDomainsOff& operator=(const SessionDomainsOff&) = delete;
  ~SessionDomainsOff() { turn_off(); }

  // "DOM", "Accessibility", ... once each.
  void add_domain(std::string_view domain);
  // Any other command that undoes a setting ("Target.setAutoAttach" with
  // autoAttach false); added again, it is sent again.
  void add_command(std::string method, Json params);
  // Sends everything now, in order; afterwards nothing is left.
  void turn_off();

 private:
  CdpConnection& connection_;
  std::string session_id_;
  std::vector<std::pair<std::string, Json>> undo_;
};

// Adds "Target.setAutoAttach" {"autoAttach": false, "waitForDebuggerOnStart":
// false, "flatten": true}: add it before auto-attach is turned on.
void add_auto_attach_off(SessionDomainsOff& off);
// Adds "Target.detachFromTarget" {"sessionId": frame_session} (sent on the
// page session that auto-attached the frame).
void add_frame_detach(SessionDomainsOff& off, std::string_view frame_session);

}  // namespace zor::driver::core::browser
