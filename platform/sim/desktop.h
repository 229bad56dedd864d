#pragma once

// The simulated desktop: a `Platform` whose windows, processes, file system,
// accessibility trees and errors come from a fixture and change only when a test (or the simulated
// applications) change them. It models what tool code observes, nothing
// more.
//
// Thread-safe: the seam's calls and the desktop-side changes below may come
// from any number of threads at once; each is atomic. Destroying the desktop
// releases every call the fault plan blocks and waits for calls in flight to
// leave; it must not be destroyed from inside one of its own calls.
// Accessibility objects it handed out outlive it: their calls then fail as
// against a provider that went away, their cached reads still answer, and
// releasing them is safe.

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/child_processes.h"
#include "platform/platform.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/audio.h"
#include "platform/sim/file_dialog.h"
#include "platform/sim/faults.h"
#include "platform/sim/gdi.h"
#include "platform/sim/launches.h"
#include "platform/sim/programs.h"
#include "platform/sim/security.h"
#include "platform/sim/settings.h"
#include "platform/sim/world_values.h"

namespace zor::platform::sim {

struct World;
class SimWindows;
class SimProcesses;
class SimFiles;
class HostDriveFiles;
class SimAccessibility;
class SimErrors;
class SimClipboard;
class ClipboardSide;
class SimThreads;
class SimMessages;
class SimInput;
class SimSyntheticPointer;
class SimStation;
class SimPackages;
class SimSystem;
class SimDpi;
class SimGraphics;
class SimGraphicsCapture;
class SimDisplays;
class SimCompositor;
class SimDxgi;
class CaptureSide;
class SimVirtualDesktops;
class SimShell;
class SimRandom;
class SimCredentials;

// Where a scrolled surface stands from the start of each axis: a scroll
// window's bars in lines, a scroll container's offsets in pixels.
struct ScrollPosition {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  friend bool operator==(const ScrollPosition&, const ScrollPosition&) = default;
};

class SimDesktop final : public Platform {
 public:
  // A desktop with its desktop window and nothing else.
  explicit SimDesktop(Clock& clock = system_clock());
  ~SimDesktop() override;
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  static std::expected<std::unique_ptr<SimDesktop>, std::string> from_json(const Json& fixture,
                                                                           Clock& clock = system_clock());
  static std::expected<std::unique_ptr<SimDesktop>, std::string> from_text(std::string_view fixture_text,
                                                                           Clock& clock = system_clock());
  // The error names the file.
  static std::expected<std::unique_ptr<SimDesktop>, std::string> from_file(const std::filesystem::path& path,
                                                                           Clock& clock = system_clock());

  Windows& windows() override;
  Processes& processes() override;
  Files& files() override;
  Accessibility& accessibility() override;
  Clipboard& clipboard() override;
  Threads& threads() override;
  Messages& messages() override;
  Input& input() override;
  SyntheticPointer& synthetic_pointer() override;
  Station& station() override;
  Packages& packages() override;
  System& system() override;
  Dpi& dpi() override;
  Graphics& graphics() override;
  GraphicsCapture& graphics_capture() override;
  Displays& displays() override;
  Gdi& gdi() override;
  Compositor& compositor() override;
  Dxgi& dxgi() override;
  VirtualDesktops& virtual_desktops() override;
  Shell& shell() override;
  Random& random() override;
  // The credential store (platform/credentials.h; not yet a facility of
  // every desktop).
  SimCredentials& credentials();
  // Tokens, AppContainer profiles, ACLs and descriptors (platform/sim/security.h).
  SimSecurity& security() override;
  // The programs this desktop's volume starts: for an application name, the
  // host program its file names (`host_program` of a volume entry); for the
  // child-process facility's `ChildFaults::programs`.
  ProgramResolver volume_programs();
  // The DACL of the entry stored at `path` (no link followed): its entries
  // or none, and its protected bit; nothing when there is no entry.
  std::optional<ObjectDaclView> entry_dacl(std::u16string_view path) const;
  Errors& errors() override;
  Clock& clock() override;
  // Core Audio, with what tests read back (platform/sim/audio.h).
  SimAudio& audio() override;
  // The shell's open-file dialog, its answers scripted by tests
  // (platform/sim/file_dialog.h).
  SimFileDialog& file_dialog() override;

  // The desktop's settings (platform/sim/settings.h: the person's browser
  // remote debugging, the machine's extension policy, an open password
  // prompt), and a change of them, as the person or the administrator
  // makes it; the person's browser reads its setting when it starts.
  DesktopSettings settings() const;
  void set_settings(DesktopSettings settings);
  // Ends this host's browsers the desktop started (their whole process
  // trees) and waits for the desktop's part of each to stop, as the
  // desktop's end does; a program whose desktop is never destroyed calls it
  // as it exits.
  void end_host_browsers();

  FaultPlan& faults();
  // The clipboard as other applications use it, and what tests read back
  // (platform/sim/clipboard.h).
  ClipboardSide& clipboard_side();
  // What tests read of the compositor and of desktop duplication
  // (platform/sim/dxgi.h).
  CaptureSide& capture_side();

  // The desktop's own side: what applications and the person do to it.

  // The window a fixture gave this id, also after it is gone; null when no
  // window ever had it.
  WindowId window(std::string_view id) const;
  // Creates a window described as in a fixture's "windows" section: on top
  // of the z-order, or as the last child of `parent`. A "hwnd" of a window
  // that is gone reuses its value.
  std::expected<WindowId, std::string> create_window(const Json& fixture, WindowId parent = {});
  // Destroys the window with its descendants and the windows it owns; false
  // when it is not a live window.
  bool destroy_window(WindowId window);
  bool set_title(WindowId window, std::u16string title);
  bool set_visible(WindowId window, bool visible);
  bool set_minimized(WindowId window, bool minimized);
  bool set_rect(WindowId window, Rect rect);
  // Changes a monitor's resolution (an index into the monitors as listed;
  // its top-left corner stays): its rectangle and work area, and for the
  // primary the desktop window's rectangle and the screen size the system
  // metrics report. Every desktop duplication made before answers
  // DXGI_ERROR_ACCESS_LOST from then on. False for an index past the
  // monitors or a size that is not positive.
  bool change_display_mode(std::size_t monitor, std::int32_t width, std::int32_t height);
  // Plugs in a monitor at `rect` (virtual-screen pixels, not the primary;
  // its work area the same), listed after the others: the virtual screen
  // grows to hold it, a left or upper one giving it a negative origin.
  // Every desktop duplication made before answers DXGI_ERROR_ACCESS_LOST
  // from then on. False for an empty rectangle or one that overlaps a
  // monitor.
  bool add_monitor(Rect rect);
  // The latest layered-window updates that took effect, oldest first
  // (UpdateLayeredWindowIndirect: the part replaced, the bytes it took).
  std::vector<LayeredUpdate> layered_updates() const;
  // Starts a process described as in a fixture's "processes" section.
  std::expected<void, std::string> start_process(const Json& fixture);
  // Ends a process: its windows are destroyed; handles to it stay open.
  bool end_process(ProcessId pid);

  // The file system. Paths name entries as stored: a drive or share path
  // (verbatim forms too), no link on the way followed.

  // Adds an entry described as in the "volume" section's "entries"; its
  // folder must exist and its name be free.
  std::expected<void, std::string> add_entry(const Json& fixture);
  // Removes the entry with everything below it; false when there is none (or
  // it is a root), and, as a delete meeting it would fail with 32, while a
  // handle that does not share delete access is open on it or below it.
  // Handles to removed entries stay open.
  bool remove_entry(std::u16string_view path);
  // Points a symbolic link or junction elsewhere; the target is checked as in
  // fixtures.
  std::expected<void, std::string> retarget_link(std::u16string_view path, std::u16string_view target);
  // Makes a folder the current folder (links followed; kept as written,
  // normalised).
  std::expected<void, std::string> set_current_directory(std::u16string_view path);
  // Backs the folder `path` of the in-memory volume with the host folder
  // `host_folder` (platform/sim/internal/host_drive.h, `back_folder`): with
  // `place_seed`, the entries the volume held below it are put into the
  // host folder where it has none of that name; from then on the folder's
  // entries are the host folder's. Editors showing a document from there
  // read it again. How the program backs the desktop user's profile with
  // the agent's home.
  OsResult<void> back_folder_with_host(std::u16string_view path, std::string_view host_folder, bool place_seed = true);
  // The volume path (drive form) of a host path inside a host-backed folder
  // (a drive's or one `back_folder_with_host` made), or none.
  std::optional<std::u16string> volume_path_of_host(std::string_view host_path) const;
  // Puts a medium in the drive or takes it out; false when there is no such
  // drive.
  bool set_drive_ready(char16_t letter, bool ready);
  // Sets a DWORD value of the registry, or with none removes the value.
  void set_registry_dword(RegistryRoot root, std::u16string_view subkey, std::u16string_view value,
                          std::optional<std::uint32_t> dword);

  // Replaces the contents of the file stored at `path`; false when it
  // names no file (a link included).
  bool set_file_content(std::u16string_view path, std::string content);
  // The contents of the file stored at `path` (written by the tools or
  // given by the fixture); none when it names no file.
  std::optional<std::string> file_content(std::u16string_view path) const;

  // The driver process ends: every file handle and listing it opened is
  // closed (their locks released), as the system does at process exit,
  // and none of its code runs. A client that then uses the desktop is the
  // restarted driver, or another driver process.
  void end_driver();

  // Handles opened and not closed: process and file handles, and listings.
  std::size_t open_handles() const;
  // File handles opened and not closed.
  std::size_t open_file_handles() const;

  // Accessibility trees. Elements and MSAA objects are named by their
  // fixture ids.

  // Sets the fields `fields` gives (as in a fixture's "uia" or "msaa" tree,
  // without `id` and `children`) on the live element or MSAA object: current
  // reads see them, caches built before keep what they took.
  std::expected<void, std::string> change_element(std::uint64_t id, const Json& fields);
  // Removes the live element or MSAA object with everything below it;
  // false when there is none or it is a window's own (which goes with its
  // window).
  bool remove_element(std::uint64_t id);
  // Makes the window the foreground window (null: none), as the person
  // does; its thread activates it when it next reads its queue. False when
  // it is not a live window.
  bool set_foreground(WindowId window);
  // Gives the keyboard focus to the live element with that id (0: to none);
  // false when there is no such element.
  bool set_focus(std::uint64_t element);
  // The calls that acted on elements (Invoke, Toggle, Expand, SetValue,
  // Select) and reached the application, in their order.
  std::vector<ElementAct> acts() const;
  // UI Automation missing from the system: CoCreateInstance of the
  // automation object fails with REGDB_E_CLASSNOTREG while set.
  void set_automation_unavailable(bool unavailable);
  // How many automation objects were asked for (past the fault plan).
  std::uint64_t automation_creations() const;
  // The IUIAutomation2 timeouts last set, in milliseconds (0: never set).
  std::pair<std::uint32_t, std::uint32_t> automation_timeouts() const;

  // Input and message queues.

  // What the window received and read (message, wParam, lParam), oldest
  // first, the last 4096 kept; empty for a window that is not live.
  std::vector<platform::Message> received(WindowId window) const;
  // The text of a window with the "edit" behaviour (what was typed, pasted
  // or set into it).
  std::u16string typed_text(WindowId window) const;
  // A combo box's selected option (-1 for none) and what it shows; -1 and
  // empty for a window that is not a live combo box.
  struct ComboView {
    std::int64_t selected = -1;
    std::u16string shown;
  };
  ComboView combo_state(WindowId window) const;
  // The characters (WM_CHAR) an edit read, oldest first, with the time it
  // read each and whether it took it (its "edit_input" may drop them).
  std::vector<EditCharacter> edit_characters(WindowId window) const;
  // Every record inserted into the input stream by SendInput and
  // keybd_event, as given (flags, time and extra information kept), oldest
  // first, the last 65536 kept.
  std::vector<InputRecord> input_log() const;
  // The button downs a window with the "button" behaviour got: left, right,
  // middle; zeros for any other window.
  std::array<std::uint32_t, 3> clicks(WindowId window) const;
  // Where a window with the "scroll" behaviour stands; nothing for any
  // other window.
  std::optional<ScrollPosition> scroll_position(WindowId window) const;
  // The offsets of the scroll container with that fixture id (pixels);
  // nothing for an element that is not one.
  std::optional<ScrollPosition> element_scroll_position(std::uint64_t element) const;
  // Locks the input desktop (a secure prompt): SendInput inserts nothing.
  void set_input_locked(bool locked);
  // Each SendInput inserts at most `limit` records (nothing: no limit).
  void set_send_input_limit(std::optional<std::size_t> limit);
  // The person presses (`down`) or lets go of a key on the keyboard
  // (a virtual key, 0 to 255): what GetAsyncKeyState reads; false for a key
  // outside that range.
  bool hold_key(std::uint16_t vk, bool down);
  // The person's own keyboard and mouse (platform/sim/internal/low_level_hooks.h):
  // a key pressed or let go (pressed again while down: auto-repeat), the
  // mouse moved to a point, a button pressed or let go (one `mouse_flags`
  // button flag). Each passes the low-level hooks as physical input and,
  // unless one swallowed it, reaches the windows and the input log; false
  // when it was swallowed (or is not a key or a button).
  bool person_key(std::uint16_t vk, bool down);
  bool person_mouse_move(Point to);
  bool person_mouse_button(std::uint32_t flag);
  // The low-level input hooks installed now.
  std::size_t low_level_hook_count() const;
  // The interval a window's timer was last armed with (SetTimer), or none.
  std::optional<std::uint32_t> window_timer(WindowId window, std::uint64_t id) const;
  // timeBeginPeriod requests of `period` not yet given back with
  // timeEndPeriod.
  std::uint64_t timer_period_requests(std::uint32_t period) const;
  // The thread pairs attached now (from, to), and the threads with a
  // message hook installed now (one entry per hook): what a delivery must
  // leave behind empty.
  std::vector<std::pair<ThreadId, ThreadId>> attached_threads() const;
  std::vector<ThreadId> hooked_threads() const;
  // CallNextHookEx calls so far.
  std::uint64_t next_hook_calls() const;
  // Thread handles opened and not closed, and the suspensions not yet
  // resumed (summed over threads): what a delivery must leave at 0.
  std::size_t open_thread_handles() const;
  std::uint32_t thread_suspensions() const;
  // Synthetic pointer devices created and not destroyed.
  std::size_t live_pointer_devices() const;
  // The double clicks a window with the "button" behaviour got (a
  // double-click message right after a click of the same button): left,
  // right, middle.
  std::array<std::uint32_t, 3> double_clicks(WindowId window) const;
  // The strokes a window with the "canvas" behaviour read (posted, pen,
  // touch or input-stream mouse messages), oldest first, the newest 64
  // kept; empty for any other window.
  std::vector<CanvasStroke> strokes(WindowId window) const;

  // The screen image of `area` (virtual-screen pixels), rows top down
  // without padding, as World::compose_screen paints it: what every path
  // that reads the screen should see.
  std::vector<ScreenPixel> screen_pixels(Rect area, const ComposeOptions& options = {}) const;
  // A window's own picture (World::render_window over its whole rectangle,
  // as PrintWindow shows it), rows top down without padding; empty for a
  // window that is not live or has no area.
  std::vector<ScreenPixel> window_pixels(WindowId window) const;
  // GDI objects handed out and not given back (DCs, bitmaps).
  GdiCounts gdi_counts() const;
  // GetDIBits copies at most `limit` rows per call (nothing: every row
  // asked for).
  void set_dib_line_limit(std::optional<std::uint32_t> limit);

  // The programs run_program was asked to run (started or not), oldest
  // first, the last 1024 kept.
  std::vector<ProgramRunRecord> program_runs() const;
  // Pauses asked of Threads::sleep_for, oldest first (the last 4096).
  std::vector<std::chrono::nanoseconds> sleep_log() const;
  // Process and thread handles open now (OpenProcess, CreateProcessW).
  std::size_t open_process_handles() const;
  // The started programs that have not ended, by pid, with their parents
  // (programs that exit by themselves end once the clock passes their end).
  std::vector<ProcessEntry> running_programs() const;
  // The demo's PowerShell scripts whose threads run now (their programs
  // ended or not), and a wait of this host's time, at most `limit`, until
  // none does (true then): a script's end is no event of the desktop's
  // clock.
  std::size_t running_scripts() const;
  bool wait_until_scripts_end(std::chrono::milliseconds limit) const;
  // Every launch call (ShellExecuteExW, CreateProcessW and
  // CreateProcessAsUserW with a command line) with its fields and outcome,
  // oldest first, the last 1024 kept (platform/sim/launches.h).
  std::vector<LaunchRecord> launch_log() const;
  // Safer levels and tokens open now; whether the foreground lock is in
  // force.
  std::size_t open_tokens() const;
  bool foreground_locked() const;

  // References to this desktop's elements and MSAA objects that are held
  // now (handles not yet released, wherever they are).
  std::int64_t live_element_references() const;
  // References to every accessibility object of this desktop (automation
  // objects, conditions, cache requests, arrays and patterns too).
  std::int64_t live_accessibility_references() const;
  // The calling thread's COM state, which belongs to the simulated system,
  // not to one desktop.
  static ComState thread_com_state();

 private:
  std::unique_ptr<World> world_;
  // The facilities over the world (each a Sim* class), defined in
  // desktop.cpp: one pointer here keeps the header's includers from
  // instantiating a unique_ptr for each. Made after the world and gone
  // before it.
  struct Facilities;
  std::unique_ptr<Facilities> facilities_;
};

// The built-in demo desktop's fixture (platform/sim/fixtures/demo.json).
std::string_view demo_fixture_text();

}  // namespace zor::platform::sim
