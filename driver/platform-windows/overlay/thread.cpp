#include "driver/platform-windows/overlay/thread.h"

#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "driver/platform-windows/overlay/frame.h"
#include "driver/platform-windows/uia/dpi_context.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace zor::driver::platform_windows::overlay {
namespace pf = ::zor::platform;

namespace {

constexpr std::uint32_t kOverlayExStyles = pf::window_ex_style::no_activate | pf::window_ex_style::layered |
                                           pf::window_ex_style::tool_window | pf::window_ex_style::transparent;

bool spawn_detached(std::string name, std::function<void()> body) {
  try {
    std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
#if defined(__linux__)
      // The system keeps 15 bytes of a name: all of this one.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
      body();
      body = nullptr;
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The thread's running mark (set when it was spawned), cleared at its last
// touch of the host.
struct RunningMark {
  explicit RunningMark(OverlayHost& h) : host(h) {}
  ~RunningMark() { host.mark_thread_running(false); }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  OverlayHost& host;
};

}  // namespace

std::u16string overlay_window_title(std::string_view cursor_id) {
  std::u16string title(kOverlayClassName);
  title.push_back(u'.');
  // Cursor ids are UTF-8; the window title takes each code point.
  for (std::size_t i = 0; i < cursor_id.size();) {
    const auto c = static_cast<unsigned char>(cursor_id[i]);
    char32_t cp = 0xFFFD;
    std::size_t length = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < cursor_id.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(cursor_id[i + 1]) & 0x3Fu);
      length = 2;
    } else if ((c >> 4) == 0xE && i + 2 < cursor_id.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(cursor_id[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(cursor_id[i + 2]) & 0x3Fu);
      length = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < cursor_id.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(cursor_id[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(cursor_id[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(cursor_id[i + 3]) & 0x3Fu);
      length = 4;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      title.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      title.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      title.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return title;
}

void start_cursor_overlay(OverlayHost& host, const cursor::CursorOverlaySettings& settings) { host.start(settings); }

std::expected<void, std::string> start_overlay_for_runtime(OverlayHost& host,
                                                           const cursor::CursorOverlaySettings& settings,
                                                           const OverlayStartup& startup) {
  // 1.
  if (!settings.overlay_enabled) return {};
  // 2.
  start_cursor_overlay(host, settings);
  // 3.
  if (startup.publish_sink) startup.publish_sink();
  // 4.
  std::optional<OverlayReceiver> receiver = host.take_parked_receiver();
  if (!receiver) return {};
  // 5.
  const std::optional<cursor::CursorOverlaySettings> copied =
      host.with_state([](const std::optional<OverlayState>& state) -> std::optional<cursor::CursorOverlaySettings> {
        if (!state) return std::nullopt;
        cursor::CursorOverlaySettings out;
        out.label = state->default_settings.label;
        out.theme_id = state->default_settings.theme_id;
        out.motion = state->default_settings.motion;
        out.overlay_enabled = state->default_settings.overlay_enabled;
        out.reduced_motion = state->default_settings.reduced_motion;
        return out;
      });
  if (!copied || !copied->overlay_enabled) return {};
  // 6.
  auto shared_receiver = std::make_shared<std::optional<OverlayReceiver>>(std::move(receiver));
  std::function<void()> body = [&host, shared_receiver, settings = *copied]() mutable {
    OverlayReceiver taken = std::move(**shared_receiver);
    shared_receiver->reset();
    overlay_thread_main(host, std::move(taken), std::move(settings));
  };
  host.thread_spawned().store(true);
  // Running from here on, so that a wait for its end never comes first.
  host.mark_thread_running(true);
  const bool spawned = startup.spawn ? startup.spawn(std::string(kOverlayThreadName), std::move(body))
                                     : spawn_detached(std::string(kOverlayThreadName), std::move(body));
  if (!spawned) {
    host.mark_thread_running(false);
    host.thread_spawned().store(false);
    return std::unexpected(std::string(kSpawnOverlayThreadFailure));
  }
  return {};
}

void overlay_thread_main(OverlayHost& host, OverlayReceiver receiver_in, cursor::CursorOverlaySettings settings) {
  RunningMark running(host);
  // Released before the running mark clears, on every way out.
  OverlayReceiver receiver = std::move(receiver_in);
  pf::Platform* platform = host.platform();
  if (platform == nullptr) return;
  // 1.
  if (!uia::enter_per_monitor_v2_dpi_context(*platform)) return;
  // 2.
  pf::Windows& windows = platform->windows();
  const OverlayScreen screen{windows.system_metric(pf::system_metric::x_virtual_screen),
                             windows.system_metric(pf::system_metric::y_virtual_screen),
                             windows.system_metric(pf::system_metric::cx_virtual_screen),
                             windows.system_metric(pf::system_metric::cy_virtual_screen)};
  // 3.
  host.with_state([&](std::optional<OverlayState>& state) {
    if (!state) return;
    state->last_frame = host.clock().now();
    state->virtual_screen = screen;
    init_overlay_draw_context(screen);
  });
  // 4.
  const std::u16string class_name(kOverlayClassName);
  const std::u16string title = overlay_window_title(settings.label);
  // 5.
  pf::Messages& messages = platform->messages();
  pf::WindowClassEx window_class;
  window_class.size = pf::kWindowClassExSize;
  window_class.style = pf::class_style::horizontal_redraw | pf::class_style::vertical_redraw;
  window_class.procedure = [&host](pf::WindowId window, std::uint32_t message, std::uint64_t wparam,
                                   std::int64_t lparam) {
    return overlay_window_proc(host, window, message, wparam, lparam);
  };
  window_class.instance = messages.module_handle();
  window_class.class_name = class_name;
  (void)messages.register_class_ex(window_class);
  // 6.
  pf::CreateWindowArgs args;
  args.ex_style = kOverlayExStyles;
  args.class_name = class_name;
  args.title = title;
  args.style = pf::window_style::popup;
  args.x = screen.x;
  args.y = screen.y;
  args.width = screen.width;
  args.height = screen.height;
  args.instance = window_class.instance;
  const pf::WindowId window = messages.create_window_ex(args);
  if (!window) return;
  // 7.
  (void)windows.show_window(window, pf::show_window_command::show_no_activate);
  (void)messages.set_timer(window, kOverlayTimerId, kFastIntervalMs);
  host.timer_interval().store(kFastIntervalMs, std::memory_order_release);
  host.set_high_resolution_timer(true);
  host.window_handle().store(window.value, std::memory_order_release);
  host.set_thread_receiver(std::move(receiver));
  host.last_pin_time().store(0);
  host.pinning_window().store(window.value, std::memory_order_release);
  // 8. A failing GetMessageW (-1) ends the loop too: retrying it would spin.
  pf::Message message;
  while (messages.get_message(message) > 0) {
    (void)messages.translate_message(message);
    (void)messages.dispatch_message(message);
  }
  // 9.
  host.set_high_resolution_timer(false);
  release_overlay_surface(host);
}

std::int64_t overlay_window_proc(OverlayHost& host, pf::WindowId window, std::uint32_t message, std::uint64_t wparam,
                                 std::int64_t lparam) {
  pf::Platform* platform = host.platform();
  if (message == pf::window_message::destroy) {
    if (platform != nullptr) platform->messages().post_quit_message(0);
    return 0;
  }
  if (message == pf::window_message::timer) {
    (void)run_overlay_frame(host, window);
    host.mark_frame_done();
    return 0;
  }
  return platform != nullptr ? platform->messages().def_window_proc(window, message, wparam, lparam) : 0;
}

}  // namespace zor::driver::platform_windows::overlay
