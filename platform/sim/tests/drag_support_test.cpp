#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/messages.h"
#include "platform/pointer.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

// A canvas under a second, plain window, on a virtual desktop whose
// origin is negative.
constexpr const char* kCanvasDesktop = R"({
  "monitors": [{"rect": [-100, -50, 0, 50]}, {"rect": [0, 0, 400, 300], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\app.exe", "threads": [200]}],
  "windows": [
    {"id": "canvas", "class": "Canvas", "pid": 100, "thread": 200, "behaviour": "canvas", "rect": [10, 10, 210, 160],
     "style": ["caption", "thick_frame", "hscroll", "vscroll"]},
    {"id": "touchless", "class": "Touchless", "pid": 100, "thread": 200, "behaviour": "canvas", "drops": ["touch"],
     "rect": [250, 10, 390, 160]}
  ]
})";

std::unique_ptr<SimDesktop> canvas_desktop() {
  auto loaded = SimDesktop::from_text(kCanvasDesktop);
  EXPECT_TRUE(loaded) << loaded.error();
  return std::move(loaded).value();
}

PointerFrame frame(PointerType type, std::uint32_t flags, Point from_origin, std::uint32_t pen = pen_flags::none) {
  PointerFrame f;
  f.type = type;
  f.flags = flags;
  f.pixel_location = from_origin;
  f.pen_flags = pen;
  return f;
}

constexpr std::uint32_t kDown = pointer_flags::down | pointer_flags::in_range | pointer_flags::in_contact;
constexpr std::uint32_t kUpdate = pointer_flags::update | pointer_flags::in_range | pointer_flags::in_contact;

TEST(SimDragSupport, CanvasStrokesFromEveryInput) {
  auto desktop = canvas_desktop();
  const WindowId canvas = desktop->window("canvas");
  SyntheticPointer& pointer = desktop->synthetic_pointer();

  // Touch: the contact's moves follow it (points from the origin -100, -50).
  const auto touch = *pointer.create_device(PointerType::touch, 1, kPointerFeedbackDefault);
  for (const PointerFrame& f : {frame(PointerType::touch, kDown, {120, 70}), frame(PointerType::touch, kUpdate, {150, 90}),
                                frame(PointerType::touch, pointer_flags::up, {180, 110})}) {
    ASSERT_TRUE(pointer.inject(touch, std::span(&f, 1)));
  }
  // Pen with the barrel button: a right stroke.
  const auto pen = *pointer.create_device(PointerType::pen, 1, kPointerFeedbackDefault);
  for (const PointerFrame& f : {frame(PointerType::pen, kDown, {130, 80}, pen_flags::barrel),
                                frame(PointerType::pen, kUpdate, {140, 90}, pen_flags::barrel),
                                frame(PointerType::pen, pointer_flags::up, {150, 100}, pen_flags::barrel)}) {
    ASSERT_TRUE(pointer.inject(pen, std::span(&f, 1)));
  }
  // Posted messages, then the input stream.
  Messages& messages = desktop->messages();
  ASSERT_TRUE(messages.post_message(canvas, window_message::left_button_down, 1, (5 << 16) | 5));
  ASSERT_TRUE(messages.post_message(canvas, window_message::mouse_move, 1, (6 << 16) | 7));
  ASSERT_TRUE(messages.post_message(canvas, window_message::left_button_up, 0, (8 << 16) | 9));
  const auto at = [](std::int32_t x, std::int32_t y, std::uint32_t flags) {
    // 500 x 350 virtual screen from (-100, -50).
    return InputRecord::mouse_input({static_cast<std::int32_t>((std::int64_t{x} + 100) * 65535 / 499),
                                     static_cast<std::int32_t>((std::int64_t{y} + 50) * 65535 / 349), 0,
                                     flags | mouse_flags::absolute | mouse_flags::virtual_desk, 0, 0});
  };
  const InputRecord stream[] = {at(50, 50, mouse_flags::move), at(50, 50, mouse_flags::middle_down),
                                at(60, 70, mouse_flags::move), at(60, 70, mouse_flags::middle_up)};
  ASSERT_EQ(desktop->input().send_input(stream, kInputRecordSize), 4u);

  const std::vector<CanvasStroke> want{
      {"touch", "left", {{10, 10}, {40, 30}, {70, 50}}, true},
      {"pen", "right", {{20, 20}, {30, 30}, {40, 40}}, true},
      {"posted", "left", {{5, 5}, {7, 6}, {9, 8}}, true},
      {"input", "middle", {{40, 40}, {50, 60}, {50, 60}}, true},
  };
  EXPECT_EQ(desktop->strokes(canvas), want);
  EXPECT_TRUE(desktop->strokes(desktop->window("touchless")).empty());
}

TEST(SimDragSupport, DropsTouchIgnoresTouchOnly) {
  auto desktop = canvas_desktop();
  const WindowId touchless = desktop->window("touchless");
  SyntheticPointer& pointer = desktop->synthetic_pointer();
  const auto touch = *pointer.create_device(PointerType::touch, 1, kPointerFeedbackDefault);
  const auto pen = *pointer.create_device(PointerType::pen, 1, kPointerFeedbackDefault);
  for (const auto& [device, type] : {std::pair{touch, PointerType::touch}, std::pair{pen, PointerType::pen}}) {
    for (const PointerFrame& f : {frame(type, kDown, {400, 100}), frame(type, pointer_flags::up, {410, 110})}) {
      ASSERT_TRUE(pointer.inject(device, std::span(&f, 1)));
    }
  }
  const auto strokes = desktop->strokes(touchless);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].input, "pen");
}

TEST(SimDragSupport, HitTestFromGeometryAndStyle) {
  auto desktop = canvas_desktop();
  const WindowId canvas = desktop->window("canvas");
  const auto hit = [&](std::int32_t x, std::int32_t y) {
    const std::int64_t lparam = static_cast<std::int32_t>((static_cast<std::uint32_t>(y) << 16) |
                                                          (static_cast<std::uint32_t>(x) & 0xFFFFu));
    return *desktop->messages().send_message_timeout(canvas, window_message::nc_hit_test, 0, lparam,
                                                     send_message_flags::abort_if_hung, 200);
  };
  // Rect 10,10 - 210,160: 8-pixel borders, a 31-pixel caption, a 17-pixel
  // size box.
  EXPECT_EQ(hit(100, 30), hit_test::caption);
  EXPECT_EQ(hit(100, 48), hit_test::caption);
  EXPECT_EQ(hit(100, 49), hit_test::client);
  EXPECT_EQ(hit(190, 140), hit_test::size);
  EXPECT_EQ(hit(184, 140), hit_test::client);
  EXPECT_EQ(hit(10, 100), hit_test::left);
  EXPECT_EQ(hit(17, 100), hit_test::left);
  EXPECT_EQ(hit(18, 100), hit_test::client);
  EXPECT_EQ(hit(209, 100), hit_test::right);
  EXPECT_EQ(hit(100, 10), hit_test::top);
  EXPECT_EQ(hit(10, 10), hit_test::top_left);
  EXPECT_EQ(hit(209, 10), hit_test::top_right);
  EXPECT_EQ(hit(100, 159), hit_test::bottom);
  EXPECT_EQ(hit(10, 159), hit_test::bottom_left);
  EXPECT_EQ(hit(209, 159), hit_test::bottom_right);
  EXPECT_EQ(hit(300, 100), hit_test::nowhere);
  EXPECT_EQ(hit(-5, -5), hit_test::nowhere);
}

TEST(SimDragSupport, InsertAtMostShortsOneCallAndButtonsStayDown) {
  auto desktop = canvas_desktop();
  Input& input = desktop->input();
  desktop->faults().add({Call::send_input, std::nullopt, 2, FaultAction::insert_at_most(1)});
  const InputRecord down[] = {InputRecord::mouse_input({0, 0, 0, mouse_flags::left_down, 0, 0}),
                              InputRecord::mouse_input({0, 0, 0, mouse_flags::right_down, 0, 0})};
  EXPECT_EQ(input.send_input(down, kInputRecordSize), 2u);
  EXPECT_LT(input.async_key_state(0x01), 0);
  EXPECT_LT(input.async_key_state(0x02), 0);
  const InputRecord up[] = {InputRecord::mouse_input({0, 0, 0, mouse_flags::left_up, 0, 0}),
                            InputRecord::mouse_input({0, 0, 0, mouse_flags::right_up, 0, 0})};
  EXPECT_EQ(input.send_input(up, kInputRecordSize), 1u);  // the 2nd call lets one in
  EXPECT_EQ(input.async_key_state(0x01), 0);
  EXPECT_LT(input.async_key_state(0x02), 0);  // the release that never went in
  EXPECT_EQ(input.send_input(std::span(up).subspan(1), kInputRecordSize), 1u);
  EXPECT_EQ(input.async_key_state(0x02), 0);
  // The action counts on other calls but does nothing there.
  desktop->faults().add({Call::set_cursor_pos, std::nullopt, std::nullopt, FaultAction::insert_at_most(0)});
  EXPECT_TRUE(input.set_cursor_pos(5, 5));
}

TEST(SimDragSupport, FixtureReadsTheNewFields) {
  auto loaded = SimDesktop::from_text(R"({"faults": [{"call": "send_input", "nth": 1, "insert_at_most": 0}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  const InputRecord move[] = {InputRecord::mouse_input({0, 0, 0, mouse_flags::move, 0, 0})};
  EXPECT_EQ((*loaded)->input().send_input(move, kInputRecordSize), 0u);
  EXPECT_EQ((*loaded)->input().send_input(move, kInputRecordSize), 1u);
  auto refused = SimDesktop::from_text(
      R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "threads": [2]}],
          "windows": [{"class": "A", "pid": 1, "thread": 2, "rect": [0, 0, 10, 10], "drops": ["mouse"]}]})");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("expected \"posted_mouse\", \"pen\" or \"touch\""), std::string::npos)
      << refused.error();
}

}  // namespace
}  // namespace zor::platform::sim
