#include "infra/device-agent/platform/app_windows.h"

#include <array>
#include <charconv>
#include <set>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;

// GetClassNameW's buffer: 256 units and the terminator.
constexpr std::size_t kClassNameUnits = 257;
constexpr std::u16string_view kFrameHostImage = u"applicationframehost.exe";
constexpr std::array<std::u16string_view, 4> kShellClasses{u"Shell_TrayWnd", u"Shell_SecondaryTrayWnd", u"Progman",
                                                          u"WorkerW"};
constexpr std::uint16_t kVkLeftAlt = 0xA4;

std::uint32_t ex_style_of(seam::Windows& windows, WindowId window) {
  const auto bits = windows.window_long(window, seam::WindowLong::ex_style);
  return bits ? static_cast<std::uint32_t>(*bits) : 0u;
}

std::size_t title_length(seam::Windows& windows, WindowId window) {
  const auto length = windows.text_length(window);
  return length ? *length : 0;
}

seam::ThreadId window_thread(seam::Windows& windows, WindowId window) {
  const auto owner = windows.thread_process(window);
  return owner ? owner->thread : 0;
}

// The calling thread's input attached to other threads for as long as it
// lives; leaving detaches the window's thread first, then the foreground's,
// each only when its attach worked.
class AttachedInput {
 public:
  AttachedInput(seam::Platform& platform, seam::ThreadId caller, seam::ThreadId foreground, seam::ThreadId target)
      : messages_(platform.messages()), caller_(caller) {
    if (foreground != 0 && foreground != caller_ && messages_.attach_thread_input(caller_, foreground, true)) {
      foreground_ = foreground;
    }
    if (target != 0 && target != caller_ && messages_.attach_thread_input(caller_, target, true)) {
      target_ = target;
    }
  }
  AttachedInput(const AttachedInput&) = delete;
  AttachedInput& operator=(const AttachedInput&) = delete;
  ~AttachedInput() {
    if (target_ != 0) (void)messages_.attach_thread_input(caller_, target_, false);
    if (foreground_ != 0) (void)messages_.attach_thread_input(caller_, foreground_, false);
  }

 private:
  seam::Messages& messages_;
  seam::ThreadId caller_;
  seam::ThreadId foreground_ = 0;
  seam::ThreadId target_ = 0;
};

bool is_foreground_or_owns_it(seam::Windows& windows, WindowId window) {
  const WindowId front = windows.foreground_window();
  return front && (front == window || windows.ancestor(front, seam::Ancestor::root_owner) == window);
}

std::string trimmed(std::string_view text) { return std::string(unicode_trim(text)); }

}  // namespace

std::string window_id_text(WindowId window) { return std::to_string(static_cast<std::int64_t>(window.value)); }

Rect window_bounds(seam::Platform& platform, WindowId window) {
  auto& windows = platform.windows();
  if (const auto frame = windows.frame_bounds(window)) return *frame;
  if (const auto rect = windows.window_rect(window)) return *rect;
  return Rect{};
}

std::uint32_t window_process_id(seam::Platform& platform, WindowId window) {
  auto& windows = platform.windows();
  const auto owner = windows.thread_process(window);
  const std::uint32_t pid = owner ? owner->process : 0;
  const auto image = audio::process_image_path(platform, pid);
  if (!image) return pid;
  std::u16string lowered = seam::utf8_to_utf16(*image);
  for (char16_t& unit : lowered) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  if (image->size() < kFrameHostImage.size() || !lowered.ends_with(kFrameHostImage)) return pid;
  std::uint32_t framed = pid;
  (void)windows.enum_children(window, [&](WindowId child) {
    const auto child_owner = windows.thread_process(child);
    // A child that is gone names no process.
    if (child_owner && child_owner->process != 0 && child_owner->process != pid) {
      framed = child_owner->process;
      return false;
    }
    return true;
  });
  return framed;
}

std::string window_title(seam::Platform& platform, WindowId window) {
  auto& windows = platform.windows();
  const std::size_t length = title_length(windows, window);
  if (length < 1) return {};
  const auto text = windows.text(window, length + 1);
  return text ? seam::utf16_to_utf8(*text) : std::string();
}

bool is_app_window(seam::Platform& platform, audio::DisplayNameCache& names, WindowId window) {
  auto& windows = platform.windows();
  if (!windows.is_visible(window)) return false;
  // A compositor that cannot say counts as showing the window.
  if (const auto cloak = windows.cloaked(window); cloak && *cloak != 0) return false;
  const std::uint32_t ex_style = ex_style_of(windows, window);
  if ((ex_style & seam::window_ex_style::tool_window) != 0) return false;
  const auto class_name = windows.class_name(window, kClassNameUnits);
  const std::u16string class_units = class_name ? *class_name : std::u16string();
  const auto owner = windows.owner(window);
  const bool top_level = !owner || !*owner || (ex_style & seam::window_ex_style::app_window) != 0;
  const std::size_t title = title_length(windows, window);
  if (top_level) {
    if (title == 0) {
      const auto process = windows.thread_process(window);
      if (!process || audio::process_display_name(platform, names, process->process).empty()) return false;
    }
  } else if (class_units != u"#32770" || title == 0) {
    return false;
  }
  const Rect bounds = window_bounds(platform, window);
  if (std::int64_t{bounds.right} - bounds.left <= 0 || std::int64_t{bounds.bottom} - bounds.top <= 0) return false;
  for (const auto shell : kShellClasses) {
    if (class_units == shell) return false;
  }
  return true;
}

std::optional<WindowId> parse_window_id(seam::Platform& platform, std::string_view text) {
  const std::string digits = trimmed(text);
  std::string_view rest = digits;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with its sign, so that the most negative value fits.
  const std::string signed_digits = (negative ? "-" : "") + std::string(rest);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size() || value == 0) return std::nullopt;
  const WindowId window{static_cast<std::uint64_t>(value)};
  if (!platform.windows().is_window(window)) return std::nullopt;
  return window;
}

bool bring_window_to_front(seam::Platform& platform, WindowId window) {
  auto& windows = platform.windows();
  if (windows.is_minimized(window)) (void)windows.show_window(window, seam::show_window_command::restore);
  if (windows.foreground_window() == window) return true;
  (void)windows.lock_set_foreground_window(seam::lock_set_foreground::unlock);
  (void)windows.allow_set_foreground_window(seam::kAllowAnyProcess);
  if (windows.set_foreground_window(window) && windows.foreground_window() == window) return true;
  {
    const seam::ThreadId caller = platform.threads().current_thread_id();
    const WindowId front = windows.foreground_window();
    const seam::ThreadId front_thread = front ? window_thread(windows, front) : 0;
    const AttachedInput attached(platform, caller, front_thread, window_thread(windows, window));
    (void)windows.bring_window_to_top(window);
    (void)windows.set_foreground_window(window);
  }
  if (windows.foreground_window() == window) return true;
  // A tap of the left Alt key counts as the person's input, which lets the
  // next request through. A refusal of it changes nothing here.
  const auto scan = static_cast<std::uint16_t>(
      platform.input().map_virtual_key(kVkLeftAlt, seam::map_virtual_key_type::vk_to_vsc));
  const std::array<seam::InputRecord, 2> tap{
      seam::InputRecord::key(seam::KeyboardInput{kVkLeftAlt, scan, 0, 0, kAgentInputTag}),
      seam::InputRecord::key(seam::KeyboardInput{kVkLeftAlt, scan, seam::keyboard_flags::key_up, 0, kAgentInputTag})};
  (void)platform.input().send_input(tap, seam::kInputRecordSize);
  (void)windows.set_foreground_window(window);
  return windows.foreground_window() == window;
}

std::vector<WindowRecord> list_windows(seam::Platform& platform, audio::DisplayNameCache& names) {
  auto& windows = platform.windows();
  std::vector<WindowId> handles;
  // A failed walk still gives what it visited.
  (void)windows.enum_top_level([&](WindowId window) {
    handles.push_back(window);
    return true;
  });
  std::vector<WindowRecord> records;
  for (const WindowId window : handles) {
    if (!is_app_window(platform, names, window)) continue;
    const Rect bounds = window_bounds(platform, window);
    WindowRecord record;
    record.pid = window_process_id(platform, window);
    record.id = window_id_text(window);
    record.app = audio::process_display_name(platform, names, record.pid);
    record.name = window_title(platform, window);
    record.x = bounds.left;
    record.y = bounds.top;
    record.width = std::int64_t{bounds.right} - bounds.left;
    record.height = std::int64_t{bounds.bottom} - bounds.top;
    record.active = is_foreground_or_owns_it(windows, window);
    record.hidden = windows.is_minimized(window);
    records.push_back(std::move(record));
  }
  return records;
}

std::expected<void, shared::AgentError> focus_window_by_id(seam::Platform& platform, std::string_view text) {
  const auto window = parse_window_id(platform, text);
  if (!window) return std::unexpected(shared::AgentError::bad_request("no window " + std::string(text)));
  (void)bring_window_to_front(platform, *window);
  return {};
}

std::expected<void, shared::AgentError> focus_app_window(seam::Platform& platform, const WindowRecord& record) {
  const auto window = parse_window_id(platform, record.id);
  if (!window) {
    return std::unexpected(shared::AgentError::not_found(record.app + "'s window " + record.name + " has closed"));
  }
  if (bring_window_to_front(platform, *window) || is_foreground_or_owns_it(platform.windows(), *window)) return {};
  return std::unexpected(shared::AgentError::needs_front("Windows wouldn't bring " + record.app + "'s window " +
                                                         record.name +
                                                         " to the front; the person may be using another window"));
}

WindowOwnerMap window_owner_map(seam::Platform& platform, const std::vector<WindowRecord>& windows) {
  std::set<std::string> listed;
  for (const WindowRecord& record : windows) listed.insert(record.id);
  WindowOwnerMap owners;
  for (const WindowRecord& record : windows) {
    const auto window = parse_window_id(platform, record.id);
    if (!window) continue;
    const WindowId root = platform.windows().ancestor(*window, seam::Ancestor::root_owner);
    if (!root || root == *window) continue;
    std::string owner = window_id_text(root);
    if (listed.contains(owner)) owners.insert_or_assign(record.id, std::move(owner));
  }
  return owners;
}

}  // namespace zor::infra::device_agent::platform
