#include "driver/core/browser/consent_approvals.h"

namespace zor::driver::core::browser {

bool approval_identity_matches(const ProcessIdentity& approved, const ProcessIdentity& launched) {
  if (approved.pid != launched.pid || approved.start_time != launched.start_time) return false;
  if (approved.executable && launched.executable) return *approved.executable == *launched.executable;
  return true;
}

void BrowserConsentApprovals::approve(std::string_view session, std::int64_t pid, BrowserConsentApproval approval) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) found = sessions_.emplace(std::string(session), std::map<std::int64_t, BrowserConsentApproval>{}).first;
  found->second.insert_or_assign(pid, std::move(approval));
}

std::optional<BrowserConsentApproval> BrowserConsentApprovals::find(std::string_view session, std::int64_t pid) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return std::nullopt;
  const auto approval = found->second.find(pid);
  if (approval == found->second.end()) return std::nullopt;
  return approval->second;
}

bool BrowserConsentApprovals::remove_matching(std::string_view session, const ProcessIdentity& identity) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return false;
  const auto approval = found->second.find(identity.pid);
  if (approval == found->second.end() || !approval_identity_matches(approval->second.identity, identity)) return false;
  found->second.erase(approval);
  if (found->second.empty()) sessions_.erase(found);
  return true;
}

bool BrowserConsentApprovals::has_session(std::string_view session) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(session);
}

}  // namespace zor::driver::core::browser
