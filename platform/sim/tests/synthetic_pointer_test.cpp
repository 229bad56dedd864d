#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

constexpr const char* kHeldDesktop = R"({
  "monitors": [{"rect": [-100, -50, 0, 50]}, {"rect": [0, 0, 400, 300], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\app.exe", "threads": [200]}],
  "windows": [
    {"id": "button", "class": "Button", "pid": 100, "thread": 200, "behaviour": "button", "class_style": ["dblclks"],
     "rect": [10, 10, 110, 60]},
    {"id": "back", "class": "Back", "pid": 100, "thread": 200, "rect": [-100, -50, 400, 300]}
  ]
})";

std::unique_ptr<SimDesktop> held_desktop() {
  auto loaded = SimDesktop::from_text(kHeldDesktop);
  EXPECT_TRUE(loaded) << loaded.error();
  return std::move(loaded).value();
}

TEST(SimThreadHold, ASuspendedThreadReadsNothingUntilResumedAsOftenAsSuspended) {
  auto desktop = held_desktop();
  Threads& threads = desktop->threads();
  const WindowId button = desktop->window("button");
  const auto handle = threads.open_thread(200, thread_access::suspend_resume | thread_access::get_context);
  ASSERT_TRUE(handle);
  EXPECT_EQ(threads.suspend_thread(*handle), 0u);
  EXPECT_EQ(threads.suspend_thread(*handle), 1u);
  EXPECT_TRUE(threads.get_thread_context(*handle, kContextControl));
  ASSERT_TRUE(desktop->messages().post_message(button, window_message::left_button_down, 1, 0));
  EXPECT_TRUE(desktop->received(button).empty());
  EXPECT_EQ(threads.resume_thread(*handle), 2u);
  EXPECT_TRUE(desktop->received(button).empty());
  EXPECT_EQ(desktop->thread_suspensions(), 1u);
  EXPECT_EQ(threads.resume_thread(*handle), 1u);
  EXPECT_EQ(desktop->received(button).size(), 1u);
  EXPECT_EQ(threads.resume_thread(*handle), 0u);  // running already
  EXPECT_EQ(desktop->open_thread_handles(), 1u);
  ASSERT_TRUE(threads.close_thread(*handle));
  EXPECT_EQ(desktop->open_thread_handles(), 0u);
  // A closed handle and an unknown thread are refused.
  EXPECT_EQ(threads.suspend_thread(*handle).error().code, os_error::invalid_handle);
  EXPECT_EQ(threads.close_thread(*handle).error().code, os_error::invalid_handle);
  EXPECT_EQ(threads.open_thread(999, thread_access::suspend_resume).error().code, os_error::invalid_parameter);
}

TEST(SimThreadHold, ChildHitTestsAndClientCoordinates) {
  auto desktop = held_desktop();
  Windows& windows = desktop->windows();
  const WindowId button = desktop->window("button");
  EXPECT_EQ(*windows.screen_to_client(button, {15, 70}), (Point{5, 60}));
  EXPECT_EQ(*windows.class_style(button), class_style::double_clicks);
  EXPECT_EQ(*windows.class_style(desktop->window("back")), 0u);
  EXPECT_EQ(windows.child_window_from_point(button, {5, 5}, 0), button);  // no children: itself
  EXPECT_EQ(windows.child_window_from_point(button, {500, 5}, 0), WindowId{});  // outside
  EXPECT_EQ(windows.screen_to_client(WindowId{0x1234}, {0, 0}).error().code, os_error::invalid_window_handle);
}

TEST(SimSyntheticPointer, TapsGoUnderTheFramePointFromTheVirtualOrigin) {
  auto desktop = held_desktop();
  SyntheticPointer& pointer = desktop->synthetic_pointer();
  const WindowId button = desktop->window("button");
  EXPECT_FALSE(pointer.create_device(PointerType::pen, 0, kPointerFeedbackDefault));
  const auto pen = pointer.create_device(PointerType::pen, 1, kPointerFeedbackDefault);
  ASSERT_TRUE(pen);
  EXPECT_EQ(desktop->live_pointer_devices(), 1u);
  // (120, 70) from the origin (-100, -50) is the screen point (20, 20).
  PointerFrame frame;
  frame.pixel_location = {120, 70};
  frame.flags = pointer_flags::down | pointer_flags::in_range | pointer_flags::in_contact;
  frame.pen_flags = pen_flags::barrel;
  ASSERT_TRUE(pointer.inject(*pen, std::span(&frame, 1)));
  frame.flags = pointer_flags::up;
  ASSERT_TRUE(pointer.inject(*pen, std::span(&frame, 1)));
  EXPECT_EQ(desktop->clicks(button), (std::array<std::uint32_t, 3>{0, 1, 0}));
  // A frame of another type is refused; so is a destroyed device.
  frame.type = PointerType::touch;
  EXPECT_FALSE(pointer.inject(*pen, std::span(&frame, 1)));
  pointer.destroy_device(*pen);
  EXPECT_EQ(desktop->live_pointer_devices(), 0u);
  frame.type = PointerType::pen;
  EXPECT_EQ(pointer.inject(*pen, std::span(&frame, 1)).error().code, os_error::invalid_parameter);
}

TEST(SimSyntheticPointer, RefusesBadClassStylesAndDrops) {
  struct Row {
    const char* fields;
    const char* error;
  };
  const Row rows[] = {
      {R"("class_style": ["hredraw"])", "windows[0].class_style: expected \"dblclks\""},
      {R"("class_style": "dblclks")", "windows[0].class_style: expected a list of class style names"},
      {R"("drops": ["keys"])", "windows[0].drops: expected \"posted_mouse\", \"pen\" or \"touch\""},
      {R"("drops": [1])", "windows[0].drops: expected \"posted_mouse\", \"pen\" or \"touch\""},
      {R"("drops": ["pen", "pen", "pen", "pen", "pen", "pen", "pen", "pen", "pen"])",
       "windows[0].drops: expected a list of input kinds"},
  };
  for (const Row& row : rows) {
    const std::string fixture = std::string(R"({"windows": [{"class": "A", "pid": 1, )") + row.fields + "}]}";
    auto loaded = SimDesktop::from_text(fixture);
    ASSERT_FALSE(loaded) << fixture;
    EXPECT_NE(loaded.error().find(row.error), std::string::npos) << loaded.error();
  }
}

}  // namespace
}  // namespace zor::platform::sim
