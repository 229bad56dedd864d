#include "platform/accessibility.h"

#include <array>

namespace zor::platform {
namespace {

// The published names of control types 50000 to 50040, in order.
constexpr std::array<std::string_view, 41> kControlTypeNames{
    "Button",    "Calendar",  "CheckBox",     "ComboBox",  "Edit",        "Hyperlink",  "Image",
    "ListItem",  "List",      "Menu",         "MenuBar",   "MenuItem",    "ProgressBar", "RadioButton",
    "ScrollBar", "Slider",    "Spinner",      "StatusBar", "Tab",         "TabItem",    "Text",
    "ToolBar",   "ToolTip",   "Tree",         "TreeItem",  "Custom",      "Group",      "Thumb",
    "DataGrid",  "DataItem",  "Document",     "SplitButton", "Window",    "Pane",       "Header",
    "HeaderItem", "Table",    "TitleBar",     "Separator", "SemanticZoom", "AppBar",
};
static_assert(kControlTypeNames.size() == uia_control_type::last - uia_control_type::first + 1);

}  // namespace

std::optional<std::string_view> control_type_name(ControlTypeId id) {
  if (id < uia_control_type::first || id > uia_control_type::last) {
    return std::nullopt;
  }
  return kControlTypeNames[static_cast<std::size_t>(id - uia_control_type::first)];
}

std::optional<ControlTypeId> control_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kControlTypeNames.size(); ++i) {
    if (kControlTypeNames[i] == name) {
      return uia_control_type::first + static_cast<ControlTypeId>(i);
    }
  }
  return std::nullopt;
}

Variant Variant::from_bool(bool value) {
  Variant v;
  v.type_ = Type::boolean;
  v.vartype_ = vartype::boolean;
  v.bool_ = value;
  return v;
}

Variant Variant::from_int32(std::int32_t value) {
  Variant v;
  v.type_ = Type::int32;
  v.vartype_ = vartype::i4;
  v.int32_ = value;
  return v;
}

Variant Variant::from_string(std::u16string value) {
  Variant v;
  v.type_ = Type::string;
  v.vartype_ = vartype::bstr;
  v.string_ = std::move(value);
  return v;
}

Variant Variant::from_rect(Rect value) {
  Variant v;
  v.type_ = Type::rect;
  v.vartype_ = vartype::array | vartype::r8;
  v.rect_ = value;
  return v;
}

Variant Variant::from_double(double value) {
  Variant v;
  v.type_ = Type::real;
  v.vartype_ = vartype::r8;
  v.real_ = value;
  return v;
}

Variant Variant::other(std::uint16_t type) {
  Variant v;
  v.type_ = Type::other;
  v.vartype_ = type;
  return v;
}

std::optional<bool> Variant::as_bool() const {
  return type_ == Type::boolean ? std::optional<bool>(bool_) : std::nullopt;
}

std::optional<std::int32_t> Variant::as_int32() const {
  return type_ == Type::int32 ? std::optional<std::int32_t>(int32_) : std::nullopt;
}

std::optional<Rect> Variant::as_rect() const {
  return type_ == Type::rect ? std::optional<Rect>(rect_) : std::nullopt;
}

std::optional<double> Variant::as_double() const {
  return type_ == Type::real ? std::optional<double>(real_) : std::nullopt;
}

std::optional<ErrorObject> Accessibility::take_error_object() {
  auto description = take_error_info();
  if (!description) return std::nullopt;
  ErrorObject object;
  object.description = std::move(description);
  return object;
}

}  // namespace zor::platform
