#pragma once

// The screen video's backend: how a recording's "recording.mp4" is made on
// this platform. Registered at most once per process and never replaced;
// `start_recording` asks it for a video when one is requested.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/core/recording/recorder.h"

namespace zor::driver::core::recording {

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // Starts a screen video into `output`; the running video, or the
  // failure's text.
  virtual std::expected<std::unique_ptr<VideoRecording>, std::string> start(
      const std::filesystem::path& output) = 0;
};

// Registers the process's backend; false (and nothing changes) when one is
// registered already.
bool register_video_backend(std::shared_ptr<VideoBackend> backend);

// The registered backend, or null.
std::shared_ptr<VideoBackend> registered_video_backend();

}  // namespace zor::driver::core::recording
