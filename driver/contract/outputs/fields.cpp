#include "driver/contract/outputs/fields.h"

#include "driver/contract/schema.h"

namespace zor::driver::contract::outputs {
namespace {

using schema::typed;

}  // namespace

Json number_schema() { return typed("number"); }
Json integer_schema() { return typed("integer"); }
Json string_schema() { return typed("string"); }
Json boolean_schema() { return typed("boolean"); }
Json platform_schema() { return schema::string_enum({"macos", "linux", "windows"}); }
Json png_mime_schema() { return Json{{"const", "image/png"}}; }
Json inactive_schema() { return Json{{"const", false}}; }

Json nullable_string_json_schema() { return schema::any_of_null(typed("string")); }

}  // namespace zor::driver::contract::outputs
