#pragma once

// Member editing of argument objects. Argument objects keep their members in
// insertion order, and every argument step edits them the same way: a key
// it adds is appended (`object[key] = value`), a value it replaces keeps its
// place (the same), and a key it removes has its place taken by the object's
// last member (`take_member`). `Json::erase` shifts the later members up
// instead; only steps that promise to keep the others' order use it (the
// stripping of driver-internal keys when a call enters).

#include <optional>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::args {

// Removes `key` from `object` and returns its value: the object's last
// member moves into the removed member's place. Nothing when `object` is not
// an object or has no such key.
std::optional<Json> take_member(Json& object, std::string_view key);

// Removes every member whose name begins with "_" (the driver's own call
// arguments), keeping the others in their order. Values that are not
// objects are left as they are.
void drop_private_arguments(Json& arguments);
// Whether `arguments` is an object holding such a member.
bool has_private_arguments(const Json& arguments);

}  // namespace zor::driver::core::args
