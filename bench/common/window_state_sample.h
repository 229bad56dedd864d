#pragma once
// A window state as `get_window_state` writes it, with `rows` element rows:
// the large structured result several benchmarks check, copy and complete.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/windows/rows.h"
#include "driver/contract/windows/window_state.h"

namespace zor::bench {

inline Json window_state_sample(std::size_t rows) {
  namespace windows = driver::contract::windows;
  Json elements = Json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    windows::WindowElement element;
    element.element_index = i;
    element.role = i % 3 == 0 ? "button" : "text";
    element.depth = static_cast<std::uint32_t>(i % 12);
    element.element_token = "s0000002a:" + std::to_string(i);
    element.label = "Label " + std::to_string(i);
    element.value = i % 2 == 0 ? std::optional<std::string>("value") : std::nullopt;
    element.enabled = true;
    element.selected = false;
    element.actions = std::vector<std::string>{"invoke", "focus"};
    element.parent_index = i == 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>((i - 1) / 4);
    element.frame = windows::ElementFrame{double(i % 1000), double(i / 1000) * 20.5, 120, 24};
    elements.push_back(windows::to_json(element));
  }
  Json out = Json::object();
  out["pid"] = 4242;
  out["window_id"] = 132456;
  out["snapshot_id"] = "s0000002a";
  out["app_name"] = "Notepad";
  out["window_title"] = "Untitled - Notepad";
  out["elements"] = std::move(elements);
  out["element_count"] = rows;
  out["total_element_count"] = rows;
  out["returned_element_count"] = rows;
  out["truncated"] = false;
  out["tree_format"] = "elements";
  return out;
}

}  // namespace zor::bench
