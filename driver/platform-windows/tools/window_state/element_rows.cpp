#include "driver/platform-windows/tools/window_state/element_rows.h"

#include <algorithm>
#include <limits>
#include <string>

#include "driver/core/snapshot/element_token.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

constexpr std::size_t kElementKeys = 14;

const std::optional<std::string>& first_present(const uia::UiaElementRecord& row) {
  if (row.name) return row.name;
  if (row.value) return row.value;
  if (row.automation_id) return row.automation_id;
  return row.help_text;
}

std::optional<std::string> non_empty_value(const uia::UiaElementRecord& row) {
  if (row.value && !row.value->empty()) return row.value;
  return std::nullopt;
}

// Width and height in 64 bits, so no pair of 32-bit edges overflows.
std::int64_t extent(std::int32_t from, std::int32_t to) {
  return std::max<std::int64_t>(std::int64_t{to} - from, 0);
}

}  // namespace

std::vector<Json> window_element_json_rows(std::span<const uia::UiaElementRecord> rows,
                                           std::optional<std::uint32_t> snapshot_number) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const uia::UiaElementRecord& row : rows) {
    if (!row.element_index) {
      continue;
    }
    Json element = Json::object();
    // Every key a row can have: the members grow by copying. Each key comes
    // once, in this order, so the members are appended without a look-up.
    Json::object_t& members = element.get_ref<Json::object_t&>();
    members.reserve(kElementKeys);
    const auto add = [&members](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
    add("element_index", static_cast<std::uint64_t>(*row.element_index));
    add("role", row.role);
    add("depth", static_cast<std::uint64_t>(row.depth));
    if (snapshot_number) {
      add("element_token", core::snapshot::format_element_token(*snapshot_number, *row.element_index));
    }
    if (row.in_web_content) {
      add("in_web_content", true);
    }
    if (const auto& label = first_present(row)) {
      add("label", *label);
    }
    if (auto value = non_empty_value(row)) {
      add("value", std::move(*value));
    }
    if (row.enabled) add("enabled", *row.enabled);
    if (row.selected) add("selected", *row.selected);
    if (row.is_password) add("is_password", *row.is_password);
    if (!row.actions.empty()) {
      add("actions", row.actions);
    }
    if (row.parent_index) {
      add("parent_index", static_cast<std::uint64_t>(*row.parent_index));
    }
    if (row.bounds) {
      const uia::ElementBounds& b = *row.bounds;
      Json frame = Json::object();
      Json::object_t& edges = frame.get_ref<Json::object_t&>();
      edges.reserve(4);
      edges.emplace_back("x", b.left);
      edges.emplace_back("y", b.top);
      edges.emplace_back("w", extent(b.left, b.right));
      edges.emplace_back("h", extent(b.top, b.bottom));
      add("frame", std::move(frame));
    }
    out.push_back(std::move(element));
  }
  return out;
}

std::vector<contract::windows::WindowObservation> window_observation_rows(
    std::span<const uia::UiaElementRecord> rows) {
  std::vector<contract::windows::WindowObservation> out;
  for (const uia::UiaElementRecord& row : rows) {
    if (row.element_index) {
      continue;
    }
    const auto& label = first_present(row);
    auto value = non_empty_value(row);
    if (!label && !value) {
      continue;
    }
    contract::windows::WindowObservation observation;
    if (row.bounds) {
      const uia::ElementBounds& b = *row.bounds;
      observation.frame = contract::windows::ElementFrame{static_cast<double>(b.left), static_cast<double>(b.top),
                                                          static_cast<double>(extent(b.left, b.right)),
                                                          static_cast<double>(extent(b.top, b.bottom))};
    }
    if (row.parent_index) {
      observation.parent_index = static_cast<std::uint64_t>(*row.parent_index);
    }
    observation.role = row.role;
    observation.label = label;
    observation.value = std::move(value);
    observation.depth = static_cast<std::uint32_t>(
        std::min<std::size_t>(row.depth, std::numeric_limits<std::uint32_t>::max()));
    if (row.in_web_content) {
      observation.in_web_content = true;
    }
    out.push_back(std::move(observation));
  }
  return out;
}

}  // namespace zor::driver::platform_windows::tools::window_state
