#include "driver/contract/windows/rows.h"

#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::windows {
namespace {

using schema::admit_null;
using schema::array_of;
using schema::nullable;
using schema::typed;
using schema::unsigned_integer;

const Record<ElementFrame>& frame_record() {
  using R = ElementFrame;
  static const Record<R> record("ElementFrame",
                                {fields::required("x", &R::x, read_f64), fields::required("y", &R::y, read_f64),
                                 fields::required("w", &R::w, read_f64), fields::required("h", &R::h, read_f64)});
  return record;
}

const Record<WindowBounds>& bounds_record() {
  using R = WindowBounds;
  static const Record<R> record(
      "WindowBounds", {fields::required("x", &R::x, read_f64), fields::required("y", &R::y, read_f64),
                       fields::required("width", &R::width, read_f64), fields::required("height", &R::height, read_f64)});
  return record;
}

const Record<ElementCustomAction>& custom_action_record() {
  using R = ElementCustomAction;
  static const Record<R> record("ElementCustomAction", {fields::required("name", &R::name, read_string),
                                                        fields::required("raw", &R::raw, read_string)});
  return record;
}

Read<ElementFrame> read_frame(const Json& value) { return frame_record().read(value); }

}  // namespace

const Record<WindowElement>& window_element_record() {
  using R = WindowElement;
  static const Record<R> record(
      "WindowElement",
      {fields::required("element_index", &R::element_index, read_u64),
       fields::required("role", &R::role, read_string), fields::required("depth", &R::depth, read_u32),
       fields::optional("element_token", &R::element_token, read_string, true),
       fields::optional("label", &R::label, read_string, true),
       fields::optional("value", &R::value, read_string, true),
       fields::optional("value_description", &R::value_description, read_string, true),
       fields::optional("enabled", &R::enabled, read_bool, true),
       fields::optional("selected", &R::selected, read_bool, true),
       fields::optional("is_password", &R::is_password, read_bool, true),
       fields::optional("in_web_content", &R::in_web_content, read_bool, true),
       fields::optional("actions", &R::actions, read_string_list, true),
       fields::optional_records("custom_actions", &R::custom_actions, custom_action_record(), true),
       fields::optional("parent_index", &R::parent_index, read_u64, true),
       fields::optional_record("frame", &R::frame, frame_record(), true),
       fields::optional("min", &R::min, read_f64, true),
       fields::optional("max", &R::max, read_f64, true), fields::optional("url", &R::url, read_string, true)});
  return record;
}

const Record<WindowObservation>& window_observation_record() {
  using R = WindowObservation;
  static const Record<R> record(
      "WindowObservation",
      {fields::required("role", &R::role, read_string), fields::required("depth", &R::depth, read_u32),
       fields::optional("label", &R::label, read_string, true),
       fields::optional("value", &R::value, read_string, true),
       fields::optional_record("frame", &R::frame, frame_record(), true),
       fields::optional("parent_index", &R::parent_index, read_u64, true),
       fields::optional("in_web_content", &R::in_web_content, read_bool, true)});
  return record;
}

namespace {

// Null gives no list.
template <class R>
Read<std::optional<std::vector<R>>> read_optional_list(const Json& value, const Record<R>& record) {
  return read_nullable(value, [&record](const Json& list) { return read_records(list, record); });
}

}  // namespace

Read<std::optional<std::vector<WindowElement>>> deserialize_window_elements(const Json& value) {
  return read_optional_list(value, window_element_record());
}

Read<WindowElement> deserialize_window_element(const Json& value) { return window_element_record().read(value); }

Read<std::optional<std::vector<WindowObservation>>> deserialize_window_observations(const Json& value) {
  return read_optional_list(value, window_observation_record());
}

Read<WindowObservation> deserialize_window_observation(const Json& value) {
  return window_observation_record().read(value);
}

Read<std::optional<ElementFrame>> deserialize_element_frame(const Json& value) {
  return read_nullable(value, read_frame);
}

Read<WindowBounds> deserialize_window_bounds(const Json& value) { return bounds_record().read(value); }

Read<ElementCustomAction> deserialize_element_custom_action(const Json& value) {
  return custom_action_record().read(value);
}

Read<std::optional<std::vector<ElementCustomAction>>> deserialize_element_custom_actions(const Json& value) {
  return read_optional_list(value, custom_action_record());
}

Json element_frame_json_schema() {
  return schema::ObjectSchema()
      .required("x", typed("number"))
      .required("y", typed("number"))
      .required("w", typed("number"))
      .required("h", typed("number"))
      .build();
}

Json window_bounds_json_schema() {
  return schema::ObjectSchema()
      .required("x", typed("number"))
      .required("y", typed("number"))
      .required("width", typed("number"))
      .required("height", typed("number"))
      .build();
}

Json element_custom_action_json_schema() {
  return schema::ObjectSchema().required("name", typed("string")).required("raw", typed("string")).build();
}

Json window_element_json_schema() {
  using schema::described;
  return schema::ObjectSchema()
      .required("element_index", unsigned_integer())
      .required("role", typed("string"))
      .required("depth", unsigned_integer())
      .optional("element_token", nullable("string"))
      .optional("label", nullable("string"))
      .optional("value", nullable("string"))
      .optional("value_description", nullable("string"))
      .optional("enabled", nullable("boolean"))
      .optional("selected", nullable("boolean"))
      .optional("is_password", described(nullable("boolean"),
                                         "Whether the element is a password field. Windows reports it from UIA\n"
                                         "`IsPassword`: `false` only on `Edit` controls, absent when unknown."))
      .optional("in_web_content", nullable("boolean"))
      .optional("actions", admit_null(array_of(typed("string"))))
      .optional("custom_actions",
                described(admit_null(array_of(element_custom_action_json_schema())),
                          "macOS only: application-defined actions, with a readable name and the\n"
                          "exact action envelope accepted by `click`. Windows and Linux omit this."))
      .optional("parent_index", admit_null(unsigned_integer()))
      .optional("frame", admit_null(element_frame_json_schema()))
      .optional("min", nullable("number"))
      .optional("max", nullable("number"))
      .optional("url", described(nullable("string"), "macOS only: a link's navigation target, from `AXURL`. Windows and\n"
                                                     "Linux omit this."))
      .build();
}

Json window_observation_json_schema() {
  return schema::ObjectSchema()
      .required("role", typed("string"))
      .required("depth", unsigned_integer())
      .optional("label", nullable("string"))
      .optional("value", nullable("string"))
      .optional("frame", admit_null(element_frame_json_schema()))
      .optional("parent_index", admit_null(unsigned_integer()))
      .optional("in_web_content", nullable("boolean"))
      .description(
          "A readable native row with no action handle: static text, a label, a\n"
          "read-only value. It comes from the same walk as `elements`, carries no\n"
          "`element_index` or `element_token`, and no action tool accepts it.\n"
          "`parent_index` names the nearest addressable ancestor in `elements`.")
      .build();
}

Json to_json(const ElementFrame& frame) {
  Json out = Json::object();
  out["x"] = frame.x;
  out["y"] = frame.y;
  out["w"] = frame.w;
  out["h"] = frame.h;
  return out;
}

Json to_json(const WindowBounds& bounds) {
  Json out = Json::object();
  out["x"] = bounds.x;
  out["y"] = bounds.y;
  out["width"] = bounds.width;
  out["height"] = bounds.height;
  return out;
}

Json to_json(const ElementCustomAction& action) {
  Json out = Json::object();
  out["name"] = action.name;
  out["raw"] = action.raw;
  return out;
}

Json to_json(const WindowElement& element) {
  Json out = Json::object();
  out["element_index"] = element.element_index;
  out["role"] = element.role;
  out["depth"] = element.depth;
  put_optional(out, "element_token", element.element_token);
  put_optional(out, "label", element.label);
  put_optional(out, "value", element.value);
  put_optional(out, "value_description", element.value_description);
  put_optional(out, "enabled", element.enabled);
  put_optional(out, "selected", element.selected);
  put_optional(out, "is_password", element.is_password);
  put_optional(out, "in_web_content", element.in_web_content);
  put_optional(out, "actions", element.actions);
  if (element.custom_actions) {
    Json actions = Json::array();
    for (const auto& action : *element.custom_actions) {
      actions.push_back(to_json(action));
    }
    out["custom_actions"] = std::move(actions);
  }
  put_optional(out, "parent_index", element.parent_index);
  if (element.frame) {
    out["frame"] = to_json(*element.frame);
  }
  put_optional(out, "min", element.min);
  put_optional(out, "max", element.max);
  put_optional(out, "url", element.url);
  return out;
}

Json to_json(const WindowObservation& observation) {
  Json out = Json::object();
  out["role"] = observation.role;
  out["depth"] = observation.depth;
  put_optional(out, "label", observation.label);
  put_optional(out, "value", observation.value);
  if (observation.frame) {
    out["frame"] = to_json(*observation.frame);
  }
  put_optional(out, "parent_index", observation.parent_index);
  put_optional(out, "in_web_content", observation.in_web_content);
  return out;
}

}  // namespace zor::driver::contract::windows
