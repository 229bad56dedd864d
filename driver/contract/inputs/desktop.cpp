#include "driver/contract/inputs/desktop.h"

#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {
namespace {

Json session_property() { return schema::described(string_schema(), kSessionText); }

Json session_only() { return schema::ObjectSchema().deny_unknown().optional("session", session_property()).build(); }

}  // namespace

Json nonnegative_integer_schema() { return schema::unsigned_integer(); }

Json get_desktop_state_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("session", session_property())
      .optional("screenshot_out_file",
                schema::described(string_schema(), "Write the PNG here instead of returning base64."))
      .optional("max_image_dimension",
                schema::described(nonnegative_integer_schema(),
                                  "Optional long-edge cap for the returned PNG, in pixels. Omitted or 0\n"
                                  "returns the full-size capture. When the cap downsizes the image,\n"
                                  "desktop-scope x/y taken from it are mapped back automatically."))
      .build();
}

Json get_screen_size_input_json_schema() { return session_only(); }
Json get_cursor_position_input_json_schema() { return session_only(); }

const Record<GetCursorPositionInput>& get_cursor_position_input_record() {
  static const Record<GetCursorPositionInput> record(
      "GetCursorPositionInput", {fields::optional("session", &GetCursorPositionInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<GetScreenSizeInput>& get_screen_size_input_record() {
  static const Record<GetScreenSizeInput> record(
      "GetScreenSizeInput", {fields::optional("session", &GetScreenSizeInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<GetDesktopStateInput>& get_desktop_state_input_record() {
  static const Record<GetDesktopStateInput> record(
      "GetDesktopStateInput",
      {fields::optional("screenshot_out_file", &GetDesktopStateInput::screenshot_out_file, read_string, true),
       fields::optional("max_image_dimension", &GetDesktopStateInput::max_image_dimension, read_u32, true),
       fields::optional("session", &GetDesktopStateInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

}  // namespace zor::driver::contract::inputs
