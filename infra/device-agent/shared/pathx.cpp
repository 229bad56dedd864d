#include "infra/device-agent/shared/pathx.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "infra/device-agent/shared/py_args.h"
#include "platform/host/folder_entries.h"

namespace zor::infra::device_agent::shared {

namespace {

// Nested links followed within one resolution before it gives up, as
// Windows does past 63.
constexpr int kMaxLinkDepth = 63;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_bare_drive(std::string_view text) { return text.size() == 2 && text[1] == ':' && ascii_letter(text[0]); }

bool rooted_prefix(std::string_view prefix) { return !prefix.empty() && prefix.back() == '/'; }

// The last name of a path, for the ".." rule of the link walk.
std::string_view last_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Cuts the next component off the front of `remainder`.
std::string_view next_component(std::string_view& remainder) {
  const std::size_t slash = remainder.find('/');
  const std::string_view component = remainder.substr(0, slash);
  remainder = slash == std::string_view::npos ? std::string_view() : remainder.substr(slash + 1);
  return component;
}

class HostPaths final : public PathHost {
 public:
  LinkLookup lookup_link(std::string_view path) const override {
    std::error_code error;
    const std::filesystem::path entry{std::string(path)};
    const auto status = std::filesystem::symlink_status(entry, error);
    if (error || !std::filesystem::is_symlink(status)) {
      return {};
    }
    LinkLookup lookup{.is_link = true, .target = std::nullopt};
    const auto target = std::filesystem::read_symlink(entry, error);
    if (!error) {
      lookup.target = target.string();
    }
    return lookup;
  }

  bool exists(std::string_view path) const override {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path{std::string(path)}, error) && !error;
  }

  std::optional<std::string> current_folder() const override {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    if (error) {
      return std::nullopt;
    }
    return folder.string();
  }

  std::optional<std::string> environment(std::string_view name) const override {
    // Nothing in the agent changes its environment after start.
    const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  }
};

std::pair<std::string, bool> resolve_links(const PathHost& host, std::string_view base, std::string_view path,
                                           LinkMemo& memo, int depth) {
  auto [prefix, rest] = pathx_split_prefix(path);
  std::string current;
  std::string_view remainder;
  if (!prefix.empty()) {
    current = std::move(prefix);
    remainder = rest;
  } else {
    current = std::string(base);
    remainder = path;
  }
  while (!remainder.empty()) {
    const std::string_view name = next_component(remainder);
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      if (current.empty()) {
        current = "..";
      } else if (last_name(current) == "..") {
        current += "/..";
      } else {
        current = pathx_split_name(current).first;
      }
      continue;
    }
    // The candidate is built in place (a long path of short names stays
    // linear) and taken back when it names a link.
    const std::size_t kept = current.size();
    if (!pathx_split_prefix(name).first.empty()) {
      current = std::string(name);
    } else {
      if (!current.empty() && current.back() != '/' && !is_bare_drive(current)) {
        current.push_back('/');
      }
      current.append(name);
    }
    const PathHost::LinkLookup lookup = host.lookup_link(current);
    if (!lookup.is_link) {
      continue;
    }
    std::string candidate = current;
    if (const auto known = memo.find(candidate); known != memo.end()) {
      if (!known->second) {
        return {pathx_join(candidate, remainder), false};
      }
      current = *known->second;
      continue;
    }
    memo.emplace(candidate, std::nullopt);
    if (!lookup.target) {
      continue;  // taken literally; the memo keeps it in progress
    }
    if (depth >= kMaxLinkDepth) {
      return {pathx_join(candidate, remainder), false};
    }
    current.resize(kept);
    auto [resolved, complete] =
        resolve_links(host, current, pathx_normalize_separators(*lookup.target), memo, depth + 1);
    if (!complete) {
      return {pathx_join(resolved, remainder), false};
    }
    memo[candidate] = resolved;
    current = std::move(resolved);
  }
  return {std::move(current), true};
}

}  // namespace

std::expected<int, std::error_code> PathHost::open_temporary_file() const {
  std::string folder = environment("TMPDIR").value_or("");
  if (folder.empty()) folder = "/tmp";
#ifdef O_TMPFILE
  const int made = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (made >= 0) return made;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
#endif
  // A file system without anonymous files: a private name, unlinked at once.
  std::string name = folder + "/agent-output-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  ::unlink(name.c_str());
  return fd;
}

std::expected<int, std::error_code> PathHost::create_new_file(std::string_view path) const {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return fd;
}

std::expected<std::string, std::error_code> PathHost::read_from_start(int descriptor) const {
  if (::lseek(descriptor, 0, SEEK_SET) < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

std::error_code pathx_last_error() { return {errno, std::generic_category()}; }

bool pathx_unusable(std::string_view path) {
  return path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos;
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kPathxFileTimeEpoch = 11644473600;

std::string pathx_name_text(std::string_view name) {
  std::string out;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(name.size());
  while (at < length) {
    const std::int32_t begin = at;
    UChar32 cp = 0;
    U8_NEXT(name.data(), at, length, cp);
    if (cp < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(name.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
    }
  }
  return out;
}

PathHost::Metadata pathx_metadata_from(const struct stat& info) {
  PathHost::Metadata found;
  found.is_link = S_ISLNK(info.st_mode);
  found.is_folder = S_ISDIR(info.st_mode);
  found.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  found.size = static_cast<std::uint64_t>(info.st_size);
  found.last_write = (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kPathxFileTimeEpoch) * 10'000'000 +
                     info.st_mtim.tv_nsec / 100;
  return found;
}

// A name of one folder the `_in` calls take: no "/", NUL, "." or "..".
bool pathx_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.size() <= 255;
}

std::error_code pathx_invalid() { return {EINVAL, std::generic_category()}; }

}  // namespace

std::expected<PathHost::Metadata, std::error_code> PathHost::metadata(std::string_view path, bool follow_links) const {
  if (pathx_unusable(path)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  struct stat info {};
  const std::string text(path);
  if ((follow_links ? ::stat(text.c_str(), &info) : ::lstat(text.c_str(), &info)) != 0) {
    return std::unexpected(pathx_last_error());
  }
  return pathx_metadata_from(info);
}

std::expected<std::vector<PathHost::FolderEntry>, std::error_code> PathHost::list_folder(std::string_view path) const {
  auto listing = open_folder_listing(path);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->entries);
}

std::expected<PathHost::FolderListing, std::error_code> PathHost::open_folder_listing(std::string_view path) const {
  if (pathx_unusable(path)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  const auto opened = zor::platform::host::open_folder(path);
  if (!opened) return std::unexpected(opened.error());
  auto real = zor::platform::host::descriptor_path(*opened);
  if (!real) {
    ::close(*opened);
    return std::unexpected(real.error());
  }
  // Every entry as the folder opened holds it (platform/host/folder_entries.h).
  auto read = zor::platform::host::read_open_folder(*opened, true);
  if (!read) return std::unexpected(read.error());
  FolderListing found{.entries = {}, .real_path = std::move(*real)};
  found.entries.reserve(read->size());
  for (const auto& entry : *read) {
    FolderEntry listed{.name = pathx_name_text(entry.name),
                       .is_link = S_ISLNK(entry.own.st_mode),
                       .is_folder = S_ISDIR(entry.own.st_mode),
                       .data = pathx_metadata_from(entry.own)};
    if (listed.is_link) {
      listed.is_folder = entry.target && S_ISDIR(entry.target->st_mode);
      listed.data = entry.target ? std::optional<Metadata>(pathx_metadata_from(*entry.target)) : std::nullopt;
    }
    found.entries.push_back(std::move(listed));
  }
  return found;
}

std::expected<int, std::error_code> PathHost::open_for_reading(std::string_view path) const {
  if (pathx_unusable(path)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  const int descriptor = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (descriptor < 0) return std::unexpected(pathx_last_error());
  return descriptor;
}

std::expected<std::string, std::error_code> PathHost::read_up_to(int handle, std::size_t limit) const {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(handle, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathx_last_error());
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<std::size_t, std::error_code> PathHost::read_into(int handle, char* buffer, std::size_t size) const {
  while (true) {
    const ssize_t n = ::read(handle, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathx_last_error());
    return static_cast<std::size_t>(n);
  }
}

std::expected<void, std::error_code> PathHost::seek_to(int handle, std::uint64_t offset) const {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(offset > static_cast<std::uint64_t>(INT64_MAX) ? std::error_code(EINVAL, std::generic_category())
                                                                          : pathx_last_error());
  }
  return {};
}

std::expected<std::string, std::error_code> PathHost::real_path_of(int handle) const {
  return zor::platform::host::descriptor_path(handle);
}

void PathHost::close_file(int handle) const { ::close(handle); }

std::expected<PathHost::CreatedFile, std::error_code> PathHost::create_unique_file(std::string_view folder,
                                                                                   std::string_view suffix) const {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::unexpected(pathx_last_error());
    }
    std::string name = pathx_join(folder, ".");
    static constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : random) {
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    }
    name += suffix;
    if (pathx_unusable(name)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
    // 0666 less the process's umask, as a new file made by the routes gets.
    const int descriptor =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (descriptor >= 0) return CreatedFile{.handle = descriptor, .path = std::move(name)};
    if (errno != EEXIST) return std::unexpected(pathx_last_error());
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::expected<void, std::error_code> PathHost::write_all(int handle, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathx_last_error());
    if (n == 0) return std::unexpected(std::error_code(EIO, std::generic_category()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> PathHost::finish_file(int handle, std::optional<std::uint32_t> permissions) const {
  std::error_code failure;
  if (permissions && ::fchmod(handle, static_cast<mode_t>(*permissions)) != 0) failure = pathx_last_error();
  if (!failure && ::fsync(handle) != 0) failure = pathx_last_error();
  if (::close(handle) != 0 && !failure && errno != EINTR) failure = pathx_last_error();
  if (failure) return std::unexpected(failure);
  return {};
}

std::expected<void, std::error_code> PathHost::replace_file(std::string_view from, std::string_view to) const {
  if (pathx_unusable(from) || pathx_unusable(to)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return std::unexpected(pathx_last_error());
  return {};
}

std::expected<void, std::error_code> PathHost::remove_file(std::string_view path) const {
  if (pathx_unusable(path)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  if (::unlink(std::string(path).c_str()) != 0) return std::unexpected(pathx_last_error());
  return {};
}

std::expected<void, std::error_code> PathHost::make_folder(std::string_view path) const {
  if (pathx_unusable(path)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  if (::mkdir(std::string(path).c_str(), 0777) != 0) return std::unexpected(pathx_last_error());
  return {};
}

std::expected<int, std::error_code> PathHost::open_entry(std::string_view path) const {
  if (pathx_unusable(path)) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  const int handle = ::open(std::string(path).c_str(), O_PATH | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (handle < 0) return std::unexpected(pathx_last_error());
  return handle;
}

std::expected<PathHost::Metadata, std::error_code> PathHost::metadata_of(int handle) const {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return std::unexpected(pathx_last_error());
  return pathx_metadata_from(info);
}

std::expected<PathHost::Metadata, std::error_code> PathHost::metadata_in(int folder, std::string_view name,
                                                                         bool follow_links) const {
  if (!pathx_plain_name(name)) return std::unexpected(pathx_invalid());
  struct stat info {};
  if (::fstatat(folder, std::string(name).c_str(), &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(pathx_last_error());
  }
  return pathx_metadata_from(info);
}

std::expected<int, std::error_code> PathHost::open_entry_in(int folder, std::string_view name) const {
  if (!pathx_plain_name(name)) return std::unexpected(pathx_invalid());
  const int handle = ::openat(folder, std::string(name).c_str(), O_PATH | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (handle < 0) return std::unexpected(pathx_last_error());
  return handle;
}

std::expected<void, std::error_code> PathHost::make_folder_in(int folder, std::string_view name) const {
  if (!pathx_plain_name(name)) return std::unexpected(pathx_invalid());
  if (::mkdirat(folder, std::string(name).c_str(), 0777) != 0) return std::unexpected(pathx_last_error());
  return {};
}

std::expected<PathHost::CreatedFile, std::error_code> PathHost::create_unique_file_in(int folder,
                                                                                      std::string_view suffix) const {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::unexpected(pathx_last_error());
    }
    std::string name = ".";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : random) {
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    }
    name += suffix;
    if (!pathx_plain_name(name)) return std::unexpected(pathx_invalid());
    // 0666 less the process's umask, as a new file made by the routes gets.
    const int descriptor = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0666);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (descriptor >= 0) return CreatedFile{.handle = descriptor, .path = std::move(name)};
    if (errno != EEXIST) return std::unexpected(pathx_last_error());
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::expected<void, std::error_code> PathHost::replace_file_in(int folder, std::string_view from,
                                                               std::string_view to) const {
  if (!pathx_plain_name(from) || !pathx_plain_name(to)) return std::unexpected(pathx_invalid());
  if (::renameat(folder, std::string(from).c_str(), folder, std::string(to).c_str()) != 0) {
    return std::unexpected(pathx_last_error());
  }
  return {};
}

std::expected<void, std::error_code> PathHost::remove_file_in(int folder, std::string_view name) const {
  if (!pathx_plain_name(name)) return std::unexpected(pathx_invalid());
  if (::unlinkat(folder, std::string(name).c_str(), 0) != 0) return std::unexpected(pathx_last_error());
  return {};
}

std::expected<std::string, std::error_code> PathHost::read_file(std::string_view path, std::size_t limit) const {
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
  }
  const int descriptor = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (descriptor < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return read_descriptor_up_to(descriptor, limit);
}

std::expected<std::string, std::error_code> read_descriptor_up_to(int descriptor, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  std::error_code failure;
  while (bytes.size() < limit) {
    const ssize_t n = ::read(descriptor, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = std::error_code(errno, std::generic_category());
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(descriptor);
  if (failure) return std::unexpected(failure);
  return bytes;
}

const PathHost& host_paths() {
  static const HostPaths host;
  return host;
}

std::optional<std::string> HostPathsWithEnvironment::environment(std::string_view name) const {
  if (const auto given = values_.find(name); given != values_.end()) return given->second;
  return host_paths().environment(name);
}

std::string pathx_normalize_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') {
      c = '/';
    }
  }
  if (out.starts_with("//?/")) {
    out.erase(0, 4);
  }
  return out;
}

std::pair<std::string, std::string> pathx_split_prefix(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  if (text.size() == 1) {
    return text == "/" ? std::pair<std::string, std::string>{"/", ""}
                       : std::pair<std::string, std::string>{"", std::string(text)};
  }
  if (text[1] == ':' && ascii_letter(text[0])) {
    const bool rooted = text.size() > 2 && text[2] == '/';
    std::string prefix(text.substr(0, rooted ? 3 : 2));
    std::string_view rest = text.substr(prefix.size());
    if (rooted) {
      rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    }
    return {std::move(prefix), std::string(rest)};
  }
  if (text.starts_with("///") || (text[0] == '/' && text[1] != '/')) {
    std::string_view rest = text;
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    return {"/", std::string(rest)};
  }
  if (text.starts_with("//")) {
    std::string_view after = text.substr(2);
    const std::string_view server = next_component(after);
    const std::string_view share = next_component(after);
    return {"//" + std::string(server) + "/" + std::string(share) + "/", std::string(after)};
  }
  return {"", std::string(text)};
}

std::string pathx_normalize(std::string_view text) {
  const std::string normalised = pathx_normalize_separators(text);
  if (normalised.empty()) {
    return ".";
  }
  const auto [prefix, rest] = pathx_split_prefix(normalised);
  const bool rooted = rooted_prefix(prefix);
  std::vector<std::string_view> kept;
  std::string_view remainder = rest;
  while (!remainder.empty()) {
    const std::string_view name = next_component(remainder);
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      if (kept.empty()) {
        if (!rooted) {
          kept.push_back(name);
        }
      } else if (kept.back() == "..") {
        kept.push_back(name);
      } else {
        kept.pop_back();
      }
      continue;
    }
    kept.push_back(name);
  }
  std::string out = prefix;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      out.push_back('/');
    }
    out.append(kept[i]);
  }
  return out.empty() ? "." : out;
}

std::string pathx_join(std::string_view base, std::string_view path) {
  std::string joined_base = pathx_normalize_separators(base);
  std::string joined_path = pathx_normalize_separators(path);
  if (!pathx_split_prefix(joined_path).first.empty()) {
    return joined_path;
  }
  if (!joined_base.empty() && joined_base.back() != '/' && !is_bare_drive(joined_base)) {
    joined_base.push_back('/');
  }
  joined_base.append(joined_path);
  return joined_base;
}

std::string pathx_absolute(const PathHost& host, std::string_view text) {
  const std::string normalised = pathx_normalize_separators(text);
  if (rooted_prefix(pathx_split_prefix(normalised).first)) {
    return pathx_normalize(normalised);
  }
  const std::string folder = pathx_normalize(host.current_folder().value_or("C:/"));
  return pathx_normalize(pathx_join(folder, normalised));
}

std::pair<std::string, std::string> pathx_split_name(std::string_view text) {
  const std::string normalised = pathx_normalize_separators(text);
  auto [prefix, rest] = pathx_split_prefix(normalised);
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string::npos) {
    return {std::move(prefix), std::move(rest)};
  }
  std::string name = rest.substr(slash + 1);
  std::string_view folder = std::string_view(rest).substr(0, slash);
  while (!folder.empty() && folder.back() == '/') {
    folder.remove_suffix(1);
  }
  return {prefix + std::string(folder), std::move(name)};
}

std::pair<std::string, bool> pathx_resolve_links(const PathHost& host, std::string_view base, std::string_view path,
                                                  LinkMemo& memo) {
  return resolve_links(host, base, path, memo, 0);
}

std::string pathx_resolve(const PathHost& host, std::string_view text) {
  if (text.size() > kMaxPathBytes) {
    return pathx_absolute(host, text);
  }
  LinkMemo memo;
  const auto resolved = resolve_links(host, "", pathx_normalize_separators(text), memo, 0);
  return pathx_absolute(host, resolved.first);
}

std::string pathx_expand(const PathHost& host, std::string_view text) {
  if (!text.starts_with('~')) {
    return std::string(text);
  }
  std::string normalised = pathx_normalize(text);
  if (normalised != "~" && !normalised.starts_with("~/")) {
    return normalised;
  }
  std::optional<std::string> home = host.environment("HOME");
  if (!home || home->empty()) {
    home = host.environment("USERPROFILE");
  }
  if (!home) {
    return normalised;
  }
  std::string expanded = pathx_normalize(*home);
  while (!expanded.empty() && expanded.back() == '/') {
    expanded.pop_back();
  }
  expanded.append(normalised, 1);
  return expanded;
}

std::string pathx_canonical(const PathHost& host, std::string_view text) {
  return pathx_resolve(host, pathx_expand(host, text));
}

std::expected<std::string, AgentError> pathx_value_to_path(const Json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return std::unexpected(AgentError::py(
      "TypeError", "expected str, bytes or os.PathLike object, not " + std::string(python_type_name(value))));
}

std::expected<std::string, AgentError> require_path_arg(const PathHost& host, std::string_view home,
                                                        const Json* value) {
  if (value == nullptr || python_falsy(*value)) {
    return std::unexpected(AgentError::bad_request("path is required"));
  }
  const auto text = pathx_value_to_path(*value);
  if (!text) {
    return std::unexpected(text.error());
  }
  return pathx_absolute(host, pathx_join(home, pathx_expand(host, *text)));
}

std::expected<std::optional<std::string>, AgentError> optional_path_arg(const Json& body) {
  return py_value_as_path(body, "path");
}

std::expected<std::string, AgentError> pathx_resolve_in_home(const PathHost& host, std::string_view home_resolved,
                                                             const std::optional<std::string>& path) {
  const std::string working = path && !path->empty() ? *path : std::string("~");
  const std::string candidate = pathx_resolve(host, pathx_join(home_resolved, pathx_expand(host, working)));
  const std::string shown = path ? *path : std::string("None");
  const bool inside = candidate == home_resolved ||
                      (candidate.size() > home_resolved.size() && candidate.starts_with(home_resolved) &&
                       candidate[home_resolved.size()] == '/');
  if (!inside) {
    return std::unexpected(AgentError::forbidden(shown + " is outside the home folder"));
  }
  if (!host.exists(candidate)) {
    return std::unexpected(AgentError::not_found(shown + " is not on the computer"));
  }
  return candidate;
}

AgentHomeFolder find_agent_home(const PathHost& host) {
  AgentHomeFolder found;
  if (std::string home = pathx_expand(host, "~"); home != "~") {
    found.resolved = pathx_resolve(host, home);
    found.home = std::move(home);
  }
  return found;
}

std::string files_tilde_path(std::size_t home_resolved_length, std::string_view resolved) {
  std::string out = "~";
  if (home_resolved_length < resolved.size()) out.append(resolved.substr(home_resolved_length));
  return out;
}

std::string home_display_name(std::string_view home_resolved, std::string_view resolved) {
  if (resolved == home_resolved) return "Home";
  return pathx_split_name(resolved).second;
}

bool path_inside_folder(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace zor::infra::device_agent::shared
