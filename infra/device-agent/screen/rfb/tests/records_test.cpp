// The pixel format's wire form and the viewer channel's room and ends.

#include "infra/device-agent/screen/rfb/records.h"

#include <gtest/gtest.h>

#include <array>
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

TEST(RfbViewerChannel, FullChannelHoldsTheSenderUntilTheWriterTakes) {
  auto [sender, receiver] = make_viewer_channel(2);
  ASSERT_TRUE(sender.send_blocking("a"));
  ASSERT_TRUE(sender.send_blocking("b"));
  std::atomic<bool> third_sent{false};
  std::thread producer([&, s = sender] {
    EXPECT_TRUE(s.send_blocking("c"));
    third_sent = true;
  });
  // The third waits for room; taking one lets it in, in order.
  EXPECT_EQ(receiver.receive_for(std::chrono::seconds(30)), "a");
  producer.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(receiver.try_receive(), "b");
  EXPECT_EQ(receiver.try_receive(), "c");
  // The last sender gone: the receiver sees the end.
  sender.reset();
  EXPECT_EQ(receiver.receive_for(std::chrono::seconds(30)), std::nullopt);
}

TEST(RfbViewerChannel, GoneReceiverFailsWaitingAndLaterSends) {
  auto [sender, receiver] = make_viewer_channel(1);
  ASSERT_TRUE(sender.send_blocking("a"));
  std::thread producer([s = sender] { EXPECT_FALSE(s.send_blocking("b")); });
  receiver.reset();
  producer.join();
  EXPECT_FALSE(sender.send_blocking("c"));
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
  io.run();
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
