#pragma once

// The system facts of the simulated desktop: the system directory, as the
// fixture's `desktop.system_directory` gives it, and the environment
// variables of the fixture's `environment` section.

#include <expected>
#include <string>

#include "common/json.h"
#include "platform/sim/world.h"
#include "platform/system.h"

namespace zor::platform::sim {

class SimSystem final : public System {
 public:
  explicit SimSystem(World& world) : world_(world) {}

  SystemDirectory system_directory(std::size_t capacity) override;
  // Fault-plan call "windows_directory"; the fixture's
  // `desktop.windows_directory` ("C:\\Windows" unless given).
  SystemDirectory windows_directory(std::size_t capacity) override;
  // Fault-plan call "get_environment_variable" (`fail`: that code, `null`:
  // an empty value).
  OsResult<std::u16string> environment_variable(std::u16string_view name) override;
  // Fault-plan call "reg_get_value" (`fail`: that code, `null`: 0); the
  // fixture's `registry`.
  OsResult<std::uint32_t> registry_dword(RegistryRoot root, std::u16string_view subkey,
                                         std::u16string_view value) override;
  // The desktop clock's wall time.
  std::uint64_t system_time_precise_as_file_time() override;

 private:
  World& world_;
};

// A registry value's key in `World::registry`: the root, the key's path and
// the value's name, upper-cased.
std::u16string registry_key(RegistryRoot root, std::u16string_view subkey, std::u16string_view value);

// The fixture's "registry" section: an array of values, each `key` (the
// full path from "HKEY_CURRENT_USER\\" or "HKEY_LOCAL_MACHINE\\", at most
// 255 units a name, 32767 in all), `value` (its name, at most 16383 units;
// empty for the key's default value) and either `dword` (0 to 4294967295)
// or `text` (a value of another type); each value once, at most 256.
std::expected<void, std::string> read_registry_fixture(World& world, const Json& section);

// The fixture's "environment" section: an array of variables, each `name`
// (or `name_units`; not empty, no "=", no NUL, each name once ignoring case)
// and `value` (or `value_units`, for a value that is not valid Unicode; no
// NUL), at most 32767 units each.
std::expected<void, std::string> read_environment_fixture(World& world, const Json& section);

}  // namespace zor::platform::sim
