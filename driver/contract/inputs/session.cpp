#include "driver/contract/inputs/session.h"

#include "driver/contract/cursor/records.h"
#include "driver/contract/inputs/cursor_selection.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {
namespace {

using schema::described;

Json label(std::string_view description) { return described(string_schema(), description); }

// An optional record field: its schema admits null and the field's text
// replaces the record's own.
Json optional_record(Json record, std::string_view description) {
  return described(schema::admit_null(std::move(record)), description);
}

}  // namespace

Json capture_scope_schema() { return schema::enum_schema<CaptureScope>(); }

Json start_session_input_json_schema() {
  return schema::ObjectSchema()
      .optional("session", label("Optional stable public label for this run (e.g. \"research-run-1\").\n"
                                 "When omitted, the authenticated transport lease's implicit session is\n"
                                 "created or returned."))
      .optional("capture_scope",
                described(capture_scope_schema(),
                          "Deprecated compatibility policy. New callers select window or desktop\n"
                          "modality on each action instead of storing it on the session."))
      .optional("cursor_theme",
                optional_record(cursor::cursor_theme_selection_json_schema(),
                                "Optional initial cursor theme. The host applies it before the cursor is\n"
                                "first made visible, avoiding a flash of the default theme."))
      .optional("cursor_motion",
                optional_record(cursor_motion_selection_json_schema(),
                                "Optional initial cursor motion (style, timing, effects and tuning). The host applies "
                                "it\nbefore the cursor is first made visible. A later `set_agent_cursor_motion` call "
                                "wins;\nthis wins over the saved default (`cursor.motion.*` in the driver config) and "
                                "the\nbuilt-in `signature_arc`. Reduced motion always wins."))
      .optional("cursor_badge",
                optional_record(cursor_badge_selection_json_schema(),
                                "Optional initial cursor badge settings. The host applies them before the cursor is\n"
                                "first made visible. Omitted fields keep the session's current value; a new session\n"
                                "shows its label. A later `set_agent_cursor_badge` call wins."))
      .build();
}

Json get_session_input_json_schema() {
  return schema::ObjectSchema()
      .optional("session", label("Optional public label. When omitted, inspect the caller's attached\n"
                                 "implicit session."))
      .build();
}

Json list_sessions_input_json_schema() {
  return schema::ObjectSchema()
      .optional("limit", described(schema::admit_null(schema::unsigned_integer()),
                                   "Maximum number of content-free summaries to return (default 50, max\n"
                                   "100). Ordinary agent transports are scoped to their own lease."))
      .optional("cursor", label("Opaque continuation cursor returned by a previous call."))
      .build();
}

Json end_session_input_json_schema() {
  return schema::ObjectSchema()
      .optional("session", label("Optional public label to end. When omitted, end the caller's attached\n"
                                 "implicit session."))
      .build();
}

}  // namespace zor::driver::contract::inputs
