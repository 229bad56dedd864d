// Runs a whole remote-framebuffer session per input: the bytes a hostile
// viewer sends (version, security choice, ClientInit, then any messages),
// split into websocket messages, against the session over the fake desktop.
// Everything must end (a crash, sanitizer report or libFuzzer timeout is a
// failure), and:
//   - the session's frame and input threads have ended when it completes
//     (nothing but the test holds the agent);
//   - the reader never holds more than the largest message piece it waits
//     for (a SetEncodings list, a cut-text piece, a cut text at the bound),
//     and no cut text past the bound reaches the clipboard;
//   - what the server sends starts with its version, and every
//     FramebufferUpdate it sends has the 0 type byte.
//
// Input: a setup byte (the screen's size, whether the first grab fails, the
// agent paused), then records [kind][length u16 big-endian][payload]:
//   kind % 4 == 0  a binary message of the payload;
//   kind % 4 == 1  a text or ping message (skipped by the server);
//   kind % 4 == 2  a binary message of `length` × 64 bytes, 'x' or (the
//                  next byte odd) 0xE9 (how a viewer sends a long cut text
//                  cheaply here; at most 1 MiB + 64 KiB an input);
//   kind % 4 == 3  the websocket closes.
// The input's end closes the websocket too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/clock.h"
#include "infra/device-agent/screen/rfb/server.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace {

namespace rfb = zor::infra::device_agent::screen::rfb;
namespace shared = zor::infra::device_agent::shared;
namespace platform = zor::infra::device_agent::platform;
using namespace std::chrono_literals;

void check_at(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "rfb_server_fuzz: %s\n", what);
    std::abort();
  }
}
#define check(condition) check_at((condition), #condition)

// The reader asks for more only while it holds less than the read it
// waits for, and no read is larger than a cut text at the bound.
constexpr std::size_t kLargestRead = rfb::kMaxCutTextBytes;
// Past the cut-text bound, no more: a viewer's bytes cost about the same
// each whatever message they make, and the fuzzer wants many inputs a second.
constexpr std::size_t kFillerLimit = rfb::kMaxCutTextBytes + 64 * 1024;

class FuzzViewer final : public rfb::ViewerIncoming {
 public:
  FuzzViewer(std::string_view input, zor::ManualClock& clock) : rest_(input), clock_(clock) {
    auto [sender, receiver] = rfb::make_viewer_channel(64);
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }

  boost::asio::awaitable<rfb::ViewerMessage> next() override {
    drain();
    if (reader_ != nullptr) {
      check(reader_->held() < kLargestRead);
    }
    // Time passes between the viewer's messages: the frame thread's pauses
    // between updates end.
    clock_.advance(40ms);
    co_return take();
  }

  void drain() {
    while (auto message = receiver_.try_receive()) {
      if (received_ == 0) {
        check(*message == "RFB 003.008\n");
      } else if (after_init_) {
        check(!message->empty() && (*message)[0] == 0);
      } else if (message->size() >= 24 && message->ends_with("Vorn")) {
        after_init_ = true;
      }
      ++received_;
    }
  }

  rfb::ViewerSender take_sender() { return std::move(sender_); }
  void lend(rfb::ViewerReader* reader) { reader_ = reader; }

 private:
  rfb::ViewerMessage take() {
    using Kind = rfb::ViewerMessage::Kind;
    if (rest_.size() < 3) {
      return {Kind::end, {}};
    }
    const auto kind = static_cast<std::uint8_t>(rest_[0]) % 4;
    const std::size_t length =
        static_cast<std::size_t>(static_cast<std::uint8_t>(rest_[1])) << 8 | static_cast<std::uint8_t>(rest_[2]);
    rest_.remove_prefix(3);
    const std::string_view payload = rest_.substr(0, kind == 2 ? 1 : length);
    rest_.remove_prefix(payload.size());
    rfb::ViewerMessage message;
    switch (kind) {
      case 0:
        message = {Kind::binary, std::string(payload)};
        break;
      case 1:
        message = {Kind::other, std::string(payload)};
        break;
      case 2: {
        const std::size_t count = std::min(length * 64, kFillerLimit - filler_);
        filler_ += count;
        // 'x' or a Latin-1 letter: never a message type, so filler read as
        // messages ends the session at once instead of making a million
        // tiny messages.
        const bool latin1 = !payload.empty() && (static_cast<std::uint8_t>(payload[0]) & 1) != 0;
        message = {Kind::binary, std::string(count, latin1 ? '\xE9' : 'x')};
        break;
      }
      default:
        rest_ = {};
        return {Kind::end, {}};
    }
    return message;
  }

  std::string_view rest_;
  zor::ManualClock& clock_;
  rfb::ViewerSender sender_;
  rfb::ViewerReceiver receiver_;
  rfb::ViewerReader* reader_ = nullptr;
  std::size_t filler_ = 0;
  std::size_t received_ = 0;
  bool after_init_ = false;
};

platform::ScreenPicture picture_of(std::uint8_t choice) {
  const std::uint32_t widths[] = {8, 130, 1, 64};
  const std::uint32_t heights[] = {6, 70, 1, 65};
  const std::uint32_t w = widths[choice % 4];
  const std::uint32_t h = heights[choice % 4];
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<std::uint8_t>((i / 3) % 97 < 40 ? 0xFF : i * 7);
  }
  return platform::ScreenPicture{std::move(rgb), w, h};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const std::uint8_t setup = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  zor::ManualClock clock;
  auto desktop = std::make_shared<zor::infra::device_agent::testing_support::FakeDesktopPlatform>();
  if (setup & 4) {
    desktop->answer_captures(shared::AgentError::py("OSError", "the screen is gone"));
  } else {
    desktop->answer_captures();
  }
  desktop->set_screen_picture(picture_of(setup));
  desktop->record_input();
  auto agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  agent->platform = desktop;
  agent->paused.store((setup & 8) != 0);

  FuzzViewer viewer(input, clock);
  rfb::ViewerReader reader(viewer);
  viewer.lend(&reader);
  std::optional<std::expected<void, std::string>> outcome;
  {
    // One context for every input: the blocking pool's thread may still be
    // inside the context's code a moment after it let the context stop, so
    // it must outlive the input (the agent's runtime outlives its sessions
    // the same way).
    static boost::asio::io_context io;
    io.restart();
    boost::asio::co_spawn(
        io,
        [&, sender = viewer.take_sender(), agent]() mutable -> boost::asio::awaitable<void> {
          outcome = co_await rfb::rfb_server(reader, std::move(sender), std::move(agent));
        },
        boost::asio::detached);
    // The session's end joins its threads off the runtime: while it waits,
    // time moves on (a frame thread pausing after a grab error wakes) and
    // the viewer's messages are taken. The context runs until the blocking
    // pool has let go of it too.
    while (!io.stopped()) {
      io.run_for(1ms);
      viewer.drain();
      clock.advance(100ms);
    }
  }
  check(outcome.has_value());
  viewer.drain();
  check(agent.use_count() == 1);
  for (const std::string& line : desktop->input_log()) {
    if (line.starts_with("clipboard ")) {
      // Latin-1 to UTF-8 at most doubles the bytes.
      check(line.size() - 10 <= 2 * rfb::kMaxCutTextBytes);
    }
  }
  return 0;
}
