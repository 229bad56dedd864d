// The screenshot route over the simulated desktop through the dispatcher:
// the scale and format arguments, the minimised window, the window and
// screen answers, the owner's limits, the cover, and the turn held only
// while the capture runs.
#include "infra/device-agent/shared/desktop.h"

#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "infra/device-agent/shared/files.h"
#include "common/clock.h"
#include "lib/image/png_decode.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/resample.h"
#include "platform/random.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace sim = zor::platform::sim;
namespace image = zor::image;
using platform::WindowRecord;

constexpr server::AgentRoute kShotRoute = 2;
constexpr server::AgentRoute kFocusRoute = 6;

std::string screen_fixture(int width, int height) {
  return R"({
    "desktop": {"rect": [0, 0, )" + std::to_string(width) + ", " + std::to_string(height) + R"(], "background": "#336699"},
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe", "threads": [101],
                   "version": {"file_description": {"040904b0": "Notepad"}}},
                  {"pid": 200, "image": "C:\\Apps\\paint.exe", "threads": [201],
                   "version": {"file_description": {"040904b0": "Paint"}}}],
    "windows": [
      {"id": "notes", "class": "Notepad", "title": "Notes", "pid": 100, "thread": 101, "rect": [10, 10, 40, 30],
       "uia": {"id": 1, "children": [
         {"control_type": "Edit", "name": "PIN", "password": true, "rect": [20, 20, 30, 25], "patterns": ["Value"]}]}},
      {"id": "paint", "class": "Paint", "title": "Art", "pid": 200, "thread": 201, "rect": [0, 0, 20, 20],
       "minimized": true}
    ]
  })";
}

class ScreenshotTest : public ::testing::Test {
 protected:
  void load(int width, int height) {
    auto loaded = sim::SimDesktop::from_text(screen_fixture(width, height));
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    agent_->platform = std::make_shared<platform::WindowsPlatform>(*desktop_);
    agent_->clock = &clock_;
  }
  void SetUp() override { load(64, 48); }

  std::optional<WindowRecord> window(const char* name) {
    auto listed = agent_->platform->list_windows();
    if (!listed) return std::nullopt;
    for (const WindowRecord& record : *listed) {
      if (record.id == platform::window_id_text(desktop_->window(name))) return record;
    }
    return std::nullopt;
  }

  server::DispatchResult shot(const Json& body, const std::optional<WindowRecord>& aim = std::nullopt,
                              std::stop_token stop = {}) {
    return server::agent_dispatch_route(*agent_, kShotRoute, body, aim, RequestContext{.stop = std::move(stop)});
  }

  ManualClock clock_;
  std::unique_ptr<sim::SimDesktop> desktop_;
  std::shared_ptr<AgentState> agent_ = std::make_shared<AgentState>();
};

image::Image decoded(const Json& answer) {
  const std::string bytes = py_b64decode(answer.at("data").get<std::string>()).value();
  auto picture = image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                   image::DecodeChannels::as_stored);
  EXPECT_TRUE(picture);
  return picture ? std::move(*picture) : image::Image{};
}

TEST_F(ScreenshotTest, ScaleArgument) {
  struct Row {
    const char* scale;  // the member's JSON text; null: no member
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    const char* answered_scale;
    const char* error;
  };
  const Row rows[] = {
      {nullptr, std::pair{64u, 48u}, "1.0", nullptr},
      {"0", std::pair{64u, 48u}, "1.0", nullptr},
      {"1", std::pair{64u, 48u}, "1", nullptr},
      {"1.0", std::pair{64u, 48u}, "1.0", nullptr},
      {"\"0.5\"", std::pair{32u, 24u}, "0.5", nullptr},
      {"0.5", std::pair{32u, 24u}, "0.5", nullptr},
      {"2", std::pair{128u, 96u}, "2", nullptr},
      {"null", std::nullopt, nullptr, "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
      {"\"abc\"", std::nullopt, nullptr, "ValueError: could not convert string to float: 'abc'"},
      {"0.0001", std::nullopt, nullptr, "ValueError: height and width must be > 0"},
      {"0.02", std::nullopt, nullptr, "ValueError: height and width must be > 0"},  // 1 x 0
      {"-1", std::nullopt, nullptr, "ValueError: height and width must be > 0"},
      {"\"nan\"", std::nullopt, nullptr, "ValueError: height and width must be > 0"},
      {"1e6", std::nullopt, nullptr,
       "ValueError: the scaled picture must be at most 65535 pixels a side and 100 million in all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scale ? row.scale : "missing");
    Json body = Json::object();
    if (row.scale) body["scale"] = Json::parse(row.scale);
    const auto answer = shot(body);
    if (row.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(agent_error_text(answer.error()), row.error);
      continue;
    }
    ASSERT_TRUE(answer) << agent_error_text(answer.error());
    EXPECT_EQ(py_json_dumps(answer->at("scale")), row.answered_scale);
    EXPECT_EQ(answer->at("width"), 64);
    EXPECT_EQ(answer->at("height"), 48);
    const image::Image picture = decoded(*answer);
    EXPECT_EQ(std::pair(picture.width, picture.height), *row.size);
  }
}

TEST_F(ScreenshotTest, ArgumentFailuresComeBeforeTheTurn) {
  auto held = stop_wait_turn(TurnAccess{agent_->turns, clock_, {}}, TurnKey::screen());
  ASSERT_TRUE(held);
  for (const Json& body : {Json{{"scale", nullptr}}, Json{{"scale", "x"}}, Json{{"scale", Json::array()}}}) {
    EXPECT_EQ(shot(body).error().status(), 500) << body.dump();
  }
  EXPECT_EQ(shot(Json::array()).error().exception(), "AttributeError");
  std::lock_guard lock(agent_->turns.mutex);
  EXPECT_EQ(agent_->turns.next_ticket, 1u);
}

TEST_F(ScreenshotTest, FormatAndTheAnswersKeys) {
  for (const char* format : {R"("JPEG")", R"("jpg")", "null", "5", R"("png")"}) {
    const auto answer = shot(Json{{"format", Json::parse(format)}});
    ASSERT_TRUE(answer) << format;
    EXPECT_EQ(answer->at("mediaType"), "image/png") << format;
  }
  const auto jpeg = shot(Json{{"format", "jpeg"}});
  ASSERT_TRUE(jpeg);
  const std::string data = py_b64decode(jpeg->at("data").get<std::string>()).value();
  EXPECT_TRUE(data.starts_with("\xFF\xD8\xFF\xE0"));  // JFIF
  std::string keys;
  for (const auto& [key, value] : jpeg->items()) keys += key + " ";
  EXPECT_EQ(keys, "mediaType data width height scale window ");
  EXPECT_EQ(jpeg->at("window"), nullptr);
}

TEST_F(ScreenshotTest, OneWindowAndAMinimisedOne) {
  const auto notes = window("notes");
  ASSERT_TRUE(notes);
  const auto answer = shot(Json::object(), notes);
  ASSERT_TRUE(answer) << agent_error_text(answer.error());
  EXPECT_EQ(py_json_dumps(answer->at("window")), R"({"x": 10, "y": 10, "width": 30, "height": 20})");
  EXPECT_EQ(answer->at("width"), 30);
  const image::Image picture = decoded(*answer);
  EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(30u, 20u));

  const auto paint = window("paint");
  ASSERT_TRUE(paint);
  ASSERT_TRUE(paint->hidden);
  const auto print = desktop_->faults().add({sim::Call::print_window, std::nullopt, std::nullopt,
                                             sim::FaultAction::delay(std::chrono::nanoseconds(0))});
  const auto blit = desktop_->faults().add({sim::Call::bit_blt, std::nullopt, std::nullopt,
                                            sim::FaultAction::delay(std::chrono::nanoseconds(0))});
  const auto refused = shot(Json::object(), paint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AgentError::bad_request("Paint is minimised or out of sight, so there's nothing of it to see"));
  EXPECT_EQ(desktop_->faults().hits(print), 0u);
  EXPECT_EQ(desktop_->faults().hits(blit), 0u);
  std::lock_guard lock(agent_->turns.mutex);
  EXPECT_TRUE(agent_->turns.held.empty());
}

TEST_F(ScreenshotTest, TheOwnersLimitsAndTheLockedScreen) {
  set_owner_limits(*agent_, {.folders = std::nullopt, .apps = std::vector<std::string>{"Notepad"}, .terminal = false});
  EXPECT_EQ(shot(Json::object()).error().kind(), AgentErrorKind::forbidden);
  EXPECT_EQ(shot(Json::object(), window("paint")).error().kind(), AgentErrorKind::forbidden);
  const auto allowed = shot(Json::object(), window("notes"));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(decoded(*allowed).width, 30u);

  auto locked = sim::SimDesktop::from_text(R"({"self": {"input_desktop": "Winlogon"}})");
  ASSERT_TRUE(locked);
  agent_->platform = std::make_shared<platform::WindowsPlatform>(**locked);
  EXPECT_EQ(shot(Json::object(), window("notes")).error().status(), 423);
}

TEST_F(ScreenshotTest, AHeldVaultItemBlacksThePictureOut) {
  const auto clear = shot(Json::object());
  ASSERT_TRUE(clear);
  const image::Image shown = decoded(*clear);
  EXPECT_TRUE(std::any_of(shown.pixels.get(), shown.pixels.get() + shown.size(), [](std::uint8_t b) { return b != 0; }));
  struct CountingRandom final : zor::platform::Random {
    zor::platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
      for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(next++ * 151u + 7u);
      return {};
    }
    bool rtl_gen_random(std::span<std::uint8_t> bytes) override { return system_preferred(bytes).value == 0; }
    std::optional<std::string> status_description(zor::platform::NtStatus) const override { return std::nullopt; }
    std::uint32_t next = 0;
  } random;
  {
    std::lock_guard lock(agent_->vault.lock);
    ASSERT_TRUE(vault_put_secret(agent_->vault.state, random, "bank", "hunter2", "text", vault_instant(clock_.now())));
  }
  const auto held = shot(Json::object());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->at("data"), clear->at("data")) << "held, but put into no window: nothing to cover";

  const auto notes = window("notes");
  ASSERT_TRUE(notes);
  const auto clear_window = shot(Json::object(), notes);
  ASSERT_TRUE(clear_window);
  {
    std::lock_guard lock(agent_->vault.lock);
    vault_note_typed_surface(agent_->vault.state, notes->id);
  }
  // The window's PIN field (20, 20, 10 × 5) is covered, grown by 6: on the
  // screen columns 14 to 35 and rows 14 to 30; in the window's own picture
  // (its area the window's rectangle) columns 4 to 25 and rows 4 to 20.
  // Every other pixel is as before.
  struct Aim {
    std::optional<WindowRecord> window;
    const Json* before;
    std::size_t x0, y0;
  };
  for (const Aim& aim : {Aim{std::nullopt, &*clear, 14, 14}, Aim{notes, &*clear_window, 4, 4}}) {
    SCOPED_TRACE(aim.window ? "the window" : "the screen");
    const auto covered = shot(Json::object(), aim.window);
    ASSERT_TRUE(covered);
    const image::Image after = decoded(*covered);
    const image::Image before = decoded(*aim.before);
    ASSERT_EQ(after.size(), before.size());
    int wrong = 0;
    for (std::size_t y = 0; y < after.height; ++y) {
      for (std::size_t x = 0; x < after.width; ++x) {
        const bool black = x >= aim.x0 && x <= aim.x0 + 21 && y >= aim.y0 && y <= aim.y0 + 16;
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t at = (y * after.width + x) * after.channels + c;
          if (after.pixels[at] != (black ? 0 : before.pixels[at])) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  clock_.advance(std::chrono::seconds(301));
  const auto expired = shot(Json::object());
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->at("data"), clear->at("data")) << "the hold ended, and the cover with it";
}

TEST_F(ScreenshotTest, HalfOfAFullHdScreen) {
  load(1920, 1080);
  const auto answer = shot(Json{{"scale", 0.5}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("width"), 1920);
  EXPECT_EQ(answer->at("height"), 1080);
  const image::Image picture = decoded(*answer);
  EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(960u, 540u));
}

// The capture is held still by the fault plan; the turn must be free as
// soon as it returns: while the first screenshot is stopped right after
// its capture (at the cover, on the vault's lock the test holds), a focus
// that waited for the desktop's turn runs to its end.
TEST_F(ScreenshotTest, TheTurnEndsWithTheCapture) {
  const auto rule =
      desktop_->faults().add({sim::Call::get_di_bits, std::nullopt, std::nullopt, sim::FaultAction::block()});
  std::promise<server::DispatchResult> first_done;
  std::jthread first([&] { first_done.set_value(shot(Json::object())); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, std::chrono::milliseconds(10'000)));

  std::promise<server::DispatchResult> second_done;
  auto second_result = second_done.get_future();
  const std::string notes_id = platform::window_id_text(desktop_->window("notes"));
  std::jthread second([&] {
    second_done.set_value(server::agent_dispatch_route(*agent_, kFocusRoute, Json{{"id", notes_id}}, std::nullopt,
                                                       RequestContext{}));
  });
  clock_.await_waiters(1);
  EXPECT_EQ(second_result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  std::unique_lock vault(agent_->vault.lock);
  desktop_->faults().release(rule);
  const bool ran = second_result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  vault.unlock();
  second.join();
  first.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(second_result.get().has_value());
  EXPECT_TRUE(first_done.get_future().get().has_value());
}

TEST_F(ScreenshotTest, ACallerGoneWhileWaitingIsStopped) {
  auto held = stop_wait_turn(TurnAccess{agent_->turns, clock_, {}}, TurnKey::screen());
  ASSERT_TRUE(held);
  std::stop_source caller;
  std::optional<server::DispatchResult> answer;
  std::jthread waiter([&] { answer = shot(Json::object(), std::nullopt, caller.get_token()); });
  clock_.await_waiters(1);
  caller.request_stop();
  waiter.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(agent_error_text(answer->error()), "Stopped: its caller went while it waited its turn");
  // A window's process is another key: it does not wait for the desktop.
  EXPECT_TRUE(shot(Json::object(), window("notes")).has_value());
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
