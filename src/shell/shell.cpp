#include "src/shell/shell.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include <boost/asio/post.hpp>

#include "platform/compositor.h"
#include "platform/displays.h"
#include "platform/dpi.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace zor::app::shell {

namespace pf = ::zor::platform;

namespace {

constexpr char16_t kWindowClass[] = u"VornWindow";

double scale_of(std::uint32_t dpi) { return dpi == 0 ? 1.0 : static_cast<double>(dpi) / 96.0; }

std::int32_t scaled(std::int32_t logical, double scale) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(logical) * scale));
}

std::string size_text(std::int32_t w, std::int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

std::optional<std::filesystem::path> config_folder_from(const char* xdg_config_home, const char* home,
                                                        std::string_view identifier) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    return std::filesystem::path(xdg_config_home) / std::string(identifier);
  }
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / std::string(identifier);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> log_folder_from(const char* xdg_state_home, const char* home,
                                                     std::string_view identifier) {
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
    return std::filesystem::path(xdg_state_home) / std::string(identifier) / "logs";
  }
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "state" / std::string(identifier) / "logs";
  }
  return std::nullopt;
}

Shell::Shell(Options options) : options_(std::move(options)), guard_(boost::asio::make_work_guard(io_)) {}

Shell::~Shell() = default;

void Shell::unmanaged_state(const std::type_info& type) {
  std::cerr << "vorn: state() called before manage() for " << type_name(type) << std::endl;
  std::abort();
}

void Shell::set_setup(std::function<void(Shell&)> setup) { setup_ = std::move(setup); }

void Shell::set_run_event_handler(std::function<void(Shell&, const RunEvent&)> handler) {
  run_handler_ = std::move(handler);
}

void Shell::set_window_event_handler(std::function<void(Shell&, std::string_view, WindowEvent&)> handler) {
  window_handler_ = std::move(handler);
}

bool Shell::deliver_window_event(std::string label, WindowEventKind kind) {
  return run_on_main_thread([this, label = std::move(label), kind] {
    if (!window_id(label)) return;
    WindowEvent event{kind, false};
    if (window_handler_) window_handler_(*this, label, event);
    if (kind == WindowEventKind::close_requested && !event.prevent_close) (void)hide(label);
  });
}

int Shell::run() {
  if (ran_.exchange(true)) return 1;
  main_thread_.store(std::this_thread::get_id());
  create_windows();
  if (const auto failed = creation_error()) {
    std::cerr << "vorn: " << *failed << std::endl;
    exiting_.store(true);
    return 1;
  }
  if (setup_) setup_(*this);
  if (run_handler_) run_handler_(*this, RunEvent{RunEvent::Kind::ready, 0});
  io_.run();
  if (restart_ && !options_.record_lifecycle) {
    std::vector<std::function<void()>> closers;
    {
      std::lock_guard lock(lifecycle_mutex_);
      closers.swap(restart_closers_);
    }
    {
      std::lock_guard lock(events_mutex_);
      listeners_.clear();
      page_sink_.reset();
    }
    for (auto& close : closers) close();
    if (!options_.argv.empty()) {
      std::vector<char*> args;
      for (std::string& a : options_.argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv("/proc/self/exe", args.data());
      std::cerr << "vorn: couldn't restart: " << std::strerror(errno) << std::endl;
      return 1;
    }
  }
  return exit_code_;
}

bool Shell::on_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

bool Shell::run_on_main_thread(std::function<void()> task) {
  if (exiting_.load()) return false;
  if (on_main_thread()) {
    task();
    return true;
  }
  boost::asio::post(io_, std::move(task));
  return true;
}

void Shell::spawn(std::function<void()> task) { boost::asio::post(options_.runtime, std::move(task)); }

Shell::ListenerId Shell::listen(std::string event, Listener listener) {
  std::lock_guard lock(events_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(events_mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void Shell::set_page_sink(PageSink sink) {
  std::lock_guard lock(events_mutex_);
  page_sink_ = sink ? std::make_shared<PageSink>(std::move(sink)) : nullptr;
}

void Shell::emit(std::string_view event, const Json& payload) {
  std::vector<std::shared_ptr<Listener>> targets;
  std::shared_ptr<PageSink> sink;
  {
    std::lock_guard lock(events_mutex_);
    for (const Entry& e : listeners_) {
      if (e.event == event) targets.push_back(e.listener);
    }
    sink = page_sink_;
  }
  for (const auto& listener : targets) (*listener)(payload);
  if (sink) {
    for (const std::string& label : window_labels()) (*sink)(label, event, payload);
  }
}

void Shell::deliver_page_emit(std::string_view event, const Json& payload) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(events_mutex_);
    for (const Entry& e : listeners_) {
      if (e.event == event) targets.push_back(e.listener);
    }
  }
  for (const auto& listener : targets) (*listener)(payload);
}

void Shell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::shared_ptr<PageSink> sink;
  {
    std::lock_guard lock(events_mutex_);
    sink = page_sink_;
  }
  if (!sink || !window_id(label)) return;
  (*sink)(label, event, payload);
}

void Shell::finish(RunEvent::Kind kind, int code, bool restart) {
  boost::asio::post(io_, [this, kind, code, restart] {
    exit_code_ = code;
    restart_ = restart;
    if (run_handler_) run_handler_(*this, RunEvent{kind, code});
    guard_.reset();
    io_.stop();
  });
}

void Shell::exit(int code) {
  if (exiting_.exchange(true)) return;
  {
    std::lock_guard lock(lifecycle_mutex_);
    exit_requests_.push_back(code);
  }
  finish(RunEvent::Kind::exit, code, false);
}

void Shell::restart() {
  if (exiting_.exchange(true)) return;
  {
    std::lock_guard lock(lifecycle_mutex_);
    ++restart_requests_;
  }
  finish(RunEvent::Kind::exit, 0, true);
}

std::vector<int> Shell::exit_requests() const {
  std::lock_guard lock(lifecycle_mutex_);
  return exit_requests_;
}

int Shell::restart_requests() const {
  std::lock_guard lock(lifecycle_mutex_);
  return restart_requests_;
}

void Shell::on_restart(std::function<void()> close) {
  std::lock_guard lock(lifecycle_mutex_);
  restart_closers_.push_back(std::move(close));
}

std::filesystem::path Shell::config_folder() const {
  if (options_.config_folder) return *options_.config_folder;
  const auto folder =
      config_folder_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), options_.context.identifier);
  return folder.value_or(std::filesystem::path(".config") / options_.context.identifier);
}

std::optional<std::filesystem::path> Shell::log_folder() const {
  if (options_.log_folder) return *options_.log_folder;
  return log_folder_from(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), options_.context.identifier);
}

// ---- windows ----

std::string Shell::os_error_text(std::uint32_t code) const {
  const auto text = pf::system_message_text(options_.platform->errors(), code);
  return "[WinError " + std::to_string(code) + "] " + text.value_or("Unknown error.");
}

void Shell::log(std::string entry) {
  std::lock_guard lock(windows_mutex_);
  keep_request(std::move(entry));
}

void Shell::keep_request(std::string entry) {
  requests_.push_back(std::move(entry));
  if (requests_.size() > kRequestLogLimit) requests_.pop_front();
}

std::vector<std::string> Shell::request_log() const {
  std::lock_guard lock(windows_mutex_);
  return {requests_.begin(), requests_.end()};
}

std::optional<std::string> Shell::creation_error() const {
  std::lock_guard lock(windows_mutex_);
  return creation_error_;
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const Window& w : windows_) labels.push_back(w.config.label);
  return labels;
}

std::optional<pf::WindowId> Shell::window_id(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const Window& w : windows_) {
    if (w.config.label == label) return w.id;
  }
  return std::nullopt;
}

void Shell::create_windows() {
  pf::Platform& platform = *options_.platform;
  {
    // Never grown past this: the operations keep pointers into it.
    std::lock_guard lock(windows_mutex_);
    windows_.reserve(options_.context.windows.size());
  }
  pf::Messages& messages = platform.messages();
  pf::Windows& windows = platform.windows();
  pf::WindowClassEx window_class;
  window_class.size = pf::kWindowClassExSize;
  window_class.procedure = [&messages](pf::WindowId window, std::uint32_t message, std::uint64_t wparam,
                                       std::int64_t lparam) {
    return messages.def_window_proc(window, message, wparam, lparam);
  };
  window_class.instance = messages.module_handle();
  window_class.class_name = kWindowClass;
  (void)messages.register_class_ex(window_class);

  const double scale = scale_of(platform.dpi().dpi_for_system());
  // The primary monitor's work area places `main`; without one, the origin.
  pf::Rect work{0, 0, 0, 0};
  if (auto monitors = platform.displays().enum_monitors()) {
    for (const pf::MonitorId monitor : *monitors) {
      if (auto info = platform.displays().monitor_info(monitor); info && info->primary) work = info->work;
    }
  }

  for (const app::WindowConfig& config : options_.context.windows) {
    if (!config.create) continue;
    pf::CreateWindowArgs args;
    args.class_name = kWindowClass;
    args.title = pf::utf8_to_utf16(config.title);
    args.instance = window_class.instance;
    args.width = scaled(config.size.width, scale);
    args.height = scaled(config.size.height, scale);
    if (config.skip_taskbar) args.ex_style |= pf::window_ex_style::tool_window;
    if (config.always_on_top) args.ex_style |= pf::window_ex_style::topmost;
    if (!config.focusable) args.ex_style |= pf::window_ex_style::no_activate;
    // A transparent window is see-through where its page draws nothing;
    // the desktop composes it as an ordinary window (no layered style,
    // which would keep it off screen until it hands over its own pixels).
    args.style = config.decorations ? pf::window_style::caption : pf::window_style::popup;
    if (config.resizable) args.style |= pf::window_style::thick_frame;
    if (config.visible) args.style |= pf::window_style::visible;
    if (config.center) {
      args.x = work.left + ((work.right - work.left) - args.width) / 2;
      args.y = work.top + ((work.bottom - work.top) - args.height) / 2;
    } else {
      args.x = work.left;
      args.y = work.top;
    }
    log("create " + config.label + " " + size_text(args.width, args.height));
    const pf::WindowId id = messages.create_window_ex(args);
    if (!id) {
      const std::string text = os_error_text(platform.errors().last_error());
      std::lock_guard lock(windows_mutex_);
      creation_error_ = "couldn't create the window " + config.label + ": " + text;
      return;
    }
    {
      std::lock_guard lock(windows_mutex_);
      windows_.push_back({config, id});
    }
    if (config.content_protected) {
      // A window that would show in the agent's own screenshots is not kept.
      if (auto set = platform.compositor().set_window_display_affinity(id, pf::display_affinity::exclude_from_capture);
          !set) {
        std::lock_guard lock(windows_mutex_);
        creation_error_ = "couldn't keep the window " + config.label + " out of captures: " + os_error_text(set.error().code);
        return;
      }
    }
    if (config.visible && config.focus && config.focusable) (void)windows.set_foreground_window(id);
  }
}

Answer<const Shell::Window*> Shell::find(std::string_view label, std::string request) {
  std::lock_guard lock(windows_mutex_);
  keep_request(std::move(request));
  for (const Window& w : windows_) {
    if (w.config.label == label) return &w;
  }
  return std::unexpected("no window labelled " + std::string(label));
}

Answer<void> Shell::last_error_answer() {
  const std::uint32_t code = options_.platform->errors().last_error();
  if (code == 0) return {};
  return std::unexpected(os_error_text(code));
}

Answer<bool> Shell::is_visible(std::string_view label) {
  auto w = find(label, "is_visible " + std::string(label));
  if (!w) return std::unexpected(w.error());
  auto style = options_.platform->windows().window_long((*w)->id, pf::WindowLong::style);
  if (!style) return std::unexpected(os_error_text(style.error().code));
  return (static_cast<std::uint32_t>(*style) & pf::window_style::visible) != 0;
}

Answer<double> Shell::scale_factor(std::string_view label) {
  auto w = find(label, "scale_factor " + std::string(label));
  if (!w) return std::unexpected(w.error());
  options_.platform->errors().set_last_error(0);
  const std::uint32_t dpi = options_.platform->dpi().dpi_for_window((*w)->id);
  if (dpi == 0) {
    const std::uint32_t code = options_.platform->errors().last_error();
    return std::unexpected(code != 0 ? os_error_text(code) : "the window's scale factor is unknown");
  }
  return scale_of(dpi);
}

Answer<PhysicalPosition> Shell::outer_position(std::string_view label) {
  auto w = find(label, "outer_position " + std::string(label));
  if (!w) return std::unexpected(w.error());
  auto rect = options_.platform->windows().window_rect((*w)->id);
  if (!rect) return std::unexpected(os_error_text(rect.error().code));
  return PhysicalPosition{rect->left, rect->top};
}

Answer<PhysicalSize> Shell::outer_size(std::string_view label) {
  auto w = find(label, "outer_size " + std::string(label));
  if (!w) return std::unexpected(w.error());
  auto rect = options_.platform->windows().window_rect((*w)->id);
  if (!rect) return std::unexpected(os_error_text(rect.error().code));
  return PhysicalSize{rect->right - rect->left, rect->bottom - rect->top};
}

Answer<void> Shell::set_position(std::string_view label, PhysicalPosition position) {
  auto w = find(label, "set_position " + std::string(label) + " " + std::to_string(position.x) + "," +
                           std::to_string(position.y));
  if (!w) return std::unexpected(w.error());
  using namespace pf::set_window_pos_flags;
  auto moved = options_.platform->windows().set_window_pos((*w)->id, pf::kInsertTop, position.x, position.y, 0, 0,
                                                           no_size | no_z_order | no_activate);
  if (!moved) return std::unexpected(os_error_text(moved.error().code));
  return {};
}

Answer<void> Shell::set_badge_count(std::string_view label, std::optional<std::int64_t> count) {
  if (count && *count < 1) count.reset();
  auto w = find(label, "set_badge_count " + std::string(label) + " " + (count ? std::to_string(*count) : "none"));
  if (!w) return std::unexpected(w.error());
  const std::u16string text = count ? pf::utf8_to_utf16(std::to_string(*count)) : std::u16string();
  const pf::HResult set = options_.platform->shell().set_overlay_icon(
      (*w)->id, count ? std::optional<std::u16string_view>(text) : std::nullopt);
  if (set.failed()) {
    const auto message = pf::system_message_text(options_.platform->errors(), set.bits());
    return std::unexpected("[WinError " + std::to_string(set.value) + "] " + message.value_or("Unknown error."));
  }
  return {};
}

Answer<void> Shell::start_dragging(std::string_view label) {
  auto w = find(label, "start_dragging " + std::string(label));
  if (!w) return std::unexpected(w.error());
  // A hidden window's page can take no press on the desktop (here a page
  // may be open in a browser of this host while its window is hidden): it
  // is not dragged, and the desktop's pointer stays the agent's.
  if (!options_.platform->windows().is_visible((*w)->id)) return {};
  // As a window procedure hands a press on its caption to the default one.
  (void)options_.platform->messages().def_window_proc((*w)->id, pf::window_message::nc_left_button_down,
                                                      static_cast<std::uint64_t>(pf::hit_test::caption), 0);
  return {};
}

Answer<void> Shell::set_size(std::string_view label, PhysicalSize size) {
  auto w = find(label, "set_size " + std::string(label) + " " + size_text(size.width, size.height));
  if (!w) return std::unexpected(w.error());
  const pf::WindowId id = (*w)->id;
  if (const auto min = (*w)->config.min_size) {
    const std::uint32_t dpi = options_.platform->dpi().dpi_for_window(id);
    if (dpi == 0) return std::unexpected("the window's scale factor is unknown");
    const double scale = scale_of(dpi);
    size.width = std::max(size.width, scaled(min->width, scale));
    size.height = std::max(size.height, scaled(min->height, scale));
  }
  using namespace pf::set_window_pos_flags;
  auto sized = options_.platform->windows().set_window_pos(id, pf::kInsertTop, 0, 0, size.width, size.height,
                                                           no_move | no_z_order | no_activate);
  if (!sized) return std::unexpected(os_error_text(sized.error().code));
  return {};
}

Answer<void> Shell::show(std::string_view label) {
  auto w = find(label, "show " + std::string(label));
  if (!w) return std::unexpected(w.error());
  const bool activate = (*w)->config.focusable && (*w)->config.focus;
  options_.platform->errors().set_last_error(0);
  (void)options_.platform->windows().show_window(
      (*w)->id, activate ? pf::show_window_command::show : pf::show_window_command::show_no_activate);
  return last_error_answer();
}

Answer<void> Shell::hide(std::string_view label) {
  auto w = find(label, "hide " + std::string(label));
  if (!w) return std::unexpected(w.error());
  options_.platform->errors().set_last_error(0);
  (void)options_.platform->windows().show_window((*w)->id, pf::show_window_command::hide);
  return last_error_answer();
}

Answer<void> Shell::set_focus(std::string_view label) {
  auto w = find(label, "set_focus " + std::string(label));
  if (!w) return std::unexpected(w.error());
  if (!(*w)->config.focusable) return std::unexpected("the window " + std::string(label) + " cannot take the focus");
  options_.platform->errors().set_last_error(0);
  if (!options_.platform->windows().set_foreground_window((*w)->id)) {
    const std::uint32_t code = options_.platform->errors().last_error();
    return std::unexpected(code != 0 ? os_error_text(code) : "the desktop kept the focus where it was");
  }
  return {};
}

Answer<void> Shell::set_always_on_top(std::string_view label, bool on) {
  auto w = find(label, "set_always_on_top " + std::string(label) + (on ? " on" : " off"));
  if (!w) return std::unexpected(w.error());
  using namespace pf::set_window_pos_flags;
  auto set = options_.platform->windows().set_window_pos((*w)->id, on ? pf::kInsertTopmost : pf::kInsertNoTopmost, 0,
                                                         0, 0, 0, no_move | no_size | no_activate);
  if (!set) return std::unexpected(os_error_text(set.error().code));
  return {};
}

Answer<void> Shell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  auto w = find(label, "set_ignore_cursor_events " + std::string(label) + (ignore ? " on" : " off"));
  if (!w) return std::unexpected(w.error());
  pf::Windows& windows = options_.platform->windows();
  auto ex = windows.window_long((*w)->id, pf::WindowLong::ex_style);
  if (!ex) return std::unexpected(os_error_text(ex.error().code));
  std::int64_t value = *ex;
  if (ignore) {
    value |= pf::window_ex_style::transparent | pf::window_ex_style::layered;
  } else {
    value &= ~static_cast<std::int64_t>(pf::window_ex_style::transparent | pf::window_ex_style::layered);
  }
  auto set = windows.set_window_long((*w)->id, pf::WindowLong::ex_style, value);
  if (!set) return std::unexpected(os_error_text(set.error().code));
  return {};
}

Answer<void> Shell::set_visible_on_all_workspaces(std::string_view label, bool on) {
  // The desktop shows a window of this process on every virtual desktop it
  // has no own rule for; the request is kept in the log only.
  auto w = find(label, "set_visible_on_all_workspaces " + std::string(label) + (on ? " on" : " off"));
  if (!w) return std::unexpected(w.error());
  if (!options_.platform->windows().is_window((*w)->id)) return std::unexpected(os_error_text(pf::os_error::invalid_window_handle));
  return {};
}

Answer<std::optional<MonitorFacts>> Shell::primary_monitor() {
  log("primary_monitor");
  pf::Displays& displays = options_.platform->displays();
  auto monitors = displays.enum_monitors();
  if (!monitors) return std::unexpected(os_error_text(monitors.error().code));
  for (const pf::MonitorId monitor : *monitors) {
    auto info = displays.monitor_info(monitor);
    if (!info) return std::unexpected(os_error_text(info.error().code));
    if (!info->primary) continue;
    MonitorFacts facts;
    facts.position = {info->monitor.left, info->monitor.top};
    facts.size = {info->monitor.right - info->monitor.left, info->monitor.bottom - info->monitor.top};
    facts.scale = scale_of(options_.platform->dpi().dpi_for_system());
    return facts;
  }
  return std::optional<MonitorFacts>{};
}

Answer<void> Shell::open_with_system_handler(std::string_view address) {
  log("open_with_system_handler " + std::string(address));
  pf::Platform& platform = *options_.platform;
  const pf::SystemDirectory folder = platform.system().system_directory(261);
  if (folder.result == 0 || folder.text.empty()) {
    return std::unexpected(os_error_text(platform.errors().last_error()));
  }
  pf::ProcessCreation creation;
  creation.application = folder.text + u"\\rundll32.exe";
  creation.arguments = {u"url.dll,FileProtocolHandler", pf::utf8_to_utf16(std::string(address))};
  auto started = platform.processes().create_process(creation);
  if (!started) return std::unexpected(os_error_text(started.error().code));
  (void)platform.processes().close_handle(started->thread);
  (void)platform.processes().close_handle(started->process);
  return {};
}

}  // namespace zor::app::shell
