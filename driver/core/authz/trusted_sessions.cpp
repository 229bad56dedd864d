#include "driver/core/authz/trusted_sessions.h"

#include <utility>
#include <vector>

namespace zor::driver::core::authz {

namespace {

using Context = std::shared_ptr<const SessionAuthorizationContext>;

// A context counts while its authorization is still active; one without a
// record never does.
bool trusted_context_is_live(const SessionAuthorizationContext& context) {
  return context.authorization &&
         session_authorization_current_state(*context.authorization).kind == SessionAuthorizationState::Kind::active;
}

}  // namespace

void TrustedSessionTable::purge_lapsed_locked(std::vector<Context>& dropped) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (!trusted_context_is_live(*it->second)) {
      dropped.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void TrustedSessionTable::enter(const TrustedSessionKey& key, Context context) {
  if (!context) {
    return;
  }
  std::vector<Context> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  purge_lapsed_locked(dropped);
  auto [it, inserted] = sessions_.try_emplace(key, context);
  if (!inserted) {
    dropped.push_back(std::exchange(it->second, std::move(context)));
  }
}

std::optional<TrustedSessionRefusal> TrustedSessionTable::bind(const TrustedSessionKey& key,
                                                               std::string_view public_session,
                                                               std::string_view transport_session,
                                                               const std::function<Context()>& make) {
  std::vector<Context> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  purge_lapsed_locked(dropped);
  if (sessions_.contains(key)) {
    return TrustedSessionRefusal::connection_already_bound;
  }
  for (const auto& [entered, context] : sessions_) {
    if ((context->public_session && *context->public_session == public_session) ||
        (context->session_identity && *context->session_identity == transport_session)) {
      return TrustedSessionRefusal::session_already_bound;
    }
  }
  Context context = make();
  if (!context) {
    return TrustedSessionRefusal::no_live_context;
  }
  sessions_.insert_or_assign(key, std::move(context));
  return std::nullopt;
}

std::expected<Context, TrustedSessionRefusal> TrustedSessionTable::resolve(const TrustedSessionKey& key,
                                                                           const RuntimeIdentifier& generation,
                                                                           std::string_view public_session,
                                                                           std::string_view transport_session) {
  Context expired;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) {
    return std::unexpected(TrustedSessionRefusal::no_live_context);
  }
  const SessionAuthorizationContext& context = *it->second;
  if (context.runtime_id != generation) {
    return std::unexpected(TrustedSessionRefusal::other_generation);
  }
  if (!trusted_context_is_live(context)) {
    expired = std::move(it->second);
    sessions_.erase(it);
    return std::unexpected(TrustedSessionRefusal::context_expired);
  }
  if (!context.public_session || *context.public_session != public_session || !context.session_identity ||
      *context.session_identity != transport_session) {
    return std::unexpected(TrustedSessionRefusal::session_mismatch);
  }
  return it->second;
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

void revoke_trusted_host_lease(TrustedSessionTable& table, const RuntimeIdentifier& generation,
                               const TrustedSessionKey& host_lease) {
  if (generation != table.runtime_id_) {
    return;
  }
  std::vector<Context> removed;  // released after the lock
  std::lock_guard lock(table.mutex_);
  for (auto it = table.sessions_.begin(); it != table.sessions_.end();) {
    const auto& trusted = it->second->trusted;
    if (trusted && trusted->host_lease == host_lease) {
      if (it->second->authorization) {
        revoke_session_authorization(*it->second->authorization);
      }
      removed.push_back(std::move(it->second));
      it = table.sessions_.erase(it);
    } else {
      ++it;
    }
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
