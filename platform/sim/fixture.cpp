#include "platform/sim/fixture.h"

#include "platform/sim/settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/processes.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/internal/displays.h"
#include "platform/sim/dxgi.h"
#include "platform/sim/internal/files.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/graphics_capture.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/launches.h"
#include "platform/sim/audio.h"
#include "platform/sim/internal/packages.h"
#include "platform/sim/programs.h"
#include "platform/sim/scrolling.h"
#include "platform/sim/shell.h"
#include "platform/sim/internal/system.h"
#include "platform/sim/internal/versions.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace reading {

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

std::unexpected<std::string> error(const std::string& path, const std::string& what) {
  return std::unexpected(path + ": " + what);
}

std::string member(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string item(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

Result<void> check_fields(const Json& object, const std::string& path, std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) {
    return error(path, "expected an object, found " + type_name(object));
  }
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return error(path, "unknown field `" + key + "`, expected one of " +
                             quoted_names(allowed, [](std::string_view name) { return name; }));
    }
  }
  return {};
}

const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<std::int64_t> read_int(const Json& value, const std::string& path, std::int64_t min, std::int64_t max) {
  std::int64_t n = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return error(path, "integer out of range");
    }
    n = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<std::int64_t>();
  } else {
    return error(path, "expected an integer, found " + type_name(value));
  }
  if (n < min || n > max) {
    return error(path, "integer " + std::to_string(n) + " out of range " + std::to_string(min) + ".." +
                           std::to_string(max));
  }
  return n;
}

// An integer, or a string holding one in decimal or as "0x" and hexadecimal
// digits (handy for handles and codes as the desktop prints them).
Result<std::int64_t> read_number(const Json& value, const std::string& path, std::int64_t min, std::int64_t max) {
  if (!value.is_string()) {
    return read_int(value, path, min, max);
  }
  const auto& text = value.get_ref<const std::string&>();
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty() || digits.size() > 16) {
    return error(path, "expected an integer, found string \"" + text + "\"");
  }
  std::uint64_t n = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) {
      return error(path, "expected an integer, found string \"" + text + "\"");
    }
    if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      return error(path, "integer out of range");
    }
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (n > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(n) < min) {
    return error(path, "integer " + text + " out of range");
  }
  return static_cast<std::int64_t>(n);
}

Result<std::uint32_t> read_u32(const Json& value, const std::string& path) {
  auto n = read_int(value, path, 0, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

// A 32-bit code: a last-error code or an HRESULT, written unsigned, negative
// or as "0x" and hexadecimal digits.
Result<std::uint32_t> read_code(const Json& value, const std::string& path) {
  auto n = read_number(value, path, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

Result<WindowId> read_hwnd_value(const Json& value, const std::string& path) {
  // Handles are sign-extended on the desktop: negative values are handles
  // too.
  auto n = read_number(value, path, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return error(path, "a window handle is not 0");
  return WindowId{static_cast<std::uint64_t>(*n)};
}

Result<bool> read_bool(const Json& value, const std::string& path) {
  if (!value.is_boolean()) {
    return error(path, "expected a boolean, found " + type_name(value));
  }
  return value.get<bool>();
}

Result<Rect> read_rect(const Json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 4) {
    return error(path, "expected [left, top, right, bottom], found " + type_name(value));
  }
  std::array<std::int32_t, 4> edges{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = read_int(value[i], item(path, i), std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max());
    if (!n) return std::unexpected(n.error());
    edges[i] = static_cast<std::int32_t>(*n);
  }
  return Rect{edges[0], edges[1], edges[2], edges[3]};
}

// A text given either as a UTF-8 string (`key`, which may hold "\u0000") or
// as UTF-16 code units (`units_key`, for unpaired surrogates).
Result<std::optional<std::u16string>> read_text(const Json& object, std::string_view key, std::string_view units_key,
                                                const std::string& path) {
  const Json* text = find(object, key);
  const Json* units = find(object, units_key);
  if (text != nullptr && units != nullptr) {
    return error(path, "give either `" + std::string(key) + "` or `" + std::string(units_key) + "`, not both");
  }
  if (text != nullptr) {
    if (!text->is_string()) {
      return error(member(path, key), "expected a string, found " + type_name(*text));
    }
    return utf8_to_utf16(text->get_ref<const std::string&>());
  }
  if (units != nullptr) {
    const std::string at = member(path, units_key);
    if (!units->is_array()) {
      return error(at, "expected an array of UTF-16 code units, found " + type_name(*units));
    }
    std::u16string out;
    for (std::size_t i = 0; i < units->size(); ++i) {
      auto n = read_int((*units)[i], item(at, i), 0, 0xFFFF);
      if (!n) return std::unexpected(n.error());
      out.push_back(static_cast<char16_t>(*n));
    }
    return out;
  }
  return std::optional<std::u16string>{};
}

Result<WindowId> resolve_window(const World& world, const Json& ref, const std::string& path, bool must_live) {
  WindowId id;
  const auto named = ref.is_string() ? world.names.find(ref.get_ref<const std::string&>()) : world.names.end();
  if (named != world.names.end()) {
    id = named->second;
  } else {
    auto value = read_hwnd_value(ref, path);
    if (!value) {
      if (ref.is_string()) {
        return error(path, "no window has the id \"" + ref.get<std::string>() + "\"");
      }
      return std::unexpected(value.error());
    }
    id = *value;
  }
  if (must_live && world.find(id) == nullptr) {
    return error(path, "names no live window");
  }
  return id;
}

}  // namespace reading

namespace {

using namespace reading;

// Nesting of child windows a fixture may describe.
constexpr int kMaxWindowDepth = 32;

struct BitName {
  std::string_view name;
  std::uint32_t bits;
};

constexpr std::array kStyleNames{
    BitName{"popup", window_style::popup},
    BitName{"caption", window_style::caption},
    BitName{"thick_frame", window_style::thick_frame},
    BitName{"hscroll", window_style::hscroll},
    BitName{"vscroll", window_style::vscroll},
};

constexpr std::array kExStyleNames{
    BitName{"topmost", window_ex_style::topmost},         BitName{"transparent", window_ex_style::transparent},
    BitName{"tool_window", window_ex_style::tool_window}, BitName{"app_window", window_ex_style::app_window},
    BitName{"layered", window_ex_style::layered},         BitName{"no_activate", window_ex_style::no_activate},
};

constexpr std::array kAccessNames{
    BitName{"terminate", process_access::terminate},
    BitName{"vm_read", process_access::vm_read},
    BitName{"query_information", process_access::query_information},
    BitName{"query_limited_information", process_access::query_limited_information},
    BitName{"synchronize", process_access::synchronize},
};

// Bits as an integer, or as a list of names and integers.
template <std::size_t N>
Result<std::uint32_t> read_bits(const Json& value, const std::string& path, const std::array<BitName, N>& names) {
  if (!value.is_array()) {
    return read_u32(value, path);
  }
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& entry = value[i];
    if (entry.is_string()) {
      const auto& name = entry.get_ref<const std::string&>();
      auto it = std::find_if(names.begin(), names.end(), [&](const BitName& b) { return b.name == name; });
      if (it == names.end()) {
        return error(item(path, i), "unknown name `" + name + "`, expected one of " +
                                        quoted_names(names, [](const BitName& b) { return b.name; }));
      }
      bits |= it->bits;
    } else {
      auto n = read_u32(entry, item(path, i));
      if (!n) return std::unexpected(n.error());
      bits |= *n;
    }
  }
  return bits;
}

struct PendingOwner {
  WindowId window;
  const Json* ref;
  std::string path;
};

// What reading windows made so far: owners to link once every window exists,
// and the windows made, to take back when the reading fails.
struct WindowReading {
  std::vector<PendingOwner> owners;
  std::vector<PendingOwner> focuses;  // `focus` fields, resolved with the owners
  std::vector<PendingOwner> popups;   // `last_active_popup` fields, resolved after the owners
  std::vector<ElementPlacement> placements;  // `{"window": id}` elements of the trees, placed last
  std::vector<WindowId> created;
};

Result<void> resolve_owners(World& world, const std::vector<PendingOwner>& pending) {
  for (const auto& link : pending) {
    auto owner = resolve_window(world, *link.ref, link.path, true);
    if (!owner) return std::unexpected(owner.error());
    if (*owner == world.desktop) {
      return error(link.path, "the desktop window owns nothing");
    }
    // No cycles: the owner's chain must not lead back to the window.
    WindowId step = *owner;
    for (std::size_t hops = 0; step; ++hops) {
      if (step == link.window || hops > world.windows.size()) {
        return error(link.path, "owner chain loops back to the window");
      }
      const WindowState* w = world.find(step);
      step = w == nullptr ? WindowId{} : w->owner;
    }
    world.find(link.window)->owner = *owner;
  }
  return {};
}

// A window's `last_active_popup`: a window it owns, directly or further up
// that window's owner chain.
Result<void> resolve_popups(World& world, const std::vector<PendingOwner>& pending) {
  for (const auto& link : pending) {
    auto popup = resolve_window(world, *link.ref, link.path, true);
    if (!popup) return std::unexpected(popup.error());
    const WindowState* w = world.find(*popup);
    for (std::size_t hops = 0; w != nullptr && w->owner != link.window && hops <= world.windows.size(); ++hops) {
      w = world.find(w->owner);
    }
    if (w == nullptr || w->owner != link.window) {
      return error(link.path, "names no window the window owns");
    }
    world.find(link.window)->last_active_popup = *popup;
  }
  return {};
}

// A window's `focus`: itself or one of its descendants.
Result<void> resolve_focuses(World& world, const std::vector<PendingOwner>& pending) {
  for (const auto& link : pending) {
    auto focus = resolve_window(world, *link.ref, link.path, true);
    if (!focus) return std::unexpected(focus.error());
    const WindowState* w = world.find(*focus);
    while (w != nullptr && w->id != link.window && w->id != world.desktop) w = world.find(w->parent);
    if (w == nullptr || w->id != link.window) {
      return error(link.path, "names neither the window nor one of its descendants");
    }
    world.find(link.window)->focus = *focus;
    // A focus window that runs on a thread of its own holds that thread's
    // keyboard focus, whether or not its top-level window is in front (its
    // input is attached to the window's thread once every section is read).
    const WindowState* focused = world.find(*focus);
    const WindowState* owner = world.find(link.window);
    if (focused->thread != owner->thread) {
      if (GuiThread* thread = find_gui_thread(world, focused->thread); thread != nullptr) {
        thread->input->focus = *focus;
      }
    }
  }
  return {};
}

// A combo box's list: {"items": [texts], "style": "drop_down_list" |
// "drop_down" | "simple", "selected": index, "unreadable": [indexes],
// "text": its own text (editable, without an edit child), "rewrite":
// "upper"}. The style's bits join the window's style.
Result<void> read_window_combo(WindowState& w, const Json& value, const std::string& path) {
  if (!value.is_object()) return error(path, "expected an object, found " + type_name(value));
  if (auto ok = check_fields(value, path, {"items", "style", "selected", "unreadable", "text", "rewrite"}); !ok) {
    return ok;
  }
  ComboState& combo = w.combo;
  if (const Json* items = find(value, "items")) {
    const std::string at = member(path, "items");
    if (!items->is_array() || items->size() > kComboItemLimit) {
      return error(at, "expected a list of at most " + std::to_string(kComboItemLimit) + " texts");
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
      const Json& item = (*items)[i];
      if (!item.is_string() || item.get_ref<const std::string&>().size() > kTypedLimit) {
        return error(reading::item(at, i), "expected a text of at most " + std::to_string(kTypedLimit) + " bytes");
      }
      combo.items.push_back(platform::utf8_to_utf16(item.get<std::string>()));
    }
  }
  combo.unreadable.assign(combo.items.size(), false);
  if (const Json* style = find(value, "style")) {
    const std::string name = style->is_string() ? style->get<std::string>() : std::string();
    if (name == "simple") {
      combo.kind = 1;
    } else if (name == "drop_down") {
      combo.kind = 2;
    } else if (name == "drop_down_list") {
      combo.kind = 3;
    } else {
      return error(member(path, "style"), "expected \"simple\", \"drop_down\" or \"drop_down_list\"");
    }
  }
  w.style |= combo.kind;
  const auto index_of = [&](const Json& entry, const std::string& at) -> Result<std::int64_t> {
    return read_int(entry, at, 0, static_cast<std::int64_t>(combo.items.size()) - 1);
  };
  if (const Json* selected = find(value, "selected")) {
    auto n = combo.items.empty() ? error(member(path, "selected"), "the list is empty") : index_of(*selected, member(path, "selected"));
    if (!n) return std::unexpected(n.error());
    combo.selected = *n;
  }
  if (const Json* unreadable = find(value, "unreadable")) {
    const std::string at = member(path, "unreadable");
    if (!unreadable->is_array() || unreadable->size() > combo.items.size()) {
      return error(at, "expected a list of option indexes");
    }
    for (std::size_t i = 0; i < unreadable->size(); ++i) {
      auto n = index_of((*unreadable)[i], reading::item(at, i));
      if (!n) return std::unexpected(n.error());
      combo.unreadable[static_cast<std::size_t>(*n)] = true;
    }
  }
  auto text = read_text(value, "text", "text_units", path);
  if (!text) return std::unexpected(text.error());
  if (*text) {
    if (combo.kind == 3) return error(member(path, "text"), "a drop-down list shows only its options");
    if ((*text)->size() > kTypedLimit) return error(member(path, "text"), "too long");
    combo.text = std::move(**text);
  }
  if (const Json* rewrite = find(value, "rewrite")) {
    if (!rewrite->is_string() || rewrite->get<std::string>() != "upper") {
      return error(member(path, "rewrite"), "expected \"upper\"");
    }
    combo.rewrite_upper = true;
  }
  return {};
}

Result<WindowId> read_window(World& world, WindowReading& reading, const Json& entry, WindowId parent_id,
                             bool on_top, const std::string& path, int depth) {
  if (depth > kMaxWindowDepth) {
    return error(path, "child windows nest deeper than " + std::to_string(kMaxWindowDepth) + " levels");
  }
  if (auto ok = check_fields(entry, path,
                             {"id", "hwnd", "class", "class_units", "title", "title_units", "pid", "thread", "visible",
                              "minimized", "enabled", "rect", "minimized_rect", "frame", "frame_error", "style",
                              "ex_style", "owner", "uia", "msaa", "children", "foreground", "focus", "behaviour",
                              "cloaked", "virtual_desktop", "region", "content", "wgc", "class_style", "drops",
                              "last_active_popup", "text", "text_units", "enumerated", "edit_input", "maximized",
                              "restore_lag", "min_size", "settle_reads", "combo", "control_id", "scroll", "dpi",
                              "document", "document_units"});
      !ok) {
    return std::unexpected(ok.error());
  }
  WindowState* parent = world.find(parent_id);
  if (parent == nullptr) {
    return error(path, "the parent window is gone");
  }
  const bool top_level = parent_id == world.desktop;
  WindowState w;
  w.parent = parent_id;

  if (const Json* id = find(entry, "id")) {
    if (!id->is_string() || id->get_ref<const std::string&>().empty()) {
      return error(member(path, "id"), "expected a non-empty string, found " + type_name(*id));
    }
    w.name = id->get<std::string>();
    if (world.names.contains(w.name)) {
      return error(member(path, "id"), "the id \"" + w.name + "\" is taken");
    }
  }
  if (const Json* hwnd = find(entry, "hwnd")) {
    auto value = read_hwnd_value(*hwnd, member(path, "hwnd"));
    if (!value) return std::unexpected(value.error());
    if (world.find(*value) != nullptr) {
      return error(member(path, "hwnd"), "names a live window");
    }
    w.id = *value;
  } else {
    w.id = world.allocate_window_id();
  }
  give_taskbar_button(w);

  auto class_name = read_text(entry, "class", "class_units", path);
  if (!class_name) return std::unexpected(class_name.error());
  if (!*class_name) {
    return error(path, "missing field `class`");
  }
  w.class_name = std::move(**class_name);
  auto title = read_text(entry, "title", "title_units", path);
  if (!title) return std::unexpected(title.error());
  w.title = title->value_or(std::u16string());

  if (const Json* pid = find(entry, "pid")) {
    auto n = read_u32(*pid, member(path, "pid"));
    if (!n) return std::unexpected(n.error());
    w.pid = *n;
  } else if (top_level) {
    return error(path, "missing field `pid`");
  } else {
    w.pid = parent->pid;
  }
  if (const Json* thread = find(entry, "thread")) {
    auto n = read_u32(*thread, member(path, "thread"));
    if (!n) return std::unexpected(n.error());
    w.thread = *n;
  } else if (!top_level && w.pid == parent->pid) {
    w.thread = parent->thread;
  } else {
    w.thread = world.default_thread(w.pid);
  }

  struct Flag {
    std::string_view key;
    bool* field;
  };
  if (find(entry, "enumerated") != nullptr && !top_level) {
    return error(member(path, "enumerated"), "only a top-level window can be passed by EnumWindows");
  }
  for (const Flag& flag : {Flag{"visible", &w.shown}, Flag{"minimized", &w.minimized}, Flag{"enabled", &w.enabled},
                           Flag{"enumerated", &w.enumerated}, Flag{"maximized", &w.maximized}}) {
    if (const Json* value = find(entry, flag.key)) {
      auto b = read_bool(*value, member(path, flag.key));
      if (!b) return std::unexpected(b.error());
      *flag.field = *b;
    }
  }
  if (const Json* rect = find(entry, "rect")) {
    auto r = read_rect(*rect, member(path, "rect"));
    if (!r) return std::unexpected(r.error());
    w.rect = *r;
  }
  if (const Json* rect = find(entry, "minimized_rect")) {
    auto r = read_rect(*rect, member(path, "minimized_rect"));
    if (!r) return std::unexpected(r.error());
    w.minimized_rect = *r;
  }
  if (find(entry, "frame") != nullptr && find(entry, "frame_error") != nullptr) {
    return error(path, "give either `frame` or `frame_error`, not both");
  }
  if (const Json* frame = find(entry, "frame")) {
    auto r = read_rect(*frame, member(path, "frame"));
    if (!r) return std::unexpected(r.error());
    w.frame = *r;
  }
  if (const Json* code = find(entry, "frame_error")) {
    auto c = read_code(*code, member(path, "frame_error"));
    if (!c) return std::unexpected(c.error());
    if (static_cast<std::int32_t>(*c) >= 0) {
      return error(member(path, "frame_error"), "expected a failing HRESULT (negative 32-bit value)");
    }
    w.frame_error = static_cast<std::int32_t>(*c);
  }
  // How the window answers placement: the IsIconic polls a restore takes
  // ("never": it stays minimised), its minimum size, and the GetWindowRect
  // read at which a move shows.
  if (const Json* lag = find(entry, "restore_lag")) {
    if (lag->is_string() && lag->get_ref<const std::string&>() == "never") {
      w.restore_lag = kNeverRestores;
    } else {
      auto n = read_number(*lag, member(path, "restore_lag"), 0, 1000);
      if (!n) return std::unexpected(n.error());
      w.restore_lag = static_cast<std::uint32_t>(*n);
    }
  }
  if (const Json* size = find(entry, "min_size")) {
    if (!size->is_array() || size->size() != 2) {
      return error(member(path, "min_size"), "expected [width, height], found " + type_name(*size));
    }
    std::array<std::int32_t, 2> wh{};
    for (std::size_t i = 0; i < 2; ++i) {
      auto n = read_number((*size)[i], member(path, "min_size") + "[" + std::to_string(i) + "]", 0,
                           std::numeric_limits<std::int32_t>::max());
      if (!n) return std::unexpected(n.error());
      wh[i] = static_cast<std::int32_t>(*n);
    }
    w.min_size = std::pair{wh[0], wh[1]};
  }
  if (const Json* dpi = find(entry, "dpi")) {
    auto n = read_number(*dpi, member(path, "dpi"), 0, 65535);
    if (!n) return std::unexpected(n.error());
    w.dpi = static_cast<std::uint32_t>(*n);
  }
  if (const Json* reads = find(entry, "settle_reads")) {
    auto n = read_number(*reads, member(path, "settle_reads"), 1, 1000);
    if (!n) return std::unexpected(n.error());
    w.settle_reads = static_cast<std::uint32_t>(*n);
  }
  if (const Json* cloaked = find(entry, "cloaked")) {
    if (cloaked->is_boolean()) {
      w.cloaked = cloaked->get<bool>() ? cloak_flags::app : 0u;
    } else {
      auto bits = read_number(*cloaked, member(path, "cloaked"), 0, std::numeric_limits<std::uint32_t>::max());
      if (!bits) return std::unexpected(bits.error());
      w.cloaked = static_cast<std::uint32_t>(*bits);
    }
  }
  if (const Json* content = find(entry, "content")) {
    if (auto ok = read_window_content(w, *content, member(path, "content")); !ok) return std::unexpected(ok.error());
  }
  if (const Json* region = find(entry, "region")) {
    if (auto ok = read_window_region(w, *region, member(path, "region")); !ok) return std::unexpected(ok.error());
  }
  if (const Json* wgc = find(entry, "wgc")) {
    if (auto ok = read_window_wgc(w, *wgc, member(path, "wgc")); !ok) return std::unexpected(ok.error());
  }
  if (const Json* style = find(entry, "style")) {
    auto bits = read_bits(*style, member(path, "style"), kStyleNames);
    if (!bits) return std::unexpected(bits.error());
    w.style = *bits;
  }
  if (const Json* ex_style = find(entry, "ex_style")) {
    auto bits = read_bits(*ex_style, member(path, "ex_style"), kExStyleNames);
    if (!bits) return std::unexpected(bits.error());
    w.ex_style = *bits;
  }
  if (const Json* owner = find(entry, "owner")) {
    reading.owners.push_back({w.id, owner, member(path, "owner")});
  }
  if (const Json* focus = find(entry, "focus")) {
    reading.focuses.push_back({w.id, focus, member(path, "focus")});
  }
  if (const Json* popup = find(entry, "last_active_popup")) {
    reading.popups.push_back({w.id, popup, member(path, "last_active_popup")});
  }
  if (const Json* behaviour = find(entry, "behaviour")) {
    const std::string name = behaviour->is_string() ? behaviour->get<std::string>() : std::string();
    if (name == "edit") {
      w.behaviour = WindowBehaviour::edit;
    } else if (name == "button") {
      w.behaviour = WindowBehaviour::button;
    } else if (name == "calculator") {
      w.behaviour = WindowBehaviour::calculator;
    } else if (name == "dialog") {
      w.behaviour = WindowBehaviour::dialog;
    } else if (name == "combo") {
      w.behaviour = WindowBehaviour::combo;
    } else if (name == "canvas") {
      w.behaviour = WindowBehaviour::canvas;
    } else if (name == "scroll") {
      w.behaviour = WindowBehaviour::scroll;
    } else if (name == "editor") {
      w.behaviour = WindowBehaviour::editor;
    } else {
      return error(member(path, "behaviour"),
                   "expected \"edit\", \"button\", \"calculator\", \"dialog\", \"combo\", \"canvas\", \"scroll\" "
                   "or \"editor\"");
    }
  }
  if (w.behaviour == WindowBehaviour::editor) {
    // The program's name: what its title ends with after " - ".
    const std::size_t dash = w.title.rfind(u" - ");
    w.editor.program_name = dash == std::u16string::npos ? w.title : w.title.substr(dash + 3);
  }
  // The file an editor shows.
  auto document = read_text(entry, "document", "document_units", path);
  if (!document) return std::unexpected(document.error());
  if (*document) {
    const std::string at = member(path, "document");
    if (w.behaviour != WindowBehaviour::editor) return error(at, "only an editor (\"behaviour\": \"editor\") has a document");
    if (!is_absolute_path(**document) || (*document)->size() > kMaxPathUnits) return error(at, "expected an absolute path");
    w.editor.document = std::move(**document);
  }
  // A scroll window's scroll bars.
  if (const Json* scroll = find(entry, "scroll")) {
    const std::string at = member(path, "scroll");
    if (w.behaviour != WindowBehaviour::scroll) return error(at, "only a scroll window (\"behaviour\": \"scroll\") scrolls");
    auto state = read_scroll_state(*scroll, at);
    if (!state) return std::unexpected(state.error());
    w.scroll = *state;
  }
  if (const Json* value = find(entry, "control_id")) {
    auto n = read_int(*value, member(path, "control_id"), 0, 0xFFFF);
    if (!n) return std::unexpected(n.error());
    w.control_id = static_cast<std::int32_t>(*n);
  }
  if (const Json* combo = find(entry, "combo")) {
    if (w.behaviour != WindowBehaviour::combo) {
      return error(member(path, "combo"), "only a combo box (\"behaviour\": \"combo\") has a list");
    }
    if (auto ok = read_window_combo(w, *combo, member(path, "combo")); !ok) return std::unexpected(ok.error());
  } else if (w.behaviour == WindowBehaviour::combo) {
    w.style |= w.combo.kind;
  }
  // An edit's text when the window is read (what its creator gave it).
  auto edit_text = read_text(entry, "text", "text_units", path);
  if (!edit_text) return std::unexpected(edit_text.error());
  if (*edit_text) {
    const std::string at = member(path, find(entry, "text") != nullptr ? "text" : "text_units");
    if (w.behaviour != WindowBehaviour::edit) return error(at, "only an edit (\"behaviour\": \"edit\") has a text");
    if ((*edit_text)->size() > kTypedLimit) {
      return error(at, "an edit holds at most " + std::to_string(kTypedLimit) + " units");
    }
    w.edit.text = std::move(**edit_text);
  }
  if (const Json* input = find(entry, "edit_input")) {
    const std::string at = member(path, "edit_input");
    if (w.behaviour != WindowBehaviour::edit) return error(at, "only an edit (\"behaviour\": \"edit\") takes input so");
    if (!input->is_object()) return error(at, "expected an object, found " + type_name(*input));
    if (auto ok = check_fields(*input, at, {"take", "pace_ms", "stall_after", "stall_ms"}); !ok) {
      return std::unexpected(ok.error());
    }
    constexpr std::int64_t kMaxCount = 1'000'000;
    constexpr std::int64_t kMaxMs = 3'600'000;
    if (const Json* take = find(*input, "take")) {
      auto n = read_number(*take, member(at, "take"), 0, kMaxCount);
      if (!n) return std::unexpected(n.error());
      w.edit.input.take = static_cast<std::size_t>(*n);
    }
    if (const Json* pace = find(*input, "pace_ms")) {
      auto n = read_number(*pace, member(at, "pace_ms"), 0, kMaxMs);
      if (!n) return std::unexpected(n.error());
      w.edit.input.pace = std::chrono::milliseconds(*n);
    }
    const Json* stall_after = find(*input, "stall_after");
    const Json* stall = find(*input, "stall_ms");
    if ((stall_after == nullptr) != (stall == nullptr)) {
      return error(at, "`stall_after` and `stall_ms` come together");
    }
    if (stall_after != nullptr) {
      auto n = read_number(*stall_after, member(at, "stall_after"), 1, kMaxCount);
      if (!n) return std::unexpected(n.error());
      auto ms = read_number(*stall, member(at, "stall_ms"), 0, kMaxMs);
      if (!ms) return std::unexpected(ms.error());
      w.edit.input.stall_after = static_cast<std::size_t>(*n);
      w.edit.input.stall = std::chrono::milliseconds(*ms);
    }
  }
  // Lists of words, each known and at most a few long.
  if (const Json* styles = find(entry, "class_style")) {
    if (!styles->is_array() || styles->size() > 8) {
      return error(member(path, "class_style"), "expected a list of class style names");
    }
    for (const Json& name : *styles) {
      if (!name.is_string() || name.get<std::string>() != "dblclks") {
        return error(member(path, "class_style"), "expected \"dblclks\"");
      }
      w.class_style |= class_style::double_clicks;
    }
  }
  if (const Json* drops = find(entry, "drops")) {
    if (!drops->is_array() || drops->size() > 8) {
      return error(member(path, "drops"), "expected a list of input kinds");
    }
    for (const Json& kind : *drops) {
      const std::string name = kind.is_string() ? kind.get<std::string>() : std::string();
      if (name == "posted_mouse") {
        w.drops_posted_mouse = true;
      } else if (name == "pen") {
        w.drops_pen = true;
      } else if (name == "touch") {
        w.drops_touch = true;
      } else {
        return error(member(path, "drops"), "expected \"posted_mouse\", \"pen\" or \"touch\"");
      }
    }
  }
  if (const Json* desk = find(entry, "virtual_desktop")) {
    const std::string name = desk->is_string() ? desk->get<std::string>() : std::string();
    if (name != "current" && name != "other") {
      return error(member(path, "virtual_desktop"), "expected \"current\" or \"other\"");
    }
    w.other_virtual_desktop = name == "other";
  }
  bool foreground = false;
  if (const Json* value = find(entry, "foreground")) {
    auto b = read_bool(*value, member(path, "foreground"));
    if (!b) return std::unexpected(b.error());
    foreground = *b;
  }
  const Json* children = find(entry, "children");
  if (children != nullptr && !children->is_array()) {
    return error(member(path, "children"), "expected an array, found " + type_name(*children));
  }
  // The accessibility trees come last: once read, their ids are taken, and
  // nothing below fails before the window exists (whose destruction frees
  // them again).
  if (const Json* tree = find(entry, "uia")) {
    auto node = read_uia_tree(world, *tree, member(path, "uia"), w, reading.placements);
    if (!node) return std::unexpected(node.error());
    w.uia = std::move(*node);
    if (w.behaviour == WindowBehaviour::calculator && !tree_has_automation_id(*w.uia, kCalculatorDisplayId)) {
      world.retire(w.uia);
      return error(member(path, "uia"), "a calculator's tree holds its display, an element with automation id "
                                        "`CalculatorResults`");
    }
  } else if (w.behaviour == WindowBehaviour::calculator) {
    return error(path, "a calculator has a `uia` tree holding its display");
  } else {
    w.uia = window_element(w);
  }
  if (const Json* tree = find(entry, "msaa")) {
    auto node = read_msaa_tree(world, *tree, member(path, "msaa"), w);
    if (!node) {
      world.retire(w.uia);
      return std::unexpected(node.error());
    }
    w.msaa = std::move(*node);
  } else {
    w.msaa = window_client_object(w);
  }

  const WindowId id = w.id;
  if (!w.name.empty()) {
    world.names[w.name] = id;
  }
  if (foreground) world.foreground = id;
  auto& siblings = parent->children;
  if (on_top) {
    siblings.insert(siblings.begin(), id);
  } else {
    siblings.push_back(id);
  }
  world.windows.emplace(id, std::move(w));
  reading.created.push_back(id);

  if (children != nullptr) {
    for (std::size_t i = 0; i < children->size(); ++i) {
      auto child = read_window(world, reading, (*children)[i], id, false, item(member(path, "children"), i), depth + 1);
      if (!child) return std::unexpected(child.error());
    }
  }
  return id;
}

Result<void> read_process(World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path,
                             {"pid", "image", "image_units", "threads", "deny_access", "integrity", "version",
                              "parent", "exe_name", "exe_name_units", "start_time", "protected", "exit_delay_ms",
                              "input_idle", "package_family_name", "package_family_name_units", "aumid", "aumid_units"});
      !ok) {
    return ok;
  }
  ProcessState p;
  const Json* pid = find(entry, "pid");
  if (pid == nullptr) {
    return error(path, "missing field `pid`");
  }
  auto n = read_int(*pid, member(path, "pid"), 1, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected(n.error());
  p.pid = static_cast<ProcessId>(*n);
  if (world.processes.contains(p.pid)) {
    return error(member(path, "pid"), "process " + std::to_string(p.pid) + " is already running");
  }
  auto image = read_text(entry, "image", "image_units", path);
  if (!image) return std::unexpected(image.error());
  if (!*image) {
    return error(path, "missing field `image`");
  }
  p.image = std::move(**image);
  auto exe_name = read_text(entry, "exe_name", "exe_name_units", path);
  if (!exe_name) return std::unexpected(exe_name.error());
  if (*exe_name) {
    p.exe_name = std::move(**exe_name);
  } else {
    const auto slash = p.image.find_last_of(u"\\/");
    p.exe_name = slash == std::u16string::npos ? p.image : p.image.substr(slash + 1);
  }
  // The package identity: an AUMID only with a family name.
  auto family = read_text(entry, "package_family_name", "package_family_name_units", path);
  if (!family) return std::unexpected(family.error());
  auto aumid = read_text(entry, "aumid", "aumid_units", path);
  if (!aumid) return std::unexpected(aumid.error());
  if (*aumid && !*family) return error(path, "an `aumid` needs a `package_family_name`");
  p.package_family_name = std::move(*family);
  p.aumid = std::move(*aumid);
  if (const Json* parent = find(entry, "parent")) {
    auto id = read_int(*parent, member(path, "parent"), 0, std::numeric_limits<std::uint32_t>::max());
    if (!id) return std::unexpected(id.error());
    p.parent = static_cast<ProcessId>(*id);
  }
  if (const Json* threads = find(entry, "threads")) {
    const std::string at = member(path, "threads");
    if (!threads->is_array()) {
      return error(at, "expected an array, found " + type_name(*threads));
    }
    for (std::size_t i = 0; i < threads->size(); ++i) {
      auto t = read_int((*threads)[i], item(at, i), 1, std::numeric_limits<std::uint32_t>::max());
      if (!t) return std::unexpected(t.error());
      p.threads.push_back(static_cast<ThreadId>(*t));
    }
  }
  if (const Json* deny = find(entry, "deny_access")) {
    if (deny->is_boolean()) {
      p.denied_access = deny->get<bool>() ? 0xFFFFFFFFu : 0u;
    } else {
      auto bits = read_bits(*deny, member(path, "deny_access"), kAccessNames);
      if (!bits) return std::unexpected(bits.error());
      p.denied_access = *bits;
    }
  }
  if (const Json* integrity = find(entry, "integrity")) {
    auto level = read_integrity_level(*integrity, member(path, "integrity"));
    if (!level) return std::unexpected(level.error());
    p.integrity = *level;
  }
  if (const Json* version = find(entry, "version")) {
    auto read = read_version_resource(world, *version, p.image, member(path, "version"));
    if (!read) return std::unexpected(read.error());
  }
  if (const Json* start = find(entry, "start_time")) {
    auto ticks = read_int(*start, member(path, "start_time"), 0, std::numeric_limits<std::int64_t>::max());
    if (!ticks) return std::unexpected(ticks.error());
    p.creation_time = static_cast<std::uint64_t>(*ticks);
  } else {
    p.creation_time = filetime_of(world.clock.wall_now());
  }
  if (const Json* shielded = find(entry, "protected")) {
    auto b = read_bool(*shielded, member(path, "protected"));
    if (!b) return std::unexpected(b.error());
    p.protected_process = *b;
  }
  if (const Json* delay = find(entry, "exit_delay_ms")) {
    auto ms = read_int(*delay, member(path, "exit_delay_ms"), 0, std::int64_t{30} * 24 * 3600 * 1000);
    if (!ms) return std::unexpected(ms.error());
    p.exit_delay = std::chrono::milliseconds{*ms};
  }
  // WaitForInputIdle: idle n ms after loading, "never", or "not_gui".
  if (const Json* idle = find(entry, "input_idle")) {
    const std::string at = member(path, "input_idle");
    if (idle->is_string() && idle->get_ref<const std::string&>() == "never") {
      p.input_idle = ProcessState::InputIdle::never;
    } else if (idle->is_string() && idle->get_ref<const std::string&>() == "not_gui") {
      p.input_idle = ProcessState::InputIdle::not_gui;
    } else {
      if (idle->is_string()) return error(at, "expected a number of ms, \"never\" or \"not_gui\"");
      auto ms = read_int(*idle, at, 0, std::int64_t{24} * 3600 * 1000);
      if (!ms) return std::unexpected(ms.error());
      p.input_idle_at = world.clock.now() + std::chrono::milliseconds{*ms};
    }
  }
  p.started = world.next_process_start++;
  world.processes.emplace(p.pid, std::move(p));
  return {};
}

Result<FaultRule> read_fault(const World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path,
                             {"call", "window", "process", "element", "path", "property", "pattern", "nth", "fail",
                              "null", "delay_ms", "block", "insert_at_most"});
      !ok) {
    return std::unexpected(ok.error());
  }
  FaultRule rule;
  const Json* call = find(entry, "call");
  if (call == nullptr) {
    return error(path, "missing field `call`");
  }
  if (!call->is_string()) {
    return error(member(path, "call"), "expected a string, found " + type_name(*call));
  }
  auto named = call_from_name(call->get_ref<const std::string&>());
  if (!named) {
    return error(member(path, "call"), "unknown call `" + call->get<std::string>() + "`");
  }
  rule.call = *named;

  int targets = 0;
  if (const Json* window = find(entry, "window")) {
    ++targets;
    auto id = resolve_window(world, *window, member(path, "window"), false);
    if (!id) return std::unexpected(id.error());
    rule.target = FaultTarget::window(*id);
  }
  if (const Json* process = find(entry, "process")) {
    ++targets;
    auto pid = read_u32(*process, member(path, "process"));
    if (!pid) return std::unexpected(pid.error());
    rule.target = FaultTarget::process(*pid);
  }
  if (const Json* element = find(entry, "element")) {
    ++targets;
    auto id = read_number(*element, member(path, "element"), 0, std::numeric_limits<std::int64_t>::max());
    if (!id) return std::unexpected(id.error());
    rule.target = FaultTarget::element(static_cast<std::uint64_t>(*id));
  }
  if (const Json* property = find(entry, "property")) {
    ++targets;
    auto id = read_named(*property, member(path, "property"), property_from_name, "property");
    if (!id) return std::unexpected(id.error());
    rule.target = FaultTarget::property(*id);
  }
  if (const Json* pattern = find(entry, "pattern")) {
    ++targets;
    auto id = read_named(*pattern, member(path, "pattern"), pattern_from_name, "pattern");
    if (!id) return std::unexpected(id.error());
    rule.target = FaultTarget::pattern(*id);
  }
  if (const Json* target_path = find(entry, "path")) {
    ++targets;
    if (!target_path->is_string()) {
      return error(member(path, "path"), "expected a string, found " + type_name(*target_path));
    }
    const std::u16string text = utf8_to_utf16(target_path->get_ref<const std::string&>());
    if (!is_absolute_path(text)) {
      return error(member(path, "path"), "expected an absolute path");
    }
    rule.target = FaultTarget::path(text);
  }
  if (targets > 1) {
    return error(path, "give at most one of `window`, `process`, `element`, `path`, `property` and `pattern`");
  }
  if (const Json* nth = find(entry, "nth")) {
    auto n = read_int(*nth, member(path, "nth"), 1, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::unexpected(n.error());
    rule.nth = static_cast<std::uint32_t>(*n);
  }

  int actions = 0;
  if (const Json* fail = find(entry, "fail")) {
    ++actions;
    auto code = read_code(*fail, member(path, "fail"));
    if (!code) return std::unexpected(code.error());
    rule.action = FaultAction::fail(*code);
  }
  if (const Json* null = find(entry, "null")) {
    ++actions;
    if (!null->is_boolean() || !null->get<bool>()) {
      return error(member(path, "null"), "expected true");
    }
    rule.action = FaultAction::null_result();
  }
  if (const Json* delay = find(entry, "delay_ms")) {
    ++actions;
    auto ms = read_int(*delay, member(path, "delay_ms"), 0, 24LL * 3600 * 1000);
    if (!ms) return std::unexpected(ms.error());
    rule.action = FaultAction::delay(std::chrono::milliseconds(*ms));
  }
  if (const Json* block = find(entry, "block")) {
    ++actions;
    if (!block->is_boolean() || !block->get<bool>()) {
      return error(member(path, "block"), "expected true");
    }
    rule.action = FaultAction::block();
  }
  if (const Json* limit = find(entry, "insert_at_most")) {
    ++actions;
    auto records = read_int(*limit, member(path, "insert_at_most"), 0, std::numeric_limits<std::uint32_t>::max());
    if (!records) return std::unexpected(records.error());
    rule.action = FaultAction::insert_at_most(static_cast<std::uint32_t>(*records));
  }
  if (actions != 1) {
    return error(path, "give exactly one of `fail`, `null`, `delay_ms`, `block` and `insert_at_most`");
  }
  return rule;
}

struct EntryKindName {
  std::string_view name;
  EntryKind kind;
};

constexpr std::array kEntryKinds{
    EntryKindName{"directory", EntryKind::directory},
    EntryKindName{"file", EntryKind::file},
    EntryKindName{"file_symlink", EntryKind::file_symlink},
    EntryKindName{"directory_symlink", EntryKind::directory_symlink},
    EntryKindName{"junction", EntryKind::junction},
    EntryKindName{"reparse_point", EntryKind::reparse_point},
};

// Bytes written as pairs of hexadecimal digits (blanks between pairs
// allowed), at most 1 MiB.
Result<std::string> read_hex_bytes(const Json& value, const std::string& path) {
  if (!value.is_string()) return error(path, "expected a string, found " + type_name(value));
  const auto& text = value.get_ref<const std::string&>();
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) {
      return error(path, "expected pairs of hexadecimal digits");
    }
    if (bytes.size() == (1u << 20)) return error(path, "more than 1 MiB");
    bytes.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
    i += 2;
  }
  return bytes;
}

Result<void> read_volume_entry(World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path,
                             {"path", "path_units", "kind", "target", "target_units", "tag", "directory", "error",
                              "content", "content_hex", "last_write", "host_program", "hard_link_of", "dacl",
                              "dacl_protected"});
      !ok) {
    return ok;
  }
  auto where = read_text(entry, "path", "path_units", path);
  if (!where) return std::unexpected(where.error());
  if (!*where) {
    return error(path, "missing field `path`");
  }
  const std::string where_member = member(path, find(entry, "path") != nullptr ? "path" : "path_units");

  NewEntry spec;
  const Json* kind = find(entry, "kind");
  if (kind == nullptr) {
    return error(path, "missing field `kind`");
  }
  if (!kind->is_string()) {
    return error(member(path, "kind"), "expected a string, found " + type_name(*kind));
  }
  const auto& kind_text = kind->get_ref<const std::string&>();
  auto named = std::find_if(kEntryKinds.begin(), kEntryKinds.end(),
                            [&](const EntryKindName& k) { return k.name == kind_text; });
  if (named == kEntryKinds.end()) {
    return error(member(path, "kind"), "unknown kind `" + kind_text + "`, expected one of " +
                                           quoted_names(kEntryKinds, [](const EntryKindName& k) { return k.name; }));
  }
  spec.kind = named->kind;
  const bool link = spec.kind == EntryKind::file_symlink || spec.kind == EntryKind::directory_symlink ||
                    spec.kind == EntryKind::junction;

  auto target = read_text(entry, "target", "target_units", path);
  if (!target) return std::unexpected(target.error());
  if (link) {
    if (!*target) {
      return error(path, "missing field `target`");
    }
    if (auto ok = check_link_target(spec.kind, **target); !ok) {
      return error(member(path, find(entry, "target") != nullptr ? "target" : "target_units"), ok.error());
    }
    spec.target = std::move(**target);
  } else if (*target) {
    return error(path, "only links (`file_symlink`, `directory_symlink`, `junction`) have a target");
  }

  const Json* tag = find(entry, "tag");
  const Json* directory = find(entry, "directory");
  if (spec.kind == EntryKind::reparse_point) {
    if (tag == nullptr) {
      return error(path, "missing field `tag`");
    }
    auto code = read_code(*tag, member(path, "tag"));
    if (!code) return std::unexpected(code.error());
    if (*code == 0 || *code == reparse_tag::symlink || *code == reparse_tag::mount_point) {
      return error(member(path, "tag"),
                   "expected the tag of a reparse point the system cannot follow (links have kinds of their own)");
    }
    spec.tag = *code;
    if (directory != nullptr) {
      auto b = read_bool(*directory, member(path, "directory"));
      if (!b) return std::unexpected(b.error());
      spec.directory = *b;
    }
  } else if (tag != nullptr || directory != nullptr) {
    return error(path, "only a `reparse_point` has a `tag` and a `directory` flag");
  }

  if (const Json* refusal = find(entry, "error")) {
    auto code = read_code(*refusal, member(path, "error"));
    if (!code) return std::unexpected(code.error());
    if (*code != os_error::access_denied && *code != os_error::sharing_violation) {
      return error(member(path, "error"), "expected 5 (access denied) or 32 (sharing violation)");
    }
    spec.refusal = *code;
  }
  if (const Json* content = find(entry, "content")) {
    if (spec.kind != EntryKind::file) return error(path, "only a `file` has `content`");
    if (!content->is_string()) {
      return error(member(path, "content"), "expected a string, found " + type_name(*content));
    }
    spec.content = content->get<std::string>();
  }
  if (const Json* original = find(entry, "hard_link_of")) {
    if (spec.kind != EntryKind::file || !original->is_string()) {
      return error(member(path, "hard_link_of"), "only a `file` is a hard link, of a file's path");
    }
    spec.hard_link_of = utf8_to_utf16(original->get<std::string>());
  }
  if (const Json* dacl = find(entry, "dacl")) {
    const std::string at = member(path, "dacl");
    if (dacl->is_null()) {
      spec.dacl = std::optional<std::vector<SecurityState::Entry>>{};
    } else if (!dacl->is_array() || dacl->size() > 64) {
      return error(at, "expected null or an array of at most 64 entries");
    } else {
      std::vector<SecurityState::Entry> entries;
      for (std::size_t i = 0; i < dacl->size(); ++i) {
        const std::string item_at = item(at, i);
        const Json& ace = (*dacl)[i];
        if (auto ok = check_fields(ace, item_at, {"sid", "mask", "inheritance"}); !ok) return ok;
        const Json* sid = find(ace, "sid");
        const Json* mask = find(ace, "mask");
        if (sid == nullptr || !sid->is_string() || mask == nullptr) return error(item_at, "expected `sid` and `mask`");
        auto mask_value = read_code(*mask, member(item_at, "mask"));
        if (!mask_value) return std::unexpected(mask_value.error());
        std::uint32_t inheritance = 0;
        if (const Json* inherit = find(ace, "inheritance")) {
          auto value = read_number(*inherit, member(item_at, "inheritance"), 0, 3);
          if (!value) return std::unexpected(value.error());
          inheritance = static_cast<std::uint32_t>(*value);
        }
        entries.push_back({sid->get<std::string>(), *mask_value, inheritance});
      }
      spec.dacl = std::move(entries);
    }
  }
  if (const Json* dacl_protected = find(entry, "dacl_protected")) {
    if (!dacl_protected->is_boolean()) return error(member(path, "dacl_protected"), "expected a boolean");
    spec.dacl_protected = dacl_protected->get<bool>();
  }
  if (const Json* program = find(entry, "host_program")) {
    if (spec.kind != EntryKind::file) return error(path, "only a `file` has `host_program`");
    if (!program->is_string() || program->get<std::string>().empty() || program->get<std::string>().front() != '/') {
      return error(member(path, "host_program"), "expected an absolute host path");
    }
    spec.host_program = program->get<std::string>();
  }
  if (const Json* hex = find(entry, "content_hex")) {
    if (spec.kind != EntryKind::file || find(entry, "content") != nullptr) {
      return error(path, "only a `file` has `content_hex`, and not beside `content`");
    }
    auto bytes = read_hex_bytes(*hex, member(path, "content_hex"));
    if (!bytes) return std::unexpected(bytes.error());
    spec.content = std::move(*bytes);
  }
  std::uint64_t last_write = 0;
  std::uint32_t last_write_error = 0;
  if (const Json* when = find(entry, "last_write")) {
    const std::string at = member(path, "last_write");
    if (when->is_object()) {
      if (auto ok = check_fields(*when, at, {"error"}); !ok) return ok;
      const Json* code = find(*when, "error");
      if (code == nullptr) return error(at, "missing field `error`");
      auto value = read_code(*code, member(at, "error"));
      if (!value) return std::unexpected(value.error());
      if (*value == 0) return error(member(at, "error"), "expected a non-zero code");
      last_write_error = *value;
    } else {
      auto ticks = read_number(*when, at, 0, std::numeric_limits<std::int64_t>::max());
      if (!ticks) return std::unexpected(ticks.error());
      last_write = static_cast<std::uint64_t>(*ticks);
    }
  }
  if (auto ok = add_entry(world, **where, spec); !ok) {
    return error(where_member, ok.error());
  }
  if (last_write != 0 || last_write_error != 0) {
    EntryState& added = world.entries.at(*find_entry(world, **where));
    added.last_write = last_write;
    added.last_write_error = last_write_error;
  }
  return {};
}

Result<void> read_drive(World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path, {"letter", "ready", "host_folder"}); !ok) return ok;
  const Json* letter = find(entry, "letter");
  if (letter == nullptr) {
    return error(path, "missing field `letter`");
  }
  const std::string at = member(path, "letter");
  if (!letter->is_string()) {
    return error(at, "expected a string, found " + type_name(*letter));
  }
  const auto& text = letter->get_ref<const std::string&>();
  const bool well_formed = (text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
                           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (!well_formed) {
    return error(at, "expected a drive letter such as \"C\", found string \"" + text + "\"");
  }
  bool ready = true;
  if (const Json* value = find(entry, "ready")) {
    auto b = read_bool(*value, member(path, "ready"));
    if (!b) return std::unexpected(b.error());
    ready = *b;
  }
  std::string host_folder;
  if (const Json* value = find(entry, "host_folder")) {
    const std::string folder_at = member(path, "host_folder");
    if (!value->is_string()) return error(folder_at, "expected a string, found " + type_name(*value));
    host_folder = value->get<std::string>();
    if (host_folder.empty() || host_folder.front() != '/' || host_folder.find('\0') != std::string::npos) {
      return error(folder_at, "expected an absolute folder of this host");
    }
  }
  if (auto ok = add_drive(world, static_cast<char16_t>(text[0]), ready); !ok) {
    return error(at, ok.error());
  }
  if (!host_folder.empty()) world.drives[upcase_unit(static_cast<char16_t>(text[0]))].host_folder = std::move(host_folder);
  return {};
}

Result<void> read_share(World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path, {"server", "share"}); !ok) return ok;
  std::u16string names[2];
  const std::string_view keys[2] = {"server", "share"};
  for (int i = 0; i < 2; ++i) {
    const Json* value = find(entry, keys[i]);
    if (value == nullptr) {
      return error(path, "missing field `" + std::string(keys[i]) + "`");
    }
    if (!value->is_string()) {
      return error(member(path, keys[i]), "expected a string, found " + type_name(*value));
    }
    names[i] = utf8_to_utf16(value->get_ref<const std::string&>());
  }
  if (auto ok = add_share(world, names[0], names[1]); !ok) {
    return error(path, ok.error());
  }
  return {};
}

Result<void> read_array(const Json& section, const std::string& name) {
  if (!section.is_array()) {
    return error(name, "expected an array, found " + type_name(section));
  }
  return {};
}

Result<void> read_description(World&, const Json& section) {
  if (!section.is_string()) {
    return error("description", "expected a string, found " + type_name(section));
  }
  return {};
}

Result<void> read_settings_fixture(World& world, const Json& section) {
  return read_settings_section(section, world.settings);
}

Result<void> read_desktop_section(World& world, const Json& section) {
  if (auto ok = check_fields(section, "desktop",
                             {"hwnd", "rect", "pid", "thread", "foreground", "foreground_lock", "input_locked",
                              "screen", "send_input_limit", "system_directory", "system_directory_units", "cursor",
                              "background", "dpi", "held_keys", "windows_directory", "windows_directory_units"});
      !ok) {
    return ok;
  }
  auto system_directory = read_text(section, "system_directory", "system_directory_units", "desktop");
  if (!system_directory) return std::unexpected(system_directory.error());
  if (*system_directory) {
    world.system_directory = std::move(**system_directory);
  }
  auto windows_directory = read_text(section, "windows_directory", "windows_directory_units", "desktop");
  if (!windows_directory) return std::unexpected(windows_directory.error());
  if (*windows_directory) {
    world.windows_directory = std::move(**windows_directory);
  }
  if (const Json* lock = find(section, "foreground_lock")) {
    const bool named = lock->is_string();
    const std::string name = named ? lock->get<std::string>() : std::string();
    if (name == "allow") {
      world.foreground_lock = ForegroundLock::allow;
    } else if (name == "refuse") {
      world.foreground_lock = ForegroundLock::refuse;
    } else if (name == "rules") {
      world.foreground_lock = ForegroundLock::rules;
    } else if (name == "until_input") {
      world.foreground_lock = ForegroundLock::until_input;
    } else {
      return error("desktop.foreground_lock", "expected \"allow\", \"refuse\", \"rules\" or \"until_input\"");
    }
  }
  if (const Json* screen = find(section, "screen")) {
    if (!screen->is_array() || screen->size() != 2) {
      return error("desktop.screen", "expected [width, height]");
    }
    auto w = read_int((*screen)[0], "desktop.screen[0]", 0, std::numeric_limits<std::int32_t>::max());
    if (!w) return std::unexpected(w.error());
    auto h = read_int((*screen)[1], "desktop.screen[1]", 0, std::numeric_limits<std::int32_t>::max());
    if (!h) return std::unexpected(h.error());
    world.screen_size = std::pair{static_cast<std::int32_t>(*w), static_cast<std::int32_t>(*h)};
  }
  if (const Json* dpi = find(section, "dpi")) {
    auto n = read_int(*dpi, "desktop.dpi", 0, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::unexpected(n.error());
    world.system_dpi = static_cast<std::uint32_t>(*n);
  }
  if (const Json* background = find(section, "background")) {
    auto colour = read_colour(*background, "desktop.background");
    if (!colour) return std::unexpected(colour.error());
    world.background = *colour;
  }
  if (const Json* cursor = find(section, "cursor")) {
    if (!cursor->is_array() || cursor->size() != 2) {
      return error("desktop.cursor", "expected [x, y]");
    }
    auto x = read_int((*cursor)[0], "desktop.cursor[0]", std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max());
    if (!x) return std::unexpected(x.error());
    auto y = read_int((*cursor)[1], "desktop.cursor[1]", std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max());
    if (!y) return std::unexpected(y.error());
    world.cursor = Point{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)};
  }
  if (const Json* limit = find(section, "send_input_limit")) {
    auto n = read_int(*limit, "desktop.send_input_limit", 0, std::numeric_limits<std::int32_t>::max());
    if (!n) return std::unexpected(n.error());
    world.send_input_limit = static_cast<std::size_t>(*n);
  }
  if (const Json* held = find(section, "held_keys")) {
    if (auto ok = read_array(*held, "desktop.held_keys"); !ok) return ok;
    for (std::size_t i = 0; i < held->size(); ++i) {
      auto vk = read_int((*held)[i], "desktop.held_keys[" + std::to_string(i) + "]", 1, 0xFF);
      if (!vk) return std::unexpected(vk.error());
      world.keys_down[static_cast<std::size_t>(*vk)] = true;
    }
  }
  if (const Json* locked = find(section, "input_locked")) {
    auto b = read_bool(*locked, "desktop.input_locked");
    if (!b) return std::unexpected(b.error());
    world.input_locked = *b;
  }
  WindowState& root = world.windows.at(world.desktop);
  if (const Json* rect = find(section, "rect")) {
    auto r = read_rect(*rect, "desktop.rect");
    if (!r) return std::unexpected(r.error());
    root.rect = *r;
  }
  if (const Json* pid = find(section, "pid")) {
    auto n = read_u32(*pid, "desktop.pid");
    if (!n) return std::unexpected(n.error());
    root.pid = *n;
    root.uia->fields.pid = *n;
  }
  if (const Json* thread = find(section, "thread")) {
    auto n = read_u32(*thread, "desktop.thread");
    if (!n) return std::unexpected(n.error());
    root.thread = *n;
  }
  if (const Json* hwnd = find(section, "hwnd")) {
    auto id = read_hwnd_value(*hwnd, "desktop.hwnd");
    if (!id) return std::unexpected(id.error());
    if (world.windows.size() != 1) {
      return error("desktop.hwnd", "the desktop window is renamed before any window exists");
    }
    WindowState moved = std::move(root);
    world.windows.erase(world.desktop);
    moved.id = *id;
    moved.uia->window = *id;
    moved.msaa->window = *id;
    world.desktop = *id;
    world.names[moved.name] = *id;
    world.windows.emplace(*id, std::move(moved));
  }
  return {};
}

Result<void> read_processes_section(World& world, const Json& section) {
  if (auto ok = read_array(section, "processes"); !ok) return ok;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (auto ok = read_process(world, section[i], item("processes", i)); !ok) return ok;
  }
  return {};
}

Result<void> read_windows_section(World& world, const Json& section) {
  if (auto ok = read_array(section, "windows"); !ok) return ok;
  WindowReading reading;
  for (std::size_t i = 0; i < section.size(); ++i) {
    auto id = read_window(world, reading, section[i], world.desktop, false, item("windows", i), 0);
    if (!id) return std::unexpected(id.error());
  }
  if (auto ok = resolve_owners(world, reading.owners); !ok) return ok;
  if (auto ok = resolve_popups(world, reading.popups); !ok) return ok;
  if (auto ok = place_window_elements(world, reading.placements); !ok) return ok;
  return resolve_focuses(world, reading.focuses);
}

Result<void> read_faults_section(World& world, const Json& section) {
  if (auto ok = read_array(section, "faults"); !ok) return ok;
  std::vector<FaultRule> rules;
  for (std::size_t i = 0; i < section.size(); ++i) {
    auto rule = read_fault(world, section[i], item("faults", i));
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(*rule);
  }
  for (const auto& rule : rules) {
    world.faults.add(rule);
  }
  return {};
}

// The file system: drives, shares and entries, then the current folder,
// whatever the members' order.
Result<void> read_volume_section(World& world, const Json& section) {
  if (auto ok = check_fields(section, "volume", {"drives", "shares", "entries", "current_directory"}); !ok) {
    return ok;
  }
  struct List {
    std::string_view key;
    Result<void> (*read)(World&, const Json&, const std::string&);
  };
  for (const List& list :
       {List{"drives", read_drive}, List{"shares", read_share}, List{"entries", read_volume_entry}}) {
    const Json* items = find(section, list.key);
    if (items == nullptr) continue;
    const std::string at = member("volume", list.key);
    if (auto ok = read_array(*items, at); !ok) return ok;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (auto ok = list.read(world, (*items)[i], item(at, i)); !ok) return ok;
    }
  }
  if (const Json* current = find(section, "current_directory")) {
    if (!current->is_string()) {
      return error("volume.current_directory", "expected a string, found " + type_name(*current));
    }
    if (auto ok = set_current_directory(world, utf8_to_utf16(current->get_ref<const std::string&>())); !ok) {
      return error("volume.current_directory", ok.error());
    }
  }
  return {};
}

struct Section {
  std::string_view name;
  Result<void> (*read)(World&, const Json&);
};

// The sections of a fixture, in the order they are read. A facility that
// brings state of its own adds its section here.
constexpr std::array kSections{
    Section{"description", read_description},
    Section{"settings", read_settings_fixture},
    Section{"desktop", read_desktop_section},
    Section{"monitors", read_monitors_fixture},
    Section{"processes", read_processes_section},
    Section{"self", read_self_section},
    Section{"windows", read_windows_section},
    Section{"threads", read_threads_section},
    Section{"environment", read_environment_fixture},
    Section{"registry", read_registry_fixture},
    Section{"volume", read_volume_section},
    Section{"clipboard", read_clipboard_fixture},
    Section{"packages", read_packages_fixture},
    Section{"programs", read_programs_fixture},
    Section{"launch", read_launch_fixture},
    Section{"apps_folder", read_apps_folder_fixture},
    Section{"graphics", read_graphics_fixture},
    Section{"compositor", read_compositor_fixture},
    Section{"adapters", read_adapters_fixture},
    Section{"audio", read_audio_fixture},
    Section{"faults", read_faults_section},
};

}  // namespace

std::expected<void, std::string> load_fixture(World& world, const Json& document) {
  if (!document.is_object()) {
    return std::unexpected("a fixture is an object, found " + type_name(document));
  }
  for (const auto& [key, value] : document.items()) {
    if (std::none_of(kSections.begin(), kSections.end(), [&](const Section& s) { return s.name == key; })) {
      return std::unexpected("unknown section `" + key + "`, expected one of " +
                             quoted_names(kSections, [](const Section& s) { return s.name; }));
    }
  }
  for (const auto& section : kSections) {
    if (const Json* value = find(document, section.name)) {
      if (auto ok = section.read(world, *value); !ok) return ok;
    }
  }
  if (auto ok = check_catalogue_programs(world, document); !ok) return ok;
  // A window whose `focus` is a descendant on another thread shares one
  // input state with it, as the system attaches the input of a parent's and
  // a child's threads: the child reads the parent's key state (its Ctrl).
  std::vector<std::pair<WindowId, WindowId>> cross_thread_focus;
  for (const auto& [id, window] : world.windows) {
    const WindowState* focused = world.find(window.focus);
    if (focused != nullptr && focused->thread != 0 && window.thread != 0 && focused->thread != window.thread) {
      cross_thread_focus.emplace_back(id, window.focus);
    }
  }
  std::sort(cross_thread_focus.begin(), cross_thread_focus.end(),
            [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  for (const auto& [window_id, focus_id] : cross_thread_focus) {
    const WindowState* window = world.find(window_id);
    const WindowState* focused = world.find(focus_id);
    if (attach_input(world, focused->thread, window->thread, true)) {
      if (GuiThread* thread = find_gui_thread(world, focused->thread); thread != nullptr) {
        thread->input->focus = focus_id;
      }
    }
  }
  // The desktop's `foreground` names a window, read once every window
  // exists.
  if (const Json* desktop = find(document, "desktop"); desktop != nullptr && desktop->is_object()) {
    if (const Json* foreground = find(*desktop, "foreground")) {
      auto id = resolve_window(world, *foreground, "desktop.foreground", true);
      if (!id) return std::unexpected(id.error());
      if (world.foreground && world.foreground != *id) {
        return error("desktop.foreground", "another window is marked `foreground`");
      }
      if (*id == world.desktop || !world.is_top_level(*world.find(*id))) {
        return error("desktop.foreground", "names no top-level window");
      }
      world.foreground = *id;
    }
  }
  // The foreground window starts out active in its thread.
  settle_loaded_input(world);
  return {};
}

std::expected<WindowId, std::string> add_window(World& world, const Json& entry, WindowId parent, bool on_top) {
  WindowReading reading;
  auto id = read_window(world, reading, entry, parent ? parent : world.desktop, on_top, "window", 0);
  std::string failure;
  if (!id) {
    failure = id.error();
  } else if (auto ok = resolve_owners(world, reading.owners); !ok) {
    failure = ok.error();
  } else if (auto popups = resolve_popups(world, reading.popups); !popups) {
    failure = popups.error();
  } else if (auto placed = place_window_elements(world, reading.placements); !placed) {
    failure = placed.error();
  } else if (auto focused = resolve_focuses(world, reading.focuses); !focused) {
    failure = focused.error();
  } else {
    return id;
  }
  // Nothing half-made stays behind.
  for (WindowId made : reading.created) {
    if (const WindowState* w = world.find(made); w != nullptr && !w->name.empty()) {
      world.names.erase(w->name);
    }
  }
  for (WindowId made : reading.created) {
    world.destroy(made);
  }
  return std::unexpected(failure);
}

std::expected<void, std::string> add_process(World& world, const Json& entry) {
  return read_process(world, entry, "process");
}

std::expected<void, std::string> add_volume_entry(World& world, const Json& entry) {
  return read_volume_entry(world, entry, "entry");
}

}  // namespace zor::platform::sim
