#pragma once

// Roles named in any vocabulary (the window read's roles, UI Automation
// control types, "AX" accessibility roles, web roles) brought to one small
// set of names so that two of them compare.

#include <string>
#include <string_view>

namespace zor::driver::core::steps::locate {

// The ASCII letters (lower-cased) and digits of `role`, in order, without a
// leading "ax".
std::string compact_role_key(std::string_view role);

// The canonical name of `role` ("textfield", "statictext", "checkbox",
// "radiobutton", "popupbutton", "menuitem", "row", "cell", "tab", "image",
// "button", "link"), or its compact key when it has none.
std::string normalize_role(std::string_view role);

bool roles_equal(std::string_view a, std::string_view b);

}  // namespace zor::driver::core::steps::locate
