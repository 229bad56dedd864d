#include "driver/contract/windows/fields.h"

#include <cstdint>
#include <optional>

#include "driver/contract/schema.h"

namespace zor::driver::contract::windows {
namespace {

using schema::typed;

Json integer(std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt) {
  Json out = typed("integer");
  out["minimum"] = minimum;
  if (maximum) {
    out["maximum"] = *maximum;
  }
  return out;
}

}  // namespace

Json pid_schema() { return integer(1, 4294967295); }
Json bool_schema() { return typed("boolean"); }
Json string_schema() { return typed("string"); }
Json positive_integer_schema() { return integer(1); }
Json nonnegative_integer_schema() { return integer(0); }
Json timeout_ms_schema() { return integer(100, 120000); }
Json tree_format_schema() { return schema::string_enum({"markdown", "elements", "both"}); }

}  // namespace zor::driver::contract::windows
