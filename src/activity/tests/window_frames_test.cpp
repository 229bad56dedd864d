// The window reads of the activity windows on the simulated desktop: handle
// texts, the target's frame and the walk over the windows above it.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/processes.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "src/activity/window_frames.h"

namespace zor::app::activity {
namespace {

namespace pf = ::zor::platform;
using pf::sim::Call;
using pf::sim::FaultAction;
using pf::sim::FaultRule;
using pf::sim::FaultTarget;

// The driver's own pid on the simulated desktop unless the fixture says.
constexpr int kSelf = 7400;

std::unique_ptr<pf::sim::SimDesktop> desktop_of(const Json& windows) {
  Json fixture = {{"desktop", {{"rect", {0, 0, 1920, 1080}}, {"dpi", 96}}}, {"windows", windows}};
  auto made = pf::sim::SimDesktop::from_json(fixture);
  EXPECT_TRUE(made.has_value()) << made.error();
  return made ? std::move(*made) : nullptr;
}


Json at(std::string id, int left, int top, int right, int bottom, int pid = 10) {
  return {{"id", id}, {"class", "W"}, {"title", id}, {"pid", pid}, {"rect", {left, top, right, bottom}}};
}

std::string text_of(pf::WindowId id) { return std::to_string(static_cast<std::int64_t>(id.value)); }

TEST(HandleText, OnlyASignedDecimal64BitInteger) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"4a2", std::nullopt},
      {"0x2A", std::nullopt},
      {"+-4", std::nullopt},
      {"++4", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(read_handle_text(c.text), c.value) << "text: \"" << c.text << "\"";
}

TEST(HandleText, ATextThatIsNoHandleGivesNoFrameAndAnEmptyList) {
  auto desktop = desktop_of(Json::array({at("top", 0, 0, 500, 500), at("target", 0, 0, 400, 300)}));
  ASSERT_TRUE(desktop);
  const std::string target = text_of(desktop->window("target"));
  ASSERT_TRUE(read_target_window_frame(*desktop, target));
  ASSERT_EQ(covering_window_frames(*desktop, target).size(), 1u);
  for (const std::string& bad : std::vector<std::string>{"", "+", "-", " " + target, target + "a", "9223372036854775808"}) {
    EXPECT_EQ(read_target_window_frame(*desktop, bad), std::nullopt) << bad;
    EXPECT_TRUE(covering_window_frames(*desktop, bad).empty()) << bad;
  }
  // A plus sign names the same window.
  EXPECT_EQ(read_target_window_frame(*desktop, "+" + target), read_target_window_frame(*desktop, target));
  EXPECT_EQ(covering_window_frames(*desktop, "+" + target).size(), 1u);
}

TEST(HandleText, TheMostNegativeHandleIsRead) {
  // 0x8000000000000000 written as a signed number.
  Json w = at("target", 10, 20, 110, 220);
  w["hwnd"] = std::numeric_limits<std::int64_t>::min();
  auto desktop = desktop_of(Json::array({w}));
  ASSERT_TRUE(desktop);
  ASSERT_EQ(desktop->window("target").value, 0x8000000000000000ull);
  EXPECT_EQ(read_target_window_frame(*desktop, "-9223372036854775808"), (WindowFrame{10, 20, 100, 200, 1.0}));
}

TEST(TargetFrame, TheVisibleFrameOrNone) {
  Json minimised = at("minimised", 0, 0, 100, 100);
  minimised["minimized"] = true;
  Json hidden = at("hidden", 0, 0, 100, 100);
  hidden["visible"] = false;
  Json cloaked = at("cloaked", 0, 0, 100, 100);
  cloaked["cloaked"] = true;
  Json framed = at("framed", 100, 200, 900, 800);
  framed["frame"] = {107, 200, 893, 793};
  Json unframed = at("unframed", 100, 200, 900, 800);
  unframed["frame_error"] = "0x80263001";
  Json nothing = at("nothing", 100, 200, 900, 800);
  nothing["frame_error"] = "0x80263001";
  Json cloak_fails = at("cloak_fails", 5, 6, 15, 26);
  Json zero_width = at("zero_width", 50, 50, 50, 90);
  Json inverted = at("inverted", 60, 50, 40, 90);
  Json flat = at("flat", 10, 90, 60, 90);
  Json dpi144 = at("dpi144", 0, 0, 300, 200);
  dpi144["dpi"] = 144;
  Json dpi0 = at("dpi0", 0, 0, 300, 200);
  dpi0["dpi"] = 0;
  Json extreme = at("extreme", -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647);
  auto desktop = desktop_of(Json::array({minimised, hidden, cloaked, framed, unframed, nothing, cloak_fails,
                                         zero_width, inverted, flat, dpi144, dpi0, extreme}));
  ASSERT_TRUE(desktop);
  desktop->faults().add(FaultRule{Call::window_rect, FaultTarget::window(desktop->window("nothing")), std::nullopt,
                                  FaultAction::fail(1400)});
  desktop->faults().add(FaultRule{Call::cloaked, FaultTarget::window(desktop->window("cloak_fails")), std::nullopt,
                                  FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070006))});
  const auto frame = [&](const char* id) { return read_target_window_frame(*desktop, text_of(desktop->window(id))); };

  EXPECT_EQ(frame("minimised"), std::nullopt);
  EXPECT_EQ(frame("hidden"), std::nullopt);
  EXPECT_EQ(frame("cloaked"), std::nullopt);
  // The compositor's frame, not the rectangle with its resize borders.
  EXPECT_EQ(frame("framed"), (WindowFrame{107, 200, 786, 593, 1.0}));
  // No compositor frame: the window rectangle.
  EXPECT_EQ(frame("unframed"), (WindowFrame{100, 200, 800, 600, 1.0}));
  // Neither.
  EXPECT_EQ(frame("nothing"), std::nullopt);
  // A failing cloak query counts as not cloaked.
  EXPECT_EQ(frame("cloak_fails"), (WindowFrame{5, 6, 10, 20, 1.0}));
  EXPECT_EQ(frame("zero_width"), std::nullopt);
  EXPECT_EQ(frame("inverted"), std::nullopt);
  EXPECT_EQ(frame("flat"), std::nullopt);
  EXPECT_EQ(frame("dpi144"), (WindowFrame{0, 0, 300, 200, 1.5}));
  EXPECT_EQ(frame("dpi0"), (WindowFrame{0, 0, 300, 200, 1.0}));
  // Right minus left in 64 bits: 4294967295, not an overflowed negative.
  EXPECT_EQ(frame("extreme"), (WindowFrame{-2147483648.0, -2147483648.0, 4294967295.0, 4294967295.0, 1.0}));
  // A window that is gone.
  EXPECT_EQ(read_target_window_frame(*desktop, "123456789"), std::nullopt);
}

TEST(CoveringWalk, NearestFirstOtherProcessesOnlyEveryOneListed) {
  Json cloaked = at("cloaked", 0, 0, 50, 50);
  cloaked["cloaked"] = true;
  Json hidden = at("hidden", 0, 0, 50, 50);
  hidden["visible"] = false;
  Json unknown_owner = at("unknown_owner", 30, 30, 60, 60, 11);
  Json framed = at("framed", 100, 100, 300, 300);
  framed["frame"] = {105, 100, 295, 295};
  framed["dpi"] = 144;
  // Topmost first.
  auto desktop = desktop_of(Json::array({
      at("topmost", 0, 0, 10, 10),
      at("ours_card", 0, 0, 800, 600, kSelf),
      cloaked,
      unknown_owner,
      at("far_away", 1500, 900, 1600, 1000),
      hidden,
      at("ours_ring", 0, 0, 800, 600, kSelf),
      framed,
      at("nearest", 200, 100, 500, 300),
      at("target", 0, 0, 800, 600),
      at("below", 0, 0, 800, 600),
  }));
  ASSERT_TRUE(desktop);
  ASSERT_EQ(desktop->processes().current_process_id(), static_cast<pf::ProcessId>(kSelf));
  // The owner of this one cannot be read: it stays 0 and is not ours.
  desktop->faults().add(FaultRule{Call::thread_process, FaultTarget::window(desktop->window("unknown_owner")),
                                  std::nullopt, FaultAction::fail(1400)});

  const std::vector<WindowFrame> frames = covering_window_frames(*desktop, text_of(desktop->window("target")));
  const std::vector<WindowFrame> expected = {
      {200, 100, 300, 200, 1.0},   // nearest
      {105, 100, 190, 195, 1.0},   // framed: the compositor's frame, scale 1.0 whatever its DPI
      {1500, 900, 100, 100, 1.0},  // far_away: listed though it does not overlap
      {30, 30, 30, 30, 1.0},       // unknown_owner
      {0, 0, 10, 10, 1.0},         // topmost
  };
  EXPECT_EQ(frames, expected);

  // Nothing above the topmost window; a window that is gone has none either.
  EXPECT_TRUE(covering_window_frames(*desktop, text_of(desktop->window("topmost"))).empty());
  EXPECT_TRUE(covering_window_frames(*desktop, "123456789").empty());
}

TEST(CoveringWalk, OnlyThe4096NearestWindowsAreExamined) {
  // 5,000 windows above the target; each overlaps it. The one at position
  // 4,096 is the last listed, the one at 4,097 (a larger one, so it is
  // told apart) is not.
  const auto make = [](int above) {
    Json windows = Json::array();
    for (int i = above; i >= 1; --i) {
      const int size = i == 4097 ? 777 : i == 4096 ? 555 : 100;
      windows.push_back(at("w" + std::to_string(i), 0, 0, size, size));
    }
    windows.push_back(at("target", 0, 0, 800, 600));
    return windows;
  };
  auto desktop = desktop_of(make(5000));
  ASSERT_TRUE(desktop);
  const auto frames = covering_window_frames(*desktop, text_of(desktop->window("target")));
  ASSERT_EQ(frames.size(), 4096u);
  EXPECT_EQ(frames[4095].w, 555);
  for (const WindowFrame& f : frames) EXPECT_NE(f.w, 777);

  // Exactly 4,096 above: all of them; 4,097: the last is left out.
  auto at_limit = desktop_of(make(4096));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(covering_window_frames(*at_limit, text_of(at_limit->window("target"))).size(), 4096u);
  auto past = desktop_of(make(4097));
  ASSERT_TRUE(past);
  const auto past_frames = covering_window_frames(*past, text_of(past->window("target")));
  ASSERT_EQ(past_frames.size(), 4096u);
  EXPECT_EQ(past_frames.back().w, 555);
}

}  // namespace
}  // namespace zor::app::activity
