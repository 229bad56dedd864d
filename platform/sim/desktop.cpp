#include "platform/sim/desktop.h"

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/path.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/errors.h"
#include "platform/sim/internal/files.h"
#include "platform/sim/internal/host_drive.h"
#include "platform/sim/fixture.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/host_browsers.h"
#include "platform/sim/station.h"
#include "platform/sim/internal/system.h"
#include "platform/sim/internal/displays.h"
#include "platform/sim/internal/dpi.h"
#include "platform/sim/credentials.h"
#include "platform/sim/internal/random.h"
#include "platform/sim/dxgi.h"
#include "platform/sim/internal/graphics.h"
#include "platform/sim/graphics_capture.h"
#include "platform/sim/internal/virtual_desktops.h"
#include "platform/sim/shell.h"
#include "platform/sim/internal/synthetic_pointer.h"
#include "platform/sim/internal/packages.h"
#include "platform/sim/internal/input.h"
#include "platform/sim/internal/processes.h"
#include "platform/sim/internal/windows.h"
#include "platform/sim/programs.h"
#include "platform/sim/world.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

// Fixtures are written by hand; anything larger is a mistake.
constexpr std::size_t kMaxFixtureBytes = 16u * 1024u * 1024u;

// Applies `change` to a live window under the write lock; false when the
// window is not live.
template <class Change>
bool change_window(World& world, WindowId window, Change change) {
  std::unique_lock lock(world.mutex);
  WindowState* w = world.find(window);
  if (w == nullptr) return false;
  change(*w);
  return true;
}

}  // namespace

struct SimDesktop::Facilities {
  explicit Facilities(World& world)
      : windows(std::make_unique<SimWindows>(world)),
        processes(std::make_unique<SimProcesses>(world)),
        files(std::make_unique<SimFiles>(world)),
        routed_files(std::make_unique<HostDriveFiles>(world, *files)),
        accessibility(std::make_unique<SimAccessibility>(world)),
        errors(std::make_unique<SimErrors>()),
        clipboard(std::make_unique<SimClipboard>(world)),
        clipboard_side(std::make_unique<ClipboardSide>(world)),
        threads(std::make_unique<SimThreads>(world)),
        messages(std::make_unique<SimMessages>(world)),
        input(std::make_unique<SimInput>(world)),
        station(std::make_unique<SimStation>(world)),
        packages(std::make_unique<SimPackages>(world)),
        system(std::make_unique<SimSystem>(world)),
        dpi(std::make_unique<SimDpi>(world)),
        graphics(std::make_unique<SimGraphics>(world)),
        graphics_capture(std::make_unique<SimGraphicsCapture>(world)),
        displays(std::make_unique<SimDisplays>(world)),
        gdi(std::make_unique<SimGdi>(world)),
        compositor(std::make_unique<SimCompositor>(world)),
        dxgi(std::make_unique<SimDxgi>(world)),
        capture_side(std::make_unique<CaptureSide>(world)),
        virtual_desktops(std::make_unique<SimVirtualDesktops>(world)),
        synthetic_pointer(std::make_unique<SimSyntheticPointer>(world)),
        shell(std::make_unique<SimShell>(world, *routed_files)),
        random(std::make_unique<SimRandom>(world)),
        credentials(std::make_unique<SimCredentials>(world)),
        security(std::make_unique<SimSecurity>(world)),
        audio(std::make_unique<SimAudio>(world)) {
    // What the simulated programs that read and write files use, as the
    // person's programs do.
    world.volume = routed_files.get();
  }

  std::unique_ptr<SimWindows> windows;
  std::unique_ptr<SimProcesses> processes;
  std::unique_ptr<SimFiles> files;
  // What `files()` answers: the in-memory volume with its host-backed drives.
  std::unique_ptr<HostDriveFiles> routed_files;
  std::unique_ptr<SimFileDialog> file_dialog = std::make_unique<SimFileDialog>();
  std::unique_ptr<SimAccessibility> accessibility;
  std::unique_ptr<SimErrors> errors;
  std::unique_ptr<SimClipboard> clipboard;
  std::unique_ptr<ClipboardSide> clipboard_side;
  std::unique_ptr<SimThreads> threads;
  std::unique_ptr<SimMessages> messages;
  std::unique_ptr<SimInput> input;
  std::unique_ptr<SimStation> station;
  std::unique_ptr<SimPackages> packages;
  std::unique_ptr<SimSystem> system;
  std::unique_ptr<SimDpi> dpi;
  std::unique_ptr<SimGraphics> graphics;
  std::unique_ptr<SimGraphicsCapture> graphics_capture;
  std::unique_ptr<SimDisplays> displays;
  std::unique_ptr<SimGdi> gdi;
  std::unique_ptr<SimCompositor> compositor;
  std::unique_ptr<SimDxgi> dxgi;
  std::unique_ptr<CaptureSide> capture_side;
  std::unique_ptr<SimVirtualDesktops> virtual_desktops;
  std::unique_ptr<SimSyntheticPointer> synthetic_pointer;
  std::unique_ptr<SimShell> shell;
  std::unique_ptr<SimRandom> random;
  std::unique_ptr<SimCredentials> credentials;
  std::unique_ptr<SimSecurity> security;
  std::unique_ptr<SimAudio> audio;
};

SimDesktop::SimDesktop(Clock& clock)
    : world_(std::make_unique<World>(clock)), facilities_(std::make_unique<Facilities>(*world_)) {}

SimDesktop::~SimDesktop() {
  // This host's browsers end first: their threads change the world.
  stop_host_browsers(*world_);
  {
    // A thread waiting in GetMessageW gets -1.
    std::unique_lock lock(world_->mutex);
    world_->closing = true;
    world_->notify_queues();
  }
  // Objects handed out may outlive the desktop: from now on their calls do
  // not enter it.
  world_->link->sever();
  // The demo's PowerShell scripts stop (a blocked one once the fault plan
  // lets it go); their threads are calls inside it.
  stop_started_scripts(*world_);
  world_->faults.shut_down();
  world_->calls.wait_until_idle();
}

std::expected<std::unique_ptr<SimDesktop>, std::string> SimDesktop::from_json(const Json& fixture, Clock& clock) {
  auto desktop = std::make_unique<SimDesktop>(clock);
  {
    std::unique_lock lock(desktop->world_->mutex);
    if (auto ok = load_fixture(*desktop->world_, fixture); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return desktop;
}

std::expected<std::unique_ptr<SimDesktop>, std::string> SimDesktop::from_text(std::string_view fixture_text,
                                                                               Clock& clock) {
  auto document = parse_json(fixture_text, JsonLimits{.max_bytes = kMaxFixtureBytes, .max_depth = 128});
  if (!document) {
    return std::unexpected(document.error());
  }
  return from_json(*document, clock);
}

std::expected<std::unique_ptr<SimDesktop>, std::string> SimDesktop::from_file(const std::filesystem::path& path,
                                                                               Clock& clock) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(path.string() + ": cannot be opened");
  }
  std::string text;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFixtureBytes) {
      return std::unexpected(path.string() + ": larger than " + std::to_string(kMaxFixtureBytes) + " bytes");
    }
  }
  auto desktop = from_text(text, clock);
  if (!desktop) {
    return std::unexpected(path.string() + ": " + desktop.error());
  }
  return desktop;
}

Windows& SimDesktop::windows() { return *facilities_->windows; }
Processes& SimDesktop::processes() { return *facilities_->processes; }
Files& SimDesktop::files() { return *facilities_->routed_files; }
Accessibility& SimDesktop::accessibility() { return *facilities_->accessibility; }
Errors& SimDesktop::errors() { return *facilities_->errors; }
Clipboard& SimDesktop::clipboard() { return *facilities_->clipboard; }
Threads& SimDesktop::threads() { return *facilities_->threads; }
Station& SimDesktop::station() { return *facilities_->station; }
Packages& SimDesktop::packages() { return *facilities_->packages; }
System& SimDesktop::system() { return *facilities_->system; }
Dpi& SimDesktop::dpi() { return *facilities_->dpi; }
Graphics& SimDesktop::graphics() { return *facilities_->graphics; }
GraphicsCapture& SimDesktop::graphics_capture() { return *facilities_->graphics_capture; }
Displays& SimDesktop::displays() { return *facilities_->displays; }
Gdi& SimDesktop::gdi() { return *facilities_->gdi; }
GdiCounts SimDesktop::gdi_counts() const { return facilities_->gdi->counts(); }
std::vector<ScreenPixel> SimDesktop::screen_pixels(Rect area, const ComposeOptions& options) const {
  const std::int64_t width = std::int64_t{area.right} - area.left;
  const std::int64_t height = std::int64_t{area.bottom} - area.top;
  if (width <= 0 || height <= 0) return {};
  std::vector<ScreenPixel> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::shared_lock lock(world_->mutex);
  world_->compose_screen(area, out, static_cast<std::size_t>(width), options);
  return out;
}
std::vector<ScreenPixel> SimDesktop::window_pixels(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  if (w == nullptr) return {};
  const std::int64_t width = std::int64_t{w->rect.right} - w->rect.left;
  const std::int64_t height = std::int64_t{w->rect.bottom} - w->rect.top;
  if (width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15) return {};
  std::vector<ScreenPixel> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  world_->render_window(window, Rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}, out,
                        static_cast<std::size_t>(width));
  return out;
}
void SimDesktop::set_dib_line_limit(std::optional<std::uint32_t> limit) { facilities_->gdi->set_dib_line_limit(limit); }
Compositor& SimDesktop::compositor() { return *facilities_->compositor; }
Dxgi& SimDesktop::dxgi() { return *facilities_->dxgi; }
CaptureSide& SimDesktop::capture_side() { return *facilities_->capture_side; }
VirtualDesktops& SimDesktop::virtual_desktops() { return *facilities_->virtual_desktops; }
Shell& SimDesktop::shell() { return *facilities_->shell; }
Random& SimDesktop::random() { return *facilities_->random; }
SimCredentials& SimDesktop::credentials() { return *facilities_->credentials; }
SimSecurity& SimDesktop::security() { return *facilities_->security; }

void SimDesktop::end_driver() {
  std::unique_lock lock(world_->mutex);
  world_->file_handles.clear();
  world_->file_handles_by_entry.clear();
  world_->find_handles.clear();
}

std::optional<ObjectDaclView> SimDesktop::entry_dacl(std::u16string_view path) const { return object_dacl(*world_, path); }

ProgramResolver SimDesktop::volume_programs() {
  std::weak_ptr<WorldLink> link = world_->link;
  return [link](std::u16string_view application_name) -> OsResult<std::string> {
    auto held = link.lock();
    if (!held) return fail_os(os_error::file_not_found);
    LinkedCall call(*held);
    World* world = call.world();
    if (world == nullptr) return fail_os(os_error::file_not_found);
    return host_program_of(*world, application_name);
  };
}
SimAudio& SimDesktop::audio() { return *facilities_->audio; }
SimFileDialog& SimDesktop::file_dialog() { return *facilities_->file_dialog; }
SyntheticPointer& SimDesktop::synthetic_pointer() { return *facilities_->synthetic_pointer; }
std::vector<ProgramRunRecord> SimDesktop::program_runs() const { return program_run_records(*world_); }
std::vector<std::chrono::nanoseconds> SimDesktop::sleep_log() const {
  std::shared_lock lock(world_->mutex);
  return world_->sleeps;
}
std::size_t SimDesktop::open_process_handles() const {
  std::shared_lock lock(world_->mutex);
  return world_->handles.size();
}
std::vector<ProcessEntry> SimDesktop::running_programs() const { return running_program_entries(*world_); }
std::size_t SimDesktop::running_scripts() const { return sim::running_scripts(*world_); }
bool SimDesktop::wait_until_scripts_end(std::chrono::milliseconds limit) const {
  return sim::wait_until_scripts_end(*world_, limit);
}
std::vector<LaunchRecord> SimDesktop::launch_log() const { return launch_records(*world_); }
std::size_t SimDesktop::open_tokens() const {
  std::shared_lock lock(world_->mutex);
  return world_->launches ? world_->launches->tokens.size() + world_->launches->safer_levels.size() : 0;
}
bool SimDesktop::foreground_locked() const {
  std::shared_lock lock(world_->mutex);
  return world_->launches && world_->launches->foreground_locked;
}
Messages& SimDesktop::messages() { return *facilities_->messages; }
Input& SimDesktop::input() { return *facilities_->input; }
ClipboardSide& SimDesktop::clipboard_side() { return *facilities_->clipboard_side; }
Clock& SimDesktop::clock() { return world_->clock; }
FaultPlan& SimDesktop::faults() { return world_->faults; }
void SimDesktop::end_host_browsers() { stop_host_browsers(*world_); }
DesktopSettings SimDesktop::settings() const {
  std::shared_lock lock(world_->mutex);
  return world_->settings;
}
void SimDesktop::set_settings(DesktopSettings settings) {
  std::unique_lock lock(world_->mutex);
  world_->settings = std::move(settings);
}

WindowId SimDesktop::window(std::string_view id) const {
  std::shared_lock lock(world_->mutex);
  auto it = world_->names.find(std::string(id));
  return it == world_->names.end() ? WindowId{} : it->second;
}

std::expected<WindowId, std::string> SimDesktop::create_window(const Json& fixture, WindowId parent) {
  std::unique_lock lock(world_->mutex);
  return add_window(*world_, fixture, parent, true);
}

bool SimDesktop::destroy_window(WindowId window) {
  std::unique_lock lock(world_->mutex);
  if (world_->find(window) == nullptr || window == world_->desktop) {
    return false;
  }
  world_->destroy(window);
  return true;
}

bool SimDesktop::set_title(WindowId window, std::u16string title) {
  return change_window(*world_, window, [&](WindowState& w) { w.title = std::move(title); });
}

bool SimDesktop::set_visible(WindowId window, bool visible) {
  return change_window(*world_, window, [&](WindowState& w) { w.shown = visible; });
}

bool SimDesktop::set_minimized(WindowId window, bool minimized) {
  return change_window(*world_, window, [&](WindowState& w) { w.minimized = minimized; });
}

bool SimDesktop::set_rect(WindowId window, Rect rect) {
  return change_window(*world_, window, [&](WindowState& w) { place_window_rect(*world_, w, rect); });
}

bool SimDesktop::change_display_mode(std::size_t monitor, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return false;
  {
    std::unique_lock lock(world_->mutex);
    std::vector<MonitorState> list = world_->monitor_list();
    if (monitor >= list.size()) return false;
    MonitorState& m = list[monitor];
    const Rect old = m.rect;
    m.rect.right = m.rect.left + width;
    m.rect.bottom = m.rect.top + height;
    m.work.right = std::min(m.work.right, m.rect.right);
    m.work.bottom = std::min(m.work.bottom, m.rect.bottom);
    if (m.primary) {
      if (WindowState* root = world_->find(world_->desktop); root != nullptr && root->rect == old) root->rect = m.rect;
      if (world_->screen_size) world_->screen_size = std::pair{width, height};
    }
    // A desktop without listed monitors has one over the desktop window's
    // rectangle, changed above.
    if (!world_->monitors.empty()) world_->monitors = std::move(list);
    capture_state(*world_);
  }
  world_->capture->mode_changes.fetch_add(1);
  return true;
}

bool SimDesktop::add_monitor(Rect rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
  {
    std::unique_lock lock(world_->mutex);
    std::vector<MonitorState> list = world_->monitor_list();
    std::uint64_t handle = 0;
    for (const MonitorState& m : list) {
      if (rect.left < m.rect.right && m.rect.left < rect.right && rect.top < m.rect.bottom && m.rect.top < rect.bottom) {
        return false;
      }
      handle = std::max(handle, m.handle);
    }
    list.push_back(MonitorState{handle + 1, rect, rect, false});
    world_->monitors = std::move(list);
    capture_state(*world_);
  }
  world_->capture->mode_changes.fetch_add(1);
  return true;
}

std::vector<LayeredUpdate> SimDesktop::layered_updates() const {
  std::shared_lock lock(world_->mutex);
  return {world_->layered_updates.begin(), world_->layered_updates.end()};
}

std::expected<void, std::string> SimDesktop::start_process(const Json& fixture) {
  std::unique_lock lock(world_->mutex);
  return add_process(*world_, fixture);
}

bool SimDesktop::end_process(ProcessId pid) {
  std::unique_lock lock(world_->mutex);
  if (world_->processes.erase(pid) == 0) {
    return false;
  }
  std::vector<WindowId> doomed;
  for (const auto& [id, w] : world_->windows) {
    if (w.pid == pid && id != world_->desktop) {
      doomed.push_back(id);
    }
  }
  for (WindowId id : doomed) {
    world_->destroy(id);
  }
  end_process_threads(*world_, pid);
  return true;
}

std::expected<void, std::string> SimDesktop::add_entry(const Json& fixture) {
  std::unique_lock lock(world_->mutex);
  return add_volume_entry(*world_, fixture);
}

bool SimDesktop::remove_entry(std::u16string_view path) {
  std::unique_lock lock(world_->mutex);
  auto entry = find_entry(*world_, path);
  if (!entry || world_->entries.at(*entry).parent == 0 || delete_denied(*world_, *entry)) {
    return false;
  }
  sim::remove_entry(*world_, *entry);
  return true;
}

std::expected<void, std::string> SimDesktop::retarget_link(std::u16string_view path, std::u16string_view target) {
  std::unique_lock lock(world_->mutex);
  auto entry = find_entry(*world_, path);
  if (!entry) return std::unexpected(entry.error());
  EntryState& link = world_->entries.at(*entry);
  if (link.kind != EntryKind::file_symlink && link.kind != EntryKind::directory_symlink &&
      link.kind != EntryKind::junction) {
    return std::unexpected("`" + utf16_to_utf8(path) + "` is not a symbolic link or a junction");
  }
  if (auto ok = check_link_target(link.kind, target); !ok) return ok;
  link.target = std::u16string(target);
  return {};
}

std::expected<void, std::string> SimDesktop::set_current_directory(std::u16string_view path) {
  std::unique_lock lock(world_->mutex);
  return sim::set_current_directory(*world_, path);
}

bool SimDesktop::set_drive_ready(char16_t letter, bool ready) {
  std::unique_lock lock(world_->mutex);
  auto it = world_->drives.find(upcase_unit(letter));
  if (it == world_->drives.end()) {
    return false;
  }
  it->second.ready = ready;
  return true;
}

void SimDesktop::set_registry_dword(RegistryRoot root, std::u16string_view subkey, std::u16string_view value,
                                    std::optional<std::uint32_t> dword) {
  const std::u16string key = registry_key(root, subkey, value);
  std::unique_lock lock(world_->mutex);
  if (dword) world_->registry.insert_or_assign(key, dword);
  else world_->registry.erase(key);
}

OsResult<void> SimDesktop::back_folder_with_host(std::u16string_view path, std::string_view host_folder,
                                                 bool place_seed) {
  if (auto backed = facilities_->routed_files->back_folder(path, host_folder, place_seed); !backed) return backed;
  std::unique_lock lock(world_->mutex);
  reload_editor_documents(*world_);
  return {};
}

std::optional<std::u16string> SimDesktop::volume_path_of_host(std::string_view host_path) const {
  std::shared_lock lock(world_->mutex);
  return sim::volume_path_of_host(*world_, host_path);
}

bool SimDesktop::set_file_content(std::u16string_view path, std::string content) {
  std::unique_lock lock(world_->mutex);
  return sim::set_file_content(*world_, path, std::move(content));
}

std::optional<std::string> SimDesktop::file_content(std::u16string_view path) const {
  std::shared_lock lock(world_->mutex);
  return sim::file_content(*world_, path);
}

std::size_t SimDesktop::open_handles() const {
  std::shared_lock lock(world_->mutex);
  return world_->handles.size() + world_->file_handles.size() + world_->find_handles.size();
}

std::size_t SimDesktop::open_file_handles() const {
  std::shared_lock lock(world_->mutex);
  return world_->file_handles.size();
}

std::expected<void, std::string> SimDesktop::change_element(std::uint64_t id, const Json& fields) {
  std::unique_lock lock(world_->mutex);
  return sim::change_element(*world_, id, fields);
}

bool SimDesktop::remove_element(std::uint64_t id) {
  std::unique_lock lock(world_->mutex);
  return sim::remove_element(*world_, id);
}

bool SimDesktop::set_foreground(WindowId window) {
  std::unique_lock lock(world_->mutex);
  if (window && world_->find(window) == nullptr) return false;
  change_foreground(*world_, window);
  return true;
}

bool SimDesktop::set_focus(std::uint64_t element) {
  std::unique_lock lock(world_->mutex);
  world_->pending_focus.reset();  // the person's move wins over a SetFocus still pending
  if (element == 0) {
    world_->focused_element.reset();
    return true;
  }
  const auto it = world_->element_ids.find(element);
  if (it == world_->element_ids.end()) return false;
  world_->focused_element = it->second;
  return true;
}

void SimDesktop::set_automation_unavailable(bool unavailable) {
  std::unique_lock lock(world_->mutex);
  world_->automation_unavailable = unavailable;
}

std::uint64_t SimDesktop::automation_creations() const {
  std::shared_lock lock(world_->mutex);
  return world_->automation_creations;
}

std::pair<std::uint32_t, std::uint32_t> SimDesktop::automation_timeouts() const {
  std::shared_lock lock(world_->mutex);
  return {world_->transaction_timeout_ms, world_->connection_timeout_ms};
}

std::vector<ElementAct> SimDesktop::acts() const {
  std::shared_lock lock(world_->mutex);
  return world_->acts;
}

std::vector<platform::Message> SimDesktop::received(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  return w == nullptr ? std::vector<platform::Message>{} : std::vector<platform::Message>(w->received.begin(), w->received.end());
}

std::u16string SimDesktop::typed_text(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  return w == nullptr ? std::u16string() : w->edit.text;
}

SimDesktop::ComboView SimDesktop::combo_state(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  if (w == nullptr || w->behaviour != WindowBehaviour::combo) return {};
  return ComboView{w->combo.selected, combo_shown_text(*world_, *w)};
}

std::vector<EditCharacter> SimDesktop::edit_characters(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  return w == nullptr ? std::vector<EditCharacter>() : w->edit.characters;
}

std::vector<InputRecord> SimDesktop::input_log() const {
  std::shared_lock lock(world_->mutex);
  return {world_->input_log.begin(), world_->input_log.end()};
}

std::array<std::uint32_t, 3> SimDesktop::clicks(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  return w != nullptr ? w->clicks : std::array<std::uint32_t, 3>{};
}

std::optional<ScrollPosition> SimDesktop::scroll_position(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  if (w == nullptr || w->behaviour != WindowBehaviour::scroll) return std::nullopt;
  return ScrollPosition{w->scroll.vertical.position, w->scroll.horizontal.position};
}

std::optional<ScrollPosition> SimDesktop::element_scroll_position(std::uint64_t element) const {
  std::shared_lock lock(world_->mutex);
  const auto it = world_->element_ids.find(element);
  if (it == world_->element_ids.end() || !it->second->fields.scroll) return std::nullopt;
  return ScrollPosition{it->second->fields.scroll->offset, it->second->fields.scroll->horizontal_offset};
}

void SimDesktop::set_input_locked(bool locked) {
  std::unique_lock lock(world_->mutex);
  world_->input_locked = locked;
}

void SimDesktop::set_send_input_limit(std::optional<std::size_t> limit) {
  std::unique_lock lock(world_->mutex);
  world_->send_input_limit = limit;
}

bool SimDesktop::hold_key(std::uint16_t vk, bool down) {
  if (vk > 0xFF) return false;
  std::unique_lock lock(world_->mutex);
  world_->keys_down[vk] = down;
  return true;
}

std::vector<std::pair<ThreadId, ThreadId>> SimDesktop::attached_threads() const {
  std::shared_lock lock(world_->mutex);
  return {world_->attachments.begin(), world_->attachments.end()};
}

std::vector<ThreadId> SimDesktop::hooked_threads() const {
  std::shared_lock lock(world_->mutex);
  std::vector<ThreadId> threads;
  for (const auto& [handle, hook] : world_->hooks) threads.push_back(hook.thread);
  return threads;
}

std::uint64_t SimDesktop::next_hook_calls() const {
  std::shared_lock lock(world_->mutex);
  return world_->next_hook_calls;
}

std::int64_t SimDesktop::live_element_references() const { return world_->link->element_references.load(); }

std::int64_t SimDesktop::live_accessibility_references() const { return world_->link->references.load(); }

ComState SimDesktop::thread_com_state() { return sim::thread_com_state(); }

}  // namespace zor::platform::sim
