#include "infra/device-agent/audio/internal/listen.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "infra/device-agent/audio/internal/capture.h"
#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/audio/windows.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::audio {

namespace seam = zor::platform;

std::optional<std::uint32_t> parse_app_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<CaptureSource, AgentError> choose_capture_source(seam::Platform& platform, DisplayNameCache& names,
                                                               SavedInputs& saved,
                                                               const std::optional<std::string>& from) {
  if (!from) return CaptureOutput{};
  if (*from == "room") {
    ensure_com_initialized(platform);
    auto enumerator = platform.audio().create_device_enumerator();
    if (!enumerator || !*enumerator) {
      return std::unexpected(
          py_os_error_after(platform, "the audio devices", enumerator ? seam::HResult{} : enumerator.error()));
    }
    auto microphone = pick_microphone(platform, **enumerator, saved);
    if (!microphone) return std::unexpected(std::move(microphone.error()));
    if (!*microphone) return std::unexpected(AgentError::not_found("this computer has no microphone to hear the room with"));
    return CaptureDevice{(*microphone)->id};
  }
  const auto pid = parse_app_id(*from);
  if (!pid) return std::unexpected(AgentError::bad_request("no app playing has the id " + *from));
  auto playing = list_playing_apps(platform, names);
  if (!playing) {
    return std::unexpected(
        py_os_error_from_windows(platform.errors(), "the audio sessions", playing.error().code, playing.error().object));
  }
  std::vector<std::string> ids;
  for (const auto& app : *playing) ids.push_back(app.id);
  if (!ids_contain_number(ids, *pid)) {
    return std::unexpected(AgentError::not_found("nothing is playing with the id " + std::to_string(*pid) + " now"));
  }
  return CaptureApp{*pid};
}

std::expected<std::unique_ptr<CaptureStream>, AgentError> start_listening(seam::Platform& platform,
                                                                          const CaptureSource& source) {
  struct Report {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<std::expected<void, AgentError>> value;
  };
  auto report = std::make_shared<Report>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_queue<AudioChunk>(kListenQueueChunks, platform.clock());
  Clock& clock = platform.clock();
  const auto deadline = clock.now() + std::chrono::seconds(10);
  try {
    std::thread([&platform, source, sender = std::move(sender), stop, report]() mutable {
      audio_capture_input(platform, std::move(source), std::move(sender), std::move(stop),
                          [report](std::expected<void, AgentError> value) {
                            {
                              std::lock_guard lock(report->mutex);
                              report->value = std::move(value);
                            }
                            report->changed.notify_all();
                          });
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(AgentError::py("OSError", std::string("a thread to listen on: ") + error.what()));
  }
  std::unique_lock lock(report->mutex);
  if (!clock.wait_until(lock, report->changed, deadline, {}, [&] { return report->value.has_value(); })) {
    lock.unlock();
    stop->store(true);
    receiver.close();
    return std::unexpected(AgentError::py("TimeoutExpired", "Windows didn't start listening within 10 s"));
  }
  auto value = std::move(*report->value);
  lock.unlock();
  if (!value) {
    receiver.close();
    return std::unexpected(std::move(value.error()));
  }
  return std::make_unique<CaptureStream>(std::move(receiver), std::move(stop));
}

}  // namespace zor::infra::device_agent::audio
