#include "platform/sim/internal/gui_threads.h"

#include <algorithm>
#include <limits>

#include "platform/sim/applications.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/internal/layouts.h"
#include "platform/sim/internal/pointer.h"
#include "platform/sim/station.h"
#include "platform/sim/internal/windows.h"

namespace zor::platform::sim {
namespace {

constexpr std::uint8_t kVkShift = 0x10;
constexpr std::uint8_t kVkControl = 0x11;
constexpr std::uint8_t kVkMenu = 0x12;
constexpr std::uint8_t kVkF10 = 0x79;
constexpr std::uint8_t kVkPacket = 0xE7;

bool gui_thread_is_live(const World& world, ThreadId id) {
  for (const auto& [window_id, w] : world.windows) {
    if (w.thread == id) return true;
  }
  for (const auto& [pid, p] : world.processes) {
    if (std::find(p.threads.begin(), p.threads.end(), id) != p.threads.end()) return true;
  }
  return false;
}

ProcessId gui_thread_process(const World& world, ThreadId id) {
  for (const auto& [pid, p] : world.processes) {
    if (std::find(p.threads.begin(), p.threads.end(), id) != p.threads.end()) return pid;
  }
  for (const auto& [window_id, w] : world.windows) {
    if (w.thread == id) return w.pid;
  }
  return 0;
}

WindowId live_or_null(const World& world, WindowId window) {
  return world.find(window) != nullptr ? window : WindowId{};
}

bool gui_item_due(const World& world, const GuiThread& thread, const QueueItem& item) {
  if (thread.real) return true;
  if (thread.pump == PumpMode::hung) return false;
  return world.clock.now() >= item.arrival + thread.lag;
}

// The control a window's activation gives the keyboard focus when it never
// had one: its first edit (children in their order, depth first), shown and
// enabled, or none.
WindowId first_edit_below(const World& world, const WindowState& window) {
  std::vector<WindowId> pending(window.children.rbegin(), window.children.rend());
  for (std::size_t seen = 0; !pending.empty() && seen <= world.windows.size(); ++seen) {
    const WindowState* w = world.find(pending.back());
    pending.pop_back();
    if (w == nullptr || !w->shown || !w->enabled) continue;
    if (w->behaviour == WindowBehaviour::edit) return w->id;
    pending.insert(pending.end(), w->children.rbegin(), w->children.rend());
  }
  return {};
}

// The accessibility focus follows the keyboard focus a thread took.
void focus_element_of(World& world, WindowId window) {
  const WindowState* w = world.find(window);
  if (w == nullptr || !w->uia) return;
  world.pending_focus.reset();
  world.focused_element = w->uia;
}

// Whether the accessibility focus (or a SetFocus still to come due) is on
// an element of `window` or of a window below it: the window's activation,
// or a press in it, then leaves it there (the application put its focus
// there itself).
bool accessibility_focus_inside(const World& world, WindowId window) {
  const auto inside = [&](const std::shared_ptr<ElementNode>& node) {
    if (!node) return false;
    const WindowState* at = element_window(world, *node);
    for (std::size_t step = 0; at != nullptr && step <= world.windows.size(); ++step) {
      if (at->id == window) return true;
      if (world.is_top_level(*at)) return false;
      at = world.find(at->parent);
    }
    return false;
  };
  if (world.pending_focus) return inside(world.pending_focus->node.lock());
  return inside(world.focused_element.lock());
}

// Where a window's activation puts its thread's focus: where it last was
// in it, else its first edit (remembered from then on), else the window.
WindowId activation_focus(World& world, WindowState& w) {
  if (world.find(w.focus) == nullptr) w.focus = first_edit_below(world, w);
  return world.find(w.focus) != nullptr ? w.focus : w.id;
}

// The thread activates `window`: the focus goes where it last was in it
// (its first edit when it never had one, else the window itself). The
// accessibility focus moved already, with the foreground's change.
void activate(World& world, GuiThread& thread, WindowId window) {
  WindowState* w = world.find(window);
  if (w == nullptr) return;
  thread.input->active = window;
  thread.input->focus = activation_focus(world, *w);
}

void update_key(InputState& state, std::uint8_t vk, bool up) {
  std::uint8_t& key = state.keys[vk];
  if (up) {
    key &= static_cast<std::uint8_t>(~0x80u);
  } else {
    key = static_cast<std::uint8_t>((key | 0x80u) ^ 0x01u);
  }
}

std::uint8_t generic_key(std::uint8_t vk) {
  switch (vk) {
    case 0xA0: case 0xA1: return kVkShift;
    case 0xA2: case 0xA3: return kVkControl;
    case 0xA4: case 0xA5: return kVkMenu;
    default: return vk;
  }
}

// What a thread makes of one keyboard record it reads from its input
// queue: the key table changes, and the key message (followed, when
// `translate` and the key types a character, by WM_CHAR) goes to the focus
// window.
std::vector<platform::Message> read_key_record(World& world, GuiThread& thread, const KeyboardInput& k, bool translate) {
  InputState& state = *thread.input;
  const bool up = (k.flags & keyboard_flags::key_up) != 0;
  const bool extended = (k.flags & keyboard_flags::extended_key) != 0;
  std::uint8_t vk = 0;
  std::optional<char16_t> typed;
  if ((k.flags & keyboard_flags::unicode) != 0) {
    vk = kVkPacket;
    typed = static_cast<char16_t>(k.scan);
  } else if ((k.flags & keyboard_flags::scan_code) != 0) {
    vk = static_cast<std::uint8_t>(layout_map_virtual_key(
        thread.layout, (extended ? 0xE000u : 0u) | (k.scan & 0xFFu), map_virtual_key_type::vsc_to_vk_ex));
  } else {
    vk = static_cast<std::uint8_t>(k.vk & 0xFFu);
  }
  const bool was_down = (state.keys[vk] & 0x80u) != 0;
  if (vk != 0) {
    update_key(state, vk, up);
    if (generic_key(vk) != vk) update_key(state, generic_key(vk), up);
  }
  const bool alt = (state.keys[kVkMenu] & 0x80u) != 0;
  const bool ctrl = (state.keys[kVkControl] & 0x80u) != 0;
  const bool shift = (state.keys[kVkShift] & 0x80u) != 0;
  const bool alt_key = generic_key(vk) == kVkMenu;
  const bool sys = (alt && !ctrl) || alt_key || vk == kVkF10;
  const std::uint32_t message = up ? (sys ? window_message::sys_key_up : window_message::key_up)
                                   : (sys ? window_message::sys_key_down : window_message::key_down);
  std::uint32_t bits = 1u | ((static_cast<std::uint32_t>(k.scan) & 0xFFu) << 16);
  if ((k.flags & keyboard_flags::unicode) != 0) bits = 1u;
  if (extended) bits |= 1u << 24;
  if (alt && !ctrl) bits |= 1u << 29;
  if (was_down || up) bits |= 1u << 30;
  if (up) bits |= 1u << 31;
  const WindowId target = live_or_null(world, state.focus ? state.focus : state.active);
  std::vector<platform::Message> out{{target, message, vk, static_cast<std::int64_t>(bits)}};
  if (translate && !up) {
    if (!typed && !ctrl && !alt) typed = layout_character(thread.layout, vk, shift);
    if (typed) {
      const std::uint32_t char_bits = (k.flags & keyboard_flags::unicode) != 0 ? 1u : (bits & 0x01FFFFFFu);
      out.push_back({target, window_message::character, *typed, static_cast<std::int64_t>(char_bits)});
    }
  }
  return out;
}

// A simulated thread reads one item of its queue.
void read_item(World& world, GuiThread& thread, const QueueItem& item) {
  switch (item.kind) {
    case QueueItem::Kind::message:
      deliver(world, item.message, item.origin);
      return;
    case QueueItem::Kind::activation:
      activate(world, thread, item.message.window);
      return;
    case QueueItem::Kind::input:
      if (item.record.type == InputType::keyboard) {
        for (const platform::Message& m : read_key_record(world, thread, item.record.keyboard, true)) deliver(world, m);
      }
      return;
  }
}

void queue_item(GuiThread& thread, QueueItem item) {
  if (thread.queue.size() >= kQueueLimit) return;
  switch (item.kind) {
    case QueueItem::Kind::message:
      thread.new_status |= queue_status::post_message | queue_status::all_post_message;
      break;
    case QueueItem::Kind::input:
      thread.new_status |= item.record.type == InputType::keyboard ? queue_status::key : queue_status::mouse_button;
      break;
    case QueueItem::Kind::activation:
      break;
  }
  thread.queue.push_back(std::move(item));
}

// Forgets the calling thread on every desktop that gave it an id when the
// thread ends, as the system does: its queue, its attachments and its id
// go, so a later thread (which may get the same `std::thread::id`) starts
// afresh. Desktops gone by then are skipped.
class RealThreadEnd {
 public:
  RealThreadEnd() = default;
  RealThreadEnd(const RealThreadEnd&) = delete;
  RealThreadEnd& operator=(const RealThreadEnd&) = delete;
  ~RealThreadEnd() {
    const auto self = std::this_thread::get_id();
    for (const auto& weak : links_) {
      const auto link = weak.lock();
      if (!link) continue;
      LinkedCall call(*link);
      World* world = call.world();
      if (world == nullptr) continue;
      std::unique_lock lock(world->mutex);
      const auto it = world->real_threads.find(self);
      if (it == world->real_threads.end()) continue;
      const ThreadId id = it->second;
      world->real_threads.erase(it);
      std::erase_if(world->attachments, [&](const auto& pair) { return pair.first == id || pair.second == id; });
      std::erase_if(world->hooks, [&](const auto& entry) { return entry.second.thread == id; });
      std::erase_if(world->low_level_hooks, [&](const auto& entry) { return entry.second.thread == id; });
      // Its windows go with it, so its id never names a thread again.
      std::vector<WindowId> owned;
      for (const auto& [window_id, w] : world->windows) {
        if (w.thread == id && window_id != world->desktop) owned.push_back(window_id);
      }
      for (WindowId window_id : owned) world->destroy(window_id);
      world->gui_threads.erase(id);
    }
  }
  void watch(const std::shared_ptr<WorldLink>& link) {
    std::erase_if(links_, [](const std::weak_ptr<WorldLink>& weak) { return weak.expired(); });
    links_.push_back(link);
  }

 private:
  std::vector<std::weak_ptr<WorldLink>> links_;
};

thread_local RealThreadEnd t_real_thread_end;

// The hidden window of a real thread with that class, made on first use:
// where the messages other threads send it arrive.
WindowId caller_window_of_class(World& world, const GuiThread& caller, const std::u16string& class_name) {
  for (const auto& [id, w] : world.windows) {
    if (w.thread == caller.id && w.class_name == class_name && !w.shown && world.is_top_level(w)) return id;
  }
  WindowState w;
  w.id = world.allocate_window_id();
  give_taskbar_button(w);
  w.class_name = class_name;
  w.pid = caller.pid;
  w.thread = caller.id;
  w.shown = false;
  w.parent = world.desktop;
  world.find(world.desktop)->children.push_back(w.id);
  const WindowId id = w.id;
  world.windows.emplace(id, std::move(w));
  return id;
}

// A thread that sends messages as a real thread attaches to it: they wait
// in the caller's queue of sent messages until it next peeks.
void send_on_attach(World& world, GuiThread& caller, const GuiThread& target) {
  for (const GuiThread::AttachSend& send : target.sends_on_attach) {
    if (caller.sent.size() >= kQueueLimit) return;
    const WindowId window = caller_window_of_class(world, caller, send.class_name);
    caller.sent.push_back(platform::Message{window, send.message, 0, 0});
    caller.new_status |= queue_status::send_message;
  }
}

ThreadId free_thread_id(World& world) {
  while (true) {
    const ThreadId id = world.allocate_thread_id();
    if (id != 0 && !world.gui_threads.contains(id) && !gui_thread_is_live(world, id)) return id;
  }
}

}  // namespace

GuiThread* find_gui_thread(World& world, ThreadId id) {
  if (id == 0) return nullptr;
  if (auto it = world.gui_threads.find(id); it != world.gui_threads.end()) return &it->second;
  if (!gui_thread_is_live(world, id)) return nullptr;
  GuiThread thread;
  thread.id = id;
  thread.pid = gui_thread_process(world, id);
  return &world.gui_threads.emplace(id, std::move(thread)).first->second;
}

GuiThread& calling_gui_thread(World& world) {
  const auto self = std::this_thread::get_id();
  if (auto it = world.real_threads.find(self); it != world.real_threads.end()) {
    return world.gui_threads.at(it->second);
  }
  GuiThread thread;
  thread.id = free_thread_id(world);
  thread.pid = world.self_pid;
  thread.real = true;
  thread.layout = world.self_layout;
  world.real_threads.emplace(self, thread.id);
  t_real_thread_end.watch(world.link);
  return world.gui_threads.emplace(thread.id, std::move(thread)).first->second;
}

// The edit a queued item is a character for, when that edit is paced.
EditState* paced_edit_of(World& world, const QueueItem& item) {
  if (item.kind != QueueItem::Kind::message || item.message.message != window_message::character) return nullptr;
  WindowState* w = world.find(item.message.window);
  if (w == nullptr || w->behaviour != WindowBehaviour::edit || !w->edit.input.paced()) return nullptr;
  return &w->edit;
}

void pump(World& world) {
  for (auto& [id, thread] : world.gui_threads) {
    if (thread.real || thread.suspend_count > 0) continue;
    // Reading may queue more for this very thread (a dialog that closes
    // hands the foreground to its owner, whose activation is queued);
    // the bound keeps the loop finite whatever happens.
    for (std::size_t read = 0; read < kQueueLimit && !thread.queue.empty(); ++read) {
      if (!gui_item_due(world, thread, thread.queue.front())) break;
      // A paced edit reads its characters no faster than its pace.
      EditState* paced = paced_edit_of(world, thread.queue.front());
      std::optional<Clock::Steady> read_at;
      if (paced != nullptr) {
        read_at = thread.queue.front().arrival + thread.lag;
        if (paced->next_character_at && *paced->next_character_at > *read_at) read_at = paced->next_character_at;
        if (world.clock.now() < *read_at) break;
      }
      const QueueItem item = std::move(thread.queue.front());
      thread.queue.pop_front();
      world.reading_at = read_at;
      read_item(world, thread, item);
      world.reading_at.reset();
      // Looked up again: reading may have destroyed the window.
      if (paced != nullptr) {
        if (WindowState* w = world.find(item.message.window); w != nullptr && w->behaviour == WindowBehaviour::edit) {
          EditState& edit = w->edit;
          const bool stalls = edit.input.stall_after && edit.characters_read == *edit.input.stall_after;
          edit.next_character_at = *read_at + (stalls ? std::max(edit.input.pace, edit.input.stall) : edit.input.pace);
        }
      }
    }
  }
}

void change_foreground(World& world, WindowId window, bool moves_focus) {
  world.foreground = window;
  world.input_since_foreground_change = false;
  const WindowState* w = world.find(window);
  if (w == nullptr) return;
  // The window activated comes to the front: what is painted in front, the
  // z-order and the foreground agree.
  raise_top_level(world, window);
  // Every owner up the chain now has this window as its last active
  // pop-up; fixtures refuse owner cycles, the bound keeps the walk finite.
  WindowState* owner = world.find(w->owner);
  for (std::size_t step = 0; owner != nullptr && step <= world.windows.size(); ++step) {
    owner->last_active_popup = window;
    owner = world.find(owner->owner);
  }
  // The desktop's focus goes with the foreground at once, where the
  // window's activation will put its thread's.
  if (WindowState* activated = world.find(window);
      activated != nullptr && moves_focus && !accessibility_focus_inside(world, window)) {
    focus_element_of(world, activation_focus(world, *activated));
  }
  GuiThread* thread = find_gui_thread(world, w->thread);
  if (thread == nullptr) return;
  if (thread->real) {
    activate(world, *thread, window);
    return;
  }
  QueueItem item;
  item.kind = QueueItem::Kind::activation;
  item.arrival = world.clock.now();
  item.message.window = window;
  queue_item(*thread, std::move(item));
}

void take_keyboard_focus(World& world, WindowId window) {
  WindowState* w = world.find(window);
  if (w == nullptr) return;
  GuiThread* thread = find_gui_thread(world, w->thread);
  if (thread == nullptr) return;
  WindowState* root = w;
  for (std::size_t step = 0; root != nullptr && !world.is_top_level(*root) && step <= world.windows.size(); ++step) {
    root = world.find(root->parent);
  }
  // SetFocus activates the control's top-level window in its own thread,
  // which remembers where its focus was.
  if (root != nullptr && world.is_top_level(*root)) {
    if (root->thread == w->thread) thread->input->active = root->id;
    root->focus = window;
  }
  thread->input->focus = window;
  if (!accessibility_focus_inside(world, window)) focus_element_of(world, window);
}

void activate_in_thread(World& world, WindowId window) {
  const WindowState* w = world.find(window);
  if (w == nullptr) return;
  GuiThread* thread = find_gui_thread(world, w->thread);
  if (thread == nullptr || world.find(thread->input->active) != nullptr) return;
  activate(world, *thread, window);
}

bool may_take_foreground(World& world, ThreadId caller) {
  switch (world.foreground_lock) {
    case ForegroundLock::allow: return true;
    case ForegroundLock::refuse: return false;
    case ForegroundLock::until_input: return world.input_since_foreground_change;
    case ForegroundLock::rules: break;
  }
  const WindowState* current = world.find(world.foreground);
  if (current == nullptr || world.input_since_foreground_change) return true;
  const auto group = input_group(world, caller);
  return std::find(group.begin(), group.end(), current->thread) != group.end();
}

std::vector<ThreadId> input_group(const World& world, ThreadId thread) {
  std::vector<ThreadId> group{thread};
  for (std::size_t i = 0; i < group.size(); ++i) {
    for (const auto& [a, b] : world.attachments) {
      const ThreadId other = a == group[i] ? b : b == group[i] ? a : 0;
      if (other != 0 && std::find(group.begin(), group.end(), other) == group.end()) group.push_back(other);
    }
  }
  return group;
}

OsResult<void> attach_input(World& world, ThreadId from, ThreadId to, bool attach) {
  GuiThread* a = find_gui_thread(world, from);
  GuiThread* b = find_gui_thread(world, to);
  if (from == to || a == nullptr || b == nullptr || !a->has_queue || !b->has_queue) {
    return std::unexpected(OsError{os_error::invalid_parameter});
  }
  if (attach) {
    world.attachments.emplace(from, to);
    const std::shared_ptr<InputState> shared = b->input;
    for (ThreadId id : input_group(world, to)) world.gui_threads.at(id).input = shared;
    if (a->real && !b->real) send_on_attach(world, *a, *b);
    return {};
  }
  if (world.attachments.erase({from, to}) == 0 && world.attachments.erase({to, from}) == 0) {
    return std::unexpected(OsError{os_error::invalid_parameter});
  }
  const auto rest = input_group(world, to);
  if (std::find(rest.begin(), rest.end(), from) != rest.end()) return {};
  // The threads that left get a copy of the keys and keep the windows that
  // are theirs; the others keep the shared state without them.
  const auto left = input_group(world, from);
  const std::shared_ptr<InputState> shared = a->input;
  auto copy = std::make_shared<InputState>(*shared);
  const auto belongs = [&](WindowId window, const std::vector<ThreadId>& threads) {
    const WindowState* w = world.find(window);
    return w != nullptr && std::find(threads.begin(), threads.end(), w->thread) != threads.end();
  };
  if (!belongs(copy->active, left)) copy->active = {};
  if (!belongs(copy->focus, left)) copy->focus = {};
  if (belongs(shared->active, left)) shared->active = {};
  if (belongs(shared->focus, left)) shared->focus = {};
  for (ThreadId id : left) world.gui_threads.at(id).input = copy;
  return {};
}

void insert_input(World& world, const InputRecord& record) {
  world.input_log.push_back(record);
  while (world.input_log.size() > kInputLogLimit) world.input_log.pop_front();
  world.input_since_foreground_change = true;
  if (record.type == InputType::keyboard && (record.keyboard.flags & keyboard_flags::unicode) == 0 &&
      record.keyboard.vk != 0 && record.keyboard.vk <= 0xFF) {
    world.keys_down[record.keyboard.vk] = (record.keyboard.flags & keyboard_flags::key_up) == 0;
  }
  // Mouse input goes where the cursor is, not to the foreground.
  if (record.type == InputType::mouse) {
    insert_mouse_record(world, record.mouse);
    return;
  }
  const WindowState* foreground = world.find(world.foreground);
  if (foreground == nullptr) return;
  GuiThread* thread = find_gui_thread(world, foreground->thread);
  if (thread == nullptr) return;
  if (thread->input_to_caller) {
    for (ThreadId id : input_group(world, thread->id)) {
      GuiThread& other = world.gui_threads.at(id);
      if (other.real) {
        thread = &other;
        break;
      }
    }
  }
  QueueItem item;
  item.kind = QueueItem::Kind::input;
  item.arrival = world.clock.now();
  item.record = record;
  queue_item(*thread, std::move(item));
}

std::optional<platform::Message> take_message(World& world, GuiThread& thread) {
  thread.new_status = 0;
  while (!thread.queue.empty()) {
    const QueueItem item = std::move(thread.queue.front());
    thread.queue.pop_front();
    switch (item.kind) {
      case QueueItem::Kind::message:
        return item.message;
      case QueueItem::Kind::activation:
        activate(world, thread, item.message.window);
        break;
      case QueueItem::Kind::input:
        if (item.record.type == InputType::keyboard) {
          return read_key_record(world, thread, item.record.keyboard, false).front();
        }
        break;
    }
  }
  return std::nullopt;
}

std::uint32_t queued_status(const GuiThread& thread) {
  std::uint32_t bits = thread.sent.empty() ? 0u : queue_status::send_message;
  for (const QueueItem& item : thread.queue) {
    if (item.kind == QueueItem::Kind::message) {
      bits |= queue_status::post_message | queue_status::all_post_message;
    } else if (item.kind == QueueItem::Kind::input) {
      bits |= item.record.type == InputType::keyboard ? queue_status::key : queue_status::mouse_button;
    }
  }
  return bits;
}

std::int64_t deliver(World& world, const platform::Message& message, QueueItem::Origin origin) {
  WindowState* w = world.find(message.window);
  if (w == nullptr) return 0;
  w->received.push_back(message);
  while (w->received.size() > kReceivedLimit) w->received.pop_front();
  // The default window procedure answers the hit test from the geometry.
  if (message.message == window_message::nc_hit_test) {
    const auto lparam = static_cast<std::uint32_t>(message.lparam);
    const Point at{static_cast<std::int16_t>(lparam & 0xFFFFu), static_cast<std::int16_t>(lparam >> 16)};
    return nc_hit_test(*w, at);
  }
  const bool mouse = message.message >= window_message::mouse_first && message.message <= window_message::mouse_last;
  if (mouse && ((origin == QueueItem::Origin::posted && w->drops_posted_mouse) ||
                (origin == QueueItem::Origin::pen && w->drops_pen) ||
                (origin == QueueItem::Origin::touch && w->drops_touch))) {
    return 0;
  }
  return application_read(world, *w, message, origin);
}

void end_process_threads(World& world, ProcessId pid) {
  std::vector<ThreadId> ended;
  for (const auto& [id, thread] : world.gui_threads) {
    if (!thread.real && thread.pid == pid) ended.push_back(id);
  }
  for (ThreadId id : ended) {
    std::erase_if(world.attachments, [&](const auto& pair) { return pair.first == id || pair.second == id; });
    world.gui_threads.erase(id);
  }
}

namespace {

using namespace reading;

Result<KeyboardLayout> read_layout(const Json& value, const std::string& path) {
  if (!value.is_string()) return error(path, "expected a string, found " + type_name(value));
  const auto& name = value.get_ref<const std::string&>();
  auto layout = layout_from_name(name);
  if (!layout) {
    return error(path, "unknown layout `" + name + "`, expected one of " + std::string(layout_names()));
  }
  return *layout;
}

Result<void> read_gui_thread(World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path, {"thread", "pump", "layout", "input", "queue", "sends_on_attach", "focus"});
      !ok) {
    return ok;
  }
  const Json* id = find(entry, "thread");
  if (id == nullptr) return error(path, "missing field `thread`");
  auto n = read_int(*id, member(path, "thread"), 1, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected(n.error());
  const auto thread_id = static_cast<ThreadId>(*n);
  if (world.gui_threads.contains(thread_id)) {
    return error(member(path, "thread"), "thread " + std::to_string(thread_id) + " is set up twice");
  }
  GuiThread* thread = find_gui_thread(world, thread_id);
  if (thread == nullptr) {
    return error(member(path, "thread"),
                 "thread " + std::to_string(thread_id) + " is a thread of no process and no window");
  }
  if (const Json* pump_value = find(entry, "pump")) {
    const std::string at = member(path, "pump");
    if (pump_value->is_string() && pump_value->get_ref<const std::string&>() == "normal") {
      thread->pump = PumpMode::normal;
    } else if (pump_value->is_string() && pump_value->get_ref<const std::string&>() == "hung") {
      thread->pump = PumpMode::hung;
    } else if (pump_value->is_object()) {
      if (auto ok = check_fields(*pump_value, at, {"activation_lag_ms"}); !ok) return ok;
      const Json* lag = find(*pump_value, "activation_lag_ms");
      if (lag == nullptr) return error(at, "missing field `activation_lag_ms`");
      auto ms = read_int(*lag, member(at, "activation_lag_ms"), 0, 24LL * 3600 * 1000);
      if (!ms) return std::unexpected(ms.error());
      thread->pump = PumpMode::lagged;
      thread->lag = std::chrono::milliseconds(*ms);
    } else {
      return error(at, "expected \"normal\", \"hung\" or {\"activation_lag_ms\": n}");
    }
  }
  if (const Json* layout = find(entry, "layout")) {
    auto hkl = read_layout(*layout, member(path, "layout"));
    if (!hkl) return std::unexpected(hkl.error());
    thread->layout = *hkl;
  }
  if (const Json* input = find(entry, "input")) {
    const std::string at = member(path, "input");
    if (!input->is_string()) return error(at, "expected a string, found " + type_name(*input));
    const auto& route = input->get_ref<const std::string&>();
    if (route == "caller") {
      thread->input_to_caller = true;
    } else if (route != "own") {
      return error(at, "unknown input route `" + route + "`, expected one of `own`, `caller`");
    }
  }
  if (const Json* queue = find(entry, "queue")) {
    auto b = read_bool(*queue, member(path, "queue"));
    if (!b) return std::unexpected(b.error());
    if (!*b) {
      for (const auto& [window_id, w] : world.windows) {
        if (w.thread == thread_id) {
          return error(member(path, "queue"), "a thread that owns windows has a message queue");
        }
      }
    }
    thread->has_queue = *b;
  }
  // The window holding the thread's keyboard focus from the start, as the
  // thread's last activation left it (one of its own windows).
  if (const Json* focus = find(entry, "focus")) {
    const std::string at = member(path, "focus");
    auto window = resolve_window(world, *focus, at, true);
    if (!window) return std::unexpected(window.error());
    if (world.find(*window)->thread != thread_id) {
      return error(at, "names a window of another thread");
    }
    thread->input->focus = *window;
  }
  if (const Json* sends = find(entry, "sends_on_attach")) {
    const std::string at = member(path, "sends_on_attach");
    if (!sends->is_array()) return error(at, "expected an array, found " + type_name(*sends));
    if (sends->size() > kMaxAttachSends) {
      return error(at, "at most " + std::to_string(kMaxAttachSends) + " messages");
    }
    for (std::size_t i = 0; i < sends->size(); ++i) {
      const Json& send = (*sends)[i];
      const std::string send_path = item(at, i);
      if (auto ok = check_fields(send, send_path, {"msg", "class", "class_units"}); !ok) return ok;
      const Json* msg = find(send, "msg");
      if (msg == nullptr) return error(send_path, "missing field `msg`");
      auto message_id = read_int(*msg, member(send_path, "msg"), 0, 0xFFFF);
      if (!message_id) return std::unexpected(message_id.error());
      auto class_name = read_text(send, "class", "class_units", send_path);
      if (!class_name) return std::unexpected(class_name.error());
      if (!*class_name) return error(send_path, "missing field `class`");
      thread->sends_on_attach.push_back({static_cast<std::uint32_t>(*message_id), std::move(**class_name)});
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> read_self_section(World& world, const Json& section) {
  if (auto ok = check_fields(section, "self",
                             {"pid", "layout", "session_id", "window_station", "thread_desktop", "input_desktop",
                              "connect_state", "integrity"});
      !ok) {
    return ok;
  }
  if (const Json* integrity = find(section, "integrity")) {
    auto level = read_integrity_level(*integrity, "self.integrity");
    if (!level) return std::unexpected(level.error());
    world.self_integrity = *level;
  }
  if (auto ok = read_self_session_fields(world, section); !ok) return ok;
  if (const Json* pid = find(section, "pid")) {
    auto n = read_int(*pid, "self.pid", 1, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::unexpected(n.error());
    world.self_pid = static_cast<ProcessId>(*n);
  }
  if (const Json* layout = find(section, "layout")) {
    auto hkl = read_layout(*layout, "self.layout");
    if (!hkl) return std::unexpected(hkl.error());
    world.self_layout = *hkl;
  }
  return {};
}

std::expected<std::uint32_t, std::string> read_integrity_level(const Json& value, const std::string& path) {
  if (value.is_string()) {
    static constexpr std::pair<std::string_view, std::uint32_t> kLevels[] = {
        {"untrusted", integrity_level::untrusted}, {"low", integrity_level::low},
        {"medium", integrity_level::medium},       {"medium_plus", integrity_level::medium_plus},
        {"high", integrity_level::high},           {"system", integrity_level::system}};
    for (const auto& [name, level] : kLevels) {
      if (value.get_ref<const std::string&>() == name) return level;
    }
  }
  if (value.is_number_integer()) {
    auto n = read_int(value, path, 0, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint32_t>(*n);
  }
  return error(path, "expected one of \"untrusted\", \"low\", \"medium\", \"medium_plus\", \"high\", "
                     "\"system\" or a number");
}

std::expected<void, std::string> read_threads_section(World& world, const Json& section) {
  if (!section.is_array()) return error("threads", "expected an array, found " + type_name(section));
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (auto ok = read_gui_thread(world, section[i], item("threads", i)); !ok) return ok;
  }
  return {};
}

void settle_loaded_input(World& world) {
  const WindowState* w = world.find(world.foreground);
  if (w == nullptr) return;
  // The fixture's `focused` element keeps the accessibility focus.
  if (GuiThread* thread = find_gui_thread(world, w->thread)) activate(world, *thread, w->id);
}

}  // namespace zor::platform::sim
