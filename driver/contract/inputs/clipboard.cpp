#include "driver/contract/inputs/clipboard.h"

#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {

using schema::described;

Json clipboard_read_input_json_schema() {
  Json include_text = schema::with_default(
      described(schema::typed("boolean"),
                "Return plain-text clipboard content in addition to the available types.\n"
                "Clipboard content is privacy-sensitive and is never retained in telemetry."),
      false);
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("include_text", std::move(include_text))
      .optional("session", described(string_schema(), kSessionText))
      .build();
}

Json clipboard_write_input_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("text", described(string_schema(), "Plain text to place on the clipboard."))
      .optional("image_path", described(string_schema(), "Absolute path to a local image to place on the clipboard."))
      .optional("file_path",
                described(string_schema(), "Absolute path to a local file to place on the clipboard as a file URL."))
      .optional("session", described(string_schema(), kSessionText))
      .build();
}

}  // namespace zor::driver::contract::inputs
