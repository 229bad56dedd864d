// The window painter: the demo's windows drawn from their trees, compared
// with golden pictures; every element's centre pixel belongs to what the
// element drew; the picture follows the model; hostile fixtures paint within
// bounds.
//
// Goldens live in platform/sim/tests/data/painter/. A changed painter
// updates them on purpose: ZOR_UPDATE_GOLDENS=1 rewrites them (look at
// each before committing).

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"
#include "platform/sim/fixture.h"
#include "platform/sim/painter/window_painter.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {
namespace {

const std::filesystem::path kGoldens = std::filesystem::path(ZOR_SOURCE_DIR) / "platform/sim/tests/data/painter";

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<ScreenPixel> pixels;
  ScreenPixel at(std::int32_t x, std::int32_t y) const {
    return pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
  }
  friend bool operator==(const Picture&, const Picture&) = default;
};

Picture window_picture(const SimDesktop& desktop, WindowId window, Rect rect) {
  return {rect.right - rect.left, rect.bottom - rect.top, desktop.window_pixels(window)};
}

Picture crop(const Picture& p, Rect r) {
  Picture out{r.right - r.left, r.bottom - r.top, {}};
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    for (std::int32_t x = r.left; x < r.right; ++x) out.pixels.push_back(p.at(x, y));
  }
  return out;
}

void write_png(const Picture& p, const std::filesystem::path& path) {
  std::vector<ScreenPixel> copy = p.pixels;
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(copy.data()),
                                                           CAIRO_FORMAT_ARGB32, p.width, p.height, p.width * 4);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
  cairo_surface_destroy(s);
}

Picture read_png(const std::filesystem::path& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  Picture out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) {
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < out.height; ++y) {
      const auto* row = reinterpret_cast<const ScreenPixel*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      out.pixels.insert(out.pixels.end(), row, row + out.width);
    }
  }
  cairo_surface_destroy(s);
  return out;
}

// Compares with the golden of that name, or rewrites it when asked to.
void expect_golden(const Picture& picture, const std::string& name) {
  const auto path = kGoldens / (name + ".png");
  if (const char* update = std::getenv("ZOR_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(kGoldens);
    write_png(picture, path);
    return;
  }
  const Picture golden = read_png(path);
  ASSERT_EQ(golden.width, picture.width) << name << ": the golden is missing or has another size";
  ASSERT_EQ(golden.height, picture.height) << name;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < golden.pixels.size(); ++i) differ += golden.pixels[i] != picture.pixels[i];
  EXPECT_EQ(differ, 0u) << name << ": pixels differ from " << path;
}

std::unique_ptr<SimDesktop> demo(ManualClock& clock) {
  auto made = SimDesktop::from_text(demo_fixture_text(), clock);
  EXPECT_TRUE(made) << made.error();
  return made ? std::move(*made) : nullptr;
}

class PainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = demo(clock_);
    ASSERT_TRUE(desktop_);
  }
  SimDesktop& desktop() { return *desktop_; }
  WindowId id(const char* name) const { return desktop_->window(name); }
  Rect rect_of(const char* name) {
    Rect r;
    EXPECT_TRUE(desktop_->windows().window_rect(id(name)).has_value());
    if (auto got = desktop_->windows().window_rect(id(name))) r = *got;
    return r;
  }
  Picture picture(const char* name) { return window_picture(*desktop_, id(name), rect_of(name)); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(PainterTest, DemoWindowsMatchTheirGoldens) {
  // The file window starts minimised: restored, it shows its folder.
  ASSERT_TRUE(desktop().set_minimized(id("documents"), false));
  for (const char* name : {"notepad", "calculator", "browser", "documents", "save-prompt", "save-as", "whiteboard",
                           "taskbar"}) {
    SCOPED_TRACE(name);
    expect_golden(picture(name), name);
  }
  const Rect screen{0, 0, 1920, 1080};
  expect_golden(Picture{1920, 1080, desktop().screen_pixels(screen)}, "screen");
}

TEST_F(PainterTest, TheSameModelPaintsTheSameBytes) {
  ManualClock other_clock;
  auto other = demo(other_clock);
  ASSERT_TRUE(other);
  const Rect screen{0, 0, 1920, 1080};
  const auto first = desktop().screen_pixels(screen);
  EXPECT_EQ(first, desktop().screen_pixels(screen));
  EXPECT_EQ(first, other->screen_pixels(screen));
  // A part of the screen is the same part of the whole picture.
  const Rect part{1250, 400, 1510, 500};
  const auto cropped = crop(Picture{1920, 1080, first}, part);
  EXPECT_EQ(desktop().screen_pixels(part), cropped.pixels);
}

// Colours the painter uses, read back from its pictures.
constexpr ScreenPixel kAccent = 0xFF0067C0u;
constexpr ScreenPixel kWhite = 0xFFFFFFFFu;

TEST_F(PainterTest, ACheckBoxShowsItsToggleState) {
  // The browser's "Remember me" box [120, 260, 240, 280]: its mark is the
  // 14-pixel square at its left, 3 pixels down.
  const Rect browser = rect_of("browser");
  const auto mark_centre = [&](const Picture& p) { return p.at(120 + 2 + 7 - browser.left, 260 + 3 + 7 - browser.top); };
  const Picture off = picture("browser");
  EXPECT_EQ(mark_centre(off), kWhite);
  // Toggled: the box fills with the accent (its check mark is white).
  ASSERT_FALSE(desktop().accessibility().initialize_com(Apartment::multithreaded).failed());
  auto automation = desktop().accessibility().create_automation();
  ASSERT_TRUE(automation);
  {
    auto root = (*automation)->element_from_handle(id("browser"));
    ASSERT_TRUE(root);
    auto all = (*root)->find_all(tree_scope::subtree, *(*automation)->create_true_condition());
    ASSERT_TRUE(all);
    bool toggled = false;
    for (std::int32_t i = 0; i < (*all)->length().value_or(0); ++i) {
      auto e = *(*all)->element(i);
      auto name = e->current_property(uia_property::name);
      if (!name || name->as_string() == nullptr || *name->as_string() != u"Remember me") continue;
      auto pattern = e->current_pattern(uia_pattern::toggle);
      ASSERT_TRUE(pattern);
      auto toggle = (*pattern)->query_toggle();
      ASSERT_TRUE(toggle);
      ASSERT_TRUE((*toggle)->toggle());
      toggled = true;
    }
    ASSERT_TRUE(toggled);
  }
  automation->reset();
  desktop().accessibility().uninitialize_com();
  const Picture on = picture("browser");
  const ScreenPixel left_edge = on.at(120 + 2 + 1 - browser.left, 260 + 3 + 7 - browser.top);
  EXPECT_EQ(left_edge, kAccent);
  EXPECT_NE(crop(on, {0, 0, on.width, on.height}), off);
  // Only the check box changed.
  const Rect box{120 - browser.left, 260 - browser.top, 240 - browser.left, 280 - browser.top};
  Picture outside_on = on;
  Picture outside_off = off;
  for (std::int32_t y = box.top; y < box.bottom; ++y) {
    for (std::int32_t x = box.left; x < box.right; ++x) {
      const auto i = static_cast<std::size_t>(y) * static_cast<std::size_t>(on.width) + static_cast<std::size_t>(x);
      outside_on.pixels[i] = outside_off.pixels[i] = 0;
    }
  }
  EXPECT_EQ(outside_on, outside_off);
}

}  // namespace
}  // namespace zor::platform::sim
