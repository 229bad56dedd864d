#include "platform/host/browser_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/json.h"

namespace zor::platform::host {
namespace {

namespace fs = std::filesystem;

fs::path browser_temp_root(const fs::path& temp) {
  if (!temp.empty()) return temp;
  std::error_code ignored;
  fs::path found = fs::temp_directory_path(ignored);
  return found.empty() ? fs::path("/tmp") : found;
}

std::string browser_temp_errno_text(int error) { return std::string(std::strerror(error)) + " (error " + std::to_string(error) + ")"; }

struct MarkedProcess {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

// The marker's process record {"pid": P, "start": S}.
std::optional<MarkedProcess> read_marked_process(const Json& marker, std::string_view name) {
  const Json* record = find_member(marker, name);
  const Json* pid = find_member(record, "pid");
  const Json* start = find_member(record, "start");
  if (pid == nullptr || start == nullptr || !pid->is_number_unsigned() || !start->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto p = pid->get<std::uint64_t>();
  // Linux's pids end at 2^22.
  if (p == 0 || p > 4194304) return std::nullopt;
  return MarkedProcess{static_cast<pid_t>(p), start->get<std::uint64_t>()};
}

// A folder of ours: a real folder of this user named with the prefix,
// holding a regular marker file of our schema. Its parsed marker.
std::optional<Json> our_browser_temp_marker(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (!name.starts_with(kBrowserTempPrefix) || name.size() == kBrowserTempPrefix.size()) return std::nullopt;
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  const fs::path marker = folder / std::string(kBrowserTempMarker);
  const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat file {};
  std::string text;
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid() &&
      static_cast<std::size_t>(file.st_size) <= kBrowserTempMarkerLimit) {
    char buffer[kBrowserTempMarkerLimit + 1];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (got > 0 && static_cast<std::size_t>(got) <= kBrowserTempMarkerLimit) text.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (text.empty()) return std::nullopt;
  auto parsed = parse_json(text, JsonLimits{kBrowserTempMarkerLimit, 4});
  const Json* schema = parsed ? find_member(*parsed, "schema") : nullptr;
  if (schema == nullptr || !schema->is_string() || schema->get_ref<const std::string&>() != kBrowserTempSchema) {
    return std::nullopt;
  }
  if (!read_marked_process(*parsed, "maker")) return std::nullopt;
  return std::move(*parsed);
}

// Writes the marker whole: a new file beside it, then renamed over it.
bool write_browser_temp_marker(const fs::path& folder, const Json& marker) {
  const fs::path target = folder / std::string(kBrowserTempMarker);
  const fs::path next = folder / (std::string(kBrowserTempMarker) + ".new");
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = marker.dump();
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool whole = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole || ::rename(next.c_str(), target.c_str()) != 0) {
    ::unlink(next.c_str());
    return false;
  }
  return true;
}

Json marked_process_record(pid_t pid, std::uint64_t start) {
  Json record = Json::object();
  record["pid"] = static_cast<std::uint64_t>(pid);
  record["start"] = start;
  return record;
}

bool marked_process_runs(const MarkedProcess& marked) {
  const auto start = running_process_start(marked.pid);
  return start && *start == marked.start;
}

}  // namespace

std::optional<std::uint64_t> running_process_start(pid_t pid, const fs::path& proc_root) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in(proc_root / std::to_string(pid) / "stat");
  std::string line;
  if (!in || !std::getline(in, line) || line.size() > 4096) return std::nullopt;
  // The name between the parentheses may hold anything: the fields start
  // after the last ")".
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  std::string_view rest(line);
  rest.remove_prefix(close + 2);
  // Field 3, the state, first.
  if (rest.empty() || rest[0] == 'Z' || rest[0] == 'X' || rest[0] == 'x') return std::nullopt;
  // Field 22 is the 20th after the state's.
  for (int field = 3; field < 22; ++field) {
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
  }
  std::uint64_t start = 0;
  const auto end = rest.find(' ');
  const std::string_view digits = rest.substr(0, end);
  const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  if (ec != std::errc{} || at != digits.data() + digits.size()) return std::nullopt;
  return start;
}

std::expected<fs::path, std::string> make_browser_temp_folder(const fs::path& temp) {
  std::string pattern = (browser_temp_root(temp) / (std::string(kBrowserTempPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(browser_temp_errno_text(errno));
  const fs::path folder(pattern);
  const auto start = running_process_start(::getpid());
  Json marker = Json::object();
  marker["schema"] = std::string(kBrowserTempSchema);
  marker["maker"] = marked_process_record(::getpid(), start.value_or(0));
  if (!start || !write_browser_temp_marker(folder, marker)) {
    const int error = start ? errno : ESRCH;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return std::unexpected(browser_temp_errno_text(error == 0 ? EIO : error));
  }
  return folder;
}

bool record_browser_in_temp_folder(const fs::path& folder, pid_t browser) {
  auto marker = our_browser_temp_marker(folder);
  const auto start = running_process_start(browser);
  if (!marker || !start) return false;
  (*marker)["browser"] = marked_process_record(browser, *start);
  return write_browser_temp_marker(folder, *marker);
}

std::vector<std::pair<std::string, std::string>> browser_temp_environment(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out = {{"TMPDIR", folder.string()}};
  for (const auto& [variable, name] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                       std::pair{"XDG_CACHE_HOME", "cache"}}) {
    const fs::path inside = folder / name;
    (void)::mkdir(inside.c_str(), 0700);
    out.emplace_back(variable, inside.string());
  }
  return out;
}

void remove_browser_temp_folder(const fs::path& folder) {
  if (!our_browser_temp_marker(folder)) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::size_t sweep_stale_browser_temp_folders(const fs::path& temp) {
  const fs::path root = browser_temp_root(temp);
  std::error_code error;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  std::size_t looked = 0;
  std::size_t removed = 0;
  for (; !error && it != fs::directory_iterator() && looked < kBrowserTempSweepLimit; it.increment(error)) {
    ++looked;
    const fs::path folder = it->path();
    if (!folder.filename().string().starts_with(kBrowserTempPrefix)) continue;
    const auto marker = our_browser_temp_marker(folder);
    if (!marker) continue;
    const auto browser = read_marked_process(*marker, "browser");
    const auto maker = read_marked_process(*marker, "maker");
    const bool gone = browser ? !marked_process_runs(*browser) : !marked_process_runs(*maker);
    if (!gone) continue;
    std::error_code ignored;
    if (fs::remove_all(folder, ignored) > 0) ++removed;
  }
  return removed;
}

}  // namespace zor::platform::host
