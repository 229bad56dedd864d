#include "src/commands/bodies_stand_in.h"

namespace zor::app::commands {

std::string not_built_text(std::string_view name) { return std::string(name) + " is not built yet"; }

}  // namespace zor::app::commands
