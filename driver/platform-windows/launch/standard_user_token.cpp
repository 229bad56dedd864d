#include "driver/platform-windows/launch/standard_user_token.h"

#include <vector>

#include "driver/platform-windows/desktop_session/session_facts.h"

namespace zor::driver::platform_windows::launch {
namespace {

std::string step_failure(platform::Platform& platform, std::string_view step, const platform::OsError& error) {
  return std::string(step) + desktop_session::windows_error_text(platform.errors(), error.code);
}

// Closes a Safer level when the build is done with it.
struct SaferLevelCloser {
  platform::Platform& platform;
  platform::SaferLevelHandle level;
  ~SaferLevelCloser() {
    if (level) (void)platform.processes().safer_close_level(level);
  }
};

}  // namespace

StandardUserTokenHandle::~StandardUserTokenHandle() {
  if (token_) (void)platform_->processes().close_token(token_);
}

StandardUserTokenCache& standard_user_token_cache() {
  static StandardUserTokenCache cache;
  return cache;
}

std::expected<std::optional<StandardUserToken>, std::string> build_standard_user_token(platform::Platform& platform,
                                                                                       StandardUserTokenCache& cache) {
  auto& processes = platform.processes();
  const auto elevation = processes.current_process_token_elevation();
  if (!elevation)
    return std::unexpected(step_failure(platform, "could not read the driver's token elevation: ", elevation.error()));
  const auto integrity = processes.current_process_integrity_level();
  if (!integrity) {
    return std::unexpected(step_failure(platform, "could not read the driver's integrity level: ", integrity.error()));
  }
  const bool elevated = elevation->elevated || elevation->type == platform::token_elevation_type::full ||
                        *integrity >= platform::integrity_level::high;
  if (!elevated) return std::optional<StandardUserToken>{};

  std::lock_guard lock(cache.mutex);
  if (cache.token) return std::optional<StandardUserToken>{cache.token};
  const auto level = processes.safer_create_level(platform::kSaferScopeUser, platform::kSaferLevelNormalUser);
  if (!level) return std::unexpected(step_failure(platform, "SaferCreateLevel failed: ", level.error()));
  SaferLevelCloser closer{platform, *level};
  const auto token = processes.safer_compute_token_from_level(*level);
  if (!token) return std::unexpected(step_failure(platform, "SaferComputeTokenFromLevel failed: ", token.error()));
  // Owned from here on: a failure below closes it.
  auto owned = std::make_shared<const StandardUserTokenHandle>(platform, *token);
  if (auto lowered = processes.set_token_integrity_level(*token, platform::integrity_level::medium); !lowered) {
    return std::unexpected(step_failure(platform, "could not lower the token to Medium integrity: ", lowered.error()));
  }
  const std::vector<std::u16string> privileges(std::begin(kRemovedPrivileges), std::end(kRemovedPrivileges));
  if (auto removed = processes.remove_token_privileges(*token, privileges); !removed) {
    return std::unexpected(step_failure(platform, "AdjustTokenPrivileges failed: ", removed.error()));
  }
  cache.token = owned;
  return std::optional<StandardUserToken>{std::move(owned)};
}

}  // namespace zor::driver::platform_windows::launch
