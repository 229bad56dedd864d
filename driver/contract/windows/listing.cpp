#include "driver/contract/windows/listing.h"

#include "driver/contract/schema.h"
#include "driver/contract/windows/fields.h"

namespace zor::driver::contract::windows {
namespace {

using schema::admit_null;
using schema::array_of;
using schema::nullable;
using schema::typed;
using schema::unsigned_integer;

// A member whose key must appear but whose value may be null.
template <class R, class T, class F>
Field<R> required_nullable(std::string_view name, std::optional<T> R::*member, F reader) {
  return fields::custom<R>(name, true, false, [member, reader](R& record, const Json& value) -> std::optional<std::string> {
    if (value.is_null()) {
      (record.*member).reset();
      return std::nullopt;
    }
    auto read = reader(value);
    if (!read) {
      return std::move(read.error());
    }
    record.*member = *read;
    return std::nullopt;
  });
}

const Record<AppInfo>& app_record() {
  using R = AppInfo;
  static const Record<R> record(
      "AppInfo",
      {fields::required("pid", &R::pid, read_u32), fields::required("name", &R::name, read_string),
       fields::required("running", &R::running, read_bool), fields::required("active", &R::active, read_bool),
       fields::optional("bundle_id", &R::bundle_id, read_string, true),
       fields::optional("launch_path", &R::launch_path, read_string, true),
       fields::optional("kind", &R::kind, read_string, true),
       fields::optional("last_used", &R::last_used, read_string, true)});
  return record;
}

const Record<ListAppsOutput>& apps_record() {
  using R = ListAppsOutput;
  static const Record<R> record(
      "ListAppsOutput",
      {fields::required("apps", &R::apps, [](const Json& value) { return read_sequence(value, read_app_info); })});
  return record;
}

const Record<WindowInfo>& window_record() {
  using R = WindowInfo;
  static const Record<R> record(
      "WindowInfo",
      {fields::required("window_id", &R::window_id, read_u64), required_nullable("pid", &R::pid, read_u32),
       fields::required("app_name", &R::app_name, read_string), fields::required("title", &R::title, read_string),
       fields::required("bounds", &R::bounds, deserialize_window_bounds),
       fields::required("is_on_screen", &R::is_on_screen, read_bool),
       required_nullable("z_index", &R::z_index, read_i64),
       fields::optional("layer", &R::layer, read_i32, true),
       fields::optional("minimized", &R::minimized, read_bool, true),
       fields::optional("current_space_id", &R::current_space_id, read_u64, true),
       fields::optional("on_current_space", &R::on_current_space, read_bool, true),
       fields::optional(
           "space_ids", &R::space_ids, [](const Json& value) { return read_sequence(value, read_u64); }, true),
       fields::optional("kind", &R::kind, read_string, true)});
  return record;
}

const Record<ListWindowsOutput>& windows_record() {
  using R = ListWindowsOutput;
  static const Record<R> record(
      "ListWindowsOutput",
      {fields::required("windows", &R::windows,
                        [](const Json& value) { return read_sequence(value, read_window_info); }),
       fields::optional("current_space_id", &R::current_space_id, read_u64, true)});
  return record;
}

}  // namespace

Json list_apps_input_json_schema() { return schema::ObjectSchema().deny_unknown().build(); }

Json list_windows_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("pid", pid_schema())
      .optional("on_screen_only", bool_schema())
      .build();
}

Read<ListAppsOutput> read_list_apps_output(const Json& value) { return apps_record().read(value); }
Read<AppInfo> read_app_info(const Json& value) { return app_record().read(value); }
Read<ListWindowsOutput> read_list_windows_output(const Json& value) { return windows_record().read(value); }
Read<WindowInfo> read_window_info(const Json& value) { return window_record().read(value); }

Verdict validate_list_apps_output(const Json& value) { return verdict_of(read_list_apps_output(value)); }
Verdict validate_list_windows_output(const Json& value) { return verdict_of(read_list_windows_output(value)); }

Json app_info_json_schema() {
  return schema::ObjectSchema()
      .required("pid", unsigned_integer())
      .required("name", typed("string"))
      .required("running", typed("boolean"))
      .required("active", typed("boolean"))
      .optional("bundle_id", nullable("string"))
      .optional("launch_path", nullable("string"))
      .optional("kind", nullable("string"))
      .optional("last_used", nullable("string"))
      .build();
}

Json list_apps_output_json_schema() {
  return schema::ObjectSchema().required("apps", array_of(app_info_json_schema())).build();
}

Json window_info_json_schema() {
  using schema::described;
  Json pid = nullable("integer");
  pid["minimum"] = 0;
  pid["maximum"] = 4294967295u;
  Json layer = nullable("integer");
  layer["format"] = "int32";
  return schema::ObjectSchema()
      .required("window_id", unsigned_integer())
      .required("pid", std::move(pid))
      .required("app_name", typed("string"))
      .required("title", typed("string"))
      .required("bounds", window_bounds_json_schema())
      .required("is_on_screen", typed("boolean"))
      .required("z_index", described(nullable("integer"),
                                     "Higher values are closer to the front. Null means stacking order is "
                                     "unavailable; callers must not infer an order from array position."))
      .optional("layer", std::move(layer))
      .optional("minimized", nullable("boolean"))
      .optional("current_space_id", admit_null(unsigned_integer()))
      .optional("on_current_space", nullable("boolean"))
      .optional("space_ids", admit_null(array_of(unsigned_integer())))
      .optional("kind", described(nullable("string"),
                                  "What the window is when it is not an ordinary application window.\n"
                                  "`\"window_sharing_indicator\"` marks the indicator macOS attaches to an\n"
                                  "app while something captures it: it is listed so callers can see the\n"
                                  "capture, but it is not one of the app's windows. Omitted for ordinary\n"
                                  "windows."))
      .build();
}

Json list_windows_output_json_schema() {
  return schema::ObjectSchema()
      .required("windows", array_of(window_info_json_schema()))
      .optional("current_space_id", admit_null(unsigned_integer()))
      .build();
}

}  // namespace zor::driver::contract::windows
