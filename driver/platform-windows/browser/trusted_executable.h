#pragma once

// The one browser an isolated launch may run on this host: the binary of
// Debian's `chromium` package (lib/chromium/chromium under the system
// prefix), not the package's bin/chromium launcher, a shell script that
// sources the package's configuration folder. It counts only while the
// binary is a regular file (no link) owned by the trusted account and not
// writable by group or others, and every folder above it likewise: nobody
// but that account can have put it there or can swap it.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace zor::driver::platform_windows::browser {

inline constexpr std::string_view kSystemPrefix = "/usr";
inline constexpr std::string_view kChromiumBinary = "lib/chromium/chromium";
inline constexpr std::string_view kNoTrustedExecutableText =
    "no vendor-signed protected Chromium executable is available for isolated launch";

// `prefix`/lib/chromium/chromium when it and all its parent folders pass
// the checks for `owner`; else kNoTrustedExecutableText.
std::expected<std::string, std::string> resolve_trusted_chromium(std::string_view prefix = kSystemPrefix,
                                                                 uid_t owner = 0);

}  // namespace zor::driver::platform_windows::browser
