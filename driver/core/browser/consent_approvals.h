#pragma once

// The browser consent approvals: per driver session, per browser pid, the
// process a person approved the browser tools to work in. The attachment
// code fills it; the session end takes a session's approvals of the
// browsers it launched out again, each only while it still names the same
// process.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "driver/core/browser/platform_adapter.h"

namespace zor::driver::core::browser {

struct BrowserConsentApproval {
  ProcessIdentity identity;
  bool operator==(const BrowserConsentApproval&) const = default;
};

// Whether `approved` names the process `launched`: equal pids and start
// times (both absent counts as equal); the executables only when both are
// known.
bool approval_identity_matches(const ProcessIdentity& approved, const ProcessIdentity& launched);

class BrowserConsentApprovals {
 public:
  // Records (or replaces) the session's approval for `pid`.
  void approve(std::string_view session, std::int64_t pid, BrowserConsentApproval approval);
  std::optional<BrowserConsentApproval> find(std::string_view session, std::int64_t pid) const;
  // Removes the session's approval for `identity.pid` when it matches
  // `identity`, and the session's entry once it holds none; true when one
  // was removed.
  bool remove_matching(std::string_view session, const ProcessIdentity& identity);
  bool has_session(std::string_view session) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::int64_t, BrowserConsentApproval>, std::less<>> sessions_;
};

}  // namespace zor::driver::core::browser
