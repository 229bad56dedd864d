#include "driver/core/health/build_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "common/sha256.h"
#include "driver/core/daemon/health.h"

#ifndef ZOR_GIT_SHA
#define ZOR_GIT_SHA ""
#endif

namespace zor::driver::core::health {
namespace {

// Closes the descriptor it holds.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Json to_json(const BuildInfo& info) {
  Json out = Json::object();
  out["version"] = info.version;
  out["git_sha"] = info.git_sha;
  out["exe_sha256"] = info.exe_sha256;
  return out;
}

std::string_view build_git_sha() { return ZOR_GIT_SHA; }

std::optional<std::string> file_sha256(const std::string& path) {
  int opened = -1;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return std::nullopt;
  const FileDescriptor file(opened);
  // On the heap for this one computation.
  const auto buffer = std::make_unique<std::uint8_t[]>(kFingerprintChunkBytes);
  Sha256Stream digest;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.get(), kFingerprintChunkBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(got)));
  }
  return digest.finish_hex();
}

std::optional<std::string> running_executable_path() { return std::string("/proc/self/exe"); }

ExecutableFingerprint::ExecutableFingerprint(Locate locate, Hash hash)
    : locate_(std::move(locate)), hash_(std::move(hash)) {}

const std::optional<std::string>& ExecutableFingerprint::get() const {
  std::call_once(once_, [this] {
    const std::optional<std::string> path = locate_ ? locate_() : std::nullopt;
    if (path && hash_) digest_ = hash_(*path);
  });
  return digest_;
}

const ExecutableFingerprint& process_executable_fingerprint() {
  static const auto* fingerprint = new ExecutableFingerprint();
  return *fingerprint;
}

const std::optional<std::string>& executable_sha256() { return process_executable_fingerprint().get(); }

BuildInfo build_info(const ExecutableFingerprint& fingerprint) {
  const std::optional<std::string>& digest = fingerprint.get();
  return BuildInfo{std::string(daemon::kDriverVersion), std::string(build_git_sha()), digest ? *digest : std::string()};
}

}  // namespace zor::driver::core::health
