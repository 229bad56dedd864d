#include "driver/core/recording/video_ffmpeg.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "driver/core/recording/internal/byte_tail.h"
#include "driver/core/recording/ffmpeg_install.h"
#include "platform/text.h"

namespace zor::driver::core::recording {
namespace {

using platform::ChildHandle;
using platform::ChildProcesses;

constexpr std::chrono::milliseconds kStartWatch{500};
constexpr std::chrono::milliseconds kStartPoll{100};
constexpr std::chrono::milliseconds kStopLimit{10000};
constexpr std::chrono::milliseconds kStopPoll{80};
constexpr std::chrono::nanoseconds kFramePeriod{1'000'000'000 / 30};

// A started child with its job: dropping it ends the job (kill on close),
// kills and reaps the process if it still runs, and closes every handle.
class GuardedChild {
 public:
  GuardedChild(ChildProcesses& children, platform::CreatedChild child) : children_(children), child_(child) {}
  GuardedChild(const GuardedChild&) = delete;
  GuardedChild& operator=(const GuardedChild&) = delete;
  ~GuardedChild() {
    if (job_) {
      (void)children_.terminate_job(*job_, 1);
    }
    if (auto waited = children_.wait(child_.process, std::chrono::milliseconds(0));
        !waited || *waited == platform::ChildWait::timed_out) {
      (void)children_.terminate(child_.process, 1);
      (void)children_.wait(child_.process, std::nullopt);
    }
    close_input();
    for (auto handle : {std::optional(child_.process), std::optional(child_.thread), child_.standard_output,
                        child_.standard_error, child_.extra_input, job_}) {
      if (handle && *handle) (void)children_.close(*handle);
    }
  }

  ChildProcesses& children() { return children_; }
  platform::CreatedChild& child() { return child_; }
  void set_job(ChildHandle job) { job_ = job; }
  std::optional<ChildHandle> job() const { return job_; }
  void close_input() {
    if (child_.standard_input) {
      (void)children_.close(*child_.standard_input);
      child_.standard_input.reset();
    }
  }
  // The thread handle is closed once the child runs.
  void close_thread() {
    if (child_.thread) {
      (void)children_.close(child_.thread);
      child_.thread = {};
    }
  }
  // The stderr reader owns its pipe from here.
  std::optional<ChildHandle> take_stderr() { return std::exchange(child_.standard_error, std::nullopt); }
  std::optional<ChildHandle> take_extra() { return std::exchange(child_.extra_input, std::nullopt); }

 private:
  ChildProcesses& children_;
  platform::CreatedChild child_;
  std::optional<ChildHandle> job_;
};

// Reads ffmpeg's standard error to its end, keeping the last 4096 bytes,
// then closes the pipe; `join` hands the bytes back.
class StderrReader {
 public:
  StderrReader(ChildProcesses& children, ChildHandle pipe)
      : thread_([this, &children, pipe] {
          std::array<std::byte, 4096> buffer;
          while (true) {
            auto got = children.read(pipe, buffer);
            if (!got || *got == 0) break;
            tail_.append(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
          }
          (void)children.close(pipe);
        }) {}
  ~StderrReader() { join(); }
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return tail_.bytes();
  }

 private:
  ByteTail tail_{kFfmpegStderrTailBytes};
  std::thread thread_;
};

// Writes the simulated screen into the frame pipe 30 times a second until
// stopped or the pipe breaks, then closes the pipe (the encoder sees the
// end of its input).
class FrameFeeder {
 public:
  FrameFeeder(ChildProcesses& children, ChildHandle pipe, std::shared_ptr<platform::ScreenFeed> feed, Clock& clock)
      : clock_(clock), thread_([this, &children, pipe, feed = std::move(feed)] {
          std::vector<std::uint32_t> frame(static_cast<std::size_t>(feed->width()) *
                                           static_cast<std::size_t>(feed->height()));
          auto next = clock_.now();
          while (!stop_.load()) {
            feed->compose(frame);
            auto written = children.write(pipe, std::as_bytes(std::span(frame)));
            if (!written) break;
            next += std::chrono::duration_cast<Clock::Steady::duration>(kFramePeriod);
            std::unique_lock lock(mutex_);
            if (stop_.load()) break;
            clock_.wait_until(lock, wake_, next, std::stop_token{}, [this] { return stop_.load(); });
          }
          (void)children.close(pipe);
        }) {}
  // Joins the thread: the pipe must not be full with its reader still
  // running (the encoder is gone or still reads by then).
  ~FrameFeeder() {
    request_stop();
    if (thread_.joinable()) thread_.join();
  }
  // Ends the feed at the thread's next frame; does not wait for it.
  void request_stop() {
    {
      std::lock_guard lock(mutex_);
      stop_.store(true);
    }
    wake_.notify_all();
  }

 private:
  Clock& clock_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::thread thread_;
};

std::string lossy(std::string_view bytes) { return platform::utf16_to_utf8(platform::utf8_to_utf16(bytes)); }

class FfmpegVideoRecording final : public VideoRecording {
 public:
  FfmpegVideoRecording(std::unique_ptr<GuardedChild> child, std::unique_ptr<StderrReader> reader,
                       std::unique_ptr<FrameFeeder> feeder, std::filesystem::path output, Clock& clock,
                       Clock::Steady started)
      : child_(std::move(child)),
        reader_(std::move(reader)),
        feeder_(std::move(feeder)),
        output_(std::move(output)),
        clock_(clock),
        started_(started) {}

  ~FfmpegVideoRecording() override {
    // Without `finish`: the job ends ffmpeg first, so the feeder's and the
    // reader's pipes break and they end.
    child_.reset();
    feeder_.reset();
    reader_.reset();
  }

  std::expected<FinalizedVideo, std::string> finish() override {
    const auto begun = clock_.now();
    const std::uint64_t duration_ms =
        begun >= started_
            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(begun - started_).count())
            : 0;
    auto& children = child_->children();
    if (auto input = child_->child().standard_input) {
      static constexpr char kQuit[] = "q\n";
      (void)children.write(*input, std::as_bytes(std::span(kQuit, 2)));
      child_->close_input();
    }
    // The simulated screen's input ends with the quit.
    if (feeder_) feeder_->request_stop();
    std::expected<FinalizedVideo, std::string> outcome = std::unexpected(std::string());
    const auto deadline = clock_.now() + kStopLimit;
    while (true) {
      auto waited = children.wait(child_->child().process, std::chrono::milliseconds(0));
      if (!waited) {
        outcome = std::unexpected(waited.error().message);
        break;
      }
      if (*waited == platform::ChildWait::signaled) {
        auto code = children.exit_code(child_->child().process);
        if (!code) {
          outcome = std::unexpected(code.error().message);
        } else if (*code != 0) {
          outcome = std::unexpected("ffmpeg exited with code " + std::to_string(static_cast<std::int32_t>(*code)));
        } else {
          outcome = FinalizedVideo{output_, duration_ms, true};
        }
        break;
      }
      if (clock_.now() >= deadline) {
        if (auto job = child_->job()) (void)children.terminate_job(*job, 1);
        (void)children.terminate(child_->child().process, 1);
        child_->close_input();
        (void)children.wait(child_->child().process, std::nullopt);
        outcome = std::unexpected("ffmpeg shutdown timed out after " + std::to_string(kStopLimit.count()) + " ms");
        break;
      }
      clock_.sleep_for(kStopPoll);
    }
    // The process has ended (or was ended): the feeder's and the reader's
    // pipes have no other end left.
    (void)reader_->join();
    reader_.reset();
    feeder_.reset();
    child_.reset();
    return outcome;
  }

 private:
  std::unique_ptr<GuardedChild> child_;
  std::unique_ptr<StderrReader> reader_;
  std::unique_ptr<FrameFeeder> feeder_;
  std::filesystem::path output_;
  Clock& clock_;
  Clock::Steady started_;
};

}  // namespace

std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& output) {
  return {"-y",     "-loglevel", "error",    "-f",       "gdigrab", "-framerate", "30",
          "-draw_mouse", "1",   "-i",       "desktop",  "-vf",     "pad=ceil(iw/2)*2:ceil(ih/2)*2",
          "-c:v",   "libx264",   "-preset",  "ultrafast", "-pix_fmt", "yuv420p",  "-movflags",
          "+faststart", "-g",   "30",       output.string()};
}

std::vector<std::string> ffmpeg_raw_frame_arguments(const std::filesystem::path& output, std::int32_t width,
                                                    std::int32_t height) {
  std::vector<std::string> arguments = ffmpeg_arguments(output);
  // "-f", "gdigrab", "-framerate", "30", "-draw_mouse", "1", "-i", "desktop"
  // are arguments 4 to 11.
  const std::vector<std::string> raw{"-f",          "rawvideo", "-pixel_format", "bgra",
                                     "-video_size", std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate",  "30",       "-i",            "pipe:3"};
  arguments.erase(arguments.begin() + 3, arguments.begin() + 11);
  arguments.insert(arguments.begin() + 3, raw.begin(), raw.end());
  return arguments;
}

std::string ffmpeg_exit_status_text(std::uint32_t code) {
  if ((code & 0x80000000u) != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return std::string("exit code: ") + text;
  }
  return "exit code: " + std::to_string(code);
}

std::expected<std::unique_ptr<VideoRecording>, std::string> FfmpegVideoBackend::start(
    const std::filesystem::path& output) {
  ChildProcesses& children = env_.children != nullptr ? *env_.children : platform::host_child_processes();
  Clock& clock = env_.clock != nullptr ? *env_.clock : system_clock();
  // 1. ffmpeg.
  const auto executable = env_.locate ? env_.locate() : find_ffmpeg(FfmpegLocator{&children, nullptr, {}});
  if (!executable) {
    return std::unexpected(std::string(
        "ffmpeg not found on PATH. Install with: winget install Gyan.FFmpeg (Windows) or apt install ffmpeg (Linux)."));
  }
  // 2. The output folder.
  if (output.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(output.parent_path(), error);
    if (error) {
      return std::unexpected("failed to create recording output directory " + output.parent_path().string() + ": " +
                             error.message());
    }
  }
  // 3 and 4. The command line and the streams.
  platform::ChildCreation creation;
  creation.executable = executable->string();
  creation.arguments = env_.feed ? ffmpeg_raw_frame_arguments(output, env_.feed->width(), env_.feed->height())
                                 : ffmpeg_arguments(output);
  creation.standard_input = platform::ChildInput::pipe;
  creation.standard_output = platform::ChildOutput::null_device;
  creation.standard_error = platform::ChildOutput::pipe;
  creation.extra_input_pipe = env_.feed != nullptr;
  creation.suspended = true;
  const std::string spawn_prefix = "Failed to spawn ffmpeg (" + executable->string() + "): ";
  // 5. Suspended, in a kill-on-close job, then resumed.
  auto created = children.create(creation);
  if (!created) return std::unexpected(spawn_prefix + created.error().message);
  auto guard = std::make_unique<GuardedChild>(children, *created);
  auto job = children.create_kill_on_close_job();
  if (!job) return std::unexpected(spawn_prefix + job.error().message);
  guard->set_job(*job);
  if (auto assigned = children.assign_to_job(*job, created->process); !assigned) {
    return std::unexpected(spawn_prefix + assigned.error().message);
  }
  auto thread_id = children.first_thread_of(created->pid);
  if (!thread_id) return std::unexpected(spawn_prefix + thread_id.error().message);
  if (!*thread_id) return std::unexpected(spawn_prefix + "no thread found for suspended " + std::to_string(created->pid));
  auto thread = children.open_thread(**thread_id);
  if (!thread) return std::unexpected(spawn_prefix + thread.error().message);
  auto resumed = children.resume_thread(*thread);
  (void)children.close(*thread);
  if (!resumed) return std::unexpected(spawn_prefix + resumed.error().message);
  guard->close_thread();
  // 6. The stderr reader, and the simulated screen's frames.
  auto reader = std::make_unique<StderrReader>(children, *guard->take_stderr());
  std::unique_ptr<FrameFeeder> feeder;
  if (env_.feed) feeder = std::make_unique<FrameFeeder>(children, *guard->take_extra(), env_.feed, clock);
  // 7. An exit within 500 ms is a failed start.
  const auto deadline = clock.now() + kStartWatch;
  while (true) {
    auto waited = children.wait(created->process, std::chrono::milliseconds(0));
    if (!waited) {
      guard.reset();
      return std::unexpected("ffmpeg try_wait failed: " + waited.error().message);
    }
    if (*waited == platform::ChildWait::signaled) {
      auto code = children.exit_code(created->process);
      const std::string tail = lossy(reader->join());
      (void)children.terminate_job(*job, 1);
      guard.reset();
      feeder.reset();
      return std::unexpected("ffmpeg exited immediately (" +
                             (code ? ffmpeg_exit_status_text(*code) : std::string("exit code unknown")) +
                             "). stderr tail:\n" + tail);
    }
    if (clock.now() >= deadline) break;
    clock.sleep_for(kStartPoll);
  }
  // 8. Running.
  return std::make_unique<FfmpegVideoRecording>(std::move(guard), std::move(reader), std::move(feeder), output, clock,
                                                clock.now());
}

}  // namespace zor::driver::core::recording
