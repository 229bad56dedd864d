#pragma once

// The one browser an isolated launch may run on this host: Debian's
// root-owned Chromium binary, as platform/host/trusted_chromium.h checks
// it, with the refusal the launch gives when there is none.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/trusted_chromium.h"

namespace zor::driver::platform_windows::browser {

inline constexpr std::string_view kSystemPrefix = platform::host::kSystemPrefix;
inline constexpr std::string_view kChromiumBinary = platform::host::kChromiumBinary;
inline constexpr std::string_view kNoTrustedExecutableText =
    "no vendor-signed protected Chromium executable is available for isolated launch";

// `prefix`/lib/chromium/chromium when it and all its parent folders pass
// the checks for `owner`; else kNoTrustedExecutableText.
inline std::expected<std::string, std::string> resolve_trusted_chromium(std::string_view prefix = kSystemPrefix,
                                                                        uid_t owner = 0) {
  auto found = platform::host::trusted_chromium_binary(prefix, owner);
  if (!found) return std::unexpected(std::string(kNoTrustedExecutableText));
  return std::move(*found);
}

}  // namespace zor::driver::platform_windows::browser
