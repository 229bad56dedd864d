#include "driver/platform-windows/tools/desktop_state/desktop_state_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/clock.h"
#include "driver/contract/outputs/desktop_state.h"
#include "driver/core/capture/capture_id.h"
#include "lib/image/png_decode.h"
#include "lib/image/png_writer.h"
#include "driver/platform-windows/overlay/senders.h"
#include "platform/compositor.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::tools::desktop_state {
namespace {

using contract::ToolResult;
using platform::sim::SimDesktop;

constexpr platform::WindowId kToolOverlay{0x700};

Json tool_fixture(std::optional<std::uint32_t> dpi) {
  Json fixture = Json::parse(R"({
    "desktop": {"background": "#204060", "screen": [1920, 1080]},
    "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
    "processes": [{"pid": 7400, "image": "C:\\zor\\zor.exe"}],
    "windows": [{"id": "overlay", "hwnd": 1792, "class": "Overlay", "pid": 7400, "rect": [10, 10, 20, 20],
                 "ex_style": ["topmost"], "content": {"fill": "#FF00FF"}}],
    "volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\Shots", "kind": "directory"}]}
  })");
  if (dpi) fixture["desktop"]["dpi"] = *dpi;
  return fixture;
}

std::string text_at(const ToolResult& result, std::size_t at) {
  return std::get<contract::TextContent>(result.content.at(at)).text;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class DesktopStateTools : public ::testing::Test {
 protected:
  void load(Json fixture) {
    auto made = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(made) << made.error();
    desktop_ = std::move(*made);
    auto registry = core::capture::CaptureRegistry::create({}, clock_);
    ASSERT_TRUE(registry.has_value());
    state_ = std::make_shared<state::WindowsDriverState>();
    state_->capture_registry = *registry;
  }
  void SetUp() override { load(tool_fixture(std::nullopt)); }

  ToolResult desktop_state(const Json& arguments, std::optional<std::string> confirmed = std::nullopt,
                           DesktopStateEnv env = {}) {
    env.platform = desktop_.get();
    if (!env.state) env.state = state_;
    core::tool::CallContext context;
    context.confirmed_path = std::move(confirmed);
    return get_desktop_state_run(env, context, arguments);
  }

  // The PNG a capture id keeps in the registry.
  std::vector<std::uint8_t> registered_png(const std::string& capture_id, const char* session) {
    auto id = core::capture::parse_capture_id(capture_id);
    EXPECT_TRUE(id.has_value());
    auto key = state_->capture_registry->session_capture_generation(session);
    EXPECT_TRUE(key.has_value());
    if (!id || !key) return {};
    auto binding = state_->capture_registry->lookup_capture(*id, *key);
    EXPECT_TRUE(binding.has_value());
    return binding ? *binding->png : std::vector<std::uint8_t>{};
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::shared_ptr<state::WindowsDriverState> state_;
};

TEST_F(DesktopStateTools, TheFullCaptureInlineWithItsGeometryAndCaptureId) {
  const ToolResult result = desktop_state(Json{{"_session_id", "rt:s1"}});
  ASSERT_FALSE(result.is_error.has_value()) << text_at(result, 0);
  ASSERT_EQ(result.content.size(), 2u);
  const auto& image = std::get<contract::ImageContent>(result.content[0]);
  EXPECT_EQ(image.mime_type, "image/png");
  EXPECT_EQ(text_at(result, 1), "desktop screenshot 1920x1080 px (screen 1920x1080 px)");
  ASSERT_TRUE(result.structured_content.has_value());
  const Json& structured = *result.structured_content;
  EXPECT_EQ(keys_of(structured),
            (std::vector<std::string>{"platform", "display", "screenshot_width", "screenshot_height", "screen_width",
                                      "screen_height", "scale_factor", "screenshot_mime_type",
                                      "agent_overlay_capture", "capture_id"}));
  EXPECT_EQ(compact(structured["scale_factor"]), "1.0");
  EXPECT_EQ(structured["agent_overlay_capture"], Json::parse(R"({"status": "not_present"})"));
  EXPECT_TRUE(contract::outputs::validate_get_desktop_state_output(structured).has_value());
  // The registered picture is the one returned.
  const std::vector<std::uint8_t> kept = registered_png(structured["capture_id"], "rt:s1");
  EXPECT_EQ(image.data, base64_encode(std::span<const std::uint8_t>(kept)));
}

TEST_F(DesktopStateTools, ACapScalesTheReturnedPictureAndReportsTheOriginal) {
  const ToolResult result = desktop_state(Json{{"_session_id", "rt:s1"}, {"max_image_dimension", 1000}});
  ASSERT_FALSE(result.is_error.has_value()) << text_at(result, 0);
  EXPECT_EQ(text_at(result, 1), "desktop screenshot 1000x563 px (screen 1920x1080 px)");
  const Json& structured = *result.structured_content;
  EXPECT_EQ(keys_of(structured),
            (std::vector<std::string>{"platform", "display", "screenshot_width", "screenshot_height", "screen_width",
                                      "screen_height", "scale_factor", "screenshot_mime_type",
                                      "agent_overlay_capture", "screenshot_original_width",
                                      "screenshot_original_height", "capture_id"}));
  EXPECT_EQ(structured["screenshot_width"], 1000);
  EXPECT_EQ(structured["screenshot_height"], 563);
  EXPECT_EQ(structured["screenshot_original_width"], 1920);
  EXPECT_EQ(structured["screenshot_original_height"], 1080);
  // 0 is no cap; the configuration's limit does not apply.
  const ToolResult uncapped = desktop_state(Json{{"_session_id", "rt:s1"}, {"max_image_dimension", 0}});
  EXPECT_EQ(uncapped.structured_content->at("screenshot_width"), 1920);
  EXPECT_FALSE(uncapped.structured_content->contains("screenshot_original_width"));
}

TEST_F(DesktopStateTools, AFileOutputAnswersOneTextAndThePathLast) {
  const ToolResult result =
      desktop_state(Json{{"_session_id", "rt:s1"}, {"screenshot_out_file", "\\\\?\\C:\\Shots\\desk.png"}},
                    "\\\\?\\C:\\Shots\\desk.png");
  ASSERT_FALSE(result.is_error.has_value()) << text_at(result, 0);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(text_at(result, 0), "desktop screenshot 1920x1080 px (screen 1920x1080 px)");
  const Json& structured = *result.structured_content;
  EXPECT_EQ(keys_of(structured).back(), "screenshot_file_path");
  EXPECT_EQ(structured["screenshot_file_path"], "\\\\?\\C:\\Shots\\desk.png");
  const std::vector<std::uint8_t> kept = registered_png(structured["capture_id"], "rt:s1");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(desktop_->file_content(u"C:\\Shots\\desk.png"), std::string(kept.begin(), kept.end()));

  // Nothing confirmed the path: nothing is written.
  const ToolResult unconfirmed =
      desktop_state(Json{{"_session_id", "rt:s1"}, {"screenshot_out_file", "C:\\Shots\\other.png"}});
  EXPECT_EQ(unconfirmed.is_error, true);
  EXPECT_EQ(text_at(unconfirmed, 0), "Desktop screenshot failed: screenshot_out_file needs a confirmed output path");
  EXPECT_FALSE(unconfirmed.structured_content.has_value());
  EXPECT_FALSE(desktop_->file_content(u"C:\\Shots\\other.png").has_value());
}

TEST_F(DesktopStateTools, AnOverlayThatStaysInThePictureIsSaidInTheText) {
  Json fixture = tool_fixture(std::nullopt);
  fixture["compositor"] = Json{{"exclude_from_capture", false}};
  load(fixture);
  overlay::published_overlay_window().store(kToolOverlay.value);
  const ToolResult result = desktop_state(Json{{"_session_id", "rt:s1"}});
  overlay::published_overlay_window().store(0);
  ASSERT_FALSE(result.is_error.has_value()) << text_at(result, 0);
  const std::string reason =
      "SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) failed on the agent cursor overlay: The parameter is "
      "incorrect. (0x80070057); excluding it from desktop captures requires Windows 10 version 2004 or later";
  EXPECT_EQ(text_at(result, 1), "desktop screenshot 1920x1080 px (screen 1920x1080 px); the Driver's agent cursor "
                                "overlay may appear in this image (" + reason + ")");
  EXPECT_EQ(result.structured_content->at("agent_overlay_capture"),
            (Json{{"status", "not_excluded"}, {"reason", reason}}));
  EXPECT_TRUE(contract::outputs::validate_get_desktop_state_output(*result.structured_content).has_value());
}

// A call stopped while its capture runs answers at once; the capture goes
// on to its end on its worker and puts the overlay back itself, and its
// picture is registered nowhere.
TEST_F(DesktopStateTools, AStoppedCallLeavesTheCaptureToRestoreTheOverlay) {
  using namespace std::chrono_literals;
  struct PublishedOverlay {
    PublishedOverlay() { overlay::published_overlay_window().store(kToolOverlay.value); }
    ~PublishedOverlay() { overlay::published_overlay_window().store(0); }
  } published;
  const auto screen_dc =
      desktop_->faults().add({.call = platform::sim::Call::get_dc, .action = platform::sim::FaultAction::block()});
  auto step_done = std::make_shared<std::promise<void>>();
  std::future<void> step_ended = step_done->get_future();
  DesktopStateEnv env;
  env.capture_step = [platform = desktop_.get(), step_done](const desktop_session::DesktopStateImageRequest& request) {
    auto image = desktop_session::capture_desktop_state_image(*platform, request);
    step_done->set_value();
    return image;
  };
  std::stop_source stop;
  std::optional<ToolResult> result;
  bool blocked = false;
  std::optional<std::uint32_t> affinity_while_blocked;
  {
    std::jthread caller([&] {
      env.platform = desktop_.get();
      env.state = state_;
      core::tool::CallContext context;
      context.stop = stop.get_token();
      result = get_desktop_state_run(env, context, Json{{"_session_id", "rt:s1"}});
    });
    blocked = desktop_->faults().wait_until_blocked(screen_dc, 1, 10s);
    affinity_while_blocked = desktop_->capture_side().display_affinity(kToolOverlay);
    stop.request_stop();
  }
  // The caller has answered while the capture still waits for its DC.
  desktop_->faults().release(screen_dc);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(affinity_while_blocked, platform::display_affinity::exclude_from_capture);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->is_error, true);
  ASSERT_EQ(result->content.size(), 1u);
  EXPECT_EQ(text_at(*result, 0), "Desktop screenshot task error: task was cancelled");
  EXPECT_FALSE(result->structured_content.has_value());
  ASSERT_EQ(step_ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(desktop_->capture_side().display_affinity(kToolOverlay), platform::display_affinity::none);
  EXPECT_EQ(state_->capture_registry->live_count(), 0u);
}

TEST_F(DesktopStateTools, FailuresAnswerOneErrorTextAndNoStructuredContent) {
  const auto step_with = [](std::uint32_t width, std::uint32_t height) {
    return [=](const desktop_session::DesktopStateImageRequest&)
               -> std::expected<desktop_session::DesktopStateImage, std::string> {
      desktop_session::DesktopStateImage image;
      image.png = {1, 2, 3};
      image.image_base64 = "AQID";
      image.width = width;
      image.height = height;
      image.original_width = 1920;
      image.original_height = height;
      image.agent_overlay_capture.status = "not_present";
      return image;
    };
  };
  const struct {
    const char* what;
    Json arguments;
    DesktopStateEnv env;
    std::string text;
  } cases[] = {
      {"a zero width", Json{{"_session_id", "rt:s1"}}, DesktopStateEnv{.capture_step = step_with(0, 5)},
       "Desktop capture geometry is invalid: capture dimensions must be positive"},
      {"no session to bind the capture to", Json::object(), DesktopStateEnv{},
       "Desktop capture publication failed: capture binding is invalid"},
      {"a PNG that does not match its size", Json{{"_session_id", "rt:s1"}},
       DesktopStateEnv{.capture_step = step_with(10, 5)},
       "Desktop capture publication failed: capture bytes are not a valid PNG"},
      {"a failed capture", Json{{"_session_id", "rt:s1"}},
       DesktopStateEnv{.capture_step =
                           [](const desktop_session::DesktopStateImageRequest&)
                               -> std::expected<desktop_session::DesktopStateImage, std::string> {
                         return std::unexpected(std::string("Could not get screen metrics"));
                       }},
       "Desktop screenshot failed: Could not get screen metrics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult result = desktop_state(c.arguments, std::nullopt, c.env);
    EXPECT_EQ(result.is_error, true);
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(text_at(result, 0), c.text);
    EXPECT_FALSE(result.structured_content.has_value());
  }
  // Without a registry there is nothing to publish, and no capture id.
  auto without_registry = std::make_shared<state::WindowsDriverState>();
  const ToolResult unregistered =
      desktop_state(Json::object(), std::nullopt, DesktopStateEnv{.state = without_registry});
  ASSERT_FALSE(unregistered.is_error.has_value()) << text_at(unregistered, 0);
  EXPECT_FALSE(unregistered.structured_content->contains("capture_id"));
}

TEST_F(DesktopStateTools, UnreadableArgumentsAreRefusedBeforeAnyCapture) {
  const struct {
    Json arguments;
    std::string detail;
  } cases[] = {
      {Json{{"display", 1}}, "unknown field `display`, expected one of `screenshot_out_file`, `max_image_dimension`, "
                             "`session`"},
      {Json{{"max_image_dimension", -1}}, "invalid value: integer `-1`, expected u32"},
      {Json{{"max_image_dimension", 4294967296LL}}, "invalid value: integer `4294967296`, expected u32"},
      {Json{{"max_image_dimension", 12.5}}, "invalid type: floating point `12.5`, expected u32"},
      {Json{{"screenshot_out_file", 5}}, "invalid type: integer `5`, expected a string"},
  };
  const auto gdi = desktop_->faults().add({.call = platform::sim::Call::get_dc,
                                           .action = platform::sim::FaultAction::delay({})});
  for (const auto& c : cases) {
    SCOPED_TRACE(compact(c.arguments));
    const ToolResult result = desktop_state(c.arguments);
    EXPECT_EQ(result.is_error, true);
    ASSERT_TRUE(result.structured_content.has_value());
    EXPECT_EQ(result.structured_content->at("code"), "invalid_arguments");
    EXPECT_EQ(result.structured_content->at("tool"), "get_desktop_state");
    EXPECT_EQ(result.structured_content->at("detail"), c.detail);
  }
  EXPECT_EQ(desktop_->faults().hits(gdi), 0u);
}

TEST_F(DesktopStateTools, TheScaleFactorIsTheSystemDpiOver96) {
  const struct {
    std::optional<std::uint32_t> dpi;
    const char* json;
    const char* text;
  } cases[] = {{std::nullopt, "1.0", "1"}, {96, "1.0", "1"}, {120, "1.25", "1.25"}, {144, "1.5", "1.5"},
               {0, "1.0", "1"},           {192, "2.0", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    load(tool_fixture(c.dpi));
    const ToolResult size = get_screen_size_run(*desktop_, Json::object());
    ASSERT_FALSE(size.is_error.has_value());
    EXPECT_EQ(text_at(size, 0), std::string("\u2705 Main display: 1920x1080 pixels @ ") + c.text + "x");
    EXPECT_EQ(compact(*size.structured_content),
              std::string(R"({"width":1920,"height":1080,"scale_factor":)") + c.json + "}");
    const ToolResult state = desktop_state(Json{{"_session_id", "rt:s1"}, {"max_image_dimension", 64}});
    ASSERT_FALSE(state.is_error.has_value()) << text_at(state, 0);
    EXPECT_EQ(compact(state.structured_content->at("scale_factor")), c.json);
  }
}

TEST(ScreenSizeTool, RefusesAnArgumentItDoesNotTake) {
  auto desktop = SimDesktop::from_text("{}");
  ASSERT_TRUE(desktop);
  const ToolResult result = get_screen_size_run(**desktop, Json{{"display", 1}, {"_session_id", "x"}});
  EXPECT_EQ(result.is_error, true);
  EXPECT_EQ(result.structured_content->at("detail"), "unknown field `display`, expected `session`");
  const ToolResult private_only = get_screen_size_run(**desktop, Json{{"session", "s"}, {"_session_id", "x"}});
  EXPECT_FALSE(private_only.is_error.has_value());
}

TEST(DesktopStateDefinitions, HandBuiltWithTheirFlags) {
  const auto& state = get_desktop_state_definition();
  EXPECT_EQ(state.name, "get_desktop_state");
  EXPECT_EQ(keys_of(state.input_schema), (std::vector<std::string>{"type", "properties", "additionalProperties"}));
  EXPECT_EQ(keys_of(state.input_schema["properties"]),
            (std::vector<std::string>{"session", "screenshot_out_file", "max_image_dimension"}));
  EXPECT_EQ(keys_of(state.input_schema["properties"]["max_image_dimension"]),
            (std::vector<std::string>{"type", "minimum", "description"}));
  EXPECT_TRUE(state.annotations.read_only_hint);
  EXPECT_FALSE(state.annotations.idempotent_hint);
  const auto& size = get_screen_size_definition();
  EXPECT_EQ(keys_of(size.input_schema["properties"]), (std::vector<std::string>{"session"}));
  EXPECT_TRUE(size.annotations.read_only_hint);
  EXPECT_TRUE(size.annotations.idempotent_hint);
  EXPECT_FALSE(size.annotations.destructive_hint);
  EXPECT_FALSE(size.annotations.open_world_hint);
}

TEST(ReadU32Value, AcceptsTheRangeAndWordsEverythingElse) {
  const struct {
    Json value;
    std::optional<std::uint32_t> read;
    const char* error;
  } cases[] = {
      {Json(0), 0, ""},
      {Json(4294967295LL), 4294967295u, ""},
      {Json(4294967296LL), std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {Json(-1), std::nullopt, "invalid value: integer `-1`, expected u32"},
      {Json(1.0), std::nullopt, "invalid type: floating point `1.0`, expected u32"},
      {Json("7"), std::nullopt, "invalid type: string \"7\", expected u32"},
      {Json(nullptr), std::nullopt, "invalid type: null, expected u32"},
      {Json(true), std::nullopt, "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(compact(c.value));
    auto read = read_u32_value(c.value);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::desktop_state
