#include "infra/device-agent/screen/rfb/server.h"

#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/asio_frame_warning.h"
#include "infra/device-agent/screen/grabber.h"
#include "infra/device-agent/screen/rfb/internal/blocking.h"
#include "infra/device-agent/screen/rfb/encoder.h"
#include "infra/device-agent/screen/rfb/internal/input.h"
#include "infra/device-agent/server/blocking_pool.h"

namespace zor::infra::device_agent::screen::rfb {

namespace asio = boost::asio;
using Outcome = std::expected<void, std::string>;

// Types that live in the session's coroutine frame: named, with linkage.
namespace session_parts {
enum class Version : std::uint8_t { v33, v37, v38 };

struct FirstGrab {
  std::shared_ptr<ScreenGrabber> grabber;
  ScreenFrame frame;
};

Outcome went_away() { return std::unexpected(std::string(kViewerWentAway)); }


}  // namespace session_parts

using session_parts::FirstGrab;
using session_parts::Version;
using session_parts::went_away;

namespace {

constexpr std::size_t kCutTextPiece = 64 * 1024;
constexpr int kFirstGrabTries = 40;
constexpr std::uint32_t kFirstGrabWaitNs = 50'000'000;



std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}
std::uint16_t be16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::expected<FirstGrab, shared::AgentError> first_grab(const std::shared_ptr<shared::AgentState>& agent) {
  auto duplication = agent->platform->start_screen_duplication();
  if (!duplication) {
    return std::unexpected(std::move(duplication.error()));
  }
  auto grabber = std::make_shared<ScreenGrabber>(agent->platform, agent, std::move(*duplication));
  for (int i = 0; i < kFirstGrabTries; ++i) {
    GrabResult grabbed = grabber->next_frame(kFirstGrabWaitNs);
    if (!grabbed) {
      return std::unexpected(std::move(grabbed.error()));
    }
    if (*grabbed) {
      return FirstGrab{grabber, make_screen_frame(std::move(**grabbed))};
    }
  }
  auto picture = agent->platform->capture_screen();
  if (!picture) {
    return std::unexpected(std::move(picture.error()));
  }
  return FirstGrab{grabber, make_screen_frame(std::move(*picture))};
}

// Reads and drops `n` bytes in pieces; false when the viewer went first.
asio::awaitable<bool> skip_bytes(ViewerReader& reader, std::uint64_t n) {
  while (n > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCutTextPiece));
    if (!co_await viewer_read_exact(reader, piece)) {
      co_return false;
    }
    n -= piece;
  }
  co_return true;
}

// The message loop after ServerInit.
asio::awaitable<Outcome> message_loop(ViewerReader& reader, const FrameChannel::Sender& frames,
                                      const InputChannel::Sender& inputs) {
  for (;;) {
    auto type = co_await viewer_read_exact(reader, 1);
    if (!type) {
      co_return Outcome{};
    }
    const auto kind = static_cast<unsigned char>((*type)[0]);
    switch (kind) {
      case 0: {
        auto body = co_await viewer_read_exact(reader, 19);
        if (!body) {
          co_return std::unexpected(std::string("short SetPixelFormat"));
        }
        std::array<std::uint8_t, 16> raw{};
        for (std::size_t i = 0; i < 16; ++i) {
          raw[i] = static_cast<std::uint8_t>((*body)[3 + i]);
        }
        PixelFormat format = decode_pixel_format(raw);
        if (format.bits_per_pixel != 8 && format.bits_per_pixel != 16 && format.bits_per_pixel != 32) {
          co_return std::unexpected(std::to_string(format.bits_per_pixel) + " bits a pixel");
        }
        if (!frames.send(SetPixelFormat{format})) {
          co_return std::unexpected(std::string("the frame sender stopped"));
        }
        break;
      }
      case 2: {
        auto head = co_await viewer_read_exact(reader, 3);
        if (!head) {
          co_return std::unexpected(std::string("short SetEncodings"));
        }
        const std::size_t count = be16(*head, 1);
        auto list = co_await viewer_read_exact(reader, count * 4);
        if (!list) {
          co_return std::unexpected(std::string("short SetEncodings"));
        }
        SetEncodings encodings;
        encodings.encodings.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          encodings.encodings.push_back(static_cast<std::int32_t>(be32(*list, i * 4)));
        }
        if (!frames.send(std::move(encodings))) {
          co_return std::unexpected(std::string("the frame sender stopped"));
        }
        break;
      }
      case 3: {
        auto body = co_await viewer_read_exact(reader, 9);
        if (!body) {
          co_return std::unexpected(std::string("short FramebufferUpdateRequest"));
        }
        if (!frames.send(UpdateRequest{(*body)[0] != 0})) {
          co_return std::unexpected(std::string("the frame sender stopped"));
        }
        break;
      }
      case 4: {
        auto body = co_await viewer_read_exact(reader, 7);
        if (!body) {
          co_return std::unexpected(std::string("short KeyEvent"));
        }
        (void)inputs.send(KeyInput{be32(*body, 3), (*body)[0] != 0});
        break;
      }
      case 5: {
        auto body = co_await viewer_read_exact(reader, 5);
        if (!body) {
          co_return std::unexpected(std::string("short PointerEvent"));
        }
        (void)inputs.send(PointerInput{be16(*body, 1), be16(*body, 3), static_cast<std::uint8_t>((*body)[0])});
        break;
      }
      case 6: {
        auto head = co_await viewer_read_exact(reader, 7);
        if (!head) {
          co_return std::unexpected(std::string("short ClientCutText"));
        }
        const auto length = static_cast<std::int32_t>(be32(*head, 3));
        const std::uint64_t size = length < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{length})
                                              : static_cast<std::uint64_t>(length);
        if (length < 0 || size > kMaxCutTextBytes) {
          if (!co_await skip_bytes(reader, size)) {
            co_return std::unexpected(std::string("short ClientCutText"));
          }
          break;
        }
        auto text = co_await viewer_read_exact(reader, static_cast<std::size_t>(size));
        if (!text) {
          co_return std::unexpected(std::string("short ClientCutText"));
        }
        (void)inputs.send(CutTextInput{std::move(*text)});
        break;
      }
      default:
        co_return std::unexpected("message type " + std::to_string(kind) + " isn't one this server offered");
    }
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> viewer_read_exact(ViewerReader& reader, std::size_t n) {
  while (reader.held() < n) {
    // What is held is less than one read: dropping the bytes before it is
    // cheap.
    reader.buffer.erase(0, reader.start);
    reader.start = 0;
    ViewerMessage message = co_await reader.incoming->next();
    if (message.kind == ViewerMessage::Kind::end) {
      co_return std::nullopt;
    }
    if (message.kind == ViewerMessage::Kind::binary) {
      reader.buffer.append(message.payload);
    }
  }
  std::string bytes = reader.buffer.substr(reader.start, n);
  reader.start += n;
  if (reader.start == reader.buffer.size()) {
    reader.buffer.clear();
    reader.start = 0;
  }
  co_return bytes;
}

ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
asio::awaitable<Outcome> rfb_server(ViewerReader& reader, ViewerSender viewer,
                                    std::shared_ptr<shared::AgentState> agent) {
  if (!co_await viewer.send(std::string("RFB 003.008\n"))) {
    co_return went_away();
  }
  auto version_bytes = co_await viewer_read_exact(reader, 12);
  if (!version_bytes) {
    co_return std::unexpected(std::string("no version"));
  }
  Version version;
  if (*version_bytes == "RFB 003.003\n") {
    version = Version::v33;
  } else if (*version_bytes == "RFB 003.007\n") {
    version = Version::v37;
  } else if (version_bytes->starts_with("RFB 003.")) {
    version = Version::v38;
  } else {
    co_return std::unexpected(std::string("not an RFB client"));
  }

  std::function<std::expected<FirstGrab, shared::AgentError>()> grab_job = [agent] { return first_grab(agent); };
  auto grabbed = co_await run_blocking(std::move(grab_job));
  if (!grabbed) {
    co_return std::unexpected(std::move(grabbed.error()));
  }
  if (!*grabbed) {
    const std::string reason = shared::agent_error_text(grabbed->error());
    std::string failure;
    if (version == Version::v33) {
      put_u32(failure, 0);
    } else {
      failure.push_back(0);
    }
    put_u32(failure, static_cast<std::uint32_t>(reason.size()));
    failure += reason;
    if (!co_await viewer.send(std::move(failure))) {
      co_return went_away();
    }
    co_return std::unexpected(reason);
  }
  FirstGrab first = std::move(**grabbed);

  if (version == Version::v33) {
    std::string offer;
    put_u32(offer, 1);
    if (!co_await viewer.send(std::move(offer))) {
      co_return went_away();
    }
  } else {
    if (!co_await viewer.send(std::string("\x01\x01", 2))) {
      co_return went_away();
    }
    auto chosen = co_await viewer_read_exact(reader, 1);
    if (!chosen) {
      co_return std::unexpected(std::string("no security type"));
    }
    if ((*chosen)[0] == 1) {
      if (version == Version::v38) {
        std::string ok;
        put_u32(ok, 0);
        if (!co_await viewer.send(std::move(ok))) {
          co_return went_away();
        }
      }
    } else {
      if (version == Version::v38) {
        std::string failed;
        put_u32(failed, 1);
        put_u32(failed, 23);
        failed += "only security type None";
        if (!co_await viewer.send(std::move(failed))) {
          co_return went_away();
        }
      }
      co_return std::unexpected(std::string("the client chose a security type it wasn't offered"));
    }
  }

  if (!co_await viewer_read_exact(reader, 1)) {
    co_return std::unexpected(std::string("no ClientInit"));
  }

  std::string init;
  init.push_back(static_cast<char>((first.frame->width >> 8) & 0xFF));
  init.push_back(static_cast<char>(first.frame->width & 0xFF));
  init.push_back(static_cast<char>((first.frame->height >> 8) & 0xFF));
  init.push_back(static_cast<char>(first.frame->height & 0xFF));
  const auto format = encode_pixel_format(kServerPixelFormat);
  init.append(reinterpret_cast<const char*>(format.data()), format.size());
  put_u32(init, 4);
  init += "Vorn";
  if (!co_await viewer.send(std::move(init))) {
    co_return went_away();
  }

  auto [frame_sender, frame_receiver] = FrameChannel::make();
  auto [input_sender, input_receiver] = InputChannel::make();
  std::thread frame_thread;
  std::thread input_thread;
  try {
    FrameGrab grab = [grabber = std::move(first.grabber)](std::uint32_t timeout_ns) {
      return grabber->next_frame(timeout_ns);
    };
    frame_thread = std::thread(rfb_encode_loop, std::move(frame_receiver), std::move(grab), std::move(first.frame),
                               viewer, std::cref(*agent->clock));
    input_thread = std::thread(viewer_input_loop, std::move(input_receiver), agent);
  } catch (const std::system_error& error) {
    frame_sender.reset();
    input_sender.reset();
    if (frame_thread.joinable()) {
      frame_thread.join();
    }
    co_return std::unexpected(std::string("couldn't start the session's threads: ") + error.what());
  }
  viewer.reset();

  Outcome outcome = co_await message_loop(reader, frame_sender, input_sender);

  frame_sender.reset();
  input_sender.reset();
  auto threads = std::make_shared<std::pair<std::thread, std::thread>>(std::move(frame_thread), std::move(input_thread));
  std::function<bool()> join_job = [threads] {
    threads->first.join();
    threads->second.join();
    return true;
  };
  (void)co_await run_blocking(std::move(join_job));
  co_return outcome;
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace zor::infra::device_agent::screen::rfb
