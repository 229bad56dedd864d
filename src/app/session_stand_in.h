#pragma once

// Stand-in for the account session, until the session module replaces it:
// only what the device link reads of it, the active account's sign-in
// token. It checks nothing: whatever token it holds is the active one.

#include <mutex>
#include <optional>
#include <string>

namespace zor::app {

struct Session {
  std::mutex mutex;
  std::optional<std::string> active_token;  // none: no account is active
};

// A copy of the active account's token, the lock held only for the copy.
inline std::optional<std::string> session_active_token(Session& session) {
  std::lock_guard lock(session.mutex);
  return session.active_token;
}

}  // namespace zor::app
