#include "driver/contract/windows/fields.h"

#include "driver/contract/schema.h"

namespace zor::driver::contract::windows {
namespace {

using schema::bounded;
using schema::typed;

}  // namespace

Json pid_schema() { return bounded("integer", 1, 4294967295); }
Json bool_schema() { return typed("boolean"); }
Json string_schema() { return typed("string"); }
Json positive_integer_schema() { return bounded("integer", 1); }
Json nonnegative_integer_schema() { return schema::unsigned_integer(); }
Json timeout_ms_schema() { return bounded("integer", 100, 120000); }
Json tree_format_schema() { return schema::string_enum({"markdown", "elements", "both"}); }

}  // namespace zor::driver::contract::windows
