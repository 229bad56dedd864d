// The window painter: chrome first (frame, client area, a title bar the
// tree does not describe), then the tree in its order, expanded menus last
// so they lie over what follows them in the tree.

#include "platform/sim/painter/window_painter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/sim/applications.h"
#include "platform/sim/painter/text.h"
#include "platform/sim/scrolling.h"
#include "platform/windows.h"

namespace zor::platform::sim::painter {
namespace {

namespace ct = uia_control_type;

// Control types beyond those the seam names.
constexpr ControlTypeId kImage = 50006;
constexpr ControlTypeId kMenu = 50009;
constexpr ControlTypeId kProgressBar = 50012;
constexpr ControlTypeId kRadioButton = 50013;
constexpr ControlTypeId kScrollBar = 50014;
constexpr ControlTypeId kSpinner = 50016;
constexpr ControlTypeId kStatusBar = 50017;
constexpr ControlTypeId kTab = 50018;
constexpr ControlTypeId kTabItem = 50019;
constexpr ControlTypeId kToolBar = 50021;
constexpr ControlTypeId kToolTip = 50022;
constexpr ControlTypeId kTree = 50023;
constexpr ControlTypeId kTreeItem = 50024;
constexpr ControlTypeId kDataGrid = 50028;
constexpr ControlTypeId kDataItem = 50029;
constexpr ControlTypeId kHeader = 50034;
constexpr ControlTypeId kHeaderItem = 50035;
constexpr ControlTypeId kTable = 50036;
constexpr ControlTypeId kSeparator = 50038;
constexpr ControlTypeId kAppBar = 50040;

// The look: a light theme.
constexpr std::uint32_t kFrameActive = 0x6E6E6E;
constexpr std::uint32_t kFrameInactive = 0xA8A8A8;
constexpr std::uint32_t kTitleActive = 0xFFFFFF;
constexpr std::uint32_t kTitleInactive = 0xF3F3F3;
constexpr std::uint32_t kInk = 0x1A1A1A;
constexpr std::uint32_t kInkInactive = 0x8A8A8A;
constexpr std::uint32_t kInkDisabled = 0xA0A0A0;
constexpr std::uint32_t kClient = 0xFFFFFF;
constexpr std::uint32_t kDialogClient = 0xF0F0F0;
constexpr std::uint32_t kButtonFace = 0xFDFDFD;
constexpr std::uint32_t kButtonBorder = 0xC8C8C8;
constexpr std::uint32_t kDisabledFace = 0xF4F4F4;
constexpr std::uint32_t kDisabledBorder = 0xDDDDDD;
constexpr std::uint32_t kFieldBorder = 0x8A8A8A;
constexpr std::uint32_t kAccent = 0x0067C0;
constexpr std::uint32_t kSelection = 0x0078D7;
constexpr std::uint32_t kItemSelected = 0xCCE8FF;
constexpr std::uint32_t kLink = 0x0066CC;
constexpr std::uint32_t kBarFace = 0xF3F3F3;
constexpr std::uint32_t kMenuFace = 0xF9F9F9;
constexpr std::uint32_t kMenuBorder = 0xBDBDBD;
constexpr std::uint32_t kTrack = 0xEDEDED;
constexpr std::uint32_t kThumb = 0xA6A6A6;
constexpr std::uint32_t kPlaceholder = 0xDCE3EA;
constexpr std::uint32_t kPlaceholderInk = 0x5C6B7A;
constexpr std::uint32_t kCloseGlyph = 0x1A1A1A;

constexpr double kTextSize = 12;
constexpr std::int64_t kTitleHeight = 30;
constexpr std::int64_t kCaptionButtonWidth = 46;
constexpr std::int64_t kScrollBarWidth = 12;
// Coordinates beyond this distance from the surface never reach cairo.
constexpr std::int64_t kFar = 1 << 20;

std::int64_t clamp_far(std::int64_t v, std::int64_t low, std::int64_t high) {
  return std::clamp(v, low - kFar, high + kFar);
}

DeviceBox intersect(DeviceBox a, DeviceBox b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

DeviceBox inset(DeviceBox b, std::int64_t by) { return {b.left + by, b.top + by, b.right - by, b.bottom - by}; }

std::int64_t width_of(DeviceBox b) { return b.right - b.left; }
std::int64_t height_of(DeviceBox b) { return b.bottom - b.top; }

void set_colour(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

bool flag(const std::optional<bool>& field) { return field.value_or(false); }

// part / whole within [0, 1]; 0 when it is not a number.
double unit_share(double part, double whole) {
  const double r = whole > 0 ? part / whole : 0.0;
  return std::isfinite(r) ? std::clamp(r, 0.0, 1.0) : 0.0;
}

// One painting: the world, the surface and where screen points land.
class Painter {
 public:
  Painter(const World& world, const WindowState& window, cairo_t* cr, DeviceBox surface, std::int64_t dx,
          std::int64_t dy, PaintLog* log)
      : world_(world), window_(window), cr_(cr), surface_(surface), log_(log) {
    // The tree's rectangles move with the window (the desktop lays them
    // out as it moves).
    window_dx_ = dx;
    window_dy_ = dy;
    tree_dx_ = dx;
    tree_dy_ = dy;
    foreground_ = world.foreground == window.id;
    if (world.pending_focus && world.clock.now() >= world.pending_focus->due) {
      focus_ = world.pending_focus->node.lock().get();
    } else {
      focus_ = world.focused_element.lock().get();
    }
  }

  void paint();

 private:
  struct Frame {
    const ElementNode* node = nullptr;
    bool disabled = false;
    bool leave = false;  // restores the clip of a scroll container
  };

  // A screen rectangle on the device, kept within reach of the surface.
  DeviceBox device(Rect r, bool tree) const { return device(DeviceBox{r.left, r.top, r.right, r.bottom}, tree); }
  DeviceBox device(DeviceBox r, bool tree) const {
    const std::int64_t ox = tree ? tree_dx_ : window_dx_;
    const std::int64_t oy = tree ? tree_dy_ : window_dy_;
    return {clamp_far(r.left + ox, surface_.left, surface_.right), clamp_far(r.top + oy, surface_.top, surface_.bottom),
            clamp_far(r.right + ox, surface_.left, surface_.right),
            clamp_far(r.bottom + oy, surface_.top, surface_.bottom)};
  }

  void fill(DeviceBox b, std::uint32_t rgb) {
    b = intersect(b, surface_);
    if (b.empty()) return;
    set_colour(cr_, rgb);
    cairo_rectangle(cr_, static_cast<double>(b.left), static_cast<double>(b.top), static_cast<double>(width_of(b)),
                    static_cast<double>(height_of(b)));
    cairo_fill(cr_);
  }

  void outline(DeviceBox b, std::uint32_t rgb, std::int64_t thickness = 1) {
    if (b.empty()) return;
    const std::int64_t t = std::min({thickness, width_of(b), height_of(b)});
    fill({b.left, b.top, b.right, b.top + t}, rgb);
    fill({b.left, b.bottom - t, b.right, b.bottom}, rgb);
    fill({b.left, b.top + t, b.left + t, b.bottom - t}, rgb);
    fill({b.right - t, b.top + t, b.right, b.bottom - t}, rgb);
  }

  void push_clip(DeviceBox b) {
    cairo_save(cr_);
    b = intersect(b, surface_);
    if (b.empty()) b = {surface_.left, surface_.top, surface_.left, surface_.top};
    cairo_rectangle(cr_, static_cast<double>(b.left), static_cast<double>(b.top), static_cast<double>(width_of(b)),
                    static_cast<double>(height_of(b)));
    cairo_clip(cr_);
  }
  void pop_clip() { cairo_restore(cr_); }

  bool visible(DeviceBox b) const {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    const DeviceBox clip{static_cast<std::int64_t>(std::floor(x1)), static_cast<std::int64_t>(std::floor(y1)),
                         static_cast<std::int64_t>(std::ceil(x2)), static_cast<std::int64_t>(std::ceil(y2))};
    return !intersect(intersect(b, surface_), clip).empty();
  }

  void log(const ElementNode& node, DeviceBox b) {
    if (log_ == nullptr) return;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    const DeviceBox clip{static_cast<std::int64_t>(std::floor(x1)), static_cast<std::int64_t>(std::floor(y1)),
                         static_cast<std::int64_t>(std::ceil(x2)), static_cast<std::int64_t>(std::ceil(y2))};
    const DeviceBox shown = intersect(intersect(b, surface_), clip);
    if (!shown.empty()) log_->entries.push_back({&node, shown});
  }

  enum class Align { left, centre, right };

  // One line of text in `box`, vertically centred, clipped to the box.
  // Returns the shaped text and where it starts, for carets.
  double text(DeviceBox box, std::u16string_view s, std::uint32_t ink, Align align = Align::left,
              double size = kTextSize, std::int64_t pad = 6, ShapedText* shaped_out = nullptr) {
    const DeviceBox inner{box.left + pad, box.top, box.right - pad, box.bottom};
    if (s.empty() || inner.empty() || !visible(box)) return static_cast<double>(inner.left);
    // No more units than the box could show at the narrowest glyphs.
    const auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(static_cast<double>(width_of(inner)) / (size * 0.25)) + 4, 1,
        static_cast<std::int64_t>(kShapedUnitLimit)));
    ShapedText shaped = shape_text(s, size, limit);
    double x = static_cast<double>(inner.left);
    const double room = static_cast<double>(width_of(inner));
    if (shaped.width <= room) {
      if (align == Align::centre) x += std::floor((room - shaped.width) / 2);
      if (align == Align::right) x += std::floor(room - shaped.width);
    }
    const double line = face_ascent(size) + face_descent(size);
    const double baseline =
        std::round(static_cast<double>(box.top) + (static_cast<double>(height_of(box)) - line) / 2 + face_ascent(size));
    push_clip(box);
    use_face(cr_, size);
    set_colour(cr_, ink);
    draw_shaped(cr_, shaped, x, baseline);
    pop_clip();
    if (shaped_out != nullptr) *shaped_out = std::move(shaped);
    return x;
  }

  // Text broken at spaces into the lines `box` holds, from its top.
  void wrapped(DeviceBox box, std::u16string_view s, std::uint32_t ink, double size, std::int64_t line) {
    if (!visible(box)) return;
    s = s.substr(0, std::min(s.size(), kShapedUnitLimit));
    const double room = static_cast<double>(width_of(box));
    std::int64_t top = box.top;
    std::size_t start = 0;
    while (start < s.size() && top + line <= box.bottom) {
      // The longest run of whole words from `start` that fits (at least one).
      std::size_t end = s.find(u' ', start);
      if (end == std::u16string_view::npos) end = s.size();
      for (;;) {
        if (end >= s.size()) break;
        std::size_t next = s.find(u' ', end + 1);
        if (next == std::u16string_view::npos) next = s.size();
        if (shape_text(s.substr(start, next - start), size).width > room) break;
        end = next;
      }
      text({box.left, top, box.right, top + line}, s.substr(start, end - start), ink, Align::left, size, 0);
      top += line;
      start = end + 1;
    }
  }

  // The element's rectangle as drawn: its own (moved by the scroll
  // containers above it), else its window's.
  std::optional<DeviceBox> box_of(const ElementNode& node) const {
    if (node.fields.rect) {
      const Point offset = element_scroll_offset(world_, node);
      const Rect& r = *node.fields.rect;
      return device(DeviceBox{std::int64_t{r.left} - offset.x, std::int64_t{r.top} - offset.y,
                              std::int64_t{r.right} - offset.x, std::int64_t{r.bottom} - offset.y},
                    true);
    }
    if (node.window) {
      const WindowState* w = world_.find(node.window);
      if (w != nullptr) return device(w->rect, w->id != window_.id);
    }
    return std::nullopt;
  }

  ControlTypeId type_of(const ElementNode& node) const {
    if (node.fields.control_type) return *node.fields.control_type;
    if (node.window) {
      const WindowState* w = world_.find(node.window);
      if (w != nullptr && w->behaviour == WindowBehaviour::combo && w->uia.get() == &node) return ct::combo_box;
      if (w != nullptr && w->class_name == u"Button" && w->uia.get() == &node) return ct::button;
      if (w != nullptr) return world_.is_top_level(*w) ? ct::window : ct::pane;
    }
    return ct::custom;
  }

  std::u16string name_of(const ElementNode& node) const {
    if (node.fields.name) return *node.fields.name;
    if (node.window) {
      if (const WindowState* w = world_.find(node.window)) {
        // A button window's title carries its mnemonic's ampersand.
        std::u16string title;
        for (std::size_t i = 0; i < w->title.size(); ++i) {
          if (w->title[i] == u'&' && i + 1 < w->title.size()) ++i;
          title.push_back(w->title[i]);
        }
        return title;
      }
    }
    return {};
  }

  // What the element shows as its label: the fixture's drawing label, a
  // calculator's display, else its name.
  std::u16string label_of(const ElementNode& node) const {
    if (node.fields.look.label) return *node.fields.look.label;
    if (node.fields.automation_id && *node.fields.automation_id == kCalculatorDisplayId) {
      if (const WindowState* w = element_window(world_, node); w != nullptr && w->behaviour == WindowBehaviour::calculator) {
        return calculator_display(w->calculator);
      }
    }
    return name_of(node);
  }

  std::u16string value_of(const ElementNode& node) const {
    if (const EditState* edit = element_edit(world_, node)) return edit->text;
    if (node.window) {
      const WindowState* w = world_.find(node.window);
      if (w != nullptr && w->behaviour == WindowBehaviour::combo && w->uia.get() == &node && !node.fields.value) {
        return combo_shown_text(world_, *w);
      }
    }
    return node.fields.value.value_or(std::u16string());
  }

  std::pair<std::int64_t, std::int64_t> selection_of(const ElementNode& node) const {
    if (const EditState* edit = element_edit(world_, node)) {
      return {static_cast<std::int64_t>(edit->selection_start), static_cast<std::int64_t>(edit->selection_end)};
    }
    return {node.caret_start, node.caret_end};
  }

  double size_of(const ElementNode& node, double fallback) const {
    return std::clamp(node.fields.look.font_size.value_or(fallback), 4.0, 200.0);
  }

  void children_of(const ElementNode& node, std::vector<const ElementNode*>& out) const {
    out.clear();
    if (node.fields.collapsed == std::optional<bool>(true)) return;
    if (!node.follows_child_windows) {
      for (const auto& child : node.children) {
        if (child && !child->removed) out.push_back(child.get());
      }
      return;
    }
    const WindowState* w = world_.find(node.window);
    if (w == nullptr) return;
    for (WindowId child : w->children) {
      const WindowState* c = world_.find(child);
      if (c != nullptr && c->shown && c->uia) out.push_back(c->uia.get());
    }
  }

  // Whether the element's own window (a child window) is hidden.
  bool hidden_window(const ElementNode& node) const {
    if (!node.window || node.window == window_.id) return false;
    for (const WindowState* w = world_.find(node.window); w != nullptr && w->id != window_.id;
         w = world_.find(w->parent)) {
      if (!w->shown) return true;
    }
    return false;
  }

  bool disabled_window(const ElementNode& node) const {
    if (!node.window || node.window == window_.id) return false;
    const WindowState* w = world_.find(node.window);
    return w != nullptr && !w->enabled;
  }

  bool has_title_bar_element(const ElementNode& root) const {
    std::vector<const ElementNode*> kids;
    children_of(root, kids);
    return std::any_of(kids.begin(), kids.end(), [&](const ElementNode* k) { return type_of(*k) == ct::title_bar; });
  }

  void paint_chrome(bool tree_title_bar);
  void paint_caption_button(DeviceBox b, std::u16string_view name, bool disabled, std::uint32_t face);
  void paint_tree(const ElementNode& root);
  void paint_element(const ElementNode& node, ControlTypeId type, DeviceBox b, bool disabled);
  void paint_field(const ElementNode& node, DeviceBox b, bool disabled, bool multiline);
  void paint_scroll_bars(DeviceBox b, double v_offset, double v_max, double v_page, double h_offset, double h_max,
                         double h_page);
  void paint_strokes();
  void paint_taskbar();

  const World& world_;
  const WindowState& window_;
  cairo_t* cr_;
  DeviceBox surface_;
  PaintLog* log_;
  std::int64_t window_dx_ = 0, window_dy_ = 0, tree_dx_ = 0, tree_dy_ = 0;
  bool foreground_ = false;
  const ElementNode* focus_ = nullptr;
  DeviceBox client_;
};

void Painter::paint_caption_button(DeviceBox b, std::u16string_view name, bool disabled, std::uint32_t face) {
  fill(b, face);
  const std::uint32_t ink = disabled ? kInkDisabled : (foreground_ ? kCloseGlyph : kInkInactive);
  const std::int64_t cx = b.left + width_of(b) / 2;
  const std::int64_t cy = b.top + height_of(b) / 2;
  const auto starts = [&](std::u16string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
  if (starts(u"Minimi")) {
    fill({cx - 5, cy, cx + 5, cy + 1}, ink);
  } else if (starts(u"Maximi") || starts(u"Restore")) {
    outline({cx - 5, cy - 5, cx + 5, cy + 5}, ink);
  } else if (starts(u"Close")) {
    if (!visible(b)) return;
    push_clip(b);
    set_colour(cr_, ink);
    cairo_set_line_width(cr_, 1.0);
    cairo_move_to(cr_, static_cast<double>(cx) - 4.5, static_cast<double>(cy) - 4.5);
    cairo_line_to(cr_, static_cast<double>(cx) + 5.5, static_cast<double>(cy) + 5.5);
    cairo_move_to(cr_, static_cast<double>(cx) + 5.5, static_cast<double>(cy) - 4.5);
    cairo_line_to(cr_, static_cast<double>(cx) - 4.5, static_cast<double>(cy) + 5.5);
    cairo_stroke(cr_);
    pop_clip();
  } else {
    text(b, name, ink, Align::centre);
  }
}

void Painter::paint_chrome(bool tree_title_bar) {
  const bool caption = (window_.style & window_style::caption) == window_style::caption;
  const DeviceBox frame = device(window_.frame.value_or(window_.rect), false);
  const bool dialog = window_.class_name == u"#32770";
  const std::uint32_t client = window_.content.client.value_or(dialog ? kDialogClient : kClient);
  if (!caption) {
    client_ = frame;
    fill(frame, client);
    // A pop-up menu's edge.
    if (window_.class_name == u"#32768") outline(frame, kMenuBorder);
    return;
  }
  outline(frame, foreground_ ? kFrameActive : kFrameInactive);
  const DeviceBox inner = inset(frame, 1);
  client_ = inner;
  fill(inner, client);
  if (tree_title_bar) return;
  const DeviceBox bar{inner.left, inner.top, inner.right, std::min(inner.bottom, inner.top + kTitleHeight)};
  const std::uint32_t face = foreground_ ? kTitleActive : kTitleInactive;
  fill(bar, face);
  client_.top = bar.bottom;
  DeviceBox button{bar.right - kCaptionButtonWidth, bar.top, bar.right, bar.bottom};
  std::int64_t title_right = bar.right;
  if (!dialog) {
    for (std::u16string_view name : {u"Close", u"Maximize", u"Minimize"}) {
      if (button.left < bar.left) break;
      paint_caption_button(button, name, false, face);
      title_right = button.left;
      button.left -= kCaptionButtonWidth;
      button.right -= kCaptionButtonWidth;
    }
  } else if (button.left >= bar.left) {
    paint_caption_button(button, u"Close", false, face);
    title_right = button.left;
  }
  text({bar.left, bar.top, title_right, bar.bottom}, window_.title, foreground_ ? kInk : kInkInactive, Align::left,
       kTextSize, 12);
}

void Painter::paint_scroll_bars(DeviceBox b, double v_offset, double v_max, double v_page, double h_offset,
                                double h_max, double h_page) {
  const bool vertical = v_max > 0;
  const bool horizontal = h_max > 0;
  if (vertical) {
    const DeviceBox track{b.right - kScrollBarWidth, b.top, b.right, b.bottom - (horizontal ? kScrollBarWidth : 0)};
    fill(track, kTrack);
    const double length = static_cast<double>(height_of(track));
    const double thumb = std::min(length, std::max(16.0, length * unit_share(v_page, v_page + v_max)));
    const double at = (length - thumb) * unit_share(v_offset, v_max);
    fill({track.left + 3, track.top + static_cast<std::int64_t>(at), track.right - 3,
          track.top + static_cast<std::int64_t>(at + thumb)},
         kThumb);
  }
  if (horizontal) {
    const DeviceBox track{b.left, b.bottom - kScrollBarWidth, b.right - (vertical ? kScrollBarWidth : 0), b.bottom};
    fill(track, kTrack);
    const double length = static_cast<double>(width_of(track));
    const double thumb = std::min(length, std::max(16.0, length * unit_share(h_page, h_page + h_max)));
    const double at = (length - thumb) * unit_share(h_offset, h_max);
    fill({track.left + static_cast<std::int64_t>(at), track.top + 3, track.left + static_cast<std::int64_t>(at + thumb),
          track.bottom - 3},
         kThumb);
  }
}

// An edit, a document or a combo box's field: its text, and when focused
// its selection and caret.
void Painter::paint_field(const ElementNode& node, DeviceBox b, bool disabled, bool multiline) {
  const bool focused = focus_ == &node && !disabled;
  fill(b, disabled ? kDisabledFace : 0xFFFFFF);
  outline(b, disabled ? kDisabledBorder : kButtonBorder);
  if (!disabled) fill({b.left + 1, b.bottom - (focused ? 2 : 1), b.right - 1, b.bottom}, focused ? kAccent : kFieldBorder);
  std::u16string shown = value_of(node);
  if (flag(node.fields.password)) shown.assign(std::min<std::size_t>(shown.size(), kShapedUnitLimit), u'\u25CF');
  const double size = size_of(node, kTextSize);
  const std::uint32_t ink = node.fields.look.ink.value_or(disabled ? kInkDisabled : kInk);
  auto [sel_start, sel_end] = selection_of(node);
  if (sel_start > sel_end) std::swap(sel_start, sel_end);
  const std::int64_t line_height = static_cast<std::int64_t>(std::ceil(size * 1.35));
  // Lines: the whole text on one, or split at CR LF, LF and CR.
  std::size_t start = 0;
  std::int64_t top = multiline ? b.top + 4 : b.top;
  const DeviceBox text_area{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
  push_clip(text_area);
  while (start <= shown.size()) {
    std::size_t end = shown.size();
    std::size_t next = shown.size() + 1;
    if (multiline) {
      const std::size_t brk = shown.find_first_of(u"\r\n", start);
      if (brk != std::u16string::npos) {
        end = brk;
        next = brk + ((shown[brk] == u'\r' && brk + 1 < shown.size() && shown[brk + 1] == u'\n') ? 2 : 1);
      }
    }
    const DeviceBox line = multiline ? DeviceBox{b.left, top, b.right, top + line_height} : b;
    if (line.top >= b.bottom) break;
    const std::u16string_view text_of_line = std::u16string_view(shown).substr(start, end - start);
    ShapedText shaped;
    const double x = text(line, text_of_line, ink, Align::left, size, 6, &shaped);
    const auto unit_x = [&](std::int64_t unit) {
      const std::int64_t i = std::clamp<std::int64_t>(unit - static_cast<std::int64_t>(start), 0,
                                                      static_cast<std::int64_t>(shaped.unit_x.size()) - 1);
      return shaped.unit_x.empty() ? x : x + shaped.unit_x[static_cast<std::size_t>(i)];
    };
    const auto line_start = static_cast<std::int64_t>(start);
    const auto line_end = static_cast<std::int64_t>(end);
    if (focused && sel_end > sel_start && sel_start <= line_end && sel_end >= line_start) {
      const double from = unit_x(std::max(sel_start, line_start));
      const double to = sel_end > line_end ? unit_x(line_end) + 4 : unit_x(sel_end);
      const DeviceBox band{static_cast<std::int64_t>(std::min(from, to)), line.top + 2,
                           static_cast<std::int64_t>(std::max(from, to)), line.bottom - 2};
      fill(band, kSelection);
      push_clip(band);
      text(line, text_of_line, 0xFFFFFF, Align::left, size, 6);
      pop_clip();
    }
    if (focused && sel_end >= line_start && sel_end <= line_end) {
      const auto cx = static_cast<std::int64_t>(unit_x(sel_end));
      fill({cx, line.top + 3, cx + 1, line.bottom - 3}, kInk);
    }
    if (!multiline) break;
    start = next;
    top += line_height;
  }
  pop_clip();
  if (multiline && node.fields.scroll) {
    const ElementScroll& s = *node.fields.scroll;
    paint_scroll_bars(b, s.offset, s.max_offset, static_cast<double>(height_of(b)), s.horizontal_offset,
                      s.horizontal_max_offset, static_cast<double>(width_of(b)));
  }
}

void Painter::paint_element(const ElementNode& node, ControlTypeId type, DeviceBox b, bool disabled) {
  const ElementFields& f = node.fields;
  const bool focused = focus_ == &node && !disabled;
  const double size = size_of(node, kTextSize);
  const std::uint32_t ink = f.look.ink.value_or(disabled ? kInkDisabled : kInk);
  const auto face = [&](std::uint32_t normal) { return f.look.face.value_or(disabled ? kDisabledFace : normal); };
  const auto focus_ring = [&] {
    if (focused) outline(inset(b, 2), kAccent, 2);
  };
  const auto parent = node.parent.lock();
  switch (type) {
    case ct::button:
    case ct::split_button: {
      if (parent && type_of(*parent) == ct::title_bar) {
        paint_caption_button(b, name_of(node), disabled, f.look.face.value_or(foreground_ ? kTitleActive : kTitleInactive));
        break;
      }
      fill(b, face(kButtonFace));
      outline(b, disabled ? kDisabledBorder : kButtonBorder);
      text(b, label_of(node), ink, Align::centre, size);
      focus_ring();
      break;
    }
    case ct::title_bar: {
      fill(b, f.look.face.value_or(foreground_ ? kTitleActive : kTitleInactive));
      text(b, label_of(node), foreground_ ? ink : kInkInactive, Align::left, size, 12);
      break;
    }
    case ct::edit:
    case ct::document: {
      if (f.look.face) fill(b, *f.look.face);
      // A document that holds elements shows them, not its text.
      const bool shows_children = !node.children.empty() || node.follows_child_windows;
      if (type == ct::document && shows_children) {
        fill(b, face(0xFFFFFF));
      } else {
        const std::int64_t line = static_cast<std::int64_t>(std::ceil(size * 1.35));
        paint_field(node, b, disabled, type == ct::document || height_of(b) >= 3 * line);
      }
      if (f.scroll) {
        const ElementScroll& s = *f.scroll;
        paint_scroll_bars(b, s.offset, s.max_offset, static_cast<double>(height_of(b)), s.horizontal_offset,
                          s.horizontal_max_offset, static_cast<double>(width_of(b)));
      }
      break;
    }
    case ct::combo_box: {
      paint_field(node, DeviceBox{b.left, b.top, b.right, b.bottom}, disabled, false);
      const std::int64_t cx = b.right - 12;
      const std::int64_t cy = b.top + height_of(b) / 2;
      for (std::int64_t i = 0; i < 4; ++i) fill({cx - 4 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i}, ink);
      break;
    }
    case ct::check_box:
    case kRadioButton: {
      if (f.look.face) fill(b, *f.look.face);
      const std::int64_t side = std::min<std::int64_t>(14, std::max<std::int64_t>(height_of(b) - 2, 0));
      const DeviceBox mark{b.left + 2, b.top + (height_of(b) - side) / 2, b.left + 2 + side,
                           b.top + (height_of(b) - side) / 2 + side};
      const bool on = type == ct::check_box ? f.toggle_state.value_or(toggle_state::off) == toggle_state::on
                                            : flag(f.selected);
      const bool mixed = type == ct::check_box && f.toggle_state.value_or(toggle_state::off) == toggle_state::indeterminate;
      const std::uint32_t accent = disabled ? kInkDisabled : kAccent;
      if (type == ct::check_box) {
        fill(mark, on ? accent : 0xFFFFFF);
        outline(mark, on ? accent : (disabled ? kDisabledBorder : kFieldBorder));
        if (mixed) fill(inset(mark, 4), accent);
        if (on && visible(mark)) {
          set_colour(cr_, 0xFFFFFF);
          cairo_set_line_width(cr_, 2.0);
          const double l = static_cast<double>(mark.left);
          const double t = static_cast<double>(mark.top);
          const double s = static_cast<double>(side);
          cairo_move_to(cr_, l + s * 0.22, t + s * 0.52);
          cairo_line_to(cr_, l + s * 0.42, t + s * 0.72);
          cairo_line_to(cr_, l + s * 0.80, t + s * 0.30);
          cairo_stroke(cr_);
        }
      } else if (visible(mark)) {
        const double r = static_cast<double>(side) / 2;
        const double cx = static_cast<double>(mark.left) + r;
        const double cy = static_cast<double>(mark.top) + r;
        set_colour(cr_, disabled ? kDisabledBorder : kFieldBorder);
        cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
        cairo_fill(cr_);
        set_colour(cr_, 0xFFFFFF);
        cairo_arc(cr_, cx, cy, r - 1, 0, 2 * M_PI);
        cairo_fill(cr_);
        if (on) {
          set_colour(cr_, accent);
          cairo_arc(cr_, cx, cy, r * 0.5, 0, 2 * M_PI);
          cairo_fill(cr_);
        }
      }
      text({mark.right + 2, b.top, b.right, b.bottom}, label_of(node), ink, Align::left, size, 4);
      focus_ring();
      break;
    }
    case ct::hyperlink: {
      if (f.look.face) fill(b, *f.look.face);
      ShapedText shaped;
      const std::uint32_t link = f.look.ink.value_or(disabled ? kInkDisabled : kLink);
      const double x = text(b, label_of(node), link, Align::left, size, 0, &shaped);
      const std::int64_t under = b.top + (height_of(b) + static_cast<std::int64_t>(size)) / 2 + 1;
      push_clip(b);
      fill({static_cast<std::int64_t>(x), under, static_cast<std::int64_t>(x + shaped.width), under + 1}, link);
      pop_clip();
      focus_ring();
      break;
    }
    case ct::list_item:
    case kTreeItem:
    case kDataItem:
    case kTabItem: {
      const bool selected = flag(f.selected);
      if (type == kTabItem) {
        fill(b, face(selected ? 0xFFFFFF : kBarFace));
        outline(b, kButtonBorder);
        if (selected) fill({b.left + 1, b.bottom - 2, b.right - 1, b.bottom}, kAccent);
        text(b, label_of(node), ink, Align::centre, size);
      } else {
        fill(b, face(selected ? kItemSelected : 0xFFFFFF));
        text(b, label_of(node), ink, Align::left, size, 6);
      }
      focus_ring();
      break;
    }
    case ct::list:
    case kTree:
    case kTable:
    case kDataGrid: {
      fill(b, face(0xFFFFFF));
      outline(b, kButtonBorder);
      break;
    }
    case kHeader:
      if (node.children.empty() && !label_of(node).empty()) {
        // A page's heading: its text, large, on what lies below it.
        if (f.look.face) fill(b, *f.look.face);
        text(b, label_of(node), ink, Align::left, size_of(node, 18), 0);
        break;
      }
      [[fallthrough]];
    case kTab:
    case kToolBar:
    case kAppBar:
    case kStatusBar: {
      fill(b, face(kBarFace));
      if (type == kStatusBar) fill({b.left, b.top, b.right, b.top + 1}, kButtonBorder);
      break;
    }
    case kHeaderItem: {
      fill(b, face(kBarFace));
      fill({b.right - 1, b.top + 3, b.right, b.bottom - 3}, kButtonBorder);
      text(b, label_of(node), ink, Align::left, size);
      break;
    }
    case ct::menu_bar: {
      fill(b, face(0xFFFFFF));
      break;
    }
    case kMenu: {
      fill(b, face(kMenuFace));
      outline(b, kMenuBorder);
      break;
    }
    case ct::menu_item: {
      const bool open = f.collapsed == std::optional<bool>(false);
      if (open || focused) fill(b, kItemSelected);
      else if (f.look.face) fill(b, *f.look.face);
      const bool in_bar = parent && type_of(*parent) == ct::menu_bar;
      text(b, label_of(node), ink, in_bar ? Align::centre : Align::left, size, in_bar ? 2 : 8);
      break;
    }
    case ct::text: {
      if (f.look.face) fill(b, *f.look.face);
      const bool display = f.look.font_size.has_value() && *f.look.font_size >= 24;
      const std::u16string label = label_of(node);
      const std::int64_t line = static_cast<std::int64_t>(std::ceil(size * 1.4));
      if (!display && height_of(b) >= 2 * line) {
        wrapped(b, label, ink, size, line);
      } else {
        text(b, label, ink, display ? Align::right : Align::left, size, display ? 8 : 0);
      }
      break;
    }
    case kImage: {
      fill(b, face(kPlaceholder));
      outline(b, kPlaceholderInk);
      if (visible(b)) {
        push_clip(inset(b, 1));
        set_colour(cr_, kPlaceholderInk);
        cairo_set_line_width(cr_, 1.0);
        cairo_move_to(cr_, static_cast<double>(b.left), static_cast<double>(b.top));
        cairo_line_to(cr_, static_cast<double>(b.right), static_cast<double>(b.bottom));
        cairo_move_to(cr_, static_cast<double>(b.right), static_cast<double>(b.top));
        cairo_line_to(cr_, static_cast<double>(b.left), static_cast<double>(b.bottom));
        cairo_stroke(cr_);
        pop_clip();
      }
      const std::u16string label = label_of(node);
      if (!label.empty()) {
        const std::int64_t cy = b.top + height_of(b) / 2;
        const DeviceBox tag{b.left + 4, cy - 9, b.right - 4, cy + 9};
        fill(tag, kPlaceholder);
        text(tag, label, kPlaceholderInk, Align::centre, size, 2);
      }
      break;
    }
    case kProgressBar:
    case ct::slider:
    case kScrollBar: {
      const auto range = f.range.value_or(ElementFields::Range{});
      const double span = range.maximum - range.minimum;
      const double ratio = span > 0 ? (range.value - range.minimum) / span : 0.0;
      const double share = std::isfinite(ratio) ? std::clamp(ratio, 0.0, 1.0) : 0.0;
      if (type == kScrollBar) {
        const bool vertical = height_of(b) >= width_of(b);
        paint_scroll_bars(b, vertical ? share : 0, vertical ? 1 : 0, 0.25, vertical ? 0 : share, vertical ? 0 : 1, 0.25);
        break;
      }
      fill(b, face(kTrack));
      const std::uint32_t bar = disabled ? kInkDisabled : kAccent;
      if (type == kProgressBar) {
        fill({b.left, b.top, b.left + static_cast<std::int64_t>(static_cast<double>(width_of(b)) * share), b.bottom}, bar);
      } else {
        const std::int64_t mid = b.top + height_of(b) / 2;
        fill({b.left, mid - 1, b.right, mid + 1}, kThumb);
        const std::int64_t at = b.left + static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(width_of(b) - 8, 0)) * share);
        fill({at, b.top, at + 8, b.bottom}, bar);
      }
      focus_ring();
      break;
    }
    case kSpinner: {
      fill(b, face(kButtonFace));
      outline(b, kButtonBorder);
      fill({b.left + 1, b.top + height_of(b) / 2, b.right - 1, b.top + height_of(b) / 2 + 1}, kButtonBorder);
      break;
    }
    case kSeparator: {
      const bool vertical = height_of(b) > width_of(b);
      const std::int64_t mid = vertical ? b.left + width_of(b) / 2 : b.top + height_of(b) / 2;
      fill(vertical ? DeviceBox{mid, b.top, mid + 1, b.bottom} : DeviceBox{b.left, mid, b.right, mid + 1}, kButtonBorder);
      break;
    }
    case kToolTip: {
      fill(b, face(0xFFFFFF));
      outline(b, kMenuBorder);
      text(b, label_of(node), ink, Align::left, size);
      break;
    }
    case ct::group: {
      if (f.look.face) fill(b, *f.look.face);
      break;
    }
    default: {
      // Windows, panes and custom elements draw only a colour their
      // fixture gives; a scroll window's own element, its bars.
      if (f.look.face) fill(b, *f.look.face);
      if (node.window && node.window != window_.id) {
        const WindowState* w = world_.find(node.window);
        if (w != nullptr && w->behaviour == WindowBehaviour::scroll && w->uia.get() == &node) {
          const ScrollState& s = w->scroll;
          const double line = std::max(1, s.line_px);
          paint_scroll_bars(b, s.vertical.position * line, s.vertical.max * line, s.vertical.page * line,
                            s.horizontal.position * line, s.horizontal.max * line, s.horizontal.page * line);
        }
      }
      break;
    }
  }
}

void Painter::paint_tree(const ElementNode& root) {
  std::vector<Frame> stack;
  std::vector<Frame> popups;  // expanded menus, drawn after the rest
  std::vector<const ElementNode*> kids;
  // Text without a rectangle of its own sits in its parent's, one line
  // below the other.
  struct Flow {
    const ElementNode* parent = nullptr;
    std::int64_t next = 0;
  };
  std::vector<Flow> flows;
  const auto push_children = [&](const ElementNode& node, bool disabled) {
    children_of(node, kids);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, disabled, false});
  };
  push_children(root, false);
  for (;;) {
    if (stack.empty()) {
      if (popups.empty()) break;
      // A popup is drawn here, by itself: it is not deferred again.
      const Frame popup = popups.back();
      popups.pop_back();
      const auto b = box_of(*popup.node);
      if (b) {
        paint_element(*popup.node, type_of(*popup.node), *b, popup.disabled);
        log(*popup.node, *b);
      }
      push_children(*popup.node, popup.disabled);
      continue;
    }
    const Frame frame = stack.back();
    stack.pop_back();
    if (frame.leave) {
      pop_clip();
      continue;
    }
    const ElementNode& node = *frame.node;
    if (flag(node.fields.offscreen) || hidden_window(node)) continue;
    const ControlTypeId type = type_of(node);
    const bool disabled = frame.disabled || node.fields.enabled == std::optional<bool>(false) || disabled_window(node);
    if (type == kMenu) {
      popups.insert(popups.begin(), Frame{&node, disabled, false});
      continue;
    }
    std::optional<DeviceBox> b = box_of(node);
    if (!b && type == ct::text) {
      // Flows inside the nearest ancestor with a rectangle.
      for (auto up = node.parent.lock(); up; up = up->parent.lock()) {
        const auto pb = box_of(*up);
        if (!pb) continue;
        auto flow = std::find_if(flows.begin(), flows.end(), [&](const Flow& fl) { return fl.parent == up.get(); });
        if (flow == flows.end()) {
          flows.push_back({up.get(), pb->top + (type_of(*up) == kStatusBar ? 1 : 8)});
          flow = flows.end() - 1;
        }
        const std::int64_t line = static_cast<std::int64_t>(std::ceil(size_of(node, kTextSize) * 1.6));
        const std::int64_t top = flow->next;
        flow->next += line;
        const std::int64_t pad = type_of(*up) == kStatusBar ? 8 : 12;
        const DeviceBox flowed{pb->left + pad, top, pb->right - pad, std::min(pb->bottom, top + line)};
        if (!flowed.empty()) text(flowed, label_of(node), node.fields.look.ink.value_or(disabled ? kInkDisabled : kInk),
                                  Align::left, size_of(node, kTextSize), 0);
        break;
      }
    } else if (b) {
      paint_element(node, type, *b, disabled);
      log(node, *b);
    }
    // A scroll container's descendants show inside its viewport.
    const bool container = node.fields.scroll.has_value() && node.fields.rect.has_value() && b;
    if (container) {
      DeviceBox view = *b;
      if (node.fields.scroll->max_offset > 0) view.right -= kScrollBarWidth;
      if (node.fields.scroll->horizontal_max_offset > 0) view.bottom -= kScrollBarWidth;
      push_clip(view);
      stack.push_back({&node, disabled, true});
    }
    push_children(node, disabled);
  }
}

void Painter::paint_strokes() {
  if (window_.behaviour != WindowBehaviour::canvas || window_.strokes.empty()) return;
  push_clip(client_);
  set_colour(cr_, kInk);
  cairo_set_line_width(cr_, 2.0);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  const double ox = static_cast<double>(window_.rect.left + window_dx_);
  const double oy = static_cast<double>(window_.rect.top + window_dy_);
  for (const CanvasStroke& stroke : window_.strokes) {
    bool first = true;
    for (const Point& p : stroke.points) {
      const double x = std::clamp(ox + p.x, static_cast<double>(surface_.left - kFar), static_cast<double>(surface_.right + kFar));
      const double y = std::clamp(oy + p.y, static_cast<double>(surface_.top - kFar), static_cast<double>(surface_.bottom + kFar));
      if (first) cairo_move_to(cr_, x, y);
      else cairo_line_to(cr_, x, y);
      first = false;
    }
    if (stroke.points.size() == 1) cairo_rel_line_to(cr_, 0.01, 0);
    cairo_stroke(cr_);
  }
  pop_clip();
}

// The taskbar shows a button per window the person can switch to
// (`World::taskbar_buttons`), named as its accessibility tree names it (an
// overlay's text after the title); the foreground window's button is lit.
void Painter::paint_taskbar() {
  if (window_.class_name != u"Shell_TrayWnd") return;
  for (const World::TaskbarButton& shown : world_.taskbar_buttons(window_)) {
    const WindowState* w = shown.window;
    const DeviceBox button = device(shown.rect, false);
    // Lit while it or a window it owns (its dialog) is in front.
    bool front = false;
    const WindowState* up = world_.find(world_.foreground);
    for (std::size_t step = 0; up != nullptr && !front && step <= world_.windows.size(); ++step) {
      front = up->id == w->id;
      up = world_.find(up->owner);
    }
    fill(button, front ? kItemSelected : kButtonFace);
    outline(button, front ? kAccent : kButtonBorder);
    if (front) fill({button.left + 2, button.bottom - 3, button.right - 2, button.bottom - 1}, kAccent);
    text(button, taskbar_button_name(*w), w->minimized ? kInkInactive : kInk, Align::left, kTextSize, 10);
  }
}

void Painter::paint() {
  const ElementNode* root = window_.uia.get();
  paint_chrome(root != nullptr && has_title_bar_element(*root));
  paint_taskbar();
  if (root != nullptr) log(*root, client_);
  if (root != nullptr) {
    // Nothing of the tree shows outside the window's frame.
    push_clip(device(window_.frame.value_or(window_.rect), false));
    paint_tree(*root);
    pop_clip();
  }
  // A canvas's strokes lie over what its tree draws (its drawing area).
  paint_strokes();
}

}  // namespace

const ElementNode* PaintLog::owner_at(std::int64_t x, std::int64_t y) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->box.holds(x, y)) return it->node;
  }
  return nullptr;
}

void paint_window(const World& world, const WindowState& w, cairo_t* cr, DeviceBox surface, std::int64_t dx,
                  std::int64_t dy, PaintLog* log) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  Painter(world, w, cr, surface, dx, dy, log).paint();
  cairo_restore(cr);
}

}  // namespace zor::platform::sim::painter
