// The worker's file grants on a fixture volume: what each kind of grant
// changes, that revocation puts every DACL back exactly, and every failure
// row, each leaving the volume as it was.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "driver/platform-windows/perception/containment/grants.h"
#include "driver/platform-windows/perception/containment/identity.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using namespace std::chrono_literals;
using platform::sim::AclEntryView;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::ObjectDaclView;
using platform::sim::SimDesktop;

constexpr const char* kGrantsFixture = R"({
  "volume": {"drives": [{"letter": "C"}], "entries": [
    {"path": "C:\\Users", "kind": "directory"},
    {"path": "C:\\Users\\Ana", "kind": "directory"},
    {"path": "C:\\Users\\Ana\\Temp", "kind": "directory"},
    {"path": "C:\\Users\\Ana\\Temp\\zor-w-1", "kind": "directory"},
    {"path": "C:\\Users\\Ana\\Temp\\zor-w-1\\a.txt", "kind": "file"},
    {"path": "C:\\Users\\Ana\\Temp\\zor-w-1\\s", "kind": "directory"},
    {"path": "C:\\Users\\Ana\\Temp\\zor-w-1\\s\\b.txt", "kind": "file"},
    {"path": "C:\\Ext", "kind": "directory"},
    {"path": "C:\\Ext\\bundle", "kind": "directory"},
    {"path": "C:\\Ext\\bundle\\worker.exe", "kind": "file", "dacl": null},
    {"path": "C:\\Ext\\bundle\\models", "kind": "directory"},
    {"path": "C:\\Ext\\bundle\\models\\m.onnx", "kind": "file"},
    {"path": "C:\\Ext\\bundle\\models\\m2.onnx", "kind": "file", "hard_link_of": "C:\\Ext\\bundle\\models\\m.onnx"},
    {"path": "C:\\Other", "kind": "directory"},
    {"path": "C:\\Other\\models", "kind": "directory"},
    {"path": "C:\\Work", "kind": "directory", "dacl_protected": true,
     "dacl": [{"sid": "S-1-5-32-545", "mask": 1179817, "inheritance": 3}]},
    {"path": "C:\\Work\\out", "kind": "directory"},
    {"path": "C:\\Work\\out\\r.json", "kind": "file"}
  ]}
})";

const std::vector<std::u16string> kEntries{
    u"C:\\Users\\Ana\\Temp\\zor-w-1", u"C:\\Users\\Ana\\Temp\\zor-w-1\\a.txt", u"C:\\Users\\Ana\\Temp\\zor-w-1\\s",
    u"C:\\Users\\Ana\\Temp\\zor-w-1\\s\\b.txt", u"C:\\Ext", u"C:\\Ext\\bundle", u"C:\\Ext\\bundle\\worker.exe",
    u"C:\\Ext\\bundle\\models", u"C:\\Ext\\bundle\\models\\m.onnx", u"C:\\Ext\\bundle\\models\\m2.onnx",
    u"C:\\Other", u"C:\\Other\\models", u"C:\\Work", u"C:\\Work\\out", u"C:\\Work\\out\\r.json"};

constexpr std::u16string_view kGrantPrivate = u"\\\\?\\C:\\Users\\Ana\\Temp\\zor-w-1";
constexpr std::u16string_view kBundle = u"\\\\?\\C:\\Ext\\bundle";
constexpr std::u16string_view kWork = u"\\\\?\\C:\\Work";

std::string text8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

struct GrantRig {
  std::unique_ptr<SimDesktop> desktop;
  platform::Sid user;
  AppContainerIdentity container;
  std::string user_sid;
  std::string container_sid;

  explicit GrantRig(const char* fixture = kGrantsFixture) {
    auto made = SimDesktop::from_text(fixture);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    desktop = std::move(made).value();
    user = read_driver_user_identity(*desktop).value().user_sid;
    container =
        create_worker_app_container(*desktop, "com.fenzor.perception.worker.00000000000000000000000000000001").value();
    user_sid = desktop->security().sid_text(user);
    container_sid = desktop->security().sid_text(container.sid);
  }
  ~GrantRig() { desktop->security().free_sid(container.sid); }

  std::map<std::u16string, ObjectDaclView> snapshot() const {
    std::map<std::u16string, ObjectDaclView> all;
    for (const auto& path : kEntries) all.emplace(path, desktop->entry_dacl(path).value());
    return all;
  }

  Launch<FilesystemGrants> grant(const std::vector<std::u16string>& read, const std::vector<std::u16string>& write,
                                 std::u16string_view private_directory = kGrantPrivate) {
    return grant_worker_filesystem_access(*desktop, private_directory, read, write, user, container.sid);
  }

  void fault(Call call, std::u16string_view path, FaultAction action, std::optional<std::uint32_t> nth = std::nullopt) {
    desktop->faults().add(FaultRule{call, FaultTarget::path(path), nth, action});
  }

  // How many entries of the container an object's DACL holds.
  std::size_t container_entries(std::u16string_view path) const {
    const auto dacl = desktop->entry_dacl(path).value();
    if (!dacl.entries) return 0;
    return static_cast<std::size_t>(std::count_if(dacl.entries->begin(), dacl.entries->end(),
                                                  [&](const AclEntryView& e) { return e.sid == container_sid; }));
  }
};

TEST(WorkerGrants, EachKindChangesWhatItShould) {
  GrantRig rig;
  const auto before = rig.snapshot();
  auto grants = rig.grant({std::u16string(kGrantPrivate), std::u16string(kBundle), u"\\\\?\\C:\\Work\\out"},
                          {std::u16string(kGrantPrivate), std::u16string(kWork)});
  ASSERT_TRUE(grants.has_value()) << grants.error().message << " " << grants.error().detail.value_or("");

  // The private tree: exactly the driver and the container, protected.
  for (const auto& [path, directory] : std::vector<std::pair<std::u16string, bool>>{
           {u"C:\\Users\\Ana\\Temp\\zor-w-1", true}, {u"C:\\Users\\Ana\\Temp\\zor-w-1\\a.txt", false},
           {u"C:\\Users\\Ana\\Temp\\zor-w-1\\s", true}, {u"C:\\Users\\Ana\\Temp\\zor-w-1\\s\\b.txt", false}}) {
    const std::uint32_t inheritance = directory ? 3 : 0;
    EXPECT_EQ(rig.desktop->entry_dacl(path),
              (ObjectDaclView{std::vector<AclEntryView>{{rig.user_sid, 0x10000000, inheritance},
                                                        {rig.container_sid, 0x10000000, inheritance}},
                              true}))
        << text8(path);
  }
  // A writable folder keeps its entries and gains the container's.
  auto work = before.at(u"C:\\Work");
  work.entries->push_back({rig.container_sid, 0x10000000, 3});
  EXPECT_EQ(rig.desktop->entry_dacl(u"C:\\Work"), work);
  auto result_file = before.at(u"C:\\Work\\out\\r.json");
  result_file.entries->push_back({rig.container_sid, 0x10000000, 0});
  EXPECT_EQ(rig.desktop->entry_dacl(u"C:\\Work\\out\\r.json"), result_file);
  // The read path inside the writable folder got no entry of its own.
  EXPECT_EQ(rig.container_entries(u"C:\\Work\\out"), 1u);
  // A read path gains read and execute, inherited by nothing.
  auto models = before.at(u"C:\\Ext\\bundle\\models");
  models.entries->push_back({rig.container_sid, 0xA0000000, 0});
  EXPECT_EQ(rig.desktop->entry_dacl(u"C:\\Ext\\bundle\\models"), models);
  // An object without a DACL gets one holding the container alone.
  EXPECT_EQ(rig.desktop->entry_dacl(u"C:\\Ext\\bundle\\worker.exe"),
            (ObjectDaclView{std::vector<AclEntryView>{{rig.container_sid, 0xA0000000, 0}}, false}));
  // Two hard links of one file: changed once.
  EXPECT_EQ(rig.container_entries(u"C:\\Ext\\bundle\\models\\m.onnx"), 1u);
  EXPECT_EQ(rig.container_entries(u"C:\\Ext\\bundle\\models\\m2.onnx"), 1u);
  // Outside every list nothing changed.
  EXPECT_EQ(rig.desktop->entry_dacl(u"C:\\Ext"), before.at(u"C:\\Ext"));
  EXPECT_EQ(rig.desktop->entry_dacl(u"C:\\Other\\models"), before.at(u"C:\\Other\\models"));
  // private tree 4, work 3, bundle 4 (two links, one record).
  EXPECT_EQ(grants->records().size(), 11u);

  EXPECT_FALSE(revoke_filesystem_grants(*grants).has_value());
  EXPECT_TRUE(grants->empty());
  EXPECT_EQ(rig.snapshot(), before);
}

TEST(WorkerGrants, AnObjectReachedTwiceIsChangedOnceAndStillEnumerated) {
  GrantRig rig;
  // The bundle twice, and its models folder once more: each object once;
  // the second walk of the bundle still goes into models.
  auto grants = rig.grant({std::u16string(kBundle), u"\\\\?\\C:\\Ext\\bundle\\models", std::u16string(kBundle)}, {});
  ASSERT_TRUE(grants.has_value());
  EXPECT_EQ(grants->records().size(), 4u + 4u);  // private tree, then bundle, worker.exe, models, m.onnx
  EXPECT_EQ(rig.container_entries(u"C:\\Ext\\bundle\\models\\m.onnx"), 1u);
}

TEST(WorkerGrants, PathsEqualToThePrivateFolderAreSkipped) {
  GrantRig rig;
  // A rule that only counts the opens of the private folder.
  const auto opens = rig.desktop->faults().add(
      FaultRule{Call::open_file, FaultTarget::path(kGrantPrivate), std::nullopt, FaultAction{FaultAction::Kind::insert_at_most, 0, {}}});
  // The private folder given in another form than its final path; the
  // lists (final paths) name it too, and are skipped rather than walked.
  auto grants = rig.grant({std::u16string(kGrantPrivate)}, {std::u16string(kGrantPrivate)},
                          u"c:/users/ana/temp/ZOR-W-1/");
  ASSERT_TRUE(grants.has_value()) << grants.error().message;
  EXPECT_EQ(grants->records().size(), 4u);
  EXPECT_EQ(rig.desktop->faults().hits(opens), 1u);
  EXPECT_EQ(rig.container_entries(u"C:\\Users\\Ana\\Temp\\zor-w-1"), 1u);
}

TEST(WorkerGrants, EmptyListsChangeOnlyThePrivateTree) {
  GrantRig rig;
  const auto before = rig.snapshot();
  auto grants = rig.grant({}, {});
  ASSERT_TRUE(grants.has_value());
  EXPECT_EQ(grants->records().size(), 4u);
  for (const auto& path : kEntries) {
    if (!text8(path).starts_with("C:\\Users\\Ana\\Temp\\zor-w-1")) {
      EXPECT_EQ(rig.desktop->entry_dacl(path), before.at(path));
    }
  }
}

TEST(WorkerGrants, RevocationGoesBackwardsSoThePrivateFolderComesLast) {
  GrantRig rig;
  const auto before = rig.snapshot();
  auto grants = rig.grant({std::u16string(kBundle)}, {std::u16string(kWork)});
  ASSERT_TRUE(grants.has_value());
  const auto hold = rig.desktop->faults().add(
      FaultRule{Call::set_security_info, FaultTarget::path(kGrantPrivate), std::nullopt, FaultAction::block()});
  std::optional<VisualParseError> failed;
  std::thread revoking([&] { failed = revoke_filesystem_grants(*grants); });
  const bool blocked = rig.desktop->faults().wait_until_blocked(hold, 1, 10s);
  std::map<std::u16string, ObjectDaclView> midway;
  if (blocked) midway = rig.snapshot();
  rig.desktop->faults().release(hold);
  revoking.join();
  ASSERT_TRUE(blocked);
  for (const auto& path : kEntries) {
    if (path == u"C:\\Users\\Ana\\Temp\\zor-w-1") {
      EXPECT_NE(midway.at(path), before.at(path)) << "the private folder is restored last";
    } else {
      EXPECT_EQ(midway.at(path), before.at(path)) << text8(path);
    }
  }
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(rig.snapshot(), before);
}

TEST(WorkerGrants, AHeldObjectCannotBeDeletedOrMovedUntilRevoked) {
  GrantRig rig;
  auto grants = rig.grant({std::u16string(kBundle)}, {});
  ASSERT_TRUE(grants.has_value());
  auto& files = rig.desktop->files();
  EXPECT_EQ(files.delete_file(u"C:\\Ext\\bundle\\worker.exe").error().code, 32u);
  EXPECT_EQ(files.move_replacing(u"C:\\Ext\\bundle\\models\\m.onnx", u"C:\\Other\\m.onnx").error().code, 32u);
  EXPECT_FALSE(rig.desktop->remove_entry(u"C:\\Ext\\bundle"));
  ASSERT_FALSE(revoke_filesystem_grants(*grants).has_value());
  EXPECT_TRUE(files.delete_file(u"C:\\Ext\\bundle\\worker.exe").has_value());
  EXPECT_TRUE(files.move_replacing(u"C:\\Ext\\bundle\\models\\m.onnx", u"C:\\Other\\m.onnx").has_value());
  EXPECT_TRUE(rig.desktop->remove_entry(u"C:\\Ext\\bundle"));
}

TEST(WorkerGrants, RequestsDifferingOnlyInFormPassTheFinalPathCheck) {
  for (std::u16string_view form : {u"c:\\ext\\BUNDLE", u"C:/Ext/bundle", u"C:\\Ext\\bundle\\", u"C:\\Ext\\bundle",
                                   u"\\\\?\\C:\\Ext\\bundle\\"}) {
    GrantRig rig;
    auto target = open_acl_target(*rig.desktop, form);
    ASSERT_TRUE(target.has_value()) << text8(form) << ": " << target.error().message;
    EXPECT_EQ(text8(target->final_path), R"(\\?\C:\Ext\bundle)");
  }
  EXPECT_EQ(normalize_acl_path(u"\\\\?\\UNC\\Srv\\Share\\X\\"), "\\\\srv\\share\\x");
  EXPECT_EQ(normalize_acl_path(u"\\\\?\\C:\\\u00C4b/c\\\\"), "c:\\\u00C4b\\c");
}

TEST(WorkerGrants, FailuresLeaveTheVolumeAsItWas) {
  struct Row {
    std::string name;
    std::function<void(GrantRig&)> arrange;
    std::string message;
    std::optional<std::string> detail;
  };
  const auto models = u"\\\\?\\C:\\Ext\\bundle\\models";
  const Row rows[] = {
      {"link below", [](GrantRig& r) { ASSERT_TRUE(r.desktop->add_entry(Json::parse(R"({"path": "C:\\Ext\\bundle\\models\\j", "kind": "junction", "target": "C:\\Other"})"))); },
       "a perception worker ACL target is a reparse point", std::nullopt},
      {"open", [&](GrantRig& r) { r.fault(Call::open_file, models, FaultAction::fail(5)); },
       "failed to open a perception worker path for an ACL update", "os error 5"},
      {"attribute tag", [&](GrantRig& r) { r.fault(Call::attribute_tag, models, FaultAction::fail(1117)); },
       "failed to validate a perception worker ACL target", "os error 1117"},
      {"path size", [&](GrantRig& r) { r.fault(Call::final_path, models, FaultAction::fail(8), 1); },
       "failed to size a perception worker ACL target path", "os error 8"},
      {"path read", [&](GrantRig& r) { r.fault(Call::final_path, models, FaultAction::fail(21), 2); },
       "failed to read a perception worker ACL target path", "os error 21"},
      {"identity", [&](GrantRig& r) { r.fault(Call::file_identity, models, FaultAction::fail(6)); },
       "failed to identify a perception worker ACL target", "os error 6"},
      {"security info", [&](GrantRig& r) { r.fault(Call::get_security_info, models, FaultAction::fail(1336)); },
       "failed to save the existing permissions of a perception worker path", "os error 1336"},
      {"control word", [&](GrantRig& r) { r.fault(Call::security_control, models, FaultAction::fail(1305)); },
       "failed to save perception worker ACL control flags", "os error 1305"},
      {"set private", [](GrantRig& r) { r.fault(Call::set_security_info, u"\\\\?\\C:\\Users\\Ana\\Temp\\zor-w-1\\s", FaultAction::fail(5)); },
       "failed to apply the private access control list to the perception worker directory", "os error 5"},
      {"set bundle", [&](GrantRig& r) { r.fault(Call::set_security_info, models, FaultAction::fail(5)); },
       "failed to grant the perception worker access to its own bundle", "os error 5"},
      {"listing", [&](GrantRig& r) { r.fault(Call::find_first_file, models, FaultAction::fail(59)); },
       "failed to enumerate a perception worker ACL directory", "os error 59"},
      {"build", [](GrantRig& r) { r.desktop->faults().add(FaultRule{Call::set_entries_in_acl, std::nullopt, 6, FaultAction::fail(1337)}); },
       "failed to build the access control list for the perception worker", "os error 1337"},
      // The undo of an earlier change fails: that failure is reported.
      {"restore", [&](GrantRig& r) {
         r.fault(Call::set_security_info, kGrantPrivate, FaultAction::fail(1450), 2);
         r.fault(Call::set_security_info, models, FaultAction::fail(5));
       },
       "failed to revoke temporary perception worker filesystem access", "os error 1450"},
  };
  for (const auto& row : rows) {
    GrantRig rig;
    row.arrange(rig);
    const auto before = rig.snapshot();
    auto grants = rig.grant({std::u16string(kBundle)}, {std::u16string(kWork)});
    ASSERT_FALSE(grants.has_value()) << row.name;
    EXPECT_EQ(grants.error().message, row.message) << row.name;
    EXPECT_EQ(grants.error().detail, row.detail) << row.name;
    if (row.name == "restore") {
      // The drop's one more attempt has restored it.
      rig.desktop->faults().clear();
    }
    EXPECT_EQ(rig.snapshot(), before) << row.name;
    EXPECT_EQ(rig.desktop->open_file_handles(), 0u) << row.name;
  }
}

TEST(WorkerGrants, AParentJunctionSwappedInBetweenIsCaught) {
  GrantRig rig;
  const auto models = u"\\\\?\\C:\\Ext\\bundle\\models";
  const auto hold = rig.desktop->faults().add(FaultRule{Call::open_file, FaultTarget::path(models), std::nullopt, FaultAction::block()});
  Launch<FilesystemGrants> grants = std::unexpected(VisualParseError{});
  std::thread granting([&] { grants = rig.grant({models}, {}); });
  const bool blocked = rig.desktop->faults().wait_until_blocked(hold, 1, 10s);
  if (blocked) {
    // The bundle folder becomes a junction to another folder holding "models".
    EXPECT_TRUE(rig.desktop->remove_entry(u"C:\\Ext\\bundle"));
    EXPECT_TRUE(rig.desktop->add_entry(Json::parse(R"({"path": "C:\\Ext\\bundle", "kind": "junction", "target": "C:\\Ext"})")));
    EXPECT_TRUE(rig.desktop->retarget_link(u"C:\\Ext\\bundle", u"C:\\Other").has_value());
  }
  rig.desktop->faults().release(hold);
  granting.join();
  ASSERT_TRUE(blocked);
  ASSERT_FALSE(grants.has_value());
  EXPECT_EQ(grants.error().message, "a perception worker ACL target changed while it was opened");
  EXPECT_FALSE(grants.error().detail.has_value());
}

TEST(WorkerGrants, FailedRestoresAreRetriedAndFinallyAbandoned) {
  GrantRig rig;
  const auto before = rig.snapshot();
  auto grants = rig.grant({std::u16string(kBundle)}, {});
  ASSERT_TRUE(grants.has_value());
  const std::size_t all = grants->records().size();
  const auto models = u"\\\\?\\C:\\Ext\\bundle\\models";
  const auto refuse = rig.desktop->faults().add(
      FaultRule{Call::set_security_info, FaultTarget::path(models), std::nullopt, FaultAction::fail(5)});
  auto failed = revoke_filesystem_grants(*grants);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->message, "failed to revoke temporary perception worker filesystem access");
  EXPECT_EQ(failed->detail, "os error 5");
  ASSERT_EQ(grants->records().size(), 1u) << "the others were restored";
  EXPECT_EQ(text8(grants->records()[0].target().final_path), R"(\\?\C:\Ext\bundle\models)");
  for (const auto& path : kEntries) {
    if (path != u"C:\\Ext\\bundle\\models") {
      EXPECT_EQ(rig.desktop->entry_dacl(path), before.at(path)) << text8(path);
    }
  }
  // A second revocation retries only that one.
  EXPECT_TRUE(revoke_filesystem_grants(*grants).has_value());
  EXPECT_EQ(rig.desktop->faults().hits(refuse), 2u);
  // The drop tries once more, then closes the handle unrestored.
  grants = Launch<FilesystemGrants>(std::unexpected(VisualParseError{}));
  EXPECT_EQ(rig.desktop->faults().hits(refuse), 3u);
  EXPECT_EQ(rig.desktop->open_file_handles(), 0u);
  EXPECT_EQ(rig.container_entries(u"C:\\Ext\\bundle\\models"), 1u) << "a failed restore leaves the entry";
  (void)all;
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
