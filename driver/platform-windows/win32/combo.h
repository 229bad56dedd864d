#pragma once

// Writing a value into one element: the blocking job behind `set_value`.
//
// A native combo box (the kind dialogs, MFC and WinForms use) is written
// with its own messages and read back: a drop-down list gets the matching
// option selected and its parent the notifications a person's choice sends
// (CBN_SELENDOK, CBN_SELCHANGE); an editable one gets the text in its edit
// field, and the matching option too when the list has one. Nothing
// focuses or activates the window. Every other element gets a UI
// Automation write: the Value pattern's SetValue with the text, or the
// RangeValue pattern's SetValue with the text read as a number.
//
// Every window message goes through SendMessageTimeoutW with
// SMTO_ABORTIFHUNG and 3000 ms, so a hung application costs a few timeouts
// at most. Only the decisive message fails the job; a later read that is
// not answered only leaves its field absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// SendMessageTimeoutW's wait for every message of the job.
inline constexpr std::uint32_t kComboSendTimeoutMs = 3000;
// The most options an OptionNotFound lists.
inline constexpr std::size_t kComboOptionListLimit = 50;
// The longest option or window text the job reads, in UTF-16 units: a
// control that claims more is read as unreadable rather than handed a
// buffer of that size.
inline constexpr std::int64_t kComboTextLimit = 1 << 20;

// The class name, ASCII lower-cased, contains "combobox" and neither
// "comboboxex" nor "combolbox".
bool is_native_combo_class(std::string_view class_name);

// CB_GETLBTEXTLEN, then CB_GETLBTEXT into a buffer of that length + 1
// units; nothing when either is unanswered or negative (or the length
// passes kComboTextLimit). Unpaired surrogates become U+FFFD.
std::optional<std::string> read_combo_item_text(platform::Platform& platform, platform::WindowId combo,
                                                std::int64_t index);

// WM_GETTEXTLENGTH (negative counts as 0), then WM_GETTEXT with a buffer of
// that length + 1 units; nothing when either is unanswered.
std::optional<std::string> read_window_text(platform::Platform& platform, platform::WindowId window);

struct ComboWriteReport {
  std::int64_t found_index = -1;          // CB_FINDSTRINGEXACT; -1 when the list has no such option
  std::optional<std::int64_t> selection;  // CB_GETCURSEL after the write, when answered and not negative
  std::optional<std::string> read_back;   // what the control shows after the write
  bool already = false;                   // it showed the value already: nothing was sent
  platform::WindowId combo_window;
  bool editable = false;  // its style is not CBS_DROPDOWNLIST

  friend bool operator==(const ComboWriteReport&, const ComboWriteReport&) = default;
};

// An editable combo box whose list has no exact option: only its text.
struct TypedIntoEdit {
  ComboWriteReport report;
};
// A combo box whose list has the option (also when nothing had to be sent).
struct OptionSelected {
  ComboWriteReport report;
};
// A drop-down list without the option: the first readable options, at most
// kComboOptionListLimit; nothing was changed.
struct OptionNotFound {
  std::vector<std::string> options;
};
// A UI Automation write: "ValuePattern" or "RangeValuePattern".
struct PatternWrite {
  std::string route;
};
// A Value pattern write on an element of control type ComboBox that is not
// a native combo box.
struct ComboPatternWrite {
  std::string route;
};
struct ValueWriteFailure {
  std::string text;
};
using ValueWriteOutcome =
    std::variant<TypedIntoEdit, OptionSelected, OptionNotFound, PatternWrite, ComboPatternWrite, ValueWriteFailure>;

// What the tool hands the job. The job owns all of it: it releases the
// element when it ends, and removes WS_EX_NOACTIVATE from `root_window`
// when `noactivate_added` says the tool's call added it. A request dropped
// without its job having run does both as it goes. Moves, never copies.
class ValueWriteRequest {
 public:
  ValueWriteRequest(platform::Platform& platform, std::string value, platform::ElementRef element,
                    std::uint64_t element_row, platform::WindowId target_window, platform::WindowId root_window,
                    bool noactivate_added);
  ValueWriteRequest(ValueWriteRequest&& other) noexcept;
  ValueWriteRequest& operator=(ValueWriteRequest&&) = delete;
  ValueWriteRequest(const ValueWriteRequest&) = delete;
  ValueWriteRequest& operator=(const ValueWriteRequest&) = delete;
  ~ValueWriteRequest() { finish(); }

  // Removes the style (when this request owes that) and releases the
  // element; later calls do nothing.
  void finish() noexcept;

  platform::Platform& platform() const { return *platform_; }

  std::string value;
  platform::ElementRef element;
  std::uint64_t element_row = 0;
  platform::WindowId target_window;  // the snapshot's window; 0 possible
  platform::WindowId root_window;    // where the tool's call applied WS_EX_NOACTIVATE
  bool noactivate_added = false;

 private:
  platform::Platform* platform_ = nullptr;
  bool owes_cleanup_ = true;
};

// The job. Blocks; against a window that does not answer it may take
// several times kComboSendTimeoutMs. Never throws for anything the
// desktop answers.
ValueWriteOutcome write_value_to_element(ValueWriteRequest request);

// The text a Windows or COM failure shows: the error information's
// description when the failed call left one, else the system's message
// for the HRESULT, then a blank and the code in parentheses; the code
// alone when there is no text.
std::string windows_error_text(const platform::Errors& errors, std::optional<std::u16string> description,
                               platform::HResult code);

// `value` as a 64-bit float in the standard decimal syntax: an optional
// sign, digits with an optional point, an optional exponent, or "inf",
// "infinity" and "nan" in any letter case; no surrounding blanks.
std::optional<double> parse_range_value(std::string_view value);

}  // namespace zor::driver::platform_windows::win32
