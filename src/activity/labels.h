#pragma once

// The short label of the card's activity line for the action text of one
// agent activity ("Clicking", "Typing", ...).

#include <string>
#include <string_view>

namespace zor::app::activity {

// The label of the action text's first word (split at Unicode white space,
// compared byte for byte); "Working" for any other word or none.
std::string activity_label_for_action(std::string_view action);

}  // namespace zor::app::activity
