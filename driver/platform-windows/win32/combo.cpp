#include "driver/platform-windows/win32/combo.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

namespace wm = platform::window_message;
using platform::WindowId;

constexpr std::size_t kComboClassNameUnits = 256;
constexpr std::uint32_t kComboStyleDropDownList = 3;  // CBS_DROPDOWNLIST
constexpr std::string_view kNoPatternText =
    "set_value: element [{row}] does not implement ValuePattern or RangeValuePattern. For controls with "
    "TogglePattern (CheckBox) or SelectionItemPattern (RadioButton / ComboBoxItem), use the `click` tool instead.";

// One message through SendMessageTimeoutW; nothing when it was not answered.
std::optional<std::int64_t> combo_send(platform::Platform& platform, WindowId window, std::uint32_t message,
                                       std::uint64_t wparam, std::int64_t lparam) {
  auto answer = platform.messages().send_message_timeout(window, message, wparam, lparam,
                                                         platform::send_message_flags::abort_if_hung,
                                                         kComboSendTimeoutMs);
  if (!answer) return std::nullopt;
  return *answer;
}

// A text in the sender's memory for the length of a send.
std::int64_t combo_text_argument(const std::u16string& text) {
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(text.c_str()));
}
std::int64_t combo_buffer_argument(std::vector<char16_t>& buffer) {
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
}

std::string combo_class_name(platform::Platform& platform, WindowId window) {
  auto name = platform.windows().class_name(window, kComboClassNameUnits);
  return name ? platform::utf16_to_utf8(*name) : std::string();
}

bool combo_is_edit_class(std::string_view name) { return platform::ascii_lowercase(name) == "edit"; }

// WM_COMMAND with a notification to the combo box's parent; nothing when
// it has none. The answer is not used.
void combo_notify(platform::Platform& platform, WindowId combo, std::uint16_t code) {
  const WindowId parent = platform.windows().parent(combo);
  if (!parent) return;
  const std::int32_t id = platform.windows().control_id(combo).value_or(0);
  const std::uint64_t wparam = (std::uint64_t{code} << 16) | (static_cast<std::uint32_t>(id) & 0xFFFFu);
  (void)combo_send(platform, parent, wm::command, wparam, static_cast<std::int64_t>(combo.value));
}

void combo_notify_selection(platform::Platform& platform, WindowId combo) {
  combo_notify(platform, combo, platform::combo_notification::selection_end_ok);
  combo_notify(platform, combo, platform::combo_notification::selection_change);
}

// CB_GETCURSEL when answered and not negative.
std::optional<std::int64_t> combo_selection(platform::Platform& platform, WindowId combo) {
  auto selected = combo_send(platform, combo, wm::combo_get_selection, 0, 0);
  if (!selected || *selected < 0) return std::nullopt;
  return selected;
}

// A search answer below 0 (CB_ERR, or anything else negative a control
// makes up) is no option.
ValueWriteOutcome combo_write_drop_down_list(platform::Platform& platform, ComboWriteReport report,
                                             std::optional<std::int64_t> current) {
  const WindowId combo = report.combo_window;
  if (report.found_index < 0) {
    OptionNotFound missing;
    auto count = combo_send(platform, combo, wm::combo_get_count, 0, 0);
    if (!count) return missing;
    const std::int64_t n = std::min<std::int64_t>(std::max<std::int64_t>(*count, 0),
                                                  static_cast<std::int64_t>(kComboOptionListLimit));
    for (std::int64_t i = 0; i < n; ++i) {
      if (auto text = read_combo_item_text(platform, combo, i)) missing.options.push_back(std::move(*text));
    }
    return missing;
  }
  if (current && *current == report.found_index) {
    report.already = true;
  } else {
    if (!combo_send(platform, combo, wm::combo_set_selection, static_cast<std::uint64_t>(report.found_index), 0)) {
      return ValueWriteFailure{"the combo box did not answer CB_SETCURSEL"};
    }
    combo_notify_selection(platform, combo);
  }
  if (auto shown = combo_selection(platform, combo)) report.read_back = read_combo_item_text(platform, combo, *shown);
  report.selection = combo_selection(platform, combo);
  return OptionSelected{std::move(report)};
}

ValueWriteOutcome combo_write_editable(platform::Platform& platform, const std::string& value_utf8,
                                       const std::u16string& value, ComboWriteReport report,
                                       std::optional<std::int64_t> current) {
  const WindowId combo = report.combo_window;
  const WindowId edit = platform.windows().find_window_ex(combo, WindowId{}, std::u16string_view(u"Edit"), std::nullopt);
  const WindowId text_window = edit ? edit : combo;
  const std::optional<std::string> before = read_window_text(platform, text_window);
  const bool found = report.found_index >= 0;
  if (before && *before == value_utf8 && (!found || (current && *current == report.found_index))) {
    report.already = true;
  } else {
    if (edit) {
      (void)combo_send(platform, edit, wm::edit_set_selection, 0, -1);
      if (!combo_send(platform, edit, wm::edit_replace_selection, 1, combo_text_argument(value))) {
        return ValueWriteFailure{"the combo's edit field did not answer"};
      }
    } else {
      if (!combo_send(platform, combo, wm::set_text, 0, combo_text_argument(value))) {
        return ValueWriteFailure{"the combo box did not answer WM_SETTEXT"};
      }
      combo_notify(platform, combo, platform::combo_notification::edit_update);
      combo_notify(platform, combo, platform::combo_notification::edit_change);
    }
    if (found) {
      (void)combo_send(platform, combo, wm::combo_set_selection, static_cast<std::uint64_t>(report.found_index), 0);
      combo_notify_selection(platform, combo);
    }
  }
  report.read_back = read_window_text(platform, text_window);
  report.selection = combo_selection(platform, combo);
  if (found) return OptionSelected{std::move(report)};
  return TypedIntoEdit{std::move(report)};
}

// Steps 1 and 2: the native combo box the element stands for, if any.
std::optional<WindowId> native_combo_of(platform::Platform& platform, const platform::ElementRef& element) {
  auto handle = element->current_property(platform::uia_property::native_window_handle);
  if (!handle) {
    (void)platform.accessibility().take_error_info();
    return std::nullopt;
  }
  const std::optional<std::int32_t> low = handle->as_int32();
  if (!low || *low == 0) return std::nullopt;
  // The property holds the handle's low 32 bits, which name the window.
  const WindowId window{static_cast<std::uint64_t>(static_cast<std::uint32_t>(*low))};
  const std::string name = combo_class_name(platform, window);
  if (is_native_combo_class(name)) return window;
  if (!combo_is_edit_class(name)) return std::nullopt;
  const WindowId parent = platform.windows().parent(window);
  if (!parent || !is_native_combo_class(combo_class_name(platform, parent))) return std::nullopt;
  return parent;
}

ValueWriteOutcome combo_write(platform::Platform& platform, const std::string& value_utf8, WindowId combo) {
  const std::u16string value = platform::utf8_to_utf16(value_utf8);
  ComboWriteReport report;
  report.combo_window = combo;
  const auto style = platform.windows().window_long(combo, platform::WindowLong::style);
  report.editable = (static_cast<std::uint32_t>(style.value_or(0)) & 3u) != kComboStyleDropDownList;
  auto found = combo_send(platform, combo, wm::combo_find_string_exact, static_cast<std::uint64_t>(-1),
                          combo_text_argument(value));
  if (!found) return ValueWriteFailure{"the combo box did not answer CB_FINDSTRINGEXACT"};
  report.found_index = *found;
  const std::optional<std::int64_t> current = combo_selection(platform, combo);
  if (!report.editable) return combo_write_drop_down_list(platform, std::move(report), current);
  return combo_write_editable(platform, value_utf8, value, std::move(report), current);
}

// Step 6.4: the root of a XAML or Chromium window is disabled for the
// length of one SetValue (`suppress_root_activation`), and given back its
// former state however the call ends. No target window, no guard.
std::optional<uia::RootActivationGuard> set_value_window_guard(platform::Platform& platform, WindowId target) {
  if (!target) return std::nullopt;
  return std::optional<uia::RootActivationGuard>(std::in_place, platform, target);
}

std::string no_pattern_text(std::uint64_t row) {
  std::string text(kNoPatternText);
  text.replace(text.find("{row}"), 5, std::to_string(row));
  return text;
}

ValueWriteOutcome pattern_write(ValueWriteRequest& request) {
  platform::Platform& platform = request.platform();
  const platform::ElementRef& element = request.element;
  bool combo_type = false;
  if (auto type = element->current_property(platform::uia_property::control_type)) {
    combo_type = type->as_int32() == std::optional<std::int32_t>(platform::uia_control_type::combo_box);
  } else {
    (void)platform.accessibility().take_error_info();
  }

  if (auto pattern = element->current_pattern(platform::uia_pattern::value); pattern && *pattern) {
    if (auto value = (*pattern)->query_value(); value && *value) {
      platform::HrResult<void> written = [&] {
        const auto guard = set_value_window_guard(platform, request.target_window);
        return (*value)->set_value(platform::utf8_to_utf16(request.value));
      }();
      if (written) {
        if (combo_type) return ComboPatternWrite{"ValuePattern"};
        return PatternWrite{"ValuePattern"};
      }
      (void)platform.accessibility().take_error_info();
    }
  }

  auto pattern = element->current_pattern(platform::uia_pattern::range_value);
  if (!pattern || !*pattern) return ValueWriteFailure{no_pattern_text(request.element_row)};
  auto range = (*pattern)->query_range_value();
  if (!range || !*range) return ValueWriteFailure{no_pattern_text(request.element_row)};
  const std::optional<double> number = parse_range_value(request.value);
  if (!number) {
    return ValueWriteFailure{
        "set_value: target element exposes RangeValuePattern (Slider / ProgressBar / numeric range). `value` must be "
        "a parseable f64; got " +
        request.value + "."};
  }
  platform::HrResult<void> written = [&] {
    const auto guard = set_value_window_guard(platform, request.target_window);
    return (*range)->set_value(*number);
  }();
  if (!written) {
    return ValueWriteFailure{
        windows_error_text(platform.errors(), platform.accessibility().take_error_info(), written.error())};
  }
  return PatternWrite{"RangeValuePattern"};
}

}  // namespace

bool is_native_combo_class(std::string_view class_name) {
  const std::string lowered = platform::ascii_lowercase(class_name);
  return lowered.find("combobox") != std::string::npos && lowered.find("comboboxex") == std::string::npos &&
         lowered.find("combolbox") == std::string::npos;
}

std::optional<std::string> read_combo_item_text(platform::Platform& platform, WindowId combo, std::int64_t index) {
  auto length = combo_send(platform, combo, wm::combo_get_lb_text_length, static_cast<std::uint64_t>(index), 0);
  if (!length || *length < 0 || *length > kComboTextLimit) return std::nullopt;
  std::vector<char16_t> buffer(static_cast<std::size_t>(*length) + 1, u'\0');
  auto copied =
      combo_send(platform, combo, wm::combo_get_lb_text, static_cast<std::uint64_t>(index), combo_buffer_argument(buffer));
  if (!copied || *copied < 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(std::min(*copied, *length));
  return platform::utf16_to_utf8(std::u16string_view(buffer.data(), n));
}

std::optional<std::string> read_window_text(platform::Platform& platform, WindowId window) {
  auto length = combo_send(platform, window, wm::get_text_length, 0, 0);
  if (!length) return std::nullopt;
  const std::int64_t units = std::clamp<std::int64_t>(*length, 0, kComboTextLimit);
  std::vector<char16_t> buffer(static_cast<std::size_t>(units) + 1, u'\0');
  auto copied = combo_send(platform, window, wm::get_text, static_cast<std::uint64_t>(buffer.size()),
                           combo_buffer_argument(buffer));
  if (!copied) return std::nullopt;
  const auto n = static_cast<std::size_t>(std::min(std::max<std::int64_t>(*copied, 0), units));
  return platform::utf16_to_utf8(std::u16string_view(buffer.data(), n));
}

ValueWriteRequest::ValueWriteRequest(platform::Platform& platform, std::string value_text,
                                     platform::ElementRef element_ref, std::uint64_t row, WindowId target,
                                     WindowId root, bool added)
    : value(std::move(value_text)),
      element(std::move(element_ref)),
      element_row(row),
      target_window(target),
      root_window(root),
      noactivate_added(added),
      platform_(&platform) {}

ValueWriteRequest::ValueWriteRequest(ValueWriteRequest&& other) noexcept
    : value(std::move(other.value)),
      element(std::move(other.element)),
      element_row(other.element_row),
      target_window(other.target_window),
      root_window(other.root_window),
      noactivate_added(other.noactivate_added),
      platform_(other.platform_),
      owes_cleanup_(std::exchange(other.owes_cleanup_, false)) {}

void ValueWriteRequest::finish() noexcept {
  if (!std::exchange(owes_cleanup_, false)) return;
  try {
    window_style::clear_noactivate_style(*platform_, root_window, noactivate_added);
  } catch (...) {
    // Clearing is best effort; nothing to report to.
  }
  element.reset();
}

ValueWriteOutcome write_value_to_element(ValueWriteRequest request) {
  platform::Platform& platform = request.platform();
  ValueWriteOutcome outcome = ValueWriteFailure{no_pattern_text(request.element_row)};
  if (request.element) {
    (void)uia::ensure_com_mta(platform);
    if (const auto combo = native_combo_of(platform, request.element)) {
      outcome = combo_write(platform, request.value, *combo);
    } else {
      outcome = pattern_write(request);
    }
  }
  // Step 7: the style goes and the element is released, on every path.
  request.finish();
  return outcome;
}

std::string windows_error_text(const platform::Errors& errors, std::optional<std::u16string> description,
                               platform::HResult code) {
  if (description && !description->empty()) {
    return platform::utf16_to_utf8(*description) + " (" + platform::hex_code(code.bits()) + ")";
  }
  return uia::com_error_text(errors, code);
}

std::optional<double> parse_range_value(std::string_view value) {
  std::string_view rest = value;
  // from_chars takes no plus sign; one sign at most either way.
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) return std::nullopt;
  }
  if (rest.empty() || rest.find('(') != std::string_view::npos) return std::nullopt;
  // Hexadecimal and other forms from_chars would not take are refused by
  // it; everything must be consumed.
  double number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (end != rest.data() + rest.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Beyond the range: infinity, or zero for what is too small, as a
    // correctly rounded parse gives.
    const std::string copy(value);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (error != std::errc()) return std::nullopt;
  return number;
}

}  // namespace zor::driver::platform_windows::win32
