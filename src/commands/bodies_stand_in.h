#pragma once

// Stand-in for the command bodies whose owners are not built yet: after its
// arguments were read for real, each answers "NAME is not built yet". The
// owner that empties this list deletes the file.

#include <string>
#include <string_view>

namespace zor::app::commands {

std::string not_built_text(std::string_view name);

}  // namespace zor::app::commands
