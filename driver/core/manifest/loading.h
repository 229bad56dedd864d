#pragma once

// Loading a capability manifest: one file of the host's file system, read
// once, parsed, checked step by step and turned into the immutable shared
// `authz::CapabilityManifest`. The first failing step ends the load with its
// text; nothing partial is produced and nothing is kept between loads.
//
// The order of the steps is part of the behaviour (it decides which text a
// manifest with several faults gets): read; parse; version; mode and
// lifetimes; the two durations and their bounds; the decision sets (allow,
// deny, the legacy ask merged into deny, allow not empty, allow and deny
// disjoint); existing-profile windows; browser profiles; origins; desktop
// applications; application identities; desktop windows; files; clipboard;
// terminable processes; configuration changes; computer history; the tools
// an origin-scoped manifest may not allow; the digest; the expiry.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zor {
class Clock;
}  // namespace zor

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::authz {
struct CapabilityManifest;
}  // namespace zor::driver::core::authz

namespace zor::driver::core::manifest {

using LoadedManifest = std::expected<std::shared_ptr<const authz::CapabilityManifest>, std::string>;

// The largest manifest file read, as for YAML policy files.
inline constexpr std::size_t kMaxManifestBytes = 4u * 1024u * 1024u;

// Reads `path` from the host file system and loads it. `platform` is the
// desktop whose file system the `files` and `apps` paths are resolved on;
// `clock` gives the load time the expiry counts from. Texts show the path as
// supplied, invalid UTF-8 replaced by U+FFFD. An unreadable file gives
// "failed to read capability manifest {path}: {system text} (os error N)"; a
// file larger than `kMaxManifestBytes` is refused in the same form.
LoadedManifest load_capability_manifest(const std::filesystem::path& path, platform::Platform& platform,
                                        const Clock& clock);

// The steps after reading, on bytes already read; `shown_path` is the path
// as the texts show it.
LoadedManifest load_capability_manifest_bytes(std::string_view shown_path, std::string_view bytes,
                                              platform::Platform& platform, const Clock& clock);

// A duration of `expires_after` or `idle_timeout` in whole seconds: a
// decimal number (optional "+", leading zeros allowed, at most 64 bits) and
// one unit letter, "s", "m" or "h"; surrounding white space ignored. The
// product saturates. Texts quote the value as given.
std::expected<std::uint64_t, std::string> parse_manifest_duration(std::string_view text);

// SHA-256, as 64 lowercase hexadecimal digits, over the version's label
// ("zor-driver-capability-manifest" from version 3,
// "zor-driver-session-policy" before), "-v", the version in decimal, one
// zero byte, then the file's bytes.
std::string capability_manifest_digest(std::uint32_t version, std::string_view bytes);

}  // namespace zor::driver::core::manifest
