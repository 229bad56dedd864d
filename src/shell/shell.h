#pragma once

// The desktop shell: the program's main-thread loop, the state it manages
// by type, events between the backend and the pages, the five windows on
// the desktop, exit and restart, and the configuration folder.
//
// The main thread is the thread that calls `run`: an Asio io_context runs
// there until `exit` or `restart`. Work for it is posted in order with
// `run_on_main_thread`; background work goes to the application's runtime
// executor. Window state lives here and on the desktop (the seam); page
// content lives in the browser that shows the pages.
//
// Nothing here calls the seam or a handler while holding one of the
// shell's own locks.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/json.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "src/app/context.h"

namespace zor::app::shell {

// The type's readable name, for the message that ends the program.
std::string type_name(const std::type_info& type);

// "$XDG_CONFIG_HOME/<identifier>" when that variable is an absolute path,
// else "<home>/.config/<identifier>"; none without either.
std::optional<std::filesystem::path> config_folder_from(const char* xdg_config_home, const char* home,
                                                        std::string_view identifier);
// The log folder: "logs" in "$XDG_STATE_HOME/<identifier>" when that
// variable is an absolute path, else in "<home>/.local/state/<identifier>";
// none without either.
std::optional<std::filesystem::path> log_folder_from(const char* xdg_state_home, const char* home,
                                                     std::string_view identifier);

struct RunEvent {
  enum class Kind { ready, exit };
  Kind kind = Kind::ready;
  int code = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct MonitorFacts {
  PhysicalPosition position;
  PhysicalSize size;
  double scale = 1.0;
};

template <class T>
using Answer = std::expected<T, std::string>;

// What happens to a window that the window rules see: the close button
// (its close may be prevented), and the focus going or coming.
enum class WindowEventKind { close_requested, focus_lost, focused };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::focused;
  // Close requests: set by a rule to keep the window (the close is
  // cancelled).
  bool prevent_close = false;
};

class Shell {
 public:
  struct Options {
    platform::Platform* platform = nullptr;
    // The application's runtime (App::runtime): `spawn` runs tasks there.
    boost::asio::any_io_executor runtime;
    app::AppContext context;
    // Replaces the configuration folder (tests).
    std::optional<std::filesystem::path> config_folder;
    // Replaces the log folder (tests).
    std::optional<std::filesystem::path> log_folder;
    // Exit and restart only recorded (tests); otherwise `restart` re-execs
    // the program with `argv`.
    bool record_lifecycle = false;
    std::vector<std::string> argv;
  };

  explicit Shell(Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The loop. Creates the configuration's windows, calls the set-up step,
  // then runs posted work until exit; answers the exit code. Once.
  int run();
  // Called on the main thread after the windows exist, before the loop.
  void set_setup(std::function<void(Shell&)> setup);
  // Sees the run events; the loop ends after it saw `exit`.
  void set_run_event_handler(std::function<void(Shell&, const RunEvent&)> handler);
  // The window rules: one handler for the events of every window, on the
  // main thread.
  void set_window_event_handler(std::function<void(Shell&, std::string_view label, WindowEvent&)> handler);
  // A window event from the desktop (tests deliver them): runs the rules on
  // the main thread; a close request nobody prevented hides the window
  // (the windows live as long as the program). False once exit began.
  bool deliver_window_event(std::string label, WindowEventKind kind);

  // Runs `task` on the main thread: at once when called there, else after
  // everything posted before. False (and `task` dropped) once exit began.
  bool run_on_main_thread(std::function<void()> task);
  bool on_main_thread() const;
  // Background work on the application's runtime.
  void spawn(std::function<void()> task);

  // Managed state: the first value of a type is kept.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The managed value; a type never managed ends the program, naming it.
  template <class T>
  T& state() const {
    std::shared_ptr<T> found = try_state<T>();
    if (!found) unmanaged_state(typeid(T));
    return *found;
  }

  // Events. Backend listeners run on the emitting thread, outside the
  // shell's locks; pages receive through the page sink.
  using ListenerId = std::uint64_t;
  using Listener = std::function<void(const Json& payload)>;
  using PageSink = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;
  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);
  void set_page_sink(PageSink sink);
  // To every backend listener of `event` and every window's page.
  void emit(std::string_view event, const Json& payload);
  // To the page of the window `label` only.
  void emit_to(std::string_view label, std::string_view event, const Json& payload);
  // A page's emit to every window: to the backend listeners only (the page
  // host has already carried it to the pages).
  void deliver_page_emit(std::string_view event, const Json& payload);

  // Ends the loop with `code` (the first call decides).
  void exit(int code);
  // Ends the loop and starts the program again with the same arguments.
  void restart();
  bool exiting() const { return exiting_.load(); }
  // Recorded lifecycle (tests).
  std::vector<int> exit_requests() const;
  int restart_requests() const;
  // Called before the program re-execs (the single instance's socket).
  void on_restart(std::function<void()> close);

  std::filesystem::path config_folder() const;
  // Where the program's logs go; none when it cannot be determined.
  std::optional<std::filesystem::path> log_folder() const;
  const app::AppContext& context() const { return options_.context; }
  platform::Platform& platform() const { return *options_.platform; }

  // Windows, by label, in the configuration's order.
  std::vector<std::string> window_labels() const;
  std::optional<platform::WindowId> window_id(std::string_view label) const;
  Answer<bool> is_visible(std::string_view label);
  Answer<double> scale_factor(std::string_view label);
  Answer<PhysicalPosition> outer_position(std::string_view label);
  Answer<PhysicalSize> outer_size(std::string_view label);
  Answer<void> set_position(std::string_view label, PhysicalPosition position);
  // Physical; `main` is kept at least its smallest size.
  Answer<void> set_size(std::string_view label, PhysicalSize size);
  Answer<void> show(std::string_view label);
  Answer<void> hide(std::string_view label);
  Answer<void> set_focus(std::string_view label);
  Answer<void> set_always_on_top(std::string_view label, bool on);
  Answer<void> set_ignore_cursor_events(std::string_view label, bool ignore);
  Answer<void> set_visible_on_all_workspaces(std::string_view label, bool on);
  // The window's taskbar button shows `count` as its badge: the taskbar
  // list's overlay, its accessible text the count ("3"); none, or a count
  // below 1, takes it away. The desktop keeps the one overlay a button
  // has, so a later call replaces the one before.
  Answer<void> set_badge_count(std::string_view label, std::optional<std::int64_t> count);
  // The desktop's move loop for the window, as a press on its caption
  // starts it (the default window procedure of WM_NCLBUTTONDOWN with
  // HTCAPTION): the window follows the desktop's pointer until the primary
  // button is released. Nothing for a hidden window.
  Answer<void> start_dragging(std::string_view label);
  // The primary monitor; none when the desktop names none.
  Answer<std::optional<MonitorFacts>> primary_monitor();
  // The window requests in order ("show card", "set_size main 1140x840"),
  // the last kRequestLogLimit of them.
  std::vector<std::string> request_log() const;
  static constexpr std::size_t kRequestLogLimit = 1024;
  // The window-creation failure, when a window could not be made.
  std::optional<std::string> creation_error() const;

  // Opens `address` with the desktop's handler for it: "rundll32.exe" of
  // the system folder with "url.dll,FileProtocolHandler" and the address,
  // as an argument vector (no command shell).
  Answer<void> open_with_system_handler(std::string_view address);

  // "[WinError N] text" for a seam code.
  std::string os_error_text(std::uint32_t code) const;

 private:
  struct Window {
    app::WindowConfig config;
    platform::WindowId id;
  };

  [[noreturn]] static void unmanaged_state(const std::type_info& type);
  void create_windows();
  void finish(RunEvent::Kind kind, int code, bool restart);
  void log(std::string entry);
  // With `windows_mutex_` held.
  void keep_request(std::string entry);
  Answer<const Window*> find(std::string_view label, std::string request);
  Answer<void> last_error_answer();

  Options options_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::atomic<std::thread::id> main_thread_{};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> ran_{false};
  int exit_code_ = 0;
  bool restart_ = false;

  std::function<void(Shell&)> setup_;
  std::function<void(Shell&, const RunEvent&)> run_handler_;
  std::function<void(Shell&, std::string_view, WindowEvent&)> window_handler_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex events_mutex_;
  struct Entry {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };
  std::vector<Entry> listeners_;
  ListenerId next_listener_ = 1;
  std::shared_ptr<PageSink> page_sink_;

  mutable std::mutex lifecycle_mutex_;
  std::vector<int> exit_requests_;
  int restart_requests_ = 0;
  std::vector<std::function<void()>> restart_closers_;

  mutable std::mutex windows_mutex_;
  std::vector<Window> windows_;
  std::deque<std::string> requests_;
  std::optional<std::string> creation_error_;
};

}  // namespace zor::app::shell
