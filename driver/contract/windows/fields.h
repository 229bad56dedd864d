#pragma once

// Field schemas of the window tools' argument records. Each call returns a
// new object with its members in their fixed order.

#include "common/json.h"

namespace zor::driver::contract::windows {

Json pid_schema();                   // {"type":"integer","minimum":1,"maximum":4294967295}
Json bool_schema();                  // {"type":"boolean"}
Json string_schema();                // {"type":"string"}
Json positive_integer_schema();      // {"type":"integer","minimum":1}
Json nonnegative_integer_schema();   // {"type":"integer","minimum":0}
Json timeout_ms_schema();            // {"type":"integer","minimum":100,"maximum":120000}
Json tree_format_schema();           // {"type":"string","enum":["markdown","elements","both"]}

}  // namespace zor::driver::contract::windows
