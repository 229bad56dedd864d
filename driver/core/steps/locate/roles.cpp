#include "driver/core/steps/locate/roles.h"

#include <array>
#include <utility>

namespace zor::driver::core::steps::locate {
namespace {

// Compact key, canonical name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kRoleTable{{
    {"tab", "tab"},
    {"pagetab", "tab"},
    {"tabitem", "tab"},
    {"img", "image"},
    {"icon", "image"},
    {"image", "image"},
    {"row", "row"},
    {"listitem", "row"},
    {"tablerow", "row"},
    {"outlinerow", "row"},
    {"edit", "textfield"},
    {"text", "textfield"},
    {"entry", "textfield"},
    {"input", "textfield"},
    {"textbox", "textfield"},
    {"textarea", "textfield"},
    {"textfield", "textfield"},
    {"searchfield", "textfield"},
    {"passwordtext", "textfield"},
    {"securetextfield", "textfield"},
    {"link", "link"},
    {"hyperlink", "link"},
    {"cell", "cell"},
    {"gridcell", "cell"},
    {"tablecell", "cell"},
    {"label", "statictext"},
    {"static", "statictext"},
    {"statictext", "statictext"},
    {"check", "checkbox"},
    {"checkbox", "checkbox"},
    {"checkbutton", "checkbox"},
    {"radio", "radiobutton"},
    {"radiobutton", "radiobutton"},
    {"button", "button"},
    {"pushbutton", "button"},
    {"togglebutton", "button"},
    {"select", "popupbutton"},
    {"combobox", "popupbutton"},
    {"dropdown", "popupbutton"},
    {"menubutton", "popupbutton"},
    {"popupbutton", "popupbutton"},
    {"menuitem", "menuitem"},
    {"menuitemradio", "menuitem"},
    {"menuitemcheckbox", "menuitem"},
}};

}  // namespace

std::string compact_role_key(std::string_view role) {
  std::string out;
  out.reserve(role.size());
  for (const char c : role) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  if (out.starts_with("ax")) out.erase(0, 2);
  return out;
}

std::string normalize_role(std::string_view role) {
  std::string key = compact_role_key(role);
  for (const auto& [reduced, canonical] : kRoleTable) {
    if (key == reduced) return std::string(canonical);
  }
  return key;
}

bool roles_equal(std::string_view a, std::string_view b) { return normalize_role(a) == normalize_role(b); }

}  // namespace zor::driver::core::steps::locate
