#include "platform/sim/internal/system.h"

#include <limits>
#include <mutex>
#include <shared_mutex>

#include "platform/path.h"
#include "platform/sim/fixture_reading.h"

namespace zor::platform::sim {

namespace {

// GetSystemDirectoryW and GetSystemWindowsDirectoryW answer alike.
SystemDirectory directory_call(World& world, Call call, const std::u16string World::*member, std::size_t capacity) {
  CallScope scope(world);
  const auto gate = world.faults.enter(call, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) {
    (void)fail_os(gate.code);
    return {};
  }
  if (gate.kind == FaultOutcome::Kind::null_result) {
    return {};
  }
  std::shared_lock lock(world.mutex);
  const std::u16string& directory = world.*member;
  // The call's UINT: a directory that cannot be measured in it reads as a
  // failure.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (directory.size() >= kLimit) {
    lock.unlock();
    (void)fail_os(os_error::insufficient_buffer);
    return {};
  }
  if (directory.size() + 1 > capacity) {
    return {static_cast<std::uint32_t>(directory.size() + 1), {}};
  }
  return {static_cast<std::uint32_t>(directory.size()), directory};
}

}  // namespace

SystemDirectory SimSystem::system_directory(std::size_t capacity) {
  return directory_call(world_, Call::system_directory, &World::system_directory, capacity);
}

SystemDirectory SimSystem::windows_directory(std::size_t capacity) {
  return directory_call(world_, Call::windows_directory, &World::windows_directory, capacity);
}

OsResult<std::u16string> SimSystem::environment_variable(std::u16string_view name) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_environment_variable, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return std::u16string();
  std::shared_lock lock(world_.mutex);
  const auto found = world_.environment.find(upcase_name(name));
  if (found == world_.environment.end()) {
    lock.unlock();
    return fail_os(os_error::envvar_not_found);
  }
  return found->second.second;
}

std::expected<void, std::string> read_environment_fixture(World& world, const Json& section) {
  using namespace reading;
  constexpr std::size_t kMaxUnits = 32767;
  if (!section.is_array()) return error("environment", "expected an array, found " + type_name(section));
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string path = item("environment", i);
    const Json& entry = section[i];
    if (auto ok = check_fields(entry, path, {"name", "name_units", "value", "value_units"}); !ok) return ok;
    auto name = read_text(entry, "name", "name_units", path);
    if (!name) return std::unexpected(name.error());
    if (!*name) return error(path, "missing field `name`");
    if ((*name)->empty() || (*name)->size() > kMaxUnits || (*name)->find_first_of(u"=") != std::u16string::npos ||
        (*name)->find(u'\0') != std::u16string::npos) {
      return error(path, "a variable's name is 1 to 32767 units without `=` or NUL");
    }
    auto value = read_text(entry, "value", "value_units", path);
    if (!value) return std::unexpected(value.error());
    if (!*value) return error(path, "missing field `value`");
    if ((*value)->size() > kMaxUnits || (*value)->find(u'\0') != std::u16string::npos) {
      return error(path, "a value is at most 32767 units without NUL");
    }
    if (!world.environment.emplace(upcase_name(**name), std::pair{**name, **value}).second) {
      return error(path, "the variable is already set");
    }
  }
  return {};
}

std::uint64_t SimSystem::system_time_precise_as_file_time() { return filetime_of(world_.clock.wall_now()); }

}  // namespace zor::platform::sim

namespace zor::platform {

SystemDirectory System::windows_directory(std::size_t) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return {};
}

}  // namespace zor::platform
