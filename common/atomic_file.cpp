#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

namespace zor {
namespace {

std::string system_reason(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string temp_name(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // A forked child would draw its parent's names: it seeds its own.
  static thread_local pid_t seeded_for = ::getpid();
  if (const pid_t now = ::getpid(); now != seeded_for) {
    rng.seed(std::random_device{}());
    seeded_for = now;
  }
  char suffix[17];
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = rng();
  for (int i = 0; i < 16; ++i) {
    suffix[i] = kHex[(bits >> (i * 4)) & 0xf];
  }
  suffix[16] = '\0';
  return "." + target.filename().string() + "." + suffix + ".tmp";
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A name already taken (a temporary file left by a writer that died, or
  // one of a forked process drawing the same names) gives way to the next.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / temp_name(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return std::unexpected("cannot create " + temp.string() + ": " + system_reason(errno));
  }
  auto fail = [&](std::string_view step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::string(step) + " " + path.string() + ": " + system_reason(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // Keep the mode of a file being replaced.
  struct stat existing{};
  if (::stat(path.c_str(), &existing) == 0) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  if (::fsync(fd) != 0) {
    return fail("cannot flush");
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected("cannot close " + path.string() + ": " + system_reason(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + system_reason(error));
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::string, BoundedReadError> read_file_bounded(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected(BoundedReadError::cannot_open);
  }
  std::string text;
  char buffer[8192];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > max_bytes) {
      return std::unexpected(BoundedReadError::too_large);
    }
  }
  if (file.bad()) {
    return std::unexpected(BoundedReadError::read_failed);
  }
  return text;
}

}  // namespace zor
