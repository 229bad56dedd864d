#include "driver/contract/inputs/agent_cursor.h"

#include "driver/contract/cursor/records.h"
#include "driver/contract/inputs/cursor_selection.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {
namespace {

using schema::described;

constexpr std::string_view kOwner = "Public label of the session that owns the cursor.";

Json boolean() { return schema::typed("boolean"); }

}  // namespace

Json set_agent_cursor_enabled_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .required("session", described(string_schema(), kOwner))
      .required("enabled",
                described(boolean(), "`true` shows the session's agent cursor overlay; `false` hides it."))
      .build();
}

Json set_agent_cursor_motion_input_json_schema() {
  schema::ObjectSchema out;
  out.deny_unknown().required("session",
                              described(string_schema(),
                                        "Public label of the session that owns the cursor. Omitted or null motion "
                                        "fields keep\ntheir current value."));
  const Json motion = cursor_motion_selection_json_schema();
  for (const auto& [name, property] : motion["properties"].items()) {
    out.optional(name, property);
  }
  return std::move(out).build();
}

Json set_agent_cursor_theme_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .required("session", described(string_schema(), kOwner))
      .required("theme_id", described(cursor_theme_id_schema(),
                                      "Id of an installed cursor theme (see `zor-driver cursor-theme list`)."))
      .optional("reduced_motion",
                schema::with_default(
                    described(cursor::cursor_reduced_motion_json_schema(),
                              "Theme animation policy: `on` uses the theme's reduced-motion frames, `off` always\n"
                              "animates, `auto` (default) leaves the choice to the host."),
                    "auto"))
      .build();
}

Json set_agent_cursor_badge_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .required("session", described(string_schema(), kOwner))
      .required("show_session_label",
                described(boolean(),
                          "`false` hides the session label text beneath the cursor, including its initial and\n"
                          "hover reveals; `true` shows it again with a fresh reveal. The cursor and its delivery\n"
                          "and target chips still show. The session's name is unchanged."))
      .build();
}

Json get_agent_cursor_state_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .required("session", described(string_schema(), "Public label of the session whose cursor to inspect."))
      .build();
}

}  // namespace zor::driver::contract::inputs
