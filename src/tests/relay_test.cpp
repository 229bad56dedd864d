// Internet sharing: the address step, the carried log on a hand-moved clock,
// and real dials to TCP servers inside a network namespace joined by a veth
// pair. The relay refuses every special-purpose range, so the pair takes a
// /30 of 6.99.0.0/24 and a /64 of 4000:5::/32 (a block no registry hands
// out): their routes lead into the namespace while the tests run, and no
// test dials anything outside it.
#include "src/internet/relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

namespace zor::app::internet {
namespace {

namespace asio = boost::asio;
using infra::device_core::CarriedEntry;
using infra::device_core::InternetShare;
using infra::device_core::PipeEndPtr;

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result.has_value() ? std::string("(succeeded)") : result.error();
}

// ---- the address step --------------------------------------------------------

TEST(DialAddress, RefusesNamesSpecialRangesAtBothEdgesAndOwnAddressesAndAllowsPublicOnes) {
  const std::vector<asio::ip::address> own = {asio::ip::make_address("8.8.4.4"),
                                              asio::ip::make_address("2a00:1450:4001::7")};
  enum Verdict { allowed, not_address, private_network };
  struct Case {
    const char* host;
    Verdict verdict;
  };
  constexpr Verdict A = allowed;
  constexpr Verdict R = private_network;
  const Case cases[] = {
      // not an address
      {"example.com", not_address}, {"[2001:db8::1]", not_address}, {" 203.0.113.5", not_address},
      {"203.0.113.5:443", not_address}, {"01.2.3.4", not_address}, {"fe80::1%eth0", not_address},
      {"", not_address}, {"1.2.3", not_address}, {"256.1.1.1", not_address},
      // each IPv4 range: the address before it, its first and last, the one after
      {"0.0.0.0", R}, {"0.255.255.255", R}, {"1.0.0.0", A},
      {"9.255.255.255", A}, {"10.0.0.0", R}, {"10.255.255.255", R}, {"11.0.0.0", A},
      {"100.63.255.255", A}, {"100.64.0.0", R}, {"100.127.255.255", R}, {"100.128.0.0", A},
      {"126.255.255.255", A}, {"127.0.0.0", R}, {"127.255.255.255", R}, {"128.0.0.0", A},
      {"169.253.255.255", A}, {"169.254.0.0", R}, {"169.254.255.255", R}, {"169.255.0.0", A},
      {"172.15.255.255", A}, {"172.16.0.0", R}, {"172.31.255.255", R}, {"172.32.0.0", A},
      {"191.255.255.255", A}, {"192.0.0.0", R}, {"192.0.0.255", R}, {"192.0.1.0", A},
      {"192.0.1.255", A}, {"192.0.2.0", R}, {"192.0.2.255", R}, {"192.0.3.0", A},
      {"192.88.98.255", A}, {"192.88.99.0", R}, {"192.88.99.255", R}, {"192.88.100.0", A},
      {"192.167.255.255", A}, {"192.168.0.0", R}, {"192.168.255.255", R}, {"192.169.0.0", A},
      {"198.17.255.255", A}, {"198.18.0.0", R}, {"198.19.255.255", R}, {"198.20.0.0", A},
      {"198.51.99.255", A}, {"198.51.100.0", R}, {"198.51.100.255", R}, {"198.51.101.0", A},
      {"203.0.112.255", A}, {"203.0.113.0", R}, {"203.0.113.255", R}, {"203.0.114.0", A},
      {"223.255.255.255", A}, {"224.0.0.0", R}, {"240.0.0.1", R}, {"255.255.255.255", R},
      // each IPv6 range, the same way
      {"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"100::", R}, {"100:0:0:1:ffff:ffff:ffff:ffff", R},
      {"100:0:0:2::", A},
      {"64:ff9b:0:ffff:ffff:ffff:ffff:ffff", A}, {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", R},
      {"64:ff9b:1:1::808:808", R}, {"64:ff9b:2::", A},
      {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"2001:1::", R}, {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", R},
      {"2001:200::", A},
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"2001:db8::", R}, {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", R},
      {"2001:db9::", A},
      {"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"3fff::", R}, {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", R},
      {"3fff:1000::", A},
      {"5eff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"5f00::", R}, {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R},
      {"5f01::", A},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"fc00::", R}, {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R},
      {"fe00::", A}, {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", A}, {"fe80::", R},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R}, {"fec0::", R}, {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R},
      {"ff00::", R}, {"ff02::1", R}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R},
      // every form that carries an IPv4 address, with a private and a public one
      {"::", R}, {"::1", R}, {"::a00:1", R}, {"::808:808", A},
      {"::ffff:10.0.0.1", R}, {"::ffff:192.168.1.1", R}, {"::ffff:203.0.113.5", R}, {"::ffff:8.8.8.8", A},
      {"::ffff:0:10.0.0.1", R}, {"::ffff:0:198.18.0.1", R}, {"::ffff:0:8.8.8.8", A},
      {"64:ff9b::10.0.0.1", R}, {"64:ff9b::a00:1", R}, {"64:ff9b::8.8.8.8", A},
      {"64:ff9b:1::10.0.0.1", R}, {"64:ff9b:1::8.8.8.8", A},
      {"2002:a00:1::", R}, {"2002:c0a8:101::1", R}, {"2002:c612:1::", R}, {"2002:808:808::1", A},
      // Teredo: the server in bytes 4 to 7, the client inverted in the last 4
      {"2001:0:a00:1::f7f7:f7f7", R}, {"2001:0:808:808::f5ff:fffe", R}, {"2001:0:808:808::3f57:fefe", R},
      {"2001:0:808:808::f7f7:f7f7", A},
      // this computer's own, also when carried in IPv6
      {"8.8.4.4", R}, {"::ffff:8.8.4.4", R}, {"64:ff9b::8.8.4.4", R}, {"2a00:1450:4001::7", R},
      // public addresses that pass
      {"8.8.8.8", A}, {"1.1.1.1", A}, {"2a00:1450:4001::8", A}, {"2606:4700::1111", A},
      {"2620:4f:8000::1", A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto judged = dial_address(c.host, own);
    switch (c.verdict) {
      case allowed:
        ASSERT_TRUE(judged.has_value()) << judged.error();
        // An IPv6 text stays an IPv6 address, carried IPv4 or not.
        EXPECT_EQ(judged->is_v6(), std::string_view(c.host).find(':') != std::string_view::npos);
        break;
      case not_address:
        EXPECT_EQ(error_of(judged), std::string(c.host) + " isn't an address");
        break;
      case private_network:
        EXPECT_EQ(error_of(judged), std::string(c.host) + " is on a private network");
        break;
    }
  }
  EXPECT_EQ(error_of(dial_address(std::string("1.2.3.4\0x", 9), own)), std::string("1.2.3.4\0x", 9) + " isn't an address");
}

std::expected<PipeEndPtr, std::string> run_dial(asio::io_context& io, std::shared_ptr<InternetShare> share,
                                                std::string host, std::uint16_t port) {
  // Runs until the dial is over; a relay it started stays, to run later.
  auto result = asio::co_spawn(io, share_internet_connect(std::move(share), std::move(host), port), asio::use_future);
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  io.restart();
  return result.get();
}

TEST(DialAddress, WithSharingOffNothingElseIsLookedAt) {
  for (const char* host : {"10.0.0.1", "example.com", "203.0.113.5"}) {
    asio::io_context io;
    auto share = std::make_shared<InternetShare>();
    EXPECT_EQ(error_of(run_dial(io, share, host, 443)), kNotSharing);
  }
}

// ---- the carried log -----------------------------------------------------------

TEST(CarriedLog, QuarterHourBucketsAndTheTwentySixHourLimit) {
  using namespace std::chrono;
  const sys_seconds day = sys_days{year{2026} / 3 / 4};
  ManualClock clock;
  InternetShare share(clock);
  clock.set_wall(day + hours(12) + minutes(14) + seconds(59));
  carried_log_add(share, 100);
  clock.set_wall(day + hours(12) + minutes(15));
  carried_log_add(share, 50);
  carried_log_add(share, 1);
  const auto bucket = [&](int h, int m) {
    return static_cast<std::uint64_t>((day + hours(h) + minutes(m)).time_since_epoch().count());
  };
  EXPECT_EQ(carried_log_snapshot(share), (std::vector<CarriedEntry>{{bucket(12, 0), 100}, {bucket(12, 15), 51}}));
  // At exactly 93,600 s after its start the 12:00 entry stays; one second
  // later the next add drops it.
  clock.set_wall(day + hours(12) + seconds(93'600));
  carried_log_add(share, 5);
  EXPECT_EQ(carried_log_snapshot(share).size(), 3u);
  clock.set_wall(day + hours(12) + seconds(93'601));
  carried_log_add(share, 5);
  const auto left = carried_log_snapshot(share);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left.front().bucket_start, bucket(12, 15));
  EXPECT_EQ(left.back().bytes, 10u);
}

// ---- real dials inside a network namespace ---------------------------------------

int sh(const std::string& command) { return std::system(("timeout 20 sh -c '" + command + "' >/dev/null 2>&1").c_str()); }

// The namespace "zr<pid>" behind a veth pair, its own /30 of 6.99.0.0/24
// and /64 of 4000:5::/32 on either side; socat servers inside.
class RelayNamespace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    name_ = "zr" + std::to_string(::getpid());
    // A /30 and a /64 of their own, so test programs running at once do not
    // meet.
    const int k = static_cast<int>(::getpid() % 60) + 1;
    near_v4_ = "6.99.0." + std::to_string(4 * k + 1);
    far_v4_ = "6.99.0." + std::to_string(4 * k + 2);
    near_v6_ = "4000:5:0:" + std::to_string(k) + "::1";
    far_v6_ = "4000:5:0:" + std::to_string(k) + "::2";
    const std::string host_side = "zh" + std::to_string(::getpid());
    const std::string inner = "zi" + std::to_string(::getpid());
    // Never on a machine whose own network uses these ranges.
    ready_ = ::geteuid() == 0 && std::system("command -v socat >/dev/null && command -v nft >/dev/null") == 0 &&
             std::system(("ip -o addr | grep -q ' " + near_v4_ + "/\\| " + far_v4_ + "/\\| " + near_v6_ + "/'").c_str()) != 0 &&
             sh("ip netns add " + name_) == 0 &&
             sh("ip link add " + host_side + " type veth peer name " + inner + " netns " + name_) == 0 &&
             sh("ip addr add " + near_v4_ + "/30 dev " + host_side + " && ip -6 addr add " + near_v6_ + "/64 dev " + host_side +
                " nodad && ip link set " + host_side + " up") == 0 &&
             sh("ip netns exec " + name_ + " sh -c \"ip addr add " + far_v4_ + "/30 dev " + inner +
                " && ip -6 addr add " + far_v6_ + "/64 dev " + inner + " nodad && ip link set " + inner +
                " up && ip link set lo up\"") == 0 &&
             sh("ip netns exec " + name_ +
                " nft \"add table inet zr; add chain inet zr input { type filter hook input priority 0; }; add rule "
                "inet zr input tcp dport 7003 drop\"") == 0;
    host_side_ = host_side;
  }
  static void TearDownTestSuite() {
    std::system(("ip netns pids " + name_ + " 2>/dev/null | xargs -r kill 2>/dev/null").c_str());
    sh("ip link del " + host_side_);
    sh("ip netns del " + name_);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "needs root, socat, nft, network namespaces and 6.99.0.0/24 unused";
  }

  // Starts a socat server inside; answers once it listens (at most 10 s).
  static void serve(const std::string& arguments, std::uint16_t port) {
    std::system(("ip netns exec " + name_ + " timeout 30 socat " + arguments + " >/dev/null 2>&1 &").c_str());
    std::system(("ip netns exec " + name_ + " sh -c 'for i in $(seq 200); do ss -Hltn \"sport = :" +
                 std::to_string(port) + "\" | grep -q . && exit 0; sleep 0.05; done; exit 1'").c_str());
  }

  std::shared_ptr<InternetShare> sharing_on(const Clock& clock = system_clock()) {
    auto share = std::make_shared<InternetShare>(clock);
    share->sharing->store(true);
    return share;
  }

  static inline std::string name_;
  static inline std::string near_v4_;
  static inline std::string far_v4_;
  static inline std::string near_v6_;
  static inline std::string far_v6_;
  static inline std::string host_side_;
  static inline bool ready_ = false;
};

// Writes `out` and reads `expected` bytes back (all that comes when 0),
// then closes the stream side: closing it ends the relay at once, so an
// echo is read before.
std::string exchange(asio::io_context& io, PipeEndPtr end, const std::string& out, std::size_t expected = 0) {
  std::string in;
  asio::async_write(*end, asio::buffer(out), [](boost::system::error_code, std::size_t) {});
  if (expected == 0) {
    asio::async_read(*end, asio::dynamic_buffer(in), [](boost::system::error_code, std::size_t) {});
    end->shutdown_send();
  } else {
    asio::async_read(*end, asio::dynamic_buffer(in), asio::transfer_exactly(expected),
                     [&](boost::system::error_code, std::size_t) { end->shutdown_send(); });
  }
  io.run();
  io.restart();
  return in;
}

TEST_F(RelayNamespace, AMegabyteEachWayArrivesIntactOverIpv4AndIpv6) {
  serve("TCP6-LISTEN:7000,fork,reuseaddr,ipv6only=0 EXEC:cat", 7000);
  std::string megabyte(1 << 20, '\0');
  for (std::size_t i = 0; i < megabyte.size(); ++i) megabyte[i] = static_cast<char>(i * 31 + 7);
  for (const std::string& host : {far_v4_, far_v6_}) {
    SCOPED_TRACE(host);
    asio::io_context io;
    auto share = sharing_on();
    auto end = run_dial(io, share, host, 7000);
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_TRUE(exchange(io, std::move(*end), megabyte, megabyte.size()) == megabyte);
    std::uint64_t counted = 0;
    for (const CarriedEntry& entry : carried_log_snapshot(*share)) counted += entry.bytes;
    EXPECT_EQ(counted, 2u << 20);  // both directions
  }
}

TEST_F(RelayNamespace, ClosingTheStreamSideSendsAFinAndTheFarSideClosingEndsTheStream) {
  const std::filesystem::path received = std::filesystem::temp_directory_path() / ("zr-fin-" + std::to_string(::getpid()));
  // The first server writes what it gets until end of data, then stops.
  serve("-u TCP-LISTEN:7001,reuseaddr CREATE:" + received.string(), 7001);
  {
    asio::io_context io;
    auto end = run_dial(io, sharing_on(), far_v4_, 7001);
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_EQ(exchange(io, std::move(*end), "sent then closed"), "");
  }
  // socat ends once the FIN came (and writes the file before it does).
  std::system(("ip netns exec " + name_ + " sh -c 'for i in $(seq 200); do ss -Hltn \"sport = :7001\" | grep -q . || "
               "exit 0; sleep 0.05; done'").c_str());
  std::string text;
  std::getline(std::ifstream(received), text);
  EXPECT_EQ(text, "sent then closed");
  std::filesystem::remove(received);

  // The second answers one line and closes.
  serve("TCP-LISTEN:7002,reuseaddr SYSTEM:'echo bye'", 7002);
  asio::io_context io;
  auto end = run_dial(io, sharing_on(), far_v4_, 7002);
  ASSERT_TRUE(end.has_value()) << end.error();
  std::string in;
  boost::system::error_code last;
  asio::async_read(**end, asio::dynamic_buffer(in), [&](boost::system::error_code e, std::size_t) { last = e; });
  io.run();
  EXPECT_EQ(in, "bye\n");
  EXPECT_EQ(last, asio::error::eof);
}

TEST_F(RelayNamespace, ADroppedSynGivesNoAnswerWhenTheClockPassesTenSeconds) {
  ManualClock clock;
  asio::io_context io;
  auto result = asio::co_spawn(io, share_internet_connect(sharing_on(clock), far_v4_, 7003), asio::use_future);
  std::thread runner([&] { io.run(); });
  clock.await_waiters(1);
  clock.advance(std::chrono::seconds(9));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  runner.join();
  EXPECT_EQ(error_of(result.get()), "couldn't connect: no answer");
}

TEST_F(RelayNamespace, AClosedPortAndOwnAddressesAreRefused) {
  asio::io_context io;
  EXPECT_EQ(error_of(run_dial(io, sharing_on(), far_v4_, 7004)), "couldn't connect: Connection refused");
  // The host side of the pair is this computer's own address.
  EXPECT_EQ(error_of(run_dial(io, sharing_on(), near_v4_, 7004)), near_v4_ + " is on a private network");
}

// A relay whose internet side resets: the chunk it could not write is not
// counted.
TEST(Relay, AChunkWhoseWriteFailsIsNotCounted) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket relay_side(io);
  relay_side.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket far(io);
  acceptor.accept(far);
  far.set_option(asio::socket_base::linger(true, 0));
  far.close();  // a reset
  auto share = std::make_shared<InternetShare>();
  auto [stream_end, relay_end] = infra::device_core::make_pipe(io.get_executor(), io.get_executor());
  const std::string chunk(100, 'x');
  asio::async_write(*stream_end, asio::buffer(chunk), [](boost::system::error_code, std::size_t) {});
  asio::co_spawn(io, internet_relay_task(std::move(relay_side), std::move(relay_end), share), asio::detached);
  std::string in;
  asio::async_read(*stream_end, asio::dynamic_buffer(in), [](boost::system::error_code, std::size_t) {});
  io.run();
  EXPECT_TRUE(carried_log_snapshot(*share).empty());
}

}  // namespace
}  // namespace zor::app::internet

