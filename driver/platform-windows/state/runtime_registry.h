#pragma once

// What a driver build hands the runtime: the tools, and everything the build
// put into process-wide places on the tools' behalf, so that dropping it
// takes all of that back.
//
// Besides the `ToolRegistry` it holds one id list per process-wide registry
// the build wrote to (the session registry's cleanup hooks, start hooks,
// cursor providers and recording providers), the one-shot teardown hooks,
// the handles of the core services the build made, and the two resolver
// slots that core steps consult.
//
// Dropping it, in this order: the tools (every tool object, then the name
// list); the recorder, the optional core handle and the shared cell; every
// id of each list unregistered from its registry, one registry after
// another, each taking that registry's lock once per id and no other lock;
// the teardown hooks, each taken out of its slot, run once and freed, in
// list order; then the capture registry, the core records and the resolver
// slots. A second runtime's entries in the same registries stay.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/capture/registry.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::platform_windows::state {

// The runtime's record: its identifier (a 36-character version-4 UUID text)
// and the host's handler, which only the host interprets.
struct RuntimeRecord {
  std::string runtime_id;
  std::shared_ptr<void> host_handler;
};

// The core's per-runtime records that a session's end clears: the processes
// the runtime launched (what standard mode lets `kill_app` end), the
// operator-consent state (approval cache and confirmation channel) and the
// browser store (the targets, tabs and page refs the browser tools minted).
// The build creates them and names them in the core's "session_state" hook;
// the runtime's calls read them through its driver context.
struct CoreSessionRecords {
  std::shared_ptr<core::consent::LaunchedProcessRegistry> launched_processes;
  std::shared_ptr<core::consent::ConsentState> consent;
  std::shared_ptr<core::browser::BrowserStore> browser_store;
};

// The registries' ids, each list in the order the build registered.
struct ProcessRegistryIds {
  std::vector<std::uint64_t> session_end_hooks;
  std::vector<std::uint64_t> session_start_hooks;
  std::vector<std::uint64_t> cursor_status_providers;
  std::vector<std::uint64_t> recording_providers;
};

using TeardownHook = std::function<void()>;

struct TokenTarget {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  bool operator==(const TokenTarget&) const = default;
};
// The call's arguments to the process and window its element token points
// into.
using ElementTokenTargetResolver = std::function<std::optional<TokenTarget>(const Json& arguments)>;
// A window to the process that owns its content.
using WindowOwnerResolver = std::function<std::optional<std::uint32_t>(std::uint64_t pid, std::uint64_t window_id)>;

class RuntimeToolRegistry {
 public:
  // `sessions` is where the build registered its entries; it outlives this.
  explicit RuntimeToolRegistry(core::session::SessionRegistry& sessions);
  ~RuntimeToolRegistry();
  RuntimeToolRegistry(const RuntimeToolRegistry&) = delete;
  RuntimeToolRegistry& operator=(const RuntimeToolRegistry&) = delete;

  core::session::SessionRegistry& sessions() const { return sessions_; }

  // The tools by name, in registration order. The runtime may add its own
  // after the build; nothing else keeps a strong reference.
  std::shared_ptr<core::tool::ToolRegistry> tools = std::make_shared<core::tool::ToolRegistry>();

  ProcessRegistryIds ids;
  // Run once each, in order, when the registry is dropped; a slot already
  // emptied is skipped.
  std::vector<std::optional<TeardownHook>> teardown_hooks;

  // The core services the build made.
  std::shared_ptr<core::capture::CaptureRegistry> capture_registry;
  std::shared_ptr<core::recording::TrajectoryRecorder> recorder;
  // Where the batch and script tools find the registry they belong to.
  std::shared_ptr<core::tool::RegistrySlot> shared_cell;
  std::shared_ptr<const RuntimeRecord> runtime_record;
  std::shared_ptr<const CoreSessionRecords> session_records;
  // What the browser tools share; its session end holds it weakly.
  std::shared_ptr<core::browser::BrowserToolState> browser_state;
  // An optional handle of the core, released with the recorder.
  std::shared_ptr<void> core_handle;

  std::shared_ptr<const ElementTokenTargetResolver> element_token_target_resolver;
  std::shared_ptr<const WindowOwnerResolver> window_owner_resolver;

  // Runs the teardown hooks now (the drop does it too): each slot is emptied
  // before its hook runs.
  void run_teardown_hooks();

 private:
  core::session::SessionRegistry& sessions_;
};

}  // namespace zor::driver::platform_windows::state
