#pragma once

// What a contained worker leaves behind, kept bounded and undoable: the
// ACL coordination lease (an exclusive lock on a lease file, from the
// launch until the worker's clean-up is done, across every driver process
// using that file), the recovery journal beside it (the profile name on
// disk before the profile exists, removed only once it is gone), and the
// clean-up state of each worker with its passes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/platform-windows/perception/containment/grants.h"
#include "driver/platform-windows/perception/containment/identity.h"
#include "platform/child_processes.h"

namespace zor::driver::platform_windows::perception::containment {

// The journal files of a lease path: "<lease>.profile", with ".pending"
// and ".cleared" after that (default names for a path without a file name:
// "runtime-acl.lock" and "runtime-acl.profile").
struct JournalPaths {
  std::u16string journal;
  std::u16string pending;
  std::u16string cleared;
};
std::u16string sibling_path(std::u16string_view path, std::u16string_view default_name, std::u16string_view suffix);
std::u16string journal_path_for_lease(std::u16string_view lease);
JournalPaths journal_paths(std::u16string_view journal);

inline constexpr std::size_t kJournalReadLimit = 256;

// Opens the lease file (read and write, sharing both, never created, the
// link itself) and locks it whole without waiting. Held by another handle,
// also of this process: "another perception worker is using the Windows
// ACL boundary", retryable.
Launch<platform::UniqueFileHandle> acquire_acl_coordination_lease(platform::Platform& platform,
                                                                  std::u16string_view lease);

// Writes "<name>\n" to the pending journal, flushes it and moves it to the
// journal (write-through, never replacing). Answers the journal path.
Launch<std::u16string> persist_recovery_journal(platform::Platform& platform, std::u16string_view journal,
                                                std::string_view name);
// Clears what a crashed or failed launch left: a pending journal removed,
// a committed one's profile deleted and the journal cleared, a cleared
// one removed; more than one state is an error.
std::optional<VisualParseError> recover_from_journal(platform::Platform& platform, std::u16string_view journal);
std::optional<VisualParseError> commit_journal_removal(platform::Platform& platform, std::u16string_view journal);
std::optional<VisualParseError> remove_cleared_journal(platform::Platform& platform, std::u16string_view journal);
// DeleteAppContainerProfile unless deleted already; "not found" HRESULTs
// (0x80070002, 0x80070490) count as deleted.
std::optional<VisualParseError> delete_worker_profile(platform::Platform& platform, AppContainerIdentity& profile);

// What one worker leaves to clean up; each part absent once done. Dropping
// it with parts left: the grants' drop rule, three deletion attempts for
// the profile (its SID then freed), the lease closed, the journal file left
// for the next recovery.
struct AclCleanupState {
  AclCleanupState(platform::Platform& platform, platform::ChildProcesses& children)
      : platform(&platform), children(&children) {}
  // One owner at a time, moved as a whole (through a pointer).
  AclCleanupState(const AclCleanupState&) = delete;
  AclCleanupState& operator=(const AclCleanupState&) = delete;
  ~AclCleanupState();

  platform::Platform* platform;
  platform::ChildProcesses* children;
  std::optional<platform::UniqueFileHandle> lease;
  std::optional<FilesystemGrants> grants;
  std::optional<AppContainerIdentity> profile;
  std::optional<std::u16string> journal;
  bool journal_cleared = false;
  std::optional<platform::ChildHandle> process;  // the retained duplicate
  bool exited = false;
  // The worker's private directory, removed with its contents once the
  // grants on it are restored (it cannot go while they hold it).
  std::optional<std::u16string> private_directory;

  bool done() const { return !lease && !grants && !profile && !journal && !private_directory; }
};

// One pass in order (grants, profile, journal, private directory, lease),
// stopping at the first failure: its text ("<message>: <detail>"). A later
// pass resumes where it stopped.
std::optional<std::string> run_cleanup_pass(AclCleanupState& state);

// Removes a folder with everything in it (links as themselves); the first
// failure's code.
platform::OsResult<void> remove_directory_tree(platform::Files& files, std::u16string_view folder);

}  // namespace zor::driver::platform_windows::perception::containment
