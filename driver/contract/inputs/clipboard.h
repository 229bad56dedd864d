#pragma once

// Argument schemas of the clipboard tools, as the generator writes their
// records (before publication).

#include "common/json.h"

namespace zor::driver::contract::inputs {

// ClipboardReadInput: `include_text` (default false) and `session`.
Json clipboard_read_input_json_schema();

// ClipboardWriteInput: `text`, `image_path`, `file_path`, `session`, none
// required. The schema cannot say "exactly one of text, image_path and
// file_path"; only the tool description states it. The clipboard_write tool
// must refuse a call that gives none or more than one of them before it
// touches the clipboard.
Json clipboard_write_input_json_schema();

}  // namespace zor::driver::contract::inputs
