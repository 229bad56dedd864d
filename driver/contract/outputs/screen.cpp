#include "driver/contract/outputs/screen.h"

#include "driver/contract/outputs/fields.h"
#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::outputs {
namespace {

template <class R>
void collect_into(R& record, const std::string& key, const Json& value) {
  record.extra[key] = value;
}

const Record<ScreenSizeOutput>& screen_size_record() {
  using R = ScreenSizeOutput;
  static const Record<R> record("ScreenSizeOutput",
                                {fields::required("width", &R::width, read_f64),
                                 fields::required("height", &R::height, read_f64),
                                 fields::required("scale_factor", &R::scale_factor, read_f64)},
                                {.unknown = Unknown::collect, .array_form = false, .collect = collect_into<R>});
  return record;
}

const Record<CursorPositionOutput>& cursor_position_record() {
  using R = CursorPositionOutput;
  static const Record<R> record("CursorPositionOutput",
                                {fields::optional("x", &R::x, read_f64), fields::optional("y", &R::y, read_f64),
                                 fields::optional("available", &R::available, read_bool),
                                 fields::optional("source", &R::source, read_string)},
                                {.unknown = Unknown::collect, .array_form = false, .collect = collect_into<R>});
  return record;
}

}  // namespace

Read<ScreenSizeOutput> read_screen_size_output(const Json& value) { return screen_size_record().read(value); }

Read<CursorPositionOutput> read_cursor_position_output(const Json& value) {
  return cursor_position_record().read(value);
}

Verdict validate_get_screen_size_output(const Json& value) { return verdict_of(read_screen_size_output(value)); }

Verdict validate_get_cursor_position_output(const Json& value) {
  return verdict_of(read_cursor_position_output(value));
}

Json screen_size_output_json_schema() {
  Json out = schema::ObjectSchema()
                 .required("width", number_schema())
                 .required("height", number_schema())
                 .required("scale_factor", number_schema())
                 .build();
  out["additionalProperties"] = true;
  return out;
}

Json cursor_position_output_json_schema() {
  Json out = schema::ObjectSchema()
                 .optional("x", number_schema())
                 .optional("y", number_schema())
                 .optional("available", boolean_schema())
                 .optional("source", string_schema())
                 .build();
  out["additionalProperties"] = true;
  return out;
}

Json to_json(const ScreenSizeOutput& output) {
  Json out = Json::object();
  out["width"] = output.width;
  out["height"] = output.height;
  out["scale_factor"] = output.scale_factor;
  put_extra(out, output.extra);
  return out;
}

Json to_json(const CursorPositionOutput& output) {
  Json out = Json::object();
  put_optional(out, "x", output.x);
  put_optional(out, "y", output.y);
  put_optional(out, "available", output.available);
  put_optional(out, "source", output.source);
  put_extra(out, output.extra);
  return out;
}

}  // namespace zor::driver::contract::outputs
