// One instance per person, with real second processes (the probe program)
// over a real Unix-domain socket in a folder of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/single_instance.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace zor::app::shell {
namespace {

constexpr int kWaitMs = 10000;

struct Probe {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string pending;

  // Starts the probe in `cwd` with `folder` and `args`.
  static Probe start(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd) {
    Probe p;
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> all{zor::build_paths::shell_probe, folder.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&p.pid, zor::build_paths::shell_probe, &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    p.in = to[1];
    p.out = from[0];
    return p;
  }
  // The next line of its output; none when it ends or stays silent.
  std::optional<std::string> line(int timeout_ms = kWaitMs) {
    while (true) {
      if (const auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      pollfd fd{out, POLLIN, 0};
      if (::poll(&fd, 1, timeout_ms) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(out, buffer, sizeof(buffer));
      if (n <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Its exit code once it ended (bounded); -1 when it did not.
  int wait_exit() {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    pollfd fd{pidfd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, kWaitMs);
    ::close(pidfd);
    if (ready <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Closes its input (the first instance then exits) and waits.
  int finish() {
    if (in >= 0) ::close(in);
    in = -1;
    return wait_exit();
  }
  void kill_hard() {
    ::kill(pid, SIGKILL);
    (void)wait_exit();
  }
  ~Probe() {
    if (in >= 0) ::close(in);
    if (pid > 0) kill_hard();
    if (out >= 0) ::close(out);
  }
};

struct SingleInstanceTest : ::testing::Test {
  std::filesystem::path root;
  std::filesystem::path folder;
  void SetUp() override {
    char name[] = "/tmp/zor-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    folder = root / "run";
    std::filesystem::create_directories(root / "work here");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  mode_t mode(const std::filesystem::path& p) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
  // Sends `line` straight to the socket; the answer up to the end.
  std::string send_raw(const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "dev.zor.desktop.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return "no connection";
    }
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[64];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverOnceAndEndsBeforeAnyWindow) {
  Probe first = Probe::start(folder, {}, root);
  ASSERT_EQ(first.line(), "first");
  ASSERT_EQ(first.line(), "windows 5");
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "dev.zor.desktop.lock"), 0600u);
  EXPECT_EQ(mode(folder / "dev.zor.desktop.sock") & 0777, 0600u);

  Probe second = Probe::start(folder, {"vorn-desktop://open?x=1", "two words"}, root / "work here");
  EXPECT_EQ(second.line(), std::nullopt);  // printed nothing: no shell, no window
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(first.line(), "got {\"args\":[\"vorn-desktop://open?x=1\",\"two words\"],\"cwd\":\"" +
                              (root / "work here").string() + "\"}");
  EXPECT_EQ(first.line(500), std::nullopt);  // once
  EXPECT_EQ(first.finish(), 0);
  // The first removed its socket on the way out.
  EXPECT_FALSE(std::filesystem::exists(folder / "dev.zor.desktop.sock"));
}

TEST_F(SingleInstanceTest, AForeignLineIsDropped) {
  Probe first = Probe::start(folder, {}, root);
  ASSERT_EQ(first.line(), "first");
  ASSERT_EQ(first.line(), "windows 5");
  for (const std::string line : {"hello\n", "{\"args\":[1],\"cwd\":\"/\"}\n", "{\"args\":[],\"cwd\":\"/\",\"x\":1}\n",
                                 "{\"args\":[],\"cwd\":\"/\"}"}) {
    EXPECT_EQ(send_raw(line), "") << line;
  }
  // One past the longest line, then a proper one.
  EXPECT_EQ(send_raw(std::string(kSecondStartLineLimit + 1, ' ') + "\n"), "");
  EXPECT_EQ(send_raw("{\"args\":[],\"cwd\":\"/\"}\n"), "ok\n");
  EXPECT_EQ(first.line(), "got {\"args\":[],\"cwd\":\"/\"}");
  EXPECT_EQ(first.finish(), 0);
}

TEST_F(SingleInstanceTest, TheSocketOfACrashedInstanceIsTakenOver) {
  {
    Probe crashed = Probe::start(folder, {}, root);
    ASSERT_EQ(crashed.line(), "first");
    ASSERT_EQ(crashed.line(), "windows 5");
    crashed.kill_hard();
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "dev.zor.desktop.sock"));
  Probe next = Probe::start(folder, {}, root);
  ASSERT_EQ(next.line(), "first");
  ASSERT_EQ(next.line(), "windows 5");
  Probe second = Probe::start(folder, {"again"}, root);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(next.line(), "got {\"args\":[\"again\"],\"cwd\":\"" + root.string() + "\"}");
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(SingleInstanceTest, TwoStartsAtOnceLeaveOne) {
  Probe a = Probe::start(folder, {"a"}, root);
  Probe b = Probe::start(folder, {"b"}, root);
  const auto a_said = a.line();
  const auto b_said = b.line();
  ASSERT_NE(a_said == "first", b_said == "first") << a_said.value_or("-") << " / " << b_said.value_or("-");
  Probe& first = a_said == "first" ? a : b;
  Probe& other = a_said == "first" ? b : a;
  EXPECT_EQ(other.wait_exit(), 0);
  EXPECT_EQ(first.line(), "windows 5");
  EXPECT_EQ(first.line(), std::string("got {\"args\":[\"") + (&other == &a ? "a" : "b") + "\"],\"cwd\":\"" +
                              root.string() + "\"}");
  EXPECT_EQ(first.finish(), 0);
}

TEST_F(SingleInstanceTest, RestartStartsTheSameProgramAgainAsTheFirst) {
  Probe probe = Probe::start(folder, {"--restart-once"}, root);
  ASSERT_EQ(probe.line(), "first");
  ASSERT_EQ(probe.line(), "windows 5");
  // The same process, its program started again: the lock and the socket
  // were let go first, so it is the first instance again.
  ASSERT_EQ(probe.line(), "first");
  ASSERT_EQ(probe.line(), "windows 5");
  Probe second = Probe::start(folder, {"after"}, root);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(probe.line(), "got {\"args\":[\"after\"],\"cwd\":\"" + root.string() + "\"}");
  EXPECT_EQ(probe.finish(), 0);
}

TEST(SecondStartLine, RoundTripsAndRefusesTheRest) {
  const SecondStart start{{"vorn-desktop://x", "\"quoted\"\n"}, "/home/ana"};
  EXPECT_EQ(second_start_line(start), "{\"args\":[\"vorn-desktop://x\",\"\\\"quoted\\\"\\n\"],\"cwd\":\"/home/ana\"}\n");
  EXPECT_EQ(parse_second_start(second_start_line(start)), start);
  EXPECT_EQ(parse_second_start("[]"), std::nullopt);
  EXPECT_EQ(parse_second_start("{\"args\":\"a\",\"cwd\":\"/\"}"), std::nullopt);
  EXPECT_EQ(parse_second_start("{\"args\":[],\"cwd\":1}"), std::nullopt);
  EXPECT_EQ(parse_second_start("{\"cwd\":\"/\"}"), std::nullopt);
  // Not UTF-8 in an argument: replaced, still one line.
  const std::string line = second_start_line({{std::string("a\xff")}, "/"});
  EXPECT_EQ(line, "{\"args\":[\"a\xEF\xBF\xBD\"],\"cwd\":\"/\"}\n");
  EXPECT_EQ(single_instance_folder("/run/user/1000", "/data"), std::filesystem::path("/run/user/1000"));
  EXPECT_EQ(single_instance_folder("relative", "/data"), std::filesystem::path("/data"));
  EXPECT_EQ(single_instance_folder(nullptr, "/data"), std::filesystem::path("/data"));
}

}  // namespace
}  // namespace zor::app::shell
