#pragma once
// Stand-in for the script host operations (the module that replaces it:
// driver/core/script/host_operations, `script_driver_bridge`). Until then
// every operation a script asks for is refused, so no driver call is made;
// run_script is not registered on the program while this stands in.

#include <string>
#include <string_view>

#include "driver/core/script/execution.h"

namespace zor::driver::core::script {

inline HostReply script_driver_bridge_stand_in(ScriptCallContext&, const tool::CallContext&, std::string_view op,
                                               const Json&) {
  return HostOperationError{"`" + std::string(op) + "` is not available to scripts yet", "not_allowed"};
}

}  // namespace zor::driver::core::script
