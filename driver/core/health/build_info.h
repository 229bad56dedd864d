#pragma once

// Which build is running: the driver's version, the source revision it was
// made from and a fingerprint of the running program's own file.
//
// The version is the driver's one constant (`daemon::kDriverVersion`). The
// revision comes from the build definition `ZOR_GIT_SHA` (CMake cache
// variable of the same name) and is empty when the build sets none. The
// fingerprint is the SHA-256 of the running executable, computed once per
// process, on first request, and kept, an unreadable file included ("none",
// reported as the empty text): it is never retried, and replacing the file
// later changes nothing. The file is read here, not through the platform
// seam: it is this host's own program, not a desktop facility.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::health {

// The size of one read of the executable.
inline constexpr std::size_t kFingerprintChunkBytes = 64 * 1024;

struct BuildInfo {
  std::string version;
  std::string git_sha;
  // 64 lowercase hexadecimal digits, or empty when the file could not be read.
  std::string exe_sha256;

  bool operator==(const BuildInfo&) const = default;
};

// {"version","git_sha","exe_sha256"}, in that order, all strings.
Json to_json(const BuildInfo& info);

// The source revision of this build; empty unless the build defines one.
std::string_view build_git_sha();

// The SHA-256 of the file at `path` in lowercase hexadecimal, read from the
// start in chunks of `kFingerprintChunkBytes` until a read returns nothing;
// nothing when the file cannot be opened or a read fails.
std::optional<std::string> file_sha256(const std::string& path);

// procfs's name for the running program's image. Opening it opens the file
// this process was started from, even after a new file took its path.
std::optional<std::string> running_executable_path();

// A slot filled once with the digest of a file: the first `get` locates the
// file and hashes it while threads that ask at the same time wait for its
// answer; every later `get` reads the slot without locking.
class ExecutableFingerprint {
 public:
  using Locate = std::function<std::optional<std::string>()>;
  using Hash = std::function<std::optional<std::string>(const std::string& path)>;

  explicit ExecutableFingerprint(Locate locate = running_executable_path, Hash hash = file_sha256);

  // The digest, or nothing for "none".
  const std::optional<std::string>& get() const;

 private:
  Locate locate_;
  Hash hash_;
  mutable std::once_flag once_;
  mutable std::optional<std::string> digest_;
};

// The process's slot, over the running program.
const ExecutableFingerprint& process_executable_fingerprint();

// The process's fingerprint: hexadecimal text, or nothing for "none".
const std::optional<std::string>& executable_sha256();

// The version, the revision and a copy of the slot's answer ("none" as "").
BuildInfo build_info(const ExecutableFingerprint& fingerprint = process_executable_fingerprint());

}  // namespace zor::driver::core::health
