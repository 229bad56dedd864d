#pragma once

// The results of `get_screen_size` (the primary display's size and scale)
// and `get_cursor_position` (where the real pointer is).

#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::outputs {

struct ScreenSizeOutput {
  double width = 0;
  double height = 0;
  double scale_factor = 0;
  std::map<std::string, Json> extra;  // further members, by key
};

struct CursorPositionOutput {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<bool> available;
  std::optional<std::string> source;
  std::map<std::string, Json> extra;  // further members, by key
};

// Objects only; further members are collected.
Read<ScreenSizeOutput> read_screen_size_output(const Json& value);
Read<CursorPositionOutput> read_cursor_position_output(const Json& value);

// The result validators: reading is the whole check.
Verdict validate_get_screen_size_output(const Json& value);
Verdict validate_get_cursor_position_output(const Json& value);

// Schemas as generated.
Json screen_size_output_json_schema();
Json cursor_position_output_json_schema();

Json to_json(const ScreenSizeOutput& output);
// A position that is not known leaves `x` and `y` out (they admit no null).
Json to_json(const CursorPositionOutput& output);

}  // namespace zor::driver::contract::outputs
