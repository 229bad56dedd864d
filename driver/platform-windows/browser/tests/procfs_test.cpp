#include "driver/platform-windows/browser/procfs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/host/tcp_listeners.h"

namespace zor::driver::platform_windows::browser {
namespace {

TEST(ProcStatTest, FieldsAreReadPastTheLastParenthesis) {
  // A command name holding ") " and digits cannot shift the fields.
  const auto stat = parse_proc_stat(
      "4242 (evil) 1 2 3 (x) S 17 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654321 1000 10\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, 4242);
  EXPECT_EQ(stat->parent, 17);
  EXPECT_EQ(stat->process_group, 4242);
  EXPECT_EQ(stat->start_time, 987654321u);
  EXPECT_FALSE(stat->ended);

  for (const char* bad : {"", "4242", "4242 (name", "x (name) S 1 2 3",
                          "4242 (name) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18",
                          "4242 (name) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5"}) {
    EXPECT_FALSE(parse_proc_stat(bad)) << bad;
  }
}

// A process that has ended and is not reaped yet (state Z or X) is listed
// in /proc, but has no identity: it runs nothing and holds nothing.
TEST(ProcStatTest, AnEndedProcessHasNoIdentity) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("zor-procfs-" + std::to_string(::getpid()));
  const struct {
    const char* state;
    bool ended;
  } cases[] = {{"S", false}, {"R", false}, {"Z", true}, {"X", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    std::filesystem::create_directories(root / "4242");
    std::ofstream(root / "4242" / "stat") << "4242 (chromium) " << c.state
                                          << " 1 4242 4242 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 555 1000 10\n";
    const ProcFs procfs(root);
    ASSERT_TRUE(procfs.stat(4242));
    EXPECT_EQ(procfs.stat(4242)->ended, c.ended);
    const auto identity = procfs.identity(4242);
    EXPECT_EQ(identity.has_value(), !c.ended);
    if (identity) EXPECT_EQ(identity->start_time, 555u);
  }
  std::filesystem::remove_all(root);
}

TEST(LoopbackListenersTest, OnlyLoopbackListenersOfEitherFamily) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:A1B2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
      "   1: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 222 1 0\n"
      "   2: 0100007F:1F90 0100007F:C000 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
      "   3: 0500007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0\n"
      "   4: 0100007F:0BB9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0\n"
      "   5: garbage\n";
  const auto v4 = parse_loopback_listeners(tcp, false);
  ASSERT_EQ(v4.size(), 2u);
  EXPECT_EQ(v4[0].port, 0xA1B2);
  EXPECT_EQ(v4[0].inode, 111u);
  EXPECT_EQ(v4[1].port, 3000);  // 127.0.0.5
  EXPECT_EQ(v4[1].inode, 444u);

  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st ...\n"
      "   0: 00000000000000000000000001000000:2328 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 555 1 0\n"
      "   1: 00000000000000000000000000000000:2329 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 666 1 0\n"
      "   2: 0000000000000000FFFF00000100007F:232A 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 777 1 0\n"
      "   3: 0000000000000000FFFF00000100000A:232B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 888 1 0\n";
  const auto v6 = parse_loopback_listeners(tcp6, true);
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0].port, 9000);  // ::1
  EXPECT_EQ(v6[0].inode, 555u);
  EXPECT_EQ(v6[1].port, 9002);  // ::ffff:127.0.0.1
  EXPECT_TRUE(v6[1].ipv6);
}

// A TCP socket of this process bound to `address` (0: any port), listening
// unless told not to; its port and inode as the system reports them.
struct OwnSocket {
  int fd = -1;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;

  OwnSocket(bool ipv6, bool loopback, bool listening = true) {
    fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (ipv6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
      size = sizeof(sockaddr_in6);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
      in4->sin_family = AF_INET;
      in4->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
      size = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        (listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    struct stat info {};
    if (::fstat(fd, &info) == 0) inode = info.st_ino;
  }
  ~OwnSocket() {
    if (fd >= 0) ::close(fd);
  }
  OwnSocket(const OwnSocket&) = delete;
  OwnSocket& operator=(const OwnSocket&) = delete;
};

TEST(SocketOwnerTest, TheKernelAnswersForTheOnePortAndTheHolderIsFoundByItsInode) {
  if (!platform::host::loopback_tcp_listeners(false, 1)) GTEST_SKIP() << "no socket diagnostics here";
  OwnSocket v4(false, true);
  OwnSocket v6(true, true);
  OwnSocket any(false, false);
  OwnSocket bound_only(false, true, false);
  ASSERT_GE(v4.fd, 0);
  ASSERT_GE(any.fd, 0);
  ASSERT_GE(bound_only.fd, 0);
  using platform::host::TcpListenerSocket;
  using Listeners = std::vector<TcpListenerSocket>;
  struct Row {
    const char* name;
    bool ipv6;
    std::uint16_t port;
    Listeners expected;
  };
  std::vector<Row> rows = {
      {"a loopback listener", false, v4.port, {{v4.port, v4.inode, false}}},
      {"a listener on every address is not loopback", false, any.port, {}},
      {"a socket that does not listen", false, bound_only.port, {}},
      {"the other family's port", true, v4.port, {}},
  };
  if (v6.fd >= 0) rows.push_back({"a loopback listener of IPv6", true, v6.port, {{v6.port, v6.inode, true}}});
  for (const Row& row : rows) {
    auto answered = platform::host::loopback_tcp_listeners(row.ipv6, row.port);
    ASSERT_TRUE(answered.has_value()) << row.name << ": " << answered.error();
    EXPECT_EQ(*answered, row.expected) << row.name;
  }
  // Every port: this one among the others, never the one on every address.
  auto every = platform::host::loopback_tcp_listeners(false, 0);
  ASSERT_TRUE(every.has_value());
  EXPECT_NE(std::find(every->begin(), every->end(), TcpListenerSocket{v4.port, v4.inode, false}), every->end());
  for (const auto& socket : *every) EXPECT_NE(socket.port, any.port);

  // The owner: this process holds the listener, its parent does not; the
  // proof holds again when the socket moved to another descriptor.
  ProcFs procfs;
  const auto held = procfs.listener_held_by(::getpid(), v4.port, false);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->inode, v4.inode);
  EXPECT_EQ(held->port, v4.port);
  EXPECT_FALSE(procfs.listener_held_by(::getppid(), v4.port, false).has_value());
  const int moved = ::fcntl(v4.fd, F_DUPFD_CLOEXEC, v4.fd + 100);
  ASSERT_GE(moved, 0);
  ::close(v4.fd);
  v4.fd = moved;
  const auto again = procfs.listener_held_by(::getpid(), v4.port, false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->inode, v4.inode);
  // Closed: nobody holds a listener on the port any more.
  const std::uint16_t port = v4.port;
  ::close(v4.fd);
  v4.fd = -1;
  EXPECT_FALSE(procfs.listener_held_by(::getpid(), port, false).has_value());
}

TEST(SocketOwnerTest, AnotherRootIsReadFromItsTables) {
  const auto root = std::filesystem::temp_directory_path() / ("zor-procfs-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "net");
  std::filesystem::create_directories(root / "42" / "fd");
  std::ofstream(root / "net" / "tcp")
      << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
         "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
         "   1: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n";
  std::ofstream(root / "net" / "tcp6") << "  sl  local_address remote_address st\n";
  std::filesystem::create_symlink("pipe:[9]", root / "42" / "fd" / "0");
  std::filesystem::create_symlink("socket:[222]", root / "42" / "fd" / "7");
  ProcFs procfs(root);
  const auto listeners = procfs.loopback_listeners(false, 0x1F91);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0].inode, 222u);
  const auto held = procfs.listener_held_by(42, 0x1F91, false);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->inode, 222u);
  // The listener on 8080 is nobody's here; a pid without descriptors holds
  // nothing.
  EXPECT_FALSE(procfs.listener_held_by(42, 0x1F90, false).has_value());
  EXPECT_FALSE(procfs.listener_held_by(43, 0x1F91, false).has_value());
  EXPECT_EQ(procfs.descriptor_holding(42, {111, 222}), (std::optional<std::pair<int, std::uint64_t>>{{7, 222}}));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zor::driver::platform_windows::browser
