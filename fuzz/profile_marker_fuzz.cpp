// Feeds arbitrary bytes to the reader of a driver-owned profile's marker, as
// a marker file anybody could have written reaches it. Reading must end in a
// marker or none (a crash, sanitizer report or libFuzzer timeout is a
// failure), and it must agree with a plain reading of the same text by the
// project's strict JSON reader with repeated members refused:
//   - a marker read means the strict reader accepts the text and finds the
//     same schema, mode and name in it;
//   - a text the strict reader accepts (shallow enough) and that holds a
//     marker by the plain rules is read as that marker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/json_text.h"
#include "driver/core/browser/launch.h"

namespace {

using zor::Json;
using zor::driver::core::browser::ProfileMarker;
using zor::driver::core::browser::ProfileMode;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The marker of a parsed value by the plain rules.
std::optional<ProfileMarker> plain_marker(const Json& value) {
  const Json* schema = nullptr;
  const Json* mode = nullptr;
  const Json* name = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("schema"); it != value.end()) schema = &*it;
    if (auto it = value.find("mode"); it != value.end()) mode = &*it;
    if (auto it = value.find("name"); it != value.end()) name = &*it;
  } else if (value.is_array() && value.size() == 3) {
    schema = &value[0];
    mode = &value[1];
    name = &value[2];
  } else {
    return std::nullopt;
  }
  if (schema == nullptr || mode == nullptr || !schema->is_string() || !mode->is_string()) return std::nullopt;
  if (name != nullptr && !name->is_string() && !name->is_null()) return std::nullopt;
  ProfileMarker marker;
  marker.schema = schema->get<std::string>();
  const auto mode_text = mode->get<std::string>();
  if (mode_text == "isolated_new") {
    marker.mode = ProfileMode::isolated_new;
  } else if (mode_text == "isolated_named") {
    marker.mode = ProfileMode::isolated_named;
  } else {
    return std::nullopt;
  }
  if (name != nullptr && name->is_string()) marker.name = name->get<std::string>();
  return marker;
}

std::optional<Json> strict(std::string_view text, std::size_t depth) {
  zor::JsonTextOptions options;
  options.max_bytes = 64 * 1024;
  options.max_depth = depth;
  options.refuse_duplicate_members = true;
  auto read = zor::read_json_text(text, options);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto marker = zor::driver::core::browser::parse_profile_marker(text);
  if (marker) {
    const auto value = strict(text, 64);
    check(value.has_value());
    check(plain_marker(*value) == marker);
  }
  if (const auto shallow = strict(text, 16)) {
    if (const auto expected = plain_marker(*shallow)) {
      check(marker == expected);
    }
  }
  return 0;
}
