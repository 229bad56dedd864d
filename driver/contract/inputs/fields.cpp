#include "driver/contract/inputs/fields.h"

#include "driver/contract/inputs/actions.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {
namespace {

using schema::typed;
using schema::bounded;

}  // namespace

Json number_schema() { return typed("number"); }
Json positive_number_schema() { return bounded("number", 1, std::nullopt); }
Json positive_integer_schema() { return bounded("integer", 1, std::nullopt); }
Json desktop_scope_schema() { return Json{{"const", "desktop"}}; }
Json input_delivery_mode_schema() { return schema::enum_schema<InputDeliveryMode>(); }
Json click_button_schema() { return schema::string_enum({"left", "right", "middle"}); }
Json click_count_schema() { return bounded("integer", 1, 3); }

Json element_token_schema() {
  Json out = typed("string");
  out["pattern"] = "^s[0-9a-f]{8}:[0-9]+$";
  return out;
}

Json nonempty_string_schema() {
  Json out = typed("string");
  out["minLength"] = 1;
  return out;
}

Json menu_path_schema() {
  Json label = typed("string");
  label["minLength"] = 1;
  label["maxLength"] = 200;
  Json out = typed("array");
  out["minItems"] = 1;
  out["maxItems"] = 16;
  out["items"] = std::move(label);
  return out;
}

Json scroll_by_schema() { return schema::string_enum({"line", "page"}); }
Json scroll_amount_schema() { return bounded("integer", 1, 50); }
Json drag_duration_schema() { return bounded("integer", 0, 10000); }
Json drag_steps_schema() { return bounded("integer", 1, 200); }
Json string_schema() { return typed("string"); }

Json string_list_schema() { return schema::array_of(typed("string")); }

Json scroll_direction_schema() { return schema::enum_schema<ScrollDirection>(); }

Json action_target_json_schema() {
  Json properties = Json::object();
  properties["kind"] = schema::string_enum({"window", "desktop"});
  properties["pid"] = bounded("integer", 0, std::nullopt);
  properties["window_id"] = bounded("integer", 0, std::nullopt);
  properties["display_id"] = typed("string");
  Json out = typed("object");
  out["description"] =
      "Exact window (kind \"window\", with pid and window_id) or desktop (kind \"desktop\", with display_id). "
      "\"primary\" is the portable desktop target.";
  out["required"] = Json::array({"kind"});
  out["properties"] = std::move(properties);
  return out;
}

Json optional_action_target_json_schema() {
  Json out = action_target_json_schema();
  out["type"] = Json::array({"object", "null"});
  return out;
}

Json click_input_json_schema() {
  const auto optional = [](Json field) { return schema::with_default(std::move(field), nullptr); };
  return schema::ObjectSchema()
      .deny_unknown()
      .required("target", action_target_json_schema())
      .required("delivery_mode", input_delivery_mode_schema())
      .optional("x", optional(number_schema()))
      .optional("y", optional(number_schema()))
      .optional("element_token", optional(element_token_schema()))
      .optional("capture_id", optional(nonempty_string_schema()))
      .optional("session", optional(schema::described(string_schema(), kSessionText)))
      .optional("button", optional(click_button_schema()))
      .optional("count", optional(click_count_schema()))
      .build();
}

namespace {

constexpr std::array<std::string_view, 2> kTargetKinds{"window", "desktop"};

const Record<WindowTarget>& window_target_record() {
  static const Record<WindowTarget> record("variant ActionTarget::Window",
                                           {fields::required("pid", &WindowTarget::pid, read_u32),
                                            fields::required("window_id", &WindowTarget::window_id, read_u64)});
  return record;
}

const Record<DesktopTarget>& desktop_target_record() {
  static const Record<DesktopTarget> record("variant ActionTarget::Desktop",
                                            {fields::required("display_id", &DesktopTarget::display_id, read_string)});
  return record;
}

}  // namespace

Read<ActionTarget> read_action_target(const Json& value) {
  auto kind = read_union_tag(value, kTargetKinds, "internally tagged enum ActionTarget");
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  ActionTarget target;
  if (*kind == 0) {
    auto window = read_variant_members(window_target_record(), value);
    if (!window) {
      return std::unexpected(std::move(window.error()));
    }
    target.kind = ActionTarget::Kind::window;
    target.window = *window;
    return target;
  }
  auto desktop = read_variant_members(desktop_target_record(), value);
  if (!desktop) {
    return std::unexpected(std::move(desktop.error()));
  }
  target.kind = ActionTarget::Kind::desktop;
  target.desktop = std::move(*desktop);
  return target;
}

Read<std::optional<ActionTarget>> deserialize_action_target(const Json& value) {
  return read_nullable(value, read_action_target);
}

}  // namespace zor::driver::contract::inputs
