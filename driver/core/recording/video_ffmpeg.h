#pragma once

// The screen video through an external ffmpeg: the desktop grabbed at 30
// frames a second, H.264 in "recording.mp4". ffmpeg is started suspended in
// a kill-on-close job, resumed, watched for 500 ms (an early exit is a
// failed start, with its stderr tail), and stopped by "q\n" on its standard
// input (polled every 80 ms for 10 s, then ended through the job). A
// recording dropped without `finish` ends ffmpeg through the job; so does
// the driver's own end.
//
// Where the desktop is simulated there is no screen grabber ffmpeg can
// read: the grabber's input arguments become a raw-frame pipe (descriptor
// 3) and a feeder thread writes the composed simulated screen into it 30
// times a second. Every other argument, and the "q\n" stop, stay.
//
// `start` and `finish` block their caller (the recorder's lock is held):
// up to about 0.5 s and 10 s. Polls and sleeps use the `Clock`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/recording/video_backend.h"
#include "platform/child_processes.h"
#include "platform/screen_feed.h"

namespace zor::driver::core::recording {

inline constexpr std::size_t kFfmpegStderrTailBytes = 4096;

// The command line after the executable, in order (24 arguments).
std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& output);
// The same with the grabber's input arguments replaced by a raw BGRA frame
// pipe of `width` x `height` read from descriptor 3.
std::vector<std::string> ffmpeg_raw_frame_arguments(const std::filesystem::path& output, std::int32_t width,
                                                    std::int32_t height);

// "exit code: 3", or "exit code: 0xc000000b" when the code's top bit is set.
std::string ffmpeg_exit_status_text(std::uint32_t code);

struct FfmpegVideoEnv {
  platform::ChildProcesses* children = nullptr;  // null: the host's
  Clock* clock = nullptr;                        // null: the system clock
  // Where ffmpeg is; empty: `find_ffmpeg`.
  std::function<std::optional<std::filesystem::path>()> locate;
  // The raw frames to film instead of the desktop grabber; null: the grabber.
  std::shared_ptr<platform::ScreenFeed> feed;
};

class FfmpegVideoBackend final : public VideoBackend {
 public:
  explicit FfmpegVideoBackend(FfmpegVideoEnv env = {}) : env_(std::move(env)) {}
  std::expected<std::unique_ptr<VideoRecording>, std::string> start(const std::filesystem::path& output) override;

 private:
  FfmpegVideoEnv env_;
};

}  // namespace zor::driver::core::recording
