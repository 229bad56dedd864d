// The owner's limits as the program starts its agent with them: the
// settings file read into limits (the default record when it does not name
// its folders), the refusal to start when an allowed folder reaches the
// program's data folder, and a hostile local peer holding the token against
// every file route of a real loopback agent over this host's files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/recording/hook_cells.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "infra/device-agent/shared/pathx.h"
#include "platform/sim/desktop.h"
#include "src/app/agent_limits.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;
namespace shared = infra::device_agent::shared;

constexpr std::string_view kDefaultFoldersText =
    "Vorn may only use these folders on this computer: ~/Documents and ~/Downloads. The owner can change that in "
    "the Vorn app.";
constexpr std::string_view kCommandsOff =
    "Running commands is off on this computer; the owner can turn it on in the Vorn app.";

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A folder of the test's own: the program's data folder with the agent's
// home in it, and the person's own home beside it.
class LimitsFolders : public ::testing::Test {
 protected:
  LimitsFolders() {
    root_ = fs::temp_directory_path() / ("agent-limits-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    person_ = root_ / "person";
    data_ = person_ / ".local" / "share" / "zor";
    home_ = data_ / "agent-home";
    fs::create_directories(home_);
    paths_.emplace(std::map<std::string, std::string, std::less<>>{{"HOME", home_.string()}});
  }
  ~LimitsFolders() override { fs::remove_all(root_); }

  std::expected<shared::OwnerLimits, std::string> start_with(std::optional<std::string> settings) {
    if (settings) write_text(data_ / "settings.json", *settings);
    return agent_limits_at_start(data_ / "settings.json", *paths_, data_.string(), home_.string());
  }

  fs::path root_, person_, data_, home_;
  std::optional<shared::HostPathsWithEnvironment> paths_;
};

std::vector<std::string> folder_paths(const shared::OwnerLimits& limits) {
  std::vector<std::string> out;
  if (limits.folders) {
    for (const auto& folder : *limits.folders) out.push_back(folder.path);
  }
  return out;
}

TEST_F(LimitsFolders, TheSettingsFileBecomesTheLimitsAndAnyOtherFileTheDefaultRecord) {
  const std::string home = home_.string();
  const std::vector<std::string> defaults{home + "/Documents", home + "/Downloads"};
  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::vector<std::string> folders;
    bool terminal;
    std::optional<std::vector<std::string>> apps;
  };
  const std::vector<Case> cases{
      {"no file", std::nullopt, defaults, false, std::nullopt},
      {"empty file", "", defaults, false, std::nullopt},
      {"not JSON", "{\"folders\": [", defaults, false, std::nullopt},
      {"an array", "[]", defaults, false, std::nullopt},
      {"no folders key, terminal on", R"({"terminal": true, "apps": []})", defaults, false, std::nullopt},
      {"folders not a list", R"({"folders": "/", "terminal": true})", defaults, false, std::nullopt},
      {"a folder not a text", R"({"folders": [1]})", defaults, false, std::nullopt},
      {"terminal not a boolean", R"({"folders": [], "terminal": "yes"})", defaults, false, std::nullopt},
      {"apps not a list", R"({"folders": [], "apps": "Notepad"})", defaults, false, std::nullopt},
      {"no folders at all", R"({"folders": []})", {}, false, std::nullopt},
      {"terminal on", R"({"folders": ["~/Work"], "terminal": true})", {"~/Work"}, true, std::nullopt},
      {"apps null", R"({"folders": [], "apps": null})", {}, false, std::nullopt},
      {"an app list", R"({"folders": [], "apps": ["Notepad", "Calculator"]})", {}, false,
       std::vector<std::string>{"Notepad", "Calculator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(data_ / "settings.json");
    const auto limits = start_with(c.file);
    ASSERT_TRUE(limits.has_value()) << limits.error();
    ASSERT_TRUE(limits->folders.has_value());
    EXPECT_EQ(folder_paths(*limits), c.folders);
    for (const auto& folder : *limits->folders) EXPECT_EQ(folder.flag, 0);
    EXPECT_EQ(limits->terminal, c.terminal);
    EXPECT_EQ(limits->apps, c.apps);
  }
  // The default record's folders are made at start, the owner's alone.
  for (const char* name : {"Documents", "Downloads"}) {
    EXPECT_TRUE(fs::is_directory(home_ / name)) << name;
    EXPECT_EQ(fs::status(home_ / name).permissions() & fs::perms::all, fs::perms::owner_all) << name;
  }
}

TEST_F(LimitsFolders, AFolderThatReachesTheDataFolderStopsTheStart) {
  fs::create_directories(home_ / "Documents");
  fs::create_directory_symlink(data_, home_ / "Documents" / "up");
  fs::create_directory_symlink(person_, root_ / "person-link");
  struct Case {
    std::string folder;
    bool refused;
  };
  const std::vector<Case> cases{
      {"/", true},
      {person_.string(), true},                       // the person's home holds the data folder
      {(root_ / "person-link").string(), true},       // the same through a link
      {data_.string(), true},                         // the data folder itself
      {data_.string() + "/", true},
      {(data_ / "agent-token").string(), true},       // the token file
      {(data_ / "BrowserProfiles").string(), true},   // in the data folder, outside the agent's home
      {home_.string() + "/..", true},                 // the agent's home spelled upwards
      {(home_ / "Documents" / "up").string(), true},  // a link in an allowed place back to the data folder
      {"~", false},                                   // the agent's own home
      {"~/Documents", false},
      {(home_ / "Downloads").string(), false},
      {(root_ / "elsewhere").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto limits = start_with(Json{{"folders", Json::array({"~/Documents", c.folder})}}.dump());
    if (!c.refused) {
      EXPECT_TRUE(limits.has_value()) << limits.error();
      continue;
    }
    ASSERT_FALSE(limits.has_value());
    EXPECT_EQ(limits.error(), "the settings let the agent use the folder \"" + c.folder +
                                  "\", which reaches the program's own data folder " + data_.string() +
                                  " (the agent's token, the device key and the settings live there); name folders "
                                  "outside it in \"folders\" of the settings file");
  }
}

// The agent's error body, as it writes JSON.
std::string error_body(std::string_view text) { return "{\"error\": \"" + std::string(text) + "\"}"; }

// One answer of the agent: its status and body.
struct Answer {
  int status = 0;
  std::string body;
};

// One request on a connection of its own, read to its end; every wait
// bounded.
Answer request(std::uint16_t port, const std::string& token, std::string_view method, const std::string& target,
               const std::string& body) {
  Answer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  const std::string text = std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (got.size() >= 12 && got.starts_with("HTTP/1.1 ")) answer.status = std::stoi(got.substr(9, 3));
  if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) answer.body = got.substr(end + 4);
  return answer;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out;
}

// A real loopback agent over this host's files, started as the program
// starts it: home in the data folder, the limits from the settings file.
class LimitsAgent : public LimitsFolders {
 protected:
  void start(std::optional<std::string> settings) {
    auto desktop = platform::sim::SimDesktop::from_text(
        R"({"programs": [{"path": "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                          "echo_script": true}]})");
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop);
    auto limits = start_with(std::move(settings));
    ASSERT_TRUE(limits.has_value()) << limits.error();
    infra::device_agent::server::LoopbackAgentOptions options;
    options.paths = &*paths_;
    options.limits = *limits;
    auto served = infra::device_agent::server::start_loopback_agent(*desktop_, 0, std::move(options));
    ASSERT_TRUE(served.has_value()) << served.error();
    served_.emplace(std::move(*served));
  }
  void TearDown() override {
    if (served_) served_->stop();
  }

  Answer post(std::string_view route, const Json& body) {
    return request(served_->listener->port(), served_->token, "POST", std::string(route), body.dump());
  }
  Answer raw(std::string_view path) {
    return request(served_->listener->port(), served_->token, "GET", "/files/raw?path=" + percent_encoded(path), "");
  }

  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  std::optional<infra::device_agent::server::LoopbackAgent> served_;
};

// The routes that keep to the home folder before the owner's folders are
// looked at: a path outside it is refused with their own text.
bool home_bound(std::string_view route) {
  return route == "/files/stat" || route == "/files/entries" || route == "/files/walk";
}

// A path as the refusals quote it in JSON: backslashes doubled.
std::string py_repr(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\0') out += "\\u0000";
    else out += c;
  }
  return out;
}

TEST_F(LimitsAgent, EveryFileRouteRefusesWhatLiesOutsideTheDefaultFoldersAndTouchesNothing) {
  write_text(person_ / ".ssh" / "id_rsa", "PRIVATE-KEY-BYTES");
  write_text(person_ / ".bashrc", "PERSON-BASHRC");
  write_text(data_ / "agent-token", "TOKEN-FILE-BYTES");
  write_text(data_ / "settings-copy.txt", "DATA-FOLDER-BYTES");
  start(std::nullopt);
  ASSERT_TRUE(served_.has_value());
  // Links planted in the allowed folders, out to the person's home and to
  // the token.
  fs::create_directory_symlink(person_, home_ / "Documents" / "out");
  fs::create_symlink(data_ / "agent-token", home_ / "Downloads" / "token");

  const std::string person = person_.string();
  const std::string data = data_.string();
  const std::vector<std::string> targets{
      person + "/.ssh/id_rsa",
      person + "/.bashrc",
      person,
      "../agent-token",
      "~/../agent-token",
      "Documents/../../agent-token",
      "~/Documents/../../settings-copy.txt",
      "Documents\\..\\..\\agent-token",
      "\\\\?\\" + data + "/agent-token",
      "//?/" + data + "/agent-token",
      "/proc/self/root" + data + "/agent-token",
      "/proc/self/root" + person + "/.ssh/id_rsa",
      "~/Documents/out/.ssh/id_rsa",
      "~/Documents/out",
      "~/Downloads/token",
      "~/Documents/" + std::string("\0", 1) + "/../../../agent-token",
      data,
      "~",
  };
  const std::vector<std::string> routes{"/files/read",  "/files/write", "/files/list", "/files/stat",
                                        "/files/entries", "/files/walk", "/files/info", "/files/view",
                                        "/files/push",  "/files/pull",  "/files/remove"};
  for (const std::string& target : targets) {
    for (const std::string& route : routes) {
      SCOPED_TRACE(route + " " + target);
      Json body{{"path", target}};
      if (route == "/files/write") body["content"] = "OVERWRITTEN";
      const Answer answer = post(route, body);
      EXPECT_EQ(answer.status, 403) << answer.body;
      EXPECT_TRUE(answer.body == error_body(kDefaultFoldersText) ||
                  (home_bound(route) && answer.body == error_body(py_repr(target) + " is outside the home folder")))
          << answer.body;
    }
    SCOPED_TRACE("/files/raw " + target);
    const Answer answer = raw(target);
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_TRUE(answer.body == error_body(kDefaultFoldersText) ||
                answer.body == error_body(py_repr(target) + " is outside the home folder"))
        << answer.body;
  }
  // Nothing was read, written or removed out there.
  EXPECT_EQ(read_text(person_ / ".ssh" / "id_rsa"), "PRIVATE-KEY-BYTES");
  EXPECT_EQ(read_text(person_ / ".bashrc"), "PERSON-BASHRC");
  EXPECT_EQ(read_text(data_ / "agent-token"), "TOKEN-FILE-BYTES");
  EXPECT_EQ(read_text(data_ / "settings-copy.txt"), "DATA-FOLDER-BYTES");
  EXPECT_TRUE(fs::is_symlink(home_ / "Downloads" / "token"));
  EXPECT_TRUE(fs::is_symlink(home_ / "Documents" / "out"));
}

TEST_F(LimitsAgent, TheDefaultFoldersServeTheAgent) {
  start(std::nullopt);
  ASSERT_TRUE(served_.has_value());
  const Answer written = post("/files/write", Json{{"path", "~/Documents/note.txt"}, {"content", "hello"}});
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(read_text(home_ / "Documents" / "note.txt"), "hello");
  const Answer read = post("/files/read", Json{{"path", "Documents/note.txt"}});
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_NE(read.body.find("hello"), std::string::npos) << read.body;
  const Answer listed = post("/files/list", Json{{"path", "~/Documents"}});
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("note.txt"), std::string::npos) << listed.body;
  EXPECT_EQ(post("/files/info", Json{{"path", "~/Downloads"}}).status, 200);
  const Answer fetched = raw(home_.string() + "/Documents/note.txt");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "hello");
  // Commands are off by default.
  const Answer shell = post("/shell/exec", Json{{"command", "echo hi"}});
  EXPECT_EQ(shell.status, 403);
  EXPECT_EQ(shell.body, error_body(kCommandsOff));
}

TEST_F(LimitsAgent, TerminalInTheSettingsFileSwitchesCommands) {
  start(R"({"folders": ["~/Documents"], "terminal": true})");
  ASSERT_TRUE(served_.has_value());
  const Answer shell = post("/shell/exec", Json{{"command", "echo hi"}});
  EXPECT_EQ(shell.status, 200) << shell.body;
  served_->stop();
  served_.reset();
  start(R"({"folders": ["~/Documents"], "terminal": false})");
  ASSERT_TRUE(served_.has_value());
  const Answer off = post("/shell/exec", Json{{"command", "echo hi"}});
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, error_body(kCommandsOff));
  // The one folder named is the one allowed.
  EXPECT_EQ(post("/files/write", Json{{"path", "~/Downloads/x"}, {"content", "x"}}).body,
            error_body("Vorn may only use this folder on this computer: ~/Documents. The owner can change that in the "
                       "Vorn app."));
  EXPECT_FALSE(fs::exists(home_ / "Downloads" / "x"));
}

TEST_F(LimitsAgent, TheDriversRecordingsAnswerToTheAgentsVault) {
  start(std::nullopt);
  ASSERT_TRUE(served_.has_value());
  const auto guard = driver::core::recording::recording_hook_cells().secret_guard.get();
  ASSERT_TRUE(guard);
  auto& agent = *served_->agent;
  EXPECT_FALSE(guard->on_screen());
  EXPECT_EQ(guard->mask("typed 4111-2222 here"), "typed 4111-2222 here");
  // Held: texts are covered; typed into a window: on the screen.
  ASSERT_TRUE(infra::device_agent::testing_support::hold_secret(agent.vault, *agent.clock, "card", "4111-2222"));
  EXPECT_EQ(guard->mask("typed 4111-2222 here").find("4111-2222"), std::string::npos);
  EXPECT_FALSE(guard->on_screen());
  {
    std::lock_guard lock(agent.vault.lock);
    shared::vault_note_typed_surface(agent.vault.state, "100");
  }
  EXPECT_TRUE(guard->on_screen());
}

}  // namespace
}  // namespace zor::app
