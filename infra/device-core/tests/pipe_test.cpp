// The duplex pipe: its per-direction limit, end of data after shutdown or
// drop, writes towards a dropped end, cancellation, and ends on two threads.
#include "infra/device-core/pipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace zor::infra::device_core {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

struct Done {
  std::optional<error_code> error;
  std::size_t bytes = 0;
  auto handler() {
    return [this](error_code e, std::size_t n) {
      error = e;
      bytes = n;
    };
  }
};

TEST(Pipe, AWriterWaitsAtTheLimitUntilTheReaderTakesBytes) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), io.get_executor());
  std::vector<std::uint8_t> bytes(kPipeBufferBytes + 10, 0x5A);
  Done first;
  a->async_write_some(asio::buffer(bytes), first.handler());
  io.poll();
  ASSERT_TRUE(first.error.has_value());
  EXPECT_FALSE(*first.error);
  EXPECT_EQ(first.bytes, kPipeBufferBytes);  // exactly the limit, no more
  Done second;
  a->async_write_some(asio::buffer(bytes.data() + first.bytes, 10), second.handler());
  io.restart();
  io.poll();
  EXPECT_FALSE(second.error.has_value());  // full: the writer waits
  std::vector<std::uint8_t> got(1);
  Done read;
  b->async_read_some(asio::buffer(got), read.handler());
  io.restart();
  io.poll();
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.bytes, 1u);
  ASSERT_TRUE(second.error.has_value());  // one byte of room: one byte taken
  EXPECT_FALSE(*second.error);
  EXPECT_EQ(second.bytes, 1u);
}

std::string read_to_end(asio::io_context& io, PipeEnd& end, error_code& last) {
  std::string all;
  asio::async_read(end, asio::dynamic_buffer(all), [&](error_code e, std::size_t) { last = e; });
  io.restart();
  io.run();
  return all;
}

TEST(Pipe, ShutdownOrDropGivesEndOfDataAfterTheBufferedBytes) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "shutdown");
    asio::io_context io;
    auto [a, b] = make_pipe(io.get_executor(), io.get_executor());
    error_code written;
    asio::async_write(*a, asio::buffer(std::string_view("buffered")), [&](error_code e, std::size_t) { written = e; });
    io.run();
    EXPECT_FALSE(written);
    if (drop) a.reset();
    else a->shutdown_send();
    error_code last;
    EXPECT_EQ(read_to_end(io, *b, last), "buffered");
    EXPECT_EQ(last, asio::error::eof);
  }
}

TEST(Pipe, WritingTowardsADroppedEndFails) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), io.get_executor());
  // A writer already waiting when the reader goes, and one that comes after.
  std::vector<std::uint8_t> bytes(kPipeBufferBytes + 1);
  Done full;
  a->async_write_some(asio::buffer(bytes), full.handler());
  io.poll();
  Done waiting;
  a->async_write_some(asio::buffer(bytes.data(), 1), waiting.handler());
  io.restart();
  io.poll();
  EXPECT_FALSE(waiting.error.has_value());
  b.reset();
  io.restart();
  io.poll();
  ASSERT_TRUE(waiting.error.has_value());
  EXPECT_EQ(*waiting.error, asio::error::broken_pipe);
  Done later;
  a->async_write_some(asio::buffer(bytes.data(), 1), later.handler());
  io.restart();
  io.poll();
  ASSERT_TRUE(later.error.has_value());
  EXPECT_EQ(*later.error, asio::error::broken_pipe);
}

TEST(Pipe, ACancelledReadEndsAbortedAndTheNextReadStillGetsTheBytes) {
  asio::io_context io;
  auto [a, b] = make_pipe(io.get_executor(), io.get_executor());
  asio::cancellation_signal signal;
  std::uint8_t byte = 0;
  Done cancelled;
  b->async_read_some(asio::buffer(&byte, 1), asio::bind_cancellation_slot(signal.slot(), cancelled.handler()));
  io.poll();
  EXPECT_FALSE(cancelled.error.has_value());
  signal.emit(asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  ASSERT_TRUE(cancelled.error.has_value());
  EXPECT_EQ(*cancelled.error, asio::error::operation_aborted);
  asio::async_write(*a, asio::buffer(std::string_view("k")), [](error_code, std::size_t) {});
  Done next;
  b->async_read_some(asio::buffer(&byte, 1), next.handler());
  io.restart();
  io.poll();
  ASSERT_TRUE(next.error.has_value());
  EXPECT_FALSE(*next.error);
  EXPECT_EQ(byte, 'k');
}

TEST(Pipe, EndsOnTwoThreadsMoveAMegabyteEachWayIntact) {
  asio::io_context left;
  asio::io_context right;
  auto [a, b] = make_pipe(left.get_executor(), right.get_executor());
  std::string out_a(1 << 20, '\0');
  std::string out_b(1 << 20, '\0');
  for (std::size_t i = 0; i < out_a.size(); ++i) {
    out_a[i] = static_cast<char>(i * 7);
    out_b[i] = static_cast<char>(i * 13);
  }
  std::string in_a;
  std::string in_b;
  asio::async_write(*a, asio::buffer(out_a), [&](error_code, std::size_t) { a->shutdown_send(); });
  asio::async_read(*a, asio::dynamic_buffer(in_a), [](error_code, std::size_t) {});
  asio::async_write(*b, asio::buffer(out_b), [&](error_code, std::size_t) { b->shutdown_send(); });
  asio::async_read(*b, asio::dynamic_buffer(in_b), [](error_code, std::size_t) {});
  std::thread other([&] { right.run(); });
  left.run();
  other.join();
  EXPECT_TRUE(in_b == out_a);
  EXPECT_TRUE(in_a == out_b);
}

}  // namespace
}  // namespace zor::infra::device_core
