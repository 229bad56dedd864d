#include "infra/device-agent/audio/devices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "infra/device-agent/audio/windows.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/text.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;

constexpr const char* kSpeakers = R"j({"id": "spk", "name": "Speakers (Realtek Audio)", "flow": "render"})j";
constexpr const char* kMic = R"j({"id": "mic", "name": "Microphone (USB)", "flow": "capture"})j";
constexpr const char* kMic2 = R"j({"id": "mic2", "name": "Headset Microphone", "flow": "capture"})j";
constexpr const char* kCableIn = R"j({"id": "cin", "name": "CABLE Input (VB-Audio Virtual Cable)", "flow": "render"})j";
constexpr const char* kCableOut = R"j({"id": "cout", "name": "CABLE Output (VB-Audio Virtual Cable)", "flow": "capture"})j";
constexpr const char* kVornOut = R"j({"id": "vplay", "name": "Vorn", "flow": "render"})j";
constexpr const char* kVornIn = R"j({"id": "vrec", "name": "Vorn (Virtual Mic)", "flow": "capture"})j";

std::unique_ptr<sim::SimDesktop> load(const std::string& audio, const std::string& extra = "") {
  auto loaded = sim::SimDesktop::from_text(R"({"self": {"pid": 4242}, "audio": )" + audio + extra + "}");
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

std::string endpoints(std::initializer_list<const char*> list) {
  std::string out = "[";
  for (const char* e : list) out += (out.size() > 1 ? ", " : "") + std::string(e);
  return out + "]";
}

// The usual computer: speakers, two microphones and VB-CABLE, the first
// microphone the default recording device.
std::string usual(const std::string& capture_default = "mic", const std::string& more = "") {
  return R"({"endpoints": )" + endpoints({kSpeakers, kMic, kMic2, kCableIn, kCableOut}) +
         R"(, "defaults": {"render": "spk", "capture": ")" + capture_default + "\"}" + more + "}";
}

std::string text_of(const AgentError& error) { return agent_error_text(error); }

std::vector<std::optional<std::u16string>> defaults(sim::SimDesktop& desktop) {
  std::vector<std::optional<std::u16string>> out;
  for (auto role : seam::kAudioRoles) out.push_back(desktop.audio().default_endpoint(seam::AudioFlow::capture, role));
  return out;
}

using Defaults = std::vector<std::optional<std::u16string>>;

TEST(AudioErrors, TheErrorObjectsDescriptionsThenTheMessageTables) {
  auto desktop = load("{}");
  const auto& errors = desktop->errors();
  const seam::HResult fail{seam::hresult::fail};
  seam::ErrorObject restricted{u"plain", true, u"restricted\r\n", u"details"};
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "the audio devices", fail, restricted)),
            "OSError: the audio devices: restricted");
  seam::ErrorObject details{u"plain", true, u"", u"details"};
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", fail, details)), "OSError: x: details");
  seam::ErrorObject plain{u"plain  \t", false, u"ignored", u"ignored"};
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", fail, plain)), "OSError: x: plain");
  // Empty descriptions: empty text, the table is not asked.
  seam::ErrorObject empty{u"", true, u"", u""};
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", fail, empty)), "OSError: x: ");
  // Without an object: the system's table, its line ending cut.
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", fail, std::nullopt)), "OSError: x: Unspecified error");
  // No entry: nothing after ": ".
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", seam::HResult{seam::audio_hresult::device_invalidated},
                                             std::nullopt)),
            "OSError: x: ");
  // An NT status, read from ntdll's table with the NT bit cleared.
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", seam::HResult{static_cast<std::int32_t>(0xD0000034u)},
                                             std::nullopt)),
            "OSError: x: Object Name not found.");
  // A success without an object is code 0.
  EXPECT_EQ(text_of(py_os_error_from_windows(errors, "x", seam::HResult{}, std::nullopt)),
            "OSError: x: The operation completed successfully.");
  // The error object a failed call left is taken with it, once.
  sim::leave_thread_error_object(restricted);
  EXPECT_EQ(text_of(py_os_error_after(*desktop, "x", fail)), "OSError: x: restricted");
  EXPECT_EQ(text_of(py_os_error_after(*desktop, "x", fail)), "OSError: x: Unspecified error");
}

TEST(AudioWindows, CoStringsAreReadOnceAndFreed) {
  auto desktop = load("{}");
  auto& audio = desktop->audio();
  EXPECT_EQ(take_co_wide_string(*desktop, seam::CoTaskMem{}), "");
  EXPECT_EQ(take_co_wide_string(*desktop, audio.allocate_block(std::u16string(u"Caf\u00e9\0tail", 9))), "Caf\u00e9");
  EXPECT_EQ(take_co_wide_string(*desktop, audio.allocate_block(std::u16string(1, char16_t{0xD800}) + u"x")), "");
  EXPECT_EQ(audio.live_blocks(), 0u);
  EXPECT_TRUE(ids_contain_number({"7", "42"}, 42));
  EXPECT_FALSE(ids_contain_number({"042", "+42"}, 42));
}

TEST(AudioWindows, MixFormatsTheAgentCanAndCannotStream) {
  struct Row {
    seam::WaveFormat mix;
    std::optional<DeviceSampleFormat> accepted;
    std::string refusal;
  };
  using T = seam::WaveFormat;
  const Row rows[] = {
      {T{seam::wave_format_tag::pcm, 2, 48'000, 24, 0, 0}, std::nullopt,
       "OSError: the device's mix is 24-bit, which Vorn can't use"},
      {T{seam::wave_format_tag::extensible, 2, 48'000, 32, 22, 1}, std::nullopt,
       "OSError: the device's mix is 32-bit, which Vorn can't use"},
      {T{seam::wave_format_tag::ieee_float, 2, 48'000, 64, 0, 0}, std::nullopt,
       "OSError: the device's mix is 64-bit, which Vorn can't use"},
      // Extensible with a float subtype but too short a block: integer.
      {T{seam::wave_format_tag::extensible, 2, 48'000, 32, 21, 3}, std::nullopt,
       "OSError: the device's mix is 32-bit, which Vorn can't use"},
      {T{seam::wave_format_tag::extensible, 2, 44'100, 32, 22, 3}, DeviceSampleFormat{true, 32, 44'100, 2}, ""},
      {T{seam::wave_format_tag::ieee_float, 0, 48'000, 32, 0, 0}, DeviceSampleFormat{true, 32, 48'000, 1}, ""},
      {T{seam::wave_format_tag::pcm, 1, 16'000, 16, 0, 0}, DeviceSampleFormat{false, 16, 16'000, 1}, ""},
  };
  auto desktop = load("{}");
  for (const Row& row : rows) {
    auto checked = check_mix_format(*desktop, desktop->audio().allocate_block(row.mix));
    if (row.accepted) {
      ASSERT_TRUE(checked) << text_of(checked.error());
      EXPECT_EQ(*checked, *row.accepted);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(text_of(checked.error()), row.refusal);
    }
    EXPECT_EQ(desktop->audio().live_blocks(), 0u);
  }
}

TEST(AudioWindows, OpensAnEndpointsClientOrSaysWhichStepFailed) {
  auto desktop = load(usual());
  auto client = open_endpoint_client(*desktop, "spk", "the speakers");
  ASSERT_TRUE(client);
  auto format = (*client)->get_mix_format();
  ASSERT_TRUE(format);
  EXPECT_TRUE(check_mix_format(*desktop, *format));
  client->reset();
  auto gone = open_endpoint_client(*desktop, "nothing", "the virtual cable");
  ASSERT_FALSE(gone);
  EXPECT_EQ(text_of(gone.error()), "OSError: the virtual cable isn't there now: Element not found.");
  desktop->faults().add({sim::Call::audio_activate_client, std::nullopt, std::nullopt, sim::FaultAction::null_result()});
  auto none = open_endpoint_client(*desktop, "spk", "the speakers");
  ASSERT_FALSE(none);
  EXPECT_EQ(text_of(none.error()), "OSError: the speakers: The operation completed successfully.");
  EXPECT_EQ(desktop->audio().live_objects(), 0);
}

TEST(AudioDevices, NamesAndTheirKinds) {
  struct Row {
    const char* name;
    DeviceNameKind render;
    DeviceNameKind capture;
  };
  const Row rows[] = {
      {"  VORN  ", DeviceNameKind::own, DeviceNameKind::own},
      {"vorn (Virtual)", DeviceNameKind::own, DeviceNameKind::own},
      {"vorn's mic", DeviceNameKind::other, DeviceNameKind::other},
      {"vornx", DeviceNameKind::other, DeviceNameKind::other},
      {"vorn (", DeviceNameKind::own, DeviceNameKind::own},
      {"CABLE Output (VB-Audio)", DeviceNameKind::other, DeviceNameKind::cable},
      {"cable input (VB-Audio)", DeviceNameKind::cable, DeviceNameKind::other},
      {"\u3000Cable Input", DeviceNameKind::cable, DeviceNameKind::other},
      {"", DeviceNameKind::other, DeviceNameKind::other},
      {"   ", DeviceNameKind::other, DeviceNameKind::other},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(classify_device_name(row.name, true), row.render) << row.name;
    EXPECT_EQ(classify_device_name(row.name, false), row.capture) << row.name;
  }
}

std::optional<VirtualCable> cable_of(sim::SimDesktop& desktop) {
  auto enumerator = desktop.audio().create_device_enumerator();
  EXPECT_TRUE(enumerator);
  if (!enumerator) return std::nullopt;
  auto cable = find_virtual_cable(desktop, **enumerator);
  EXPECT_TRUE(cable);
  return cable ? *cable : std::nullopt;
}

TEST(AudioDevices, FindsVornsDriverFirstThenBothEndsOfVbCable) {
  auto both = load(R"({"endpoints": )" + endpoints({kCableIn, kCableOut, kVornOut, kVornIn}) + "}");
  EXPECT_EQ(cable_of(*both), (VirtualCable{{"vplay", "Vorn"}, {"vrec", "Vorn (Virtual Mic)"}}));
  auto vb = load(R"({"endpoints": )" + endpoints({kSpeakers, kCableIn, kMic, kCableOut}) + "}");
  EXPECT_EQ(cable_of(*vb), (VirtualCable{{"cin", "CABLE Input (VB-Audio Virtual Cable)"},
                                         {"cout", "CABLE Output (VB-Audio Virtual Cable)"}}));
  for (const char* one_end : {kCableIn, kCableOut}) {
    auto half = load(R"({"endpoints": )" + endpoints({kSpeakers, kMic, one_end}) + "}");
    EXPECT_EQ(cable_of(*half), std::nullopt);
  }
  // A disabled end doesn't count either.
  auto disabled = load(R"({"endpoints": [)" + std::string(kCableIn) +
                       R"(, {"id": "cout", "name": "CABLE Output", "flow": "capture", "state": "disabled"}]})");
  EXPECT_EQ(cable_of(*disabled), std::nullopt);
  EXPECT_EQ(disabled->audio().live_objects(), 0);
}

TEST(AudioDevices, AnEndpointWithoutAFriendlyNameIsNamedByItsId) {
  auto desktop = load(R"({"endpoints": [{"id": "{x}", "name": null, "flow": "capture"},
                                        {"id": "{y}", "name": "", "flow": "capture"},
                                        {"id_units": [55296], "name": "broken", "flow": "capture"}]})");
  auto enumerator = desktop->audio().create_device_enumerator();
  ASSERT_TRUE(enumerator);
  auto list = list_endpoints(*desktop, **enumerator, seam::AudioFlow::capture);
  ASSERT_TRUE(list);
  // The id that is not valid UTF-16 is left out.
  EXPECT_EQ(*list, (std::vector<AudioEndpoint>{{"{x}", "{x}"}, {"{y}", "{y}"}}));
  enumerator->reset();
  EXPECT_EQ(desktop->audio().live_objects(), 0);
  EXPECT_EQ(desktop->audio().live_blocks(), 0u);
}

struct Agent {
  std::unique_ptr<sim::SimDesktop> desktop;
  DisplayNameCache names;
  std::unique_ptr<WindowsAudio> audio;
};

std::unique_ptr<Agent> agent_on(const std::string& audio, const std::string& extra = "") {
  auto agent = std::make_unique<Agent>();
  agent->desktop = load(audio, extra);
  if (!agent->desktop) return nullptr;
  agent->audio = std::make_unique<WindowsAudio>(*agent->desktop, agent->names,
                                                WindowsAudio::Settings{"https://cables.example/"});
  return agent;
}

const Defaults kCableEverywhere{u"cout", u"cout", u"cout"};

TEST(AudioMic, TakingTwiceThenGivingBackRestoresEachRolesDefault) {
  auto agent = agent_on(R"({"endpoints": )" + endpoints({kSpeakers, kMic, kMic2, kCableIn, kCableOut}) +
                        R"(, "defaults": {"render": "spk", "capture": {"console": "mic", "multimedia": "mic2",
                                           "communications": "mic2"}}})");
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->audio->take_mic());
  EXPECT_EQ(defaults(*agent->desktop), kCableEverywhere);
  ASSERT_TRUE(agent->audio->take_mic());
  ASSERT_TRUE(agent->audio->give_mic_back());
  EXPECT_EQ(defaults(*agent->desktop), (Defaults{u"mic", u"mic2", u"mic2"}));
  // The slots were emptied: nothing changes with a real default.
  ASSERT_TRUE(agent->audio->give_mic_back());
  EXPECT_EQ(defaults(*agent->desktop), (Defaults{u"mic", u"mic2", u"mic2"}));
  EXPECT_EQ(agent->desktop->audio().live_objects(), 0);
  EXPECT_EQ(agent->desktop->audio().live_blocks(), 0u);
}

TEST(AudioMic, GivingBackWithNothingSavedPicksTheFirstRealMicrophone) {
  auto agent = agent_on(usual("cout"));
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->audio->give_mic_back());
  EXPECT_EQ(defaults(*agent->desktop), (Defaults{u"mic", u"mic", u"mic"}));
  // A default the person chose meanwhile stays.
  agent->desktop->audio().set_default_endpoint(seam::AudioFlow::capture, seam::AudioRole::console, u"mic2");
  ASSERT_TRUE(agent->audio->give_mic_back());
  EXPECT_EQ(defaults(*agent->desktop), (Defaults{u"mic2", u"mic", u"mic"}));
}

TEST(AudioMic, ASwitchFailingOnTheSecondRoleLeavesTheFirstSwitchedAndItsSlotKept) {
  auto agent = agent_on(usual());
  ASSERT_TRUE(agent);
  agent->desktop->faults().add({sim::Call::audio_set_default_endpoint, std::nullopt, 2,
                                sim::FaultAction::fail_hresult(seam::hresult::access_denied)});
  auto taken = agent->audio->take_mic();
  ASSERT_FALSE(taken);
  EXPECT_EQ(text_of(taken.error()), "OSError: setting the default input: Access is denied.");
  EXPECT_EQ(defaults(*agent->desktop), (Defaults{u"cout", u"mic", u"mic"}));
  {
    std::lock_guard lock(agent->audio->saved_inputs().mutex);
    EXPECT_EQ(agent->audio->saved_inputs().slots[0], std::optional<std::string>("mic"));
    EXPECT_EQ(agent->audio->saved_inputs().slots[1], std::optional<std::string>("mic"));
  }
  EXPECT_EQ(agent->desktop->audio().live_objects(), 0);
}

TEST(AudioMic, RefusalsWithoutACableOrWithoutThePolicyInterface) {
  auto without = agent_on(R"({"endpoints": )" + endpoints({kSpeakers, kMic}) + R"(, "defaults": {"capture": "mic"}})");
  ASSERT_TRUE(without);
  auto refused = without->audio->take_mic();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 400);
  EXPECT_EQ(refused.error().message(),
            "Speaking on Windows needs a virtual audio cable installed: VB-CABLE, the free one from VB-Audio "
            "(https://cables.example/), works.");
  auto no_policy = agent_on(usual("mic", R"(, "policy_config": false)"));
  ASSERT_TRUE(no_policy);
  auto failed = no_policy->audio->take_mic();
  ASSERT_FALSE(failed);
  EXPECT_EQ(text_of(failed.error()), "OSError: Windows' default device setting: Class not registered");
  EXPECT_EQ(defaults(*no_policy->desktop), (Defaults{u"mic", u"mic", u"mic"}));
  auto no_policy_back = agent_on(usual("cout", R"(, "policy_config": false)"));
  ASSERT_TRUE(no_policy_back);
  auto back = no_policy_back->audio->give_mic_back();
  ASSERT_FALSE(back);
  EXPECT_EQ(text_of(back.error()), "OSError: Windows' default device setting: Class not registered");
}

TEST(AudioMic, PicksTheDefaultThenTheSavedSlotThenTheFirstRealOne) {
  struct Row {
    const char* capture_default;  // "" for none
    std::optional<std::string> console_slot;
    std::optional<std::string> room;
  };
  const Row rows[] = {
      {"mic2", std::nullopt, "Headset Microphone"},
      {"cout", std::string("mic2"), "Headset Microphone"},
      {"cout", std::string("gone"), "Microphone (USB)"},
      {"", std::nullopt, "Microphone (USB)"},
  };
  for (const Row& row : rows) {
    const std::string defaults_json = *row.capture_default ? R"(, "defaults": {"capture": ")" +
                                                                 std::string(row.capture_default) + "\"}"
                                                           : "";
    auto agent = agent_on(R"({"endpoints": )" + endpoints({kSpeakers, kMic, kMic2, kCableIn, kCableOut}) +
                          defaults_json + "}");
    ASSERT_TRUE(agent);
    agent->audio->saved_inputs().slots[0] = row.console_slot;
    auto enumerator = agent->desktop->audio().create_device_enumerator();
    ASSERT_TRUE(enumerator);
    auto picked = pick_microphone(*agent->desktop, **enumerator, agent->audio->saved_inputs());
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked ? std::optional<std::string>((*picked)->name) : std::nullopt, row.room) << row.capture_default;
  }
  auto none = agent_on(R"({"endpoints": )" + endpoints({kSpeakers, kCableIn, kCableOut, kVornIn}) +
                       R"(, "defaults": {"render": "spk"}})");
  ASSERT_TRUE(none);
  auto sources = none->audio->list_sources();
  ASSERT_TRUE(sources) << text_of(sources.error());
  EXPECT_EQ(sources->room, std::nullopt);
}

constexpr const char* kPlayers = R"j(, "processes": [
    {"pid": 100, "image": "C:\\Apps\\player.exe", "version": {"file_description": {"040904b0": "Player"}}},
    {"pid": 200, "image": "C:\\Apps\\chat.exe"},
    {"pid": 300, "image": "C:\\Apps\\radio.exe"},
    {"pid": 4242, "image": "C:\\Vorn\\vorn.exe"}])j";

TEST(AudioSourcesListing, PlayingAppsOnePerProcessWithoutTheAgentOrTheSystem) {
  auto agent = agent_on(usual("mic", R"(, "sessions": [
      {"pid": 100, "display_name": "Song One"},
      {"pid": 100, "display_name": "Song Two"},
      {"pid": 200, "display_name": "@%SystemRoot%\\System32\\chat.dll,-5"},
      {"pid": 300, "display_name": "radio"},
      {"pid": 500, "display_name": "Inactive", "state": "inactive"},
      {"pid": 4242, "display_name": "Vorn's own"},
      {"pid": 0, "display_name": "Idle"},
      {"pid": 600, "display_name": "System Sounds", "system_sounds": true},
      {"pid": 700, "display_name": "Gone Player"}])"),
                        kPlayers);
  ASSERT_TRUE(agent);
  auto sources = agent->audio->list_sources();
  ASSERT_TRUE(sources) << text_of(sources.error());
  // 700 has no process: its app is the session's title, so the title is cut.
  EXPECT_EQ(sources->playing, (std::vector<PlayingApp>{{"100", "Player", "Song One"},
                                                        {"200", "chat", ""},
                                                        {"300", "radio", ""},
                                                        {"700", "Gone Player", ""}}));
  EXPECT_EQ(sources->room, std::optional<std::string>("Microphone (USB)"));
  EXPECT_TRUE(sources->speak);
  EXPECT_TRUE(sources->speakers);
  EXPECT_EQ(sources->why, std::nullopt);
  EXPECT_EQ(agent->desktop->audio().live_objects(), 0);
  EXPECT_EQ(agent->desktop->audio().live_blocks(), 0u);
}

TEST(AudioSourcesListing, NoCableNoSpeakersAndNoDefaultPlaybackEndpoint) {
  auto virtual_default = agent_on(R"({"endpoints": )" + endpoints({kSpeakers, kMic, kVornOut}) +
                                  R"(, "defaults": {"render": "vplay", "capture": "mic"}})");
  ASSERT_TRUE(virtual_default);
  auto sources = virtual_default->audio->list_sources();
  ASSERT_TRUE(sources) << text_of(sources.error());
  EXPECT_FALSE(sources->speak);
  EXPECT_FALSE(sources->speakers);
  EXPECT_EQ(sources->why, std::optional<std::string>(cable_missing_text("https://cables.example/")));

  auto silent = agent_on(R"({"endpoints": )" + endpoints({kMic}) + "}");
  ASSERT_TRUE(silent);
  auto failed = silent->audio->list_sources();
  ASSERT_FALSE(failed);
  EXPECT_EQ(text_of(failed.error()), "OSError: the audio sessions: Element not found.");
  EXPECT_EQ(silent->desktop->audio().live_objects(), 0);

  // The enumerator refused: "the audio devices", with the error object's text.
  auto refused = agent_on(usual());
  ASSERT_TRUE(refused);
  refused->desktop->faults().add({sim::Call::audio_enum_endpoints, std::nullopt, std::nullopt,
                                  sim::FaultAction::fail_hresult(seam::hresult::out_of_memory)});
  auto devices = refused->audio->take_mic();
  ASSERT_FALSE(devices);
  EXPECT_EQ(text_of(devices.error()),
            "OSError: the audio devices: Not enough memory resources are available to complete this operation.");
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
