#pragma once

// The package manager of the simulated desktop: the packaged applications
// installed for the current user, as the fixture's "packages" section gives
// them. Their install folders live on the simulated volume (the section can
// create them, with the "AppxManifest.xml" file and the folder's last-write
// time).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/packages.h"
#include "platform/shell.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// One installed package. A non-zero `…_error` makes that call fail with it.
struct PackageState {
  std::uint32_t type = package_types::main;
  std::uint32_t id_error = 0;
  std::u16string family_name;
  std::uint32_t family_name_error = 0;
  std::optional<std::u16string> display_name;  // none: the package has no IPackage2
  std::uint32_t display_name_error = 0;
  std::optional<std::u16string> installed_path;  // none: the package has no IPackage8
  std::uint32_t installed_path_error = 0;
};

// What activating an AUMID of the applications folder does
// (platform/sim/shell_apps.cpp).
struct AppsFolderActivation {
  std::optional<ProcessId> pid;
  std::optional<ProcessId> reported_pid;
  std::u16string image;
  std::string foreground;  // a fixture window id
  std::string closes;      // a fixture window id
  std::uint32_t error = 0;
  std::optional<std::u16string> description;
};

// One item of the applications folder.
struct AppsFolderItemState {
  std::u16string display_name;
  std::u16string aumid;
  std::uint32_t aumid_error = 0;
  std::uint32_t display_name_error = 0;
  bool item2 = true;
  std::optional<AppsFolderActivation> activation;
};

// The packages in the order the query answers them, and how many times the
// process asked to keep its multithreaded apartment alive. Packages never
// change once read, so a query's iterator holds them without the lock.
struct PackagesState {
  std::vector<std::shared_ptr<const PackageState>> installed;
  std::uint64_t mta_usage = 0;  // guarded by World::mutex
  // The applications folder's items, in enumeration order (guarded by
  // World::mutex; items never change once read).
  std::vector<std::shared_ptr<const AppsFolderItemState>> apps_folder;
};

// What ActivateApplication of the AUMID does (World::mutex held for
// writing): the pid of the application's process, running already or
// started by the item's activation, or the failure.
ComResult<std::uint32_t> activate_apps_folder_item(World& world, std::u16string_view aumid);

class SimPackages final : public Packages {
 public:
  explicit SimPackages(World& world);

  HrResult<PackageManagerRef> activate_package_manager() override;
  HResult increment_mta_usage() override;

 private:
  World& world_;
};

// The fixture's "packages" section: an array of packages, each
// `family_name` (or `family_name_units`), `type` ("main" (the default),
// "framework", "resource", "bundle", "optional"), `display_name` (or
// `…_units`; absent: no IPackage2), `installed_path` (or `…_units`;
// absent: no IPackage8), the failures `id_error`, `family_name_error`,
// `display_name_error`, `installed_path_error` (HRESULTs), and for the
// install folder `manifest` (the text of its "AppxManifest.xml") and
// `last_write` (its last-write time in 100 ns ticks since 1601, or
// {"error": code} when its metadata cannot be read). Either of the last two
// creates the folder on the volume (with the folders on the way) unless it
// is there already; the volume section is read before this one.
std::expected<void, std::string> read_packages_fixture(World& world, const Json& section);

}  // namespace zor::platform::sim
