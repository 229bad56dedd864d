#pragma once

// The rows of a window read (`get_window_state`): addressable element rows,
// display-only observation rows, their frames and custom actions, and the
// window rectangle that window lists also carry.
//
// Readers check form and type only; how rows refer to each other (parents,
// repeated indices, depths) is read as it stands. Members a row does not
// declare are ignored. In the array form a row may end after its required
// fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::windows {

// An element's rectangle in screen coordinates: members `w` and `h`.
struct ElementFrame {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// A window's rectangle in screen coordinates: members `width` and `height`.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// An application-defined action: its readable name and the exact action
// envelope `click` accepts for it.
struct ElementCustomAction {
  std::string name;
  std::string raw;
};

struct WindowElement {
  std::uint64_t element_index = 0;
  std::string role;
  std::uint32_t depth = 0;
  std::optional<std::string> element_token;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> value_description;
  std::optional<bool> enabled;
  std::optional<bool> selected;
  std::optional<bool> is_password;
  std::optional<bool> in_web_content;
  std::optional<std::vector<std::string>> actions;
  std::optional<std::vector<ElementCustomAction>> custom_actions;
  std::optional<std::uint64_t> parent_index;
  std::optional<ElementFrame> frame;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> url;
};

struct WindowObservation {
  std::string role;
  std::uint32_t depth = 0;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<ElementFrame> frame;
  std::optional<std::uint64_t> parent_index;
  std::optional<bool> in_web_content;
};

// ---- Readers ----

// Null gives no list; an array gives one row per item, the first failing
// item ending the reading; anything else fails ("a sequence").
Read<std::optional<std::vector<WindowElement>>> deserialize_window_elements(const Json& value);
Read<WindowElement> deserialize_window_element(const Json& value);
Read<std::optional<std::vector<WindowObservation>>> deserialize_window_observations(const Json& value);
Read<WindowObservation> deserialize_window_observation(const Json& value);
// Null gives no frame.
Read<std::optional<ElementFrame>> deserialize_element_frame(const Json& value);
// Null is not accepted here: callers map a null optional to none first.
Read<WindowBounds> deserialize_window_bounds(const Json& value);
Read<ElementCustomAction> deserialize_element_custom_action(const Json& value);
// Null gives no list.
Read<std::optional<std::vector<ElementCustomAction>>> deserialize_element_custom_actions(const Json& value);

// The rows' record tables, for lists that read rows where they stay
// (`read_records`).
const Record<WindowElement>& window_element_record();
const Record<WindowObservation>& window_observation_record();

// ---- Schemas, as generated ----

Json element_frame_json_schema();
Json window_bounds_json_schema();
Json element_custom_action_json_schema();
Json window_element_json_schema();
Json window_observation_json_schema();

// ---- Writers: declared members only, an unset optional left out ----

Json to_json(const ElementFrame& frame);
Json to_json(const WindowBounds& bounds);
Json to_json(const ElementCustomAction& action);
Json to_json(const WindowElement& element);
Json to_json(const WindowObservation& observation);

}  // namespace zor::driver::contract::windows
