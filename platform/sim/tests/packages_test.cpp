#include "platform/sim/internal/packages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

std::unique_ptr<SimDesktop> packages_desktop(const std::string& packages) {
  auto desktop = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}]}, "packages": )" + packages + "}");
  EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>();
}

TEST(SimPackages, FixtureErrorsNameTheMember) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"packages": {}})", "packages: expected an array, found an object"},
      {R"({"packages": [{"family": "A"}]})", "packages[0]: unknown field `family`, expected one of"},
      {R"({"packages": [{"type": "app"}]})", "packages[0].type: unknown type `app`, expected one of `main`"},
      {R"({"packages": [{"id_error": 5}]})", "packages[0].id_error: expected a failing HRESULT"},
      {R"({"packages": [{"manifest": "<x/>"}]})", "packages[0]: `manifest` and `last_write` need an `installed_path`"},
      {R"({"volume": {"drives": [{"letter": "C"}]}, "packages": [{"installed_path": "C:\\A", "last_write": -1}]})",
       "packages[0].last_write: integer -1 out of range"},
      {R"({"volume": {"drives": [{"letter": "C"}]}, "packages": [{"installed_path": "C:\\A", "last_write": {"code": 5}}]})",
       "packages[0].last_write: unknown field `code`"},
      {R"({"packages": [{"installed_path": "Z:\\A", "manifest": ""}]})",
       "packages[0].installed_path: `Z:\\A`: no such drive"},
  };
  for (const auto& [fixture, message] : cases) {
    auto desktop = SimDesktop::from_text(fixture);
    ASSERT_FALSE(desktop) << fixture;
    EXPECT_TRUE(desktop.error().starts_with(message)) << desktop.error();
  }
}

TEST(SimPackages, InstallFolderOnTheVolumeWithManifestAndTime) {
  auto desktop = packages_desktop(R"([{"family_name": "A_1", "installed_path": "C:\\Program Files\\Apps\\A",
    "manifest": "<Package/>", "last_write": "0x01D0000000000000"}])");
  auto& files = desktop->files();
  auto folder = files.open(u"C:\\program files\\apps\\a", LinkHandling::follow);
  ASSERT_TRUE(folder);
  EXPECT_EQ(files.last_write_time(*folder), 0x01D0000000000000ull);
  auto manifest = files.open(u"C:\\Program Files\\Apps\\A\\AppxManifest.xml", LinkHandling::follow);
  ASSERT_TRUE(manifest);
  auto reader = files.reopen_for_reading(*manifest);
  ASSERT_TRUE(reader);
  std::vector<std::byte> buffer(64);
  EXPECT_EQ(files.read(*reader, buffer), 10u);
  // A folder without a time reads as tick 0; a removed entry and a closed
  // handle fail as other handle calls do.
  auto parent = files.open(u"C:\\Program Files", LinkHandling::follow);
  ASSERT_TRUE(parent);
  EXPECT_EQ(files.last_write_time(*parent), 0u);
  ASSERT_TRUE(desktop->remove_entry(u"C:\\Program Files\\Apps\\A"));
  EXPECT_EQ(files.last_write_time(*folder).error().code, os_error::file_not_found);
  for (FileHandle h : {*folder, *manifest, *reader, *parent}) ASSERT_TRUE(files.close(h));
  EXPECT_EQ(files.last_write_time(*parent).error().code, os_error::invalid_handle);
}

TEST(SimPackages, ActivationNeedsAnApartmentOrAKeptAliveMta) {
  auto desktop = packages_desktop("[]");
  std::thread([&] {
    auto& packages = desktop->packages();
    EXPECT_EQ(packages.activate_package_manager().error().value, hresult::co_not_initialized);
    EXPECT_EQ(packages.increment_mta_usage(), HResult{hresult::ok});
    EXPECT_TRUE(packages.activate_package_manager());
  }).join();
  auto other = packages_desktop("[]");
  std::thread([&] {
    ASSERT_EQ(other->accessibility().initialize_com(Apartment::single_threaded), HResult{hresult::ok});
    EXPECT_TRUE(other->packages().activate_package_manager());
    other->accessibility().uninitialize_com();
  }).join();
}

TEST(SimPackages, QueryFiltersByTypeAndIteratesInOrder) {
  auto desktop = packages_desktop(R"([{"family_name": "A_1"}, {"family_name": "F_1", "type": "framework"},
    {"family_name": "B_1", "display_name": "B", "installed_path": ""}])");
  (void)desktop->packages().increment_mta_usage();
  auto manager = desktop->packages().activate_package_manager();
  ASSERT_TRUE(manager && *manager);
  EXPECT_EQ((*manager)->find_packages_for_user_with_package_types(u"S-1-5-21-1", package_types::main).error().value,
            hresult::access_denied);
  auto found = (*manager)->find_packages_for_user_with_package_types(u"", package_types::main);
  ASSERT_TRUE(found && *found);
  PackageIteratorRef iterator = *found;
  std::vector<std::u16string> families;
  while (*iterator->has_current()) {
    auto package = iterator->current();
    ASSERT_TRUE(package && *package);
    families.push_back(*(*(*package)->id())->family_name());
    if (families.size() == 1) {
      EXPECT_EQ((*package)->display_name().error().value, hresult::no_interface);
      EXPECT_EQ((*package)->installed_path().error().value, hresult::no_interface);
    } else {
      EXPECT_EQ(*(*package)->display_name(), u"B");
      EXPECT_EQ(*(*package)->installed_path(), u"");
    }
    (void)iterator->move_next();
  }
  EXPECT_EQ(families, (std::vector<std::u16string>{u"A_1", u"B_1"}));
  EXPECT_EQ(iterator->current().error().value, package_iterator_bounds);
  EXPECT_FALSE(*iterator->move_next());

  // Objects outlive the desktop; their calls then fail.
  auto first = (*manager)->find_packages_for_user_with_package_types(u"", package_types::main);
  auto package = (*first)->current();
  desktop.reset();
  EXPECT_EQ((*package)->display_name().error().value, hresult::fail);
  EXPECT_EQ((*first)->has_current().error().value, hresult::fail);
}

}  // namespace
}  // namespace zor::platform::sim
