#pragma once

// The C entries that create, list and release the embedded runtime, and
// what the SDK reaches them through: the entries' services over the
// process's executor, runtime services and runtime slot, and the three
// entries as the SDK's `HostRuntimeEntries`.

#include "driver/sdk/c_api/executor.h"
#include "driver/sdk/embedded_driver.h"
#include "driver/sdk/host_entries.h"

namespace zor::driver::sdk::c_api {

// The executor check over `cell`: a lease on its executor (created on
// first use), or the text of status 3.
AbiExecutorCheck abi_executor_check(AbiExecutorCell& cell);

// The process's: the executor check over the process's ABI executor cell;
// every other service is the process's own.
const HostEntryServices& process_host_entry_services();

// `sdk_abi_create_embedded_runtime`, `sdk_abi_list_native_tools` and
// `sdk_abi_destroy_driver`; the session entries, `sdk_abi_call`,
// `sdk_abi_cancel` and `sdk_abi_operation_release`.
const HostRuntimeEntries& process_host_runtime_entries();

}  // namespace zor::driver::sdk::c_api
