#include "driver/core/authz/trusted_sessions.h"

#include <utility>
#include <vector>

namespace zor::driver::core::authz {

namespace {

using Context = std::shared_ptr<const SessionAuthorizationContext>;

}  // namespace

void TrustedSessionTable::enter(const TrustedSessionKey& key, Context context) {
  if (!context) {
    return;
  }
  std::vector<Context> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const auto& authorization = it->second->authorization;
    if (!authorization ||
        session_authorization_current_state(*authorization).kind != SessionAuthorizationState::Kind::active) {
      dropped.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  auto [it, inserted] = sessions_.try_emplace(key, context);
  if (!inserted) {
    dropped.push_back(std::exchange(it->second, std::move(context)));
  }
}

Context TrustedSessionTable::find(const TrustedSessionKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  return it != sessions_.end() ? it->second : nullptr;
}

std::size_t TrustedSessionTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void revoke_trusted_session(TrustedSessionTable& table, const TrustedSessionHandle& handle) {
  if (handle.runtime_id != table.runtime_id_) {
    return;
  }
  decltype(table.sessions_)::node_type removed;  // released after the lock
  std::lock_guard lock(table.mutex_);
  removed = table.sessions_.extract(handle.key);
  if (removed && removed.mapped()->authorization) {
    revoke_session_authorization(*removed.mapped()->authorization);
  }
}

void revoke_all_trusted_sessions(TrustedSessionTable& table) {
  decltype(table.sessions_) removed;  // released after the lock
  std::lock_guard lock(table.mutex_);
  for (auto& [key, context] : table.sessions_) {
    if (context->authorization) {
      revoke_session_authorization(*context->authorization);
    }
  }
  removed.swap(table.sessions_);
}

}  // namespace zor::driver::core::authz
