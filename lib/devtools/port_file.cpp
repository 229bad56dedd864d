#include "lib/devtools/port_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "lib/unicode/unicode.h"

namespace zor::devtools {
namespace {

// A port file holds a port and a path; anything this long is not one.
constexpr std::size_t kMaxPortFileBytes = 4096;

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Owned by this user, writable by no one else.
bool trusted(const struct stat& info) {
  return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> parse_port_file(std::string_view text) {
  const std::size_t first_break = text.find('\n');
  if (first_break == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view first = text.substr(0, first_break);
  if (!first.empty() && first.back() == '\r') {
    first.remove_suffix(1);
  }
  std::string_view rest = text.substr(first_break + 1);
  if (rest.empty()) {
    return std::nullopt;
  }
  std::string_view second = rest.substr(0, rest.find('\n'));
  if (!second.empty() && second.back() == '\r') {
    second.remove_suffix(1);
  }
  first = trim(first);
  if (!first.empty() && first.front() == '+') {
    first.remove_prefix(1);
  }
  if (first.empty()) {
    return std::nullopt;
  }
  std::uint32_t port = 0;
  for (const char c : first) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) {
      return std::nullopt;
    }
  }
  second = trim(second);
  if (second.empty() || second.front() != '/') {
    return std::nullopt;
  }
  return "ws://127.0.0.1:" + std::to_string(port) + std::string(second);
}

std::optional<std::string> read_devtools_endpoint(const std::filesystem::path& folder) {
  // The folder is opened once, not followed if it is a link, and the file
  // opened inside that very folder: nothing can be swapped between the
  // checks and the read.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    return std::nullopt;
  }
  struct stat folder_info {};
  if (fstat(dir, &folder_info) != 0 || !S_ISDIR(folder_info.st_mode) || !trusted(folder_info)) {
    close(dir);
    return std::nullopt;
  }
  const std::string name(kPortFileName);
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  close(dir);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  struct stat file_info {};
  bool ok = fstat(fd, &file_info) == 0 && S_ISREG(file_info.st_mode) && trusted(file_info);
  if (ok) {
    char buffer[kMaxPortFileBytes + 1];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.size() > kMaxPortFileBytes) {
        ok = false;
        break;
      }
    }
  }
  close(fd);
  if (!ok || !unicode::is_valid_utf8(text)) {
    return std::nullopt;
  }
  return parse_port_file(text);
}

}  // namespace zor::devtools
