#pragma once

// The one browser this host runs: the binary of Debian's `chromium` package
// (lib/chromium/chromium under the system prefix), not the package's
// bin/chromium launcher, a shell script that sources the package's
// configuration folder. It counts only while the binary is a regular file
// (no link) owned by the trusted account and not writable by group or
// others, and every folder above it likewise: nobody but that account can
// have put it there or can swap it. The driver's isolated launches and the
// person's own browser on the simulated desktop both start this one.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zor::platform::host {

inline constexpr std::string_view kSystemPrefix = "/usr";
inline constexpr std::string_view kChromiumBinary = "lib/chromium/chromium";

// `prefix`/lib/chromium/chromium when it and all its parent folders pass
// the checks for `owner`; nothing otherwise (a relative or dotted prefix
// included).
std::optional<std::string> trusted_chromium_binary(std::string_view prefix = kSystemPrefix, uid_t owner = 0);

}  // namespace zor::platform::host
