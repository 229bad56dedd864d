#include "driver/platform-windows/browser/procfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/host/tcp_listeners.h"

namespace zor::driver::platform_windows::browser {
namespace {

// A stat line is short; the socket tables of a busy host are not.
constexpr std::size_t kStatMaxBytes = 4096;
constexpr std::size_t kTableMaxBytes = 32u * 1024u * 1024u;
// The most descriptors looked at per process.
constexpr std::size_t kMaxDescriptors = 1u << 16;

std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 || text.size() + static_cast<std::size_t>(got) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> read_link(const std::filesystem::path& path) {
  std::array<char, 4096> target{};
  const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) {
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(got));
}

template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// A table address "HEX:PORT": the address words as the kernel prints them
// (each 32-bit word in host order), the port in network order.
std::optional<std::pair<std::array<std::uint8_t, 16>, std::uint16_t>> address(std::string_view text, bool ipv6) {
  const auto colon = text.find(':');
  const std::size_t hex = ipv6 ? 32 : 8;
  if (colon != hex || text.size() != hex + 5) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t word = 0; word < hex / 8; ++word) {
    const auto value = number<std::uint32_t>(text.substr(word * 8, 8), 16);
    if (!value) return std::nullopt;
    for (std::size_t b = 0; b < 4; ++b) {
      bytes[word * 4 + b] = static_cast<std::uint8_t>(*value >> (8 * b));
    }
  }
  const auto port = number<std::uint16_t>(text.substr(colon + 1), 16);
  if (!port) return std::nullopt;
  return std::pair{bytes, *port};
}

bool loopback(const std::array<std::uint8_t, 16>& bytes, bool ipv6) {
  if (!ipv6) {
    return bytes[0] == 127;
  }
  bool zero_head = true;
  for (std::size_t i = 0; i < 10; ++i) zero_head = zero_head && bytes[i] == 0;
  if (!zero_head) return false;
  const bool one = bytes[10] == 0 && bytes[11] == 0 && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 &&
                   bytes[15] == 1;
  const bool mapped = bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
  return one || mapped;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  const auto open = line.find(" (");
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const auto pid = number<std::int64_t>(line.substr(0, open));
  // Fields 3 onwards.
  const auto rest = split(line.substr(close + 1));
  if (!pid || rest.size() < 20) {
    return std::nullopt;
  }
  const auto parent = number<std::int64_t>(rest[1]);
  const auto group = number<std::int64_t>(rest[2]);
  std::string_view start = rest[19];
  if (!start.empty() && start.back() == '\n') start.remove_suffix(1);
  const auto start_time = number<std::uint64_t>(start);
  if (!parent || !group || !start_time) {
    return std::nullopt;
  }
  const bool ended = rest[0] == "Z" || rest[0] == "X";
  return ProcStat{*pid, *parent, *group, *start_time, ended};
}

std::vector<LoopbackListener> parse_loopback_listeners(std::string_view table, bool ipv6) {
  std::vector<LoopbackListener> found;
  bool header = true;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    if (std::exchange(header, false)) {
      continue;
    }
    const auto fields = split(line);
    if (fields.size() < 10 || fields[3] != "0A") {
      continue;  // not a listener
    }
    const auto local = address(fields[1], ipv6);
    const auto inode = number<std::uint64_t>(fields[9]);
    if (!local || !inode || *inode == 0 || !loopback(local->first, ipv6)) {
      continue;
    }
    found.push_back(LoopbackListener{local->second, *inode, ipv6});
  }
  return found;
}

// The descriptor that last held a listener, per pid; forgotten wholesale
// once it knows `kMaxHints` pids.
struct ProcFs::Hints {
  static constexpr std::size_t kMaxHints = 256;
  std::mutex mutex;
  std::unordered_map<std::int64_t, int> descriptors;
};

ProcFs::ProcFs(std::filesystem::path root)
    : root_(std::move(root)), host_root_(root_ == "/proc"), hints_(std::make_shared<Hints>()) {}

std::optional<ProcStat> ProcFs::stat(std::int64_t pid) const {
  if (pid <= 0) {
    return std::nullopt;
  }
  const auto text = read_bounded(root_ / std::to_string(pid) / "stat", kStatMaxBytes);
  if (!text) {
    return std::nullopt;
  }
  auto parsed = parse_proc_stat(*text);
  if (!parsed || parsed->pid != pid) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<core::browser::ProcessIdentity> ProcFs::identity(std::int64_t pid) const {
  // A process that has ended (a zombie nobody reaped) has no identity: it
  // runs nothing and holds nothing.
  const auto read = stat(pid);
  if (!read || read->ended) {
    return std::nullopt;
  }
  core::browser::ProcessIdentity identity;
  identity.pid = pid;
  identity.start_time = read->start_time;
  identity.executable = read_link(root_ / std::to_string(pid) / "exe");
  return identity;
}

std::vector<std::int64_t> ProcFs::pids() const {
  std::vector<std::int64_t> found;
  std::error_code failed;
  for (std::filesystem::directory_iterator it(root_, failed), end; !failed && it != end; it.increment(failed)) {
    if (const auto pid = number<std::int64_t>(it->path().filename().native()); pid && *pid > 0) {
      found.push_back(*pid);
    }
  }
  return found;
}

std::vector<LoopbackListener> ProcFs::loopback_listeners() const {
  std::vector<LoopbackListener> all = loopback_listeners(false, 0);
  std::vector<LoopbackListener> v6 = loopback_listeners(true, 0);
  all.insert(all.end(), v6.begin(), v6.end());
  return all;
}

std::vector<LoopbackListener> ProcFs::loopback_listeners(bool ipv6, std::uint16_t port) const {
  std::vector<LoopbackListener> found;
  if (host_root_) {
    if (auto asked = platform::host::loopback_tcp_listeners(ipv6, port)) {
      found.reserve(asked->size());
      for (const auto& socket : *asked) found.push_back(LoopbackListener{socket.port, socket.inode, socket.ipv6});
      return found;
    }
  }
  if (const auto table = read_bounded(root_ / "net" / (ipv6 ? "tcp6" : "tcp"), kTableMaxBytes)) {
    for (const auto& listener : parse_loopback_listeners(*table, ipv6)) {
      if (port == 0 || listener.port == port) found.push_back(listener);
    }
  }
  return found;
}

std::optional<std::pair<int, std::uint64_t>> ProcFs::descriptor_holding(std::int64_t pid,
                                                                          const std::set<std::uint64_t>& inodes) const {
  if (pid <= 0 || inodes.empty()) return std::nullopt;
  const std::filesystem::path folder = root_ / std::to_string(pid) / "fd";
  auto socket_of = [&](const std::filesystem::path& link) -> std::optional<std::uint64_t> {
    const auto target = read_link(link);
    if (!target || !target->starts_with("socket:[") || !target->ends_with("]")) return std::nullopt;
    const auto inode = number<std::uint64_t>(std::string_view(*target).substr(8, target->size() - 9));
    if (!inode || !inodes.contains(*inode)) return std::nullopt;
    return inode;
  };
  std::optional<int> hint;
  {
    std::lock_guard lock(hints_->mutex);
    if (auto found = hints_->descriptors.find(pid); found != hints_->descriptors.end()) hint = found->second;
  }
  std::optional<std::pair<int, std::uint64_t>> held;
  if (hint) {
    if (const auto inode = socket_of(folder / std::to_string(*hint))) held = std::pair{*hint, *inode};
  }
  if (!held) {
    std::error_code failed;
    std::size_t seen = 0;
    for (std::filesystem::directory_iterator it(folder, failed), end;
         !failed && it != end && seen < kMaxDescriptors && !held; it.increment(failed), ++seen) {
      const auto descriptor = number<int>(it->path().filename().native());
      if (!descriptor || descriptor == hint) continue;
      if (const auto inode = socket_of(it->path())) held = std::pair{*descriptor, *inode};
    }
  }
  if (held) {
    std::lock_guard lock(hints_->mutex);
    if (hints_->descriptors.size() >= Hints::kMaxHints && !hints_->descriptors.contains(pid)) {
      hints_->descriptors.clear();
    }
    hints_->descriptors[pid] = held->first;
  }
  return held;
}

std::optional<LoopbackListener> ProcFs::listener_held_by(std::int64_t pid, std::uint16_t port, bool ipv6) const {
  if (pid <= 0 || port == 0) return std::nullopt;
  const auto listeners = loopback_listeners(ipv6, port);
  std::set<std::uint64_t> inodes;
  for (const auto& listener : listeners) inodes.insert(listener.inode);
  const auto held = descriptor_holding(pid, inodes);
  if (!held) return std::nullopt;
  for (const auto& listener : listeners) {
    if (listener.inode == held->second) return listener;
  }
  return std::nullopt;
}

}  // namespace zor::driver::platform_windows::browser
