#pragma once

// The writing side of the reading kit: small pieces every record writer
// (`to_json`) uses to emit optional members the way the readers take them
// back. Enumerations are written by their JSON names.

#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract {

// The JSON form of one member value: an enumeration by its name, anything
// else as the JSON library converts it.
template <class T>
Json member_json(const T& value) {
  if constexpr (NamedEnum<T>) {
    return Json(enum_name(value));
  } else {
    return Json(value);
  }
}

// Writes `out[key]` when `value` holds one; an unset member is left out.
template <class T>
void put_optional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) {
    out[key] = member_json(*value);
  }
}

// The value, or null when unset: for members the record always writes.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? member_json(*value) : Json(nullptr);
}

// Appends the further members a record collected while it was read, each
// under its own key; a key the record's own members already wrote is kept.
inline void put_extra(Json& out, const std::map<std::string, Json>& extra) {
  for (const auto& [key, value] : extra) {
    if (!out.contains(key)) {
      out[key] = value;
    }
  }
}

}  // namespace zor::driver::contract
