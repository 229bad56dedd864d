#include "infra/device-agent/audio/internal/listen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "infra/device-agent/audio/devices.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;

TEST(ListenSource, AppIdsAreUnsigned32BitDecimalsWithAnOptionalPlus) {
  struct Row {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  const Row rows[] = {
      {"42", 42u},           {"+0042", 42u},     {"0", 0u},           {"4294967295", 4294967295u},
      {"4294967296", {}},    {"42 ", {}},        {" 42", {}},         {"-42", {}},
      {"", {}},              {"+", {}},          {"++1", {}},         {"0x10", {}},
      {"99999999999999999999", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_app_id(row.text), row.id) << row.text;
}

TEST(ListenSource, NoneTheRoomOrAPlayingApplication) {
  auto loaded = sim::SimDesktop::from_text(R"j({
    "self": {"pid": 1},
    "processes": [{"pid": 42, "image": "C:\\Apps\\player.exe"}],
    "audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render"},
                            {"id": "mic", "name": "Microphone", "flow": "capture"}],
              "defaults": {"render": "spk"},
              "sessions": [{"pid": 42}]}})j");
  ASSERT_TRUE(loaded) << loaded.error();
  auto& desktop = **loaded;
  DisplayNameCache names;
  SavedInputs saved;
  const auto choose = [&](std::optional<std::string> from) { return choose_capture_source(desktop, names, saved, from); };

  EXPECT_EQ(choose(std::nullopt), CaptureSource(CaptureOutput{}));
  EXPECT_EQ(choose("room"), CaptureSource(CaptureDevice{"mic"}));
  EXPECT_EQ(choose("+0042"), CaptureSource(CaptureApp{42}));
  for (const char* refused : {"42 ", "-42", "4294967296", "", "Room"}) {
    auto chosen = choose(refused);
    ASSERT_FALSE(chosen) << refused;
    EXPECT_EQ(chosen.error().status(), 400);
    EXPECT_EQ(chosen.error().message(), "no app playing has the id " + std::string(refused));
  }
  auto quiet = choose("43");
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().status(), 404);
  EXPECT_EQ(quiet.error().message(), "nothing is playing with the id 43 now");
  EXPECT_EQ(desktop.audio().live_objects(), 0);
}

TEST(ListenSource, TheRoomNeedsARealMicrophone) {
  auto loaded = sim::SimDesktop::from_text(R"j({"audio": {"endpoints": [
      {"id": "cout", "name": "CABLE Output (VB-Audio Virtual Cable)", "flow": "capture"}]}})j");
  ASSERT_TRUE(loaded) << loaded.error();
  DisplayNameCache names;
  SavedInputs saved;
  auto chosen = choose_capture_source(**loaded, names, saved, "room");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().status(), 404);
  EXPECT_EQ(chosen.error().message(), "this computer has no microphone to hear the room with");
  // Sessions can't be listed without a playback endpoint.
  auto app = choose_capture_source(**loaded, names, saved, "7");
  ASSERT_FALSE(app);
  EXPECT_EQ(agent_error_text(app.error()), "OSError: the audio sessions: Element not found.");
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
