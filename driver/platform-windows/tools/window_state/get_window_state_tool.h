#pragma once

// The Windows `get_window_state` tool: one read of one window of one
// process. It walks the window's accessibility tree within an element, depth
// and time budget, captures a screenshot of the same window, publishes the
// read as the calling session's current snapshot of the window (the element
// tokens it prints) and the screenshot as a capture later actions can name,
// and answers with the tree text, the image (or the file it wrote) and the
// structured window state.
//
// A call runs its steps strictly in order and waits for one blocking step
// at a time on the platform's clock: the window lookup and the process name
// (bounded only by the call's own deadline), the walk (`timeout_ms` + 500
// ms) and the capture (4 s). A step whose time runs out is abandoned, not
// stopped: it runs to its end on its own thread and its answer is dropped.
// An abandoned walk becomes a tree text saying that the provider did not
// answer, an abandoned capture a result without an image.
//
// Observation-only reads (`display_only`, and the private
// `_observation_only` of `verify_state`) publish nothing: no snapshot, no
// capture, and their result skips the window-state composition.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/tool.h"
#include "driver/core/window_state/compose.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/window_state/screenshot_job.h"
#include "driver/platform-windows/tools/window_state/tree_walk_job.h"
#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::window_state {

inline constexpr std::uint64_t kMinWalkTimeoutMs = 100;
inline constexpr std::uint64_t kMaxWalkTimeoutMs = 120000;
inline constexpr std::uint64_t kDefaultWalkTimeoutMs = 1000;
// What the walk step is given beyond the walk's own budget.
inline constexpr std::chrono::milliseconds kWalkGrace{500};
inline constexpr std::chrono::seconds kCaptureDeadline{4};

// The tool's published definition, built on first use.
const core::tool::ToolDefinition& get_window_state_definition();

// The first checks of a call, before any desktop call.
struct WindowStateTarget {
  std::uint32_t pid = 0;
  platform::WindowId window;
  bool display_only = false;
};

// "display_only requires include_accessibility_tree:false" (`display_only`
// true without `include_accessibility_tree` exactly false); "Missing
// required integer field pid." (missing, not a JSON integer, or outside 0
// to 4294967295: a pid is never narrowed to another process's); "Missing
// required integer field window_id. …" (missing, negative or not an
// integer).
std::expected<WindowStateTarget, std::string> read_window_state_target(const Json& arguments);

// The rest of the arguments and what the call derives from them.
struct WindowStateOptions {
  std::uint32_t screenshot_limit = 0;  // the long edge; 0 keeps the captured size
  bool full_output = false;
  core::window_state::TreeFormat tree_format = core::window_state::TreeFormat::markdown;
  std::optional<std::string> since;
  bool verbose = false;
  bool include_tree = true;
  std::optional<std::string> query;
  std::optional<std::string> session_id;
  std::optional<std::string> out_file;
  bool display_only = false;
  bool observation_only = false;
  std::uint64_t max_elements = 0;
  std::uint64_t max_depth = 0;
  std::uint64_t timeout_ms = kDefaultWalkTimeoutMs;
  bool include_screenshot = true;
  // A screenshot is taken (or an out file forces one).
  bool capture_wanted = true;

  // How long the call waits for the walk: `timeout_ms` + 500 ms.
  std::chrono::milliseconds walk_deadline() const {
    return std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms)) + kWalkGrace;
  }
};

// Reads the arguments after the window lookup, in the call's order, with
// `configured_limit` the capture settings' `max_image_dimension`. Fails with
// the range text of `max_image_dimension`, the `tree_format` texts, the
// `since` text or the nothing-to-return text.
std::expected<WindowStateOptions, std::string> read_window_state_options(const Json& arguments,
                                                                         std::uint32_t configured_limit,
                                                                         bool display_only);

// What a call gathered for its result.
struct WindowStateRead {
  WindowStateTarget target;
  WindowStateOptions options;
  std::string title;
  win32::WindowBounds bounds;
  std::optional<std::string> app_name;
  std::optional<TreeWalkOutcome> walk;  // none without the tree
  ScreenshotJobOutcome screenshot;
  // The snapshot records the read's publication replaced or evicted, handed
  // to the store's releaser with the walk's records after the composition.
  std::vector<core::snapshot::SnapshotRecord> departed;
};

// What a call stands on. The jobs are replaceable for tests (empty: the
// real ones); `stores` replaces the process's window-state stores.
struct GetWindowStateEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  std::function<TreeWalkOutcome(platform::Platform&, const TreeWalkRequest&)> walk;
  std::function<std::expected<ScreenshotJobOutcome, std::string>(platform::Platform&, const ScreenshotJobRequest&)>
      capture;
  std::optional<core::window_state::WindowStateStores> stores;
};

// The walk result of a walk that did not answer in time: the text naming
// the window (lower-case hexadecimal) and its class, no rows, not complete,
// a timeout report with `elapsed_ms`.
TreeWalkOutcome unanswered_walk_outcome(platform::WindowId window, std::string_view class_name,
                                        std::uint64_t timeout_ms, std::uint64_t elapsed_ms);

// Builds the answer from what the call gathered: the text items, the
// structured window state, the snapshot and the capture it publishes.
contract::ToolResult compose_window_state_result(const GetWindowStateEnv& env, const core::tool::CallContext& context,
                                                 const Json& arguments, WindowStateRead& read);

contract::ToolResult get_window_state_run(const GetWindowStateEnv& env, const core::tool::CallContext& context,
                                          const Json& arguments);

class GetWindowStateTool final : public core::tool::Tool {
 public:
  explicit GetWindowStateTool(GetWindowStateEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return get_window_state_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return get_window_state_run(env_, context, arguments);
  }

 private:
  GetWindowStateEnv env_;
};

// The build's factory (it needs the desktop and the driver state). The window
// read holds the driver state (snapshot store, capture settings, capture
// registry).
std::unique_ptr<core::tool::Tool> make_get_window_state_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::window_state
