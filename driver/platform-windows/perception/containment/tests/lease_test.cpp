// The lease, the recovery journal (byte for byte), the crash table with the
// driver ended at each point, the clean-up passes and the reaper.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "driver/platform-windows/perception/containment/containment.h"
#include "driver/platform-windows/perception/containment/lease.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::u16string_view kLease = u"C:\\Ext\\state\\runtime-acl.lock";
constexpr std::u16string_view kJournal = u"C:\\Ext\\state\\runtime-acl.lock.profile";
constexpr std::u16string_view kPending = u"C:\\Ext\\state\\runtime-acl.lock.profile.pending";
constexpr std::u16string_view kCleared = u"C:\\Ext\\state\\runtime-acl.lock.profile.cleared";
const std::string kLeaseName = "com.fenzor.perception.worker.0123456789abcdef0123456789abcdef";
const std::string kLeaseLegacy = "com.fenzor.zor-driver.perception.worker.0123456789abcdef0123456789ABCDEF";

std::unique_ptr<SimDesktop> lease_desktop() {
  auto made = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}], "entries": [
    {"path": "C:\\Ext", "kind": "directory"},
    {"path": "C:\\Ext\\state", "kind": "directory"},
    {"path": "C:\\Ext\\state\\runtime-acl.lock", "kind": "file"},
    {"path": "C:\\Ext\\state\\folder.lock", "kind": "directory"},
    {"path": "C:\\Ext\\state\\link.lock", "kind": "file_symlink", "target": "runtime-acl.lock"},
    {"path": "C:\\Ext\\data", "kind": "directory"},
    {"path": "C:\\Ext\\data\\x.txt", "kind": "file"}]}})");
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return std::move(made).value();
}

void put_file(SimDesktop& d, std::u16string_view path, const std::string& content) {
  ASSERT_TRUE(d.add_entry(Json{{"path", platform::utf16_to_utf8(path)}, {"kind", "file"}, {"content", content}}).has_value());
}

bool present(SimDesktop& d, std::u16string_view path) { return d.file_content(path).has_value(); }

TEST(AclLease, SiblingNames) {
  EXPECT_EQ(journal_path_for_lease(u"C:\\x\\a.lock"), u"C:\\x\\a.lock.profile");
  const auto paths = journal_paths(u"C:\\x\\a.lock.profile");
  EXPECT_EQ(paths.pending, u"C:\\x\\a.lock.profile.pending");
  EXPECT_EQ(paths.cleared, u"C:\\x\\a.lock.profile.cleared");
  EXPECT_EQ(journal_path_for_lease(u"C:\\"), u"C:\\runtime-acl.lock.profile");
  EXPECT_EQ(journal_paths(u"C:\\").pending, u"C:\\runtime-acl.profile.pending");
}

TEST(AclLease, RowsBeforeAnyChange) {
  auto d = lease_desktop();
  struct Row {
    std::u16string path;
    std::string message;
    std::optional<std::string> detail;
  };
  const Row rows[] = {
      {u"C:\\Ext\\state\\missing.lock", "failed to open the perception ACL coordination lease", "os error 2"},
      // A folder does not open without backup semantics: access denied.
      {u"C:\\Ext\\state\\folder.lock", "failed to open the perception ACL coordination lease", "os error 5"},
      {u"C:\\Ext\\state\\link.lock", "the perception ACL coordination lease is not a regular file", std::nullopt},
  };
  for (const auto& row : rows) {
    auto lease = acquire_acl_coordination_lease(*d, row.path);
    ASSERT_FALSE(lease.has_value());
    EXPECT_EQ(lease.error().message, row.message);
    EXPECT_EQ(lease.error().detail, row.detail);
    EXPECT_FALSE(lease.error().retryable);
  }
  EXPECT_EQ(d->open_file_handles(), 0u);
  EXPECT_FALSE(present(*d, u"C:\\Ext\\state\\missing.lock")) << "the lease file is never created";
}

TEST(AclLease, OneHolderAtATime) {
  auto d = lease_desktop();
  auto first = acquire_acl_coordination_lease(*d, kLease);
  ASSERT_TRUE(first.has_value());
  // A second launch, from this same driver: busy, retryable.
  auto second = acquire_acl_coordination_lease(*d, u"c:/ext/STATE/runtime-acl.lock");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "another perception worker is using the Windows ACL boundary");
  EXPECT_TRUE(second.error().retryable);
  EXPECT_FALSE(second.error().detail.has_value());
  first->reset();
  EXPECT_TRUE(acquire_acl_coordination_lease(*d, kLease).has_value());

  d->faults().add(FaultRule{Call::lock_file, std::nullopt, std::nullopt, FaultAction::fail(5)});
  auto refused = acquire_acl_coordination_lease(*d, kLease);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "failed to acquire the perception ACL coordination lease");
  EXPECT_EQ(refused.error().detail, "os error 5");
  EXPECT_FALSE(refused.error().retryable);
}

TEST(AclJournal, PersistWritesTheNameAndALineFeed) {
  auto d = lease_desktop();
  auto written = persist_recovery_journal(*d, kJournal, kLeaseName);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(d->file_content(kJournal), kLeaseName + "\n");
  EXPECT_EQ(d->file_content(kJournal)->size(), 62u);
  EXPECT_FALSE(present(*d, kPending));
  EXPECT_EQ(d->open_file_handles(), 0u);
  // Any state present: refused.
  auto again = persist_recovery_journal(*d, kJournal, kLeaseName);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "the perception AppContainer recovery journal already exists");
  // A name the check refuses is never written.
  auto bad = persist_recovery_journal(*d, u"C:\\Ext\\data\\other.profile", "com.fenzor.perception.worker.0");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "the perception AppContainer recovery journal is malformed");
  EXPECT_FALSE(present(*d, u"C:\\Ext\\data\\other.profile.pending"));
}

TEST(AclJournal, AFailedWriteLeavesNoPendingJournal) {
  for (Call call : {Call::write_file, Call::flush_file, Call::move_file}) {
    auto d = lease_desktop();
    d->faults().add(FaultRule{call, std::nullopt, std::nullopt, FaultAction::fail(112)});
    auto written = persist_recovery_journal(*d, kJournal, kLeaseName);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "failed to persist the perception AppContainer recovery journal");
    EXPECT_EQ(written.error().detail, "os error 112");
    EXPECT_FALSE(present(*d, kPending));
    EXPECT_FALSE(present(*d, kJournal));
  }
}

TEST(AclJournal, MalformedJournalsFailEveryRecovery) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string rows[] = {
      kLeaseName,                                                      // no line feed
      kLeaseName + "\r\n",                                             // a carriage return before it
      "com.fenzor.perception.worker.0123456789abcdef0123456789abcd\xff\n",  // invalid UTF-8
      "com.fenzor.perception.worker." + hex32.substr(1) + "\n",  // 31 digits
      "com.fenzor.perception.worker." + hex32 + "0\n",           // 33 digits
      std::string(299, 'a') + "\n",                               // 300 bytes: only 256 read
      "\n",
  };
  for (const auto& content : rows) {
    auto d = lease_desktop();
    put_file(*d, kJournal, content);
    for (int launch = 0; launch < 2; ++launch) {
      auto failed = recover_from_journal(*d, kJournal);
      ASSERT_TRUE(failed.has_value()) << content;
      EXPECT_EQ(failed->message, "the perception AppContainer recovery journal is malformed") << content;
    }
    EXPECT_EQ(d->file_content(kJournal), content) << "left as it was";
  }
}

TEST(AclJournal, RecoveryStates) {
  {
    // A legacy name: cleared, no profile deleted.
    auto d = lease_desktop();
    put_file(*d, kJournal, kLeaseLegacy + "\n");
    d->faults().add(FaultRule{Call::delete_app_container_profile, std::nullopt, std::nullopt, FaultAction::fail(5)});
    EXPECT_FALSE(recover_from_journal(*d, kJournal).has_value());
    EXPECT_FALSE(present(*d, kJournal));
    EXPECT_FALSE(present(*d, kCleared));
  }
  {
    // Two states: every launch fails until one goes.
    auto d = lease_desktop();
    put_file(*d, kJournal, kLeaseName + "\n");
    put_file(*d, kCleared, kLeaseName + "\n");
    for (int launch = 0; launch < 2; ++launch) {
      auto failed = recover_from_journal(*d, kJournal);
      ASSERT_TRUE(failed.has_value());
      EXPECT_EQ(failed->message, "multiple perception AppContainer recovery journal states exist");
    }
    ASSERT_TRUE(d->remove_entry(kCleared));
    EXPECT_FALSE(recover_from_journal(*d, kJournal).has_value());
    EXPECT_FALSE(present(*d, kJournal));
  }
  {
    // A profile deletion refused for another reason: the HRESULT, the journal kept.
    auto d = lease_desktop();
    put_file(*d, kJournal, kLeaseName + "\n");
    ASSERT_TRUE(d->security().create_app_container_profile(platform::utf8_to_utf16(kLeaseName), u"", u"").has_value());
    d->faults().add(FaultRule{Call::delete_app_container_profile, std::nullopt, 1,
                              FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070005u))});
    auto failed = recover_from_journal(*d, kJournal);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, "failed to delete the perception worker AppContainer profile");
    EXPECT_EQ(failed->detail, "hresult 0x80070005");
    EXPECT_TRUE(present(*d, kJournal));
    EXPECT_FALSE(recover_from_journal(*d, kJournal).has_value());
    EXPECT_TRUE(d->security().profiles().empty());
  }
}

// The driver ended at each point of the journal's sequence; the next
// client recovers and launches.
TEST(AclJournal, CrashTable) {
  enum class Point { after_pending_write, after_rename, after_profile, after_grants };
  for (Point point : {Point::after_pending_write, Point::after_rename, Point::after_profile, Point::after_grants}) {
    auto d = lease_desktop();
    auto& security = d->security();
    // The first driver's objects: abandoned when it ends (their handles
    // are gone with it); they go only after the new driver has run.
    std::unique_ptr<platform::UniqueFileHandle> lease_of_the_ended;
    std::unique_ptr<FilesystemGrants> grants_of_the_ended;
    {
      auto* lease = new platform::UniqueFileHandle(acquire_acl_coordination_lease(*d, kLease).value());
      lease_of_the_ended.reset(lease);
      if (point == Point::after_pending_write) {
        put_file(*d, kPending, kLeaseName + "\n");
      } else {
        ASSERT_TRUE(persist_recovery_journal(*d, kJournal, kLeaseName).has_value());
      }
      if (point == Point::after_profile || point == Point::after_grants) {
        auto created = security.create_app_container_profile(platform::utf8_to_utf16(kLeaseName), u"", u"");
        ASSERT_TRUE(created.has_value());
      }
      if (point == Point::after_grants) {
        auto user = read_driver_user_identity(*d).value();
        auto profile_sid = security.create_app_container_profile(u"com.fenzor.perception.worker.ffffffffffffffffffffffffffffffff", u"", u"");
        ASSERT_TRUE(profile_sid.has_value());
        (void)security.delete_app_container_profile(u"com.fenzor.perception.worker.ffffffffffffffffffffffffffffffff");
        grants_of_the_ended = std::make_unique<FilesystemGrants>(
            grant_worker_filesystem_access(*d, u"C:\\Ext\\data", {}, {}, user.user_sid, *profile_sid).value());
        security.free_sid(*profile_sid);
      }
      d->end_driver();
    }
    // The restarted driver.
    auto lease = acquire_acl_coordination_lease(*d, kLease);
    ASSERT_TRUE(lease.has_value()) << "the system released the ended driver's lock";
    EXPECT_FALSE(recover_from_journal(*d, kJournal).has_value());
    EXPECT_FALSE(present(*d, kPending));
    EXPECT_FALSE(present(*d, kJournal));
    EXPECT_FALSE(present(*d, kCleared));
    EXPECT_TRUE(security.profiles().empty());
    // The new launch goes on.
    EXPECT_TRUE(persist_recovery_journal(*d, kJournal, kLeaseName).has_value());
  }
}

struct CleanupRig {
  std::unique_ptr<SimDesktop> desktop = lease_desktop();
  std::unique_ptr<platform::ChildProcesses> children = platform::make_host_child_processes({});
  std::unique_ptr<AclCleanupState> state;
  std::map<std::u16string, platform::sim::ObjectDaclView> before;

  CleanupRig() {
    before.emplace(u"C:\\Ext\\data", desktop->entry_dacl(u"C:\\Ext\\data").value());
    before.emplace(u"C:\\Ext\\data\\x.txt", desktop->entry_dacl(u"C:\\Ext\\data\\x.txt").value());
    state = std::make_unique<AclCleanupState>(*desktop, *children);
    state->lease = acquire_acl_coordination_lease(*desktop, kLease).value();
    state->journal = persist_recovery_journal(*desktop, kJournal, kLeaseName).value();
    auto user = read_driver_user_identity(*desktop).value();
    state->profile = create_worker_app_container(*desktop, kLeaseName).value();
    state->grants = grant_worker_filesystem_access(*desktop, u"C:\\Ext\\data", {}, {}, user.user_sid, state->profile->sid).value();
  }

  bool lease_free() { return acquire_acl_coordination_lease(*desktop, kLease).has_value(); }
  bool all_back() {
    for (const auto& [path, dacl] : before) {
      if (desktop->entry_dacl(path) != dacl) return false;
    }
    return true;
  }
};

TEST(AclCleanup, APassResumesWhereTheLastStopped) {
  CleanupRig rig;
  rig.desktop->faults().add(FaultRule{Call::delete_app_container_profile, std::nullopt, 1,
                                      FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070020u))});
  auto failed = run_cleanup_pass(*rig.state);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, "failed to delete the perception worker AppContainer profile: hresult 0x80070020");
  EXPECT_FALSE(rig.state->grants.has_value()) << "the grants were restored first";
  EXPECT_TRUE(rig.all_back());
  EXPECT_FALSE(rig.lease_free());
  EXPECT_FALSE(run_cleanup_pass(*rig.state).has_value());
  EXPECT_TRUE(rig.state->done());
  EXPECT_TRUE(rig.lease_free());
  EXPECT_TRUE(rig.desktop->security().profiles().empty());
  EXPECT_FALSE(present(*rig.desktop, kJournal));
  EXPECT_FALSE(present(*rig.desktop, kCleared));
}

TEST(AclCleanup, VanishedJournalsAndProfiles) {
  {
    CleanupRig rig;
    ASSERT_TRUE(rig.desktop->remove_entry(kJournal));
    auto failed = run_cleanup_pass(*rig.state);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "the perception AppContainer recovery journal disappeared before cleanup");
  }
  {
    // A cleared journal that vanished counts as removed; a profile already
    // gone counts as deleted.
    CleanupRig rig;
    ASSERT_TRUE(rig.desktop->files().move_without_replacing(kJournal, kCleared).has_value());
    (void)rig.desktop->security().delete_app_container_profile(platform::utf8_to_utf16(kLeaseName));
    rig.desktop->faults().add(FaultRule{Call::delete_file, FaultTarget::path(kCleared), std::nullopt, FaultAction::fail(2)});
    EXPECT_FALSE(run_cleanup_pass(*rig.state).has_value());
    EXPECT_TRUE(rig.state->done());
  }
}

TEST(AclCleanup, TheReaperHoldsTheLeaseUntilTheWorkerExits) {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true;
  int held = 0;
  platform::ChildFaults faults;
  // Only the reaper's wait is held: the release's own look at the worker
  // (on this thread) must pass at once, or it sits out the hold's limit.
  const auto test_thread = std::this_thread::get_id();
  faults.before_step = [&](platform::ChildStep step) {
    if (step != platform::ChildStep::wait || std::this_thread::get_id() == test_thread) return;
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return !hold; });
  };
  CleanupRig rig;
  rig.children = platform::make_host_child_processes(faults);
  rig.state->children = rig.children.get();
  platform::ChildCreation creation;
  creation.executable = "sleep";
  creation.arguments = {"600"};
  auto child = rig.children->create(creation).value();
  rig.state->process = rig.children->duplicate_process_handle(child.process).value();
  std::vector<std::string> logged;
  set_reaper_log([&](const std::string& line) {
    std::lock_guard lock(mutex);
    logged.push_back(line);
  });
  // One pass of the reaper fails and is retried.
  rig.desktop->faults().add(FaultRule{Call::delete_app_container_profile, std::nullopt, 1,
                                      FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070005u))});

  WorkerContainment containment;
  containment.platform = rig.desktop.get();
  containment.children = rig.children.get();
  containment.cleanup = std::move(rig.state);
  release_worker_containment(containment);  // returns at once

  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held >= 1; }));
  }
  EXPECT_FALSE(rig.lease_free()) << "held while the worker lives";
  EXPECT_FALSE(rig.all_back());
  (void)rig.children->terminate(child.process, 1);
  {
    std::lock_guard lock(mutex);
    hold = false;
  }
  changed.notify_all();
  ASSERT_TRUE(wait_for_reapers(30s));
  set_reaper_log(nullptr);
  EXPECT_TRUE(rig.lease_free());
  EXPECT_TRUE(rig.all_back());
  EXPECT_TRUE(rig.desktop->security().profiles().empty());
  EXPECT_FALSE(present(*rig.desktop, kJournal));
  EXPECT_EQ(logged.size(), 1u);
  if (!logged.empty()) {
    EXPECT_NE(logged[0].find("hresult 0x80070005"), std::string::npos) << logged[0];
  }
  (void)rig.children->wait(child.process, 10s);
  (void)rig.children->close(child.process);
  (void)rig.children->close(child.thread);
}

TEST(AclCleanup, DroppingAStateFollowsTheDropRule) {
  CleanupRig rig;
  rig.state.reset();
  EXPECT_TRUE(rig.all_back());
  EXPECT_TRUE(rig.desktop->security().profiles().empty());
  EXPECT_TRUE(rig.lease_free());
  EXPECT_TRUE(present(*rig.desktop, kJournal)) << "the journal stays for the next recovery";
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
