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

}  // namespace zor::driver::contract::inputs
