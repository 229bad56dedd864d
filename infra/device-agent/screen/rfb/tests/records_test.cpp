// The pixel format's wire form and the viewer channel's room and ends.

#include "infra/device-agent/screen/rfb/records.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zor::infra::device_agent::screen::rfb {
namespace {

TEST(RfbPixelFormat, ServerFormatBytesAndBack) {
  const std::array<std::uint8_t, 16> wire{0x20, 0x18, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF,
                                          0x00, 0xFF, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(encode_pixel_format(kServerPixelFormat), wire);
  EXPECT_EQ(decode_pixel_format(wire), kServerPixelFormat);
  // A flag byte of 2 counts as set; the maxima are big-endian.
  std::array<std::uint8_t, 16> other{8, 8, 2, 2, 0x01, 0x02, 0, 7, 0, 3, 0, 3, 6, 9, 9, 9};
  PixelFormat format = decode_pixel_format(other);
  EXPECT_TRUE(format.big_endian);
  EXPECT_TRUE(format.true_colour);
  EXPECT_EQ(format.red_max, 0x0102);
  EXPECT_EQ(format.blue_shift, 6);
}

using namespace std::chrono_literals;

// A thread a test waits for with a bound. `unblock` frees the body when it
// is still held at the end (a channel end closed), so a failing test reports
// instead of hanging in the join; a body that even then does not end is left
// behind (it owns what it uses) after a failure has been reported.
class BoundedThread {
 public:
  BoundedThread(std::function<void()> body, std::function<void()> unblock)
      : ended_(std::make_shared<std::promise<void>>()), done_(ended_->get_future()), unblock_(std::move(unblock)) {
    thread_ = std::thread([ended = ended_, body = std::move(body)] {
      body();
      ended->set_value();
    });
  }
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;
  ~BoundedThread() { finish(); }

  // Whether the body has ended within `limit` of real time.
  bool ends_within(std::chrono::milliseconds limit) const {
    return done_.wait_for(limit) == std::future_status::ready;
  }

  // Ends the thread: at once when the body has ended, else after `unblock`.
  void finish() {
    if (!thread_.joinable()) return;
    if (!ends_within(0ms)) {
      if (unblock_) unblock_();
      if (!ends_within(10s)) {
        ADD_FAILURE() << "a channel thread was still held after its channel closed";
        thread_.detach();
        return;
      }
    }
    thread_.join();
  }

 private:
  std::shared_ptr<std::promise<void>> ended_;
  std::shared_future<void> done_;
  std::function<void()> unblock_;
  std::thread thread_;
};

// Runs the ready handlers, at most `limit` of them: a task that spins on the
// channel instead of parking shows as false rather than a hang.
bool settle(boost::asio::io_context& io, std::size_t limit = 1000) {
  io.restart();
  for (std::size_t ran = 0; ran < limit; ++ran) {
    if (io.poll_one() == 0) return true;
  }
  return false;
}

// The sender that finds no room waits until the writer takes one. A window
// of real time shows the wait: a sender let into a full channel ends well
// inside it; the hold itself is then released by the take, not by time.
TEST(RfbViewerChannel, FullChannelHoldsTheSenderUntilTheWriterTakes) {
  auto [sender, receiver] = make_viewer_channel(2);
  ASSERT_TRUE(sender.send_blocking("a"));
  ASSERT_TRUE(sender.send_blocking("b"));
  auto third_in = std::make_shared<std::atomic<bool>>(false);
  bool held = false;
  bool let_in = false;
  std::optional<std::string> first;
  {
    BoundedThread producer([third_in, s = sender] { *third_in = s.send_blocking("c"); },
                           [&receiver] { receiver.reset(); });
    held = !producer.ends_within(200ms);
    first = receiver.try_receive();
    let_in = producer.ends_within(10s);
    producer.finish();
  }
  EXPECT_TRUE(held) << "a third sender got into a channel with room for two";
  ASSERT_TRUE(let_in) << "the third sender was still held after the writer took one";
  EXPECT_TRUE(*third_in);
  EXPECT_EQ(first, "a");
  EXPECT_EQ(receiver.try_receive(), "b");
  EXPECT_EQ(receiver.try_receive(), "c");
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  // The last sender gone: the receiver sees the end.
  sender.reset();
  EXPECT_EQ(receiver.receive_for(30s), std::nullopt);
}

// Room for one: a second sender is held, and the receiver's going frees it
// with a refusal; a later send is refused at once.
TEST(RfbViewerChannel, GoneReceiverFailsWaitingAndLaterSends) {
  auto [sender, receiver] = make_viewer_channel(1);
  ASSERT_TRUE(sender.send_blocking("a"));
  auto second = std::make_shared<std::optional<bool>>();
  bool held = false;
  bool freed = false;
  {
    BoundedThread producer([second, s = sender] { *second = s.send_blocking("b"); }, [&receiver] { receiver.reset(); });
    held = !producer.ends_within(200ms);
    receiver.reset();
    freed = producer.ends_within(10s);
    producer.finish();
  }
  EXPECT_TRUE(held) << "a second sender got into a channel with room for one";
  ASSERT_TRUE(freed) << "the held sender was not freed when the receiver went";
  EXPECT_EQ(*second, std::optional<bool>(false));
  EXPECT_FALSE(sender.send_blocking("c"));
}

// The same holds for tasks, on one thread and without time: a task that
// finds the channel full parks (the ready handlers run out with it still
// waiting), is resumed by the take, and a parked task is refused when the
// receiver goes (below).
TEST(RfbViewerChannel, AFullChannelParksTheTaskUntilTheWriterTakes) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_viewer_channel(2);
  int sent = 0;
  std::optional<bool> last;
  boost::asio::co_spawn(
      io,
      [&, s = sender]() -> boost::asio::awaitable<void> {
        for (const char* text : {"a", "b", "c", "d", "e"}) {
          last = co_await s.send(text);
          if (!*last) co_return;
          ++sent;
        }
      },
      boost::asio::detached);
  sender.reset();
  ASSERT_TRUE(settle(io)) << "the sender spins on a full channel instead of parking";
  EXPECT_EQ(sent, 2) << "the channel of room 2 took " << sent;
  // One taken: the parked task is resumed and fills the room again.
  EXPECT_EQ(receiver.try_receive(), "a");
  EXPECT_EQ(sent, 2);  // resumed on its executor, not inside the take
  ASSERT_TRUE(settle(io));
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(receiver.try_receive(), "b");
  EXPECT_EQ(receiver.try_receive(), "c");
  ASSERT_TRUE(settle(io));
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(last, std::optional<bool>(true));
  // The task over, its sender is gone: the writer drains to the end.
  EXPECT_EQ(receiver.try_receive(), "d");
  EXPECT_EQ(receiver.try_receive(), "e");
  EXPECT_EQ(receiver.receive_for(30s), std::nullopt);
}

TEST(RfbViewerChannel, AParkedTaskIsRefusedWhenTheReceiverGoes) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_viewer_channel(1);
  ASSERT_TRUE(sender.send_blocking("a"));
  std::optional<bool> second;
  boost::asio::co_spawn(
      io, [&, s = sender]() -> boost::asio::awaitable<void> { second = co_await s.send("b"); }, boost::asio::detached);
  ASSERT_TRUE(settle(io));
  EXPECT_EQ(second, std::nullopt) << "a second task got into a channel with room for one";
  receiver.reset();
  ASSERT_TRUE(settle(io));
  EXPECT_EQ(second, std::optional<bool>(false));
}

TEST(RfbViewerChannel, TasksSuspendOnAFullChannelAndOnAnEmptyOne) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_viewer_channel(1);
  std::vector<std::string> got;
  bool sent_all = false;
  boost::asio::co_spawn(
      io,
      [&, s = sender]() -> boost::asio::awaitable<void> {
        for (const char* text : {"1", "2", "3"}) {
          EXPECT_TRUE(co_await s.send(text));
        }
        sent_all = true;
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        while (auto bytes = co_await receiver.receive()) {
          got.push_back(*bytes);
        }
      },
      boost::asio::detached);
  sender.reset();
  EXPECT_TRUE(settle(io)) << "a task spins on the channel instead of parking";
  EXPECT_TRUE(sent_all);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(RfbChannel, ClosedAfterTheLastSenderOnceDrained) {
  auto [sender, receiver] = InputChannel::make();
  ASSERT_TRUE(sender.send(KeyInput{65, true}));
  sender.reset();
  ViewerInput input;
  EXPECT_EQ(receiver.try_receive(input), InputChannel::Poll::item);
  EXPECT_EQ(std::get<KeyInput>(input), (KeyInput{65, true}));
  EXPECT_EQ(receiver.try_receive(input), InputChannel::Poll::closed);
  auto [sender2, receiver2] = FrameChannel::make();
  receiver2 = FrameChannel::Receiver();
  EXPECT_FALSE(sender2.send(UpdateRequest{true}));
}

}  // namespace
}  // namespace zor::infra::device_agent::screen::rfb
