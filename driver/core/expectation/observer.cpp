#include "driver/core/expectation/observer.h"

#include <limits>
#include <utility>
#include <variant>

namespace zor::driver::core::expectation {
namespace {

// The text of the first text item, or `fallback`.
std::string observer_failure_text(const contract::ToolResult& result, std::string_view fallback) {
  for (const contract::ContentItem& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) return text->text;
  }
  return std::string(fallback);
}

bool observer_window_id_is(const Json* value, std::uint64_t window_id) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == window_id;
  // A non-negative integer built in code is held signed.
  return value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(value->get<std::int64_t>()) == window_id;
}

bool observer_pid_is(const Json* value, std::int64_t pid) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) {
    const std::uint64_t listed = value->get<std::uint64_t>();
    return listed <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           static_cast<std::int64_t>(listed) == pid;
  }
  return value->is_number_integer() && value->get<std::int64_t>() == pid;
}

tool::CallContext observation_context(const tool::CallContext& caller) {
  tool::CallContext context;
  context.stop = caller.stop;
  context.deadline = caller.deadline;
  return context;
}

}  // namespace

WindowToolsObserver::WindowToolsObserver(std::shared_ptr<const tool::Tool> list_windows_tool,
                                         std::shared_ptr<const tool::Tool> window_state_tool)
    : list_windows_tool_(std::move(list_windows_tool)), window_state_tool_(std::move(window_state_tool)) {}

std::expected<VerificationSample, std::string> WindowToolsObserver::observe(const tool::CallContext& context,
                                                                            std::int64_t pid,
                                                                            std::uint64_t window_id,
                                                                            bool include_elements,
                                                                            bool include_screenshot) const {
  const tool::CallContext inner = observation_context(context);

  Json list_arguments = Json::object();
  list_arguments["pid"] = pid;
  list_arguments["on_screen_only"] = false;
  const contract::ToolResult listed = list_windows_tool_->call(inner, std::move(list_arguments));
  if (listed.is_error == true) {
    return std::unexpected(observer_failure_text(listed, "list_windows failed"));
  }

  VerificationSample sample;
  const Json* windows = listed.structured_content ? find_member(*listed.structured_content, "windows") : nullptr;
  if (windows != nullptr && windows->is_array()) {
    for (const Json& record : *windows) {
      if (observer_window_id_is(find_member(record, "window_id"), window_id) &&
          observer_pid_is(find_member(record, "pid"), pid)) {
        sample.window = record;
        break;
      }
    }
    if (!sample.window) {
      for (const Json& record : *windows) {
        if (!record.is_object() || !observer_window_id_is(find_member(record, "window_id"), window_id)) continue;
        const Json* owner = find_member(record, "pid");
        if (owner == nullptr || owner->is_null()) {
          return std::unexpected("window " + std::to_string(window_id) +
                                 " was listed without a trustworthy owning pid");
        }
      }
    }
  }
  if (!sample.window || (!include_elements && !include_screenshot)) {
    return sample;
  }

  Json read_arguments = Json::object();
  read_arguments["pid"] = pid;
  read_arguments["window_id"] = window_id;
  read_arguments["include_accessibility_tree"] = include_elements;
  read_arguments["include_screenshot"] = include_screenshot;
  // Lifts the read to the walk's own limits and keeps it out of the
  // snapshot store: a look must not replace the rows other calls act on.
  read_arguments["_observation_only"] = true;
  contract::ToolResult read = window_state_tool_->call(inner, std::move(read_arguments));
  if (read.is_error == true) {
    return std::unexpected(observer_failure_text(read, "get_window_state failed"));
  }

  for (contract::ContentItem& item : read.content) {
    if (!std::holds_alternative<contract::TextContent>(item)) sample.images.push_back(std::move(item));
  }
  // The read happened: only its own "degraded": true marks the look
  // degraded from here on.
  sample.degraded = false;
  if (!read.structured_content || !read.structured_content->is_object()) {
    return sample;
  }
  Json& structured = *read.structured_content;
  const Json* degraded = find_member(structured, "degraded");
  sample.degraded = degraded != nullptr && degraded->is_boolean() && degraded->get<bool>();

  const Json* observations = find_member(structured, "observations");
  const bool observations_listed = observations != nullptr && observations->is_array();
  const Json* complete = find_member(structured, "elements_complete");
  const Json* truncated = find_member(structured, "observations_truncated");
  sample.elements_complete = complete != nullptr && complete->is_boolean() && complete->get<bool>() &&
                             observations_listed &&
                             !(truncated != nullptr && truncated->is_boolean() && truncated->get<bool>());

  auto elements = structured.find("elements");
  if (elements != structured.end() && elements->is_array()) {
    std::vector<Json> rows;
    rows.reserve(elements->size() + (observations_listed ? observations->size() : 0));
    for (Json& element : *elements) rows.push_back(std::move(element));
    if (observations_listed) {
      for (const Json& observation : *observations) {
        Json row = observation;
        if (row.is_object()) row["display_only"] = true;
        rows.push_back(std::move(row));
      }
    }
    sample.elements = std::move(rows);
  }
  return sample;
}

}  // namespace zor::driver::core::expectation
