#pragma once

// The pointer trace of a recording: a thread that reads the physical pointer
// position about thirty times a second (a sample, then a 33 ms wait on the
// `Clock`) and appends one line per sample to "cursor.jsonl":
//
//   {"t_ms":1234.000,"x":-1280.00,"y":384.00}
//
// `t_ms` is the whole milliseconds since the recording's start instant;
// `x`, `y` are virtual-screen pixels. Lines are formatted with
// `std::to_chars` into a fixed 8 KiB buffer that goes to the file only when
// it is full and at the end, so a sample allocates nothing and the file
// grows in 8 KiB steps. A failed read loses that sample; a failed write is
// ignored. The thread never takes the recorder's lock; stopping it wakes it
// at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "driver/core/recording/recorder.h"
#include "platform/input.h"

namespace zor::driver::core::recording {

inline constexpr std::size_t kCursorBufferBytes = 8192;
inline constexpr std::chrono::milliseconds kCursorSamplePeriod{33};
// The longest line: 20 digits of milliseconds, two 32-bit coordinates.
inline constexpr std::size_t kCursorLineMax = 96;

// Where the trace's bytes go: one call per full buffer and one at the end.
// False: the bytes were lost (ignored by the sampler).
using CursorSink = std::function<bool(std::string_view bytes)>;
// The pointer position, or none when the read failed.
using PointerRead = std::function<std::optional<platform::Point>()>;

// One line, written into `out` (`kCursorLineMax` bytes); its length.
std::size_t format_cursor_line(char* out, std::uint64_t t_ms, double x, double y);

class ThreadCursorSampler final : public CursorSampler {
 public:
  // Starts the thread; its first sample is taken at once.
  ThreadCursorSampler(CursorSink sink, PointerRead read, Clock& clock, Clock::Steady start_instant);
  ~ThreadCursorSampler() override;

  // Stops and joins the thread; the lines written (0 when it failed).
  std::optional<std::uint64_t> stop() override;

 private:
  void run();

  CursorSink sink_;
  PointerRead read_;
  Clock& clock_;
  const Clock::Steady start_;
  std::atomic<bool> stop_flag_{false};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::uint64_t> count_;
  std::thread thread_;
};

// Creates or truncates "cursor.jsonl" in `output_dir` and starts sampling
// the platform's physical pointer; none when the file cannot be made.
std::unique_ptr<CursorSampler> start_cursor_sampler(const std::filesystem::path& output_dir, platform::Input& input,
                                                    Clock& clock, Clock::Steady start_instant);

}  // namespace zor::driver::core::recording
