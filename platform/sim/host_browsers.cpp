// The person's own browser on the simulated desktop: Debian's Chromium on
// this host, its windows mirrored from what it reports over DevTools
// (platform/sim/internal/host_browsers.h).

#include "platform/sim/internal/host_browsers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/child_processes.h"
#include "platform/command_line.h"
#include "platform/host/browser_profiles.h"
#include "platform/host/browser_temp.h"
#include "platform/host/exit_watch.h"
#include "platform/host/trusted_chromium.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/fixture.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/windows.h"
#include "platform/sim/programs.h"
#include "platform/sim/world.h"
#include "platform/text.h"

namespace zor::platform::sim {

void end_host_process(World& world, ProcessId pid);

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHostBrowserMessageLimit = 16u * 1024u * 1024u;
constexpr std::size_t kHostBrowserWindowLimit = 64;
constexpr std::size_t kHostBrowserTabLimit = 256;
constexpr std::size_t kHostBrowserPageLimit = 4096;
constexpr std::size_t kHostBrowserTitleLimit = 512;
constexpr std::size_t kHostBrowserAddressLimit = 8192;
constexpr std::size_t kHostBrowserAddressCount = 16;
// Element ids of the mirrored trees: far above any fixture's.
constexpr std::uint64_t kHostBrowserFirstElement = 0x3F00000000000000ull;
constexpr std::string_view kHostBrowserProfileFolder = "Chromium\\User Data";
constexpr std::uint32_t kHostBrowserNoBinary = 2;
constexpr std::uint32_t kHostBrowserNoProfile = 3;
constexpr std::uint32_t kHostBrowserNotStarted = 8;
constexpr std::uint32_t kHostBrowserPidTaken = 183;
// How often the pages are listed again (their titles change without an
// event).
constexpr std::chrono::milliseconds kHostBrowserRefresh{250};
// How long a browser asked to close has to end before it is killed, and
// how long a killed one may take to be reaped.
constexpr std::chrono::milliseconds kHostBrowserCloseLimit{3000};
constexpr std::chrono::milliseconds kHostBrowserReapLimit{10000};

}  // namespace

// The types HostBrowser's members hold have linkage, as the class has.
struct HostBrowserBounds {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const HostBrowserBounds&, const HostBrowserBounds&) = default;
};

// A page of the browser, as its DevTools events tell.
struct HostBrowserPage {
  std::string title;
  std::string url;
  std::optional<std::int64_t> window;  // its DevTools window, once known
  std::uint64_t order = 0;             // when it was first seen
};

// A browser window as the desktop shows it.
struct HostBrowserWindow {
  WindowId window;
  std::uint64_t title_bar = 0;
  std::uint64_t tab_strip = 0;
  std::uint64_t address = 0;
  std::uint64_t document = 0;
  std::string title;
  std::string url;
  HostBrowserBounds bounds;
  // The tabs shown, in order: the page and its tab element.
  std::vector<std::pair<std::string, std::uint64_t>> tabs;
  std::string active;
};

namespace {

std::string host_browser_title(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  if (units.size() > kHostBrowserTitleLimit) units.resize(kHostBrowserTitleLimit);
  return utf16_to_utf8(units);
}

std::string host_browser_address(std::string_view text) {
  std::string out(text.substr(0, kHostBrowserAddressLimit));
  // Not in the middle of a character.
  while (!out.empty() && out.size() < text.size() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
    out.pop_back();
  }
  if (!out.empty() && out.size() < text.size() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) out.pop_back();
  return out;
}

// What a tab and the window show for a page: its title, or its address
// when it has none.
std::string host_browser_shown_title(const HostBrowserPage& page) { return page.title.empty() ? page.url : page.title; }

Json host_browser_rect(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  return Json::array({left, top, right, bottom});
}

std::optional<HostBrowserBounds> host_browser_bounds(const Json* bounds) {
  if (bounds == nullptr || !bounds->is_object()) return std::nullopt;
  HostBrowserBounds out;
  std::int64_t* fields[] = {&out.left, &out.top, &out.width, &out.height};
  const char* names[] = {"left", "top", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const Json* value = find_member(*bounds, names[i]);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::fabs(number) > 1e6) return std::nullopt;
    *fields[i] = static_cast<std::int64_t>(std::llround(number));
  }
  if (out.width <= 0 || out.height <= 0) return std::nullopt;
  return out;
}

}  // namespace

class HostBrowser {
 public:
  HostBrowser(World& world, ChildProcesses& children, CreatedChild child, ChildHandle job, fs::path temp,
              fs::path profile, std::u16string path)
      : world_(world),
        children_(children),
        child_(child),
        job_(job),
        temp_(std::move(temp)),
        profile_(std::move(profile)),
        path_(std::move(path)) {}

  ~HostBrowser() {
    if (watch_) host::ExitWatch::shared().cancel(*watch_);
    stop_ticker();
    if (closer_.joinable()) closer_.join();
    if (reader_.joinable()) reader_.join();
  }

  ProcessId pid() const { return child_.pid; }
  const std::u16string& path() const { return path_; }
  bool ended() const { return ended_.load(); }
  bool finished() const { return finished_.load(); }
  // Waits (`limit` at most) until the browser has been reaped and tidied
  // after; whether it has.
  bool wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(finish_mutex_);
    return finish_changed_.wait_for(lock, limit, [this] { return finished_.load(); });
  }

  void start() {
    if (auto token = host::ExitWatch::shared().watch(static_cast<pid_t>(child_.pid), [this] { on_exit(); })) {
      watch_ = *token;
    }
    reader_ = std::thread([this] { run(); });
    ticker_ = std::thread([this] { tick(); });
  }

  // The browser goes (World::mutex may be held): its group is killed.
  void kill() { (void)children_.terminate_job(job_, 1); }

  // The browser is asked to close as a person's close does (World::mutex
  // may be held): Browser.close over its pipe, sent by a thread of its
  // own; one still running kHostBrowserCloseLimit later is killed (by the
  // ticker, so that a write the browser never reads cannot hold it up).
  void close() {
    {
      std::lock_guard lock(tick_mutex_);
      if (closing_) return;
      closing_ = true;
    }
    tick_changed_.notify_all();
    closer_ = std::thread([this] { send_close(); });
  }

  // A browser that never started on the desktop: it goes, with its
  // handles and its folder.
  void discard() {
    kill();
    const auto reaped = children_.wait(child_.process, kHostBrowserReapLimit);
    close_handles();
    host::remove_browser_temp_folder(temp_);
    if (reaped && *reaped == ChildWait::signaled) {
      host::tidy_ended_browser_profile(profile_, static_cast<pid_t>(child_.pid));
    }
    mark_finished();
  }

  // Stops the desktop's part (World::mutex not held): the browser closed
  // (`close`; the bound waited for, then killed), the watch off, the
  // threads joined.
  void stop() {
    close();
    stop_ticker();
    if (closer_.joinable()) closer_.join();
    kill();
    if (watch_) host::ExitWatch::shared().cancel(*watch_);
    watch_.reset();
    if (reader_.joinable()) reader_.join();
  }

  // New tabs for `addresses` in the first window, or a new window.
  void open(const std::vector<std::string>& addresses) {
    if (addresses.empty()) {
      send("Target.createTarget", Json{{"url", "about:blank"}, {"newWindow", true}}, {});
      return;
    }
    for (const auto& address : addresses) send("Target.createTarget", Json{{"url", address}}, {});
  }

 private:
  using Reply = std::function<void(const Json* result, const Json* error)>;

  void send(std::string_view method, Json params, Reply reply) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      id = next_id_++;
      if (reply) replies_.emplace(id, std::move(reply));
    }
    Json message = Json::object();
    message["id"] = id;
    message["method"] = std::string(method);
    message["params"] = std::move(params);
    std::string text = compact(message);
    text.push_back('\0');
    std::lock_guard writing(write_mutex_);
    if (!child_.extra_input) return;
    (void)children_.write(*child_.extra_input, std::as_bytes(std::span(text)));
  }

  // Browser.close, also once the browser has left the desktop.
  void send_close() {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
    }
    std::string text = compact(Json{{"id", id}, {"method", "Browser.close"}, {"params", Json::object()}});
    text.push_back('\0');
    std::lock_guard writing(write_mutex_);
    if (!child_.extra_input) return;
    (void)children_.write(*child_.extra_input, std::as_bytes(std::span(text)));
  }

  void mark_finished() {
    {
      std::lock_guard lock(finish_mutex_);
      finished_ = true;
    }
    finish_changed_.notify_all();
  }

  // A page's title changes without an event: every kHostBrowserRefresh the pages are
  // listed again, with their titles, addresses and windows. Once the browser
  // is asked to close, the ticker gives it kHostBrowserCloseLimit to end,
  // then kills it.
  void tick() {
    std::unique_lock lock(tick_mutex_);
    while (!tick_changed_.wait_for(lock, kHostBrowserRefresh,
                                   [this] { return ticking_done_ || closing_ || ended_.load(); })) {
      lock.unlock();
      send("Target.getTargets", Json::object(), [this](const Json* result, const Json* error) {
        if (error == nullptr) pages_listed(find_member(result, "targetInfos"));
      });
      lock.lock();
    }
    if (!closing_) return;
    lock.unlock();
    std::unique_lock finishing(finish_mutex_);
    if (!finish_changed_.wait_for(finishing, kHostBrowserCloseLimit, [this] { return finished_.load(); })) {
      finishing.unlock();
      kill();
    }
  }
  void stop_ticker() {
    {
      std::lock_guard lock(tick_mutex_);
      ticking_done_ = true;
    }
    tick_changed_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

  // The watch saw the process end: it leaves the desktop at once.
  void on_exit() {
    end_on_desktop();
    kill();
  }

  void end_on_desktop() {
    std::unique_lock lock(world_.mutex);
    end_locked();
  }

 public:
  // Its process and windows leave the desktop (World::mutex held).
  void end_locked() {
    if (ended_.exchange(true)) return;
    end_host_process(world_, child_.pid);
  }

 private:

  // The reader: every message of the browser, in order, on this thread.
  void run() {
    send("Target.setDiscoverTargets", Json{{"discover", true}}, {});
    std::string pending;
    std::vector<std::byte> chunk(64 * 1024);
    while (child_.extra_output) {
      auto got = children_.read(*child_.extra_output, chunk);
      if (!got || *got == 0) break;
      pending.append(reinterpret_cast<const char*>(chunk.data()), *got);
      std::size_t start = 0;
      bool broken = false;
      for (std::size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
        handle(std::string_view(pending).substr(start, end - start));
      }
      pending.erase(0, start);
      if (pending.size() > kHostBrowserMessageLimit) broken = true;
      if (broken) {
        kill();
        break;
      }
    }
    end_on_desktop();
    // Reaped within a bound (its group was killed when it did not end by
    // itself), then its handles and temporary folder go, and what it left
    // in its profile (a killed browser's locks, the port file).
    kill();
    const auto reaped = children_.wait(child_.process, kHostBrowserReapLimit);
    close_handles();
    host::remove_browser_temp_folder(temp_);
    if (reaped && *reaped == ChildWait::signaled) {
      host::tidy_ended_browser_profile(profile_, static_cast<pid_t>(child_.pid));
    }
    mark_finished();
  }

  void close_handles() {
    std::lock_guard writing(write_mutex_);
    for (const auto handle : {std::optional(child_.process), std::optional(child_.thread), child_.extra_input,
                              child_.extra_output, std::optional(job_)}) {
      if (handle && *handle) (void)children_.close(*handle);
    }
    child_.extra_input.reset();
  }

  void handle(std::string_view text) {
    auto parsed = parse_json(text, JsonLimits{kHostBrowserMessageLimit, 64});
    if (!parsed || !parsed->is_object()) return;
    const Json& message = *parsed;
    if (const Json* id = find_member(message, "id"); id != nullptr && id->is_number_unsigned()) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        const auto found = replies_.find(id->get<std::uint64_t>());
        if (found == replies_.end()) return;
        reply = std::move(found->second);
        replies_.erase(found);
      }
      reply(find_member(message, "result"), find_member(message, "error"));
      return;
    }
    const Json* method = find_member(message, "method");
    if (method == nullptr || !method->is_string()) return;
    const Json* params = find_member(message, "params");
    const std::string& name = method->get_ref<const std::string&>();
    if (name == "Target.targetCreated" || name == "Target.targetInfoChanged") {
      page_changed(find_member(params, "targetInfo"));
    } else if (name == "Target.targetDestroyed") {
      const Json* target = find_member(params, "targetId");
      if (target != nullptr && target->is_string()) page_gone(target->get<std::string>());
    }
  }

  // The pages as the browser lists them now: what changed is shown, the
  // pages no longer listed go.
  void pages_listed(const Json* infos) {
    if (infos == nullptr || !infos->is_array()) return;
    std::set<std::string> listed;
    for (const Json& info : *infos) {
      const Json* type = find_member(info, "type");
      const Json* target = find_member(info, "targetId");
      if (type == nullptr || target == nullptr || !type->is_string() || !target->is_string() ||
          type->get_ref<const std::string&>() != "page") {
        continue;
      }
      listed.insert(target->get<std::string>());
      page_changed(&info);
    }
    std::vector<std::string> gone;
    for (const auto& [id, page] : pages_) {
      if (!listed.contains(id)) gone.push_back(id);
    }
    for (const auto& id : gone) page_gone(id);
    // Each shown window's bounds, through its active page.
    std::vector<std::string> fronts;
    {
      std::shared_lock lock(world_.mutex);
      for (const auto& [window, view] : shown_) {
        if (!view.active.empty()) fronts.push_back(view.active);
      }
    }
    for (const auto& id : fronts) locate(id);
  }

  void page_changed(const Json* info) {
    const Json* type = find_member(info, "type");
    const Json* target = find_member(info, "targetId");
    if (type == nullptr || target == nullptr || !type->is_string() || !target->is_string() ||
        type->get_ref<const std::string&>() != "page") {
      return;
    }
    const std::string id = target->get<std::string>();
    auto found = pages_.find(id);
    const bool fresh = found == pages_.end();
    if (fresh) {
      if (pages_.size() >= kHostBrowserPageLimit) return;
      found = pages_.emplace(id, HostBrowserPage{}).first;
      found->second.order = next_order_++;
    }
    HostBrowserPage& page = found->second;
    const Json* title = find_member(info, "title");
    const Json* url = find_member(info, "url");
    std::string new_title = title != nullptr && title->is_string() ? host_browser_title(title->get_ref<const std::string&>()) : "";
    std::string new_url = url != nullptr && url->is_string() ? host_browser_address(url->get_ref<const std::string&>()) : "";
    const bool moved = new_url != page.url;
    const bool renamed = new_title != page.title;
    page.title = std::move(new_title);
    page.url = std::move(new_url);
    // A page new here, navigated or not yet placed: where it is shown.
    if (fresh || moved || !page.window) {
      locate(id);
    } else if (renamed) {
      show(*page.window);
    }
  }

  // Asks which window shows the page and how large that window is now.
  void locate(const std::string& id) {
    send("Browser.getWindowForTarget", Json{{"targetId", id}}, [this, id](const Json* result, const Json* error) {
      const auto page = pages_.find(id);
      if (page == pages_.end()) return;
      const std::optional<std::int64_t> before = page->second.window;
      const Json* window = find_member(result, "windowId");
      const auto bounds = host_browser_bounds(find_member(result, "bounds"));
      if (error != nullptr || window == nullptr || !window->is_number_integer() || !bounds) {
        page->second.window.reset();
      } else {
        page->second.window = window->get<std::int64_t>();
        window_bounds_[*page->second.window] = *bounds;
      }
      if (before && before != page->second.window) show(*before);
      if (page->second.window) show(*page->second.window);
    });
  }

  void page_gone(const std::string& id) {
    const auto found = pages_.find(id);
    if (found == pages_.end()) return;
    const std::optional<std::int64_t> window = found->second.window;
    pages_.erase(found);
    if (window) show(*window);
  }

  // Brings the desktop's view of one browser window up to date.
  void show(std::int64_t window) {
    std::vector<std::pair<std::string, const HostBrowserPage*>> tabs;
    for (const auto& [id, page] : pages_) {
      if (page.window == window) tabs.emplace_back(id, &page);
    }
    std::sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    std::unique_lock lock(world_.mutex);
    if (ended_) return;
    auto shown = shown_.find(window);
    if (tabs.empty()) {
      if (shown != shown_.end()) {
        if (world_.find(shown->second.window) != nullptr) world_.destroy(shown->second.window);
        shown_.erase(shown);
      }
      return;
    }
    const auto bounds = window_bounds_.find(window);
    if (bounds == window_bounds_.end()) return;
    // The tab opened last is in front.
    const HostBrowserPage& active = *tabs.back().second;
    const std::string active_id = tabs.back().first;
    const std::string title = host_browser_shown_title(active);
    if (tabs.size() > kHostBrowserTabLimit) tabs.resize(kHostBrowserTabLimit);
    if (shown == shown_.end() || world_.find(shown->second.window) == nullptr) {
      if (shown != shown_.end()) shown_.erase(shown);
      if (shown_.size() >= kHostBrowserWindowLimit) return;
      auto made = make_window(bounds->second, title, active.url);
      if (!made) return;
      shown = shown_.emplace(window, std::move(*made)).first;
    }
    HostBrowserWindow& view = shown->second;
    WindowState* w = world_.find(view.window);
    if (w == nullptr) return;
    const std::u16string window_title = utf8_to_utf16(title + " - Chromium");
    if (w->title != window_title) w->title = window_title;
    if (view.bounds != bounds->second) {
      const HostBrowserBounds& b = bounds->second;
      place_window_rect(world_, *w, Rect{static_cast<std::int32_t>(b.left), static_cast<std::int32_t>(b.top),
                                         static_cast<std::int32_t>(b.left + b.width),
                                         static_cast<std::int32_t>(b.top + b.height)});
      view.bounds = b;
    }
    if (view.title != title) {
      (void)change_element(world_, view.title_bar, Json{{"name", title + " - Chromium"}});
      (void)change_element(world_, view.document, Json{{"name", title}});
      view.title = title;
    }
    if (view.url != active.url) {
      (void)change_element(world_, view.address, Json{{"value", active.url}});
      view.url = active.url;
    }
    // The tab strip: gone tabs out, new ones in at the end, names and the
    // selection as they stand.
    std::vector<std::pair<std::string, std::uint64_t>> kept;
    for (const auto& [page, element] : view.tabs) {
      const bool still = std::any_of(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.first == page; });
      if (still) {
        kept.emplace_back(page, element);
      } else {
        (void)remove_element(world_, element);
      }
    }
    for (const auto& [page, entry] : tabs) {
      if (std::any_of(kept.begin(), kept.end(), [&](const auto& tab) { return tab.first == page; })) continue;
      const std::uint64_t element = next_element();
      const Rect r = w->rect;
      const std::int64_t left = r.left + 8 + static_cast<std::int64_t>(kept.size()) * 220;
      Json item{{"id", element},
                {"control_type", "TabItem"},
                {"name", host_browser_shown_title(*entry)},
                {"selected", page == active_id},
                {"rect", host_browser_rect(left, r.top + 34, left + 216, r.top + 64)}};
      if (add_element(world_, view.tab_strip, item)) kept.emplace_back(page, element);
    }
    for (const auto& [page, element] : kept) {
      const auto entry = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.first == page; });
      if (entry == tabs.end()) continue;
      (void)change_element(world_, element, Json{{"name", host_browser_shown_title(*entry->second)}, {"selected", page == active_id}});
    }
    view.tabs = std::move(kept);
    view.active = active_id;
  }

  std::uint64_t next_element() {
    if (world_.next_host_element < kHostBrowserFirstElement) world_.next_host_element = kHostBrowserFirstElement;
    return world_.next_host_element++;
  }

  // A new window of the browser on the desktop (World::mutex held).
  std::optional<HostBrowserWindow> make_window(const HostBrowserBounds& b, const std::string& title, const std::string& url) {
    HostBrowserWindow view;
    view.title_bar = next_element();
    view.tab_strip = next_element();
    view.address = next_element();
    view.document = next_element();
    const std::int64_t l = b.left;
    const std::int64_t t = b.top;
    const std::int64_t r = b.left + b.width;
    const std::int64_t bottom = b.top + b.height;
    Json tree{{"children",
               Json::array({Json{{"id", view.title_bar},
                                 {"control_type", "TitleBar"},
                                 {"name", title + " - Chromium"},
                                 {"rect", host_browser_rect(l + 1, t + 1, r - 1, t + 33)}},
                            Json{{"id", view.tab_strip},
                                 {"control_type", "Tab"},
                                 {"name", "Tabs"},
                                 {"rect", host_browser_rect(l + 1, t + 33, r - 1, t + 65)}},
                            Json{{"control_type", "ToolBar"},
                                 {"name", "App bar"},
                                 {"rect", host_browser_rect(l + 1, t + 65, r - 1, t + 105)},
                                 {"children", Json::array({Json{{"id", view.address},
                                                                {"control_type", "Edit"},
                                                                {"name", "Address and search bar"},
                                                                {"value", url},
                                                                {"password", false},
                                                                {"rect", host_browser_rect(l + 80, t + 71, r - 80, t + 99)},
                                                                {"patterns", Json::array({"Value"})}}})}},
                            Json{{"id", view.document},
                                 {"control_type", "Document"},
                                 {"name", title},
                                 {"rect", host_browser_rect(l + 1, t + 105, r - 1, std::max(t + 106, bottom - 1))}}})}};
    Json fixture{{"class", "Chrome_WidgetWin_1"},
                 {"title", title + " - Chromium"},
                 {"pid", child_.pid},
                 {"rect", host_browser_rect(l, t, r, bottom)},
                 {"style", Json::array({"caption", "thick_frame"})},
                 {"uia", std::move(tree)}};
    auto made = add_window(world_, fixture, world_.desktop, true);
    if (!made) return std::nullopt;
    view.window = *made;
    view.title = title;
    view.url = url;
    view.bounds = b;
    return view;
  }

  World& world_;
  ChildProcesses& children_;
  CreatedChild child_;
  ChildHandle job_;
  const fs::path temp_;
  const fs::path profile_;
  const std::u16string path_;
  std::optional<host::ExitWatch::Token> watch_;
  std::thread reader_;
  std::thread ticker_;
  std::thread closer_;
  std::mutex tick_mutex_;
  std::condition_variable tick_changed_;
  bool ticking_done_ = false;
  bool closing_ = false;
  // Set once the reader has reaped the browser and tidied after it.
  std::mutex finish_mutex_;
  std::condition_variable finish_changed_;
  std::atomic<bool> finished_ = false;
  // Set under World::mutex once the process has left the desktop.
  std::atomic<bool> ended_ = false;
  // Guards the replies awaited and their ids.
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Reply> replies_;
  std::mutex write_mutex_;
  // The reader's own: the pages, the windows' bounds and what is shown
  // (`shown_` also under World::mutex).
  std::map<std::string, HostBrowserPage> pages_;
  std::uint64_t next_order_ = 0;
  std::map<std::int64_t, HostBrowserBounds> window_bounds_;
  std::map<std::int64_t, HostBrowserWindow> shown_;
};

// World::host_browsers: the browsers started, ended ones until the next
// start or the desktop's end reaps them.
struct HostBrowsers {
  std::mutex mutex;
  std::vector<std::shared_ptr<HostBrowser>> browsers;
};

namespace {

HostBrowsers& host_browsers_of(World& world) {
  std::unique_lock lock(world.mutex);
  if (!world.host_browsers) world.host_browsers = std::make_shared<HostBrowsers>();
  return *world.host_browsers;
}


}  // namespace

std::vector<std::string> host_browser_addresses(std::u16string_view arguments) {
  std::vector<std::string> out;
  for (const auto& argument : command_line_arguments(arguments)) {
    if (out.size() >= kHostBrowserAddressCount) break;
    const std::string text = utf16_to_utf8(argument);
    if (text.empty() || text.size() > kHostBrowserAddressLimit) continue;
    const std::string lower = ascii_lowercase(text.substr(0, 8));
    const bool web = (lower.starts_with("http://") && text.size() > 7) || (lower.starts_with("https://") && text.size() > 8);
    if (!web && text != "about:blank") continue;
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte <= 0x20 || byte == 0x7F;
    });
    if (plain) out.push_back(text);
  }
  return out;
}

OsResult<ProcessId> start_host_browser(World& world, const std::u16string& path, const SimProgram& program,
                                       std::u16string_view arguments) {
  if (!program.host_browser) return fail_os(kHostBrowserNoBinary);
  HostBrowsers& registry = host_browsers_of(world);
  // Ended browsers leave the registry first; one that has left the desktop
  // and is still closing holds its profile, so the start waits for it (its
  // close is bounded) rather than start a browser the profile refuses.
  {
    std::vector<std::shared_ptr<HostBrowser>> done;
    std::vector<std::shared_ptr<HostBrowser>> closing;
    {
      std::lock_guard lock(registry.mutex);
      for (auto it = registry.browsers.begin(); it != registry.browsers.end();) {
        if ((*it)->finished()) {
          done.push_back(std::move(*it));
          it = registry.browsers.erase(it);
        } else {
          if ((*it)->ended()) closing.push_back(*it);
          ++it;
        }
      }
    }
    for (const auto& browser : closing) {
      (void)browser->wait_finished(kHostBrowserCloseLimit + kHostBrowserReapLimit);
    }
  }
  const auto binary = host::trusted_chromium_binary();
  if (!binary) return fail_os(kHostBrowserNoBinary);
  // The person's profile: a folder of the program's data folder, made on
  // first use, never one of this host's own browsers.
  const auto data = host::program_data_folder();
  if (!data) return fail_os(kHostBrowserNoProfile);
  const auto profile = host::make_browser_user_data_folder(kHostBrowserProfileFolder, *data);
  if (!profile) return fail_os(kHostBrowserNoProfile);
  bool remote_debugging = false;
  {
    std::shared_lock lock(world.mutex);
    remote_debugging = world.settings.browser_remote_debugging;
  }
  // What earlier browsers that were killed left behind goes first.
  (void)host::sweep_stale_browser_temp_folders();
  auto temp = host::make_browser_temp_folder();
  if (!temp) return fail_os(kHostBrowserNotStarted);

  const Rect& place = program.host_browser->rect;
  ChildCreation creation;
  creation.executable = *binary;
  creation.arguments = {"--headless=new"};
  // As root the browser's sandbox refuses to start, so it runs without.
  if (::geteuid() == 0) creation.arguments.emplace_back("--no-sandbox");
  creation.arguments.emplace_back("--remote-debugging-pipe");
  if (remote_debugging) creation.arguments.emplace_back("--remote-debugging-port=0");
  creation.arguments.push_back("--user-data-dir=" + profile->string());
  creation.arguments.emplace_back("--no-first-run");
  creation.arguments.emplace_back("--no-default-browser-check");
  creation.arguments.push_back("--window-position=" + std::to_string(place.left) + "," + std::to_string(place.top));
  creation.arguments.push_back("--window-size=" + std::to_string(place.right - place.left) + "," +
                               std::to_string(place.bottom - place.top));
  // Nothing after this is taken for a switch.
  creation.arguments.emplace_back("--");
  auto addresses = host_browser_addresses(arguments);
  if (addresses.empty()) addresses.emplace_back("about:blank");
  creation.arguments.insert(creation.arguments.end(), addresses.begin(), addresses.end());
  creation.extra_input_pipe = true;
  creation.extra_output_pipe = true;
  creation.environment = host::browser_temp_environment(*temp);

  ChildProcesses& children = host_child_processes();
  const auto give_up = [&] {
    host::remove_browser_temp_folder(*temp);
    return fail_os(kHostBrowserNotStarted);
  };
  auto job = children.create_kill_on_close_job();
  if (!job) return give_up();
  auto created = children.create(creation);
  if (!created) {
    (void)children.close(*job);
    return give_up();
  }
  if (!children.assign_to_job(*job, created->process)) {
    (void)children.terminate(created->process, 1);
    (void)children.wait(created->process, std::nullopt);
    for (const auto handle : {std::optional(created->process), std::optional(created->thread), created->extra_input,
                              created->extra_output, std::optional(*job)}) {
      if (handle && *handle) (void)children.close(*handle);
    }
    return give_up();
  }
  (void)host::record_browser_in_temp_folder(*temp, static_cast<pid_t>(created->pid));
  auto browser = std::make_shared<HostBrowser>(world, children, *created, *job, *temp, *profile, path);
  const ProcessId pid = created->pid;
  {
    std::unique_lock lock(world.mutex);
    if (world.processes.contains(pid)) {
      lock.unlock();
      browser->discard();
      return fail_os(kHostBrowserPidTaken);
    }
    ProcessState state;
    state.pid = pid;
    state.image = path;
    const auto cut = path.find_last_of(u"\\/");
    state.exe_name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    state.parent = world.self_pid;
    state.started = world.next_process_start++;
    state.creation_time = filetime_of(world.clock.wall_now());
    state.integrity = world.self_integrity;
    world.processes[pid] = std::move(state);
  }
  // Its threads start before anyone else can reach it.
  browser->start();
  {
    std::lock_guard lock(registry.mutex);
    registry.browsers.push_back(std::move(browser));
  }
  return pid;
}

bool hand_over_to_host_browser(World& world, const std::u16string& path, std::u16string_view arguments) {
  HostBrowsers& registry = host_browsers_of(world);
  std::lock_guard lock(registry.mutex);
  for (const auto& browser : registry.browsers) {
    if (!browser->ended() && FaultTarget::path(browser->path()).key == FaultTarget::path(path).key) {
      browser->open(host_browser_addresses(arguments));
      return true;
    }
  }
  return false;
}

bool is_host_browser(const World& world, ProcessId pid) {
  if (!world.host_browsers) return false;
  std::lock_guard lock(world.host_browsers->mutex);
  return std::any_of(world.host_browsers->browsers.begin(), world.host_browsers->browsers.end(),
                     [&](const auto& browser) { return browser->pid() == pid && !browser->ended(); });
}

void kill_host_browser(World& world, ProcessId pid) {
  if (!world.host_browsers) return;
  std::lock_guard lock(world.host_browsers->mutex);
  for (const auto& browser : world.host_browsers->browsers) {
    if (browser->pid() != pid || browser->ended()) continue;
    // Asked to close before it leaves the desktop: the ticker then bounds
    // its end.
    browser->close();
    browser->end_locked();
  }
}

void stop_host_browsers(World& world) {
  std::shared_ptr<HostBrowsers> registry;
  {
    std::unique_lock lock(world.mutex);
    registry = world.host_browsers;
  }
  if (!registry) return;
  std::vector<std::shared_ptr<HostBrowser>> browsers;
  {
    std::lock_guard lock(registry->mutex);
    browsers.swap(registry->browsers);
  }
  // All asked at once, so their bounds run side by side.
  for (const auto& browser : browsers) browser->close();
  for (const auto& browser : browsers) browser->stop();
}

}  // namespace zor::platform::sim
