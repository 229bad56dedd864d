// Every file route while a link under it is swapped: through the
// dispatcher (the owner's folder check first, then the handler), over this
// host's own files, a link in the shared folder that leads to a plain file
// (or folder) there is swapped to lead somewhere else at one call of the
// file access, each call in turn: to the person's own file outside the home
// folder, to a file of the home folder outside the shared folder, and to
// another file of the shared folder. What comes back is a refusal or what
// the shared folder holds, never the person's; what the person has stays as
// it was; and a link that stays inside the shared folder keeps working.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/server/raw_file.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "tests/support/temp_folder.h"

namespace zor::infra::device_agent::server {
namespace {

namespace fs = std::filesystem;
using shared::PathHost;

// This host's files with HOME set to the agent's home, and a hook that
// swaps one link right after the n-th call of the file access returned (or
// right before it, for the calls that open or make something).
class SwappingPaths final : public PathHost {
 public:
  explicit SwappingPaths(std::string home) : home_(std::move(home)) {}

  // Arms the hook: after `calls` calls, `link` is made to lead to `target`
  // in one step (a new link renamed over it).
  void arm(std::size_t calls, std::string link, std::string target) {
    fire_at_ = calls;
    link_ = std::move(link);
    target_ = std::move(target);
    calls_ = 0;
    fired_ = false;
  }
  bool fired() const { return fired_; }
  std::size_t calls() const { return calls_; }

  LinkLookup lookup_link(std::string_view path) const override {
    auto found = shared::host_paths().lookup_link(path);
    tick();
    return found;
  }
  bool exists(std::string_view path) const override {
    const bool found = shared::host_paths().exists(path);
    tick();
    return found;
  }
  std::optional<std::string> current_folder() const override {
    tick();
    return shared::host_paths().current_folder();
  }
  std::optional<std::string> environment(std::string_view name) const override {
    if (name == "HOME") return home_;
    return shared::host_paths().environment(name);
  }
  std::expected<Metadata, std::error_code> metadata(std::string_view path, bool follow_links) const override {
    auto found = PathHost::metadata(path, follow_links);
    tick();
    return found;
  }
  std::expected<FolderListing, std::error_code> open_folder_listing(std::string_view path) const override {
    tick();
    return PathHost::open_folder_listing(path);
  }
  std::expected<int, std::error_code> open_for_reading(std::string_view path) const override {
    tick();
    return PathHost::open_for_reading(path);
  }
  std::expected<std::string, std::error_code> real_path_of(int handle) const override {
    auto found = PathHost::real_path_of(handle);
    tick();
    return found;
  }
  std::expected<CreatedFile, std::error_code> create_unique_file(std::string_view folder,
                                                                std::string_view suffix) const override {
    tick();
    return PathHost::create_unique_file(folder, suffix);
  }
  std::expected<void, std::error_code> replace_file(std::string_view from, std::string_view to) const override {
    tick();
    return PathHost::replace_file(from, to);
  }
  std::expected<void, std::error_code> remove_file(std::string_view path) const override {
    tick();
    return PathHost::remove_file(path);
  }
  std::expected<void, std::error_code> make_folder(std::string_view path) const override {
    tick();
    return PathHost::make_folder(path);
  }
  std::expected<int, std::error_code> open_entry(std::string_view path) const override {
    tick();
    return PathHost::open_entry(path);
  }
  std::expected<Metadata, std::error_code> metadata_of(int handle) const override {
    auto found = PathHost::metadata_of(handle);
    tick();
    return found;
  }
  std::expected<Metadata, std::error_code> metadata_in(int folder, std::string_view name,
                                                       bool follow_links) const override {
    auto found = PathHost::metadata_in(folder, name, follow_links);
    tick();
    return found;
  }
  std::expected<int, std::error_code> open_entry_in(int folder, std::string_view name) const override {
    tick();
    return PathHost::open_entry_in(folder, name);
  }
  std::expected<void, std::error_code> make_folder_in(int folder, std::string_view name) const override {
    tick();
    return PathHost::make_folder_in(folder, name);
  }
  std::expected<CreatedFile, std::error_code> create_unique_file_in(int folder, std::string_view suffix) const override {
    tick();
    return PathHost::create_unique_file_in(folder, suffix);
  }
  std::expected<void, std::error_code> replace_file_in(int folder, std::string_view from,
                                                       std::string_view to) const override {
    tick();
    return PathHost::replace_file_in(folder, from, to);
  }
  std::expected<void, std::error_code> remove_file_in(int folder, std::string_view name) const override {
    tick();
    return PathHost::remove_file_in(folder, name);
  }

 private:
  void tick() const {
    if (++calls_ != fire_at_ || fired_) return;
    fired_ = true;
    const std::string swapped = link_ + ".swapping";
    std::error_code ignored;
    fs::remove(swapped, ignored);
    fs::create_symlink(target_, swapped, ignored);
    fs::rename(swapped, link_, ignored);
  }

  std::string home_;
  std::size_t fire_at_ = 0;
  std::string link_;
  std::string target_;
  mutable std::size_t calls_ = 0;
  mutable bool fired_ = false;
};

// A storage service on 127.0.0.1 for the pushes and pulls: keeps what each
// PUT sends, answers each GET with kPulled; one request a connection.
class Storage {
 public:
  static constexpr std::string_view kPulled = "pulled from the storage";

  Storage() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~Storage() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(bodies_, {});
  }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      exchange(peer);
      ::close(peer);
    }
  }
  // One request: its head, its body by content-length, one answer.
  void exchange(int peer) {
    std::string text;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    while (true) {
      if (head_end != std::string::npos && text.size() >= head_end + 4 + wanted) break;
      pollfd ready{.fd = peer, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 30'000) <= 0) return;
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      text.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
        const std::size_t field = text.find("content-length: ");
        if (field != std::string::npos && field < head_end) wanted = std::stoul(text.substr(field + 16));
      }
    }
    const bool put = text.starts_with("PUT ");
    if (put) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(text.substr(head_end + 4, wanted));
    }
    const std::string body = put ? std::string() : std::string(kPulled);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::jthread thread_;
};

// Where a swapped link may lead.
enum class Lead { person, home_private, shared_other };
const char* lead_name(Lead lead) {
  switch (lead) {
    case Lead::person: return "the person's own file";
    case Lead::home_private: return "a file of the home folder outside the shared folder";
    default: return "another file of the shared folder";
  }
}

// The tree of files the calls work on:
//   ROOT/person/{id_rsa, secret-name, .bashrc, .ssh/id_rsa}   the person's, outside the home
//   ROOT/home/private/{the same}                           the home's, outside the shared folder
//   ROOT/home/Documents                                    the shared folder: plain.txt,
//       plain/ (two files), other.txt, other/ (two files), link -> plain.txt, dir -> plain
// Made once and put back as it was made after each call.
class Tree {
 public:
  static constexpr std::string_view kPlain = "plain text in the shared folder";
  static constexpr std::string_view kOther = "other text, also shared: longer";
  static constexpr std::string_view kSecret = "SECRET key of the person, not for the agent";
  static constexpr std::string_view kWritten = "written by the agent";

  Tree() : folder_("agent-file-swaps") {
    root_ = shared::pathx_resolve(shared::host_paths(), folder_.path.string());
    home_ = root_ + "/home";
    for (const std::string& secrets : {root_ + "/person", home_ + "/private"}) {
      put(secrets + "/.ssh/id_rsa", kSecret);
      put(secrets + "/secret-name", kSecret);
      put(secrets + "/.bashrc", kSecret);
      put(secrets + "/id_rsa", kSecret);
    }
    outside_ = snapshot(root_);
    fs::create_directories(shared());
    (void)changes_undone(true);
  }

  const std::string& home() const { return home_; }
  std::string shared() const { return home_ + "/Documents"; }
  // Where a swap leads a file link or a folder link.
  std::string file_lead(Lead lead) const {
    return lead == Lead::person ? root_ + "/person/id_rsa"
           : lead == Lead::home_private ? home_ + "/private/id_rsa"
                                         : shared() + "/other.txt";
  }
  std::string folder_lead(Lead lead) const {
    return lead == Lead::person ? root_ + "/person"
           : lead == Lead::home_private ? home_ + "/private"
                                         : shared() + "/other";
  }

  // What changed outside the shared folder since the tree was made (a
  // file whose content changed, an entry that came or went), put back as it
  // was; the links are put back, and with `remake_shared` the shared folder
  // is made anew.
  std::vector<std::string> changes_undone(bool remake_shared) const {
    std::vector<std::string> changes;
    const auto now = snapshot(root_);
    std::error_code ignored;
    for (const auto& [path, content] : now) {
      if (outside_.contains(path)) continue;
      changes.push_back(path + " came");
      fs::remove_all(path, ignored);
    }
    for (const auto& [path, content] : outside_) {
      const auto found = now.find(path);
      if (found != now.end() && found->second == content) continue;
      changes.push_back(path + (found == now.end() ? " went" : " changed"));
      if (content.has_value()) put(path, *content);
      else fs::create_directories(path, ignored);
    }
    if (remake_shared) {
      for (const auto& entry : fs::directory_iterator(shared(), ignored)) fs::remove_all(entry.path(), ignored);
      put(shared() + "/plain.txt", kPlain);
      put(shared() + "/plain/plain-name.txt", kPlain);
      put(shared() + "/plain/.bashrc", kPlain);
      put(shared() + "/other.txt", kOther);
      put(shared() + "/other/other-name.txt", kOther);
      put(shared() + "/other/.bashrc", kOther);
    }
    for (const auto& [name, target] : {std::pair{"/link", "/plain.txt"}, std::pair{"/dir", "/plain"}}) {
      fs::remove(shared() + name + ".back", ignored);
      fs::create_symlink(shared() + target, shared() + name + ".back", ignored);
      fs::rename(shared() + name + ".back", shared() + name, ignored);
    }
    return changes;
  }

 private:
  static void put(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  // Every entry below `root` outside the shared folder: a file's content,
  // none for anything else (a folder, a link).
  std::map<std::string, std::optional<std::string>> snapshot(const std::string& root) const {
    std::map<std::string, std::optional<std::string>> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const std::string path = it->path().string();
      if (shared::path_inside_folder(path, shared())) {
        it.disable_recursion_pending();
        continue;
      }
      std::optional<std::string> content;
      if (it->is_regular_file() && !it->is_symlink()) {
        std::ifstream in(path, std::ios::binary);
        content.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (it->is_symlink()) {
        content = "a link to " + fs::read_symlink(it->path(), error).string();
      }
      entries[path] = content;
    }
    return entries;
  }

  ::zor::testing_support::TempFolder folder_;
  std::string root_;
  std::string home_;
  std::map<std::string, std::optional<std::string>> outside_;
};

// One route's call: its body (the link's path in it), and which link it
// goes through.
struct RouteCall {
  const char* route;
  bool folder_link;
  // Changes what the shared folder holds when it is allowed to.
  bool changes_shared;
  // The body, given the link's path (file link or folder link).
  std::function<Json(const std::string& link, const std::string& storage)> body;
};

const std::vector<RouteCall>& route_calls() {
  static const std::vector<RouteCall> calls = {
      {"/files/read", false, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/info", false, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/info", true, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/list", true, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/write", false, true,
       [](const std::string& l, const std::string&) { return Json{{"path", l}, {"content", Tree::kWritten}}; }},
      {"/files/write", true, true,
       [](const std::string& l, const std::string&) {
         return Json{{"path", l + "/.bashrc"}, {"content", Tree::kWritten}};
       }},
      {"/files/write", true, true,
       [](const std::string& l, const std::string&) {
         return Json{{"path", l + "/new/deeper/x.txt"}, {"content", Tree::kWritten}};
       }},
      {"/files/stat", false, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/stat", true, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/entries", true, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/walk", true, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/view", false, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/push", false, false,
       [](const std::string& l, const std::string& storage) { return Json{{"path", l}, {"url", storage}}; }},
      {"/files/pull", false, true,
       [](const std::string& l, const std::string& storage) { return Json{{"path", l}, {"url", storage}}; }},
      {"/files/pull", true, true,
       [](const std::string& l, const std::string& storage) {
         return Json{{"path", l + "/.bashrc"}, {"url", storage}};
       }},
      {"/files/remove", false, true, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
      {"/files/raw", false, false, [](const std::string& l, const std::string&) { return Json{{"path", l}}; }},
  };
  return calls;
}

// One call through the dispatcher, or through the raw route's open task;
// the raw route's answer is the bytes it would send.
std::expected<Json, shared::AgentError> call_route(const std::shared_ptr<shared::AgentState>& agent,
                                                   const RouteCall& call, const Json& body) {
  if (std::string_view(call.route) == "/files/raw") {
    auto opened = raw_file_open_task("path=" + body["path"].get<std::string>(), std::nullopt, agent);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::string bytes;
    if (opened->file) {
      const PathHost& host = *opened->file->host();
      (void)host.seek_to(opened->file->handle(), 0);
      bytes = host.read_up_to(opened->file->handle(), opened->size).value_or("<unread>");
    }
    return Json{{"size", opened->size}, {"bytes", bytes}};
  }
  const auto route = agent_route_lookup(call.route, "POST");
  if (!route) return std::unexpected(shared::AgentError::bad_request("no route"));
  return agent_dispatch_route(*agent, *route, body, std::nullopt, shared::RequestContext{});
}

// An answer that gives a size ("bytes", "size") of the secret's length,
// anywhere in it.
bool tells_secret_size(const Json& answer) {
  if (answer.is_array()) {
    for (const Json& item : answer) {
      if (tells_secret_size(item)) return true;
    }
  }
  if (!answer.is_object()) return false;
  for (const auto& [key, value] : answer.items()) {
    if ((key == "bytes" || key == "size") && value.is_number_unsigned() && value.get<std::uint64_t>() == Tree::kSecret.size()) {
      return true;
    }
    if (tells_secret_size(value)) return true;
  }
  return false;
}

class FileSwaps : public ::testing::TestWithParam<Lead> {};

TEST_P(FileSwaps, EveryRouteRefusesOrAnswersWhatTheSharedFolderHolds) {
  const Lead lead = GetParam();
  const bool allowed = lead == Lead::shared_other;
  Storage storage;
  const Tree tree;
  SwappingPaths paths(tree.home());
  auto agent = std::make_shared<shared::AgentState>();
  agent->platform = std::make_shared<testing_support::FakeDesktopPlatform>();
  agent->paths = &paths;
  agent->home = tree.home();
  agent->home_resolved = tree.home();
  shared::set_owner_limits(*agent, {.folders = std::vector<shared::OwnerFolder>{{.path = tree.shared(), .flag = 0}},
                                    .apps = std::nullopt,
                                    .terminal = false});
  shared::agent_set_storage_host(*agent, {.kind = shared::StorageHost::Kind::any, .host = ""});
  std::vector<std::string> through;
  for (const RouteCall& call : route_calls()) {
    const std::string link = tree.shared() + (call.folder_link ? "/dir" : "/link");
    const Json body = call.body(link, storage.url());
    // The swap after the n-th call of the file access, n = 1, 2, ... until
    // the call ends before the swap would come.
    for (std::size_t at = 1;; ++at) {
      paths.arm(at, link, call.folder_link ? tree.folder_lead(lead) : tree.file_lead(lead));
      const auto answer = call_route(agent, call, body);
      const std::string seen = answer ? answer->dump() : shared::agent_error_text(answer.error());
      const std::string where =
          std::string(call.route) + " " + body.dump() + ", swapped after call " + std::to_string(at) + ": ";
      if (seen.find("SECRET") != std::string::npos || seen.find("secret-name") != std::string::npos ||
          (answer && tells_secret_size(*answer))) {
        through.push_back(where + "answered " + seen);
      }
      for (const std::string& pushed : storage.taken()) {
        if (pushed != Tree::kPlain && pushed != Tree::kOther) through.push_back(where + "pushed " + pushed);
      }
      for (const std::string& change : tree.changes_undone(call.changes_shared)) through.push_back(where + change);
      // A link that stays inside the shared folder never stops a call.
      if (allowed && !answer) through.push_back(where + "refused " + seen);
      if (!paths.fired()) break;
      ASSERT_LT(at, 500u) << "a call of more than 500 file-system calls";
    }
  }
  EXPECT_TRUE(through.empty()) << lead_name(lead) << ":\n" << [&] {
    std::string lines;
    for (const std::string& line : through) lines += line + "\n";
    return lines;
  }();
}

INSTANTIATE_TEST_SUITE_P(Leads, FileSwaps, ::testing::Values(Lead::person, Lead::home_private, Lead::shared_other),
                         [](const auto& lead) {
                           return lead.param == Lead::person         ? std::string("ToThePersonsFile")
                                  : lead.param == Lead::home_private ? std::string("ToAPrivateFileOfTheHome")
                                                                     : std::string("WithinTheSharedFolder");
                         });

}  // namespace
}  // namespace zor::infra::device_agent::server
