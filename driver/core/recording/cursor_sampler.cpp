#include "driver/core/recording/internal/cursor_sampler.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zor::driver::core::recording {

// Named rather than anonymous: the library is built as one unit.
namespace cursor_detail {

char* append(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* append_fixed(char* at, char* end, double value, int precision) {
  const auto written = std::to_chars(at, end, value, std::chars_format::fixed, precision);
  return written.ec == std::errc() ? written.ptr : at;
}

}  // namespace cursor_detail

std::size_t format_cursor_line(char* out, std::uint64_t t_ms, double x, double y) {
  using namespace cursor_detail;
  char* const end = out + kCursorLineMax;
  char* at = append(out, R"({"t_ms":)");
  at = std::to_chars(at, end, t_ms).ptr;
  at = append(at, ".000");
  at = append(at, R"(,"x":)");
  at = append_fixed(at, end, x, 2);
  at = append(at, R"(,"y":)");
  at = append_fixed(at, end, y, 2);
  at = append(at, "}\n");
  return static_cast<std::size_t>(at - out);
}

ThreadCursorSampler::ThreadCursorSampler(CursorSink sink, PointerRead read, Clock& clock, Clock::Steady start_instant)
    : sink_(std::move(sink)), read_(std::move(read)), clock_(clock), start_(start_instant) {
  thread_ = std::thread([this] { run(); });
}

ThreadCursorSampler::~ThreadCursorSampler() { (void)stop(); }

void ThreadCursorSampler::run() {
  std::uint64_t lines = 0;
  try {
    std::array<char, kCursorBufferBytes> buffer;
    std::size_t used = 0;
    while (!stop_flag_.load()) {
      if (const auto point = read_()) {
        const auto now = clock_.now();
        const std::uint64_t t_ms =
            now >= start_ ? static_cast<std::uint64_t>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count())
                          : 0;
        char line[kCursorLineMax];
        const std::size_t length = format_cursor_line(line, t_ms, point->x, point->y);
        if (used + length > buffer.size()) {
          (void)sink_(std::string_view(buffer.data(), used));
          used = 0;
        }
        std::memcpy(buffer.data() + used, line, length);
        used += length;
        ++lines;
      }
      const Clock::Steady deadline = clock_.now() + kCursorSamplePeriod;
      if (stop_flag_.load()) {
        break;
      }
      std::unique_lock lock(mutex_);
      clock_.wait_until(lock, wake_, deadline, std::stop_token{}, [&] { return stop_flag_.load(); });
    }
    if (used > 0) {
      (void)sink_(std::string_view(buffer.data(), used));
    }
    (void)sink_(std::string_view());
  } catch (...) {
    std::lock_guard lock(mutex_);
    count_ = 0;
    return;
  }
  std::lock_guard lock(mutex_);
  count_ = lines;
}

std::optional<std::uint64_t> ThreadCursorSampler::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_flag_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return count_.value_or(0);
}

std::unique_ptr<CursorSampler> start_cursor_sampler(const std::filesystem::path& output_dir, platform::Input& input,
                                                    Clock& clock, Clock::Steady start_instant) {
  std::FILE* raw = std::fopen((output_dir / "cursor.jsonl").c_str(), "wb");
  if (raw == nullptr) {
    return nullptr;
  }
  // The sampler's own buffer is the only one: the stream writes each call
  // through. An empty call is the end: the file is closed.
  std::setvbuf(raw, nullptr, _IONBF, 0);
  auto file = std::shared_ptr<std::FILE>(raw, [](std::FILE* f) {
    if (f != nullptr) std::fclose(f);
  });
  CursorSink sink = [file](std::string_view bytes) mutable {
    if (!file) {
      return false;
    }
    if (bytes.empty()) {
      file.reset();
      return true;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  };
  PointerRead read = [&input]() -> std::optional<platform::Point> {
    auto point = input.physical_cursor_pos();
    if (!point) {
      return std::nullopt;
    }
    return *point;
  };
  return std::make_unique<ThreadCursorSampler>(std::move(sink), std::move(read), clock, start_instant);
}

}  // namespace zor::driver::core::recording
