#pragma once

// Helpers shared by the snapshot store tests: rows, arguments, a simulated
// desktop that hands out counted element references, and what a refusal
// looks like on the wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::snapshot::testing {

// `count` rows, each holding no element but bounds centred on (5 + i, 7).
inline std::vector<SnapshotRow> plain_rows(std::size_t count) {
  std::vector<SnapshotRow> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<std::int32_t>(i);
    rows.emplace_back(SnapshotRowPayload{platform::ElementRef{}, ElementBounds{x, 0, x + 10, 14, x + 5, 7}});
  }
  return rows;
}

inline Json token_arguments(std::string token, std::optional<std::uint64_t> window_id = std::nullopt,
                            std::optional<std::string> session = std::nullopt) {
  Json arguments = Json::object();
  arguments["element_token"] = std::move(token);
  if (window_id) arguments["window_id"] = *window_id;
  if (session) arguments["_session_id"] = *session;
  return arguments;
}

inline std::string result_text(const contract::ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text == nullptr ? std::string() : text->text;
}

// The structured content as compact text, members in their order.
inline std::string result_structured(const contract::ToolResult& result) {
  return result.structured_content ? compact(*result.structured_content) : std::string("<none>");
}

// A simulated desktop with one window whose UI Automation element is handed
// out as counted references.
class SimElementSource {
 public:
  SimElementSource() {
    auto desktop = platform::sim::SimDesktop::from_text(R"({
      "processes": [{"pid": 700, "image": "C:\\app.exe"}],
      "windows": [{"id": "main", "class": "App", "title": "Main", "pid": 700, "rect": [100, 50, 500, 450]}]
    })");
    if (!desktop) {
      ADD_FAILURE() << desktop.error();
      return;
    }
    desktop_ = std::move(*desktop);
    com_ = desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
    auto automation = desktop_->accessibility().create_automation();
    if (!automation || !*automation) {
      ADD_FAILURE() << "no automation object";
      return;
    }
    automation_ = std::move(*automation);
  }
  ~SimElementSource() {
    automation_.reset();
    if (desktop_ && !com_.failed()) desktop_->accessibility().uninitialize_com();
  }
  SimElementSource(const SimElementSource&) = delete;
  SimElementSource& operator=(const SimElementSource&) = delete;

  platform::sim::SimDesktop& desktop() { return *desktop_; }

  // One more reference to the window's element.
  platform::ElementRef element() {
    if (!automation_) return {};
    auto element = automation_->element_from_handle(desktop_->window("main"));
    if (!element) {
      ADD_FAILURE() << "element_from_handle failed";
      return {};
    }
    return std::move(*element);
  }

  std::vector<SnapshotRow> rows(std::size_t count) {
    std::vector<SnapshotRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
      rows.emplace_back(SnapshotRowPayload{element(), ElementBounds{110, 60, 130, 80, 120, 70}});
    }
    return rows;
  }

 private:
  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  platform::HResult com_{};
  platform::AutomationRef automation_;
};

}  // namespace zor::driver::core::snapshot::testing
