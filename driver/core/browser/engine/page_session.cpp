#include "driver/core/browser/engine/page_session.h"

#include <algorithm>
#include <mutex>

#include "driver/core/browser/engine/targets.h"

namespace zor::driver::core::browser {

bool cdp_connection_keeps_session(CdpConnection& connection, std::string_view session_id) {
  CdpSharedState& shared = *connection.shared;
  {
    std::lock_guard lock(shared.sessions.mutex);
    if (shared.sessions.map.find(std::string(session_id)) != shared.sessions.map.end()) return true;
  }
  std::lock_guard lock(shared.motion_sessions.mutex);
  return std::any_of(shared.motion_sessions.map.begin(), shared.motion_sessions.map.end(),
                     [&](const auto& entry) { return entry.second == session_id; });
}

std::expected<void, std::string> cdp_detach_page_session(CdpConnection& connection, std::string_view session_id) {
  Json params = Json::object();
  params["sessionId"] = session_id;
  auto sent = cdp_send_command(connection, "Target.detachFromTarget", params, std::nullopt, kPageCleanupLimit);
  if (!sent) return std::unexpected(std::move(sent.error().text));
  return {};
}

AttachedPageSession::AttachedPageSession(std::shared_ptr<CdpConnection> connection, std::string session_id)
    : connection_(std::move(connection)), session_id_(std::move(session_id)) {}

AttachedPageSession::AttachedPageSession(AttachedPageSession&& other) noexcept
    : connection_(std::move(other.connection_)), session_id_(std::move(other.session_id_)) {
  other.connection_.reset();
  other.session_id_.clear();
}

AttachedPageSession& AttachedPageSession::operator=(AttachedPageSession&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    session_id_ = std::move(other.session_id_);
    other.connection_.reset();
    other.session_id_.clear();
  }
  return *this;
}

AttachedPageSession::~AttachedPageSession() { release(); }

void AttachedPageSession::release() {
  std::shared_ptr<CdpConnection> connection = std::move(connection_);
  connection_.reset();
  if (connection && !session_id_.empty() && !connection->shared->closed.load() &&
      !cdp_connection_keeps_session(*connection, session_id_)) {
    (void)cdp_detach_page_session(*connection, session_id_);
  }
  session_id_.clear();
}

std::expected<AttachedPageSession, BrowserRefusal> attach_call_page_session(
    const std::shared_ptr<CdpConnection>& connection, std::string_view target_id, const CdpCallWait& wait) {
  auto first = cdp_attach_to_target(*connection, target_id, wait);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!cdp_connection_keeps_session(*connection, *first)) {
    return AttachedPageSession(connection, std::move(*first));
  }
  // The attach made the target's registered page session: the connection
  // keeps it, and the call gets one of its own.
  auto own = cdp_attach_to_target(*connection, target_id, wait);
  if (!own) return std::unexpected(std::move(own.error()));
  return AttachedPageSession(connection, std::move(*own));
}

void SessionDomainsOff::add_domain(std::string_view domain) {
  std::string method = std::string(domain) + ".disable";
  for (const auto& entry : undo_) {
    if (entry.first == method) return;
  }
  undo_.emplace_back(std::move(method), Json::object());
}

void SessionDomainsOff::add_command(std::string method, Json params) {
  undo_.emplace_back(std::move(method), std::move(params));
}

void SessionDomainsOff::turn_off() {
  std::vector<std::pair<std::string, Json>> undo = std::move(undo_);
  undo_.clear();
  for (const auto& [method, params] : undo) {
    if (connection_.shared->closed.load()) return;
    (void)cdp_send_command(connection_, method, params, session_id_, kPageCleanupLimit);
  }
}

void add_auto_attach_off(SessionDomainsOff& off) {
  Json params = Json::object();
  params["autoAttach"] = false;
  params["waitForDebuggerOnStart"] = false;
  params["flatten"] = true;
  off.add_command("Target.setAutoAttach", std::move(params));
}

void add_frame_detach(SessionDomainsOff& off, std::string_view frame_session) {
  Json params = Json::object();
  params["sessionId"] = frame_session;
  off.add_command("Target.detachFromTarget", std::move(params));
}

}  // namespace zor::driver::core::browser
