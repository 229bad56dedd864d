#include "src/files/transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "common/utf8.h"
#include "infra/device-core/http_client.h"

namespace zor::app::files {

namespace dc = ::zor::infra::device_core;

namespace {

// No time limit of the client's own (its 30 s to connect stay).
constexpr std::chrono::hours kNoLimit{24 * 365 * 100};

const char* type_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::string: return "string";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string shown = type_words(value);
  if (value.is_number() || value.is_boolean()) shown += " `" + compact(value) + "`";
  if (value.is_string()) shown += " \"" + value.get<std::string>() + "\"";
  return "invalid type: " + shown + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> headers_of(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map of header names to values"));
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, header] : value.items()) {
    auto text = text_of(header);
    if (!text) return std::unexpected(text.error());
    headers.emplace_back(name, std::move(*text));
  }
  return headers;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A link the request line can carry: no control character, blank or DEL
// (one would split the request or forge a header).
bool sendable(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The text holds no NUL: the file system could not name it.
bool nameable(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Opens the folder `path` (following links: it is the person's own).
int open_folder(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole of a plain file, or none (missing, a folder, a pipe or device,
// no access). Opened without blocking, so a pipe cannot hold the call.
std::optional<std::string> read_plain_file(const std::string& path) {
  if (!nameable(path)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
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
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::expected<Send, std::string> read_send(const Json& value) {
  Send send;
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 2 or 3 elements");
    }
    auto path = text_of(value[0]);
    if (!path) return std::unexpected(path.error());
    auto url = text_of(value[1]);
    if (!url) return std::unexpected(url.error());
    send.path = std::move(*path);
    send.url = std::move(*url);
    if (value.size() == 3) {
      auto headers = headers_of(value[2]);
      if (!headers) return std::unexpected(headers.error());
      send.headers = std::move(*headers);
    }
    return send;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a record with path, url and headers"));
  const Json* path = find_member(value, "path");
  if (path == nullptr) return std::unexpected(std::string("missing field `path`"));
  auto path_text = text_of(*path);
  if (!path_text) return std::unexpected(path_text.error());
  const Json* url = find_member(value, "url");
  if (url == nullptr) return std::unexpected(std::string("missing field `url`"));
  auto url_text = text_of(*url);
  if (!url_text) return std::unexpected(url_text.error());
  send.path = std::move(*path_text);
  send.url = std::move(*url_text);
  if (const Json* headers = find_member(value, "headers"); headers != nullptr) {
    auto read = headers_of(*headers);
    if (!read) return std::unexpected(read.error());
    send.headers = std::move(*read);
  }
  return send;
}

std::optional<std::string> last_name_component(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string_view last;
  bool any = false;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const std::string_view component = path.substr(start, i - start);
    if (component.empty() || component == ".") continue;
    last = component;
    any = true;
  }
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

std::string download_file_name(std::string_view name) { return last_name_component(name).value_or("download"); }

std::string numbered_name(std::string_view file_name, std::uint64_t n) {
  const std::size_t dot = file_name.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = split ? file_name.substr(0, dot) : file_name;
  const std::string_view extension = split ? file_name.substr(dot) : std::string_view{};
  std::string candidate(stem);
  candidate += ' ';
  candidate += std::to_string(n);
  candidate += extension;
  return candidate;
}

std::optional<std::string> home_from_environment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

boost::asio::awaitable<std::expected<std::string, std::string>> save_download(std::string url, std::string name) {
  co_return co_await save_download_to(std::move(url), std::move(name), home_from_environment());
}

boost::asio::awaitable<std::expected<std::string, std::string>> save_download_to(std::string url, std::string name,
                                                                                 std::optional<std::string> home,
                                                                                 const Clock& clock) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    co_return std::unexpected(std::string("That isn't a link Vorn can save from."));
  }
  if (!sendable(url)) co_return std::unexpected(name + " didn't download. Check the internet connection.");
  dc::HttpClient client(clock);
  client.request_limit = kNoLimit;
  dc::HttpRequest request;
  request.url = url;
  request.redirects = 10;
  auto opened = co_await client.open(std::move(request));
  if (!opened) co_return std::unexpected(name + " didn't download. Check the internet connection.");
  const unsigned status = opened->head().status;
  if (status < 200 || status > 299) {
    co_return std::unexpected(name + " didn't download (" + std::to_string(status) + "). Try again.");
  }
  auto body = co_await opened->read_all(std::numeric_limits<std::size_t>::max());
  if (!body) co_return std::unexpected(name + " didn't finish downloading. Try again.");
  if (!home) co_return std::unexpected(std::string("No home folder to save into."));

  const std::filesystem::path folder = std::filesystem::path(*home) / "Downloads";
  const std::string file_name = download_file_name(name);
  const std::string failed = "Couldn't save " + file_name + " to Downloads.";
  if (!nameable(*home) || !nameable(file_name)) co_return std::unexpected(failed);
  const int dir = open_folder(folder);
  if (dir < 0) co_return std::unexpected(failed);

  // The first free name: anything found there (a link's target included)
  // takes it. The exclusive create is the final check: a name taken
  // meanwhile, or a link planted there (dangling or not), moves on to the
  // next number and is never followed or replaced.
  std::string chosen;
  int fd = -1;
  for (std::uint64_t n = 1;; ++n) {
    chosen = n == 1 ? file_name : numbered_name(file_name, n);
    struct stat st {};
    if (::fstatat(dir, chosen.c_str(), &st, 0) == 0) continue;
    fd = ::openat(dir, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    if (errno == EEXIST || errno == ELOOP) continue;
    break;
  }
  ::close(dir);
  if (fd < 0) co_return std::unexpected(failed);
  const bool written = write_all(fd, *body);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) co_return std::unexpected(failed);
  co_return (folder / chosen).string();
}

boost::asio::awaitable<std::expected<std::uint16_t, std::string>> upload_file(Send send, const Clock& clock) {
  if (send.url.size() < 8 || !send.url.starts_with("https://")) {
    co_return std::unexpected(std::string("That isn't a storage link."));
  }
  const std::string display = last_name_component(send.path).value_or("");
  auto bytes = read_plain_file(send.path);
  if (!bytes) co_return std::unexpected("Couldn't read " + display + ".");

  if (!sendable(send.url)) co_return std::unexpected(display + " didn't upload. Check the internet connection.");
  dc::HttpClient client(clock);
  client.request_limit = kNoLimit;
  dc::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(send.url);
  for (auto& [name, value] : send.headers) request.headers.push_back({std::move(name), std::move(value), false});
  request.body = std::move(*bytes);
  auto opened = co_await client.open(std::move(request));
  if (!opened) co_return std::unexpected(display + " didn't upload. Check the internet connection.");
  co_return static_cast<std::uint16_t>(opened->head().status);
}

}  // namespace zor::app::files
