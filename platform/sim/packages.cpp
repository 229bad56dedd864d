#include "platform/sim/internal/packages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/path.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/internal/files.h"
#include "platform/sim/fixture_reading.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

std::unexpected<HResult> pkg_fail(std::uint32_t code) { return std::unexpected(HResult{static_cast<std::int32_t>(code)}); }

// The fault plan of a call made through a link; a gone desktop has none.
FaultOutcome pkg_enter(const LinkedCall& call, Call which) {
  if (call.world() == nullptr) return {};
  return call.world()->faults.enter(which, std::nullopt);
}

// The reference count every package object shares, counted on the desktop's
// link too. The link is held to the end: an object may outlive the desktop,
// and its calls then fail with E_FAIL.
template <class Interface>
class PkgSimObject : public Interface {
 public:
  void add_ref() noexcept override {
    refs_.fetch_add(1, std::memory_order_relaxed);
    link_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept override {
    link_->references.fetch_sub(1, std::memory_order_relaxed);
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }

 protected:
  explicit PkgSimObject(std::shared_ptr<WorldLink> link) : link_(std::move(link)) {
    link_->references.fetch_add(1, std::memory_order_relaxed);
  }
  WorldLink& link() const { return *link_; }
  const std::shared_ptr<WorldLink>& shared_link() const { return link_; }

 private:
  std::shared_ptr<WorldLink> link_;
  std::atomic<std::uint32_t> refs_{1};
};

// A text the package answers, or its failure; a null-result rule answers it
// empty.
HrResult<std::u16string> pkg_text(const LinkedCall& call, Call which, const std::optional<std::u16string>& text,
                                  std::uint32_t error) {
  if (call.world() == nullptr) return pkg_fail(static_cast<std::uint32_t>(hresult::fail));
  const auto gate = pkg_enter(call, which);
  if (gate.kind == Kind::fail) return pkg_fail(gate.code);
  if (gate.kind == Kind::null_result) return std::u16string();
  if (!text) return pkg_fail(static_cast<std::uint32_t>(hresult::no_interface));
  if (error != 0) return pkg_fail(error);
  return *text;
}

class PkgSimId final : public PkgSimObject<PackageId> {
 public:
  PkgSimId(std::shared_ptr<WorldLink> link, std::shared_ptr<const PackageState> state)
      : PkgSimObject(std::move(link)), state_(std::move(state)) {}

  HrResult<std::u16string> family_name() override {
    LinkedCall call(link());
    return pkg_text(call, Call::package_family_name, state_->family_name, state_->family_name_error);
  }

 private:
  std::shared_ptr<const PackageState> state_;
};

class PkgSimPackage final : public PkgSimObject<Package> {
 public:
  PkgSimPackage(std::shared_ptr<WorldLink> link, std::shared_ptr<const PackageState> state)
      : PkgSimObject(std::move(link)), state_(std::move(state)) {}

  HrResult<PackageIdRef> id() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return pkg_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = pkg_enter(call, Call::package_id);
    if (gate.kind == Kind::fail) return pkg_fail(gate.code);
    if (gate.kind == Kind::null_result) return PackageIdRef{};
    if (state_->id_error != 0) return pkg_fail(state_->id_error);
    return PackageIdRef::adopt(new PkgSimId(shared_link(), state_));
  }
  HrResult<std::u16string> display_name() override {
    LinkedCall call(link());
    return pkg_text(call, Call::package_display_name, state_->display_name, state_->display_name_error);
  }
  HrResult<std::u16string> installed_path() override {
    LinkedCall call(link());
    return pkg_text(call, Call::package_installed_path, state_->installed_path, state_->installed_path_error);
  }

 private:
  std::shared_ptr<const PackageState> state_;
};

// The query's answer, taken when the query ran.
class PkgSimIterator final : public PkgSimObject<PackageIterator> {
 public:
  PkgSimIterator(std::shared_ptr<WorldLink> link, std::vector<std::shared_ptr<const PackageState>> packages)
      : PkgSimObject(std::move(link)), packages_(std::move(packages)) {}

  HrResult<bool> has_current() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return pkg_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = pkg_enter(call, Call::package_iterator_has_current);
    if (gate.kind == Kind::fail) return pkg_fail(gate.code);
    if (gate.kind == Kind::null_result) return false;
    std::lock_guard lock(mutex_);
    return next_ < packages_.size();
  }
  HrResult<PackageRef> current() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return pkg_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = pkg_enter(call, Call::package_iterator_current);
    if (gate.kind == Kind::fail) return pkg_fail(gate.code);
    if (gate.kind == Kind::null_result) return PackageRef{};
    std::lock_guard lock(mutex_);
    if (next_ >= packages_.size()) return pkg_fail(static_cast<std::uint32_t>(package_iterator_bounds));
    return PackageRef::adopt(new PkgSimPackage(shared_link(), packages_[next_]));
  }
  HrResult<bool> move_next() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return pkg_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = pkg_enter(call, Call::package_iterator_move_next);
    if (gate.kind == Kind::fail) return pkg_fail(gate.code);
    if (gate.kind == Kind::null_result) return false;
    std::lock_guard lock(mutex_);
    if (next_ < packages_.size()) ++next_;
    return next_ < packages_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const PackageState>> packages_;
  std::size_t next_ = 0;
};

class PkgSimManager final : public PkgSimObject<PackageManager> {
 public:
  explicit PkgSimManager(std::shared_ptr<WorldLink> link) : PkgSimObject(std::move(link)) {}

  HrResult<PackageIteratorRef> find_packages_for_user_with_package_types(std::u16string_view user_security_id,
                                                                        std::uint32_t types) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return pkg_fail(static_cast<std::uint32_t>(hresult::fail));
    const auto gate = pkg_enter(call, Call::find_packages);
    if (gate.kind == Kind::fail) return pkg_fail(gate.code);
    if (gate.kind == Kind::null_result) return PackageIteratorRef{};
    // Another user's packages need rights the driver does not have.
    if (!user_security_id.empty()) return pkg_fail(static_cast<std::uint32_t>(hresult::access_denied));
    std::vector<std::shared_ptr<const PackageState>> answer;
    {
      World& world = *call.world();
      std::shared_lock lock(world.mutex);
      for (const auto& package : world.packages->installed) {
        if ((package->type & types) != 0) answer.push_back(package);
      }
    }
    return PackageIteratorRef::adopt(new PkgSimIterator(shared_link(), std::move(answer)));
  }
};

struct PkgTypeName {
  std::string_view name;
  std::uint32_t type;
};

constexpr std::array kPkgTypeNames{
    PkgTypeName{"main", package_types::main},         PkgTypeName{"framework", package_types::framework},
    PkgTypeName{"resource", package_types::resource}, PkgTypeName{"bundle", package_types::bundle},
    PkgTypeName{"optional", package_types::optional},
};

using reading::Result;

// The folder at `path` on the volume, made with the folders on the way when
// missing.
Result<std::uint64_t> pkg_make_folder(World& world, const std::u16string& path) {
  if (auto found = find_entry(world, path)) return *found;
  std::u16string so_far;
  for (const auto& component : path_components(path)) {
    switch (component.kind) {
      case PathComponentKind::prefix: so_far.append(component.text); continue;
      case PathComponentKind::root: so_far.push_back(u'\\'); continue;
      case PathComponentKind::normal: break;
      default: return std::unexpected("is not written without `.` and `..`");
    }
    if (!so_far.empty() && !is_path_separator(so_far.back())) so_far.push_back(u'\\');
    so_far.append(component.text);
    if (find_entry(world, so_far)) continue;
    if (auto ok = add_entry(world, so_far, NewEntry{}); !ok) return std::unexpected(ok.error());
  }
  return find_entry(world, path);
}

Result<void> pkg_read_code_field(const Json& entry, std::string_view key, const std::string& path,
                                 std::uint32_t& out) {
  if (const Json* value = reading::find(entry, key)) {
    auto code = reading::read_code(*value, reading::member(path, key));
    if (!code) return std::unexpected(code.error());
    if (static_cast<std::int32_t>(*code) >= 0) {
      return reading::error(reading::member(path, key), "expected a failing HRESULT");
    }
    out = *code;
  }
  return {};
}

Result<void> pkg_read_package(World& world, const Json& entry, const std::string& path) {
  using namespace reading;
  if (auto ok = check_fields(entry, path,
                             {"family_name", "family_name_units", "type", "id_error", "family_name_error",
                              "display_name", "display_name_units", "display_name_error", "installed_path",
                              "installed_path_units", "installed_path_error", "manifest", "last_write"});
      !ok) {
    return ok;
  }
  auto state = std::make_shared<PackageState>();
  auto family = read_text(entry, "family_name", "family_name_units", path);
  if (!family) return std::unexpected(family.error());
  if (*family) state->family_name = std::move(**family);
  if (const Json* type = find(entry, "type")) {
    const std::string at = member(path, "type");
    if (!type->is_string()) return error(at, "expected a string, found " + type_name(*type));
    const auto& text = type->get_ref<const std::string&>();
    auto named = std::find_if(kPkgTypeNames.begin(), kPkgTypeNames.end(),
                              [&](const PkgTypeName& t) { return t.name == text; });
    if (named == kPkgTypeNames.end()) {
      return error(at, "unknown type `" + text + "`, expected one of " +
                           quoted_names(kPkgTypeNames, [](const PkgTypeName& t) { return t.name; }));
    }
    state->type = named->type;
  }
  for (auto [key, out] : {std::pair{std::string_view("id_error"), &state->id_error},
                          std::pair{std::string_view("family_name_error"), &state->family_name_error},
                          std::pair{std::string_view("display_name_error"), &state->display_name_error},
                          std::pair{std::string_view("installed_path_error"), &state->installed_path_error}}) {
    if (auto ok = pkg_read_code_field(entry, key, path, *out); !ok) return ok;
  }
  auto display = read_text(entry, "display_name", "display_name_units", path);
  if (!display) return std::unexpected(display.error());
  state->display_name = std::move(*display);
  auto installed = read_text(entry, "installed_path", "installed_path_units", path);
  if (!installed) return std::unexpected(installed.error());
  state->installed_path = std::move(*installed);

  const Json* manifest = find(entry, "manifest");
  const Json* last_write = find(entry, "last_write");
  if (manifest != nullptr || last_write != nullptr) {
    if (!state->installed_path) return error(path, "`manifest` and `last_write` need an `installed_path`");
    const std::string at = member(path, find(entry, "installed_path") != nullptr ? "installed_path" : "installed_path_units");
    auto folder = pkg_make_folder(world, *state->installed_path);
    if (!folder) return error(at, folder.error());
    EntryState& folder_state = world.entries.at(*folder);
    if (folder_state.kind != EntryKind::directory) return error(at, "is not a folder");
    if (last_write != nullptr) {
      const std::string lw = member(path, "last_write");
      if (last_write->is_object()) {
        if (auto ok = check_fields(*last_write, lw, {"error"}); !ok) return ok;
        const Json* code = find(*last_write, "error");
        if (code == nullptr) return error(lw, "missing field `error`");
        auto value = read_code(*code, member(lw, "error"));
        if (!value) return std::unexpected(value.error());
        if (*value == 0) return error(member(lw, "error"), "expected a non-zero code");
        folder_state.last_write_error = *value;
      } else {
        auto ticks = read_number(*last_write, lw, 0, std::numeric_limits<std::int64_t>::max());
        if (!ticks) return std::unexpected(ticks.error());
        folder_state.last_write = static_cast<std::uint64_t>(*ticks);
      }
    }
    if (manifest != nullptr) {
      const std::string mf = member(path, "manifest");
      if (!manifest->is_string()) return error(mf, "expected a string, found " + type_name(*manifest));
      std::u16string file = *state->installed_path;
      if (!file.empty() && !is_path_separator(file.back())) file.push_back(u'\\');
      file += u"AppxManifest.xml";
      if (auto existing = find_entry(world, file)) {
        if (!set_file_content(world, file, manifest->get<std::string>())) return error(mf, "the manifest is no file");
      } else {
        NewEntry spec;
        spec.kind = EntryKind::file;
        spec.content = manifest->get<std::string>();
        if (auto ok = add_entry(world, file, spec); !ok) return error(mf, ok.error());
      }
    }
  }
  world.packages->installed.push_back(std::move(state));
  return {};
}

}  // namespace

SimPackages::SimPackages(World& world) : world_(world) {
  if (!world_.packages) world_.packages = std::make_shared<PackagesState>();
}

HrResult<PackageManagerRef> SimPackages::activate_package_manager() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::activate_package_manager, std::nullopt);
  if (gate.kind == Kind::fail) return pkg_fail(gate.code);
  if (gate.kind == Kind::null_result) return PackageManagerRef{};
  {
    std::shared_lock lock(world_.mutex);
    // A thread in no apartment reaches the runtime only through a
    // multithreaded apartment that the process keeps alive.
    if (!thread_com_state().apartment && world_.packages->mta_usage == 0) {
      return pkg_fail(static_cast<std::uint32_t>(hresult::co_not_initialized));
    }
  }
  return PackageManagerRef::adopt(new PkgSimManager(world_.link));
}

HResult SimPackages::increment_mta_usage() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::increment_mta_usage, std::nullopt);
  if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
  if (gate.kind == Kind::null_result) return HResult{hresult::ok};
  std::unique_lock lock(world_.mutex);
  ++world_.packages->mta_usage;
  return HResult{hresult::ok};
}

std::expected<void, std::string> read_packages_fixture(World& world, const Json& section) {
  if (!section.is_array()) {
    return reading::error("packages", "expected an array, found " + reading::type_name(section));
  }
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (auto ok = pkg_read_package(world, section[i], reading::item("packages", i)); !ok) return ok;
  }
  return {};
}

}  // namespace zor::platform::sim
