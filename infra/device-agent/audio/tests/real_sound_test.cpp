// Real sound through the simulated devices: a spoken sentence (espeak-ng,
// brought to the agent's format by sox) played on 48 kHz stereo float
// speakers and compared, converted back by sox, with what went in (numpy);
// and a tone heard from a 44.1 kHz microphone measured at 16 kHz.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/tests/pause_clock.h"
#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/audio/internal/listen.h"
#include "infra/device-agent/audio/process_names.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const std::string& check) { return std::system((check + " >/dev/null 2>&1").c_str()) == 0; }

const char* kPython = "/usr/bin/python3";

std::string missing_tools() {
  if (!have("command -v espeak-ng")) return "espeak-ng";
  if (!have("command -v sox")) return "sox";
  if (!have(std::string(kPython) + " -c 'import numpy'")) return "Python 3 with numpy";
  return {};
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A WAV file of the frames a device played, in its format.
void write_wav(const fs::path& path, const std::vector<std::uint8_t>& frames, std::uint16_t tag, std::uint16_t channels,
               std::uint32_t rate, std::uint16_t bits) {
  std::vector<std::uint8_t> out;
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put_u32(out, static_cast<std::uint32_t>(36 + frames.size()));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_u32(out, 16);
  put_u16(out, tag);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * align);
  put_u16(out, align);
  put_u16(out, bits);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_u32(out, static_cast<std::uint32_t>(frames.size()));
  out.insert(out.end(), frames.begin(), frames.end());
  write_all(path, out);
}

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/zor-real-sound-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Runs a Python script on the arguments; its last line of output.
std::string python(const fs::path& dir, const std::string& script, const std::string& args) {
  write_all(dir / "check.py", std::vector<std::uint8_t>(script.begin(), script.end()));
  const std::string command = std::string(kPython) + " " + (dir / "check.py").string() + " " + args + " > " +
                              (dir / "out.txt").string() + " 2>&1";
  const int rc = std::system(command.c_str());
  const auto out = read_all(dir / "out.txt");
  std::string text(out.begin(), out.end());
  EXPECT_EQ(rc, 0) << text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// The best normalised correlation of the played sound with the input over
// lags of up to 100 ms either way, and the two lengths.
constexpr const char* kCorrelate = R"py(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
b = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
best = -1.0
for lag in range(-1600, 1601):
    if lag >= 0:
        x, y = a[:len(a)], b[lag:lag + len(a)]
    else:
        x, y = a[-lag:], b[:len(a) + lag]
    n = min(len(x), len(y))
    x, y = x[:n], y[:n]
    d = np.sqrt(np.dot(x, x) * np.dot(y, y))
    if d > 0:
        best = max(best, float(np.dot(x, y) / d))
print(len(a), len(b), "%.6f" % best)
)py";

TEST(RealSound, ASpokenSentenceComesOutOfTheSpeakersAsItWentIn) {
  if (const auto missing = missing_tools(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
  TempDir dir;
  const std::string spoken = (dir.path / "spoken.wav").string();
  const std::string input = (dir.path / "input.raw").string();
  ASSERT_TRUE(have("espeak-ng -w " + spoken + " 'The quick brown fox jumps over the lazy dog.'"));
  ASSERT_TRUE(have("sox " + spoken + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + input));
  const auto voice = read_all(input);
  ASSERT_GT(voice.size(), 16'000u);

  zor::testing_support::PauseClock clock;
  auto loaded = sim::SimDesktop::from_text(
      R"({"self": {"pid": 4242}, "audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render",
          "mix": {"tag": 3, "bits": 32, "rate": 48000, "channels": 2}}], "defaults": {"render": "spk"}}})",
      clock);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& desktop = **loaded;
  DisplayNameCache names;
  WindowsAudio audio(desktop, names);
  // Time moves only when the voice thread pauses; on a manual clock alone
  // the voice runs ahead of a writer the machine has set aside and plays
  // the gaps it finds. So a pause first waits (in real time, 30 s at most)
  // until 100 ms or more of what was written is still unplayed (the device
  // holds at most 40 ms of it, so the voice has what its next pass takes),
  // or everything is written: the sentence arrives whole however the two
  // threads are scheduled.
  std::mutex progress_mutex;
  std::condition_variable progress;
  std::size_t written = 0;
  bool all_written = false;
  clock.before_pause = [&](std::chrono::nanoseconds) {
    std::unique_lock lock(progress_mutex);
    progress.wait_for(lock, 30s, [&] {
      // The device plays 48 kHz stereo floats: 8 bytes a frame, 3 frames a sample written.
      const std::size_t played = desktop.audio().recording_size(u"spk") / 8 / 3;
      return all_written || written / 2 >= played + 1'600;
    });
  };
  const auto wrote = [&](std::size_t bytes, bool all) {
    {
      std::lock_guard lock(progress_mutex);
      written = bytes;
      all_written = all;
    }
    progress.notify_all();
  };
  {
    auto sink = audio.speak_speakers();
    ASSERT_TRUE(sink) << agent_error_text(sink.error());
    // Written in uneven pieces, odd ones included.
    for (std::size_t at = 0; at < voice.size();) {
      const std::size_t n = std::min<std::size_t>(1'111, voice.size() - at);
      ASSERT_TRUE((*sink)->write(std::span<const std::uint8_t>(voice).subspan(at, n)));
      at += n;
      wrote(at, false);
    }
    wrote(voice.size(), true);
  }
  // The sink let go: the thread plays it out and lets go of the device.
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (desktop.audio().live_objects() != 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  ASSERT_EQ(desktop.audio().live_objects(), 0);

  write_wav(dir.path / "played.wav", desktop.audio().recording(u"spk"), 3, 2, 48'000, 32);
  const std::string back = (dir.path / "back.raw").string();
  ASSERT_TRUE(have("sox " + (dir.path / "played.wav").string() + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + back));
  const std::string result = python(dir.path, kCorrelate, input + " " + back);
  long in_len = 0;
  long out_len = 0;
  double correlation = 0;
  ASSERT_EQ(std::sscanf(result.c_str(), "%ld %ld %lf", &in_len, &out_len, &correlation), 3) << result;
  std::printf("samples in, samples played, correlation: %s\n", result.c_str());
  EXPECT_GE(correlation, 0.99) << result;
  // Within one device buffer (100 ms) of the input's length.
  EXPECT_LE(std::labs(out_len - in_len), 1'600) << result;
}

constexpr const char* kFrequency = R"py(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
x = x * np.hanning(len(x))
n = len(x) * 16
spectrum = np.abs(np.fft.rfft(x, n))
print("%.4f" % (np.argmax(spectrum) * 16000.0 / n))
)py";

TEST(RealSound, AToneFromA44kMicrophoneArrivesAt16kOnItsFrequency) {
  if (!have(std::string(kPython) + " -c 'import numpy'")) GTEST_SKIP() << "needs Python 3 with numpy";
  ManualClock clock;
  auto loaded = sim::SimDesktop::from_text(
      R"({"self": {"pid": 4242}, "audio": {"endpoints": [{"id": "mic", "name": "Microphone", "flow": "capture",
          "mix": {"tag": 3, "bits": 32, "rate": 44100, "channels": 2}, "direct": false,
          "signal": {"hz": 440, "amplitude": 0.5}}], "defaults": {"capture": "mic"}}})",
      clock);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& desktop = **loaded;
  DisplayNameCache names;
  WindowsAudio audio(desktop, names);
  std::vector<std::uint8_t> heard;
  {
    auto stream = audio.listen("room");
    ASSERT_TRUE(stream) << agent_error_text(stream.error());
    while (heard.size() < 2u * 32'000u) {
      auto next = (*stream)->next_chunk(1s);
      ASSERT_EQ(next.kind, CaptureNext::Kind::chunk);
      heard.insert(heard.end(), next.bytes.begin(), next.bytes.end());
    }
  }
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (desktop.audio().live_objects() != 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  ASSERT_EQ(desktop.audio().live_objects(), 0);
  TempDir dir;
  write_all(dir.path / "heard.raw", heard);
  const double hz = std::stod(python(dir.path, kFrequency, (dir.path / "heard.raw").string()));
  std::printf("heard at %.4f Hz\n", hz);
  EXPECT_NEAR(hz, 440.0, 1.0);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
