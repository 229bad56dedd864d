#pragma once

// Small field schemas of the contract's result records. Each call returns a
// new object with its members in their fixed order; a field that names one of
// these takes the schema unchanged (no null is added for an optional field).

#include "common/json.h"

namespace zor::driver::contract::outputs {

Json number_schema();    // {"type":"number"}
Json integer_schema();   // {"type":"integer"} (no minimum)
Json string_schema();    // {"type":"string"}
Json boolean_schema();   // {"type":"boolean"}
// {"type":"string","enum":["macos","linux","windows"]}
Json platform_schema();
// {"const":"image/png"}, with no "type"
Json png_mime_schema();
// {"const":false}: the `active` of an ended session
Json inactive_schema();
// {"anyOf":[{"type":"string"},{"type":"null"}]}
Json nullable_string_json_schema();

}  // namespace zor::driver::contract::outputs
