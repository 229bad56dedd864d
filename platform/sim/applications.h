#pragma once

// What the simulated applications do with what reaches them: small state
// machines on the desktop's clock, run inside the seam calls that deliver
// to them (no operating-system thread runs an application). Internal to the
// simulated backend; every function is called with `World::mutex` held for
// writing.
//
//  * An edit control (WindowBehaviour::edit) keeps a text and a selection:
//    typed characters (WM_CHAR) replace the selection, Backspace and Delete
//    remove it or the unit beside the caret, Ctrl+A (a key down of A while
//    the thread's key state has Ctrl down) selects everything, Ctrl+V (the
//    same with V) and WM_PASTE insert the clipboard's Unicode text,
//    Ctrl+C and WM_COPY put the selection on the clipboard as Unicode text
//    (nothing when it is empty), Ctrl+X and WM_CUT also remove it,
//    WM_SETTEXT and UI Automation's SetValue replace the text. Key downs
//    posted to it are translated as its thread's message loop does
//    (TranslateMessage: the character of the key in the thread's layout and
//    key state), so a posted V without Ctrl held types "v". It holds at most
//    kTypedLimit units: an insertion is cut to fit, a replacement that does
//    not fit is refused.
//  * A calculator (WindowBehaviour::calculator) works the buttons of its
//    window's own accessibility tree, known by their automation ids, and
//    shows the result in the element "CalculatorResults" ("Display is 15"):
//    a button acts when it is invoked, when a mouse button goes down and up
//    on it, or when its key is typed; Ctrl+C from the input stream puts the
//    displayed number on the clipboard without its grouping commas (an
//    error's text is not copied); posted key messages are ignored.
//  * A combo box (WindowBehaviour::combo) answers the combo box messages
//    sent to it (CB_FINDSTRINGEXACT ignoring ASCII case, CB_GETCURSEL,
//    CB_SETCURSEL, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT), WM_SETTEXT
//    and the text reads; an editable one keeps its text in its `Edit`
//    child, which answers EM_SETSEL, EM_REPLACESEL and the text reads
//    (typing there makes the combo send its parent CBN_EDITCHANGE).
//  * A dialog (WindowBehaviour::dialog) closes (it is hidden, and its owner
//    enabled again) when one of its buttons is clicked (down and up on the
//    same button window), sent BM_CLICK or invoked; showing it through an
//    element's effect disables its owner, as a modal dialog does.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/messages.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// Messages and codes the applications answer that tool code does not name.
namespace app_message {
inline constexpr std::uint32_t set_text = 0x000C;  // WM_SETTEXT
inline constexpr std::uint32_t cut = 0x0300;       // WM_CUT
inline constexpr std::uint32_t copy = 0x0301;      // WM_COPY
inline constexpr std::uint32_t paste = 0x0302;     // WM_PASTE
inline constexpr std::uint32_t button_click = 0x00F5;  // BM_CLICK
inline constexpr std::uint32_t context_menu = 0x007B;  // WM_CONTEXTMENU: lParam the screen point (-1: the keyboard)
}  // namespace app_message

// PostMessageW of a message whose parameters carry a pointer
// (ERROR_MESSAGE_SYNC_ONLY).
inline constexpr std::uint32_t kMessageSyncOnly = 1159;
// UIA_E_ELEMENTNOTENABLED and UIA_E_INVALIDOPERATION.
inline constexpr std::int32_t kUiaElementNotEnabled = static_cast<std::int32_t>(0x80040200u);
inline constexpr std::int32_t kUiaInvalidOperation = static_cast<std::int32_t>(0x80131509u);

// Whether PostMessageW refuses the message (its lParam is a pointer that
// would be read after the call returned).
bool is_synchronous_only_message(std::uint32_t message);

// A message the window reads (already logged): its behaviour acts on it.
// Answers what the window procedure returns (WM_SETTEXT: 1 when the text was
// taken, 0 when it does not fit; 0 for everything else).
std::int64_t application_read(World& world, WindowState& window, const platform::Message& message,
                              QueueItem::Origin origin);

// The window whose own element `node` is, or whose own element `node` lies
// below (the nearest such), or null.
WindowState* element_window(World& world, const ElementNode& node);
const WindowState* element_window(const World& world, const ElementNode& node);

// The edit window whose own element `node` is, or null: such an element
// shows the edit's text and selection through its Value and Text patterns.
EditState* element_edit(World& world, const ElementNode& node);
const EditState* element_edit(const World& world, const ElementNode& node);

// Replaces an edit's text (WM_SETTEXT, SetValue), the caret at the start;
// false, changing nothing, when it holds more than kTypedLimit units.
bool edit_replace_text(EditState& edit, std::u16string_view text);

// What a combo box shows: its edit field's text (an editable one), else
// its selected option's text.
std::u16string combo_shown_text(const World& world, const WindowState& combo);

// An element was invoked (InvokePattern::Invoke reached the application):
// a calculator's button acts, a dialog's button closes its dialog.
void application_invoked(World& world, const ElementNode& node);

// An element's effect showed the window: a dialog disables its owner.
void application_shown(World& world, WindowState& window);

// An element was expanded (a menu opened): an editor enables the items of
// its menus as its state allows.
void application_expanded(World& world, ElementNode& node);

// An editor (WindowBehaviour::editor) opens a document (a full volume
// path): false, changing nothing, when the file cannot be read or does
// not fit its edit; a file not there yet opens empty under its name.
bool editor_open_document(World& world, WindowState& frame, const std::u16string& path);

// Every editor showing a document reads it again (its folder was backed by
// a host folder).
void reload_editor_documents(World& world);

// The automation id of a calculator's display.
inline constexpr std::u16string_view kCalculatorDisplayId = u"CalculatorResults";

// What a calculator's display shows ("0", "1,234", "Cannot divide by zero").
std::u16string calculator_display(const CalculatorState& calculator);

// Whether a window's own tree holds an element with that automation id
// (checked when a calculator is read from a fixture).
bool tree_has_automation_id(const ElementNode& root, std::u16string_view automation_id);

}  // namespace zor::platform::sim
