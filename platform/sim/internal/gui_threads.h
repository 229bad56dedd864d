#pragma once

// The model behind the simulated desktop's threads, message queues, input
// and foreground: which threads exist, how their queues are read, where
// input goes and who may take the foreground. Internal to the simulated
// backend.
//
// No operating-system thread runs a simulated application: every simulated
// thread's queue is read by `pump`, deterministically, on the desktop's
// clock, inside the seam calls that feed a queue or follow one. Real threads
// of this process that call the seam get a thread of this desktop and read
// their own queue through PeekMessageW.
//
// Every function here is called with `World::mutex` held for writing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// The thread with that id: one that used the seam or was set up already,
// or a thread of a live window or process (set up now); null for an
// unknown or ended thread and for 0.
GuiThread* find_gui_thread(World& world, ThreadId id);
// The calling thread, given an id of this desktop on first use.
GuiThread& calling_gui_thread(World& world);

// Reads every simulated thread's queue as far as its pump is due.
void pump(World& world);

// The foreground moves to `window` (null: none); its thread activates it
// when it reads its queue (at once for a real thread). With `moves_focus`
// the accessibility focus goes with it at once, where the activation puts
// the thread's focus (an element's declared effect moves only the
// foreground: its effects say where the focus goes).
void change_foreground(World& world, WindowId window, bool moves_focus = true);
// Whether the calling thread may take the foreground now.
bool may_take_foreground(World& world, ThreadId caller);

// A control takes the keyboard focus (its window procedure's SetFocus, as
// on a click): its thread's focus, its top-level window active in that
// thread and remembering it, and the accessibility focus, all move to it;
// the foreground does not change.
void take_keyboard_focus(World& world, WindowId window);

// A program's window shown while its thread has no active window becomes
// the active one of that thread (its focus in its first edit), as a
// window its program shows is, without the foreground or the
// accessibility focus moving.
void activate_in_thread(World& world, WindowId window);

// AttachThreadInput.
OsResult<void> attach_input(World& world, ThreadId from, ThreadId to, bool attach);
// The threads whose input state `thread` shares (itself included).
std::vector<ThreadId> input_group(const World& world, ThreadId thread);

// Inserts one record into the input stream: logged, then queued for the
// foreground thread (or the attached caller it routes its input to).
void insert_input(World& world, const InputRecord& record);

// Takes the next message from a real thread's own queue; input read so
// updates its key state.
std::optional<platform::Message> take_message(World& world, GuiThread& thread);
// The queue_status bits of what the thread's queue holds.
std::uint32_t queued_status(const GuiThread& thread);

// Hands a message to its window: logged, and acted on as the window's
// behaviour says (platform/sim/applications.h); answers what the window
// procedure returns.
std::int64_t deliver(World& world, const platform::Message& message,
                     QueueItem::Origin origin = QueueItem::Origin::other);

// A process ended: its threads end with it.
void end_process_threads(World& world, ProcessId pid);

// Fixture sections and fields: "self", "threads", and what a load leaves to
// settle (the foreground window is already active in its thread).
std::expected<void, std::string> read_self_section(World& world, const Json& section);
std::expected<void, std::string> read_threads_section(World& world, const Json& section);
// An integrity level as fixtures write it: "untrusted", "low", "medium",
// "medium_plus", "high", "system", or a number.
std::expected<std::uint32_t, std::string> read_integrity_level(const Json& value, const std::string& path);
// How many messages one thread's `sends_on_attach` may list.
inline constexpr std::size_t kMaxAttachSends = 1024;
void settle_loaded_input(World& world);

}  // namespace zor::platform::sim
