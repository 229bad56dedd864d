#pragma once

// The credential store of the simulated desktop: generic credentials in
// memory, behind the fault plan's "cred_read", "cred_write" and
// "cred_delete" rules (a "null" read finds nothing). When the program runs
// it names a file to keep them in across runs (`persist_to`): the folder is
// made readable by this user alone (0700), the file too (0600), and it is
// rewritten whole (a temporary file renamed over it) after every change.
// The secrets in it are plain: the real home of the device key is the
// system's credential manager, this file only stands in for it.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credentials.h"

namespace zor::platform::sim {

struct World;

class SimCredentials final : public Credentials {
 public:
  explicit SimCredentials(World& world);

  OsResult<GenericCredential> read(std::u16string_view target_name) override;
  OsResult<void> write(const GenericCredential& credential) override;
  OsResult<void> remove(std::u16string_view target_name) override;

  // Loads what `file` holds (nothing when it is missing or unreadable) and
  // keeps every later change there.
  void persist_to(std::filesystem::path file);

 private:
  bool save_locked() const;

  World& world_;
  std::mutex mutex_;
  std::map<std::u16string, GenericCredential> entries_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace zor::platform::sim
