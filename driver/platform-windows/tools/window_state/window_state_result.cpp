// The answer of a window read: the text items, the structured window state,
// and the two publications (the session's snapshot of the window, the
// screenshot's capture). The snapshot store's lock is taken only inside its
// own operations; every text is formatted after they return.

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "driver/core/capture/registry.h"
#include "driver/core/window_state/screenshot_frames.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/steps/observation_rows.h"
#include "driver/core/window_state/truncation.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "driver/platform-windows/tools/window_state/element_rows.h"
#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"
#include "driver/platform-windows/win32/launch_command.h"
#include "driver/platform-windows/win32/process_table.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

using contract::ContentItem;
using contract::TextContent;
using contract::ToolResult;

constexpr std::string_view kNote =
    "Prefer `elements` \u2014 `tree_markdown` will continue to work but new fields will only be added to the "
    "structured side. Issue #22865: use `max_elements` / `max_depth` to bound the UIA walk on apps with very large "
    "trees.";
constexpr std::string_view kMsaaReason =
    "msaa_fallback_partial: the UIA provider was unavailable and Zor Driver used a partial MSAA tree. Treat it as "
    "discovery evidence only; it cannot prove checked state.";
constexpr std::string_view kEmptyReason =
    "ax_tree_empty: the UIA walk returned no actionable elements. The window may be a non-UIA surface "
    "(canvas/WebGL/custom-drawn) or its accessibility tree was not ready (Chromium/Electron require a UIA-enable + "
    "settle). Do not treat element data as authoritative \u2014 re-snapshot if the app just launched, otherwise "
    "switch to the visual path.";
constexpr std::string_view kEscalationReason =
    "non-AX surface \u2014 act by pixel (x,y) off the screenshot in this response (an element px action).";
constexpr std::string_view kChromiumCoverage = "not_observable_in_window_scope";
// More than the keys a window state can hold.
constexpr std::size_t kStructuredKeys = 64;

void add_text(std::vector<ContentItem>& content, std::string text) {
  content.emplace_back(TextContent{std::move(text), std::nullopt});
}

bool has_image(const ScreenshotJobOutcome& shot) { return shot.image.has_value(); }

// Screenshot pixels per window pixel, as the snapshot store keeps a frame's
// scale (the pixel actions divide by it); 1 without a downsized image.
double store_frame_scale(const ScreenshotJobOutcome& shot) {
  if (!has_image(shot) || shot.captured_width == 0) return 1;
  const double scale = static_cast<double>(shot.returned_width) / shot.captured_width;
  return std::isfinite(scale) && scale > 0 ? scale : 1;
}

core::snapshot::FrameInput frame_input(const ScreenshotJobOutcome& shot) {
  return core::snapshot::FrameInput{.screenshot_taken = has_image(shot),
                                    .scale = store_frame_scale(shot),
                                    .window_width = static_cast<double>(shot.captured_width),
                                    .window_height = static_cast<double>(shot.captured_height)};
}

std::size_t indexed_rows(const std::vector<uia::UiaElementRecord>& records) {
  std::size_t count = 0;
  for (const auto& record : records) {
    if (record.element_index) ++count;
  }
  return count;
}

bool any_msaa_row(const std::vector<uia::UiaElementRecord>& records) {
  for (const auto& record : records) {
    if (std::holds_alternative<platform::AccessibleRef>(record.element)) return true;
  }
  return false;
}

Json bounds_object(const win32::WindowBounds& bounds) {
  Json object = Json::object();
  object["x"] = bounds.x;
  object["y"] = bounds.y;
  object["width"] = bounds.width;
  object["height"] = bounds.height;
  return object;
}

std::string id_list(const std::vector<std::uint32_t>& numbers, Json& ids) {
  std::string joined;
  for (const std::uint32_t number : numbers) {
    std::string id = core::snapshot::format_snapshot_id(number);
    if (!joined.empty()) joined += ", ";
    joined += id;
    ids.push_back(std::move(id));
  }
  return joined;
}

}  // namespace

ToolResult compose_window_state_result(const GetWindowStateEnv& env, const core::tool::CallContext& context,
                                       const Json& arguments, WindowStateRead& read) {
  platform::Platform& platform = *env.platform;
  const WindowStateOptions& o = read.options;
  const std::uint32_t pid = read.target.pid;
  const platform::WindowId window = read.target.window;
  const auto store_pid = static_cast<std::int32_t>(pid);
  const ScreenshotJobOutcome& shot = read.screenshot;
  core::snapshot::SnapshotStore* store =
      env.state && env.state->snapshot_store ? env.state->snapshot_store.get() : nullptr;

  std::vector<ContentItem> content;
  Json structured = Json::object();
  // Room for every key the result and its composition add: an object's
  // members are a vector of pairs with a const key, which grows by copying
  // them, the element and observation arrays with them.
  structured.get_ref<Json::object_t&>().reserve(kStructuredKeys);
  structured["window_id"] = window.value;
  structured["pid"] = pid;

  std::optional<std::uint32_t> published;
  std::vector<std::uint32_t> invalidated;

  if (read.walk) {
    TreeWalkOutcome& walk = *read.walk;
    const std::vector<uia::UiaElementRecord>& records = walk.walk.elements;
    const std::size_t element_count = indexed_rows(records);
    const auto note = core::window_state::describe_partial_tree(walk.truncation);

    std::string header = "window_id=" + std::to_string(window.value) + " pid=" + std::to_string(pid) +
                         " elements=" + std::to_string(element_count) + "\n";
    if (note) {
      header += *note;
      header += '\n';
    }
    header += '\n';
    header += walk.walk.tree_text;
    add_text(content, std::move(header));

    structured["element_count"] = element_count;
    structured["elements_complete"] = walk.walk.elements_complete && !o.observation_only;
    // The tree text moves into its key; a query reads it there.
    structured["tree_markdown"] = std::move(walk.walk.tree_text);
    const auto tree_text = [&structured]() -> const std::string& {
      return structured.find("tree_markdown")->get_ref<const std::string&>();
    };
    core::window_state::format_tree_truncation(walk.truncation, structured);

    if (!o.observation_only && store != nullptr) {
      if (auto recorded =
              store->record_window_snapshot(store_pid, window.value, std::move(walk.rows), o.session_id,
                                            frame_input(shot), &read.departed)) {
        published = recorded->snapshot_number;
        invalidated = std::move(recorded->retired);
      }
    } else {
      walk.rows.clear();
    }

    // A markdown read that is not full drops the element objects and the
    // observations in the composition: only their count is made then.
    const bool rows_dropped =
        !o.observation_only && !o.full_output && o.tree_format == core::window_state::TreeFormat::markdown;
    if (rows_dropped) {
      std::size_t returned = element_count;
      if (o.query) {
        std::vector<Json> indices;
        indices.reserve(element_count);
        for (const auto& record : records) {
          if (record.element_index) indices.push_back(Json{{"element_index", *record.element_index}});
        }
        returned = core::steps::keep_elements_listed_in_tree(std::move(indices), true, tree_text()).size();
      }
      structured["total_element_count"] = element_count;
      structured["returned_element_count"] = returned;
    } else {
      std::vector<Json> rows = window_element_json_rows(records, published);
      if (o.query) {
        rows = core::steps::keep_elements_listed_in_tree(std::move(rows), true, tree_text());
      }
      Json elements = Json::array();
      elements.get_ref<Json::array_t&>() = std::move(rows);
      if (has_image(shot) && shot.captured_width != 0) {
        const platform::Point origin = capture_point_to_screen(platform, window, platform::Point{0, 0});
        elements = core::window_state::scale_screenshot_frames(std::move(elements), origin.x, origin.y,
                                                        static_cast<double>(shot.returned_width) / shot.captured_width);
      }
      structured["total_element_count"] = element_count;
      structured["returned_element_count"] = elements.size();
      structured["elements"] = std::move(elements);

      core::steps::serialize_window_observations(
          structured, window_observation_rows(records),
          o.query ? std::optional<std::string_view>(*o.query) : std::nullopt);
    }
    if (published) structured["snapshot_id"] = core::snapshot::format_snapshot_id(*published);
    structured["_note"] = kNote;

    if (any_msaa_row(records)) {
      structured["degraded"] = true;
      structured["degraded_reason"] = kMsaaReason;
    } else if (element_count == 0 && !note) {
      structured["degraded"] = true;
      structured["degraded_reason"] = kEmptyReason;
      Json escalation = Json::object();
      escalation["recommended"] = "px";
      escalation["reason"] = kEscalationReason;
      structured["escalation"] = std::move(escalation);
    } else if (element_count == 0) {
      structured["degraded"] = true;
      structured["degraded_reason"] = *note;
    }
  }

  // A screenshot-only read refreshes the pixel frame of the session's
  // current snapshot of the window, or records a snapshot without rows.
  if (!published && has_image(shot) && !o.observation_only && store != nullptr) {
    const std::optional<std::string_view> session =
        o.session_id ? std::optional<std::string_view>(*o.session_id) : std::nullopt;
    const core::snapshot::FrameInput frame = frame_input(shot);
    if (const auto kept = store->refresh_snapshot_frame(store_pid, window.value, session, frame.scale,
                                                        frame.window_width, frame.window_height)) {
      const std::string id = core::snapshot::format_snapshot_id(*kept);
      add_text(content, "Screenshot only: snapshot " + id + " keeps its rows, and its element_tokens (" + id +
                            ":N) stay valid.");
      structured["snapshot_id"] = id;
      structured["screenshot_refreshed_snapshot"] = true;
    } else if (auto recorded = store->record_window_snapshot(store_pid, window.value, {}, o.session_id, frame, &read.departed)) {
      invalidated = std::move(recorded->retired);
    }
  }

  if (!invalidated.empty()) {
    Json ids = Json::array();
    const std::string joined = id_list(invalidated, ids);
    add_text(content, "Invalidated snapshots " + joined + ": their element_tokens are stale.");
    structured["invalidated_snapshot_ids"] = std::move(ids);
  }

  if (!has_image(shot)) {
    if (shot.unavailable) {
      add_text(content, "screenshot unavailable: " + *shot.unavailable);
      structured["screenshot_error"] = *shot.unavailable;
    }
  } else {
    std::optional<std::string> capture_id;
    const core::capture::CaptureRegistry* registry_view =
        env.state && env.state->capture_registry ? env.state->capture_registry.get() : nullptr;
    if (!o.observation_only && registry_view != nullptr) {
      const auto scale =
          capture_scale(shot.returned_width, shot.returned_height, shot.captured_width, shot.captured_height);
      if (!scale) return contract::tool_error_result_from_string("Window capture geometry is invalid: " + scale.error());
      const core::capture::CaptureGeometry geometry{.x_scale = scale->horizontal,
                                                    .y_scale = scale->vertical,
                                                    .encoded_width = scale->returned_width,
                                                    .encoded_height = scale->returned_height,
                                                    .native_width = scale->captured_width,
                                                    .native_height = scale->captured_height};
      auto registered = env.state->capture_registry->register_capture(
          arguments, *shot.image, core::capture::CaptureTarget::window(pid, window.value), geometry, context.deadline,
          context.stop);
      if (!registered) {
        return contract::tool_error_result_from_string(
            "Window capture publication failed: " +
            std::string(core::capture::capture_registry_error_display(registered.error())));
      }
      capture_id = std::move(*registered);
    }
    if (shot.base64_image) {
      content.push_back(contract::new_png_image_content(*shot.base64_image));
    } else if (shot.written_path) {
      add_text(content, "window_id=" + std::to_string(window.value) + " pid=" + std::to_string(pid) +
                            " size=" + std::to_string(shot.returned_width) + "x" +
                            std::to_string(shot.returned_height) + " screenshot written to " + *shot.written_path);
    }
    structured["screenshot_width"] = shot.returned_width;
    structured["screenshot_height"] = shot.returned_height;
    core::window_state::add_frame_scale(structured, shot.returned_width, shot.captured_width);
    structured["screenshot_mime_type"] = "image/png";
    if (capture_id) structured["capture_id"] = *capture_id;
    if (shot.written_path) structured["screenshot_file_path"] = *shot.written_path;
  }

  if (!read.title.empty()) structured["window_title"] = read.title;
  structured["window_bounds"] = bounds_object(read.bounds);
  if (read.app_name && !read.app_name->empty()) structured["app_name"] = *read.app_name;
  core::window_state::add_coordinate_frame_note(structured);

  for (const auto& process : win32::snapshot_process_table(platform)) {
    if (process.pid != pid || process.name.empty()) continue;
    if (win32::is_chromium_browser_target(process.name)) {
      core::window_state::window_state_effect_notes(structured, kChromiumCoverage);
    }
    break;
  }

  if (content.empty()) {
    return contract::tool_result_set_structured(
        contract::tool_error_result_from_string(
            "No content produced for window_id " + std::to_string(window.value) +
            ": the accessibility tree was skipped (include_accessibility_tree:false) and no screenshot was returned."),
        std::move(structured));
  }
  if (o.display_only) core::window_state::window_state_display_only_note(structured);
  if (!o.observation_only) {
    const core::window_state::WindowStateRequestFlags flags{.since = o.since,
                                                            .verbose = o.verbose,
                                                            .full_output = o.full_output,
                                                            .include_accessibility_tree = o.include_tree,
                                                            .tree_format = o.tree_format};
    const core::window_state::WindowReadContext scope{
        .scope = {.max_depth = o.max_depth, .query = o.query, .max_elements = o.max_elements},
        .window = {.pid = pid, .window_id = window.value}};
    if (env.stores) {
      core::window_state::compose_window_state_output(flags, scope, content, structured, *env.stores);
    } else {
      core::window_state::compose_window_state_output(flags, scope, content, structured);
    }
  }
  ToolResult result;
  result.content = std::move(content);
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::platform_windows::tools::window_state
