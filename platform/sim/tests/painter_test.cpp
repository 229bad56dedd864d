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
#include <functional>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/messages.h"
#include "platform/shell.h"
#include "platform/sim/desktop.h"
#include "platform/sim/fixture.h"
#include "platform/sim/painter/window_painter.h"
#include "platform/sim/world.h"
#include "tests/support/build_paths.h"

namespace zor::platform::sim {
namespace {

namespace wm = platform::window_message;

const std::filesystem::path kGoldens = std::filesystem::path(zor::build_paths::source_dir) / "platform/sim/tests/data/painter";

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
  // cairo writes an opaque picture without alpha, and reads it back as RGB24.
  const cairo_format_t format = cairo_image_surface_get_format(s);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < out.height; ++y) {
      const auto* row = reinterpret_cast<const ScreenPixel*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < out.width; ++x) out.pixels.push_back(format == CAIRO_FORMAT_RGB24 ? row[x] | 0xFF000000u : row[x]);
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


// The world of the demo, read directly: the tests below paint with the
// painter's own log.
struct DemoWorld {
  ManualClock clock;
  World world{clock};
  DemoWorld() {
    // The painter reads no packages, programs or what opens documents and
    // addresses (and a bare world has no place for them).
    Json fixture = Json::parse(demo_fixture_text());
    fixture.erase("packages");
    fixture.erase("programs");
    fixture.erase("launch");
    fixture.erase("apps_folder");
    const auto loaded = load_fixture(world, fixture);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
  }
};

// A window painted as render_window paints it, with the painter's log.
struct Logged {
  Picture picture;
  painter::PaintLog log;
};

Logged paint_logged(const World& world, const WindowState& w) {
  Logged out;
  out.picture.width = w.rect.right - w.rect.left;
  out.picture.height = w.rect.bottom - w.rect.top;
  out.picture.pixels.assign(static_cast<std::size_t>(out.picture.width) * static_cast<std::size_t>(out.picture.height),
                            0xFF000000u);
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.picture.pixels.data()),
                                                           CAIRO_FORMAT_ARGB32, out.picture.width, out.picture.height,
                                                           out.picture.width * 4);
  cairo_t* cr = cairo_create(s);
  painter::paint_window(world, w, cr, {0, 0, out.picture.width, out.picture.height}, -std::int64_t{w.rect.left},
                        -std::int64_t{w.rect.top}, &out.log);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  return out;
}

bool within(const ElementNode* node, const ElementNode* ancestor) {
  for (const ElementNode* n = node; n != nullptr; n = n->parent.lock().get()) {
    if (n == ancestor) return true;
  }
  return false;
}

std::string describe(const World& world, const ElementNode& node) {
  std::string name;
  if (node.fields.name) {
    for (char16_t c : *node.fields.name) name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  } else if (node.window) {
    if (const WindowState* w = world.find(node.window)) name = "window " + std::string(w->name);
  }
  return "element " + std::to_string(node.id) + " \"" + name + "\"";
}

// Every element the tree shows with a rectangle of its own, below the
// window's own element (in the painter's rules: collapsed menus keep their
// items, hidden child windows their trees).
void shown_elements(const World& world, const WindowState& top, const ElementNode& node,
                    std::vector<const ElementNode*>& out) {
  if (node.fields.collapsed == std::optional<bool>(true)) return;
  std::vector<const ElementNode*> kids;
  if (node.follows_child_windows) {
    for (WindowId child : world.find(node.window)->children) {
      const WindowState* c = world.find(child);
      if (c != nullptr && c->shown && c->uia) kids.push_back(c->uia.get());
    }
  } else {
    for (const auto& k : node.children) kids.push_back(k.get());
  }
  for (const ElementNode* k : kids) {
    if (k->window && k->window != top.id && !world.find(k->window)->shown) continue;
    if (k->fields.rect || (k->window && k->window != top.id)) out.push_back(k);
    shown_elements(world, top, *k, out);
  }
}

TEST(PainterCentres, EveryElementOwnsThePixelAtItsCentre) {
  DemoWorld demo;
  World& world = demo.world;
  // Once as loaded, once with Notepad's File menu open over the editor.
  for (const bool menu_open : {false, true}) {
    if (menu_open) world.element_ids.at(102)->fields.collapsed = false;
    std::size_t checked = 0;
    for (const WindowId id : world.find(world.desktop)->children) {
      const WindowState& w = *world.find(id);
      if (!w.uia || !painter::painted_window(w.content)) continue;
      SCOPED_TRACE(w.name);
      const Logged logged = paint_logged(world, w);
      // The capture path paints the same picture.
      Picture captured{logged.picture.width, logged.picture.height,
                       std::vector<ScreenPixel>(logged.picture.pixels.size())};
      world.render_window(id, Rect{0, 0, captured.width, captured.height}, captured.pixels,
                          static_cast<std::size_t>(captured.width));
      EXPECT_EQ(captured, logged.picture);
      std::vector<const ElementNode*> elements;
      shown_elements(world, w, *w.uia, elements);
      for (const ElementNode* e : elements) {
        const Rect r = e->fields.rect ? *e->fields.rect : world.find(e->window)->rect;
        const std::int64_t cx = (std::int64_t{r.left} + r.right) / 2 - w.rect.left;
        const std::int64_t cy = (std::int64_t{r.top} + r.bottom) / 2 - w.rect.top;
        const ElementNode* owner = logged.log.owner_at(cx, cy);
        EXPECT_TRUE(within(owner, e)) << describe(world, *e) << " at its centre (" << cx << ", " << cy
                                      << ") shows " << (owner ? describe(world, *owner) : "nothing");
        ++checked;
      }
    }
    // The demo's trees: the calculator, the browser (its page's three
    // headings included), the editor, its two dialogs, the file window
    // (and the open menu's five elements: the menu, New, Save, Save As...,
    // Print...).
    EXPECT_EQ(checked, menu_open ? 78u : 73u);
  }
}

TEST_F(PainterTest, TypedTextShowsInTheEditor) {
  const Picture before = picture("notepad");
  const WindowId edit = id("notepad-edit");
  for (const char16_t c : std::u16string_view(u"Eggs ")) {
    ASSERT_TRUE(desktop().messages().send_message_timeout(edit, wm::character, c, 1, 0, 1000));
  }
  const Picture after = picture("notepad");
  ASSERT_EQ(after.width, before.width);
  // The editor's area changed, nothing outside it.
  const Rect notepad = rect_of("notepad");
  const Rect area{308 - notepad.left, 260 - notepad.top, 1092 - notepad.left, 770 - notepad.top};
  EXPECT_NE(crop(after, area), crop(before, area));
  EXPECT_EQ(crop(after, {0, 0, after.width, area.top}), crop(before, {0, 0, before.width, area.top}));
  EXPECT_EQ(crop(after, {0, area.bottom, after.width, after.height}),
            crop(before, {0, area.bottom, before.width, before.height}));
  expect_golden(after, "notepad-typed");
}

TEST_F(PainterTest, ACalculatorButtonChangesTheDisplay) {
  const WindowId core = id("calculator-core");
  // A posted click on Seven [1256, 420, 1336, 475], in the core window's
  // client coordinates.
  const std::int64_t lparam = ((447 - 153) << 16) | (1296 - 1248);
  ASSERT_TRUE(desktop().messages().post_message(core, wm::left_button_down, 0x0001, lparam));
  ASSERT_TRUE(desktop().messages().post_message(core, wm::left_button_up, 0, lparam));
  (void)desktop().windows().window_rect(core);  // the calculator reads its queue
  const Picture after = picture("calculator");
  const Rect calculator = rect_of("calculator");
  const Rect display{1256 - calculator.left, 230 - calculator.top, 1564 - calculator.left, 300 - calculator.top};
  expect_golden(crop(after, display), "calculator-display-7");
  // Below the display nothing moved.
  ManualClock clock;
  auto fresh = demo(clock);
  const Picture before = window_picture(*fresh, fresh->window("calculator"), calculator);
  EXPECT_NE(crop(after, display), crop(before, display));
  EXPECT_EQ(crop(after, {0, display.bottom, after.width, after.height}),
            crop(before, {0, display.bottom, before.width, before.height}));
}

TEST_F(PainterTest, AMovedWindowTakesItsPictureAlong) {
  const Picture before = picture("calculator");
  const Rect old_rect = rect_of("calculator");
  const Rect moved{old_rect.left - 300, old_rect.top + 200, old_rect.right - 300, old_rect.bottom + 200};
  ASSERT_TRUE(desktop().set_rect(id("calculator"), moved));
  EXPECT_EQ(picture("calculator"), before);
  // On the screen it shows at its new place (it is on top); its frame
  // bounds are 7 pixels inside its rectangle left, right and below.
  const Rect frame{moved.left + 7, moved.top, moved.right - 7, moved.bottom - 7};
  const auto shown = desktop().screen_pixels(frame);
  EXPECT_EQ(shown, crop(before, {7, 0, before.width - 7, before.height - 7}).pixels);
}

TEST_F(PainterTest, AResizedWindowDrawsItsFrameAtTheNewSize) {
  const Rect old_rect = rect_of("whiteboard");
  const Rect bigger{old_rect.left - 400, old_rect.top - 300, old_rect.right, old_rect.bottom};
  ASSERT_TRUE(desktop().set_rect(id("whiteboard"), bigger));
  const Picture after = picture("whiteboard");
  ASSERT_EQ(after.width, bigger.right - bigger.left);
  // The frame's border runs along every edge, the title bar spans the width.
  const ScreenPixel border = after.at(0, after.height / 2);
  EXPECT_EQ(border, after.at(after.width - 1, after.height / 2));
  EXPECT_EQ(border, after.at(after.width / 2, after.height - 1));
  EXPECT_EQ(border, after.at(after.width / 2, 0));
  EXPECT_NE(border, after.at(after.width / 2, after.height / 2));
  expect_golden(after, "whiteboard-resized");
}

// The scenes the person watching sees: the editor moved and resized (its
// caption buttons at its right edge, its status bar at the bottom), its
// edit menu open over the browser, its Save As dialog in front, and a
// program launched and drawn in, with the taskbar showing what is open.
TEST_F(PainterTest, TheDemoScenesMatchTheirGoldens) {
  const Rect screen{0, 0, 1920, 1080};
  const auto screen_crop = [&](Rect r) { return crop(Picture{1920, 1080, desktop().screen_pixels(screen)}, r); };
  // The edit menu, opened by a right click the editor reads in the
  // background, over the browser.
  const WindowId edit = id("notepad-edit");
  const auto client = [](Rect r, std::int32_t x, std::int32_t y) {
    return static_cast<std::int64_t>(((y - r.top) << 16) | ((x - r.left) & 0xFFFF));
  };
  ASSERT_TRUE(desktop().messages().post_message(edit, wm::right_button_down, 0, client(rect_of("notepad-edit"), 700, 515)));
  ASSERT_TRUE(desktop().messages().post_message(edit, wm::right_button_up, 0, client(rect_of("notepad-edit"), 700, 515)));
  expect_golden(screen_crop({600, 440, 1000, 720}), "edit-menu");
  ASSERT_TRUE(desktop().messages().post_message(edit, 0x0100, 0x1B, 0));  // Esc
  // The editor in front, moved and resized as set_window_frame asks for
  // 600 x 400 at 100, 100.
  ASSERT_TRUE(desktop().set_foreground(id("notepad")));
  ASSERT_TRUE(desktop().windows().set_window_pos(id("notepad"), kInsertTop, 93, 100, 614, 407,
                                                 set_window_pos_flags::no_z_order));
  expect_golden(picture("notepad"), "notepad-moved-resized");
  // Its Save As dialog, opened through its File menu, in front of it.
  ASSERT_FALSE(desktop().accessibility().initialize_com(Apartment::multithreaded).failed());
  {
    auto automation = *desktop().accessibility().create_automation();
    auto root = *automation->element_from_handle(id("notepad"));
    const auto named = [&](ElementRef& from, std::u16string_view name) {
      auto all = *from->find_all(tree_scope::subtree, *automation->create_true_condition());
      for (std::int32_t i = 0; i < all->length().value_or(0); ++i) {
        auto e = *all->element(i);
        auto v = e->current_property(uia_property::name);
        if (v && v->as_string() && *v->as_string() == name) return e;
      }
      return ElementRef{};
    };
    auto file = named(root, u"File");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*(*file->current_pattern(uia_pattern::expand_collapse))->query_expand_collapse())->expand());
    auto save_as = named(root, u"Save As...");
    ASSERT_TRUE(save_as);
    ASSERT_TRUE((*(*save_as->current_pattern(uia_pattern::invoke))->query_invoke())->invoke());
  }
  desktop().accessibility().uninitialize_com();
  expect_golden(screen_crop({60, 80, 1000, 660}), "save-as-front");
  // Paint, launched as the shell starts it, a stroke dragged across its
  // canvas.
  ShellExecuteRequest launch;
  launch.file = u"C:\\Windows\\System32\\mspaint.exe";
  launch.show = 4;  // SW_SHOWNOACTIVATE
  ASSERT_TRUE(desktop().shell().shell_execute_ex(launch));
  WindowId paint;
  (void)desktop().windows().enum_top_level([&](WindowId w) {
    if (desktop().windows().class_name(w, 64).value_or(u"") == u"MSPaintApp") paint = w;
    return !paint;
  });
  ASSERT_TRUE(paint);
  for (const auto& [message, x, y] : std::vector<std::tuple<std::uint32_t, int, int>>{
           {wm::left_button_down, 300, 300}, {wm::mouse_move, 420, 360}, {wm::mouse_move, 540, 330},
           {wm::left_button_up, 660, 420}}) {
    ASSERT_TRUE(desktop().messages().post_message(paint, message, 0, (std::int64_t{y} << 16) | x));
  }
  const Rect paint_rect = *desktop().windows().window_rect(paint);
  expect_golden(window_picture(desktop(), paint, paint_rect), "paint-launched");
  expect_golden(screen_crop({0, 1032, 1920, 1080}), "taskbar-open-windows");
}

// Hostile trees: huge names, broken UTF-16, many elements, empty and
// inverted rectangles, rectangles far outside: painted within the buffer.
TEST(PainterHostile, PaintsWithinBoundsWhateverTheTreeSays) {
  Json items = Json::array();
  for (int i = 0; i < 10000; ++i) {
    items.push_back({{"control_type", i % 2 ? "ListItem" : "Button"}, {"name", "item " + std::to_string(i)},
                     {"rect", {10 + i % 50, 40 + i / 50, 200 + i % 50, 60 + i / 50}}});
  }
  const std::string huge(100000, 'W');
  Json children = Json::array({
      {{"control_type", "Button"}, {"name", huge}, {"rect", {10, 40, 300, 70}}},
      {{"control_type", "Edit"}, {"value", huge + "\n" + huge}, {"rect", {10, 80, 300, 400}}},
      {{"control_type", "Text"}, {"name_units", {0xD800, 0x41, 0xDC00, 0xDBFF}}, {"rect", {10, 80, 300, 100}}},
      {{"control_type", "Document"}, {"value_units", {0xDFFF, 0xD800}}, {"rect", {0, 0, 0, 0}}},
      {{"control_type", "CheckBox"}, {"name", "inverted"}, {"rect", {300, 300, 10, 10}}},
      {{"control_type", "Image"}, {"name", "far"}, {"rect", {-2147483647, -2147483647, 2147483647, 2147483647}}},
      {{"control_type", "Hyperlink"}, {"name", huge}, {"rect", {2147483000, 2147483000, 2147483647, 2147483647}}},
      {{"control_type", "Menu"}, {"rect", {-100000, -100000, 100000, 100000}}},
      {{"control_type", "Slider"}, {"range", {{"value", 1e308}, {"minimum", -1e308}, {"maximum", 1e308}}},
       {"rect", {10, 10, 20, 400}}},
  });
  Json many = children;
  many.push_back({{"control_type", "List"}, {"rect", {0, 0, 400, 400}}, {"children", items}});
  const Json fixture = {
      {"windows",
       Json::array({
           {{"id", "big"}, {"class", "H"}, {"title", huge}, {"pid", 10}, {"style", {"caption"}},
            {"rect", {5, 5, 420, 420}}, {"uia", {{"children", many}}}},
           {{"id", "nothing"}, {"class", "H"}, {"title", "n"}, {"pid", 10}, {"style", {"caption"}},
            {"rect", {100, 100, 100, 50}}, {"uia", {{"children", children}}}},
           {{"id", "far"}, {"class", "H"}, {"title", "far"}, {"pid", 10}, {"style", {"caption"}},
            {"rect", {-2147483647, -2147483647, 2147483647, 2147483647}}, {"uia", {{"children", children}}}},
       })},
  };
  ManualClock clock;
  World world{clock};
  const auto loaded = load_fixture(world, fixture);
  ASSERT_TRUE(loaded) << loaded.error();
  // The area with a guard band after every row and after the last.
  constexpr ScreenPixel kGuard = 0x12345678u;
  const Rect area{-50, -50, 600, 500};
  const std::size_t width = 650;
  const std::size_t stride = width + 16;
  std::vector<ScreenPixel> out(stride * 550 + 64, kGuard);
  world.compose_screen(area, out, stride);
  for (std::size_t y = 0; y < 550; ++y) {
    for (std::size_t x = width; x < stride; ++x) ASSERT_EQ(out[y * stride + x], kGuard) << x << ", " << y;
  }
  for (std::size_t i = stride * 550; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
  for (const char* name : {"big", "nothing", "far"}) {
    std::vector<ScreenPixel> own(stride * 550 + 64, kGuard);
    world.render_window(world.names.at(name), area, own, stride);
    for (std::size_t y = 0; y < 550; ++y) {
      for (std::size_t x = width; x < stride; ++x) ASSERT_EQ(own[y * stride + x], kGuard) << name;
    }
  }
}

}  // namespace
}  // namespace zor::platform::sim
