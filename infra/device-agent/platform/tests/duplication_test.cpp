// The screen stream's desktop duplication over the simulated desktop: what
// starts it, which calls hand out a picture, the duplication made again
// after the desktop took it away, and that every object and frame goes back.

#include "infra/device-agent/platform/windows/duplication.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/windows/screen_capture.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using zor::platform::Rect;
using zor::platform::sim::Call;
using zor::platform::sim::FaultAction;
using zor::platform::sim::FaultRule;
using zor::platform::sim::SimDesktop;

// The primary monitor (64 × 48) with a window on it, a second monitor on
// its right; outputs present a new image only when the screen changed.
Json stream_fixture(const std::string& adapters) {
  return Json::parse(R"({
    "desktop": {"rect": [0, 0, 64, 48]},
    "monitors": [{"rect": [0, 0, 64, 48], "primary": true}, {"rect": [64, 0, 128, 48]}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
    "windows": [{"id": "app", "class": "App", "pid": 100, "rect": [4, 4, 30, 20],
                 "content": {"fill": "#336699", "marker": true}}],
    "adapters": )" + adapters + "}");
}

constexpr const char* kChanges = R"([{"outputs": [{"monitor": 0, "presentation": "changes"}]}])";

std::unique_ptr<SimDesktop> stream_desktop(ManualClock& clock, const std::string& adapters = kChanges) {
  auto desktop = SimDesktop::from_json(stream_fixture(adapters), clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

// The screen as the painter composes it, as RGB rows.
std::vector<std::uint8_t> stream_painted(const SimDesktop& desktop, Rect area) {
  std::vector<std::uint8_t> out;
  for (const auto pixel : desktop.screen_pixels(area, sim::ComposeOptions{.layered = true})) {
    out.push_back(static_cast<std::uint8_t>(pixel >> 16));
    out.push_back(static_cast<std::uint8_t>(pixel >> 8));
    out.push_back(static_cast<std::uint8_t>(pixel));
  }
  return out;
}

void expect_dup_released(SimDesktop& desktop, const std::string& label) {
  auto& side = desktop.capture_side();
  EXPECT_EQ(side.live_objects(), 0) << label;
  EXPECT_EQ(side.frames_held(), 0) << label;
  EXPECT_EQ(side.release_frame_calls(), side.frames_acquired()) << label;
}

TEST(DuplicationWait, WholeMillisecondsCapped) {
  struct Row {
    nanoseconds wait;
    std::uint32_t ms;
  };
  const Row rows[] = {
      {nanoseconds(0), 0},
      {nanoseconds(999'999), 0},
      {nanoseconds(1'000'000), 1},
      {nanoseconds(50'000'000), 50},
      {std::chrono::seconds(2) + nanoseconds(5'000'000), 2005},
      {nanoseconds(-5'000'000), 0},
      {std::chrono::hours(24 * 365), 4'294'967'295u},
      {milliseconds(4'294'967'295LL), 4'294'967'295u},
      {milliseconds(4'294'967'296LL), 4'294'967'295u},
  };
  for (const Row& row : rows) EXPECT_EQ(duplication_wait_ms(row.wait), row.ms) << row.wait.count();
}

// The conversion takes four or sixteen pixels at a time: every width
// around those steps, with padded rows, matches the pixel-by-pixel rule.
TEST(BgraRowsToRgbTest, EveryWidthMatchesThePixelRule) {
  std::mt19937 random(3);
  for (std::uint32_t width = 1; width <= 37; ++width) {
    for (const std::size_t padding : {std::size_t{0}, std::size_t{3}, std::size_t{64}}) {
      const std::uint32_t height = 3;
      const std::size_t stride = std::size_t{width} * 4 + padding;
      std::vector<std::byte> rows(stride * height);
      for (auto& b : rows) b = static_cast<std::byte>(random());
      std::vector<std::uint8_t> expected;
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::byte* pixel = rows.data() + y * stride + x * 4;
          expected.push_back(static_cast<std::uint8_t>(pixel[2]));
          expected.push_back(static_cast<std::uint8_t>(pixel[1]));
          expected.push_back(static_cast<std::uint8_t>(pixel[0]));
        }
      }
      EXPECT_EQ(bgra_rows_to_rgb(rows, width, height, stride), expected) << width << " " << padding;
    }
  }
}

// The conversion of a part of the rows over a kept picture: the part equals
// the whole conversion's, every other byte stays, and a part reaching past
// the picture or the rows writes nothing out of bounds.
TEST(BgraRowsToRgbTest, APartOverAKeptPicture) {
  std::mt19937 random(5);
  const std::uint32_t width = 21;
  const std::uint32_t height = 9;
  const std::size_t stride = std::size_t{width} * 4 + 12;
  std::vector<std::byte> rows(stride * height);
  for (auto& b : rows) b = static_cast<std::byte>(random());
  const std::vector<std::uint8_t> whole = bgra_rows_to_rgb(rows, width, height, stride);
  struct Row {
    std::uint32_t left, top, right, bottom;
    std::size_t source_bytes;  // of `rows` handed in
  };
  const Row parts[] = {
      {3, 2, 17, 6, rows.size()}, {0, 0, width, height, rows.size()}, {20, 8, 21, 9, rows.size()},
      {5, 5, 5, 9, rows.size()},  {10, 4, 99, 99, rows.size()},        {0, 0, width, height, stride * 3 + 7},
  };
  for (const Row& part : parts) {
    std::vector<std::uint8_t> kept(whole.size(), 0xAB);
    bgra_rows_to_rgb_into(std::span(rows).first(part.source_bytes), stride, width, part.left, part.top, part.right,
                          part.bottom, kept);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const bool in = x >= part.left && x < part.right && y >= part.top && y < part.bottom &&
                        (y + 1) * stride <= part.source_bytes + (stride - std::size_t{width} * 4);
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t at = (std::size_t{y} * width + x) * 3 + c;
          ASSERT_EQ(kept[at], in ? whole[at] : 0xAB) << part.left << "," << part.top << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(DesktopDuplicationTest, TheAgentsDesktopStartsIt) {
  ManualClock clock;
  auto desktop = stream_desktop(clock);
  ASSERT_NE(desktop, nullptr);
  {
    WindowsPlatform agent(*desktop);
    auto started = agent.start_screen_duplication();
    ASSERT_TRUE(started.has_value());
    ASSERT_NE(*started, nullptr);
    EXPECT_TRUE((*started)->acquire_frame(nanoseconds(0))->has_value());
  }
  expect_dup_released(*desktop, "the agent's desktop");
}

TEST(DesktopDuplicationTest, FirstFrameAtOnceThenOnlyChanges) {
  ManualClock clock;
  auto desktop = stream_desktop(clock);
  ASSERT_NE(desktop, nullptr);
  {
    auto duplication = start_screen_duplication(*desktop);
    ASSERT_NE(duplication, nullptr);
    // Nothing changed, yet a new duplication's first frame comes.
    auto first = duplication->acquire_frame(nanoseconds(50'000'000));
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->width, 64u);
    EXPECT_EQ((*first)->height, 48u);
    EXPECT_EQ((*first)->rgb, stream_painted(*desktop, Rect{0, 0, 64, 48}));

    // Nothing new: the whole wait passes in the system, no frame.
    const auto before = clock.now();
    auto idle = duplication->acquire_frame(nanoseconds(50'000'000));
    ASSERT_TRUE(idle.has_value());
    EXPECT_FALSE(idle->has_value());
    EXPECT_EQ(clock.now() - before, milliseconds(50));

    // A wait under a millisecond is no wait.
    const auto zero_before = clock.now();
    auto at_once = duplication->acquire_frame(nanoseconds(999'999));
    ASSERT_TRUE(at_once.has_value());
    EXPECT_FALSE(at_once->has_value());
    EXPECT_EQ(clock.now(), zero_before);

    // A window moves: the next frame shows it where it went.
    ASSERT_TRUE(desktop->set_rect(desktop->window("app"), Rect{20, 10, 46, 26}));
    auto moved = duplication->acquire_frame(nanoseconds(0));
    ASSERT_TRUE(moved.has_value() && moved->has_value());
    EXPECT_EQ((*moved)->rgb, stream_painted(*desktop, Rect{0, 0, 64, 48}));
    EXPECT_NE((*moved)->rgb, (*first)->rgb);
    // The first picture says nothing of what changed; the next names a part
    // of the picture outside which no pixel differs from the one before.
    EXPECT_FALSE((*first)->changed.has_value());
    ASSERT_TRUE((*moved)->changed.has_value());
    const auto& changed = *(*moved)->changed;
    ASSERT_FALSE(changed.empty());
    std::size_t inside = 0;
    for (std::uint32_t y = 0; y < 48; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const bool in = std::ranges::any_of(changed, [&](const auto& r) {
          return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
        inside += in ? 1 : 0;
        const std::size_t at = (std::size_t{y} * 64 + x) * 3;
        if (!in) {
          ASSERT_TRUE(std::equal((*moved)->rgb.begin() + at, (*moved)->rgb.begin() + at + 3, (*first)->rgb.begin() + at))
              << x << "," << y << " changed outside the rectangles";
        }
      }
    }
    EXPECT_LT(inside, std::size_t{64} * 48);

    const auto timeouts = desktop->capture_side().acquire_timeouts();
    EXPECT_EQ(timeouts, (std::vector<std::uint32_t>{50, 50, 0, 0}));
    // The staging texture was made once for the one desktop size.
    EXPECT_EQ(desktop->capture_side().textures_created(), 1u);
  }
  expect_dup_released(*desktop, "after the stream");
}

TEST(DesktopDuplicationTest, PointerOnlyFramesGiveNothingAfterTheFirst) {
  ManualClock clock;
  auto desktop = stream_desktop(clock, R"([{"outputs": [{"monitor": 0, "presentation": "pointer_only"}]}])");
  ASSERT_NE(desktop, nullptr);
  {
    auto duplication = start_screen_duplication(*desktop);
    ASSERT_NE(duplication, nullptr);
    // The first frame of a duplication is copied though it holds no new image.
    auto first = duplication->acquire_frame(nanoseconds(0));
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->rgb, stream_painted(*desktop, Rect{0, 0, 64, 48}));
    for (int i = 0; i < 3; ++i) {
      auto next = duplication->acquire_frame(nanoseconds(0));
      ASSERT_TRUE(next.has_value());
      EXPECT_FALSE(next->has_value());
    }
    EXPECT_EQ(desktop->capture_side().frames_acquired(), 4u);
  }
  expect_dup_released(*desktop, "pointer only");
}

TEST(DesktopDuplicationTest, AccessLostMakesTheDuplicationAgain) {
  ManualClock clock;
  auto desktop = stream_desktop(clock);
  ASSERT_NE(desktop, nullptr);
  {
    auto duplication = start_screen_duplication(*desktop);
    ASSERT_NE(duplication, nullptr);
    ASSERT_TRUE(duplication->acquire_frame(nanoseconds(0))->has_value());

    // The resolution changes: the duplication is lost on this call...
    ASSERT_TRUE(desktop->change_display_mode(0, 80, 60));
    auto lost = duplication->acquire_frame(nanoseconds(0));
    ASSERT_TRUE(lost.has_value());
    EXPECT_FALSE(lost->has_value());

    // ...and while it cannot be made again, every call sleeps its wait.
    const auto refused = desktop->faults().add(FaultRule{Call::duplicate_output, std::nullopt, std::nullopt,
                                                         FaultAction::fail(static_cast<std::uint32_t>(0x80070005u))});
    for (int i = 0; i < 2; ++i) {
      const auto before = clock.now();
      auto waiting = duplication->acquire_frame(nanoseconds(40'000'000));
      ASSERT_TRUE(waiting.has_value());
      EXPECT_FALSE(waiting->has_value());
      EXPECT_EQ(clock.now() - before, milliseconds(40));
    }
    EXPECT_EQ(desktop->faults().hits(refused), 2u);
    desktop->faults().clear();

    // Made again: its first frame comes though nothing changed since, at
    // the new size, through a new staging texture.
    auto again = duplication->acquire_frame(nanoseconds(0));
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->width, 80u);
    EXPECT_EQ((*again)->height, 60u);
    EXPECT_EQ((*again)->rgb, stream_painted(*desktop, Rect{0, 0, 80, 60}));
    EXPECT_EQ(desktop->capture_side().textures_created(), 2u);
    auto idle = duplication->acquire_frame(nanoseconds(0));
    ASSERT_TRUE(idle.has_value());
    EXPECT_FALSE(idle->has_value());

    // Access lost reported by the frame call itself is the same.
    desktop->faults().add(FaultRule{Call::acquire_next_frame, std::nullopt, 1,
                                    FaultAction::fail(static_cast<std::uint32_t>(0x887A0026u))});
    EXPECT_FALSE(duplication->acquire_frame(nanoseconds(0))->has_value());
    EXPECT_TRUE(duplication->acquire_frame(nanoseconds(0))->has_value());
  }
  expect_dup_released(*desktop, "after access lost");
}

TEST(DesktopDuplicationTest, NoDuplicationWithoutThePrimaryOnTheDefaultAdapter) {
  struct Row {
    const char* label;
    std::string adapters;
    std::optional<FaultRule> fault;
    bool started;
  };
  const auto fail = [](Call call, std::uint32_t code) {
    return std::optional<FaultRule>(FaultRule{call, std::nullopt, std::nullopt, FaultAction::fail(code)});
  };
  const auto null = [](Call call) {
    return std::optional<FaultRule>(FaultRule{call, std::nullopt, std::nullopt, FaultAction::null_result()});
  };
  const Row rows[] = {
      {"the primary as the second output", R"([{"outputs": [{"monitor": 1}, {"monitor": 0}]}])", std::nullopt, true},
      {"only the other monitor", R"([{"outputs": [{"monitor": 1}]}])", std::nullopt, false},
      {"the primary not attached", R"([{"outputs": [{"monitor": 0, "attached": false}, {"monitor": 1}]}])",
       std::nullopt, false},
      {"the primary on another adapter", R"([{"outputs": [{"monitor": 1}]}, {"outputs": [{"monitor": 0}]}])",
       std::nullopt, false},
      {"an adapter without outputs", R"([{"outputs": []}])", std::nullopt, false},
      {"no device", kChanges, fail(Call::create_device_on_adapter, 0x887A0004u), false},
      {"no context", kChanges, null(Call::create_device_context), false},
      {"no IDXGIDevice", kChanges, fail(Call::query_dxgi_device, 0x80004002u), false},
      {"no adapter", kChanges, fail(Call::dxgi_device_get_adapter, 0x80004005u), false},
      {"outputs fail", kChanges, fail(Call::enum_outputs, 0x80004005u), false},
      {"a description fails", kChanges, fail(Call::output_get_desc, 0x80004005u), false},
      {"no IDXGIOutput1", kChanges, fail(Call::query_output1, 0x80004002u), false},
      {"duplication refused", kChanges, fail(Call::duplicate_output, 0x80070005u), false},
      {"duplication without an object", kChanges, null(Call::duplicate_output), false},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto desktop = stream_desktop(clock, row.adapters);
    ASSERT_NE(desktop, nullptr) << row.label;
    if (row.fault) desktop->faults().add(*row.fault);
    {
      auto duplication = start_screen_duplication(*desktop);
      EXPECT_EQ(duplication != nullptr, row.started) << row.label;
      if (duplication) EXPECT_TRUE(duplication->acquire_frame(nanoseconds(0))->has_value()) << row.label;
    }
    expect_dup_released(*desktop, row.label);
  }
}

TEST(DesktopDuplicationTest, FailuresAfterTheFrameReleaseItAndStayUsable) {
  struct Row {
    const char* label;
    FaultRule fault;
    std::string error_start;  // of the error's text
  };
  const auto fail = [](Call call, std::uint32_t code) {
    return FaultRule{call, std::nullopt, 1, FaultAction::fail(code)};
  };
  const auto null = [](Call call) { return FaultRule{call, std::nullopt, 1, FaultAction::null_result()}; };
  const Row rows[] = {
      {"Map", fail(Call::map_subresource, 0x80070057u), "OSError: Map: "},
      {"CreateTexture2D", fail(Call::create_texture2d, 0x8007000Eu), "OSError: CreateTexture2D: "},
      {"no texture", null(Call::create_texture2d), "OSError: no texture"},
      {"not a texture", fail(Call::query_texture2d, 0x80004002u), "OSError: the frame is not a texture: "},
      {"a null texture", null(Call::query_texture2d), "OSError: the frame is not a texture: "},
      {"AcquireNextFrame", fail(Call::acquire_next_frame, 0x80004005u), "OSError: AcquireNextFrame: "},
  };
  // An output that presents no new image: only a duplication's first frame
  // is copied, so a copy after a failure shows that the failure left the
  // duplication waiting for its first frame still.
  const std::string pointer_only = R"([{"outputs": [{"monitor": 0, "presentation": "pointer_only"}]}])";
  for (const Row& row : rows) {
    ManualClock clock;
    auto desktop = stream_desktop(clock, pointer_only);
    ASSERT_NE(desktop, nullptr);
    {
      auto duplication = start_screen_duplication(*desktop);
      ASSERT_NE(duplication, nullptr);
      desktop->faults().add(row.fault);
      auto failed = duplication->acquire_frame(nanoseconds(0));
      ASSERT_FALSE(failed.has_value()) << row.label;
      EXPECT_EQ(failed.error().kind(), shared::AgentErrorKind::py) << row.label;
      const std::string text = shared::agent_error_text(failed.error());
      EXPECT_EQ(text.substr(0, row.error_start.size()), row.error_start) << row.label << ": " << text;
      EXPECT_EQ(desktop->capture_side().frames_held(), 0) << row.label;
      // No frame was delivered, so the next call still copies one; after
      // that, nothing.
      auto next = duplication->acquire_frame(nanoseconds(0));
      ASSERT_TRUE(next.has_value()) << row.label;
      EXPECT_TRUE(next->has_value()) << row.label;
      EXPECT_FALSE(duplication->acquire_frame(nanoseconds(0))->has_value()) << row.label;
    }
    expect_dup_released(*desktop, row.label);
  }
  // A frame without its desktop image gives nothing and is released.
  ManualClock clock;
  auto desktop = stream_desktop(clock);
  ASSERT_NE(desktop, nullptr);
  {
    auto duplication = start_screen_duplication(*desktop);
    desktop->faults().add(FaultRule{Call::acquire_next_frame, std::nullopt, 1, FaultAction::null_result()});
    EXPECT_FALSE(duplication->acquire_frame(nanoseconds(0))->has_value());
    EXPECT_TRUE(duplication->acquire_frame(nanoseconds(0))->has_value());
  }
  expect_dup_released(*desktop, "no resource");
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
