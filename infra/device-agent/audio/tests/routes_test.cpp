#include "infra/device-agent/audio/routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;

struct RoutedAgent {
  std::unique_ptr<sim::SimDesktop> desktop;
  std::shared_ptr<platform::WindowsPlatform> windows;
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>();
  std::shared_ptr<WindowsAudio> audio;
};

std::unique_ptr<RoutedAgent> routed(const std::string& fixture) {
  auto routed = std::make_unique<RoutedAgent>();
  auto loaded = sim::SimDesktop::from_text(fixture);
  EXPECT_TRUE(loaded) << loaded.error();
  if (!loaded) return nullptr;
  routed->desktop = std::move(*loaded);
  routed->windows = std::make_shared<platform::WindowsPlatform>(*routed->desktop);
  routed->agent->platform = routed->windows;
  routed->agent->desktop = routed->desktop.get();
  routed->audio = std::make_shared<WindowsAudio>(*routed->desktop, routed->windows->display_names(),
                                                 WindowsAudio::Settings{"https://cables.example/"});
  set_agent_audio(*routed->agent, routed->audio);
  return routed;
}

constexpr const char* kEndpoints = R"j("endpoints": [
    {"id": "spk", "name": "Speakers", "flow": "render"},
    {"id": "cin", "name": "CABLE Input (VB-Audio Virtual Cable)", "flow": "render"},
    {"id": "mic", "name": "Microphone", "flow": "capture"},
    {"id": "cout", "name": "CABLE Output (VB-Audio Virtual Cable)", "flow": "capture"}],
  "defaults": {"render": "spk", "capture": "mic"})j";

TEST(AudioRoutes, SourcesInTheirOrderWithTitlesFromTheFirstTitledWindow) {
  auto agent = routed(R"({
    "processes": [{"pid": 100, "image": "C:\\Apps\\player.exe"}, {"pid": 101, "image": "C:\\Apps\\player.exe"}],
    "windows": [
      {"id": "untitled", "class": "App", "pid": 101, "title": "", "rect": [0, 0, 100, 100]},
      {"id": "first", "class": "App", "pid": 101, "title": "Player - Song", "rect": [0, 0, 100, 100]},
      {"id": "second", "class": "App", "pid": 100, "title": "Player - Other", "rect": [0, 0, 100, 100]}],
    "audio": {)" + std::string(kEndpoints) + R"(, "sessions": [{"pid": 100}]}})");
  ASSERT_TRUE(agent);
  auto answer = audio_sources(*agent->agent);
  ASSERT_TRUE(answer) << agent_error_text(answer.error());
  EXPECT_EQ(answer->dump(),
            R"({"playing":[{"id":"100","app":"player","title":"Player - Song"}],"room":"Microphone",)"
            R"("speak":true,"speakers":true})");
}

TEST(AudioRoutes, WithoutACableSpeakIsFalseAndWhySaysWhy) {
  auto agent = routed(R"({"audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render"}],
                                    "defaults": {"render": "spk"}}})");
  ASSERT_TRUE(agent);
  auto answer = audio_sources(*agent->agent);
  ASSERT_TRUE(answer) << agent_error_text(answer.error());
  EXPECT_EQ(answer->dump(),
            R"({"playing":[],"room":null,"speak":false,"speakers":true,"why":"Speaking on Windows needs a virtual )"
            R"(audio cable installed: VB-CABLE, the free one from VB-Audio (https://cables.example/), works."})");
}

TEST(AudioRoutes, TheMicIsTakenAndGivenBackOnlyForABooleanTake) {
  auto agent = routed(R"({"audio": {)" + std::string(kEndpoints) + "}}");
  ASSERT_TRUE(agent);
  auto& audio = agent->desktop->audio();
  auto taken = audio_take_mic(*agent->agent, Json::parse(R"({"take": true, "other": 1})"));
  ASSERT_TRUE(taken) << agent_error_text(taken.error());
  EXPECT_EQ(taken->dump(), R"({"ok":true})");
  EXPECT_EQ(audio.default_endpoint(seam::AudioFlow::capture, seam::AudioRole::communications),
            std::optional<std::u16string>(u"cout"));
  ASSERT_TRUE(audio_take_mic(*agent->agent, Json::parse(R"({"take": false})")));
  for (auto role : seam::kAudioRoles) {
    EXPECT_EQ(audio.default_endpoint(seam::AudioFlow::capture, role), std::optional<std::u16string>(u"mic"));
  }
  for (const char* body : {R"({"take": "true"})", R"({"take": 1})", R"({"take": null})", R"({})"}) {
    auto refused = audio_take_mic(*agent->agent, Json::parse(body));
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().status(), 400);
    EXPECT_EQ(refused.error().message(), "say take: true to take the mic, or take: false to give it back");
  }
  auto list = audio_take_mic(*agent->agent, Json::parse("[true]"));
  ASSERT_FALSE(list);
  EXPECT_EQ(agent_error_text(list.error()), "AttributeError: 'list' object has no attribute 'get'");
}

TEST(AudioRoutes, AnAgentGivenNoAudioAnswersThatItHasNone) {
  shared::AgentState agent;
  auto answer = audio_sources(agent);
  ASSERT_FALSE(answer);
  EXPECT_EQ(agent_error_text(answer.error()), "OSError: this agent was given no audio");
}

// Takes and give-backs from two threads: the slots never hold the cable,
// and once both are done and the mic is given back, every role has the real
// microphone again.
TEST(AudioRoutesThreads, TakingAndGivingBackFromTwoThreadsKeepsTheSlotsRight) {
  auto agent = routed(R"({"audio": {)" + std::string(kEndpoints) + "}}");
  ASSERT_TRUE(agent);
  const auto work = [&](bool takes_first) {
    for (int i = 0; i < 40; ++i) {
      const bool take = (i % 2 == 0) == takes_first;
      (void)(take ? agent->audio->take_mic() : agent->audio->give_mic_back());
      std::lock_guard lock(agent->audio->saved_inputs().mutex);
      for (const auto& slot : agent->audio->saved_inputs().slots) {
        EXPECT_NE(slot, std::optional<std::string>("cout"));
      }
    }
  };
  std::thread one(work, true);
  std::thread two(work, false);
  one.join();
  two.join();
  ASSERT_TRUE(agent->audio->give_mic_back());
  for (auto role : seam::kAudioRoles) {
    EXPECT_EQ(agent->desktop->audio().default_endpoint(seam::AudioFlow::capture, role),
              std::optional<std::u16string>(u"mic"));
  }
  EXPECT_EQ(agent->desktop->audio().live_objects(), 0);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
