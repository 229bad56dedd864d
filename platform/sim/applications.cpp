#include "platform/sim/applications.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/fixture.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/host_drive.h"
#include "platform/sim/internal/layouts.h"
#include "platform/sim/scrolling.h"
#include "platform/text.h"
#include "platform/sim/internal/windows.h"

namespace zor::platform::sim {
namespace {

namespace wm = platform::window_message;

constexpr std::uint8_t kAppVkShift = 0x10;
constexpr std::uint8_t kAppVkControl = 0x11;
constexpr std::uint8_t kAppVkMenu = 0x12;
constexpr std::uint8_t kAppVkDelete = 0x2E;
// Walks up an element's ancestors stop here whatever the tree: fixtures
// nest far less deep.
constexpr int kAppMaxAncestors = 1 << 16;

// --- Shared pieces ---

// Whether the key is down in the key state of the window's thread, as
// GetKeyState answers it on that thread.
bool app_key_down(World& world, const WindowState& window, std::uint8_t vk) {
  const GuiThread* thread = find_gui_thread(world, window.thread);
  return thread != nullptr && (thread->input->keys[vk] & 0x80u) != 0;
}

// The screen point of a mouse message's client coordinates (the low and
// high words of lParam, signed).
Point app_mouse_point(const WindowState& window, std::int64_t lparam) {
  const auto x = static_cast<std::int16_t>(static_cast<std::uint64_t>(lparam) & 0xFFFFu);
  const auto y = static_cast<std::int16_t>((static_cast<std::uint64_t>(lparam) >> 16) & 0xFFFFu);
  return Point{window.rect.left + x, window.rect.top + y};
}

bool app_rect_holds(const Rect& r, Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Every element of a tree, in pre-order, iteratively: trees may be deep.
template <class Visit>
void app_visit_tree(const std::shared_ptr<ElementNode>& root, Visit visit) {
  if (!root) return;
  std::vector<std::shared_ptr<ElementNode>> stack{root};
  while (!stack.empty()) {
    std::shared_ptr<ElementNode> node = std::move(stack.back());
    stack.pop_back();
    if (node->removed) continue;
    if (!visit(node)) return;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
  }
}

std::shared_ptr<ElementNode> app_find_by_automation_id(const std::shared_ptr<ElementNode>& root,
                                                       std::u16string_view automation_id) {
  std::shared_ptr<ElementNode> found;
  app_visit_tree(root, [&](const std::shared_ptr<ElementNode>& node) {
    if (node->fields.automation_id && *node->fields.automation_id == automation_id) {
      found = node;
      return false;
    }
    return true;
  });
  return found;
}

bool app_element_enabled(const ElementNode& node) { return node.fields.enabled.value_or(true); }

// The editor frame an edit belongs to (its top-level window, when that is
// an editor), or null; and the editor's Save.
WindowState* app_editor_of(World& world, const WindowState& edit);
void app_editor_save(World& world, WindowState& frame);

// --- The edit control ---

std::size_t app_selection_length(const EditState& edit) { return edit.selection_end - edit.selection_start; }

// The selection inside the text, start first.
void app_normalise_selection(EditState& edit) {
  edit.selection_end = std::min(edit.selection_end, edit.text.size());
  edit.selection_start = std::min(edit.selection_start, edit.selection_end);
}

// Removes the selection; the caret stays where it began.
bool app_delete_selection(EditState& edit) {
  app_normalise_selection(edit);
  if (app_selection_length(edit) == 0) return false;
  edit.text.erase(edit.selection_start, app_selection_length(edit));
  edit.selection_end = edit.selection_start;
  return true;
}

// The units an insertion over the selection may add.
std::size_t app_room(const EditState& edit) {
  return kTypedLimit - std::min(kTypedLimit, edit.text.size() - app_selection_length(edit));
}

// Replaces the selection with `text`, the caret after it.
void app_replace_selection(EditState& edit, std::u16string_view text) {
  app_delete_selection(edit);
  edit.text.insert(edit.selection_start, text);
  edit.selection_start += text.size();
  edit.selection_end = edit.selection_start;
}

// Runs a change of the edit's text, kept for Undo when it changed
// anything: characters typed one after another are one change.
template <class Change>
void app_changing(EditState& edit, bool typing, Change change) {
  std::u16string before = edit.text;
  const std::size_t start = edit.selection_start;
  const std::size_t end = edit.selection_end;
  change();
  if (edit.text == before) return;
  if (!(typing && edit.typing_run && edit.undo_text)) {
    edit.undo_text = std::move(before);
    edit.undo_selection_start = start;
    edit.undo_selection_end = end;
  }
  edit.typing_run = typing;
}

// Undo: the text and selection before the last change come back, and the
// change becomes what a second Undo takes back.
void app_undo(EditState& edit) {
  if (!edit.undo_text) return;
  std::swap(edit.text, *edit.undo_text);
  std::swap(edit.selection_start, edit.undo_selection_start);
  std::swap(edit.selection_end, edit.undo_selection_end);
  edit.typing_run = false;
  app_normalise_selection(edit);
}

void app_select_all(EditState& edit) {
  edit.selection_start = 0;
  edit.selection_end = edit.text.size();
  edit.typing_run = false;
}

// A typed character (or the CR LF of Enter): all of it, or nothing when
// it does not fit.
void app_type(EditState& edit, std::u16string_view text) {
  app_normalise_selection(edit);
  if (text.size() > app_room(edit)) return;
  app_replace_selection(edit, text);
}

// Pasted text: cut to what fits, never between the halves of a surrogate
// pair.
void app_paste(World& world, EditState& edit) {
  std::optional<std::u16string> text = clipboard_text_for_paste(world);
  if (!text || text->empty()) return;
  app_normalise_selection(edit);
  std::size_t keep = std::min(text->size(), app_room(edit));
  if (keep < text->size() && keep > 0 && (*text)[keep - 1] >= 0xD800 && (*text)[keep - 1] <= 0xDBFF) --keep;
  app_changing(edit, false, [&] { app_replace_selection(edit, std::u16string_view(*text).substr(0, keep)); });
}

// The selection onto the clipboard; a cut also removes it once copied.
void app_copy(World& world, EditState& edit, bool cut) {
  app_normalise_selection(edit);
  if (app_selection_length(edit) == 0) return;
  const std::u16string_view selected =
      std::u16string_view(edit.text).substr(edit.selection_start, app_selection_length(edit));
  if (clipboard_copy_text(world, selected) && cut) app_changing(edit, false, [&] { app_delete_selection(edit); });
}

// The Delete key and the Delete command: the selection, else the unit (or
// line break) after the caret.
void app_delete_forward(EditState& edit) {
  app_changing(edit, false, [&] {
    app_normalise_selection(edit);
    const std::size_t caret = edit.selection_start;
    if (!app_delete_selection(edit) && caret < edit.text.size()) {
      edit.text.erase(caret, edit.text.compare(caret, 2, u"\r\n") == 0 ? 2 : 1);
    }
  });
}

void app_edit_character_now(EditState& edit, char16_t unit);

void app_edit_character(EditState& edit, char16_t unit) {
  app_changing(edit, true, [&] { app_edit_character_now(edit, unit); });
}

void app_edit_character_now(EditState& edit, char16_t unit) {
  app_normalise_selection(edit);
  if (unit == u'\b') {
    if (app_delete_selection(edit)) return;
    const std::size_t caret = edit.selection_start;
    if (caret == 0) return;
    // A line break goes whole.
    const std::size_t width = caret >= 2 && edit.text.compare(caret - 2, 2, u"\r\n") == 0 ? 2 : 1;
    edit.text.erase(caret - width, width);
    edit.selection_start = edit.selection_end = caret - width;
    return;
  }
  if (unit == u'\r') {
    app_type(edit, u"\r\n");
  } else if (unit == u'\t' || unit >= 0x20) {
    app_type(edit, std::u16string_view(&unit, 1));
  }
}

// WM_SETTEXT's text: the NUL-terminated UTF-16 text its lParam points at,
// in the sender's memory for the length of the call (null: no text). Read
// no further than one unit past what an edit holds.
std::optional<std::u16string> app_set_text_argument(std::int64_t lparam) {
  if (lparam == 0) return std::u16string();
  const auto* units = reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(lparam));
  std::u16string text;
  for (std::size_t i = 0; i <= kTypedLimit; ++i) {
    if (units[i] == u'\0') return text;
    text.push_back(units[i]);
  }
  return std::nullopt;
}

// WM_GETTEXT's copy: at most `capacity` - 1 units and a NUL into the
// sender's buffer; the units copied.
std::int64_t app_copy_text_out(std::u16string_view text, std::uint64_t capacity, std::int64_t lparam) {
  if (capacity == 0 || lparam == 0) return 0;
  auto* out = reinterpret_cast<char16_t*>(static_cast<std::uintptr_t>(lparam));
  const std::size_t n = std::min<std::uint64_t>(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = u'\0';
  return static_cast<std::int64_t>(n);
}

void app_upper_ascii(std::u16string& text) {
  for (char16_t& unit : text) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
}

bool app_is_edit_class(std::u16string_view name) {
  return name.size() == 4 && (name[0] | 0x20) == u'e' && (name[1] | 0x20) == u'd' && (name[2] | 0x20) == u'i' &&
         (name[3] | 0x20) == u't';
}

// The combo box whose edit field `edit` is, or null.
WindowState* app_combo_of_edit(World& world, const WindowState& edit) {
  WindowState* parent = world.find(edit.parent);
  return parent != nullptr && parent->behaviour == WindowBehaviour::combo ? parent : nullptr;
}

// A combo's notification to its parent window (logged there), as the
// control sends it itself; nothing without a parent.
void app_combo_notify(World& world, const WindowState& combo, std::uint16_t code) {
  if (!combo.parent || combo.parent == world.desktop) return;
  const std::uint64_t wparam = (std::uint64_t{code} << 16) | (static_cast<std::uint32_t>(combo.control_id) & 0xFFFFu);
  deliver(world, platform::Message{combo.parent, wm::command, wparam, static_cast<std::int64_t>(combo.id.value)});
}

// Text was written into an edit field: inside a combo box the application
// may rewrite it, and typing (EM_REPLACESEL) makes the combo tell its
// parent CBN_EDITCHANGE.
void app_combo_edit_written(World& world, WindowState& edit, bool typed) {
  WindowState* combo = app_combo_of_edit(world, edit);
  if (combo == nullptr) return;
  if (combo->combo.rewrite_upper) app_upper_ascii(edit.edit.text);
  if (typed) app_combo_notify(world, *combo, combo_notification::edit_change);
}

// One of the edit commands its menus offer, by the item's name.
void app_edit_command(World& world, EditState& edit, std::u16string_view name) {
  if (name == u"Undo") {
    app_undo(edit);
  } else if (name == u"Cut" || name == u"Copy") {
    app_copy(world, edit, name == u"Cut");
  } else if (name == u"Paste") {
    app_paste(world, edit);
  } else if (name == u"Delete") {
    // The context menu's Delete removes the selection only.
    app_changing(edit, false, [&] { app_delete_selection(edit); });
  } else if (name == u"Select All") {
    app_select_all(edit);
  }
}

// --- An edit control's context menu ---

constexpr std::uint8_t kAppVkEscape = 0x1B;
constexpr std::int32_t kMenuWidth = 200;
constexpr std::int32_t kMenuItemHeight = 24;
constexpr std::int32_t kMenuPadding = 4;

struct MenuChoice {
  std::u16string_view name;
  std::string_view label;
};
constexpr MenuChoice kEditMenu[] = {{u"Undo", "Undo"},     {u"Cut", "Cut"},       {u"Copy", "Copy"},
                                    {u"Paste", "Paste"},   {u"Delete", "Delete"}, {u"Select All", "Select All"}};

void app_close_menu(World& world, WindowId menu) {
  if (world.find(menu) != nullptr) world.destroy(menu);
}

// Every open context menu closes (a click elsewhere, a new menu).
void app_close_menus(World& world, WindowId except = {}) {
  std::vector<WindowId> open;
  for (const auto& [id, w] : world.windows) {
    if (w.behaviour == WindowBehaviour::menu && id != except) open.push_back(id);
  }
  for (const WindowId id : open) app_close_menu(world, id);
}

// Opens the edit's context menu with its top-left at the screen point (kept
// on the desktop): a top-level pop-up of the edit's thread, above the
// others, that never takes the activation, its items enabled as the edit's
// state allows.
void app_open_edit_menu(World& world, WindowState& edit, Point at) {
  app_close_menus(world);
  const std::int32_t height = kMenuPadding * 2 + kMenuItemHeight * static_cast<std::int32_t>(std::size(kEditMenu));
  std::int64_t x = at.x;
  std::int64_t y = at.y;
  if (const WindowState* desktop = world.find(world.desktop)) {
    x = std::clamp<std::int64_t>(x, desktop->rect.left, std::max<std::int64_t>(desktop->rect.left, desktop->rect.right - kMenuWidth));
    y = std::clamp<std::int64_t>(y, desktop->rect.top, std::max<std::int64_t>(desktop->rect.top, desktop->rect.bottom - height));
  }
  const bool selection = app_selection_length(edit.edit) > 0;
  const bool text = !edit.edit.text.empty();
  Json items = Json::array();
  std::int64_t top = y + kMenuPadding;
  for (const MenuChoice& choice : kEditMenu) {
    const bool enabled = choice.name == u"Undo"                             ? edit.edit.undo_text.has_value()
                         : choice.name == u"Cut" || choice.name == u"Copy" ? selection
                         : choice.name == u"Delete"                         ? selection
                         : choice.name == u"Select All"                     ? text
                                                                            : true;
    items.push_back(Json{{"control_type", "MenuItem"},
                         {"name", std::string(choice.label)},
                         {"enabled", enabled},
                         {"rect", Json::array({x + kMenuPadding, top, x + kMenuWidth - kMenuPadding, top + kMenuItemHeight})},
                         {"patterns", Json::array({"Invoke"})}});
    top += kMenuItemHeight;
  }
  const Json rect = Json::array({x, y, x + kMenuWidth, y + height});
  const Json fixture{{"class", "#32768"},
                     {"title", ""},
                     {"pid", edit.pid},
                     {"thread", edit.thread},
                     {"style", Json::array({"popup"})},
                     {"ex_style", Json::array({"topmost", "tool_window", "no_activate"})},
                     {"rect", rect},
                     {"content", Json{{"client", "#F9F9F9"}}},
                     {"uia", Json{{"control_type", "Menu"}, {"name", "Context"}, {"rect", rect}, {"children", items}}}};
  const WindowId edit_id = edit.id;
  auto made = add_window(world, fixture, world.desktop, true);
  if (!made) return;
  if (WindowState* menu = world.find(*made)) {
    menu->behaviour = WindowBehaviour::menu;
    menu->menu_target = edit_id;
  }
}

// A choice of the menu acts on its edit, then the menu closes.
void app_menu_choose(World& world, WindowState& menu, const ElementNode& item) {
  if (!app_element_enabled(item) || !item.fields.name) return;
  const std::u16string name = *item.fields.name;
  const WindowId menu_id = menu.id;
  if (WindowState* target = world.find(menu.menu_target); target != nullptr && target->behaviour == WindowBehaviour::edit) {
    app_edit_command(world, target->edit, name);
  }
  app_close_menu(world, menu_id);
}

std::int64_t app_menu_read(World& world, WindowState& menu, const platform::Message& message) {
  switch (message.message) {
    case wm::left_button_up:
    case wm::right_button_up: {
      const Point at = app_mouse_point(menu, message.lparam);
      std::shared_ptr<ElementNode> chosen;
      app_visit_tree(menu.uia, [&](const std::shared_ptr<ElementNode>& node) {
        if (node->fields.control_type == uia_control_type::menu_item && node->fields.rect &&
            app_rect_holds(*node->fields.rect, at)) {
          chosen = node;
          return false;
        }
        return true;
      });
      if (chosen) app_menu_choose(world, menu, *chosen);
      return 0;
    }
    case wm::key_down:
      if (message.wparam == kAppVkEscape) app_close_menu(world, menu.id);
      return 0;
    default:
      return 0;
  }
}

WindowId app_open_menu_of(const World& world, WindowId edit) {
  for (const auto& [id, w] : world.windows) {
    if (w.behaviour == WindowBehaviour::menu && w.menu_target == edit) return id;
  }
  return {};
}

std::int64_t app_edit_read(World& world, WindowState& window, const platform::Message& message,
                           QueueItem::Origin origin) {
  EditState& edit = window.edit;
  switch (message.message) {
    case wm::character: {
      const auto unit = static_cast<char16_t>(message.wparam & 0xFFFFu);
      ++edit.characters_read;
      const bool taken = !edit.input.take || edit.characters_read <= *edit.input.take;
      if (edit.characters.size() >= kEditCharacterLogLimit) edit.characters.erase(edit.characters.begin());
      edit.characters.push_back({world.reading_at.value_or(world.clock.now()), unit, taken});
      if (taken) app_edit_character(edit, unit);
      return 0;
    }
    case app_message::paste:
      app_paste(world, edit);
      return 0;
    case app_message::copy:
    case app_message::cut:
      app_copy(world, edit, message.message == app_message::cut);
      return 0;
    case app_message::set_text: {
      const auto text = app_set_text_argument(message.lparam);
      if (!text || !edit_replace_text(edit, *text)) return 0;
      app_combo_edit_written(world, window, false);
      return 1;
    }
    case wm::get_text_length:
      return static_cast<std::int64_t>(edit.text.size());
    case wm::get_text:
      return app_copy_text_out(edit.text, message.wparam, message.lparam);
    case wm::edit_get_selection: {
      // Positions past 65535 read as 65535 in the answer's 16-bit halves.
      const auto half = [](std::size_t at) { return static_cast<std::int64_t>(std::min<std::size_t>(at, 0xFFFF)); };
      return half(edit.selection_start) | (half(edit.selection_end) << 16);
    }
    case wm::edit_set_selection: {
      // wParam the start, lParam the end; -1 as the end selects to the end,
      // -1 as the start removes the selection.
      const auto start = static_cast<std::int64_t>(message.wparam);
      const std::int64_t end = message.lparam;
      const auto size = static_cast<std::int64_t>(edit.text.size());
      if (start == -1) {
        edit.selection_start = edit.selection_end;
        return 1;
      }
      const std::int64_t a = std::clamp<std::int64_t>(start, 0, size);
      const std::int64_t b = end < 0 ? size : std::clamp<std::int64_t>(end, 0, size);
      edit.selection_start = static_cast<std::size_t>(std::min(a, b));
      edit.selection_end = static_cast<std::size_t>(std::max(a, b));
      return 1;
    }
    case wm::edit_replace_selection: {
      const auto text = app_set_text_argument(message.lparam);
      if (!text) return 0;
      app_normalise_selection(edit);
      std::size_t keep = std::min(text->size(), app_room(edit));
      app_changing(edit, false, [&] { app_replace_selection(edit, std::u16string_view(*text).substr(0, keep)); });
      app_combo_edit_written(world, window, true);
      return 0;
    }
    case wm::right_button_up:
      // The edit's own context menu, at the pointer.
      app_open_edit_menu(world, window, app_mouse_point(window, message.lparam));
      return 0;
    case app_message::context_menu: {
      const auto lparam = static_cast<std::uint32_t>(message.lparam);
      const Point at = lparam == 0xFFFFFFFFu
                           ? Point{window.rect.left + 8, window.rect.top + 8}
                           : Point{static_cast<std::int16_t>(lparam & 0xFFFFu), static_cast<std::int16_t>(lparam >> 16)};
      app_open_edit_menu(world, window, at);
      return 0;
    }
    case wm::key_down:
      if (message.wparam == kAppVkEscape) {
        if (const WindowId menu = app_open_menu_of(world, window.id)) {
          app_close_menu(world, menu);
          return 0;
        }
      }
      break;
    default:
      return 0;
  }
  // What the edit does with the key itself: its Ctrl shortcuts ask the
  // key state of its thread, which posted modifier messages never change.
  const bool ctrl = app_key_down(world, window, kAppVkControl);
  const bool shift = app_key_down(world, window, kAppVkShift);
  const bool alt = app_key_down(world, window, kAppVkMenu);
  const std::uint64_t vk = message.wparam;
  if (ctrl && !alt && vk == 'V') {
    app_paste(world, edit);
  } else if (ctrl && !alt && (vk == 'C' || vk == 'X')) {
    app_copy(world, edit, vk == 'X');
  } else if (ctrl && !alt && vk == 'A') {
    app_select_all(edit);
  } else if (ctrl && !alt && vk == 'Z') {
    app_undo(edit);
  } else if (ctrl && !alt && vk == 'S') {
    // The editor's accelerator, read by its message loop before the edit.
    if (WindowState* frame = app_editor_of(world, window)) app_editor_save(world, *frame);
  } else if (vk == kAppVkDelete && !ctrl && !shift && !alt) {
    app_delete_forward(edit);
  }
  // A posted key down goes through the thread's TranslateMessage as any
  // queued one does: the character its key types in the thread's layout
  // and key state follows it.
  if (origin != QueueItem::Origin::posted || ctrl || alt || vk > 0xFF) return 0;
  const GuiThread* thread = find_gui_thread(world, window.thread);
  if (thread == nullptr) return 0;
  const auto typed = layout_character(thread->layout, static_cast<std::uint8_t>(vk), shift);
  if (!typed) return 0;
  deliver(world, platform::Message{window.id, wm::character, *typed, message.lparam}, origin);
  return 0;
}

// --- The combo box ---

WindowState* app_combo_edit_child(World& world, const WindowState& combo) {
  for (WindowId child : combo.children) {
    WindowState* c = world.find(child);
    if (c != nullptr && c->behaviour == WindowBehaviour::edit && app_is_edit_class(c->class_name)) return c;
  }
  return nullptr;
}

bool app_combo_readable(const ComboState& combo, std::int64_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < combo.items.size() &&
         !combo.unreadable[static_cast<std::size_t>(index)];
}

bool app_ascii_equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::int64_t app_combo_read(World& world, WindowState& window, const platform::Message& message) {
  ComboState& combo = window.combo;
  const auto count = static_cast<std::int64_t>(combo.items.size());
  switch (message.message) {
    case wm::combo_get_count:
      return count;
    case wm::combo_get_selection:
      return combo.selected;
    case wm::combo_set_selection: {
      const auto index = static_cast<std::int64_t>(message.wparam);
      if (index < 0 || index >= count) {
        combo.selected = -1;
        return kComboError;
      }
      combo.selected = index;
      // An editable combo shows the chosen option in its edit field.
      if (combo.kind != 3) {
        if (WindowState* edit = app_combo_edit_child(world, window)) {
          (void)edit_replace_text(edit->edit, combo.items[static_cast<std::size_t>(index)]);
        } else {
          combo.text = combo.items[static_cast<std::size_t>(index)];
        }
      }
      return index;
    }
    case wm::combo_find_string_exact: {
      // The search starts after wParam's option and wraps; ASCII case is
      // ignored, as the system's comparison does.
      const auto text = app_set_text_argument(message.lparam);
      if (!text || count == 0) return kComboError;
      const auto after = static_cast<std::int64_t>(message.wparam);
      const std::int64_t first = after < 0 || after >= count ? 0 : after + 1;
      for (std::int64_t step = 0; step < count; ++step) {
        const std::int64_t i = (first + step) % count;
        if (app_combo_readable(combo, i) && app_ascii_equal_ignoring_case(combo.items[static_cast<std::size_t>(i)], *text)) {
          return i;
        }
      }
      return kComboError;
    }
    case wm::combo_get_lb_text_length: {
      const auto index = static_cast<std::int64_t>(message.wparam);
      if (!app_combo_readable(combo, index)) return kComboError;
      return static_cast<std::int64_t>(combo.items[static_cast<std::size_t>(index)].size());
    }
    case wm::combo_get_lb_text: {
      // The buffer is the sender's, as large as CB_GETLBTEXTLEN said.
      const auto index = static_cast<std::int64_t>(message.wparam);
      if (!app_combo_readable(combo, index) || message.lparam == 0) return kComboError;
      const std::u16string& item = combo.items[static_cast<std::size_t>(index)];
      return app_copy_text_out(item, item.size() + 1, message.lparam);
    }
    case app_message::set_text: {
      const auto text = app_set_text_argument(message.lparam);
      if (!text) return 0;
      if (combo.kind == 3) return 0;  // a drop-down list shows only its options
      if (WindowState* edit = app_combo_edit_child(world, window)) {
        if (!edit_replace_text(edit->edit, *text)) return 0;
        if (combo.rewrite_upper) app_upper_ascii(edit->edit.text);
        return 1;
      }
      combo.text = *text;
      if (combo.rewrite_upper) app_upper_ascii(combo.text);
      return 1;
    }
    case wm::get_text_length:
      return static_cast<std::int64_t>(combo_shown_text(world, window).size());
    case wm::get_text:
      return app_copy_text_out(combo_shown_text(world, window), message.wparam, message.lparam);
    default:
      return 0;
  }
}

// --- The dialog ---

void app_close_dialog(World& world, WindowState& dialog) {
  dialog.shown = false;
  WindowState* owner = world.find(dialog.owner);
  if (owner != nullptr) owner->enabled = true;
  // Activation goes back to the owner.
  if (world.foreground == dialog.id) change_foreground(world, owner != nullptr ? owner->id : WindowId{});
}

// A button of a dialog was clicked: the dialog closes.
void app_button_clicked(World& world, const WindowState& button) {
  if (!button.enabled) return;
  WindowState* parent = world.find(button.parent);
  if (parent != nullptr && parent->behaviour == WindowBehaviour::dialog) app_close_dialog(world, *parent);
}

std::int64_t app_button_read(World& world, WindowState& w, const platform::Message& message) {
  const bool mouse = message.message >= wm::mouse_first && message.message <= wm::mouse_last;
  // A double-click message is the second press of a double click: it
  // counts as a click, and as a double click when it follows a click of
  // the same button.
  std::size_t button = 3;
  bool double_click = false;
  switch (message.message) {
    case wm::left_button_down: button = 0; break;
    case wm::right_button_down: button = 1; break;
    case wm::middle_button_down: button = 2; break;
    case wm::left_button_double_click: button = 0; double_click = true; break;
    case wm::right_button_double_click: button = 1; double_click = true; break;
    case wm::middle_button_double_click: button = 2; double_click = true; break;
    default: break;
  }
  if (button < 3) {
    ++w.clicks[button];
    static constexpr std::uint32_t kUps[] = {wm::left_button_up, wm::right_button_up, wm::middle_button_up};
    if (double_click && w.last_button_message == kUps[button]) ++w.double_clicks[button];
  }
  // A left press released over the button (its client area) clicks it;
  // so does BM_CLICK.
  const bool pressed = w.last_button_message == wm::left_button_down ||
                       w.last_button_message == wm::left_button_double_click;
  const bool released_inside = message.message == wm::left_button_up && pressed &&
                               app_rect_holds(w.rect, app_mouse_point(w, message.lparam));
  if (mouse && message.message != wm::mouse_move) w.last_button_message = message.message;
  if (released_inside || message.message == app_message::button_click) app_button_clicked(world, w);
  return 0;
}

// --- The calculator ---

// A button's command: '0' to '9', '+', '-', '*', '/', '=' or 'C' (Clear);
// 0 for anything else.
char16_t app_calculator_command(std::u16string_view automation_id) {
  static constexpr std::pair<std::u16string_view, char16_t> kButtons[] = {
      {u"num0Button", u'0'},     {u"num1Button", u'1'},      {u"num2Button", u'2'},     {u"num3Button", u'3'},
      {u"num4Button", u'4'},     {u"num5Button", u'5'},      {u"num6Button", u'6'},     {u"num7Button", u'7'},
      {u"num8Button", u'8'},     {u"num9Button", u'9'},      {u"plusButton", u'+'},     {u"minusButton", u'-'},
      {u"multiplyButton", u'*'}, {u"divideButton", u'/'},    {u"equalButton", u'='},    {u"clearButton", u'C'},
  };
  for (const auto& [id, command] : kButtons) {
    if (id == automation_id) return command;
  }
  return 0;
}

std::u16string_view app_calculator_button_id(char16_t command) {
  static constexpr std::u16string_view kDigits[] = {u"num0Button", u"num1Button", u"num2Button", u"num3Button",
                                                    u"num4Button", u"num5Button", u"num6Button", u"num7Button",
                                                    u"num8Button", u"num9Button"};
  if (command >= u'0' && command <= u'9') return kDigits[command - u'0'];
  switch (command) {
    case u'+': return u"plusButton";
    case u'-': return u"minusButton";
    case u'*': return u"multiplyButton";
    case u'/': return u"divideButton";
    case u'=': return u"equalButton";
    case u'C': return u"clearButton";
    default: return {};
  }
}

// The command a typed character gives: digits, the operators, '=' and
// Enter for Equals, Escape for Clear.
char16_t app_calculator_key(char16_t unit) {
  if ((unit >= u'0' && unit <= u'9') || unit == u'+' || unit == u'-' || unit == u'*' || unit == u'/' || unit == u'=') {
    return unit;
  }
  if (unit == u'\r') return u'=';
  if (unit == 0x1B) return u'C';
  return 0;
}

std::u16string app_ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Digits grouped by three with commas, as the calculator shows them.
std::u16string app_grouped(std::string_view digits) {
  std::u16string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(u',');
    out.push_back(static_cast<char16_t>(digits[i]));
  }
  return out;
}

// A result as the calculator shows it: at most 16 digits, grouped; 1e16
// and more, and anything too small for 16 decimals, in scientific form
// ("1.e+16", "1.5e-17").
std::u16string app_format_result(long double value) {
  if (value == 0) return u"0";
  const bool negative = value < 0;
  const long double magnitude = negative ? -value : value;
  // Significant digits and the decimal exponent after rounding to `digits`.
  const auto split = [&](int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*Le", digits - 1, magnitude);
    const std::string text = buffer;
    const std::size_t e = text.find('e');
    std::string mantissa;
    for (std::size_t i = 0; i < e; ++i) {
      if (text[i] != '.') mantissa.push_back(text[i]);
    }
    return std::pair{mantissa, std::atoi(text.c_str() + e + 1)};
  };
  auto [mantissa, exponent] = split(16);
  if (exponent < 0 && exponent >= -16) std::tie(mantissa, exponent) = split(17 + exponent);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  std::u16string out = negative ? u"-" : u"";
  if (exponent >= 16 || exponent < -16) {
    out += app_ascii(mantissa.substr(0, 1)) + u"." + app_ascii(mantissa.substr(1)) + u"e" +
           (exponent < 0 ? u"-" : u"+") + app_ascii(std::to_string(std::abs(exponent)));
    return out;
  }
  if (exponent < 0) {
    return out + u"0." + std::u16string(static_cast<std::size_t>(-exponent - 1), u'0') + app_ascii(mantissa);
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (mantissa.size() <= whole) return out + app_grouped(mantissa + std::string(whole - mantissa.size(), '0'));
  return out + app_grouped(mantissa.substr(0, whole)) + u"." + app_ascii(mantissa.substr(whole));
}

std::u16string app_calculator_display(const CalculatorState& calculator) {
  if (calculator.error) return *calculator.error;
  if (calculator.typing) {
    return app_grouped(std::string(calculator.entry.begin(), calculator.entry.end()));
  }
  return calculator.entry;
}

// The display element's name follows the display.
void app_show_display(WindowState& window) {
  if (auto display = app_find_by_automation_id(window.uia, kCalculatorDisplayId)) {
    display->fields.name = u"Display is " + app_calculator_display(window.calculator);
  }
}

// In an error the operator buttons are disabled until a digit, Equals or
// Clear starts afresh.
void app_enable_operators(WindowState& window, bool enabled) {
  for (const char16_t op : {u'+', u'-', u'*', u'/'}) {
    if (auto button = app_find_by_automation_id(window.uia, app_calculator_button_id(op))) {
      button->fields.enabled = enabled;
    }
  }
}

void app_show_result(CalculatorState& calculator, long double value) {
  calculator.value = value == 0 ? 0 : value;  // no "-0"
  calculator.entry = app_format_result(calculator.value);
  calculator.typing = false;
}

// a op b, or the error text the calculator shows instead.
std::variant<long double, std::u16string> app_compute(long double a, char16_t op, long double b) {
  long double result = 0;
  switch (op) {
    case u'+': result = a + b; break;
    case u'-': result = a - b; break;
    case u'*': result = a * b; break;
    default:
      if (b == 0) return std::u16string(a == 0 ? u"Result is undefined" : u"Cannot divide by zero");
      result = a / b;
      break;
  }
  if (!std::isfinite(result)) return std::u16string(u"Overflow");
  return result;
}

// Applies a computation's outcome; false after an error.
bool app_take_outcome(WindowState& window, const std::variant<long double, std::u16string>& outcome) {
  CalculatorState& calculator = window.calculator;
  if (const auto* error = std::get_if<std::u16string>(&outcome)) {
    calculator = CalculatorState{};
    calculator.error = *error;
    calculator.entry = *error;
    app_enable_operators(window, false);
    return false;
  }
  app_show_result(calculator, std::get<long double>(outcome));
  return true;
}

void app_calculator_reset(WindowState& window) {
  window.calculator = CalculatorState{};
  app_enable_operators(window, true);
}

void app_calculator_act(WindowState& window, char16_t command) {
  // A button that is disabled does nothing, whichever way it is pressed.
  if (auto button = app_find_by_automation_id(window.uia, app_calculator_button_id(command));
      button && !app_element_enabled(*button)) {
    return;
  }
  CalculatorState& c = window.calculator;
  if (command >= u'0' && command <= u'9') {
    if (c.error) app_calculator_reset(window);
    if (!c.typing) {
      c.entry = u"0";
      c.typing = true;
    }
    if (c.entry == u"0") c.entry.clear();
    if (c.entry.size() < 16) c.entry.push_back(command);
    if (c.entry.empty()) c.entry = u"0";
    c.value = 0;
    for (const char16_t digit : c.entry) c.value = c.value * 10 + (digit - u'0');
    if (c.pending != 0) c.operand_typed = true;
  } else if (command == u'C') {
    app_calculator_reset(window);
  } else if (command == u'=') {
    if (c.error) {
      app_calculator_reset(window);
    } else if (c.pending != 0) {
      const char16_t op = c.pending;
      const long double operand = c.value;
      if (app_take_outcome(window, app_compute(c.accumulator, op, operand))) {
        c.last_operation = op;
        c.last_operand = operand;
        c.pending = 0;
        c.operand_typed = false;
      }
    } else if (c.last_operation != 0) {
      const char16_t op = c.last_operation;
      const long double operand = c.last_operand;
      if (app_take_outcome(window, app_compute(c.value, op, operand))) {
        c.last_operation = op;
        c.last_operand = operand;
      }
    } else {
      app_show_result(c, c.value);
    }
  } else if (!c.error) {
    // An operator: the waiting one is worked out first when its second
    // operand was typed; right after another operator it takes its place.
    if (c.pending != 0 && c.operand_typed) {
      if (!app_take_outcome(window, app_compute(c.accumulator, c.pending, c.value))) {
        app_show_display(window);
        return;
      }
    }
    c.accumulator = c.value;
    c.pending = command;
    c.operand_typed = false;
    app_show_result(c, c.value);
  }
  app_show_display(window);
}

// The calculator button under a screen point: an element of the window's
// own tree with a button's automation id and a rectangle holding the point.
std::shared_ptr<ElementNode> app_calculator_button_at(const WindowState& window, Point point) {
  std::shared_ptr<ElementNode> found;
  app_visit_tree(window.uia, [&](const std::shared_ptr<ElementNode>& node) {
    if (node->fields.rect && app_rect_holds(*node->fields.rect, point) && node->fields.automation_id &&
        app_calculator_command(*node->fields.automation_id) != 0) {
      found = node;
      return false;
    }
    return true;
  });
  return found;
}

std::int64_t app_calculator_read(World& world, WindowState& window, const platform::Message& message,
                                 QueueItem::Origin origin) {
  switch (message.message) {
    case wm::key_down: {
      // Ctrl+C copies the number shown, as typed digits without grouping.
      const bool ctrl = app_key_down(world, window, kAppVkControl);
      const bool alt = app_key_down(world, window, kAppVkMenu);
      if (origin == QueueItem::Origin::posted || !ctrl || alt || message.wparam != 'C') return 0;
      if (window.calculator.error) return 0;
      std::u16string number;
      for (const char16_t unit : app_calculator_display(window.calculator)) {
        if (unit != u',') number.push_back(unit);
      }
      (void)clipboard_copy_text(world, number);
      return 0;
    }
    case wm::left_button_down:
    case wm::left_button_double_click:
      window.calculator.pressed = app_calculator_button_at(window, app_mouse_point(window, message.lparam));
      return 0;
    case wm::left_button_up: {
      const std::shared_ptr<ElementNode> pressed = window.calculator.pressed.lock();
      window.calculator.pressed.reset();
      const auto released = app_calculator_button_at(window, app_mouse_point(window, message.lparam));
      if (pressed && pressed == released && app_element_enabled(*released)) {
        app_calculator_act(window, app_calculator_command(*released->fields.automation_id));
      }
      return 0;
    }
    case wm::character:
      // The app reads the keyboard from the input stream only.
      if (origin == QueueItem::Origin::posted) return 0;
      if (const char16_t command = app_calculator_key(static_cast<char16_t>(message.wparam & 0xFFFFu))) {
        app_calculator_act(window, command);
      }
      return 0;
    default:
      return 0;
  }
}

// A canvas draws one stroke per press: the press starts it, moves while it
// is open add their points, the release of its button ends it. The point
// is the message's client position (signed 16-bit words).
std::int64_t app_canvas_read(WindowState& window, const platform::Message& message, QueueItem::Origin origin) {
  namespace wm = window_message;
  const char* button = nullptr;
  bool down = false;
  switch (message.message) {
    case wm::left_button_down: button = "left"; down = true; break;
    case wm::right_button_down: button = "right"; down = true; break;
    case wm::middle_button_down: button = "middle"; down = true; break;
    case wm::left_button_up: button = "left"; break;
    case wm::right_button_up: button = "right"; break;
    case wm::middle_button_up: button = "middle"; break;
    case wm::mouse_move: break;
    default: return 0;
  }
  const auto lparam = static_cast<std::uint32_t>(message.lparam);
  const Point at{static_cast<std::int16_t>(lparam & 0xFFFFu), static_cast<std::int16_t>(lparam >> 16)};
  CanvasStroke* open = !window.strokes.empty() && !window.strokes.back().done ? &window.strokes.back() : nullptr;
  if (down) {
    if (open != nullptr) open->done = true;  // a press without its release ends the stroke before it
    const char* input = origin == QueueItem::Origin::posted  ? "posted"
                        : origin == QueueItem::Origin::pen   ? "pen"
                        : origin == QueueItem::Origin::touch ? "touch"
                                                             : "input";
    if (window.strokes.size() >= kCanvasStrokeLimit) window.strokes.erase(window.strokes.begin());
    window.strokes.push_back(CanvasStroke{input, button, {at}, false});
    return 0;
  }
  if (open == nullptr) return 0;
  if (open->points.size() < kCanvasStrokePointLimit) open->points.push_back(at);
  if (button != nullptr && open->button == button) open->done = true;
  return 0;
}

// --- The document editor ---

// Bytes an editor reads of a file: what the most its edit holds takes in
// UTF-8, with a byte order mark.
constexpr std::size_t kEditorReadLimit = kTypedLimit * 3 + 3;

WindowState* app_editor_of(World& world, const WindowState& edit) {
  const WindowState* at = &edit;
  for (int step = 0; at != nullptr && !world.is_top_level(*at) && step < kAppMaxAncestors; ++step) {
    at = world.find(at->parent);
  }
  if (at == nullptr || at->behaviour != WindowBehaviour::editor) return nullptr;
  return world.find(at->id);
}

// The editor's edit: its first edit window, children in their order.
WindowState* app_editor_edit(World& world, const WindowState& frame) {
  std::vector<WindowId> pending(frame.children.rbegin(), frame.children.rend());
  for (std::size_t seen = 0; !pending.empty() && seen <= world.windows.size(); ++seen) {
    WindowState* w = world.find(pending.back());
    pending.pop_back();
    if (w == nullptr) continue;
    if (w->behaviour == WindowBehaviour::edit) return w;
    pending.insert(pending.end(), w->children.rbegin(), w->children.rend());
  }
  return nullptr;
}

// A file's bytes as an editor shows them: UTF-16 after a UTF-16 byte order
// mark, else UTF-8 (its mark dropped; an invalid sequence shows as U+FFFD).
std::u16string app_editor_decode(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return utf8_to_utf16(bytes);
}

// The title's and the tree's names follow the document's name.
void app_editor_retitle(WindowState& frame, const std::u16string& title) {
  const std::u16string old = frame.title;
  frame.title = title;
  app_visit_tree(frame.uia, [&](const std::shared_ptr<ElementNode>& node) {
    if (node->fields.name && *node->fields.name == old) node->fields.name = title;
    return true;
  });
}

std::u16string app_document_name(std::u16string_view path) {
  const auto cut = path.find_last_of(u"\\/");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// Opens a document: its text in the edit, its name in the title. A file
// that does not exist yet opens empty under its name (Save makes it); one
// that cannot be read, or holds more than the edit does, is not opened, so
// a Save can never write a part of it back.
bool app_editor_open(World& world, WindowState& frame, const std::u16string& path) {
  WindowState* edit = app_editor_edit(world, frame);
  if (edit == nullptr) return false;
  std::u16string text;
  auto bytes = read_document(world, path, kEditorReadLimit);
  if (bytes) {
    if (bytes->size() > kEditorReadLimit) return false;
    text = app_editor_decode(*bytes);
    if (text.size() > kTypedLimit) return false;
  } else if (bytes.error().code != os_error::file_not_found) {
    return false;
  }
  (void)edit_replace_text(edit->edit, text);
  frame.editor.document = path;
  app_editor_retitle(frame, app_document_name(path) + u" - " + frame.editor.program_name);
  return true;
}

void app_editor_save(World& world, WindowState& frame) {
  if (!frame.editor.document) return;
  const WindowState* edit = app_editor_edit(world, frame);
  if (edit == nullptr) return;
  (void)write_document(world, *frame.editor.document, utf16_to_utf8(edit->edit.text));
}

// What its menus' commands do: the edit commands act on its edit, Save
// writes the document.
void app_editor_command(World& world, WindowState& frame, std::u16string_view name) {
  if (name == u"Save") {
    app_editor_save(world, frame);
    return;
  }
  if (WindowState* edit = app_editor_edit(world, frame)) app_edit_command(world, edit->edit, name);
}

// A menu of the editor opens: its items are enabled as the editor's state
// allows (as its WM_INITMENUPOPUP does).
void app_editor_menu_opened(World& world, WindowState& frame, ElementNode& menu) {
  const WindowState* edit = app_editor_edit(world, frame);
  const bool selection = edit != nullptr && edit->edit.selection_end > edit->edit.selection_start;
  const bool undo = edit != nullptr && edit->edit.undo_text.has_value();
  const bool pasted = clipboard_text_for_paste(world).has_value();
  for (const std::shared_ptr<ElementNode>& child : menu.children) {
    app_visit_tree(child, [&](const std::shared_ptr<ElementNode>& node) {
      if (node->fields.control_type != uia_control_type::menu_item || !node->fields.name) return true;
      const std::u16string& name = *node->fields.name;
      if (name == u"Undo") node->fields.enabled = undo;
      if (name == u"Cut" || name == u"Copy" || name == u"Delete") node->fields.enabled = selection;
      if (name == u"Paste") node->fields.enabled = pasted;
      if (name == u"Save") node->fields.enabled = frame.editor.document.has_value();
      return true;
    });
  }
}

}  // namespace

void reload_editor_documents(World& world) {
  std::vector<WindowId> editors;
  for (const auto& [id, w] : world.windows) {
    if (w.behaviour == WindowBehaviour::editor && w.editor.document) editors.push_back(id);
  }
  for (const WindowId id : editors) {
    if (WindowState* frame = world.find(id)) (void)app_editor_open(world, *frame, *frame->editor.document);
  }
}

bool editor_open_document(World& world, WindowState& frame, const std::u16string& path) {
  if (frame.behaviour != WindowBehaviour::editor) return false;
  return app_editor_open(world, frame, path);
}

void application_expanded(World& world, ElementNode& node) {
  WindowState* w = element_window(world, node);
  if (w != nullptr && w->behaviour == WindowBehaviour::editor) app_editor_menu_opened(world, *w, node);
}

std::u16string calculator_display(const CalculatorState& calculator) { return app_calculator_display(calculator); }

bool is_synchronous_only_message(std::uint32_t message) { return message == app_message::set_text; }

std::int64_t application_read(World& world, WindowState& window, const platform::Message& message,
                              QueueItem::Origin origin) {
  // A press anywhere but on a context menu closes the menus that are open.
  if ((message.message == wm::left_button_down || message.message == wm::right_button_down ||
       message.message == wm::middle_button_down) &&
      window.behaviour != WindowBehaviour::menu) {
    app_close_menus(world);
  }
  // A control that takes the focus takes it on a press, as its window
  // procedure does; the foreground stays where it is.
  if ((message.message == wm::left_button_down || message.message == wm::right_button_down ||
       message.message == wm::left_button_double_click) &&
      (window.behaviour == WindowBehaviour::edit || window.behaviour == WindowBehaviour::button ||
       window.behaviour == WindowBehaviour::combo) &&
      window.enabled) {
    take_keyboard_focus(world, window.id);
  }
  switch (window.behaviour) {
    case WindowBehaviour::menu: return app_menu_read(world, window, message);
    case WindowBehaviour::edit: return app_edit_read(world, window, message, origin);
    case WindowBehaviour::button: return app_button_read(world, window, message);
    case WindowBehaviour::calculator: return app_calculator_read(world, window, message, origin);
    case WindowBehaviour::scroll: return scroll_window_read(window, message);
    case WindowBehaviour::combo: return app_combo_read(world, window, message);
    case WindowBehaviour::canvas: return app_canvas_read(window, message, origin);
    case WindowBehaviour::dialog:
    case WindowBehaviour::editor:
    case WindowBehaviour::none: return 0;
  }
  return 0;
}

std::u16string combo_shown_text(const World& world, const WindowState& combo) {
  const ComboState& state = combo.combo;
  if (state.kind != 3) {
    for (WindowId child : combo.children) {
      const WindowState* c = world.find(child);
      if (c != nullptr && c->behaviour == WindowBehaviour::edit && app_is_edit_class(c->class_name)) return c->edit.text;
    }
    return state.text;
  }
  if (state.selected >= 0 && static_cast<std::size_t>(state.selected) < state.items.size()) {
    return state.items[static_cast<std::size_t>(state.selected)];
  }
  return std::u16string();
}

const WindowState* element_window(const World& world, const ElementNode& node) {
  const ElementNode* at = &node;
  std::shared_ptr<ElementNode> holder;
  for (int step = 0; at != nullptr && step < kAppMaxAncestors; ++step) {
    if (at->window) return world.find(at->window);
    holder = at->parent.lock();
    at = holder.get();
  }
  return nullptr;
}

WindowState* element_window(World& world, const ElementNode& node) {
  return const_cast<WindowState*>(element_window(static_cast<const World&>(world), node));
}

const EditState* element_edit(const World& world, const ElementNode& node) {
  if (!node.window) return nullptr;
  const WindowState* w = world.find(node.window);
  return w != nullptr && w->behaviour == WindowBehaviour::edit ? &w->edit : nullptr;
}

EditState* element_edit(World& world, const ElementNode& node) {
  return const_cast<EditState*>(element_edit(static_cast<const World&>(world), node));
}

bool edit_replace_text(EditState& edit, std::u16string_view text) {
  if (text.size() > kTypedLimit) return false;
  edit.text = std::u16string(text);
  edit.selection_start = 0;
  edit.selection_end = 0;
  // A text set whole leaves nothing to undo.
  edit.undo_text.reset();
  edit.typing_run = false;
  return true;
}

namespace {

// A caption button of a window's own title bar, invoked, does what the
// system does with the window (unless the application declared what it
// does instead, as an editor asking to save): minimise, maximise or
// restore, close.
bool app_caption_button_invoked(World& world, const ElementNode& node) {
  if (node.fields.control_type != uia_control_type::button || !node.fields.on_invoke.empty() || !node.fields.name) {
    return false;
  }
  const auto bar = node.parent.lock();
  if (!bar || bar->fields.control_type != uia_control_type::title_bar) return false;
  WindowState* w = element_window(world, node);
  for (int step = 0; w != nullptr && !world.is_top_level(*w) && step < kAppMaxAncestors; ++step) w = world.find(w->parent);
  if (w == nullptr || w->id == world.desktop) return false;
  const std::u16string_view name = *node.fields.name;
  if (name.starts_with(u"Minimize")) {
    show_window_placing(world, *w, show_window_command::minimize);
  } else if (name.starts_with(u"Maximize") || name.starts_with(u"Restore")) {
    show_window_placing(world, *w, w->maximized ? show_window_command::restore : show_window_command::show_maximized);
  } else if (name.starts_with(u"Close")) {
    // A packaged application's frame is kept, hidden, for its next
    // activation (platform/sim/shell_apps.cpp); any other window goes.
    if (w->class_name == u"ApplicationFrameWindow") {
      w->shown = false;
    } else {
      world.destroy(w->id);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

void application_invoked(World& world, const ElementNode& node) {
  if (!app_element_enabled(node)) return;
  if (app_caption_button_invoked(world, node)) return;
  // A menu's command chosen (an item that opens no submenu of its own)
  // closes the menus it was opened from.
  if (node.fields.control_type == uia_control_type::menu_item && node.children.empty()) {
    std::shared_ptr<ElementNode> up = node.parent.lock();
    for (int step = 0; up && step < kAppMaxAncestors; ++step) {
      if (up->fields.control_type == uia_control_type::menu_item && up->fields.collapsed) up->fields.collapsed = true;
      up = up->parent.lock();
    }
  }
  WindowState* w = element_window(world, node);
  if (w == nullptr) return;
  switch (w->behaviour) {
    case WindowBehaviour::calculator:
      if (node.fields.automation_id) {
        if (const char16_t command = app_calculator_command(*node.fields.automation_id)) {
          app_calculator_act(*w, command);
        }
      }
      return;
    case WindowBehaviour::button:
      // A button window's own element: Invoke clicks it (BM_CLICK).
      app_button_clicked(world, *w);
      return;
    case WindowBehaviour::dialog:
      if (node.fields.control_type == uia_control_type::button) app_close_dialog(world, *w);
      return;
    case WindowBehaviour::menu:
      if (node.fields.control_type == uia_control_type::menu_item) app_menu_choose(world, *w, node);
      return;
    case WindowBehaviour::editor:
      if (node.fields.control_type == uia_control_type::menu_item && node.fields.name) {
        app_editor_command(world, *w, *node.fields.name);
      }
      return;
    case WindowBehaviour::edit:
    case WindowBehaviour::combo:
    case WindowBehaviour::scroll:
    case WindowBehaviour::canvas:
    case WindowBehaviour::none:
      return;
  }
}

void application_shown(World& world, WindowState& window) {
  if (window.behaviour != WindowBehaviour::dialog) return;
  if (WindowState* owner = world.find(window.owner)) owner->enabled = false;
  // The dialog its application opens comes to the front, over its owner.
  change_foreground(world, window.id);
}

bool tree_has_automation_id(const ElementNode& root, std::u16string_view automation_id) {
  if (root.fields.automation_id && *root.fields.automation_id == automation_id) return true;
  for (const auto& child : root.children) {
    if (app_find_by_automation_id(child, automation_id)) return true;
  }
  return false;
}

}  // namespace zor::platform::sim
