// The simulated shell's applications folder and application activation
// manager (platform/sim/shell.h).
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/path.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/packages.h"
#include "platform/sim/shell.h"
#include "platform/sim/internal/windows.h"

namespace zor::platform::sim {

// What ActivateApplication of the AUMID does (World::mutex held for
// writing): a process of the application that runs already answers, else
// the item's activation starts it.
ComResult<std::uint32_t> activate_apps_folder_item(World& world, std::u16string_view aumid) {
  if (!world.packages) return std::unexpected(ComFailure{hresult_from_os_error(os_error::file_not_found), std::nullopt});
  const std::u16string key = upcase_name(aumid);
  const auto& items = world.packages->apps_folder;
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const auto& item) { return upcase_name(item->aumid) == key; });
  if (found == items.end() || !(*found)->activation) {
    return std::unexpected(
        ComFailure{hresult_from_os_error(os_error::file_not_found), std::nullopt});
  }
  const AppsFolderActivation& activation = *(*found)->activation;
  if (activation.error != 0) {
    return std::unexpected(
        ComFailure{HResult{static_cast<std::int32_t>(activation.error)}, activation.description});
  }
  // A process of the application that runs already answers; else the
  // activation starts it.
  std::optional<ProcessId> pid;
  for (const auto& [id, process] : world.processes) {
    if (process.aumid && upcase_name(*process.aumid) == key && (!pid || id < *pid)) pid = id;
  }
  if (!pid) {
    if (!activation.pid) {
      return std::unexpected(ComFailure{HResult{hresult::fail}, std::nullopt});
    }
    pid = *activation.pid;
    if (!world.processes.contains(*pid)) {
      ProcessState process;
      process.pid = *pid;
      process.image = activation.image;
      const auto slash = process.image.find_last_of(u"\\/");
      process.exe_name = slash == std::u16string::npos ? process.image : process.image.substr(slash + 1);
      process.started = world.next_process_start++;
      process.package_family_name = std::u16string((*found)->aumid.substr(0, (*found)->aumid.find(u'!')));
      process.aumid = (*found)->aumid;
      world.processes.emplace(*pid, std::move(process));
    }
  }
  // A frame of the application that was closed shows again, in front.
  for (const WindowId id : std::vector<WindowId>(world.find(world.desktop)->children)) {
    WindowState* frame = world.find(id);
    if (frame == nullptr || frame->shown || frame->class_name != u"ApplicationFrameWindow") continue;
    bool hosts = false;
    std::vector<WindowId> below(frame->children);
    for (std::size_t i = 0; i < below.size() && !hosts && i < world.windows.size(); ++i) {
      if (const WindowState* c = world.find(below[i])) {
        hosts = world.processes.contains(c->pid) && world.processes.at(c->pid).aumid &&
                upcase_name(*world.processes.at(c->pid).aumid) == key;
        below.insert(below.end(), c->children.begin(), c->children.end());
      }
    }
    if (!hosts) continue;
    frame->shown = true;
    raise_top_level(world, id);
  }
  if (!activation.closes.empty()) {
    const auto named = world.names.find(activation.closes);
    if (named != world.names.end() && world.find(named->second) != nullptr) world.destroy(named->second);
  }
  // Like the system, the activation brings the application to the front.
  if (!activation.foreground.empty()) {
    const auto named = world.names.find(activation.foreground);
    if (named != world.names.end() && world.find(named->second) != nullptr) change_foreground(world, named->second);
  }
  return activation.reported_pid.value_or(*pid);
}

namespace {

using Kind = FaultOutcome::Kind;

std::unexpected<HResult> apps_fail(std::uint32_t code) {
  return std::unexpected(HResult{static_cast<std::int32_t>(code)});
}

// The reference count every object of this file shares, counted on the
// desktop's link too; the link is held to the end.
template <class Interface>
class AppsSimObject : public Interface {
 public:
  void add_ref() noexcept override {
    refs_.fetch_add(1, std::memory_order_relaxed);
    link_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept override {
    link_->references.fetch_sub(1, std::memory_order_relaxed);
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  explicit AppsSimObject(std::shared_ptr<WorldLink> link) : link_(std::move(link)) {
    link_->references.fetch_add(1, std::memory_order_relaxed);
  }
  WorldLink& link() const { return *link_; }
  const std::shared_ptr<WorldLink>& shared_link() const { return link_; }

 private:
  std::shared_ptr<WorldLink> link_;
  std::atomic<std::uint32_t> refs_{1};
};

class SimAppsItem final : public AppsSimObject<ShellItem> {
 public:
  SimAppsItem(std::shared_ptr<WorldLink> link, std::shared_ptr<const AppsFolderItemState> item, bool folder)
      : AppsSimObject(std::move(link)), item_(std::move(item)), folder_(folder) {}

  HrResult<ShellItemEnumeratorRef> enumerate_items() override;
  HrResult<std::u16string> app_user_model_id() override {
    return text(Call::shell_item_app_user_model_id, item_ ? &item_->aumid : nullptr,
                item_ ? item_->aumid_error : 0);
  }
  HrResult<std::u16string> normal_display_name() override {
    return text(Call::shell_item_display_name, item_ ? &item_->display_name : nullptr,
                item_ ? item_->display_name_error : 0);
  }

 private:
  HrResult<std::u16string> text(Call which, const std::u16string* value, std::uint32_t error) {
    LinkedCall call(link());
    if (call.world() == nullptr) return apps_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = call.world()->faults.enter(which, std::nullopt);
    if (gate.kind == Kind::fail) return apps_fail(gate.code);
    if (gate.kind == Kind::null_result) return std::u16string();
    if (value == nullptr || (item_ && !item_->item2 && which == Call::shell_item_app_user_model_id)) {
      return apps_fail(static_cast<std::uint32_t>(hresult::no_interface));
    }
    if (error != 0) return apps_fail(error);
    return *value;
  }

  std::shared_ptr<const AppsFolderItemState> item_;  // null for the folder itself
  bool folder_;
};

class SimAppsEnumerator final : public AppsSimObject<ShellItemEnumerator> {
 public:
  SimAppsEnumerator(std::shared_ptr<WorldLink> link, std::vector<std::shared_ptr<const AppsFolderItemState>> items)
      : AppsSimObject(std::move(link)), items_(std::move(items)) {}

  HrResult<ShellItemRef> next() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return apps_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = call.world()->faults.enter(Call::enum_shell_items_next, std::nullopt);
    if (gate.kind == Kind::fail) return apps_fail(gate.code);
    if (gate.kind == Kind::null_result) return ShellItemRef{};
    std::lock_guard lock(mutex_);
    if (next_ >= items_.size()) return ShellItemRef{};
    return ShellItemRef::adopt(new SimAppsItem(shared_link(), items_[next_++], false));
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const AppsFolderItemState>> items_;
  std::size_t next_ = 0;
};

HrResult<ShellItemEnumeratorRef> SimAppsItem::enumerate_items() {
  LinkedCall call(link());
  if (call.world() == nullptr) return apps_fail(static_cast<std::uint32_t>(hresult::fail));
  const auto gate = call.world()->faults.enter(Call::shell_item_bind_to_handler, std::nullopt);
  if (gate.kind == Kind::fail) return apps_fail(gate.code);
  if (gate.kind == Kind::null_result) return ShellItemEnumeratorRef{};
  if (!folder_) return apps_fail(static_cast<std::uint32_t>(hresult::no_interface));
  std::vector<std::shared_ptr<const AppsFolderItemState>> items;
  {
    std::shared_lock lock(call.world()->mutex);
    items = call.world()->packages->apps_folder;
  }
  return ShellItemEnumeratorRef::adopt(new SimAppsEnumerator(shared_link(), std::move(items)));
}

class SimActivationManager final : public AppsSimObject<ApplicationActivationManager> {
 public:
  explicit SimActivationManager(std::shared_ptr<WorldLink> link) : AppsSimObject(std::move(link)) {}

  ComResult<std::uint32_t> activate_application(std::u16string_view aumid, std::u16string_view,
                                                std::uint32_t) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return std::unexpected(ComFailure{HResult{hresult::fail}, std::nullopt});
    World& world = *call.world();
    const auto gate = world.faults.enter(Call::activate_application, std::nullopt);
    if (gate.kind == Kind::fail) {
      return std::unexpected(ComFailure{HResult{static_cast<std::int32_t>(gate.code)}, std::nullopt});
    }
    if (gate.kind == Kind::null_result) return 0u;
    std::unique_lock lock(world.mutex);
    return activate_apps_folder_item(world, aumid);
  }
};

}  // namespace

ComResult<ApplicationActivationManagerRef> SimShell::create_activation_manager() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_activation_manager, std::nullopt);
  if (gate.kind == Kind::fail) {
    return std::unexpected(ComFailure{HResult{static_cast<std::int32_t>(gate.code)}, std::nullopt});
  }
  if (gate.kind == Kind::null_result) return ApplicationActivationManagerRef{};
  if (!thread_com_state().apartment) {
    return std::unexpected(ComFailure{HResult{hresult::co_not_initialized}, std::nullopt});
  }
  return ApplicationActivationManagerRef::adopt(new SimActivationManager(world_.link));
}

HrResult<ShellItemRef> SimShell::create_item_from_parsing_name(std::u16string_view path) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_shell_item, std::nullopt);
  if (gate.kind == Kind::fail) return apps_fail(gate.code);
  if (gate.kind == Kind::null_result) return ShellItemRef{};
  if (!thread_com_state().apartment) return apps_fail(static_cast<std::uint32_t>(hresult::co_not_initialized));
  if (upcase_name(path) != upcase_name(u"shell:AppsFolder")) {
    return apps_fail(static_cast<std::uint32_t>(hresult_from_os_error(os_error::file_not_found).value));
  }
  return ShellItemRef::adopt(new SimAppsItem(world_.link, nullptr, true));
}

std::expected<void, std::string> read_apps_folder_fixture(World& world, const Json& section) {
  using namespace reading;
  if (!section.is_array()) return error("apps_folder", "expected an array, found " + type_name(section));
  if (!world.packages) return error("apps_folder", "this desktop has no shell to list it");
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string path = item("apps_folder", i);
    const Json& entry = section[i];
    if (auto ok = check_fields(entry, path,
                               {"display_name", "display_name_units", "aumid", "aumid_units", "aumid_error",
                                "display_name_error", "item2", "activation"});
        !ok) {
      return ok;
    }
    auto state = std::make_shared<AppsFolderItemState>();
    auto name = read_text(entry, "display_name", "display_name_units", path);
    if (!name) return std::unexpected(name.error());
    if (*name) state->display_name = std::move(**name);
    auto aumid = read_text(entry, "aumid", "aumid_units", path);
    if (!aumid) return std::unexpected(aumid.error());
    if (!*aumid) return error(path, "missing field `aumid`");
    state->aumid = std::move(**aumid);
    for (const auto& [key, field] : {std::pair{"aumid_error", &AppsFolderItemState::aumid_error},
                                     std::pair{"display_name_error", &AppsFolderItemState::display_name_error}}) {
      if (const Json* code = find(entry, key)) {
        auto value = read_code(*code, member(path, key));
        if (!value) return std::unexpected(value.error());
        (*state).*field = *value;
      }
    }
    if (const Json* item2 = find(entry, "item2")) {
      auto b = read_bool(*item2, member(path, "item2"));
      if (!b) return std::unexpected(b.error());
      state->item2 = *b;
    }
    if (const Json* activation = find(entry, "activation")) {
      const std::string at = member(path, "activation");
      if (auto ok = check_fields(*activation, at,
                                 {"pid", "reported_pid", "image", "image_units", "foreground", "closes", "error", "description",
                                  "description_units"});
          !ok) {
        return ok;
      }
      AppsFolderActivation made;
      if (const Json* pid = find(*activation, "pid")) {
        auto n = read_int(*pid, member(at, "pid"), 1, std::numeric_limits<std::uint32_t>::max());
        if (!n) return std::unexpected(n.error());
        made.pid = static_cast<ProcessId>(*n);
      }
      if (const Json* pid = find(*activation, "reported_pid")) {
        auto n = read_int(*pid, member(at, "reported_pid"), 0, std::numeric_limits<std::uint32_t>::max());
        if (!n) return std::unexpected(n.error());
        made.reported_pid = static_cast<ProcessId>(*n);
      }
      auto image = read_text(*activation, "image", "image_units", at);
      if (!image) return std::unexpected(image.error());
      if (*image) made.image = std::move(**image);
      if (made.pid && made.image.empty() && !world.processes.contains(*made.pid)) {
        return error(at, "a `pid` that is not running needs an `image`");
      }
      if (const Json* front = find(*activation, "foreground")) {
        if (!front->is_string()) return error(member(at, "foreground"), "expected a window id");
        made.foreground = front->get<std::string>();
        if (!world.names.contains(made.foreground)) return error(member(at, "foreground"), "no such window");
      }
      if (const Json* closes = find(*activation, "closes")) {
        if (!closes->is_string()) return error(member(at, "closes"), "expected a window id");
        made.closes = closes->get<std::string>();
        if (!world.names.contains(made.closes)) return error(member(at, "closes"), "no such window");
      }
      if (const Json* code = find(*activation, "error")) {
        auto value = read_code(*code, member(at, "error"));
        if (!value) return std::unexpected(value.error());
        made.error = *value;
      }
      auto description = read_text(*activation, "description", "description_units", at);
      if (!description) return std::unexpected(description.error());
      made.description = std::move(*description);
      state->activation = std::move(made);
    }
    world.packages->apps_folder.push_back(std::move(state));
  }
  return {};
}

HResult SimShell::set_overlay_icon(WindowId window, std::optional<std::u16string_view> description) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_overlay_icon, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
  if (gate.kind == Kind::null_result) return HResult{hresult::ok};
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr || window == world_.desktop) return HResult{hresult::invalid_arg};
  if (description) w->overlay = std::u16string(*description);
  else w->overlay.reset();
  return HResult{hresult::ok};
}

}  // namespace zor::platform::sim
