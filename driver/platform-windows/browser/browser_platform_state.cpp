#include "driver/platform-windows/browser/browser_platform_state.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "driver/core/browser/cdp/endpoints.h"
#include "driver/platform-windows/overlay/senders.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::platform_windows {
namespace browser {
namespace {

constexpr std::size_t kVersionAnswerMaxBytes = 64 * 1024;
// The most listeners of one process asked for their version.
constexpr std::size_t kMaxProbedDevtoolsListeners = 16;

using Steady = std::chrono::steady_clock;

// Waits for `events` on `fd` until the deadline or `stop`.
bool wait_for(int fd, short events, Steady::time_point deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, events, 0};
    // Short slices, so that a stop is seen soon.
    const int got = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    if (got > 0) return (ready.revents & (events | POLLHUP | POLLERR)) != 0;
    if (got < 0 && errno != EINTR) return false;
  }
}

// The whole answer's length once its head is in and names a
// Content-Length; none before.
std::optional<std::size_t> http_answer_length(std::string_view answer) {
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  std::string head(answer.substr(0, head_end));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  std::size_t from = at + 17;
  while (from < head.size() && head[from] == ' ') ++from;
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(head.data() + from, head.data() + head.size(), length);
  if (ec != std::errc{} || length > kVersionAnswerMaxBytes) return std::nullopt;
  return head_end + 4 + length;
}

}  // namespace

std::optional<std::string> devtools_version_websocket_url(std::uint16_t port, bool ipv6, std::stop_token stop,
                                                          std::chrono::milliseconds limit) {
  const auto deadline = Steady::now() + limit;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int connected = -1;
  if (ipv6) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  if (connected != 0) {
    if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, deadline, stop)) return std::nullopt;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return std::nullopt;
  }
  const std::string host = ipv6 ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port);
  const std::string request = "GET /json/version HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT, deadline, stop)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  std::string answer;
  char buffer[4096];
  // The endpoint may keep the connection open: the answer ends with the
  // body its Content-Length announces.
  std::optional<std::size_t> complete_at;
  while (!complete_at || answer.size() < *complete_at) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
      if (answer.size() > kVersionAnswerMaxBytes) return std::nullopt;
      if (!complete_at) complete_at = http_answer_length(answer);
    } else if (got == 0) {
      break;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait_for(fd, POLLIN, deadline, stop)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!answer.starts_with("HTTP/1.1 200 ") && !answer.starts_with("HTTP/1.0 200 ")) return std::nullopt;
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  auto parsed = parse_json(std::string_view(answer).substr(body + 4), JsonLimits{kVersionAnswerMaxBytes, 16});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto url = parsed->find("webSocketDebuggerUrl");
  if (url == parsed->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace browser

namespace state {
namespace {

using core::browser::BrowserRefusal;
using core::browser::BrowserRefusalKind;
using core::browser::EndpointOwnershipProof;
using core::browser::NativeWindowProof;

BrowserRefusal browser_refusal_of(BrowserRefusalKind kind, std::string message) {
  return BrowserRefusal{std::move(message), std::nullopt, kind};
}

std::string browser_os_error_text(platform::Platform& platform, platform::OsError error) {
  std::string message = "error " + std::to_string(error.code);
  if (auto text = platform.errors().system_message(error.code)) {
    message = platform::utf16_to_utf8(*text);
    if (const auto end = message.find_first_of("\r\n"); end != std::string::npos) message.resize(end);
  }
  return message;
}

bool browser_pid_in_windows_range(std::int64_t pid) { return pid > 0 && pid <= 4294967295LL; }

// The top-level windows of the desktop in z-order (the listing is taken when
// the walk starts).
platform::OsResult<std::vector<platform::WindowId>> browser_top_level_windows(platform::Platform& platform) {
  std::vector<platform::WindowId> windows;
  auto walked = platform.windows().enum_top_level([&](platform::WindowId window) {
    windows.push_back(window);
    return windows.size() < 65536;
  });
  if (!walked) return std::unexpected(walked.error());
  return windows;
}

// A dotted-free URL check: "ws://127.0.0.1:", "ws://[::1]:" or
// "ws://localhost:" and the port.
std::optional<std::pair<std::uint16_t, bool>> loopback_url_port(std::string_view url) {
  bool ipv6 = false;
  if (url.starts_with("ws://[::1]:")) {
    ipv6 = true;
  } else if (!url.starts_with("ws://127.0.0.1:") && !url.starts_with("ws://localhost:")) {
    return std::nullopt;
  }
  const auto port = core::browser::ws_endpoint_port(url);
  if (!port || *port == 0) return std::nullopt;
  return std::pair{*port, ipv6};
}

}  // namespace

BrowserPlatformState::BrowserPlatformState(std::shared_ptr<cursor::CursorRegistry> cursors,
                                           platform::Platform* platform, std::filesystem::path proc_root)
    : cursors_(std::move(cursors)), platform_(platform), procfs_(std::move(proc_root)) {}

std::optional<Json> BrowserPlatformState::kept_notice(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(label);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void BrowserPlatformState::set_remote_debugging(std::int64_t pid, std::uint64_t window, bool on) {
  std::lock_guard lock(mutex_);
  remote_debugging_[{pid, window}] = on;
}

std::optional<bool> BrowserPlatformState::remote_debugging(std::int64_t pid, std::uint64_t window) const {
  std::lock_guard lock(mutex_);
  const auto found = remote_debugging_.find({pid, window});
  if (found == remote_debugging_.end()) return std::nullopt;
  return found->second;
}

void BrowserPlatformState::browser_input_notification(core::browser::BrowserInputNotice notice) {
  using Kind = core::browser::BrowserInputKind;
  {
    std::lock_guard lock(mutex_);
    entries_[notice.session_label] = Json{
        {"binding", notice.binding_text}, {"window", notice.window_number}, {"visible", notice.page_visible != 0}};
  }
  const bool shown = notice.kind == Kind::click || notice.kind == Kind::type || notice.kind == Kind::right_click ||
                     notice.kind == Kind::double_click || notice.kind == Kind::drag;
  if (shown && notice.screen_x && notice.screen_y) {
    overlay::overlay_post_command(std::move(notice.session_label),
                                  overlay::overlay_command::ActAt{overlay::OverlayPoint{*notice.screen_x,
                                                                                        *notice.screen_y}});
  }
}

std::expected<core::browser::BrowserProcessClass, BrowserRefusal> BrowserPlatformState::classify_browser_process(
    std::int64_t pid, std::stop_token stop) {
  (void)stop;
  core::browser::BrowserProcessClass answer;
  const auto identity = procfs_.identity(pid);
  if (!identity || !identity->executable) return answer;
  const std::string name = std::filesystem::path(*identity->executable).filename().string();
  // The Chromium-family browsers of this host; no embedded host is approved.
  static const std::set<std::string, std::less<>> kBrowsers = {"chromium", "chrome", "msedge", "brave"};
  answer.recognized_browser = kBrowsers.contains(name);
  // A browser's renderer, GPU and utility helpers run its own executable
  // under it (or under its zygote, which does too); the browser itself was
  // started by something else.
  if (answer.recognized_browser) {
    if (const auto stat = procfs_.stat(pid)) {
      const auto parent = procfs_.identity(stat->parent);
      if (parent && parent->executable == identity->executable) {
        answer.role = core::browser::BrowserProcessRole::helper_process;
      }
    }
  }
  return answer;
}

std::expected<NativeWindowProof, BrowserRefusal> BrowserPlatformState::window_proof(std::uint64_t window) {
  if (platform_ == nullptr) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::route_unavailable, "no desktop is available"));
  }
  auto& windows = platform_->windows();
  const platform::WindowId id{window};
  if (!windows.is_window(id)) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::binding_stale,
                                   "native window " + std::to_string(window) + " no longer exists"));
  }
  const auto owner = windows.thread_process(id);
  if (!owner) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::binding_stale,
                                   "could not read the owner of native window " + std::to_string(window) + ": " +
                                       browser_os_error_text(*platform_, owner.error())));
  }
  NativeWindowProof proof;
  proof.window_id = window;
  proof.owner_pid = owner->process;
  proof.attributed_pid = owner->process;
  if (const auto length = windows.text_length(id); length && *length > 0) {
    if (const auto title = windows.text(id, std::min<std::size_t>(*length + 1, 32768))) {
      proof.title = platform::utf16_to_utf8(*title);
    }
  }
  if (const auto rect = windows.window_rect(id)) {
    proof.left = rect->left;
    proof.top = rect->top;
    proof.width = static_cast<double>(rect->right) - rect->left;
    proof.height = static_cast<double>(rect->bottom) - rect->top;
    proof.bounds_known = true;
  }
  return proof;
}

std::expected<NativeWindowProof, BrowserRefusal> BrowserPlatformState::inspect_native_window(std::int64_t pid,
                                                                                            std::uint64_t window,
                                                                                            std::stop_token stop) {
  (void)pid;
  (void)stop;
  return window_proof(window);
}

std::expected<NativeWindowProof, BrowserRefusal> BrowserPlatformState::native_window_ownership_proof(
    std::uint64_t window, std::stop_token stop) {
  (void)stop;
  return window_proof(window);
}

std::expected<std::vector<NativeWindowProof>, BrowserRefusal> BrowserPlatformState::list_process_windows(
    std::int64_t pid, std::stop_token stop) {
  (void)stop;
  if (platform_ == nullptr) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::route_unavailable, "no desktop is available"));
  }
  const auto windows = browser_top_level_windows(*platform_);
  if (!windows) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::route_unavailable,
                                   "could not enumerate Windows browser windows: " +
                                       browser_os_error_text(*platform_, windows.error())));
  }
  std::vector<NativeWindowProof> proofs;
  for (const auto window : *windows) {
    auto proof = window_proof(window.value);
    if (proof && proof->owner_pid == pid) proofs.push_back(std::move(*proof));
  }
  return proofs;
}

std::expected<bool, BrowserRefusal> BrowserPlatformState::check_browser_windows(std::int64_t pid,
                                                                               std::uint64_t window,
                                                                               std::stop_token stop) {
  (void)stop;
  if (platform_ == nullptr) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::route_unavailable,
                                   "could not enumerate Windows browser windows: no desktop is available"));
  }
  const auto windows = browser_top_level_windows(*platform_);
  if (!windows) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::route_unavailable,
                                   "could not enumerate Windows browser windows: " +
                                       browser_os_error_text(*platform_, windows.error())));
  }
  auto& table = platform_->windows();
  std::vector<std::uint64_t> titled;
  for (const auto id : *windows) {
    const auto owner = table.thread_process(id);
    if (!owner || owner->process != pid || !table.is_visible(id)) continue;
    const auto length = table.text_length(id);
    if (length && *length > 0) titled.push_back(id.value);
  }
  return titled.size() == 1 && titled.front() == window;
}

std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal>
BrowserPlatformState::discover_approved_devtools_endpoint(std::int64_t pid, std::stop_token stop) {
  // The host's loopback listeners, then those among them the pid holds, one
  // at a time (the descriptor that held one last time read first).
  std::map<std::uint64_t, browser::LoopbackListener> listeners;
  for (const auto& listener : procfs_.loopback_listeners()) listeners.emplace(listener.inode, listener);
  std::set<std::uint64_t> remaining;
  for (const auto& [inode, listener] : listeners) remaining.insert(inode);
  std::size_t probed = 0;
  while (!remaining.empty()) {
    const auto held = procfs_.descriptor_holding(pid, remaining);
    if (!held) break;
    remaining.erase(held->second);
    const browser::LoopbackListener& listener = listeners.at(held->second);
    if (++probed > browser::kMaxProbedDevtoolsListeners || stop.stop_requested()) break;
    const auto url = browser::devtools_version_websocket_url(listener.port, listener.ipv6, stop);
    // The endpoint must name itself: a loopback URL on the same port.
    const auto named = url ? loopback_url_port(*url) : std::nullopt;
    if (!named || named->first != listener.port) continue;
    EndpointOwnershipProof proof;
    proof.owner_pid = pid;
    proof.listener_pid = pid;
    proof.websocket_url = *url;
    proof.port = listener.port;
    return std::optional{proof};
  }
  return std::optional<EndpointOwnershipProof>{};
}

std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal>
BrowserPlatformState::validate_loopback_devtools_endpoint(std::int64_t pid, std::string_view url,
                                                          std::stop_token stop) {
  const auto named = loopback_url_port(url);
  if (!named) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::endpoint_owner_mismatch,
                                   "the approved DevTools endpoint is not a loopback websocket URL"));
  }
  // The listener on the URL's port (of its family; both for "localhost")
  // that the pid holds now.
  std::vector<bool> families{named->second};
  if (url.starts_with("ws://localhost:")) families.push_back(true);
  for (const bool ipv6 : families) {
    const auto listener = procfs_.listener_held_by(pid, named->first, ipv6);
    if (!listener) continue;
    const auto answered = browser::devtools_version_websocket_url(listener->port, listener->ipv6, stop);
    if (!answered || *answered != url) continue;
    EndpointOwnershipProof proof;
    proof.owner_pid = pid;
    proof.listener_pid = pid;
    proof.websocket_url = std::string(url);
    proof.port = listener->port;
    return std::optional{proof};
  }
  return std::optional<EndpointOwnershipProof>{};
}

std::expected<void, BrowserRefusal> BrowserPlatformState::cleanup_existing_profile_setup(std::int64_t pid,
                                                                                        std::uint64_t window,
                                                                                        std::uint8_t product) {
  if (product > core::browser::kLastBrowserProduct) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::route_unavailable,
                                   "existing-profile cleanup is not implemented for " + std::to_string(product)));
  }
  if (!browser_pid_in_windows_range(pid)) {
    return std::unexpected(browser_refusal_of(BrowserRefusalKind::wrong_target_refused,
                                   "the approved browser pid is outside the Windows process-id range"));
  }
  set_remote_debugging(pid, window, false);
  return {};
}

std::expected<std::optional<core::browser::ProcessIdentity>, BrowserRefusal>
BrowserPlatformState::read_process_identity(std::int64_t pid, std::stop_token stop) {
  (void)stop;
  return procfs_.identity(pid);
}

void BrowserPlatformState::end_process_tree(const core::browser::ProcessIdentity& identity) {
  const auto root = procfs_.identity(identity.pid);
  if (!root || *root != identity) {
    return;  // not the process recorded any more
  }
  // The descendants through the parent chain, each with its start time, so
  // that a pid passed on in the meantime is not signalled.
  std::map<std::int64_t, browser::ProcStat> all;
  for (const auto pid : procfs_.pids()) {
    if (auto stat = procfs_.stat(pid)) all.emplace(pid, *stat);
  }
  std::vector<browser::ProcStat> tree;
  std::set<std::int64_t> in_tree = {identity.pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, stat] : all) {
      if (!in_tree.contains(pid) && in_tree.contains(stat.parent)) {
        in_tree.insert(pid);
        tree.push_back(stat);
        grew = true;
      }
    }
  }
  const auto root_stat = all.find(identity.pid);
  if (root_stat != all.end() && root_stat->second.process_group == identity.pid) {
    ::kill(static_cast<pid_t>(-identity.pid), SIGKILL);
  } else {
    ::kill(static_cast<pid_t>(identity.pid), SIGKILL);
  }
  for (const auto& child : tree) {
    const auto now = procfs_.stat(child.pid);
    if (now && now->start_time == child.start_time) {
      ::kill(static_cast<pid_t>(child.pid), SIGKILL);
    }
  }
}

std::shared_ptr<BrowserPlatformState> windows_browser_platform_new(std::shared_ptr<cursor::CursorRegistry> cursors,
                                                                   platform::Platform* platform) {
  return std::make_shared<BrowserPlatformState>(std::move(cursors), platform);
}

}  // namespace state
}  // namespace zor::driver::platform_windows
