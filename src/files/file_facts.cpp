#include "src/files/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/base64.h"
#include "common/utf8.h"

namespace zor::app::files {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array<Row, 1> kTwo{{{"md", "text/markdown"}}};
constexpr std::array<Row, 10> kFour{{
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"json", "application/json"},
    {"html", "text/html"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};
constexpr std::array<Row, 16> kThree{{
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"zip", "application/zip"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
}};

constexpr std::string_view kFallback = "application/octet-stream";

template <std::size_t N>
std::string_view look_up(const std::array<Row, N>& rows, std::string_view key) {
  for (const auto& [extension, type] : rows) {
    if (extension == key) return type;
  }
  return kFallback;
}

// The last component of a path of this host ("/" separates; "." parts are
// passed over); none when it ends in no name ("", "/", "..").
std::optional<std::string_view> host_last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view component = path.substr(start, i - start);
    if (component.empty() || component == ".") continue;
    last = component;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> extension_of(std::string_view component) {
  if (component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = component.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

// `bytes` as UTF-8, each byte that starts no well-formed sequence replaced
// by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, i);
    if (step.valid) {
      text.append(bytes.substr(i, step.length));
      i += step.length;
    } else {
      text += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return text;
}

// The whole file when it is a plain file of at most the preview's limit;
// none otherwise or when it cannot be read. Opened without blocking.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kThumbLimit) {
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        bytes = std::move(content);
        break;
      }
      content.append(chunk, static_cast<std::size_t>(n));
      // Grown past the limit since it was measured: no preview.
      if (content.size() > kThumbLimit) break;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string_view media_type_for_extension(std::optional<std::string_view> extension) {
  if (!extension) return kFallback;
  const std::size_t size = extension->size();
  if (size != 2 && size != 3 && size != 4) return kFallback;
  char lowered[4];
  for (std::size_t i = 0; i < size; ++i) {
    const char c = (*extension)[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lowered, size);
  if (size == 2) return look_up(kTwo, key);
  if (size == 4) return look_up(kFour, key);
  return look_up(kThree, key);
}

std::vector<FileFact> collect_file_facts(const std::vector<std::string>& paths) {
  std::vector<FileFact> facts;
  for (const std::string& path : paths) {
    // A NUL names nothing the file system has.
    if (path.find('\0') != std::string::npos) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    // Plain files only: folders, and pipes or devices that a read would
    // wait on or never finish, are left out.
    if (!S_ISREG(st.st_mode)) continue;
    const auto component = host_last_component(path);
    if (!component) continue;
    FileFact fact;
    fact.path = path;
    fact.name = lossy_utf8(*component);
    fact.bytes = static_cast<std::uint64_t>(st.st_size);
    fact.media_type = std::string(media_type_for_extension(extension_of(*component)));
    if (fact.media_type.starts_with("image/") && fact.media_type != "image/heic" && fact.media_type != "image/heif" &&
        fact.bytes <= kThumbLimit) {
      if (auto bytes = read_small_file(path)) {
        std::string thumb = "data:" + fact.media_type + ";base64,";
        base64_append(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), thumb);
        fact.thumb = std::move(thumb);
      }
    }
    facts.push_back(std::move(fact));
  }
  return facts;
}

Json file_facts_json(const std::vector<FileFact>& facts) {
  Json list = Json::array();
  for (const FileFact& fact : facts) {
    Json record = Json::object();
    record["path"] = fact.path;
    record["name"] = fact.name;
    record["bytes"] = fact.bytes;
    record["mediaType"] = fact.media_type;
    record["thumb"] = fact.thumb ? Json(*fact.thumb) : Json(nullptr);
    list.push_back(std::move(record));
  }
  return list;
}

}  // namespace zor::app::files
