#include "driver/contract/windows/window_state.h"

#include <cmath>

#include "driver/contract/schema.h"
#include "driver/contract/windows/fields.h"

namespace zor::driver::contract::windows {
namespace {

using schema::admit_null;
using schema::array_of;
using schema::nullable;
using schema::unsigned_integer;

const Record<WindowStateOutput>& state_record() {
  using R = WindowStateOutput;
  const auto text = [](std::string_view name, std::optional<std::string> R::*member) {
    return fields::optional(name, member, read_string, true);
  };
  const auto flag = [](std::string_view name, std::optional<bool> R::*member) {
    return fields::optional(name, member, read_bool, true);
  };
  const auto count = [](std::string_view name, std::optional<std::uint64_t> R::*member) {
    return fields::optional(name, member, read_u64, true);
  };
  static const Record<R> record(
      "WindowStateOutput",
      {fields::required("pid", &R::pid, read_u32),
       fields::required("window_id", &R::window_id, read_u64),
       text("snapshot_id", &R::snapshot_id),
       text("app_name", &R::app_name),
       text("window_title", &R::window_title),
       text("tree_markdown", &R::tree_markdown),
       fields::optional_records("elements", &R::elements, window_element_record(), true),
       fields::optional_records("observations", &R::observations, window_observation_record(), true),
       flag("observations_truncated", &R::observations_truncated),
       count("element_count", &R::element_count),
       count("total_element_count", &R::total_element_count),
       count("returned_element_count", &R::returned_element_count),
       count("filtered_element_count", &R::filtered_element_count),
       flag("elements_complete", &R::elements_complete),
       flag("degraded", &R::degraded),
       text("degraded_reason", &R::degraded_reason),
       flag("truncated", &R::truncated),
       text("truncation_reason", &R::truncation_reason),
       text("truncation_hint", &R::truncation_hint),
       text("tree_format", &R::tree_format),
       text("since", &R::since),
       text("since_status", &R::since_status),
       text("tree_diff", &R::tree_diff),
       fields::optional("screenshot_width", &R::screenshot_width, read_u32, true),
       fields::optional("screenshot_height", &R::screenshot_height, read_u32, true),
       fields::optional("screenshot_scale", &R::screenshot_scale, read_f64, true),
       text("screenshot_mime_type", &R::screenshot_mime_type),
       text("screenshot_file_path", &R::screenshot_file_path),
       flag("screenshot_frame_valid", &R::screenshot_frame_valid),
       fields::optional("window_bounds", &R::window_bounds, deserialize_window_bounds, true)});
  return record;
}

}  // namespace

Json get_window_state_input_json_schema() {
  using schema::described;
  return schema::ObjectSchema()
      .deny_unknown()
      .required("pid", pid_schema())
      .required("window_id", positive_integer_schema())
      .optional("session", string_schema())
      .optional("query", string_schema())
      .optional("include_accessibility_tree", bool_schema())
      .optional("include_screenshot", bool_schema())
      .optional("screenshot_out_file", string_schema())
      .optional("max_elements", positive_integer_schema())
      .optional("max_depth", positive_integer_schema())
      .optional("max_dimension", positive_integer_schema())
      .optional("max_image_dimension",
                described(nonnegative_integer_schema(),
                          "Optional per-call long-edge ceiling. Zero requests native resolution;\n"
                          "omit it to preserve the configured session or global behavior."))
      .optional("timeout_ms", described(timeout_ms_schema(),
                                        "Wall-clock budget for the accessibility walk in milliseconds\n"
                                        "(default 1000 on every platform). A walk that runs out returns a\n"
                                        "partial tree flagged `truncated` rather than failing."))
      .optional("tree_format", described(tree_format_schema(),
                                         "Tree representation to return: `markdown` (default), `elements`, or\n"
                                         "`both`."))
      .optional("since", described(string_schema(), "Return only what changed since this earlier `snapshot_id`."))
      .optional("verbose", described(bool_schema(), "Include `_note` and the full `background_input` report."))
      .optional("full_output", described(bool_schema(),
                                         "Restore the previous full response (both representations, all\n"
                                         "metadata, platform walk limits)."))
      .build();
}

Read<WindowStateOutput> read_window_state_output(const Json& value) { return state_record().read(value); }

namespace {

// The four rules over the members they look at; `element_rows` is the length
// of `elements` when it was given.
Verdict window_state_rules(const WindowStateOutput& output, std::optional<std::size_t> element_rows) {
  const auto& width = output.screenshot_width;
  const auto& height = output.screenshot_height;
  if (width.has_value() != height.has_value() || (width && (*width == 0 || *height == 0))) {
    return std::unexpected(std::string("screenshot dimensions must be a positive width/height pair"));
  }
  if (output.screenshot_scale && !(std::isfinite(*output.screenshot_scale) && *output.screenshot_scale > 0)) {
    return std::unexpected(std::string("screenshot_scale must be finite and positive"));
  }
  if (element_rows && output.returned_element_count && *element_rows != *output.returned_element_count) {
    return std::unexpected(std::string("returned_element_count does not match elements"));
  }
  if (output.returned_element_count && output.total_element_count &&
      *output.returned_element_count > *output.total_element_count) {
    return std::unexpected(std::string("returned_element_count exceeds total_element_count"));
  }
  return {};
}

}  // namespace

Verdict check_window_state_output(const WindowStateOutput& output) {
  return window_state_rules(output,
                            output.elements ? std::optional<std::size_t>(output.elements->size()) : std::nullopt);
}

// Checked without building the rows: only the scalars the rules look at are
// kept, and the row count is the checked list's length.
Verdict validate_get_window_state_output(const Json& value) {
  const auto& record = state_record();
  static const std::uint64_t keep = record.field_mask(
      {"screenshot_width", "screenshot_height", "screenshot_scale", "returned_element_count", "total_element_count"});
  WindowStateOutput kept;
  if (auto failure = record.check_keeping(value, kept, keep)) {
    return std::unexpected(std::move(*failure));
  }
  const Json* elements = record.given(value, "elements");
  return window_state_rules(kept, elements != nullptr && elements->is_array()
                                      ? std::optional<std::size_t>(elements->size())
                                      : std::nullopt);
}

Json window_state_output_json_schema() {
  using schema::described;
  return schema::ObjectSchema()
      .required("pid", unsigned_integer())
      .required("window_id", unsigned_integer())
      .optional("snapshot_id", nullable("string"))
      .optional("app_name", nullable("string"))
      .optional("window_title", nullable("string"))
      .optional("tree_markdown", nullable("string"))
      .optional("elements", admit_null(array_of(window_element_json_schema())))
      .optional("observations", described(admit_null(array_of(window_observation_json_schema())),
                                          "Display-only rows of the same walk. Absent means the platform did not\n"
                                          "observe them, never that the window has none."))
      .optional("observations_truncated",
                described(nullable("boolean"), "True when `observations` stopped at its row cap."))
      .optional("element_count", admit_null(unsigned_integer()))
      .optional("total_element_count", admit_null(unsigned_integer()))
      .optional("returned_element_count", admit_null(unsigned_integer()))
      .optional("filtered_element_count", admit_null(unsigned_integer()))
      .optional("elements_complete", nullable("boolean"))
      .optional("degraded", nullable("boolean"))
      .optional("degraded_reason", nullable("string"))
      .optional("truncated", nullable("boolean"))
      .optional("truncation_reason", nullable("string"))
      .optional("truncation_hint",
                described(nullable("string"),
                          "Plain-language line saying the tree was cut at `max_elements` and how\nto read more."))
      .optional("tree_format", described(nullable("string"), "Which representation this response carries."))
      .optional("since", described(nullable("string"), "The `since` snapshot_id the caller asked to diff against."))
      .optional("since_status",
                described(nullable("string"),
                          "`diff`, `no_change`, or the reason a full read was returned instead\n"
                          "(`unknown_snapshot`, `other_window`, `view_changed`, `too_much_changed`,\n"
                          "`diff_too_large`, `no_snapshot`)."))
      .optional("tree_diff",
                described(nullable("string"), "Added/changed/removed rows against `since`, one per line."))
      .optional("screenshot_width", admit_null(unsigned_integer()))
      .optional("screenshot_height", admit_null(unsigned_integer()))
      .optional("screenshot_scale", nullable("number"))
      .optional("screenshot_mime_type", nullable("string"))
      .optional("screenshot_file_path", nullable("string"))
      .optional("screenshot_frame_valid", nullable("boolean"))
      .optional("window_bounds", admit_null(window_bounds_json_schema()))
      .build();
}

}  // namespace zor::driver::contract::windows
