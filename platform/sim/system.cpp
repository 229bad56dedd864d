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

std::u16string registry_key(RegistryRoot root, std::u16string_view subkey, std::u16string_view value) {
  std::u16string key = root == RegistryRoot::current_user ? u"HKCU" : u"HKLM";
  key += u'\0';
  key += upcase_name(subkey);
  key += u'\0';
  key += upcase_name(value);
  return key;
}

OsResult<std::uint32_t> SimSystem::registry_dword(RegistryRoot root, std::u16string_view subkey,
                                                 std::u16string_view value) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::reg_get_value, std::nullopt);
  // The registry answers its code and leaves the last error as it was.
  if (gate.kind == FaultOutcome::Kind::fail) return std::unexpected(OsError{gate.code});
  if (gate.kind == FaultOutcome::Kind::null_result) return 0u;
  std::shared_lock lock(world_.mutex);
  const auto found = world_.registry.find(registry_key(root, subkey, value));
  if (found == world_.registry.end()) return std::unexpected(OsError{os_error::file_not_found});
  if (!found->second) return std::unexpected(OsError{os_error::unsupported_type});
  return *found->second;
}

std::expected<void, std::string> read_registry_fixture(World& world, const Json& section) {
  using namespace reading;
  constexpr std::size_t kMaxValues = 256;
  constexpr std::size_t kMaxKeyUnits = 32767;
  constexpr std::size_t kMaxNameUnits = 255;
  constexpr std::size_t kMaxValueNameUnits = 16383;
  if (!section.is_array()) return error("registry", "expected an array, found " + type_name(section));
  if (section.size() > kMaxValues) return error("registry", "more than 256 values");
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string path = item("registry", i);
    const Json& entry = section[i];
    if (auto ok = check_fields(entry, path, {"key", "value", "dword", "text"}); !ok) return ok;
    auto key = read_text(entry, "key", "key_units", path);
    if (!key) return std::unexpected(key.error());
    if (!*key) return error(path, "missing field `key`");
    std::u16string_view rest = **key;
    RegistryRoot root = RegistryRoot::current_user;
    if (rest.starts_with(u"HKEY_CURRENT_USER\\")) {
      rest.remove_prefix(18);
    } else if (rest.starts_with(u"HKEY_LOCAL_MACHINE\\")) {
      root = RegistryRoot::local_machine;
      rest.remove_prefix(19);
    } else {
      return error(member(path, "key"), "a key starts with HKEY_CURRENT_USER\\ or HKEY_LOCAL_MACHINE\\");
    }
    if (rest.empty() || rest.size() > kMaxKeyUnits || rest.find(u'\0') != std::u16string_view::npos) {
      return error(member(path, "key"), "a key's path is 1 to 32767 units without NUL");
    }
    for (std::size_t from = 0; from <= rest.size();) {
      const std::size_t to = std::min(rest.find(u'\\', from), rest.size());
      if (to == from || to - from > kMaxNameUnits) return error(member(path, "key"), "a key's names are 1 to 255 units");
      from = to + 1;
    }
    auto name = read_text(entry, "value", "value_units", path);
    if (!name) return std::unexpected(name.error());
    if (!*name) return error(path, "missing field `value`");
    if ((*name)->size() > kMaxValueNameUnits || (*name)->find(u'\0') != std::u16string::npos) {
      return error(member(path, "value"), "a value's name is at most 16383 units without NUL");
    }
    const Json* dword = find(entry, "dword");
    const Json* text = find(entry, "text");
    if ((dword == nullptr) == (text == nullptr)) return error(path, "a value has either `dword` or `text`");
    std::optional<std::uint32_t> held;
    if (dword != nullptr) {
      const bool fits = dword->is_number_unsigned() ? dword->get<std::uint64_t>() <= 0xFFFFFFFFu
                        : dword->is_number_integer() && dword->get<std::int64_t>() >= 0 &&
                              dword->get<std::int64_t>() <= 0xFFFFFFFF;
      if (!fits) return error(member(path, "dword"), "expected 0 to 4294967295");
      held = static_cast<std::uint32_t>(dword->get<std::uint64_t>());
    } else if (!text->is_string()) {
      return error(member(path, "text"), "expected a string");
    }
    if (!world.registry.emplace(registry_key(root, rest, **name), held).second) {
      return error(path, "the value is already set");
    }
  }
  return {};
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
