#pragma once

// The state of one simulated desktop, shared by its facilities. Internal to
// the simulated backend: tool code never sees it.
//
// One reader-writer lock guards the whole state, so every call of the seam
// answers from one consistent state and every change is atomic. Calls take
// the lock only for their own reads; fault-plan delays and blocks happen
// before it is taken, and enumeration visitors run without it.

#include <atomic>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/zeroed_array.h"
#include "platform/accessibility.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/processes.h"
#include "platform/sim/faults.h"
#include "platform/sim/settings.h"
#include "platform/sim/world_values.h"

namespace zor::platform::sim {

// A restore lag under which a window never leaves the minimised state.
inline constexpr std::uint32_t kNeverRestores = 0xFFFFFFFFu;

// The rectangle the desktop parks a minimised top-level window at.
inline constexpr Rect kDefaultMinimizedRect{-32000, -32000, -31840, -31972};

// How a window's pixels reach the paths that read them. The screen image
// shows every profile's content except `black`; the others differ only for
// the capture paths that read a window by itself.
enum class RenderProfile : std::uint8_t {
  normal,
  gpu_only,      // drawn by the graphics card alone: PrintWindow and window-DC copies come out black
  not_composed,  // the compositor never hands graphics capture a frame of it
  black,         // shows black wherever it shows (protected content)
};

// What a window shows (the fixture's `content`): one solid colour, with an
// optional one-pixel frame in the colour's complement along the window's
// edge so that a crop shows where it cut. A layered window
// (window_ex_style::layered) is blended onto what lies below by `alpha`.
//
// A window whose fixture gives neither `fill` nor `marker` is drawn from its
// model instead (platform/sim/painter/window_painter.h): its frame, title bar
// and accessibility tree over a client area of colour `client`.
struct WindowContent {
  std::optional<std::uint32_t> fill;  // 0xRRGGBB; absent: a colour derived from the handle
  bool marker = false;
  std::optional<std::uint32_t> client;  // a drawn window's client area, 0xRRGGBB
  std::uint8_t alpha = 255;
  RenderProfile render = RenderProfile::normal;
};

// What graphics capture makes of a window (the fixture's `wgc`): the size
// its capture item reports (the window rectangle's, the frame bounds', a
// fixed one, or 0 x 0), the polls that find no frame before the first one
// (none: a frame never comes), and whether the system predates the session's
// border and cursor switches.
struct WgcSpec {
  enum class ItemSize : std::uint8_t { window, frame, fixed, empty };
  ItemSize item_size = ItemSize::window;
  std::int32_t width = 0;  // fixed
  std::int32_t height = 0;
  std::optional<std::uint32_t> first_frame_after = 0;
  bool older_os = false;
};

// One monitor, in virtual-screen pixels (the primary's top-left is 0, 0).
struct MonitorState {
  std::uint64_t handle = 0;  // HMONITOR
  Rect rect;                 // rcMonitor
  Rect work;                 // rcWork
  bool primary = false;
};

struct World;
struct PackagesState;
struct ProgramsState;
struct LaunchState;
struct HostBrowsers;
struct CaptureState;
struct AudioState;

// What an application does when a tool acts on one of its elements (Invoke,
// Toggle, Expand, Select, SetValue), as its fixture declares.
struct ActEffect {
  enum class Kind { change, remove, show, focus, foreground };
  Kind kind = Kind::change;
  std::uint64_t element = 0;  // change, remove, focus (0: the focus goes nowhere)
  std::string window;         // show, foreground: a fixture's window id (empty: no foreground)
  std::string fields;  // change: fields as in a tree, JSON text (checked when read)
};

// How a document answers SetValue: what its value reads back as, and what
// its selection does afterwards.
struct DocumentWrite {
  std::u16string append;              // added to the written text
  bool line_feeds = false;            // CR LF and lone CR read back as LF
  std::optional<std::int32_t> selections;  // selection ranges reported after the write (default 1)
  bool select_ignored = false;        // Select leaves the caret where it was
  // Reads (the value, the text of a range) that still answer the value from
  // before the write: the application publishes a write late.
  std::int32_t stale_reads = 0;
};

// A scroll window's scroll bars (platform/sim/scrolling.h): per axis the
// position, in lines from 0 to `max`, and the lines a page moves; a line is
// `line_px` pixels of content. The Scroll pattern of the window's own
// element moves them too.
struct ScrollAxis {
  std::int32_t position = 0;
  std::int32_t max = 0;
  std::int32_t page = 1;
};
struct ScrollState {
  ScrollAxis vertical;
  ScrollAxis horizontal;
  std::int32_t line_px = 20;
};

// Accessibility trees. Nodes are shared with the handles the desktop hands
// out, which may outlive the world; what a node holds beyond its constant
// identity is guarded by `World::mutex` and read only through a call that
// entered the world (a gone world is never read).

// What a UI Automation element answers. An absent field reads as the
// property's default, or, for a window's own element, as the window says
// (name, rectangle, enabled and off-screen state).
// A scroll container's scrolling, in pixels: how far its content is moved
// down and across, how far it can go each way, and the steps of its Scroll
// pattern's large and small amounts (on either axis). Fixtures write it as
// "scroll".
struct ElementScroll {
  std::int32_t offset = 0;
  std::int32_t max_offset = 0;
  std::int32_t horizontal_offset = 0;
  std::int32_t horizontal_max_offset = 0;
  std::int32_t large_step = 0;
  std::int32_t small_step = 0;
  bool vertical = true;  // CurrentVerticallyScrollable
};

// How the painter draws an element beyond what its control type says (the
// fixture's `draw`): the label it shows instead of its name, its text size
// in pixels, its face and ink colours (0xRRGGBB).
struct ElementLook {
  std::optional<std::u16string> label;
  std::optional<double> font_size;
  std::optional<std::uint32_t> face;
  std::optional<std::uint32_t> ink;
};

struct ElementFields {
  std::optional<ControlTypeId> control_type;
  std::optional<std::u16string> name;
  std::optional<std::u16string> value;
  std::optional<std::u16string> automation_id;
  std::optional<std::u16string> help_text;
  std::optional<std::u16string> accelerator_key;
  // ClassName; a window's own element answers its window's class.
  std::optional<std::u16string> class_name;
  std::optional<bool> enabled;
  std::optional<bool> offscreen;
  std::optional<bool> password;
  std::optional<bool> selected;
  std::optional<std::int32_t> toggle_state;
  // FrameworkId ("Win32", "Chrome", …), IsKeyboardFocusable, IsRequiredForForm.
  std::optional<std::u16string> framework_id;
  std::optional<bool> focusable;
  std::optional<bool> required;
  // The Window pattern's IsModal.
  std::optional<bool> modal;
  // ExpandCollapseState (`expand_state`); without it a closed menu
  // (`collapsed`) reads Collapsed or Expanded, anything else LeafNode.
  std::optional<std::int32_t> expand_state;
  // A document's selection as ranges of UTF-16 units (`selection_ranges`):
  // when given, GetSelection answers these instead of the caret.
  std::vector<std::pair<std::int64_t, std::int64_t>> selection_ranges;
  // An application that builds its tree only for an accessibility client
  // (`awaits_hit_test`, on a window's own element): the element's children
  // are in neither view until accHitTest on the window's client object.
  bool awaits_hit_test = false;
  // The RangeValue pattern's value and bounds (`range`): SetValue of a
  // number outside them (or NaN) fails with E_INVALIDARG.
  struct Range {
    double value = 0;
    double minimum = 0;
    double maximum = 100;
  };
  std::optional<Range> range;
  // What the provider leaves as the thread's error information when one of
  // its pattern calls fails (`error_description`); none: nothing is left.
  std::optional<std::u16string> error_description;
  std::optional<Rect> rect;
  ProcessId pid = 0;  // the process serving the element (given, else its parent's, else its window's)
  std::vector<PatternId> patterns;
  // A scroll container: its rectangle is the viewport; its descendants'
  // rectangles (written as at offset 0) show moved with the offsets, and
  // those outside the viewport report themselves off screen. The Scroll
  // pattern moves the offsets and runs `on_scroll`.
  std::optional<ElementScroll> scroll;
  bool raw_only = false;  // not in the control view
  // A closed menu: its descendants are in neither view until Expand opens
  // it (an effect may close it again).
  std::optional<bool> collapsed;
  // The Value and Text patterns of a document (its text is `value`).
  std::optional<bool> read_only;
  std::optional<std::int32_t> text_selection;  // SupportedTextSelection; single when absent
  DocumentWrite write;
  std::vector<ActEffect> on_invoke;
  std::vector<ActEffect> on_toggle;
  std::vector<ActEffect> on_expand;
  std::vector<ActEffect> on_select;
  std::vector<ActEffect> on_set_value;
  std::vector<ActEffect> on_scroll;
  // How the element answers SetFocus (`set_focus`): the focus moves at once,
  // after a delay, or never (SetFocus still succeeds).
  bool focus_never = false;
  std::chrono::milliseconds focus_delay{0};
  ElementLook look;
};

struct ElementNode {
  std::uint64_t id = 0;  // the fixture's id, 0 when none: the fault target of calls on it
  WindowId window;       // for a window's own element: that window
  // For a taskbar button's element: the window the button stands for (its
  // name, place and parent come from the taskbar, `World::taskbar_buttons`).
  WindowId button_of;
  // A window's element without a tree of its own: its children are the
  // elements of its visible child windows (the desktop's: the visible
  // top-level windows in z-order).
  bool follows_child_windows = false;
  // Guarded by World::mutex.
  ElementFields fields;
  std::weak_ptr<ElementNode> parent;
  std::vector<std::shared_ptr<ElementNode>> children;
  bool removed = false;
  // A document's selection: one range (or `selections` copies of it), in
  // UTF-16 units of its value.
  std::int64_t caret_start = 0;
  std::int64_t caret_end = 0;
  std::int32_t selections = 1;
  // After a write published late: the old text, and how many reads still
  // answer it.
  std::u16string stale_text;
  std::int32_t stale_reads_left = 0;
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

// What a window does with the messages it receives, beyond logging them
// (platform/sim/applications.h): an edit control keeps a text that typing,
// pasting and WM_SETTEXT change; a button counts the clicks it gets, per
// mouse button; a calculator's window works its buttons; a dialog closes
// when one of its buttons is clicked or invoked.
// A `menu` is an edit control's context menu, a pop-up window the edit
// opens on a right click (never declared by a fixture).
enum class WindowBehaviour { none, edit, button, calculator, dialog, combo, canvas, scroll, menu, editor };

// A native combo box (WindowBehaviour::combo): its list, the selected
// option, its style (CBS_SIMPLE 1, CBS_DROPDOWN 2, CBS_DROPDOWNLIST 3, in
// the window's style bits), and, for an editable one without an `Edit`
// child, the text it shows itself. Options marked unreadable answer
// CB_ERR to CB_GETLBTEXTLEN and CB_GETLBTEXT and are never found. A
// `rewrite` application changes what it shows after a write: "upper"
// upper-cases (ASCII) the text written into its edit field.
struct ComboState {
  std::vector<std::u16string> items;
  std::vector<bool> unreadable;  // per item
  std::int64_t selected = -1;
  std::uint32_t kind = 3;  // the low two style bits
  std::u16string text;     // an editable combo without an edit child
  bool rewrite_upper = false;
};
inline constexpr std::size_t kComboItemLimit = 4096;


// An edit control's text and selection (UTF-16 units; the caret is at the
// selection's end, an empty selection is the caret alone).
// How an edit takes the characters that reach it: only its first `take`
// (later ones are read and dropped), one queued character per `pace` at
// most, and a pause of `stall` after the `stall_after`-th (the next one is
// read no sooner). Fixtures write it as "edit_input".
struct EditInput {
  std::optional<std::size_t> take;
  std::chrono::milliseconds pace{0};
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall{0};
  bool paced() const { return pace.count() > 0 || stall_after.has_value(); }
};

struct EditState {
  std::u16string text;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  EditInput input;
  std::size_t characters_read = 0;
  // A paced edit reads its next queued character no sooner than this.
  std::optional<Clock::Steady> next_character_at;
  // The characters read, the latest kEditCharacterLogLimit.
  std::vector<EditCharacter> characters;
  // The one change Undo takes back (an edit control keeps one): the text
  // and selection before it; Undo swaps them with the current ones, so a
  // second Undo redoes. Characters typed one after another are one change.
  std::optional<std::u16string> undo_text;
  std::size_t undo_selection_start = 0;
  std::size_t undo_selection_end = 0;
  bool typing_run = false;
};

// A document editor's frame (WindowBehaviour::editor, a Notepad): the file
// it shows in its edit (none: an untitled document) and the program's name
// its title ends with ("name - Notepad").
struct EditorState {
  std::optional<std::u16string> document;
  std::u16string program_name;
};
inline constexpr std::size_t kEditCharacterLogLimit = 16384;

// A calculator in standard mode: what its display shows, the operation
// waiting for its second operand, and the last one, which Equals repeats.
struct CalculatorState {
  std::u16string entry = u"0";    // the digits being typed, or the shown result's text
  long double value = 0;          // what the display shows, as a number
  bool typing = false;            // digits typed now extend `entry`
  long double accumulator = 0;    // the first operand of `pending`
  char16_t pending = 0;           // '+', '-', '*', '/', or 0
  bool operand_typed = false;     // a second operand was typed since `pending` was chosen
  char16_t last_operation = 0;    // what Equals repeats
  long double last_operand = 0;
  std::optional<std::u16string> error;  // "Cannot divide by zero", …: shown until a digit or Clear
  // The button element a mouse press went down on: the click acts when
  // the release comes up on the same button.
  std::weak_ptr<ElementNode> pressed;
};

// How many messages a window's log keeps, the units an edit holds (the
// default limit of an edit control), and how many messages a thread's queue
// holds (the desktop's own limit; input beyond it is dropped).
inline constexpr std::size_t kReceivedLimit = 4096;
inline constexpr std::size_t kTypedLimit = 32767;
inline constexpr std::size_t kQueueLimit = 10000;
inline constexpr std::size_t kInputLogLimit = 65536;

// The input state that attached threads share: the key table (bit 0x80
// down, bit 0x01 toggled) and the active and focus windows.
struct InputState {
  std::array<std::uint8_t, 256> keys{};
  WindowId active;
  WindowId focus;
};

// One entry of a thread's queue: a posted message, a keyboard or mouse
// record of the input stream, or the activation of a window. The thread
// reads it once its pump is due (arrival plus the pump's lag).
struct QueueItem {
  enum class Kind { message, input, activation };
  Kind kind = Kind::message;
  Clock::Steady arrival;
  platform::Message message;  // Kind::message; Kind::activation: the window in `message.window`
  InputRecord record;  // Kind::input
  // Where a Kind::message came from: a toolkit may ignore posted mouse
  // messages or pen input (the window's `drops`).
  enum class Origin : std::uint8_t { other, posted, pen, touch };
  Origin origin = Origin::other;
};

// How a simulated thread reads its queue: at once, after a lag, or never.
enum class PumpMode { normal, lagged, hung };

// A GUI thread: a simulated application's (its pump runs inside the seam's
// calls) or a real thread of this process that called the seam (it reads
// its queue itself, through PeekMessageW).
struct GuiThread {
  ThreadId id = 0;
  ProcessId pid = 0;
  bool real = false;
  bool has_queue = true;
  PumpMode pump = PumpMode::normal;
  std::chrono::milliseconds lag{0};
  KeyboardLayout layout = 0x04090409;  // US English
  // Input read from the shared queue goes to an attached real thread's own
  // queue instead (the caller swallows it).
  bool input_to_caller = false;
  std::deque<QueueItem> queue;
  std::shared_ptr<InputState> input = std::make_shared<InputState>();
  std::uint32_t new_status = 0;  // queue_status bits added since the last look
  // Messages other threads sent to this one's windows, not yet read: a real
  // thread reads them (through its hooks) when it next peeks its queue.
  std::deque<platform::Message> sent;
  // Messages this thread sends to a real thread as it attaches to this
  // one: the message id and the class of the caller's window it goes to
  // (a hidden window of the caller, made on first use).
  struct AttachSend {
    std::uint32_t message = 0;
    std::u16string class_name;
  };
  std::vector<AttachSend> sends_on_attach;
  // SuspendThread minus ResumeThread: a suspended thread reads nothing.
  std::uint32_t suspend_count = 0;
  // PostQuitMessage's exit code, until GetMessageW hands out WM_QUIT.
  std::optional<std::int32_t> quit_code;
};

// A WH_CALLWNDPROC hook a real thread installed on itself.
struct HookState {
  ThreadId thread = 0;
  CallWindowProcHook procedure;
};

// A low-level input hook (WH_KEYBOARD_LL or WH_MOUSE_LL) a real thread
// installed: one of the two procedures is set.
struct LowLevelHookState {
  ThreadId thread = 0;
  LowLevelKeyboardHook keyboard;
  LowLevelMouseHook mouse;
};

// Who may take the foreground: the desktop's rules, everyone, no one, or
// only a caller after input arrived since the foreground last changed
// (sharing the foreground's input state does not help then).
enum class ForegroundLock { rules, allow, refuse, until_input };

struct WindowState {
  WindowId id;
  std::string name;  // the fixture's id, empty when none
  std::u16string class_name;
  std::u16string title;
  ProcessId pid = 0;
  ThreadId thread = 0;
  bool shown = true;  // the window's own visible style bit
  // EnumWindows visits it (the fixture's `enumerated`; a z-order sweep with
  // FindWindowExW finds it either way).
  bool enumerated = true;
  bool minimized = false;
  bool enabled = true;
  Rect rect;
  Rect minimized_rect = kDefaultMinimizedRect;
  std::optional<Rect> frame;              // frame bounds when restored; the rect when absent
  std::optional<std::int32_t> frame_error;  // the compositor's answer when it has no frame
  bool maximized = false;  // IsZoomed; a restore or a minimise clears it
  std::optional<Rect> restored_rect;  // where a window maximised by ShowWindow stood before
  // ShowWindowAsync's restore: the IsIconic polls that still find the
  // window minimised after the request (kNeverRestores: every one), and
  // those left of a request in progress.
  std::optional<std::uint32_t> restore_lag;
  std::optional<std::uint32_t> restore_polls_left;
  // The smallest size SetWindowPos gives the window (its minimum track
  // size), width then height.
  std::optional<std::pair<std::int32_t, std::int32_t>> min_size;
  // A move or resize shows only at the k-th GetWindowRect after it (1: at
  // once); the rectangle waiting to show and the reads left before it does.
  std::optional<std::uint32_t> settle_reads;
  std::optional<Rect> pending_rect;
  std::uint32_t reads_until_settled = 0;
  std::uint32_t cloaked = 0;  // DWMWA_CLOAKED: cloak_flags, 0 when shown
  std::uint32_t style = 0;                // bits beyond those that follow the state
  std::uint32_t ex_style = 0;
  WindowId owner;
  // GetLastActivePopup: the owned window activated last (the fixture's
  // `last_active_popup`, then every activation of a window it owns).
  WindowId last_active_popup;
  WindowId parent;  // the desktop window for top-level windows; null for the desktop window
  std::vector<WindowId> children;  // in enumeration order; for the desktop window, the z-order
  std::shared_ptr<ElementNode> uia;  // the window's UI Automation element
  std::shared_ptr<MsaaNode> msaa;    // its MSAA client object
  // The element of its button on the taskbar (listed while the taskbar
  // shows one for it), and the button's overlay (SetOverlayIcon): the
  // overlay's accessible text, none without one.
  std::shared_ptr<ElementNode> taskbar_button;
  std::optional<std::u16string> overlay;
  // Input: the window its thread gives the keyboard focus when it activates
  // this one (null: the window itself), what the window does with what it
  // receives, and what it received (message, wParam, lParam), oldest
  // first, the last kReceivedLimit kept.
  WindowId focus;
  WindowBehaviour behaviour = WindowBehaviour::none;
  WindowId menu_target;  // a context menu: the edit it acts on
  EditState edit;              // WindowBehaviour::edit
  EditorState editor;          // WindowBehaviour::editor
  CalculatorState calculator;  // WindowBehaviour::calculator
  ScrollState scroll;          // WindowBehaviour::scroll
  ComboState combo;            // WindowBehaviour::combo
  std::int32_t control_id = 0;  // GetDlgCtrlID (the fixture's `control_id`)
  std::deque<platform::Message> received;
  std::array<std::uint32_t, 3> clicks{};  // WindowBehaviour::button: button downs (left, right, middle)
  // WindowBehaviour::button: double-click messages right after a click of
  // the same button, and the last button message it read.
  std::array<std::uint32_t, 3> double_clicks{};
  std::uint32_t last_button_message = 0;
  std::uint32_t class_style = 0;   // GetClassLongPtrW(GCL_STYLE): class_style bits
  bool drops_posted_mouse = false;  // ignores mouse messages that were posted
  bool drops_pen = false;           // ignores pen input
  bool drops_touch = false;         // ignores touch input
  std::vector<CanvasStroke> strokes;  // WindowBehaviour::canvas, oldest first
  bool other_virtual_desktop = false;     // on a virtual desktop the person does not see now
  WindowContent content;  // what it shows (top-level windows are painted)
  WgcSpec wgc;             // what graphics capture makes of it
  // The compositor's view of the window (platform/compositor.h): its
  // display affinity (SetWindowDisplayAffinity) and its window region
  // (window coordinates; an empty box is a null region).
  std::uint32_t display_affinity = 0;
  std::optional<Rect> region;
  // GetDpiForWindow (the fixture's `dpi`; the system DPI when absent).
  std::optional<std::uint32_t> dpi;
  // The window's timers armed with SetTimer: id → interval in ms. Delivery
  // of WM_TIMER comes with the thread that runs the window: a real thread's
  // GetMessageW hands one out once the timer's next turn (`timer_due`) has
  // come.
  std::map<std::uint64_t, std::uint32_t> timers;
  std::map<std::uint64_t, Clock::Steady> timer_due;
  // A window CreateWindowExW made: its class's procedure, which
  // DispatchMessageW calls.
  WindowProcedure procedure;
  // A layered window's per-pixel-alpha content (UpdateLayeredWindowIndirect):
  // premultiplied pixels, rows top down, `layered_width` a row; empty until
  // the first update, when the window shows nothing.
  std::vector<ScreenPixel> layered_pixels;
  std::int32_t layered_width = 0;
  std::int32_t layered_height = 0;
  std::uint8_t layered_constant_alpha = 255;
};

// A class RegisterClassExW registered.
struct WindowClassState {
  std::u16string name;  // as registered
  std::uint16_t atom = 0;
  std::uint32_t style = 0;
  WindowProcedure procedure;
  std::uint64_t instance = 0;
};

// A wall time as a FILETIME: 100 ns units since 1601-01-01 (0 before it).
inline std::uint64_t filetime_of(Clock::System wall) {
  constexpr std::int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                         wall.time_since_epoch())
                         .count();
  return ticks < -kUnixEpoch ? 0 : static_cast<std::uint64_t>(ticks + kUnixEpoch);
}

struct ProcessState {
  ProcessId pid = 0;
  std::u16string image;
  // What a process snapshot reports: the executable file name (the image
  // path's last component unless the fixture names another) and the parent.
  std::u16string exe_name;
  ProcessId parent = 0;
  std::uint64_t started = 0;  // start order: a process snapshot lists by it
  std::vector<ThreadId> threads;
  std::uint32_t denied_access = 0;
  std::uint32_t integrity = integrity_level::medium;  // its token's integrity level
  // GetProcessTimes's creation time (100 ns since 1601): the fixture's
  // `start_time`, else the desktop's clock when it started.
  std::uint64_t creation_time = 0;
  // TerminateProcess fails with access denied (a protected process).
  bool protected_process = false;
  // How long it takes to exit once terminated (none: at once), and when a
  // termination has been asked, the clock time it exits at.
  std::optional<std::chrono::milliseconds> exit_delay;
  std::optional<Clock::Steady> exits_at;
  // How WaitForInputIdle answers: idle from `input_idle_at` on (the
  // fixture's `input_idle` in ms after the desktop loaded it; at once when
  // absent), never, or at once as a process without a GUI.
  enum class InputIdle { at, never, not_gui };
  InputIdle input_idle = InputIdle::at;
  Clock::Steady input_idle_at{};
  // Its package identity (the fixture's `package_family_name` and `aumid`):
  // none for a process without a package; a package process without an
  // application id has a family name and no AUMID.
  std::optional<std::u16string> package_family_name;
  std::optional<std::u16string> aumid;
};

// A file's version resource: its translations (language and code page)
// and the FileDescription of each string table, by its key as written
// ("040904b0"). Kept by image path.
struct VersionResource {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  std::vector<std::pair<std::u16string, std::u16string>> descriptions;
};

struct HandleState {
  ProcessId pid = 0;
  std::uint32_t access = 0;
  std::u16string image;  // the process object outlives the process's end while a handle is open
  std::uint32_t integrity = integrity_level::medium;
  // The process instance it was opened on (ProcessState::started; 0: not
  // recorded), so a handle never reaches a later process under a reused pid.
  std::uint64_t started = 0;
  std::uint64_t creation_time = 0;
  std::optional<std::u16string> package_family_name;
  std::optional<std::u16string> aumid;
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
  // Files: their contents (shared, so a change replaces them whole).
  std::shared_ptr<const std::string> content;
  // Files: the host program that runs when the file is started (empty: none).
  std::string host_program;
  // The file index GetFileInformationByHandle reports (0: the entry's id);
  // hard links of one file share it, with its DACL.
  std::uint64_t file_index = 0;
  std::uint64_t identity() const { return file_index != 0 ? file_index : id; }
  // The last-write time in 100 ns ticks since 1601 (0 unless a fixture gives
  // one), or the code reading it fails with.
  std::uint64_t last_write = 0;
  std::uint32_t last_write_error = 0;
  // Folders only: backed by this host folder (its resolved path,
  // platform/sim/internal/host_drive.h), whose entries are then the folder's
  // own; empty for a folder held in memory.
  std::string host_folder;
};

struct DriveState {
  std::uint64_t root = 0;
  bool ready = true;  // false: no medium in the drive
  // A drive backed by this host folder (platform/sim/internal/host_drive.h); empty
  // for a drive held in memory.
  std::string host_folder;
};

struct ShareState {
  std::u16string server;  // as stored
  std::u16string share;
  std::uint64_t root = 0;
};

// An open folder listing: the entries present when it began, and where the
// next one is read.
struct FindSearchState {
  std::vector<FindData> entries;
  std::size_t next = 0;
  FaultTarget target;  // the folder's full path, for fault rules
};

struct FileHandleState {
  std::uint64_t entry = 0;
  std::uint32_t attributes = 0;  // of the entry opened (an entry's kind never changes)
  std::uint32_t reparse_tag = 0;
  FaultTarget target;  // the full path it was opened by, for fault rules
  bool readable = false;       // opened (or reopened) with read access
  bool writable = false;       // created for writing, without sharing
  // CreateFileW's access rights and sharing (the access-less open: none
  // asked, all shared; a file created for writing: write, nothing shared).
  std::uint32_t access = 0;
  std::uint32_t share = 7;
  bool locked = false;  // LockFileEx over the whole file
  std::uint64_t position = 0;  // where the next read or write starts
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

// The clipboard, with the global memory blocks and bitmaps data travels in,
// and the screen's device contexts handed out. Blocks and bitmaps share one
// handle space; a handle is never reused.
struct GlobalBlockState {
  std::unique_ptr<std::byte[]> bytes;
  std::size_t size = 0;
  std::uint32_t locks = 0;
  bool clipboard_owned = false;
};

struct BitmapState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::byte> pixels;  // rows top down, 4 bytes a pixel: blue, green, red, alpha
  bool clipboard_owned = false;
};

struct ClipboardItem {
  std::uint32_t format = 0;
  std::uint64_t data = 0;  // a block or a bitmap; 0 for a derived format not rendered yet
  bool derived = false;    // derived by the system from another format
};

struct ClipboardCounters {
  std::uint64_t open_attempts = 0;  // OpenClipboard calls, failed ones included
  std::uint64_t opens = 0;          // successful ones
  std::uint64_t closes = 0;         // successful CloseClipboard calls
  std::uint64_t anonymous_closes = 0;  // of those, made while the thread wore the anonymous token
  std::uint64_t live_blocks = 0;    // blocks allocated, neither freed nor accepted by the clipboard
  std::uint64_t device_contexts = 0;  // screen device contexts not released
  std::uint64_t live_bitmaps = 0;   // bitmaps created, neither deleted nor accepted by the clipboard

  friend bool operator==(const ClipboardCounters&, const ClipboardCounters&) = default;
};

struct ClipboardState {
  std::vector<ClipboardItem> items;  // in enumeration order
  std::map<std::u16string, std::uint32_t> ids;  // registered names, upper-cased
  std::map<std::uint32_t, std::u16string> names;  // registered ids, names as first registered
  std::uint32_t next_format = 0xC000;
  std::map<std::u16string, std::uint32_t> refused;  // upper-cased names that get no id, with the code
  bool held_elsewhere = false;    // another application has it open
  std::uint64_t owner_thread = 0; // the thread that has it open (0: none)
  std::unordered_map<std::uint64_t, GlobalBlockState> blocks;
  std::unordered_map<std::uint64_t, BitmapState> bitmaps;
  std::unordered_map<std::uint64_t, std::uint32_t> device_contexts;  // handed out, with their count
  // Storage of blocks freed while a caller still had them locked: kept until
  // the world goes, as the caller may still write through its pointer.
  std::vector<std::unique_ptr<std::byte[]>> retired;
  std::uint64_t next_handle = 0x5000;
  ClipboardCounters counters;
};

// GDI objects handed out by the GDI facility (platform/sim/gdi.cpp): device
// contexts and bitmaps in one handle space, never reused.
struct GdiBitmapState {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Rows top down; all zero when made, as fresh bitmap memory is (the
  // pages are the system's zero-filled ones until first written).
  ZeroedArray<ScreenPixel> pixels;
  std::uint64_t selected_into = 0;  // the memory DC holding it, 0 when none
};

struct GdiDcState {
  enum class Kind { screen, window, memory };
  Kind kind = Kind::memory;
  WindowId window;            // Kind::window: whose
  std::uint64_t bitmap = 0;   // Kind::memory: the bitmap selected into it (the stock one at first)
};

struct GdiState {
  std::unordered_map<std::uint64_t, GdiDcState> dcs;
  std::unordered_map<std::uint64_t, GdiBitmapState> bitmaps;
  std::uint64_t next_handle = 0x0A000010;
  // GetDIBits copies at most this many rows per call (a test's knob).
  std::optional<std::uint32_t> dib_line_limit;
};

// The security objects of the desktop (platform/sim/security.h): SIDs by
// value with their text form, the AppContainer profiles by upper-cased name
// (the name as stored and the SID text), ACLs as entry lists, descriptors
// as records, and open tokens. Values are never reused.
struct SecurityState {
  struct Entry {
    std::string sid;
    std::uint32_t mask = 0;
    std::uint32_t inheritance = 0;
  };
  struct Descriptor {
    std::uint32_t revision = 0;
    bool dacl_present = false;
    bool dacl_defaulted = false;
    std::uint64_t acl = 0;
  };
  std::map<std::uint64_t, std::string> sids;       // allocated SIDs, freed with FreeSid
  std::uint64_t driver_user_sid = 0;               // inside the token block; never freed
  std::map<std::u16string, std::pair<std::u16string, std::string>> profiles;
  std::map<std::uint64_t, std::vector<Entry>> acls;
  std::map<std::uint64_t, Descriptor> descriptors;
  std::set<std::uint64_t> tokens;
  std::uint64_t next = 0x5100;
  // The DACL of each file-system object by its identity (`EntryState::identity`):
  // its entries, or none for an object without a DACL, and the protected
  // bit. An object not listed has the volume's default DACL.
  struct ObjectDacl {
    std::optional<std::vector<Entry>> entries;
    bool is_protected = false;
  };
  std::map<std::uint64_t, ObjectDacl> object_dacls;
  // Descriptors GetSecurityInfo answered: the path target of the handle
  // they were read through (for fault rules) and their control word.
  std::map<std::uint64_t, std::pair<FaultTarget, std::uint16_t>> read_descriptors;
};

// The DACL of a volume object nobody set one on: SYSTEM and the
// Administrators with full control (inherited by what a folder holds).
std::vector<SecurityState::Entry> default_object_dacl(bool directory);

// A taskbar button's name: the window's title, and " - " and its overlay's
// text while it has one (as the taskbar reads an overlay out with the button).
std::u16string taskbar_button_name(const WindowState& window);
// Gives a window made just now its taskbar button's element (every window
// has one; the taskbar lists those it shows).
void give_taskbar_button(WindowState& window);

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
  std::uint64_t next_process_start = 1;  // the `started` of the next process
  std::unordered_map<std::uint64_t, HandleState> handles;  // process handles
  // Version resources of executable files, by upper-cased image path.
  std::map<std::u16string, VersionResource> version_resources;
  // The file system.
  // The desktop's file facility (the in-memory volume with its host-backed
  // folders), for the simulated programs that read and write files; called
  // only without the world's lock.
  Files* volume = nullptr;
  std::map<char16_t, DriveState> drives;  // by upper-case letter
  std::vector<std::uint64_t> host_backed_folders;  // the entries with a `host_folder`
  std::map<std::pair<std::u16string, std::u16string>, ShareState> shares;  // by upper-cased server and share
  std::unordered_map<std::uint64_t, EntryState> entries;
  std::uint64_t next_entry = 1;
  std::u16string current_directory = u"C:\\";
  std::unordered_map<std::uint64_t, FileHandleState> file_handles;
  // The open file handles of each entry (by entry id), kept beside `file_handles`.
  std::unordered_multimap<std::uint64_t, std::uint64_t> file_handles_by_entry;
  std::unordered_map<std::uint64_t, FindSearchState> find_handles;  // open listings, in the same handle table
  ClipboardState clipboard;
  GdiState gdi;
  std::shared_ptr<PackagesState> packages;  // installed packaged applications (platform/sim/internal/packages.h)
  std::shared_ptr<ProgramsState> programs;  // programs run_program starts (platform/sim/programs.h)
  // Launches for the person: associations, elevation, the foreground lock
  // and the launch log (platform/sim/launches.h).
  std::shared_ptr<LaunchState> launches;
  // The desktop's settings (platform/sim/settings.h) and the browsers of
  // this host its programs started (platform/sim/internal/host_browsers.h).
  DesktopSettings settings;
  std::shared_ptr<HostBrowsers> host_browsers;
  std::uint64_t next_host_element = 0;  // ids of the host browsers' elements
  // The clock time (steady ticks) of the earliest thing a started program
  // does by itself (a window shown or closed, its end); max when none.
  // Window calls settle started programs once the clock reaches it.
  std::atomic<std::int64_t> next_program_event{INT64_MAX};
  std::shared_ptr<AudioState> audio;  // Core Audio (platform/sim/audio.h)
  std::shared_ptr<CaptureState> capture;    // compositor knobs and DXGI outputs (platform/sim/dxgi.h)
  HResult d3d11_device{0};                  // what D3D11CreateDevice answers (the fixture's `graphics`)
  std::uint64_t next_window = 0x10020;
  static constexpr WindowId kDefaultDesktop{0x10010};
  static constexpr Rect kDefaultScreen{0, 0, 1920, 1080};
  std::uint64_t next_handle = 0x100;  // process and file handles share one table, as on the desktop
  ThreadId next_thread = 1000;
  // Accessibility elements and MSAA objects that are in a live tree, by
  // their fixture ids (one id space for both).
  std::unordered_map<std::uint64_t, std::shared_ptr<ElementNode>> element_ids;
  std::unordered_map<std::uint64_t, std::shared_ptr<MsaaNode>> msaa_ids;
  // The foreground window (null when none), the element with the keyboard
  // focus, and the calls that acted on elements, in their order.
  WindowId foreground;
  std::weak_ptr<ElementNode> focused_element;
  // CoCreateInstance of CUIAutomation: refused with REGDB_E_CLASSNOTREG
  // while `automation_unavailable`; the attempts that got past the fault
  // plan, and the IUIAutomation2 timeouts last set (0: never).
  bool automation_unavailable = false;
  std::uint64_t automation_creations = 0;
  std::uint32_t transaction_timeout_ms = 0;
  std::uint32_t connection_timeout_ms = 0;
  using Act = ElementAct;
  std::vector<Act> acts;  // the latest kActLogLimit
  // While a paced edit reads a queued character: the time it reads it at
  // (the desktop's clock may have passed it already).
  std::optional<Clock::Steady> reading_at;
  // Pauses asked of Threads::sleep_for, the latest kSleepLogLimit.
  std::vector<std::chrono::nanoseconds> sleeps;
  static constexpr std::size_t kSleepLogLimit = 4096;
  static constexpr std::size_t kActLogLimit = 4096;
  // Threads and input. `gui_threads` holds every thread that has used its
  // queue or been set up by a fixture; the others are made on first use.
  // Real threads get an id of this desktop on first use (`real_threads`).
  std::map<ThreadId, GuiThread> gui_threads;
  std::unordered_map<std::thread::id, ThreadId> real_threads;
  std::set<std::pair<ThreadId, ThreadId>> attachments;  // (from, to) as attached
  std::map<std::uint64_t, HookState> hooks;  // installed hooks by handle
  std::uint64_t next_hook = 0x7000;
  std::uint64_t next_hook_calls = 0;  // CallNextHookEx calls so far
  // Low-level input hooks by handle (shares the numbering of `hooks`): the
  // newest, with the highest handle, sees an event first.
  std::map<std::uint64_t, LowLevelHookState> low_level_hooks;
  // A real thread's queue got a message (GetMessageW waits on it, under
  // `mutex`); `closing` once the desktop is being destroyed.
  std::condition_variable_any queue_changed;
  bool closing = false;
  // The same news for a GetMessageW that waits on the clock for a timer:
  // `wake_generation` counts every change, `wake_changed` (under
  // `wake_mutex`, never with `mutex` taken after it) tells of it.
  std::atomic<std::uint64_t> wake_generation{0};
  std::mutex wake_mutex;
  std::condition_variable_any wake_changed;
  // Tells every waiting GetMessageW that a queue (or a timer) changed; the
  // caller holds `mutex`.
  void notify_queues();
  // Classes registered by this process, by upper-cased name, and the next
  // atom.
  std::map<std::u16string, WindowClassState> window_classes;
  std::uint16_t next_atom = 0xC000;
  // The latest kLayeredUpdateLimit layered-window updates, oldest first.
  std::deque<LayeredUpdate> layered_updates;
  static constexpr std::size_t kLayeredUpdateLimit = 4096;
  // Thread handles open now (handle -> thread) and synthetic pointer
  // devices alive now (handle -> pen or touch); handles are not reused.
  std::map<std::uint64_t, ThreadId> thread_handles;
  std::uint64_t next_thread_handle = 0x9000;
  std::map<std::uint64_t, std::uint32_t> pointer_devices;
  // The window each device's contact went down on: its moves and its up
  // go there while it lives.
  std::map<std::uint64_t, WindowId> pointer_contacts;
  std::uint64_t next_pointer_device = 0xA000;
  ProcessId self_pid = kDefaultSelfPid;
  std::uint32_t self_integrity = integrity_level::medium;  // the driver's own token
  // The desktop session of the driver's own process (the fixture's
  // `self`): its session id or the code ProcessIdToSessionId fails with,
  // its window station (usable, a null handle, or a failure code) and the
  // name of its threads' desktop or the code GetThreadDesktop fails with.
  struct SessionFacts {
    std::uint32_t session_id = 1;
    std::uint32_t session_error = 0;  // non-zero: the lookup fails with it
    bool station_null = false;
    std::uint32_t station_error = 0;  // non-zero: the station read fails with it
    std::u16string thread_desktop = u"Default";
    std::uint32_t thread_desktop_error = 0;
    std::u16string input_desktop = u"Default";
    std::uint32_t input_desktop_error = 0;  // non-zero: OpenInputDesktop fails with it
    bool disconnected = false;              // the Remote Desktop session is disconnected
    std::uint32_t connect_state_error = 0;  // non-zero: the connect-state query fails with it

    // Windows draws the session's desktop only while its input desktop is
    // "Default" (any case) and the session is connected; otherwise a copy
    // from the screen DC is refused (access denied).
    bool desktop_drawn() const;
  };
  SessionFacts self_session;
  // Input desktop handles opened and not closed; handles are not reused.
  std::set<std::uint64_t> input_desktops;
  std::uint64_t next_input_desktop = 0x800;
  // Desktops the process created (CreateDesktopW), by name: each creation
  // as it was asked for, in order, and the handles open on the desktop.
  struct CreatedDesktop {
    struct Creation {
      std::uint32_t flags = 0;
      std::uint32_t access = 0;
      std::vector<std::uint8_t> security_descriptor;
      bool inherit_handle = false;
      std::uint64_t handle = 0;
    };
    std::vector<Creation> creations;
    std::set<std::uint64_t> open_handles;
  };
  std::map<std::u16string, CreatedDesktop> created_desktops;
  // Open created-desktop handles, to their desktop's name (shares the input
  // desktops' numbering: handles are not reused).
  std::map<std::uint64_t, std::u16string> created_desktop_handles;
  KeyboardLayout self_layout = 0x04090409;  // US English
  ForegroundLock foreground_lock = ForegroundLock::rules;
  // The primary screen's size as GetSystemMetrics reports it (the fixture's
  // `desktop.screen`); the desktop window's rectangle when not given.
  std::optional<std::pair<std::int32_t, std::int32_t>> screen_size;
  // GetDpiForSystem's answer (the fixture's `desktop.dpi`).
  std::uint32_t system_dpi = 96;
  // timeBeginPeriod requests not yet ended, by period.
  std::map<std::uint32_t, std::uint64_t> timer_periods;
  // The monitors (the fixture's `monitors`), the primary among them at 0, 0;
  // empty: one primary monitor over the desktop window's rectangle (see
  // `monitor_list`). The desktop window's rectangle is the primary's.
  std::vector<MonitorState> monitors;
  // The colour of the desktop's background, 0xRRGGBB (`desktop.background`).
  std::uint32_t background = 0x2B5278;
  // What GetSystemDirectoryW reports (the fixture's
  // `desktop.system_directory`).
  std::u16string system_directory = u"C:\\Windows\\System32";
  // The process's environment variables (the fixture's `environment`), by
  // upper-cased name: the name as written and the value's units.
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> environment;
  // The registry's values (the fixture's `registry`), by `registry_key`: a
  // DWORD, or none for a value of another type.
  std::map<std::u16string, std::optional<std::uint32_t>> registry;
  // What GetSystemWindowsDirectoryW reports (`desktop.windows_directory`).
  std::u16string windows_directory = u"C:\\Windows";
  SecurityState security;
  bool input_since_foreground_change = false;
  bool input_locked = false;
  std::optional<std::size_t> send_input_limit;
  std::deque<InputRecord> input_log;  // every record inserted, oldest first
  // The keyboard as GetAsyncKeyState reads it: the keys down now, pressed by
  // the person (`desktop.held_keys`, SimDesktop::hold_key) or by inserted
  // virtual-key records; an inserted key-up releases the key either way.
  std::array<bool, 256> keys_down{};
  Point cursor;                       // the mouse cursor, in screen pixels
  // The system's move loop (platform/sim/internal/pointer.h): the window it
  // moves, the cursor and the window rectangle when it began.
  struct MoveLoop {
    WindowId window;
    Point anchor;
    Rect origin;
  };
  std::optional<MoveLoop> move_loop;
  // An element's SetFocus that takes effect later: the focus moves to it at
  // `due` unless something else moved the focus first.
  struct PendingFocus {
    std::weak_ptr<ElementNode> node;
    Clock::Steady due;
  };
  std::optional<PendingFocus> pending_focus;
  static constexpr ProcessId kDefaultSelfPid = 7400;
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

  // The taskbar's buttons: one per window the person can switch to (the
  // visible top-level windows with a title that are neither tool windows
  // nor owned, unless they ask for a button; minimised ones included), in
  // the order they were made, laid left to right on the taskbar window
  // (class "Shell_TrayWnd") as far as it has room. Screen pixels.
  struct TaskbarButton {
    const WindowState* window = nullptr;
    Rect rect;
  };
  std::vector<TaskbarButton> taskbar_buttons(const WindowState& taskbar) const;
  // The taskbar window; none on a desktop without one.
  const WindowState* taskbar() const;

  // The monitors as the desktop reports them, in enumeration order.
  std::vector<MonitorState> monitor_list() const;
  // The smallest rectangle holding every monitor (the virtual screen).
  Rect virtual_screen() const;

  // The screen painter: the one image the screen shows, which every path
  // that reads the screen (screen BitBlt, desktop duplication, the desktop
  // state, the framebuffer server) copies from. Writes the pixels of `area`
  // (virtual-screen pixels) to `out`, row r of the area starting at
  // out[r * stride]; `out` holds at least (height - 1) * stride + width
  // pixels (nothing is written for an empty area or a short `out`). The
  // desktop's background on every monitor, the visible top-level windows
  // painted over it bottom to top in z-order (hidden, minimised and
  // cloaked ones skipped, layered ones blended by their alpha, `black`
  // ones black), and black outside every monitor. The caller holds
  // `mutex` (shared is enough). The signature stays as it is; new needs
  // go into ComposeOptions.
  void compose_screen(Rect area, std::span<ScreenPixel> out, std::size_t stride,
                      const ComposeOptions& options = {}) const;
  // A window's own content, as PrintWindow or a copy from its window DC
  // shows it whatever covers it: `area` in window coordinates (0, 0 is the
  // window rectangle's top-left), the window's fill and marker inside its
  // rectangle, black outside it and for gpu_only and black windows, and
  // black for a window that is not live. Same layout and locking as
  // compose_screen. `composed`: as the compositor holds it for graphics
  // capture, where gpu_only content shows.
  void render_window(WindowId window, Rect area, std::span<ScreenPixel> out, std::size_t stride,
                     bool composed = false) const;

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
