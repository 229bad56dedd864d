#pragma once

// The results of `clipboard_read` and `clipboard_write`, their readers, the
// rules their validators apply and their schemas as generated.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::outputs {

struct ClipboardReadOutput {
  bool supported = false;
  std::vector<std::string> types;
  // Optional in the object form; its element is needed in the array form.
  std::optional<std::string> text;
  bool privacy_sensitive = false;
  bool content_redacted_from_telemetry = false;
};

struct ClipboardWriteOutput {
  bool supported = false;
  std::string written_type;  // "text", "image" or "file_url"
  std::vector<std::string> types;
  bool privacy_sensitive = false;
  bool content_redacted_from_telemetry = false;
};

// Object (unknown members skipped) or array of exactly five elements.
Read<ClipboardReadOutput> read_clipboard_read_output(const Json& value);
Read<ClipboardWriteOutput> read_clipboard_write_output(const Json& value);

// The rules after a successful read, in their order.
Verdict check_clipboard_read_output(const ClipboardReadOutput& output);
Verdict check_clipboard_write_output(const ClipboardWriteOutput& output);

// The result validators of `clipboard_read` and `clipboard_write`.
Verdict validate_clipboard_read_output(const Json& value);
Verdict validate_clipboard_write_output(const Json& value);

// Schemas as generated: five properties, all required, no
// "additionalProperties" and no descriptions.
Json clipboard_read_output_json_schema();
Json clipboard_write_output_json_schema();

// The JSON form producers write (`text` is written as null when unset).
Json to_json(const ClipboardReadOutput& output);
Json to_json(const ClipboardWriteOutput& output);

}  // namespace zor::driver::contract::outputs
