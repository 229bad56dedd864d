#pragma once

// The runtime fixture's services behind the host entries: driver options
// read with no policy configured, a runtime slot of the fixture's own, and
// entry services over them whose executor check passes (a fixture may set
// its own).

#include <expected>
#include <filesystem>
#include <string>

#include "driver/core/manifest/loading.h"
#include "driver/sdk/embedded_driver.h"
#include "driver/sdk/host_entries.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"

namespace zor::driver::sdk::testing {

class HostServicesFixture : public runtime::testing::RuntimeFixture {
 protected:
  HostServicesFixture() {
    entry_services.executor = [] { return std::expected<std::shared_ptr<void>, std::string>{}; };
    entry_services.options = &option_services;
    entry_services.runtime = &services;
    entry_services.slot = &slot;
  }

  // Points the runtime entries (create, list, destroy) at the bodies over
  // the fixture's services.
  void route_runtime_entries(HostRuntimeEntries& entries) {
    entries.create = [this](const unsigned char* ptr, std::size_t len, AbiDriver** out, AbiBuffer* error) {
      // Made over the fixture's services: its teardown is waited for when
      // the fixture goes.
      return abi_create_embedded_runtime_on(entry_services, ptr, len, out, error);
    };
    entries.list = [this](AbiDriver* handle, AbiBuffer* json, AbiBuffer* error) {
      return abi_list_native_tools_on(entry_services, handle, json, error);
    };
    entries.destroy = [](AbiDriver** slot) { abi_destroy_driver_on(slot); };
  }

  static EmbeddedDriverOptions host_options() {
    EmbeddedDriverOptions options;
    options.authorization.allowed_modes = {PermissionMode::standard};
    options.authorization.compatibility_mode = PermissionMode::standard;
    options.authorization.max_session_ttl_seconds = 86400;
    options.authorization.max_idle_ttl_seconds = 3600;
    return options;
  }

  const core::policy::PolicySlot unconfigured_policy = core::policy::PolicyNotConfigured{};
  DriverOptionsServices option_services{
      environment, [this](core::policy::PolicySource) -> const core::policy::PolicySlot& { return unconfigured_policy; },
      [this]() -> const core::authz::PermissionModeOutcome& { return authorization.environment_permission_mode(); },
      [this](const std::filesystem::path& path) {
        return core::manifest::load_capability_manifest(path, *desktop, clock);
      }};
  EmbeddedRuntimeSlot slot;
  HostEntryServices entry_services;
};

}  // namespace zor::driver::sdk::testing
