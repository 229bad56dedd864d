#include "infra/device-agent/server/body_channel.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "common/tests/bounded_wait.h"

namespace zor::infra::device_agent::server {
namespace {

TEST(BodyChannel, DeliversChunksInOrderThenTheEnd) {
  auto [sender, receiver] = make_body_channel(1024);
  int wakes = 0;
  receiver.on_ready([&] { ++wakes; });
  EXPECT_TRUE(sender.send("one"));
  EXPECT_TRUE(sender.send(""));  // not queued: an empty chunk would end a chunked body
  EXPECT_TRUE(sender.send("two"));
  sender.close();
  EXPECT_EQ(wakes, 3);
  std::string chunk;
  ASSERT_EQ(receiver.poll(chunk), BodyReceiver::Poll::chunk);
  EXPECT_EQ(chunk, "one");
  ASSERT_EQ(receiver.poll(chunk), BodyReceiver::Poll::chunk);
  EXPECT_EQ(chunk, "two");
  EXPECT_EQ(receiver.poll(chunk), BodyReceiver::Poll::ended);
  EXPECT_FALSE(sender.send("late"));
}

TEST(BodyChannel, AnOpenChannelIsPendingAndADroppedSenderEndsIt) {
  auto [sender, receiver] = make_body_channel(1024);
  std::string chunk;
  EXPECT_EQ(receiver.poll(chunk), BodyReceiver::Poll::pending);
  { BodySender dropped = std::move(sender); }
  EXPECT_EQ(receiver.poll(chunk), BodyReceiver::Poll::ended);
}

TEST(BodyChannel, AFullChannelHoldsTheSenderUntilTheReceiverIsGone) {
  auto channel = make_body_channel(4);
  BodySender sender = std::move(channel.first);
  auto receiver = std::make_unique<BodyReceiver>(std::move(channel.second));
  std::promise<void> first_queued;
  receiver->on_ready([&first_queued, fired = false]() mutable {
    if (!fired) {
      fired = true;
      first_queued.set_value();
    }
  });
  std::promise<bool> second;
  std::thread producer([&] {
    EXPECT_TRUE(sender.send("abcd"));       // fills the channel
    second.set_value(sender.send("efgh"));  // waits: no room until a poll
  });
  ::zor::testing_support::await_signal(first_queued.get_future());
  receiver.reset();  // the connection went away without reading
  EXPECT_FALSE(::zor::testing_support::take_signal(second.get_future()));
  producer.join();
}

TEST(BodyChannel, APollMakesRoomForAWaitingSender) {
  auto [sender, receiver] = make_body_channel(4);
  std::promise<void> queued[2];
  int wakes = 0;  // the waker runs on the producer's thread only
  receiver.on_ready([&] { queued[wakes++].set_value(); });
  std::thread producer([&] {
    EXPECT_TRUE(sender.send("abcd"));
    EXPECT_TRUE(sender.send("efgh"));  // waits for the poll below
  });
  ::zor::testing_support::await_signal(queued[0].get_future());
  std::string chunk;
  ASSERT_EQ(receiver.poll(chunk), BodyReceiver::Poll::chunk);
  EXPECT_EQ(chunk, "abcd");
  ::zor::testing_support::await_signal(queued[1].get_future());
  ASSERT_EQ(receiver.poll(chunk), BodyReceiver::Poll::chunk);
  EXPECT_EQ(chunk, "efgh");
  producer.join();
}

}  // namespace
}  // namespace zor::infra::device_agent::server
