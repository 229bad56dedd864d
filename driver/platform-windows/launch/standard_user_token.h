#pragma once

// The standard-user token an elevated driver starts applications with, so
// that what it starts for the person runs as the person would start it: a
// token of the driver's own derived through the Safer normal-user level,
// lowered to Medium integrity, with the privileges of a fixed list removed.
// Made once per cache (the process-wide one in the program) and shared;
// the token is closed when its last holder lets it go.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zor::driver::platform_windows::launch {

// An open standard-user token; closed with the desktop's CloseHandle when
// the last shared reference goes. The platform must outlive it.
class StandardUserTokenHandle {
 public:
  StandardUserTokenHandle(platform::Platform& platform, platform::TokenHandle token)
      : platform_(&platform), token_(token) {}
  ~StandardUserTokenHandle();
  StandardUserTokenHandle(const StandardUserTokenHandle&) = delete;
  StandardUserTokenHandle& operator=(const StandardUserTokenHandle&) = delete;

  platform::TokenHandle get() const { return token_; }

 private:
  platform::Platform* platform_;
  platform::TokenHandle token_;
};
using StandardUserToken = std::shared_ptr<const StandardUserTokenHandle>;

// The privileges removed from the token.
inline constexpr std::u16string_view kRemovedPrivileges[] = {
    u"SeDebugPrivilege",       u"SeTakeOwnershipPrivilege",      u"SeBackupPrivilege",
    u"SeRestorePrivilege",     u"SeLoadDriverPrivilege",         u"SeTcbPrivilege",
    u"SeSecurityPrivilege",    u"SeSystemEnvironmentPrivilege",  u"SeImpersonatePrivilege",
    u"SeCreateTokenPrivilege", u"SeAssignPrimaryTokenPrivilege", u"SeManageVolumePrivilege",
    u"SeRelabelPrivilege",
};

// Where a made token is kept: the first one made stays for good; a failed
// attempt keeps nothing, so a later call tries again.
struct StandardUserTokenCache {
  std::mutex mutex;
  StandardUserToken token;
};
// The process-wide one.
StandardUserTokenCache& standard_user_token_cache();

// No token (nothing) when the driver is not elevated: its token is not
// elevated, its elevation type is not full and its integrity level is
// below High. Otherwise the cached token, made on first use. Fails with the
// step that failed and its error text: "could not read the driver's token
// elevation: ", "could not read the driver's integrity level: ",
// "SaferCreateLevel failed: ", "SaferComputeTokenFromLevel failed: ",
// "could not lower the token to Medium integrity: ",
// "AdjustTokenPrivileges failed: ". Blocks for the system calls.
std::expected<std::optional<StandardUserToken>, std::string> build_standard_user_token(
    platform::Platform& platform, StandardUserTokenCache& cache = standard_user_token_cache());

}  // namespace zor::driver::platform_windows::launch
