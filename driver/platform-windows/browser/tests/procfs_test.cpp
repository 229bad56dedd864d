#include "driver/platform-windows/browser/procfs.h"

#include <gtest/gtest.h>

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

  for (const char* bad : {"", "4242", "4242 (name", "x (name) S 1 2 3",
                          "4242 (name) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18",
                          "4242 (name) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5"}) {
    EXPECT_FALSE(parse_proc_stat(bad)) << bad;
  }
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

}  // namespace
}  // namespace zor::driver::platform_windows::browser
