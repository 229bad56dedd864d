#pragma once

// The state of one simulated desktop, shared by its facilities. Internal to
// the simulated backend: tool code never sees it.
//
// One reader-writer lock guards the whole state, so every call of the seam
// answers from one consistent state and every change is atomic. Calls take
// the lock only for their own reads; fault-plan delays and blocks happen
// before it is taken, and enumeration visitors run without it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/sim/faults.h"

namespace zor::platform::sim {

// The rectangle the desktop parks a minimised top-level window at.
inline constexpr Rect kDefaultMinimizedRect{-32000, -32000, -31840, -31972};

struct World;

// Accessibility trees. Nodes are shared with the handles the desktop hands
// out, which may outlive the world; what a node holds beyond its constant
// identity is guarded by `World::mutex` and read only through a call that
// entered the world (a gone world is never read).

// What a UI Automation element answers. An absent field reads as the
// property's default, or, for a window's own element, as the window says
// (name, rectangle, enabled and off-screen state).
struct ElementFields {
  std::optional<ControlTypeId> control_type;
  std::optional<std::u16string> name;
  std::optional<std::u16string> value;
  std::optional<std::u16string> automation_id;
  std::optional<std::u16string> help_text;
  std::optional<std::u16string> accelerator_key;
  std::optional<bool> enabled;
  std::optional<bool> offscreen;
  std::optional<bool> password;
  std::optional<bool> selected;
  std::optional<std::int32_t> toggle_state;
  std::optional<Rect> rect;
  ProcessId pid = 0;  // the process serving the element (given, else its parent's, else its window's)
  std::vector<PatternId> patterns;
  bool raw_only = false;  // not in the control view
};

struct ElementNode {
  std::uint64_t id = 0;  // the fixture's id, 0 when none: the fault target of calls on it
  WindowId window;       // for a window's own element: that window
  // A window's element without a tree of its own: its children are the
  // elements of its visible child windows (the desktop's: the visible
  // top-level windows in z-order).
  bool follows_child_windows = false;
  // Guarded by World::mutex.
  ElementFields fields;
  std::weak_ptr<ElementNode> parent;
  std::vector<std::shared_ptr<ElementNode>> children;
  bool removed = false;
};

// An MSAA object. A window's client object leaves out what the window says
// (role client, name the title, location the rectangle).
struct MsaaNode {
  std::uint64_t id = 0;
  WindowId window;
  // Guarded by World::mutex.
  std::optional<Variant> role;
  std::optional<std::u16string> name;
  std::optional<std::u16string> default_action;
  std::optional<MsaaLocation> location;
  std::weak_ptr<MsaaNode> parent;
  std::vector<std::shared_ptr<MsaaNode>> children;  // null: a simple child
  bool removed = false;
};

struct WindowState {
  WindowId id;
  std::string name;  // the fixture's id, empty when none
  std::u16string class_name;
  std::u16string title;
  ProcessId pid = 0;
  ThreadId thread = 0;
  bool shown = true;  // the window's own visible style bit
  bool minimized = false;
  bool enabled = true;
  Rect rect;
  Rect minimized_rect = kDefaultMinimizedRect;
  std::optional<Rect> frame;              // frame bounds when restored; the rect when absent
  std::optional<std::int32_t> frame_error;  // the compositor's answer when it has no frame
  std::uint32_t style = 0;                // bits beyond those that follow the state
  std::uint32_t ex_style = 0;
  WindowId owner;
  WindowId parent;  // the desktop window for top-level windows; null for the desktop window
  std::vector<WindowId> children;  // in enumeration order; for the desktop window, the z-order
  std::shared_ptr<ElementNode> uia;  // the window's UI Automation element
  std::shared_ptr<MsaaNode> msaa;    // its MSAA client object
};

struct ProcessState {
  ProcessId pid = 0;
  std::u16string image;
  std::vector<ThreadId> threads;
  std::uint32_t denied_access = 0;
};

struct HandleState {
  ProcessId pid = 0;
  std::uint32_t access = 0;
  std::u16string image;  // the process object outlives the process's end while a handle is open
};

// The file system: drives and shares, each with a root folder, and the
// entries below them. Entries are named by ids that are never reused.
enum class EntryKind { directory, file, file_symlink, directory_symlink, junction, reparse_point };

struct EntryState {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;  // 0 for a root folder
  std::u16string name;       // in its stored case; empty for a root
  EntryKind kind = EntryKind::directory;
  std::u16string target;     // links: the target as written (absolute, or relative to the link's folder)
  std::uint32_t tag = 0;     // reparse_point: its reparse tag
  bool directory = false;    // reparse_point: carries the directory attribute
  std::uint32_t refusal = 0; // the code opening the entry fails with; 0 when it opens
  std::map<std::u16string, std::uint64_t> children;  // by upper-cased name (path.h's upcase_name)
  // Roots only: how final paths start ("\\?\C:", "\\?\UNC\server\share") and
  // the drive letter (0 for a share).
  std::u16string root_path;
  char16_t drive = 0;
};

struct DriveState {
  std::uint64_t root = 0;
  bool ready = true;  // false: no medium in the drive
};

struct ShareState {
  std::u16string server;  // as stored
  std::u16string share;
  std::uint64_t root = 0;
};

struct FileHandleState {
  std::uint64_t entry = 0;
  std::uint32_t attributes = 0;  // of the entry opened (an entry's kind never changes)
  std::uint32_t reparse_tag = 0;
  FaultTarget target;  // the full path it was opened by, for fault rules
};

// The calls inside the backend now. The count is read and changed only under
// its lock, and the release of that lock is a leaving call's last touch of
// the world: once `wait_until_idle` has seen no call inside, no call touches
// the world again, so the world may go.
class CallsInFlight {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) {
      idle_.notify_all();
    }
  }
  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// How the accessibility objects the desktop hands out reach its world: they
// may outlive it. A call enters the world through the link while the world
// is there; once the desktop severs the link no call enters, and the desktop
// waits for the calls inside to leave before the world goes. The link also
// counts the objects' live references.
class WorldLink {
 public:
  explicit WorldLink(World& world) : world_(&world) {}

  // The world, entered as a call (`CallsInFlight::enter`), or null when the
  // desktop is gone.
  World* enter();
  // No call enters from now on.
  void sever();

  std::atomic<std::int64_t> element_references{0};  // UI Automation elements and MSAA objects
  std::atomic<std::int64_t> references{0};          // every accessibility object

 private:
  std::mutex mutex_;
  World* world_;
};

struct World {
  // A world holding only its desktop window.
  explicit World(Clock& clock);

  Clock& clock;
  FaultPlan faults;

  mutable std::shared_mutex mutex;
  std::unordered_map<WindowId, WindowState> windows;  // live windows, the desktop window included
  WindowId desktop;
  std::unordered_map<std::string, WindowId> names;  // fixture ids, kept after the window is gone
  std::map<ProcessId, ProcessState> processes;
  std::unordered_map<std::uint64_t, HandleState> handles;  // process handles
  // The file system.
  std::map<char16_t, DriveState> drives;  // by upper-case letter
  std::map<std::pair<std::u16string, std::u16string>, ShareState> shares;  // by upper-cased server and share
  std::unordered_map<std::uint64_t, EntryState> entries;
  std::uint64_t next_entry = 1;
  std::u16string current_directory = u"C:\\";
  std::unordered_map<std::uint64_t, FileHandleState> file_handles;
  std::uint64_t next_window = 0x10020;
  static constexpr WindowId kDefaultDesktop{0x10010};
  static constexpr Rect kDefaultScreen{0, 0, 1920, 1080};
  std::uint64_t next_handle = 0x100;  // process and file handles share one table, as on the desktop
  ThreadId next_thread = 1000;
  // Accessibility elements and MSAA objects that are in a live tree, by
  // their fixture ids (one id space for both).
  std::unordered_map<std::uint64_t, std::shared_ptr<ElementNode>> element_ids;
  std::unordered_map<std::uint64_t, std::shared_ptr<MsaaNode>> msaa_ids;
  std::shared_ptr<WorldLink> link;

  // Calls inside the backend now; the desktop waits for them to leave
  // before it goes away.
  CallsInFlight calls;

  const WindowState* find(WindowId id) const {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
  }
  WindowState* find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
  }
  bool is_top_level(const WindowState& w) const { return w.parent == desktop && w.id != desktop; }

  // A fresh id that names no live window (explicit ids of fixtures skipped).
  WindowId allocate_window_id();
  ThreadId allocate_thread_id();
  // The thread a window of `pid` runs on when the fixture names none.
  ThreadId default_thread(ProcessId pid);
  // Removes the window, its descendants and the windows it owns, with their
  // accessibility trees.
  void destroy(WindowId id);
  // Marks a UI Automation element or an MSAA object gone with everything
  // below it and forgets their ids; detaches it from its parent.
  void retire(const std::shared_ptr<ElementNode>& node);
  void retire(const std::shared_ptr<MsaaNode>& node);
};

// A call entered through a link: the world stays while it lives.
class LinkedCall {
 public:
  explicit LinkedCall(WorldLink& link) : world_(link.enter()) {}
  ~LinkedCall();
  LinkedCall(const LinkedCall&) = delete;
  LinkedCall& operator=(const LinkedCall&) = delete;

  // Null when the desktop is gone.
  World* world() const { return world_; }

 private:
  World* world_;
};

// Marks one call as inside the backend for its whole length.
class CallScope {
 public:
  explicit CallScope(World& world) : world_(world) { world_.calls.enter(); }
  // The call's last touch of the world: nothing may follow it.
  ~CallScope() { world_.calls.leave(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  World& world_;
};

// Sets the calling thread's last error, shared by every simulated desktop of
// the process as the system's is.
void set_thread_last_error(std::uint32_t code);

// A failed call: leaves the code as the thread's last error.
inline std::unexpected<OsError> fail_os(std::uint32_t code) {
  set_thread_last_error(code);
  return std::unexpected(OsError{code});
}

}  // namespace zor::platform::sim
