#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

// An editor whose save dialog was active last, a confirmation owned by the
// dialog, and a window that owns nothing.
constexpr const char* kPopupFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\editor.exe"}, {"pid": 200, "image": "C:\\other.exe"}],
  "windows": [
    {"id": "editor", "class": "Editor", "title": "Editor", "pid": 100, "enabled": false,
     "last_active_popup": "save"},
    {"id": "save", "class": "#32770", "title": "Save", "pid": 100, "owner": "editor"},
    {"id": "confirm", "class": "#32770", "title": "Confirm", "pid": 100, "owner": "save"},
    {"id": "alone", "class": "Other", "title": "Other", "pid": 200}
  ]})";

class LastActivePopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kPopupFixture);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  WindowId popup_of(WindowId window) { return desktop_->windows().last_active_popup(window); }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(LastActivePopupTest, AnswersThePopupWhileItLivesElseTheWindow) {
  EXPECT_EQ(popup_of(id("editor")), id("save"));
  EXPECT_EQ(popup_of(id("save")), id("save")) << "no pop-up of its own was active";
  EXPECT_EQ(popup_of(id("alone")), id("alone"));
  EXPECT_EQ(popup_of(WindowId{}), WindowId{});

  const WindowId save = id("save");
  ASSERT_TRUE(desktop_->destroy_window(save));
  EXPECT_EQ(popup_of(id("editor")), id("editor")) << "the pop-up went (with the confirmation it owned)";
  EXPECT_EQ(popup_of(save), WindowId{}) << "a window that is gone";
}

TEST_F(LastActivePopupTest, ActivatingAnOwnedWindowMakesItEveryOwnersLastActivePopup) {
  ASSERT_TRUE(desktop_->set_foreground(id("confirm")));
  EXPECT_EQ(popup_of(id("editor")), id("confirm"));
  EXPECT_EQ(popup_of(id("save")), id("confirm"));
  ASSERT_TRUE(desktop_->set_foreground(id("alone")));
  EXPECT_EQ(popup_of(id("editor")), id("confirm")) << "activating another window changes nothing";
}

TEST_F(LastActivePopupTest, TheFaultPlanAnswersNull) {
  desktop_->faults().add(FaultRule{Call::last_active_popup, FaultTarget::window(id("editor")), std::nullopt,
                                   FaultAction::fail(1400)});
  EXPECT_EQ(popup_of(id("editor")), WindowId{});
  EXPECT_EQ(desktop_->errors().last_error(), 1400u);
  EXPECT_EQ(call_from_name("last_active_popup"), Call::last_active_popup);
}

TEST(LastActivePopupFixture, MustNameAWindowTheWindowOwns) {
  const auto loaded = SimDesktop::from_text(R"({
    "processes": [{"pid": 100, "image": "C:\\editor.exe"}],
    "windows": [
      {"id": "a", "class": "A", "title": "A", "pid": 100, "last_active_popup": "b"},
      {"id": "b", "class": "B", "title": "B", "pid": 100}
    ]})");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("last_active_popup"), std::string::npos) << loaded.error();
  EXPECT_NE(loaded.error().find("names no window the window owns"), std::string::npos) << loaded.error();
}

}  // namespace
}  // namespace zor::platform::sim
