#include "platform/host/trusted_chromium.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zor::platform::host {
namespace {

bool trusted_entry(const std::filesystem::path& path, uid_t owner, bool folder) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return false;
  if (folder ? !S_ISDIR(seen.st_mode) : !S_ISREG(seen.st_mode)) return false;  // a link is neither
  if (seen.st_uid != owner) return false;
  if ((seen.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (!folder && (seen.st_mode & S_IXUSR) == 0) return false;
  return true;
}

}  // namespace

std::optional<std::string> trusted_chromium_binary(std::string_view prefix, uid_t owner) {
  const std::filesystem::path binary = std::filesystem::path(std::string(prefix)) / std::string(kChromiumBinary);
  // Only an absolute path without "." or ".." names one entry for every
  // reader.
  bool plain = binary.is_absolute();
  for (const auto& part : binary.relative_path()) {
    plain = plain && part != "." && part != ".." && !part.empty();
  }
  if (!plain || !trusted_entry(binary, owner, false)) return std::nullopt;
  for (auto folder = binary.parent_path();; folder = folder.parent_path()) {
    if (!trusted_entry(folder, owner, true)) return std::nullopt;
    if (folder == folder.root_path()) break;
  }
  return binary.string();
}

}  // namespace zor::platform::host
