#include "driver/core/consent/launched_processes.h"

#include "driver/contract/reading.h"
#include "driver/core/authz/session_authorization.h"

namespace zor::driver::core::consent {

Json to_json(const ProcessIdentity& identity) {
  Json out = Json::object();
  out["pid"] = identity.pid;
  out["start_time"] = identity.start_time ? Json(*identity.start_time) : Json(nullptr);
  out["executable"] = identity.executable ? Json(*identity.executable) : Json(nullptr);
  return out;
}

std::expected<ProcessIdentity, std::string> read_process_identity(const Json& value) {
  using namespace contract;
  static const Record<ProcessIdentity> record(
      "ProcessIdentity",
      {fields::required("pid", &ProcessIdentity::pid, read_u64),
       fields::optional("start_time", &ProcessIdentity::start_time, read_u64),
       fields::optional("executable", &ProcessIdentity::executable, read_string)},
      {.unknown = Unknown::skip, .array_form = false});
  return record.read(value);
}

std::string launched_process_key(const authz::SessionAuthorizationContext& context,
                                 std::optional<std::string_view> session_label) {
  return authz::runtime_scoped_session_key(context, session_label.value_or(kAnonymousLaunchLabel));
}

void LaunchedProcessRegistry::remember_launched_process(std::string_view key, const ProcessIdentity& identity) {
  std::lock_guard lock(mutex_);
  auto it = launched_.find(key);
  if (it == launched_.end()) {
    it = launched_.emplace(std::string(key), std::map<std::uint64_t, ProcessIdentity>{}).first;
  }
  it->second.insert_or_assign(identity.pid, identity);
}

bool LaunchedProcessRegistry::is_launched_process(std::string_view key, const ProcessIdentity& identity) {
  std::lock_guard lock(mutex_);
  auto outer = launched_.find(key);
  if (outer == launched_.end()) {
    return false;
  }
  auto& processes = outer->second;
  auto found = processes.find(identity.pid);
  if (found != processes.end()) {
    const ProcessIdentity& stored = found->second;
    // A start time missing on one side only is a mismatch; a missing
    // executable on either side is not.
    const bool start_matches = stored.start_time == identity.start_time;
    const bool executable_matches =
        !stored.executable || !identity.executable || *stored.executable == *identity.executable;
    if (stored.pid == identity.pid && start_matches && executable_matches) {
      return true;
    }
    processes.erase(found);  // left by an earlier process with the same id
  }
  if (processes.empty()) {
    launched_.erase(outer);
  }
  return false;
}

bool LaunchedProcessRegistry::has_launched_pid(std::string_view key, std::uint64_t pid) const {
  std::lock_guard lock(mutex_);
  auto outer = launched_.find(key);
  return outer != launched_.end() && outer->second.contains(pid);
}

void LaunchedProcessRegistry::forget_launched_processes(std::string_view key) {
  std::map<std::uint64_t, ProcessIdentity> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  auto outer = launched_.find(key);
  if (outer != launched_.end()) {
    dropped.swap(outer->second);
    launched_.erase(outer);
  }
}

bool LaunchedProcessRegistry::empty() const {
  std::lock_guard lock(mutex_);
  return launched_.empty();
}

}  // namespace zor::driver::core::consent
